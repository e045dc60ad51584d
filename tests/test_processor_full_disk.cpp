// Exports to a file system that fills up: a tmpfs mounted for each case, sized to run out at the data
// file, at its last bytes, at the companion, at an image or at the XML, and the output files' own
// stand-in for a full disk where mounting is refused. Each failure is the export's error with the
// system's reason, leaves an earlier export of the names as it was and no temporary file.

#include "commandline_support.h"

#include "core/outputfile.h"
#include "core/subpicture.h"
#include "processor/subtitleprocessor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

constexpr qint64 pageSize = 4096;
const QString filler = QStringLiteral("filler");

// Every file of a folder, hidden ones too, by name; the filler that takes the space is left out.
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name == filler)
            continue;
        QFile file(folder + QLatin1Char('/') + name);
        contents[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(folder)");
    }
    return contents;
}

// A folder whose space runs out where a case wants it: the root of a tmpfs of its own, or with
// standIn a plain folder and the output files' stand-in for a full disk. Space is counted in pages
// of the tmpfs, or in bytes of the stand-in.
class Disk
{
public:
    explicit Disk(bool standIn) : standIn(standIn)
    {
        if (!standIn && ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, "size=4m") != 0)
            refusal = QString::fromLocal8Bit(std::strerror(errno));
        mounted = !standIn && refusal.isEmpty();
    }
    ~Disk()
    {
        OutputFile::setSpaceLeftForTesting(-1);
        if (mounted)
            ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
    }
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    // The units of space a file of size bytes takes.
    qint64 units(qint64 size) const { return standIn ? size : (size + pageSize - 1) / pageSize; }

    // Leaves room units of space free, taking the rest with a filler file on the tmpfs.
    bool leaveFree(qint64 room)
    {
        if (standIn) {
            OutputFile::setSpaceLeftForTesting(room);
            return true;
        }
        struct statvfs space;
        if (statvfs(QFile::encodeName(folder.path()).constData(), &space) != 0)
            return false;
        const qint64 taken = qint64(space.f_bavail) * qint64(space.f_bsize) - room * pageSize;
        QFile file(path(filler));
        if (taken < 0 || !file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray page(int(pageSize), 'f');
        for (qint64 written = 0; written < taken; written += pageSize) {
            if (file.write(page) != pageSize)
                return false;
        }
        return file.flush();
    }

    QString path(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }

    const bool standIn;
    QTemporaryDir folder;
    QString refusal; // why the tmpfs could not be mounted
    bool mounted = false;
};

// The export of the small real stream in mode, all captions or all but the first (so that an earlier
// export differs from a later one in every file, and has one image fewer).
QString exportTo(const QString& name, SubtitleProcessor::OutputMode mode, bool withoutFirst)
{
    SubtitleProcessor processor(nullptr, nullptr, false);
    QString log;
    processor.consoleStream->setString(&log);
    processor.runFlag = true;
    processor.fileName = testDataDir() + QStringLiteral("/pgs/sintel-en.sup");
    processor.loadStream();
    processor.outputMode = mode;
    processor.buildTargetCaptions();
    processor.targetCaptions[0]->excluded = withoutFirst;
    processor.exportThreads = 4;
    return thrownMessage([&] { processor.writeStream(name); });
}

} // namespace

class TestProcessorFullDisk : public QObject
{
    Q_OBJECT

private:
    void exportOnFullDisk(bool standIn);

private slots:
    void fullTmpfs_data();
    void fullTmpfs() { exportOnFullDisk(false); }
    void fullStandIn_data() { fullTmpfs_data(); }
    void fullStandIn() { exportOnFullDisk(true); }
    void commandLineOnFullTmpfs();
};

void TestProcessorFullDisk::fullTmpfs_data()
{
    // Where the space runs out: within the files written first (the data file, or the images of an
    // XML), a unit short of them (the data file's last bytes, written when it is finished), or a
    // unit short of the companion or XML written after them; or it just suffices.
    enum Room { HalfOfFirst, FirstButOne, AllButOne, All };
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("overEarlier");
    const struct
    {
        const char* name;
        int mode;
    } formats[] = {{"SUB/IDX", 0}, {"SUP/IFO", 1}, {"SUP(BD)", 2}, {"XML/PNG", 3}};
    for (const auto& format : formats) {
        const bool xml = format.mode == 3;
        const QByteArray name(format.name);
        QTest::newRow(name + (xml ? ": at an image" : ": at the data file")) << format.mode << int(HalfOfFirst) << true;
        QTest::newRow(name + (xml ? ": at the last image's last bytes" : ": at the data file's last bytes"))
            << format.mode << int(FirstButOne) << true;
        if (format.mode != 2)
            QTest::newRow(name + (xml ? ": at the XML" : ": at the companion")) << format.mode << int(AllButOne) << true;
        QTest::newRow(name + ": just enough") << format.mode << int(All) << true;
    }
    // New images are written under their own names at once: a failed export removes them all.
    QTest::newRow("XML/PNG: at an image, no earlier export") << 3 << int(HalfOfFirst) << false;
    QTest::newRow("XML/PNG: at the XML, no earlier export") << 3 << int(AllButOne) << false;
}

