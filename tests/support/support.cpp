/*
 * Gives the tests their folders, runs outside programs and writes fixture files. Failures take two
 * ways: a missing test file or a failed program is returned as a value for the test to judge,
 * while a fixture that cannot be read or written ends the process through qFatal().
 * writeTwoLanguageVobSub() builds its pair of files in memory and stores both through
 * writeBinaryFile().
 */
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString testDataDir()
{
    return QDir::cleanPath(QStringLiteral(TINDREL_TESTDATA_DIR));
}

QString missingTestFileMessage(const QString& path)
{
    // A folder at this path counts as missing too.
    if (QFileInfo(path).isFile())
        return QString();
    return QStringLiteral("Test file '%1' is missing: the tests read it from the repository's tests/data "
                          "(see tests/data/pgs/README.md); restore it from a clean checkout.")
        .arg(QDir::toNativeSeparators(path));
}

QString sourceDir()
{
    return QDir::cleanPath(QStringLiteral(TINDREL_SOURCE_DIR));
}

QString peerPath(const QString& program)
{
    return QStandardPaths::findExecutable(program);
}

// The exit code keeps its initial -1 on the early returns, and standardError then holds the
// reason.
PeerResult runPeer(const QString& program, const QStringList& arguments, const QByteArray& input,
                   int timeoutMilliseconds, const QString& workingDirectory)
{
    PeerResult result;
    QProcess process;
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        result.standardError = process.errorString().toUtf8();
        return result;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    // Signals end of input; a program that reads its input to the end would otherwise wait until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMilliseconds)) {
        process.kill();
        // Waits for the killed process to go, so that it is not still running when the QProcess is
        // destroyed.
        process.waitForFinished();
        result.standardError = "timed out";
        return result;
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    // An exit code has no meaning after a crash, so that gives -1 as well, but with the output
    // kept.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString thrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QString& message) {
        // Exceptions of other types pass through to the caller.
        return message;
    }
    return QString();
}

QString writeTwoLanguageVobSub(const QString& singleIdx, const QString& base, int secondCaptions)
{
    QFile sub(QFileInfo(singleIdx).path() + QLatin1Char('/') + QFileInfo(singleIdx).completeBaseName()
              + QStringLiteral(".sub"));
    QFile idx(singleIdx);
    if (!sub.open(QIODevice::ReadOnly) || !idx.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read the VobSub %s", qPrintable(singleIdx));
    const QByteArray first = sub.readAll();
    // The copy's packets carry stream id 0x21, the second subtitle stream.
    QByteArray second = first;
    for (int pack = 0; pack + 2048 <= second.size(); pack += 2048) {
        // Byte 22 holds the length of the optional packet header, and the stream id follows that
        // header: length 5 puts it at byte 28. The cast keeps lengths above 127 from turning
        // negative.
        const int headerLength = uchar(second[pack + 22]);
        second[pack + 23 + headerLength] = char(0x21);
    }
    const QStringList lines = QString::fromLatin1(idx.readAll()).split(QLatin1Char('\n'));
    QStringList header;
    QStringList timestamps;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("timestamp:")))
            timestamps << line;
        else if (timestamps.isEmpty() && !line.startsWith(QLatin1String("id:")))
            header << line;
    }
    if (timestamps.size() < secondCaptions)
        qFatal("the VobSub %s has fewer than %d captions", qPrintable(singleIdx), secondCaptions);
    QStringList out = header;
    out << QStringLiteral("id: en, index: 0") << timestamps;
    out << QStringLiteral("id: de, index: 1");
    for (int i = 0; i < secondCaptions; ++i) {
        const QString position = timestamps[i].section(QStringLiteral("filepos:"), 1).trimmed();
        // The second stream's packets are appended to the first's, so each position moves by the
        // size of the first: 000000800 becomes 000001800 when that is 0x1000 bytes.
        const qint64 moved = position.toLongLong(nullptr, 16) + first.size();
        out << timestamps[i].section(QStringLiteral("filepos:"), 0, 0)
                   + QStringLiteral("filepos: %1").arg(moved, 9, 16, QLatin1Char('0'));
    }
    writeBinaryFile(base + QStringLiteral(".sub"), first + second);
    return writeBinaryFile(base + QStringLiteral(".idx"), out.join(QLatin1Char('\n')).toLatin1() + "\n");
}

QString writeBinaryFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write fixture %s", qPrintable(path));
    }
    return path;
}
