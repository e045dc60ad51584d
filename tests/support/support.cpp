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
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMilliseconds)) {
        process.kill();
        process.waitForFinished();
        result.standardError = "timed out";
        return result;
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString thrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QString& message) {
        return message;
    }
    return QString();
}

QString writeBinaryFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write fixture %s", qPrintable(path));
    }
    return path;
}