void TestProcessorFullDisk::exportOnFullDisk(bool standIn)
{
    QFETCH(int, mode);
    QFETCH(int, room);
    QFETCH(bool, overEarlier);
    const auto outputMode = SubtitleProcessor::OutputMode(mode);
    const bool xml = outputMode == SubtitleProcessor::OutputXml;
    const QString name = xml ? QStringLiteral("x.xml") : QStringLiteral("x.sub");

    // The export as it is written with space to spare; its files in the order they are written.
    QTemporaryDir spare;
    QCOMPARE(exportTo(spare.filePath(name), outputMode, false), QString());
    const QMap<QString, QByteArray> complete = contentsOf(spare.path());

    Disk disk(standIn);
    if (!standIn && !disk.mounted)
        QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is refused here (%1): fullStandIn runs the cases on the "
                                        "output files' stand-in for a full disk instead")
                             .arg(disk.refusal)));
    // Each target but the images holds a lock file while it is exported: a page of the tmpfs.
    const int locks = outputMode == SubtitleProcessor::OutputVobSub || outputMode == SubtitleProcessor::OutputSupIfo ? 2 : 1;
    qint64 first = standIn ? 0 : locks;
    qint64 last = 0;
    for (auto file = complete.constBegin(); file != complete.constEnd(); ++file) {
        const bool writtenLast = file.key().endsWith(QLatin1String(".idx")) || file.key().endsWith(QLatin1String(".ifo")) ||
                                 file.key().endsWith(QLatin1String(".xml"));
        (writtenLast ? last : first) += disk.units(file.value().size());
    }
    const qint64 free[] = {first / 2, first - 1, first + last - 1, first + last};

    if (overEarlier)
        QCOMPARE(exportTo(disk.path(name), outputMode, true), QString());
    const QMap<QString, QByteArray> earlier = contentsOf(disk.folder.path());
    QVERIFY(earlier != complete);
    QCOMPARE(earlier.isEmpty(), !overEarlier);
    QVERIFY(disk.leaveFree(free[room]));

    const QString error = exportTo(disk.path(name), outputMode, false);
    if (room == 3) {
        QCOMPARE(error, QString());
        QCOMPARE(contentsOf(disk.folder.path()), complete);
        return;
    }
    // The message names the target, as without a full disk, and the system's reason follows it.
    const QStringList lines = error.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    const QRegularExpression message(QStringLiteral("^File: '%1/x[_0-9]*\\.[a-z]+' (could|can) not be written\\.$")
                                         .arg(QRegularExpression::escape(disk.folder.path())));
    QVERIFY2(message.match(lines[0]).hasMatch(), qPrintable(error));
    QCOMPARE(lines[1], QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QCOMPARE(contentsOf(disk.folder.path()), earlier);
}

// The command line reports the full disk with its reason and exit status 1, and the earlier export stays.
void TestProcessorFullDisk::commandLineOnFullTmpfs()
{
    CommandLine commandLine;
    QVERIFY(commandLine.setUp());
    Disk disk(false);
    if (!disk.mounted)
        QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is refused here (%1): fullStandIn covers the export's "
                                        "part")
                             .arg(disk.refusal)));
    const QString source = testDataDir() + QStringLiteral("/pgs/sintel-en.sup");
    QTemporaryDir spare;
    QCOMPARE(commandLine.run({QStringLiteral("-o"), spare.filePath(QStringLiteral("x.sub")), source}).exitCode, 0);
    QCOMPARE(commandLine.run({QStringLiteral("-o"), disk.path(QStringLiteral("x.sub")), smallPgs()}).exitCode, 0);
    const QMap<QString, QByteArray> earlier = contentsOf(disk.folder.path());
    // Room for the data file and the two lock files only: the index does not fit.
    QVERIFY(disk.leaveFree(disk.units(QFileInfo(spare.filePath(QStringLiteral("x.sub"))).size()) + 2));
    const CommandLineResult result = commandLine.run({QStringLiteral("-o"), disk.path(QStringLiteral("x.sub")), source});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.standardError.contains(QStringLiteral("ERROR: File: '%1' can not be written.\n%2\n")
                                               .arg(disk.path(QStringLiteral("x.idx")),
                                                    QString::fromLocal8Bit(std::strerror(ENOSPC)))),
             qPrintable(result.standardError));
    QCOMPARE(contentsOf(disk.folder.path()), earlier);
}

QTEST_GUILESS_MAIN(TestProcessorFullDisk)
#include "test_processor_full_disk.moc"
