// What runs of the program share: the settings file beside it and the temp folder. A run writes the
// settings file only when it changed a stored value, so that it takes back nothing another run changed
// meanwhile; runs at once, and a run killed as it writes, leave the file whole and nothing beside it.
// A TMPDIR that names no usable folder is taken for unset: nothing is made in the root folder, the
// working folder or at a relative name.

#include "tests/commandline_support.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

QStringList linesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')) : QStringList();
}

// The file's identity and time of change, which a file written again does not keep.
QString versionOf(const QString& path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return QStringLiteral("%1 %2.%3").arg(status.st_ino).arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
}

// The entries of folder and of the folders in it, by their paths under it.
QStringList treeOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next().mid(folder.size());
    entries.sort();
    return entries;
}

// The runtime folders that a run could make in a folder not its own; those that appear after the
// snapshot are removed again (only when empty) when it goes.
class RuntimeFoldersIn
{
public:
    explicit RuntimeFoldersIn(const QString& folder) : folder(folder), before(now()) {}
    ~RuntimeFoldersIn()
    {
        for (const QString& name : appeared())
            ::rmdir(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
    QStringList appeared() const
    {
        QStringList names = now();
        for (const QString& name : before)
            names.removeAll(name);
        return names;
    }

private:
    QStringList now() const
    {
        return QDir(folder).entryList({QStringLiteral("tindrel-runtime-*"), QStringLiteral("runtime-*")},
                                      QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    const QString folder;
    const QStringList before;
};

} // namespace

class TestCommandLineSharedFiles : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir work;

    QString output(const QString& name) const { return work.filePath(name); }
    // The arguments that convert the small stream with the options to target in the work folder.
    QStringList converting(const QStringList& options, const QString& target) const
    {
        return options + QStringList{QStringLiteral("-o"), output(target), smallPgs()};
    }
    int convert(const QStringList& options, const QString& target) const
    {
        return cli.run(converting(options, target)).exitCode;
    }
    // The settings file and whatever is named after it beside the program.
    QStringList settingsFiles() const
    {
        return QDir(QFileInfo(cli.settingsFile()).path())
            .entryList({QStringLiteral("*tindrep++*")}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    }
    // Why the settings file lacks one of the lines; empty when it holds them all.
    QString missingOf(const QStringList& wanted) const
    {
        const QStringList lines = linesOf(cli.settingsFile());
        for (const QString& line : wanted) {
            if (!lines.contains(line))
                return line + QStringLiteral(" is missing: ") + lines.join(QLatin1Char('|'));
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(work.isValid());
        QVERIFY(cli.setUp());
    }

    // A run writes the file only when it changed a value: one that stores what is stored leaves the
    // file as it was, also its time of change.
    void writtenOnlyWhenAValueChanges()
    {
        const QString fix = QStringLiteral("--fix-invisible");
        QCOMPARE(convert({fix}, QStringLiteral("a.sub")), 0);
        QCOMPARE(missingOf({QStringLiteral("fixZeroAlpha=true")}), QString());
        const QString written = versionOf(cli.settingsFile());
        QCOMPARE(convert({fix}, QStringLiteral("b.sub")), 0);
        QCOMPARE(convert({}, QStringLiteral("c.sub")), 0);
        QCOMPARE(versionOf(cli.settingsFile()), written);

        QCOMPARE(convert({QStringLiteral("--no-fix-invisible")}, QStringLiteral("d.sup")), 0);
        QCOMPARE(missingOf({QStringLiteral("fixZeroAlpha=false"), QStringLiteral("outputMode=SUP(BD)")}), QString());
        QCOMPARE(settingsFiles(), QStringList{QStringLiteral("tindrep++.ini")});
    }

    void aValueAnotherRunChangedIsKept_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("alphaCrop");
        QTest::newRow("the other run changes nothing") << QStringList() << "alphaCrop=14";
        QTest::newRow("the other run changes another value")
            << QStringList{QStringLiteral("--alpha-crop"), QStringLiteral("20")} << "alphaCrop=20";
    }

    // A run that read the settings file before another changed it takes back none of that: it writes
    // only the values it changed itself.
    void aValueAnotherRunChangedIsKept()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, alphaCrop);
        const QString row = QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("\\W")));
        const QStringList first{QStringLiteral("--no-fix-invisible"), QStringLiteral("--alpha-crop"), QStringLiteral("14")};
        QCOMPARE(convert(first, row + QStringLiteral("-first.sub")), 0);
        // Stops before it puts its export in place, long after it read the settings file.
        StoppingRun earlier(cli.executable(), converting(options, row + QStringLiteral(".sub")),
                            {{QStringLiteral("TINDREL_TEST_STOP_BEFORE_RENAME"), QStringLiteral("1")}});
        QVERIFY(earlier.stopped());
        QCOMPARE(convert({QStringLiteral("--fix-invisible")}, row + QStringLiteral(".sup")), 0);
        QCOMPARE(earlier.finish(), 0);
        QCOMPARE(missingOf({QStringLiteral("fixZeroAlpha=true"), QStringLiteral("outputMode=SUP(BD)"), alphaCrop}), QString());
    }

    // A run killed as it writes leaves the earlier file; the temporary it wrote goes at the next write,
    // and a file of the user's whose name looks like one stays.
    void aWriterKilledAsItWritesLeavesNothing()
    {
        const QString settings = cli.settingsFile();
        const QString alphaCrop = QStringLiteral("--alpha-crop");
        QVERIFY(writeFile(settings + QStringLiteral(".backup"), "kept"));
        QCOMPARE(convert({alphaCrop, QStringLiteral("30")}, QStringLiteral("k.sup")), 0);
        const QStringList earlier = linesOf(settings);
        {
            StoppingRun killed(cli.executable(), converting({alphaCrop, QStringLiteral("31")}, QStringLiteral("killed.sup")),
                               {{QStringLiteral("TINDREL_TEST_STOP_WRITING_SETTINGS"), QStringLiteral("1")}});
            QVERIFY(killed.stopped());
            // As Qt writes the new file, to rename it over the earlier one.
            QVERIFY(writeFile(settings + QStringLiteral(".Qx7wRt"), "[General]\nalphaCr"));
            killed.end(SIGKILL);
        }
        QCOMPARE(linesOf(settings), earlier);

        QCOMPARE(convert({alphaCrop, QStringLiteral("32")}, QStringLiteral("l.sup")), 0);
        QCOMPARE(missingOf({QStringLiteral("alphaCrop=32")}), QString());
        QCOMPARE(settingsFiles(),
                 (QStringList{QStringLiteral("tindrep++.ini"), QStringLiteral("tindrep++.ini.backup")}));
        QVERIFY(QFile::remove(settings + QStringLiteral(".backup")));
    }

    // Runs at once, half of them changing what the other half stored, each write the file whole.
    void runsAtOnceLeaveAWholeFile()
    {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 16; ++i) {
            const bool odd = i % 2;
            const QString target = QStringLiteral("many%1.%2").arg(i).arg(QLatin1String(odd ? "sup" : "sub"));
            const QString fix = odd ? QStringLiteral("--fix-invisible") : QStringLiteral("--no-fix-invisible");
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(cli.executable(), converting({fix}, target));
        }
        for (const auto& run : runs) {
            QVERIFY(run->waitForFinished(120000));
            QCOMPARE(QString::fromUtf8(run->readAllStandardError()), QString());
            QCOMPARE(run->exitCode(), 0);
        }
        const QStringList lines = linesOf(cli.settingsFile());
        const auto holdsOneOf = [&lines](const QString& key, const QStringList& values) {
            return std::count_if(values.begin(), values.end(),
                                 [&](const QString& value) { return lines.contains(key + QLatin1Char('=') + value); })
                   == 1;
        };
        QVERIFY2(lines.startsWith(QStringLiteral("[General]"))
                     && holdsOneOf(QStringLiteral("outputMode"), {QStringLiteral("SUB/IDX"), QStringLiteral("SUP(BD)")})
                     && holdsOneOf(QStringLiteral("fixZeroAlpha"), {QStringLiteral("true"), QStringLiteral("false")}),
                 qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(settingsFiles(), QStringList{QStringLiteral("tindrep++.ini")});
    }

    void unusableTempFolderIsTakenForUnset_data()
    {
        QTest::addColumn<QString>("temp");
        QTest::addColumn<bool>("made");
        QTest::newRow("a missing folder") << work.filePath(QStringLiteral("missing")) << false;
        QTest::newRow("a file") << work.filePath(QStringLiteral("file")) << false;
        QTest::newRow("the root folder") << "/" << false;
        QTest::newRow("a relative name of a missing folder") << "missing" << false;
        QTest::newRow("a relative name of a folder in the working folder") << "temp" << true;
    }

    // The run makes its runtime folder in the system's temp folder, and nowhere else.
    void unusableTempFolderIsTakenForUnset()
    {
        QFETCH(QString, temp);
        QFETCH(bool, made);
        QVERIFY(writeFile(work.filePath(QStringLiteral("file")), "file"));
        QTemporaryDir workingFolder;
        if (made)
            QVERIFY(QDir(workingFolder.path()).mkdir(temp));
        const QStringList before = treeOf(workingFolder.path());
        const QString systemTemp = QDir(QStringLiteral("/tmp")).canonicalPath();
        const RuntimeFoldersIn root(QStringLiteral("/"));
        const RuntimeFoldersIn systemTempFolders(systemTemp);

        const QStringList arguments = QStringList{QStringLiteral("TMPDIR=") + temp, cli.executable()}
                                      + converting({}, QStringLiteral("temp.sup"));
        const PeerResult result = runPeer(QStringLiteral("env"), arguments, QByteArray(), 120000, workingFolder.path());
        QCOMPARE(QString::fromLocal8Bit(result.standardError), QString());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(root.appeared(), QStringList());
        QCOMPARE(treeOf(workingFolder.path()), before);
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("missing"))));
        QVERIFY(QFileInfo(systemTemp + QStringLiteral("/tindrel-runtime-%1").arg(geteuid())).isDir());
    }
};

QTEST_GUILESS_MAIN(TestCommandLineSharedFiles)
#include "test_commandline_shared_files.moc"
