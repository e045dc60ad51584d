/*
 * Checks how SubtitleProcessor takes its options from a QSettings file, writes them back, logs and
 * reports progress. Most settings tests build an ini file in a shared temporary folder, hand its
 * QSettings object to the processor's constructor and compare the public fields; the third
 * constructor argument decides whether stored values are read at all. The setter tests go the
 * other way and look at the keys the processor stored, and one test runs both directions through
 * the same file. Logging is observed through a replaced console stream, through signals, or at the
 * standard output descriptor when the constructor itself logs.
 */
#include "core/constants.h"
#include "core/filters.h"
#include "processor/settingsfile.h"
#include "processor/subtitleprocessor.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

// The processor writes its console log into a buffer instead of standard output.
class ConsoleCapture
{
public:
    // Works only for what is logged after construction, because the processor has to exist before
    // its stream can be replaced. The new stream keeps a pointer to text, so the capture must live
    // as long as the processor logs.
    explicit ConsoleCapture(SubtitleProcessor& processor)
    {
        // The pointer is overwritten next, so the stream it holds now has to be freed first or it
        // would leak.
        delete processor.consoleStream;
        processor.consoleStream = new QTextStream(&text);
    }
    // QTextStream appends directly to a string it was given, so the tests can read this without
    // flushing.
    QString text;
};

