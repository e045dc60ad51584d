/*
 * Checks how the processor's recent-files list and the recent keys of an INI file follow each
 * other. Each test gets a settings object on a new file, optionally stores keys first, then
 * constructs a processor on those settings and adds or removes names. Results are read from the
 * in-memory list, from the settings object, or from the file's own text, which shows whether a
 * change was synced or is still pending.
 */
#include "processor/subtitleprocessor.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestProcessorRecentFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<QSettings> settings;

    // The key lines of the file on disk (another QSettings object would share the unsynced cache).
    QStringList storedOnDisk() const
    {
        // A file not written yet gives an empty list, the same result as one without keys. Section
        // headers such as [General] hold no equals sign and are left out.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QStringList();
        QStringList entries;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1Char('=')))
                entries << line;
        }
        return entries;
    }

    void store(const QVariantMap& values)
    {
        for (auto it = values.begin(); it != values.end(); ++it)
            settings->setValue(it.key(), it.value());
        // Without this sync the values would stay pending in memory, and storedOnDisk would miss
        // them.
        settings->sync();
    }

private slots:
    void init()
    {
        // QSettings objects on one path share their cached values, so a new number for each test
        // keeps keys from leaking into the next.
        static int counter = 0;
        path = dir.filePath(QStringLiteral("recent%1.ini").arg(++counter));
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }

    void cleanup() { settings.reset(); }

    void loadedFromEveryRecentKey()
    {
        // The empty recent_1 is to be skipped. The others are expected in key order, not by
        // number: myrecentfile sorts before recent_0, so c.sup leads, while loadPath is no recent
        // key.
        store({{"recent_0", "a.sup"}, {"recent_1", ""}, {"recent_2", "b.sup"}, {"myrecentfile", "c.sup"},
               {"loadPath", "d.sup"}});
        SubtitleProcessor p(nullptr, settings.get(), true);
        QCOMPARE(p.recentFiles, QStringList({"c.sup", "a.sup", "b.sup"}));
    }

    void addPutsNewestFirstAndKeepsFive()
    {
        SubtitleProcessor p(nullptr, settings.get(), false);
        for (const char* name : {"1.sup", "2.sup", "3.sup", "4.sup", "5.sup"})
            p.addRecentFile(QString::fromLatin1(name));
        QCOMPARE(p.recentFiles, QStringList({"5.sup", "4.sup", "3.sup", "2.sup", "1.sup"}));
        p.addRecentFile(QStringLiteral("6.sup"));
        QCOMPARE(p.recentFiles, QStringList({"6.sup", "5.sup", "4.sup", "3.sup", "2.sup"}));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(settings->value(QStringLiteral("recent_%1").arg(i)).toString(), p.recentFiles[i]);
        QVERIFY(!settings->contains(QStringLiteral("recent_5")));
    }

    void addingAKnownFileChangesNothing()
    {
        SubtitleProcessor p(nullptr, settings.get(), false);
        p.addRecentFile(QStringLiteral("a.sup"));
        p.addRecentFile(QStringLiteral("b.sup"));
        // After two additions a.sup sits at index 1. The marker replaces its stored value, so any
        // rewrite of the keys would overwrite it and show up below.
        settings->setValue(QStringLiteral("recent_1"), QStringLiteral("marker"));
        p.addRecentFile(QStringLiteral("a.sup"));
        QCOMPARE(p.recentFiles, QStringList({"b.sup", "a.sup"}));
        QCOMPARE(settings->value(QStringLiteral("recent_1")).toString(), QStringLiteral("marker"));
        p.addRecentFile(QStringLiteral("A.sup")); // case-sensitive
        QCOMPARE(p.recentFiles.size(), 3);
    }

    void removeLeavesNoStaleKey()
    {
        store({{"recent_0", "a.sup"}, {"recent_1", "b.sup"}, {"recent_2", "c.sup"}, {"loadPath", "x.sup"}});
        {
            SubtitleProcessor p(nullptr, settings.get(), true);
            p.removeRecentFile(QStringLiteral("b.sup"));
            QCOMPARE(p.recentFiles, QStringList({"a.sup", "c.sup"}));
        }
        // With b.sup gone, c.sup moves from recent_2 to recent_1, and a leftover recent_2 would
        // load it twice. The unrelated loadPath has to survive.
        QCOMPARE(storedOnDisk(), QStringList({"loadPath=x.sup", "recent_0=a.sup", "recent_1=c.sup"}));
        // The next start reads the list without the entry coming back.
        SubtitleProcessor next(nullptr, settings.get(), true);
        QCOMPARE(next.recentFiles, QStringList({"a.sup", "c.sup"}));
    }

    void removeTheLastEntry()
    {
        store({{"recent_0", "a.sup"}, {"recent_1", "b.sup"}});
        SubtitleProcessor p(nullptr, settings.get(), true);
        p.removeRecentFile(QStringLiteral("b.sup"));
        p.removeRecentFile(QStringLiteral("a.sup"));
        QVERIFY(p.recentFiles.isEmpty());
        QCOMPARE(storedOnDisk(), QStringList());
    }

    void removeUnknownNameRewritesAndSyncs()
    {
        SubtitleProcessor p(nullptr, settings.get(), false);
        p.addRecentFile(QStringLiteral("a.sup"));
        QCOMPARE(storedOnDisk(), QStringList()); // adding does not sync
        // The name matches nothing, yet the call still brings the pending a.sup to disk.
        p.removeRecentFile(QStringLiteral("elsewhere.sup"));
        QCOMPARE(p.recentFiles, QStringList({"a.sup"}));
        QCOMPARE(storedOnDisk(), QStringList({"recent_0=a.sup"}));
    }
};

QTEST_GUILESS_MAIN(TestProcessorRecentFiles)
#include "test_processor_recentfiles.moc"