// Qt Test runs the private slots as tests; a slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestProcessorSettings : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and deleted with the test object, so tests keep apart by using different
    // file names.
    QTemporaryDir dir;

    QString iniPath(const QString& name) const { return dir.filePath(name + QStringLiteral(".ini")); }

    // A settings file holding the given keys.
    std::unique_ptr<QSettings> iniWith(const QString& name, const QVariantMap& values) const
    {
        // Table tests use one name for all their rows. Without this, a key such as convertFPS=true
        // from one row would still be there for the next, and a row that expects it to be missing
        // would fail.
        QFile::remove(iniPath(name));
        auto settings = std::make_unique<QSettings>(iniPath(name), QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            settings->setValue(it.key(), it.value());
        // Puts the values on disk, but the returned object still holds them with the types they
        // were given: 23.976 is read as a double, not as text. The caller must keep the object
        // alive longer than the processor that gets its raw pointer, so the tests declare it
        // first.
        settings->sync();
        return settings;
    }

private slots:
    // A failure here stops the whole run, so no later test works with paths in a folder that was
    // never made.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void defaultsWithoutSettings()
    {
        // Loading is asked for but there is nothing to load from: the null pointer must be
        // accepted, the defaults kept and no warning counted.
        SubtitleProcessor p(nullptr, nullptr, true);
        QCOMPARE(p.resolutionTrg, SubtitleProcessor::ResolutionPAL);
        QCOMPARE(p.fpsTrg, 25.0);
        // QCOMPARE allows doubles a tiny relative difference, so the fraction need not match to
        // the last bit.
        QCOMPARE(p.fpsSrc, 24000.0 / 1001.0);
        QCOMPARE(p.alphaThreshold, 80);
        QCOMPARE(p.alphaCrop, 14);
        QCOMPARE(p.lumThresholds, QVector<int>({210, 160}));
        QCOMPARE(p.defaultFrameAlpha, QVector<int>({0, 15, 15, 15}));
        // Times count 90000 ticks a second: 18000 is 200 ms, and the 45000 below is 500 ms.
        QCOMPARE(p.mergePTSdiff, 18000);
        QCOMPARE(p.minTimePTS, 45000);
        QCOMPARE(p.requestedLanguageIdx, -1);
        QCOMPARE(p.cineBarFactor, 5.0 / 42.0);
        // No filter object is the state of index 0, stored as "Bilinear". The cast gives both
        // sides of QCOMPARE the same type.
        QCOMPARE(p.scalingFilter, static_cast<Filter*>(nullptr));
        QVERIFY(!p.runFlag.load());
        QVERIFY(p.dvdTargetCaption == nullptr);
        QVERIFY(p.targetCaptions.isEmpty());
        QCOMPARE(p.defaultDvdPalette.size(), 16);
        QVERIFY(p.defaultDvdPalette.usesBT601());
        QCOMPARE(p.currentDvdPalette.colors(), p.defaultDvdPalette.colors());
        // The last argument of qRgba is alpha, so the default palette holds this light grey as
        // fully transparent.
        QCOMPARE(p.defaultDvdPalette.argb(1), qRgba(240, 240, 240, 0));
        QCOMPARE(p.warnings, 0);
    }

    // The file holds a usable alphaCrop of 40, yet the field stays at its default of 14, because a
    // false load flag means the settings object is kept for storing and not read.
    void settingsNotReadWithoutLoadFlag()
    {
        auto settings = iniWith(QStringLiteral("noload"), {{QStringLiteral("alphaCrop"), 40}});
        SubtitleProcessor p(nullptr, settings.get(), false);
        QCOMPARE(p.alphaCrop, 14);
    }

    // A row gives the keys to store, the name of one field and the value it must have afterwards.
    // Enumerations are expected as their integer values. Rows come in pairs where a flag guards a
    // value: the same key is read with the flag and ignored without it.
    void storedValues_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("fpsTrg read with convertFPS")
            << QVariantMap{{"convertFPS", true}, {"fpsTrg", 23.976}} << "fpsTrg" << QVariant(23.976);
        QTest::newRow("fpsTrg not read without convertFPS")
            << QVariantMap{{"convertFPS", false}, {"fpsTrg", 23.976}} << "fpsTrg" << QVariant(25.0);
        // A missing flag counts as false, so the stored rate is ignored here too.
        QTest::newRow("fpsTrg not read when convertFPS is missing")
            << QVariantMap{{"fpsTrg", 23.976}} << "fpsTrg" << QVariant(25.0);
        QTest::newRow("fpsSrc read with convertFPS")
            << QVariantMap{{"convertFPS", true}, {"fpsSrc", 25.0}} << "fpsSrc" << QVariant(25.0);
        QTest::newRow("filter Lanczos3") << QVariantMap{{"filter", "Lanczos3"}} << "filterIndex" << QVariant(6);
        QTest::newRow("outputMode SUP(BD)") << QVariantMap{{"outputMode", "SUP(BD)"}} << "outputMode" << QVariant(2);
        QTest::newRow("paletteMode dithered") << QVariantMap{{"paletteMode", "dithered"}} << "paletteMode"
                                              << QVariant(2);
        QTest::newRow("resolutionTrg with convertResolution")
            << QVariantMap{{"convertResolution", true}, {"resolutionTrg", "720p (1280x720)"}} << "resolutionTrg"
            << QVariant(2);
        QTest::newRow("resolutionTrg not read without convertResolution")
            << QVariantMap{{"resolutionTrg", "720p (1280x720)"}} << "resolutionTrg" << QVariant(1);
        // Reading does not apply the 0.5 to 2.0 limits that storeFreeScale uses when it writes, so
        // 3.0 arrives unchanged.
        QTest::newRow("freeScaleX as stored, unclamped")
            << QVariantMap{{"applyFreeScale", true}, {"freeScaleX", 3.0}} << "freeScaleX" << QVariant(3.0);
        QTest::newRow("freeScaleX not read without applyFreeScale")
            << QVariantMap{{"freeScaleX", 3.0}} << "freeScaleX" << QVariant(1.0);
        // Negative is valid for a delay: -3600 ticks is 40 ms earlier, one frame at 25 fps.
        QTest::newRow("negative delay") << QVariantMap{{"delayPTS", -3600}} << "delayPTS" << QVariant(-3600);
        // Zero is the lowest value accepted; -1 is among the bad values below.
        QTest::newRow("minTimePTS zero") << QVariantMap{{"minTimePTS", 0}} << "minTimePTS" << QVariant(0);
        QTest::newRow("mergePTSdiff") << QVariantMap{{"mergePTSdiff", 9000}} << "mergePTSdiff" << QVariant(9000);
        QTest::newRow("fixZeroAlpha") << QVariantMap{{"fixZeroAlpha", true}} << "fixZeroAlpha" << QVariant(true);
    }

    void storedValues()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        auto settings = iniWith(QStringLiteral("stored"), stored);
        SubtitleProcessor p(nullptr, settings.get(), true);
        // Lets a row pick its field by name. The enumerations are cast to int to match the
        // integers in the table.
        const QVariantMap actual{{"fpsTrg", p.fpsTrg},
                                 {"fpsSrc", p.fpsSrc},
                                 {"filterIndex", p.filterIndex},
                                 {"outputMode", int(p.outputMode)},
                                 {"paletteMode", int(p.paletteMode)},
                                 {"resolutionTrg", int(p.resolutionTrg)},
                                 {"freeScaleX", p.freeScaleX},
                                 {"delayPTS", p.delayPTS},
                                 {"minTimePTS", p.minTimePTS},
                                 {"mergePTSdiff", p.mergePTSdiff},
                                 {"fixZeroAlpha", p.fixZeroAlpha}};
        // Catches a misspelt field name in a row: looking up a missing key in a const map gives an
        // invalid QVariant, and the comparison would then fail with a misleading message.
        QVERIFY(actual.contains(field));
        QCOMPARE(actual[field], expected);
        QCOMPARE(p.warnings, 0);
    }

    void storedFilterGivesItsKernel()
    {
        auto settings = iniWith(QStringLiteral("kernel"), {{QStringLiteral("filter"), QStringLiteral("Lanczos3")}});
        SubtitleProcessor p(nullptr, settings.get(), true);
        // Checked on its own because the comparison below would also hold if both pointers were
        // null.
        QVERIFY(p.scalingFilter != nullptr);
        QCOMPARE(p.scalingFilter, filterForIndex(6));
    }

    // Outside input that must not reach the arithmetic: the default is used and a warning counted.
    void badStoredValues_data()
    {
        // Rows hold exactly one bad value each, next to a valid flag where one is needed to have
        // the value read at all, so that badStoredValues can expect exactly one warning.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("fpsTrg 0") << QVariantMap{{"convertFPS", true}, {"fpsTrg", 0}} << "fpsTrg" << QVariant(25.0);
        QTest::newRow("fpsTrg negative") << QVariantMap{{"convertFPS", true}, {"fpsTrg", -25}} << "fpsTrg"
                                         << QVariant(25.0);
        QTest::newRow("fpsTrg text") << QVariantMap{{"convertFPS", true}, {"fpsTrg", "fast"}} << "fpsTrg"
                                     << QVariant(25.0);
        // Qt converts the text "nan" to a double without an error, and a test such as value <= 0
        // is false for it, so rejecting conversion failures and non-positive numbers is not
        // enough.
        QTest::newRow("fpsTrg nan") << QVariantMap{{"convertFPS", true}, {"fpsTrg", "nan"}} << "fpsTrg"
                                    << QVariant(25.0);
        // Infinity also converts, and is greater than zero, so it has to be refused for not being
        // finite.
        QTest::newRow("fpsTrg inf") << QVariantMap{{"convertFPS", true}, {"fpsTrg", "inf"}} << "fpsTrg"
                                    << QVariant(25.0);
        QTest::newRow("fpsSrc 0") << QVariantMap{{"convertFPS", true}, {"fpsSrc", 0}} << "fpsSrc"
                                  << QVariant(24000.0 / 1001.0);
        QTest::newRow("freeScaleX 0") << QVariantMap{{"applyFreeScale", true}, {"freeScaleX", 0}} << "freeScaleX"
                                      << QVariant(1.0);
        QTest::newRow("freeScaleY negative") << QVariantMap{{"applyFreeScale", true}, {"freeScaleY", -2}}
                                             << "freeScaleY" << QVariant(1.0);
        QTest::newRow("minTimePTS negative") << QVariantMap{{"minTimePTS", -1}} << "minTimePTS" << QVariant(45000);
        // Names are matched with their case: "Lanczos3" gives index 6, this spelling falls back to
        // 0.
        QTest::newRow("filter in lower case") << QVariantMap{{"filter", "lanczos3"}} << "filterIndex" << QVariant(0);
        // Part of a name is no match either, although both "SUP/IFO" and "SUP(BD)" begin with it.
        QTest::newRow("unknown outputMode") << QVariantMap{{"outputMode", "SUP"}} << "outputMode" << QVariant(0);
        QTest::newRow("unknown paletteMode") << QVariantMap{{"paletteMode", "new"}} << "paletteMode" << QVariant(0);
        // The fallback is the field's default, here 1 for PAL, not the first entry of the list.
        QTest::newRow("unknown resolutionTrg keeps PAL")
            << QVariantMap{{"convertResolution", true}, {"resolutionTrg", "4K"}} << "resolutionTrg" << QVariant(1);
    }

    void badStoredValues()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        auto settings = iniWith(QStringLiteral("bad"), stored);
        // Console mode: the warning of the constructor goes to standard output.
        SubtitleProcessor p(nullptr, settings.get(), true);
        const QVariantMap actual{{"fpsTrg", p.fpsTrg},
                                 {"fpsSrc", p.fpsSrc},
                                 {"freeScaleX", p.freeScaleX},
                                 {"freeScaleY", p.freeScaleY},
                                 {"minTimePTS", p.minTimePTS},
                                 {"filterIndex", p.filterIndex},
                                 {"outputMode", int(p.outputMode)},
                                 {"paletteMode", int(p.paletteMode)},
                                 {"resolutionTrg", int(p.resolutionTrg)}};
        QVERIFY(actual.contains(field));
        QCOMPARE(actual[field], expected);
        // The fallback must be reported once, and the valid flag stored beside the value must add
        // nothing.
        QCOMPARE(p.warnings, 1);
        // Index and filter object must agree after a fallback as well: for a rejected filter name
        // the index is 0 and both pointers are null.
        QCOMPARE(p.scalingFilter, filterForIndex(p.filterIndex));
    }

    void badValueWarningText()
    {
        auto settings =
            iniWith(QStringLiteral("badtext"), {{QStringLiteral("convertFPS"), true}, {QStringLiteral("fpsTrg"), 0}});
        // The constructor logs before anyone can connect, so its console output is caught at the descriptor.
        QTemporaryFile capture;
        // The temporary file has a descriptor to redirect to only once it is open.
        QVERIFY(capture.open());
        // Sends out what earlier tests left in the C buffer; otherwise it would land in the
        // capture and spoil the exact comparison.
        fflush(stdout);
        // Keeps a second descriptor for the real standard output, since dup2 closes the one it
        // replaces.
        const int savedStdout = dup(STDOUT_FILENO);
        dup2(capture.handle(), STDOUT_FILENO);
        {
            // The block ends the processor before the output is restored, so what it writes up to
            // its destruction still goes to the capture.
            SubtitleProcessor p(nullptr, settings.get(), true);
            QCOMPARE(p.fpsTrg, 25.0);
        }
        // Must come before the descriptor is restored, or text still in the C buffer would go to
        // the real output.
        fflush(stdout);
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);
        // The redirected writes moved the file offset that both descriptors share, so reading has
        // to start again from the beginning.
        capture.seek(0);
        // Comparing the whole content also proves that nothing else was logged. The line names the
        // key, the rejected text and the value used instead.
        QCOMPARE(QString::fromUtf8(capture.readAll()),
                 QStringLiteral("WARNING: setting fpsTrg has the invalid value '0' -> using 25\n"));
    }

    // The setters change the field and store the option under its name, the same text the
    // constructor looks up when it loads. Names rather than numbers are compared because they are
    // what the file must contain.
    void settersWriteNames()
    {
        auto settings = iniWith(QStringLiteral("setters"), {});
        SubtitleProcessor p(nullptr, settings.get(), false);
        p.setOutputMode(SubtitleProcessor::OutputXml);
        p.setPaletteMode(SubtitleProcessor::PaletteCreate);
        p.setScalingFilter(7);
        QCOMPARE(p.outputMode, SubtitleProcessor::OutputXml);
        QCOMPARE(p.paletteMode, SubtitleProcessor::PaletteCreate);
        QCOMPARE(p.filterIndex, 7);
        QCOMPARE(p.scalingFilter, filterForIndex(7));
        QCOMPARE(settings->value("outputMode").toString(), QStringLiteral("XML/PNG"));
        QCOMPARE(settings->value("paletteMode").toString(), QStringLiteral("create new"));
        QCOMPARE(settings->value("filter").toString(), QStringLiteral("Mitchell"));
        // Going back to index 0 must clear the filter object set before, while the file still gets
        // a name for it.
        p.setScalingFilter(0);
        QCOMPARE(p.scalingFilter, static_cast<Filter*>(nullptr));
        QCOMPARE(settings->value("filter").toString(), QStringLiteral("Bilinear"));
    }

    // With no settings object every storing call must do nothing and return; reaching the
    // comparisons is half of the test.
    void settersWithoutSettingsChangeOnlyFields()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        p.setOutputMode(SubtitleProcessor::OutputSupBD);
        p.setScalingFilter(2);
        p.storeFreeScale(1.5, 1.5);
        p.syncSettings();
        p.storeSettings();
        QCOMPARE(p.outputMode, SubtitleProcessor::OutputSupBD);
        QCOMPARE(p.scalingFilter, filterForIndex(2));
    }

    // moveCaptions is true while at least one axis has a mode other than keep. The steps check
    // that setting one axis looks at the other too: X set to keep leaves the flag on because Y is
    // still inside, and it goes off only once both are keep.
    void moveModesSetMoveCaptions()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        p.setMoveModeY(SubtitleProcessor::MoveYInside);
        QVERIFY(p.moveCaptions);
        p.setMoveModeX(SubtitleProcessor::MoveXKeep);
        QVERIFY(p.moveCaptions);
        p.setMoveModeY(SubtitleProcessor::MoveYKeep);
        QVERIFY(!p.moveCaptions);
        p.setMoveModeX(SubtitleProcessor::MoveXRight);
        QVERIFY(p.moveCaptions);
    }

    // Both times are brought to whole frames of the new rate. At 25 fps a frame is 90000 / 25 =
    // 3600 ticks: a delay of 1000 is 0.28 frames and becomes 0, and a minimum of 45000 is 12.5
    // frames and becomes 13, which is 46800.
    void setFpsTrgSnapsDelayAndMinimumTime()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        p.delayPTS = 1000;
        p.minTimePTS = 45000;
        p.setFpsTrg(25.0);
        QCOMPARE(p.fpsTrg, 25.0);
        QCOMPARE(p.delayPTS, 0);
        QCOMPARE(p.minTimePTS, 46800);
    }

    // Out-of-range factors are stored as the nearest limit, 0.1 as 0.5 and 5.0 as 2.0. The
    // processor's own factors stay at 1.0, so a caller that wants them changed has to set them
    // itself.
    void storeFreeScaleClampsOnlyTheStoredValues()
    {
        auto settings = iniWith(QStringLiteral("freescale"), {});
        SubtitleProcessor p(nullptr, settings.get(), false);
        p.storeFreeScale(0.1, 5.0);
        QCOMPARE(settings->value("freeScaleX").toDouble(), 0.5);
        QCOMPARE(settings->value("freeScaleY").toDouble(), 2.0);
        QCOMPARE(p.freeScaleX, 1.0);
        QCOMPARE(p.freeScaleY, 1.0);
    }

    void storingWhatTheFileHoldsChangesNothing_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("other");
        QTest::newRow("a flag") << QVariant(true) << QVariant(false);
        QTest::newRow("a number") << QVariant(-1800) << QVariant(0);
        QTest::newRow("a frame rate") << QVariant(24000.0 / 1001.0) << QVariant(24.0);
        // Outer spaces, the comma, the semicolon, the equals sign and the quotes have a meaning in
        // ini files, and one letter is not ASCII; all must come back unchanged for the comparison
        // to find the values equal.
        QTest::newRow("a path that the file quotes and escapes")
            << QVariant(QStringLiteral(" /v,d/\u00c4;x=\"1\" ")) << QVariant(QStringLiteral("/v"));
    }

    // A value read back from the file as its text is the same as the value stored, so storing it again
    // leaves the file to be written as it is.
    void storingWhatTheFileHoldsChangesNothing()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, other);
        // The row's name goes into the file names, so no row meets the files of another.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '));
        const QString written = iniPath(QStringLiteral("written-") + tag);
        const QString read = iniPath(QStringLiteral("read-") + tag);
        {
            QSettings settings(written, QSettings::IniFormat);
            // storeSetting returns whether it changed something; on a new file it must.
            QVERIFY(storeSetting(settings, QStringLiteral("key"), value));
            writeSettings(settings);
        }
        // Read by an object of a file of its own: one on the file written would share Qt's cache of the
        // values as they were stored.
        QVERIFY(QFile::copy(written, read));
        QSettings settings(read, QSettings::IniFormat);
        // Proves that the value really came from the file as text. Had it kept its type, the next
        // check would hold without any conversion being tested.
        QCOMPARE(settings.value(QStringLiteral("key")).type(), QVariant::String);
        // The text "true" has to count as equal to the flag true, and "-1800" to the number.
        QVERIFY(!storeSetting(settings, QStringLiteral("key"), value));
        QVERIFY(storeSetting(settings, QStringLiteral("key"), other));
        QVERIFY(storeSetting(settings, QStringLiteral("missing"), value));
    }

    // Qt reads the file again before it writes only when its size or time of change differs from what it
    // read; another run's version of the same size, written in the same millisecond, would lose what that
    // run changed. So a version never has the time of change of the one it replaced, or an earlier one.
    void everyVersionIsLaterThanTheOneItReplaced()
    {
        const QString path = iniPath(QStringLiteral("versions"));
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(storeSetting(settings, QStringLiteral("outputMode"), QStringLiteral("SUB/IDX")));
        writeSettings(settings);
        // As if the clock went back since, or as the next version would have it in the same millisecond.
        const QDateTime replaced = QDateTime::currentDateTime().addSecs(3600);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(replaced, QFileDevice::FileModificationTime));
        // Closed before the settings object replaces the file's content, so that this handle plays
        // no part in the next write.
        file.close();
        // Both names have seven characters, so the file keeps its size and only its time can show
        // that it changed.
        QVERIFY(storeSetting(settings, QStringLiteral("outputMode"), QStringLiteral("SUP(BD)")));
        writeSettings(settings);
        // The clock is an hour behind the replaced version's time, so this holds only if
        // writeSettings moves the time of the new version past the old one.
        QVERIFY(QFileInfo(path).lastModified() > replaced);
    }

    // Everything the setters and the conversion dialog store comes back from the file.
    void roundTripThroughIniFile()
    {
        const QString path = iniPath(QStringLiteral("roundtrip"));
        QFile::remove(path);
        {
            QSettings settings(path, QSettings::IniFormat);
            SubtitleProcessor p(nullptr, &settings, false);
            p.setOutputMode(SubtitleProcessor::OutputSupIfo);
            p.setPaletteMode(SubtitleProcessor::PaletteDither);
            p.setScalingFilter(4);
            p.storeFreeScale(1.25, 0.75);
            // The three flags stored in this block are needed for the way back: without them the
            // constructor would skip the scale factors, the frame rates and the resolution.
            settings.setValue("applyFreeScale", true);
            settings.setValue("convertFPS", true);
            settings.setValue("fpsSrc", 24000.0 / 1001.0);
            settings.setValue("fpsTrg", 30000.0 / 1001.0);
            settings.setValue("convertResolution", true);
            settings.setValue("resolutionTrg", resolutionLongNames[3]);
            settings.setValue("delayPTS", -1800);
            settings.setValue("fixShortFrames", true);
            settings.setValue("minTimePTS", 90000);
            settings.setValue("verbatim", true);
            settings.setValue("writePGCEditPal", true);
            p.storeSettings();
        }
        QSettings settings(path, QSettings::IniFormat);
        SubtitleProcessor p(nullptr, &settings, true);
        QCOMPARE(p.outputMode, SubtitleProcessor::OutputSupIfo);
        QCOMPARE(p.paletteMode, SubtitleProcessor::PaletteDither);
        QCOMPARE(p.filterIndex, 4);
        QCOMPARE(p.scalingFilter, filterForIndex(4));
        QVERIFY(p.applyFreeScale);
        QCOMPARE(p.freeScaleX, 1.25);
        QCOMPARE(p.freeScaleY, 0.75);
        QVERIFY(p.convertFPS);
        QCOMPARE(p.fpsSrc, 24000.0 / 1001.0);
        QCOMPARE(p.fpsTrg, 30000.0 / 1001.0);
        QVERIFY(p.convertResolution);
        QCOMPARE(p.resolutionTrg, SubtitleProcessor::Resolution1440x1080);
        QCOMPARE(p.delayPTS, -1800);
        QVERIFY(p.fixShortFrames);
        QCOMPARE(p.minTimePTS, 90000);
        QVERIFY(p.verbatim);
        QVERIFY(p.writePGCEditPal);
        QCOMPARE(p.warnings, 0);
    }

    // With no window, messages go to the console stream. print is silent unless verbatim is set,
    // printX is not, and errors and warnings are written with a prefix and counted.
    void consoleLogging()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        ConsoleCapture console(p);
        p.print(QStringLiteral("quiet\n"));
        QCOMPARE(console.text, QString());
        p.printX(QStringLiteral("always\n"));
        p.verbatim = true;
        p.print(QStringLiteral("verbose\n"));
        p.printError(QStringLiteral("broken\n"));
        // The placeholder must come out as it is: message text may contain a percent sign and must
        // not be treated as a format.
        p.printWarning(QStringLiteral("odd %1\n"));
        QCOMPARE(console.text, QStringLiteral("always\nverbose\nERROR: broken\nWARNING: odd %1\n"));
        QCOMPARE(p.errors, 1);
        QCOMPARE(p.warnings, 1);
    }

    void windowLogging()
    {
        // The pointer only marks the window mode; the processor never dereferences it.
        SubtitleProcessor p(reinterpret_cast<QWidget*>(this), nullptr, false);
        ConsoleCapture console(p);
        QSignalSpy spy(&p, &SubtitleProcessor::printText);
        p.print(QStringLiteral("quiet\n"));
        p.printX(QStringLiteral("always\n"));
        p.printError(QStringLiteral("broken\n"));
        p.printWarning(QStringLiteral("odd\n"));
        // Four calls but three signals: print is dropped because verbatim is off.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("always\n"));
        QCOMPARE(spy[1][0].toString(), QStringLiteral("ERROR: broken\n"));
        QCOMPARE(spy[2][0].toString(), QStringLiteral("WARNING: odd\n"));
        QCOMPARE(p.errors, 1);
        QCOMPARE(p.warnings, 1);
        // Window mode replaces the console output and does not add to it.
        QCOMPARE(console.text, QString());
    }

    void progressPercentages()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        QSignalSpy spy(&p, &SubtitleProcessor::progressDialogValueChanged);
        p.setMaxProgress(200);
        QCOMPARE(p.maxProgress, 200);
        for (qint64 position : {1, 2, 2, 3, 1})
            p.setCurrentProgress(position);
        // With a maximum of 200 the positions are 0.5, 1, 1, 1.5 and 0.5 percent. A signal is sent
        // only when the exact percentage rises, so the repeated 2 and the step back to 1 send
        // none. The value sent is cut to a whole number, which is why 1 appears twice.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy[0][0].toInt(), 0);
        QCOMPARE(spy[1][0].toInt(), 1);
        QCOMPARE(spy[2][0].toInt(), 1);
        QCOMPARE(p.lastPercent, 1.5);
        // A position far beyond the maximum stays a valid percentage.
        p.setCurrentProgress(qint64(1) << 40);
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy[3][0].toInt(), 100);
    }

    void progressEdgeCases()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        QSignalSpy spy(&p, &SubtitleProcessor::progressDialogValueChanged);
        // No maximum is set yet, so there is nothing to divide by and the call must send no
        // signal.
        p.setCurrentProgress(10); // maximum 0
        QCOMPARE(spy.count(), 0);
        p.setMaxProgress((qint64(1) << 32) + 100); // the low 32 bits
        QCOMPARE(p.maxProgress, 100);
        // On the command line both progress calls are ignored: the maximum stays 100 instead of
        // 50, and position 40 leaves the percentage at 0.
        p.cliMode = true;
        p.setMaxProgress(50);
        p.setCurrentProgress(40);
        QCOMPARE(p.maxProgress, 100);
        QCOMPARE(p.lastPercent, 0.0);
        QCOMPARE(spy.count(), 0);
    }

    void languageEntryIsForwarded()
    {
        SubtitleProcessor p(nullptr, nullptr, false);
        QSignalSpy spy(&p, &SubtitleProcessor::addLanguage);
        p.onLanguageRead(QStringLiteral("en (English)"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("en (English)"));
    }
};

QTEST_GUILESS_MAIN(TestProcessorSettings)
#include "test_processor_settings.moc"
