/*
 * Drives the conversion options dialog as a user would and checks the text and colour of its
 * fields, the processor after Ok and the settings file after Store. A fixture supplies a processor
 * with its own settings file; a wrapper shows the dialog and types into it. The dialog takes its
 * start values from the processor when it is built, so tests set those first. Times are stored in
 * ticks of 1/90 ms, so a frame at 25 fps is 3600 ticks. Much of the checking is about times being
 * rounded to whole frames of the target rate.
 */
#include "app/conversiondialog.h"
#include "core/constants.h"
#include "core/subpicture.h"
#include "core/timeutil.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/modalscript.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// feedback() compares these with the field's colour for equality, so they have to match the
// dialog's colours exactly. A changed colour in the dialog would be read as "ok".
const QColor errorBase(225, 172, 172);
const QColor warnBase(255, 255, 192);

// A processor in window mode (its log collected) on a settings file of its own.
struct Fixture
{
    // The order of the members matters: they are built from top to bottom, and the processor takes
    // pointers to the window and the settings, whose file lies in the folder. Destruction runs the
    // other way, so the folder is removed last, after the settings have been written.
    QTemporaryDir folder;
    QWidget window;
    QSettings settings{folder.filePath(QStringLiteral("tindrep++.ini")), QSettings::IniFormat};
    SubtitleProcessor processor{&window, &settings, false};
    QString log;

    Fixture()
    {
        // Collects everything the processor prints, so that tests can look for warnings or check
        // that there were none.
        QObject::connect(&processor, &SubtitleProcessor::printText, [this](const QString& text) { log += text; });
    }

    // Loads a real stream through the processor's own loader.
    QString load(const QString& name)
    {
        // Returns the message of an exception thrown while loading, or an empty string on success;
        // callers check isEmpty(). The target captions are built after the stream, as they are
        // made from it.
        processor.fileName = testDataDir() + QStringLiteral("/pgs/") + name;
        processor.runFlag = true;
        return thrownMessage([this] {
            processor.loadStream();
            processor.buildTargetCaptions();
        });
    }
};

// The dialog shown and active, as the user meets it, so key presses reach the focused field.
struct ShownDialog
{
    // The dialog also has the fixture's window as its parent. A ShownDialog therefore has to be
    // declared after its Fixture, so that it goes first and takes the dialog out of the window's
    // children; in the other order both would delete it.
    std::unique_ptr<ConversionDialog> dialog;

    explicit ShownDialog(Fixture& fixture) : dialog(new ConversionDialog(&fixture.window, &fixture.processor, &fixture.settings))
    {
        dialog->show();
        // Keys are sent to the focused widget, which needs an active window. A failure here only
        // warns, so this message is the first thing to look for when typing tests fail.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("conversion dialog not active");
    }

    // A wrong name or type ends the whole test program through qFatal(), so callers can use the
    // result without a null check.
    template <typename T> T* child(const QString& name) const
    {
        T* widget = dialog->findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    QLineEdit* edit(const QString& name) const { return child<QLineEdit>(name); }
    QComboBox* combo(const QString& name) const { return child<QComboBox>(name); }
    QCheckBox* check(const QString& name) const { return child<QCheckBox>(name); }

    // Replaces the text of a line edit or of an editable combo box by typing; "\b" is Backspace.
    void type(const QString& name, const QString& keys, bool pressReturn)
    {
        QWidget* field = dialog->findChild<QWidget*>(name);
        auto* lineEdit = qobject_cast<QLineEdit*>(field);
        // A frame-rate field is an editable combo box, and the text to select is in the line edit
        // inside it.
        if (!lineEdit)
            lineEdit = qobject_cast<QComboBox*>(field)->lineEdit();
        field->setFocus();
        lineEdit->selectAll();
        // The field is empty for a moment before the new text arrives, and then each key gives
        // another text. The dialog reacts to all of these steps: typing "40" passes through "",
        // "4" and "40". Expected values in the tables depend on this.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), keys);
        if (pressReturn)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    QString text(const QString& name) const
    {
        QWidget* field = dialog->findChild<QWidget*>(name);
        if (auto* combo = qobject_cast<QComboBox*>(field))
            return combo->currentText();
        return qobject_cast<QLineEdit*>(field)->text();
    }

    // "error", "warn" or "ok" by the Base colour of the field (a frame-rate field's combo box).
    QString feedback(const QString& name) const
    {
        // For a frame-rate field this reads the palette of the combo box, not that of the line
        // edit inside it.
        const QColor base = dialog->findChild<QWidget*>(name)->palette().color(QPalette::Base);
        return base == errorBase ? QStringLiteral("error") : base == warnBase ? QStringLiteral("warn") : QStringLiteral("ok");
    }

    // As with a real mouse click, a disabled button does nothing.
    void click(const QString& name) { child<QPushButton>(name)->click(); }
    void clickOk() { click(QStringLiteral("okButton")); }
};

// The processor value a table row checks after Ok.
double processorValue(const SubtitleProcessor& processor, const QString& name)
{
    // Integer ticks and the resolution enum are returned as double, which holds such values
    // exactly, so one table column can serve all of the fields.
    if (name == "delayPTS")
        return processor.delayPTS;
    if (name == "minTimePTS")
        return processor.minTimePTS;
    if (name == "freeScaleX")
        return processor.freeScaleX;
    if (name == "fpsSrc")
        return processor.fpsSrc;
    if (name == "fpsTrg")
        return processor.fpsTrg;
    if (name == "freeScaleY")
        return processor.freeScaleY;
    if (name == "resolutionTrg")
        return processor.resolutionTrg;
    qFatal("unknown processor value %s", qPrintable(name));
}

} // namespace

class TestConversionDialog : public QObject
{
    Q_OBJECT

private slots:
    // Typing into a field gives its feedback at once; Return commits it and keeps the dialog open; Ok
    // writes the working value. Target rate 25 fps, delay 80 ms, minimum time 520 ms, factors 1, source
    // rate 23.976.
    void fieldRules_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("pressReturn");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("expected");

        // 10 ms is 900 ticks, a quarter of a 3600-tick frame, and rounds to 0 frames. While
        // typing, the text stays and only the colour warns; the value in the background is already
        // the rounded one. Return then replaces the text as well, as the next row shows.
        QTest::newRow("delay off the grid") << "delayLineEdit" << "10" << false << "warn" << "10" << "delayPTS" << 0.0;
        QTest::newRow("delay off the grid, Return") << "delayLineEdit" << "10" << true << "ok" << "0" << "delayPTS" << 0.0;
        QTest::newRow("delay of one frame") << "delayLineEdit" << "40" << false << "ok" << "40" << "delayPTS" << 3600.0;
        QTest::newRow("negative delay") << "delayLineEdit" << "-40" << true << "ok" << "-40" << "delayPTS" << -3600.0;
        // The Delete in type() has already emptied the field, so Backspace leaves it empty. Empty
        // is an error and not 0: the 80 ms set by the test stay in force.
        QTest::newRow("delay emptied") << "delayLineEdit" << "\b" << false << "error" << "" << "delayPTS" << 7200.0;
        QTest::newRow("delay of one hour") << "delayLineEdit" << "3600000" << true << "ok" << "3600000" << "delayPTS"
                                           << 324000000.0;
        // Six significant digits would turn 12345640 ms into 12345600 ms.
        QTest::newRow("delay of hours, Return keeps it") << "delayLineEdit" << "12345640" << true << "ok" << "12345640"
                                                         << "delayPTS" << 1111107600.0;
        // Typed digit by digit: the last number in range (3000000 ms) stays.
        QTest::newRow("delay beyond the tick range") << "delayLineEdit" << "30000000" << false << "error" << "30000000"
                                                     << "delayPTS" << 270000000.0;
        // 30000000 ms would be 2700000000 ticks, more than an int can hold. Return puts back the
        // last text that was accepted while typing, one digit shorter.
        QTest::newRow("delay beyond the tick range, Return") << "delayLineEdit" << "30000000" << true << "ok" << "3000000"
                                                             << "delayPTS" << 270000000.0;
        // The 0 comes from the first key: "1" is a valid delay that rounds to 0 frames. From the
        // comma on the text is no number and changes nothing.
        QTest::newRow("delay with a group separator") << "delayLineEdit" << "1,000" << false << "error" << "1,000"
                                                      << "delayPTS" << 0.0;
        // 520.0 is exactly 13 frames, yet it warns, because Return would rewrite the text as
        // "520".
        QTest::newRow("min time with a fraction") << "minTimeLineEdit" << "520.0" << false << "warn" << "520.0"
                                                  << "minTimePTS" << 46800.0;
        QTest::newRow("min time with a fraction, Return") << "minTimeLineEdit" << "520.0" << true << "ok" << "520"
                                                          << "minTimePTS" << 46800.0;
        // 500 ms is 45000 ticks or 12.5 frames, and the half goes up: 13 frames are 46800 ticks.
        QTest::newRow("min time rounded to 13 frames") << "minTimeLineEdit" << "500" << false << "warn" << "500"
                                                       << "minTimePTS" << 46800.0;
        QTest::newRow("min time of 2 s") << "minTimeLineEdit" << "2000" << false << "ok" << "2000" << "minTimePTS"
                                         << 180000.0;
        // Neither "-", "-4" nor "-40" is accepted, so the working value stays at 520 ms and Return
        // shows it again. A delay may be negative, a minimum time may not.
        QTest::newRow("negative min time") << "minTimeLineEdit" << "-40" << false << "error" << "-40" << "minTimePTS"
                                           << 46800.0;
        QTest::newRow("negative min time, Return") << "minTimeLineEdit" << "-40" << true << "ok" << "520"
                                                   << "minTimePTS" << 46800.0;
        QTest::newRow("scale in range") << "scaleXLineEdit" << "1.5" << false << "ok" << "1.5" << "freeScaleX" << 1.5;
        // Without Return a factor outside 0.5 to 2 is ignored, and Ok writes the factor of 1 from
        // before.
        QTest::newRow("scale too large") << "scaleXLineEdit" << "3" << false << "error" << "3" << "freeScaleX" << 1.0;
        // With Return the factor goes to the nearest limit instead.
        QTest::newRow("scale too large, Return") << "scaleXLineEdit" << "2.5" << true << "ok" << "2" << "freeScaleX" << 2.0;
        // Shows that Return really limits the factor: going back to the last good value would give
        // 1, not 0.5.
        QTest::newRow("scale too small, Return") << "scaleXLineEdit" << "0.1" << true << "ok" << "0.5" << "freeScaleX"
                                                 << 0.5;
        QTest::newRow("scale emptied") << "scaleXLineEdit" << "\b" << false << "error" << "" << "freeScaleX" << 1.0;
        QTest::newRow("source rate by name") << "sourceFramerateComboBox" << "pal" << true << "ok" << "25" << "fpsSrc"
                                             << 25.0;
        // An unfinished name is an error while typing, and the rate from before stays. Return
        // shows that rate again.
        QTest::newRow("source rate, incomplete name") << "sourceFramerateComboBox" << "pa" << false << "error" << "pa"
                                                      << "fpsSrc" << 24000.0 / 1001.0;
        QTest::newRow("source rate, incomplete name, Return") << "sourceFramerateComboBox" << "pa" << true << "ok"
                                                              << "23.976" << "fpsSrc" << 24000.0 / 1001.0;
        // The list is only a help for the user; another rate may be typed in.
        QTest::newRow("source rate not in the list") << "sourceFramerateComboBox" << "30" << true << "ok" << "30"
                                                     << "fpsSrc" << 30.0;
        // The rate itself is fine. The warning says that the times would move: at 24 fps a frame
        // has 3750 ticks, and the delay of 7200 is 1.92 frames. At 50 fps, in the next row, a
        // frame has 1800 ticks, and 7200 and 46800 are 4 and 26 frames.
        QTest::newRow("target rate off the times' grid") << "targetFramerateComboBox" << "24" << false << "warn" << "24"
                                                         << "fpsTrg" << 24.0;
        QTest::newRow("target rate on the times' grid") << "targetFramerateComboBox" << "50" << false << "ok" << "50"
                                                        << "fpsTrg" << 50.0;
        // At 100000 fps a frame would be shorter than one tick (0.9). The value left over is
        // 10000, the text one key earlier, with 9 ticks to a frame.
        QTest::newRow("target rate beyond the frame grid") << "targetFramerateComboBox" << "100000" << false << "error"
                                                           << "100000" << "fpsTrg" << 10000.0;
        // Return turns the rounded 59.94 into the exact 60000/1001, which has six digits as
        // 59.9401.
        QTest::newRow("target rate 59.94, Return") << "targetFramerateComboBox" << "59.94" << true << "ok" << "59.9401"
                                                   << "fpsTrg" << 60000.0 / 1001.0;
    }
    void fieldRules()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(bool, pressReturn);
        QFETCH(QString, feedback);
        QFETCH(QString, shown);
        QFETCH(QString, value);
        QFETCH(double, expected);

        Fixture fixture;
        QVERIFY(fixture.load("small-128x64.sup").isEmpty());
        // Set after loading, since the stream brings its own source rate, and before the dialog is
        // built, since it reads the values then.
        fixture.processor.fpsSrc = 24000.0 / 1001.0;
        fixture.processor.delayPTS = 7200;
        ShownDialog shownDialog(fixture);
        // The boxes are off at the start, so one click turns each on and enables the fields that
        // depend on it.
        for (const char* name : {"fixTooShortFramesCheckBox", "scaleCheckBox", "changeFrameRateCheckBox"})
            shownDialog.check(name)->click();

        shownDialog.type(field, keys, pressReturn);
        QCOMPARE(shownDialog.text(field), shown);
        QCOMPARE(shownDialog.feedback(field), feedback);
        // Return in a field must not reach the Ok button.
        QVERIFY(shownDialog.dialog->isVisible());

        // Ok is pressed even when the field shows an error or a warning. It closes the dialog and
        // writes the last working value, not the text on the screen.
        shownDialog.clickOk();
        QCOMPARE(shownDialog.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(processorValue(fixture.processor, value), expected);
    }

    // Without a stream Ok still writes the options (the Settings menu edits them); only the start check
    // is skipped.
    void okWithoutStreamWritesTheOptions()
    {
        Fixture fixture;
        ShownDialog shownDialog(fixture);
        shownDialog.check("changeFrameRateCheckBox")->click();
        shownDialog.check("convertResolutionCheckBox")->click();
        // The list has the same order as the enum, so an enum value can serve as index. The choice
        // also sets the target rate to 23.976, and the delay typed next is rounded for that rate.
        shownDialog.combo("resolutionComboBox")->setCurrentIndex(SubtitleProcessor::Resolution720p);
        shownDialog.type("delayLineEdit", "-1000", false);
        shownDialog.check("scaleCheckBox")->click();
        shownDialog.type("scaleYLineEdit", "0.75", false);
        shownDialog.combo("forceFlagsComboBox")->setCurrentIndex(SubtitleProcessor::ForceClear);
        // No answer is prepared, as no message box is expected: there is no first caption whose
        // start could be checked.
        ModalScript script;
        shownDialog.clickOk();
        QVERIFY2(script.done(), qPrintable(script.report()));

        QCOMPARE(shownDialog.dialog->result(), int(QDialog::Accepted));
        const SubtitleProcessor& processor = fixture.processor;
        QVERIFY(processor.convertFPS);
        QVERIFY(processor.convertResolution);
        QCOMPARE(processor.resolutionTrg, SubtitleProcessor::Resolution720p);
        QCOMPARE(processor.fpsTrg, 24000.0 / 1001.0);
        // A frame has 3753.75 ticks here. -90000 ticks are -23.98 frames, which round to -24, or
        // -90090 ticks.
        QCOMPARE(processor.delayPTS, -90090);  // -1000 ms on the 23.976 grid: 24 frames
        QVERIFY(processor.applyFreeScale);
        // The factor that was not typed keeps its start value, although the shared check box
        // turned on scaling for both.
        QCOMPARE(processor.freeScaleX, 1.0);
        QCOMPARE(processor.freeScaleY, 0.75);
        QCOMPARE(processor.forceAll, SubtitleProcessor::ForceClear);
    }

    // A delay that puts the first caption before 0 is refused with the delay in ms; nothing is written.
    void negativeStartIsRefused()
    {
        Fixture fixture;
        QVERIFY(fixture.load("small-128x64.sup").isEmpty());
        // The start needs to be on the 25 fps grid. Otherwise a delay made from it would be
        // rounded again, and the exact comparison at the end would fail.
        const qint64 firstStart = fixture.processor.sourceSubPicture(0)->startTime;
        QVERIFY(firstStart > 3600);
        // One frame more than the start. With a start of 90000 ticks the delay is 1040 ms, and the
        // caption would begin at -3600.
        const QString delay = QString::number((firstStart + 3600) / 90);
        ShownDialog shownDialog(fixture);
        shownDialog.type("delayLineEdit", "-" + delay, false);
        ModalScript script;
        // Prepared before the click, because the message box blocks inside clickOk() until it is
        // answered.
        script.answerMessage(QMessageBox::Ok);
        shownDialog.clickOk();
        QVERIFY2(script.done(), qPrintable(script.report()));

        QCOMPARE(script.calls.size(), 1);
        QCOMPARE(script.calls[0].title, QString("Warning!"));
        // The minus sign is part of the message text, so the delay is given without one.
        QCOMPARE(script.calls[0].text, QString("First subpicture has timestamp of %1.\nDelay value of -%2 is "
                                               "insufficient to correct this.")
                                           .arg(formatTimestamp(firstStart), delay));
        // The dialog stays open so that the delay can be corrected, and the processor still has
        // its old value.
        QVERIFY(shownDialog.dialog->isVisible());
        QCOMPARE(fixture.processor.delayPTS, 0);

        // Enough delay to reach 0 passes.
        shownDialog.type("delayLineEdit", "-" + QString::number(firstStart / 90), false);
        shownDialog.clickOk();
        QCOMPARE(shownDialog.dialog->result(), int(QDialog::Accepted));
        // A start of exactly 0 is allowed; only an earlier one is refused.
        QCOMPARE(fixture.processor.delayPTS, -int(firstStart));
    }

    // A target rate chosen from the list (no Return) puts the times on its grid at Ok.
    void okPutsTheTimesOnTheTargetGrid()
    {
        Fixture fixture;
        fixture.processor.delayPTS = 3600;
        fixture.processor.fixShortFrames = true;
        ShownDialog shownDialog(fixture);
        QComboBox* target = shownDialog.combo("targetFramerateComboBox");
        // findText() looks for the exact text, so "24" cannot find an entry that merely contains
        // it.
        target->setCurrentIndex(target->findText("24"));
        QCOMPARE(shownDialog.feedback("targetFramerateComboBox"), QString("warn"));
        // Choosing from the list only warns: the delay field still shows 40 ms, although that is
        // no longer a whole frame.
        QCOMPARE(shownDialog.text("delayLineEdit"), QString("40"));
        shownDialog.clickOk();
        QCOMPARE(fixture.processor.fpsTrg, 24.0);
        // At 24 fps the delay of 3600 ticks is 0.96 frames and becomes 1 frame of 3750. The
        // minimum time of 46800 is 12.48 frames and becomes 12 frames of 3750, or 45000.
        QCOMPARE(fixture.processor.delayPTS, 3750);
        QCOMPARE(fixture.processor.minTimePTS, 45000);
    }

    // Return in the target rate field re-rounds both times and rewrites their fields.
    void targetRateReturnRewritesTheTimes()
    {
        Fixture fixture;
        fixture.processor.delayPTS = 3600;
        ShownDialog shownDialog(fixture);
        // A name is accepted here as well, and Return replaces it by the number it stands for.
        shownDialog.type("targetFramerateComboBox", "24p", true);
        QCOMPARE(shownDialog.text("targetFramerateComboBox"), QString("23.976"));
        // One frame is 3753.75 ticks and is stored as 3753, which is 41.7 ms. Twelve frames are
        // 45045 ticks, or 500.5 ms.
        QCOMPARE(shownDialog.text("delayLineEdit"), QString("41.7"));
        QCOMPARE(shownDialog.text("minTimeLineEdit"), QString("500.5"));
        QCOMPARE(shownDialog.feedback("delayLineEdit"), QString("ok"));
        // The times already fit the rate, so Ok must not move them a second time.
        shownDialog.clickOk();
        QCOMPARE(fixture.processor.delayPTS, 3753);
        QCOMPARE(fixture.processor.minTimePTS, 45045);
    }

    void resolutionSelectsItsFrameRate_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QString>("rateText");
        QTest::addColumn<double>("rate");
        QTest::newRow("NTSC") << int(SubtitleProcessor::ResolutionNTSC) << "29.97" << 30000.0 / 1001.0;
        QTest::newRow("PAL") << int(SubtitleProcessor::ResolutionPAL) << "25" << 25.0;
        QTest::newRow("720p") << int(SubtitleProcessor::Resolution720p) << "23.976" << 24000.0 / 1001.0;
        QTest::newRow("1440x1080") << int(SubtitleProcessor::Resolution1440x1080) << "23.976" << 24000.0 / 1001.0;
        QTest::newRow("1080p") << int(SubtitleProcessor::Resolution1080p) << "23.976" << 24000.0 / 1001.0;
    }
    void resolutionSelectsItsFrameRate()
    {
        QFETCH(int, resolution);
        QFETCH(QString, rateText);
        QFETCH(double, rate);
        Fixture fixture;
        fixture.processor.convertResolution = true;
        // Start from another resolution so the choice is a change.
        fixture.processor.resolutionTrg = resolution == SubtitleProcessor::ResolutionPAL ? SubtitleProcessor::ResolutionNTSC
                                                                                          : SubtitleProcessor::ResolutionPAL;
        // 50 is not the rate of any row, so a correct result can only come from the choice below.
        fixture.processor.fpsTrg = 50.0;
        ShownDialog shownDialog(fixture);
        shownDialog.combo("resolutionComboBox")->setCurrentIndex(resolution);
        QCOMPARE(shownDialog.text("targetFramerateComboBox"), rateText);
        shownDialog.clickOk();
        QCOMPARE(int(fixture.processor.resolutionTrg), resolution);
        // The text is a rounded form; the processor has to get the exact fraction, such as
        // 30000/1001 for 29.97.
        QCOMPARE(fixture.processor.fpsTrg, rate);
    }

    // Without resolution conversion the list starts at the stream's own resolution, else at the target's.
    void resolutionAtTheStart()
    {
        Fixture fixture;
        QVERIFY(fixture.load("small-128x64.sup").isEmpty());
        // Differs from the stream's own resolution, so the two sources for the start value can be
        // told apart.
        fixture.processor.resolutionTrg = SubtitleProcessor::Resolution1080p;
        {
            ShownDialog shownDialog(fixture);
            QCOMPARE(shownDialog.combo("resolutionComboBox")->currentIndex(), int(SubtitleProcessor::ResolutionNTSC));
            QVERIFY(!shownDialog.combo("resolutionComboBox")->isEnabled());
            // The list shows NTSC, but conversion is off. Ok must not write the shown entry over
            // the target kept in the processor.
            shownDialog.clickOk();
            QCOMPARE(fixture.processor.resolutionTrg, SubtitleProcessor::Resolution1080p);
        }
        // The same processor is used again with conversion on; now the list shows the target and
        // can be changed.
        fixture.processor.convertResolution = true;
        ShownDialog shownDialog(fixture);
        QCOMPARE(shownDialog.combo("resolutionComboBox")->currentIndex(), int(SubtitleProcessor::Resolution1080p));
        QVERIFY(shownDialog.combo("resolutionComboBox")->isEnabled());
    }

    // A source rate that is no list item leaves the field empty; Ok keeps the rate.
    void sourceRateOutsideTheList()
    {
        Fixture fixture;
        // A rate that can be typed but is not a list entry, so there is nothing to select.
        fixture.processor.fpsSrc = 30.0;
        fixture.processor.convertFPS = true;
        ShownDialog shownDialog(fixture);
        QCOMPARE(shownDialog.text("sourceFramerateComboBox"), QString());
        QCOMPARE(shownDialog.combo("sourceFramerateComboBox")->currentIndex(), -1);
        // An empty source field that the user has not touched must not count as an error or as a
        // rate of 0.
        shownDialog.clickOk();
        QCOMPARE(fixture.processor.fpsSrc, 30.0);
    }

    void resetPutsTheDefaultsBack()
    {
        Fixture fixture;
        // Every value set here differs from what Reset should give, so a value it forgets is
        // noticed.
        fixture.processor.fpsSrc = 24.0;
        fixture.processor.delayPTS = 90000;
        fixture.processor.fixShortFrames = true;
        fixture.processor.minTimePTS = 180000;
        fixture.processor.applyFreeScale = true;
        fixture.processor.freeScaleX = 1.5;
        fixture.processor.forceAll = SubtitleProcessor::ForceSet;
        ShownDialog shownDialog(fixture);
        shownDialog.child<QPushButton>("resetButton")->click();
        QCOMPARE(shownDialog.text("delayLineEdit"), QString("0"));
        // 500 ms are exactly 12 frames at 24 fps, so it is not rounded to the 520 ms seen at 25
        // fps.
        QCOMPARE(shownDialog.text("minTimeLineEdit"), QString("500"));
        QVERIFY(!shownDialog.check("fixTooShortFramesCheckBox")->isChecked());
        QVERIFY(!shownDialog.edit("minTimeLineEdit")->isEnabled());
        QVERIFY(!shownDialog.check("scaleCheckBox")->isChecked());
        QVERIFY(!shownDialog.edit("scaleXLineEdit")->isEnabled());
        // Reset turns scaling off but leaves the factor in its disabled field.
        QCOMPARE(shownDialog.text("scaleXLineEdit"), QString("1.5"));
        QCOMPARE(shownDialog.text("forceFlagsComboBox"), QString("keep"));
        // The target rate ends up equal to the source rate set above.
        QCOMPARE(shownDialog.text("targetFramerateComboBox"), QString("24"));
        // Reset changes the dialog only; Ok is needed to bring the defaults to the processor.
        shownDialog.clickOk();
        QCOMPARE(fixture.processor.fpsTrg, 24.0);
        QCOMPARE(fixture.processor.delayPTS, 0);
        QCOMPARE(fixture.processor.minTimePTS, 45000);
        QVERIFY(!fixture.processor.fixShortFrames);
        QVERIFY(!fixture.processor.applyFreeScale);
        QCOMPARE(fixture.processor.forceAll, SubtitleProcessor::ForceKeep);
    }

    // Return outside the six fields presses Ok; Escape cancels and leaves the processor alone.
    void returnAndEscapeOutsideTheFields()
    {
        Fixture fixture;
        {
            ShownDialog shownDialog(fixture);
            shownDialog.type("delayLineEdit", "80", false);
            // Moving the focus away from the field matters: inside it, Return would only commit
            // the text.
            shownDialog.check("scaleCheckBox")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(shownDialog.dialog->result(), int(QDialog::Accepted));
            QVERIFY(!shownDialog.dialog->isVisible());
            QCOMPARE(fixture.processor.delayPTS, 7200);
        }
        ShownDialog shownDialog(fixture);
        shownDialog.type("delayLineEdit", "400", false);
        // Here the focus is still in the delay field. Escape closes the dialog from there too, and
        // the 400 ms are dropped.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(shownDialog.dialog->result(), int(QDialog::Rejected));
        QVERIFY(!shownDialog.dialog->isVisible());
        QCOMPARE(fixture.processor.delayPTS, 7200);
    }

    // The move flag changes only while a move mode is set.
    void moveFlag()
    {
        Fixture fixture;
        fixture.processor.moveCaptions = true;
        {
            ShownDialog shownDialog(fixture);
            QVERIFY(!shownDialog.check("applyMoveAllSettingsCheckBox")->isEnabled());
            QVERIFY(shownDialog.check("applyMoveAllSettingsCheckBox")->isChecked());
            // click() has no effect on a disabled box, so the state is changed directly. Ok has to
            // ignore it, because the option is not enabled.
            shownDialog.check("applyMoveAllSettingsCheckBox")->setChecked(false);
            shownDialog.clickOk();
            QVERIFY(fixture.processor.moveCaptions);
        }
        ShownDialog shownDialog(fixture);
        // Enabling the option is up to the caller of the dialog; from then on a change of the box
        // counts.
        shownDialog.dialog->enableOptionMove(true);
        shownDialog.check("applyMoveAllSettingsCheckBox")->click();
        shownDialog.clickOk();
        QVERIFY(!fixture.processor.moveCaptions);
    }

    // Numbers are read with a point whatever the locale is.
    void pointUnderACommaLocale()
    {
        // A QLocale made without arguments is a copy of the current default, kept here to put it
        // back later.
        const QLocale before;
        // Set before the dialog is built, so that its fields start under this locale. In German a
        // comma marks the decimals and a point groups the digits, so reading by locale would
        // misread 0.75.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Fixture fixture;
        ShownDialog shownDialog(fixture);
        shownDialog.check("scaleCheckBox")->click();
        shownDialog.type("scaleXLineEdit", "0.75", true);
        shownDialog.type("delayLineEdit", "40.0", false);
        QCOMPARE(shownDialog.text("scaleXLineEdit"), QString("0.75"));
        // Warns as it would under any other locale: 40.0 is a whole frame but is not the text
        // Return would write.
        QCOMPARE(shownDialog.feedback("delayLineEdit"), QString("warn"));
        shownDialog.clickOk();
        QLocale::setDefault(before);
        QCOMPARE(fixture.processor.freeScaleX, 0.75);
        QCOMPARE(fixture.processor.delayPTS, 3600);
    }

    void formAsSetUp()
    {
        Fixture fixture;
        // The dialog is not shown, as these properties are set when it is built.
        ConversionDialog dialog(&fixture.window, &fixture.processor, &fixture.settings);
        QCOMPARE(dialog.windowTitle(), QString("Conversion Options"));
        QCOMPARE(dialog.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint), Qt::WindowFlags());
        QCOMPARE(dialog.findChild<QLabel*>("targetFramerateLabel")->text(), QString("FPS Target"));
        // Ok is the default button, and no button is autoDefault, because such a button would take
        // over Return while it has the focus.
        QVERIFY(dialog.findChild<QPushButton*>("okButton")->isDefault());
        for (auto* button : dialog.findChildren<QPushButton*>())
            QVERIFY(!button->autoDefault());
        // The minimum time is already on the 25 fps grid when the dialog opens: 13 frames of 40
        // ms.
        QCOMPARE(dialog.findChild<QLineEdit*>("minTimeLineEdit")->text(), QString("520"));
        // The fixed minimum size would squash the controls of a larger layout.
        const QSize needed = dialog.layout()->minimumSize();
        QVERIFY2(needed.width() <= dialog.minimumWidth() && needed.height() <= dialog.minimumHeight(),
                 qPrintable(QString("%1 x %2").arg(needed.width()).arg(needed.height())));
    }

    // Store writes the texts as they stand; the processor keeps its values until a restored dialog's Ok.
    void storeThenRestoreRoundTrips()
    {
        Fixture fixture;
        {
            ShownDialog shownDialog(fixture);
            shownDialog.check("convertResolutionCheckBox")->click();
            // The resolution is chosen first because it sets the target rate to 23.976; the 50
            // typed later has to win.
            shownDialog.combo("resolutionComboBox")->setCurrentIndex(SubtitleProcessor::Resolution1080p);
            shownDialog.check("changeFrameRateCheckBox")->click();
            shownDialog.type("sourceFramerateComboBox", "25", false);
            shownDialog.type("targetFramerateComboBox", "50", false);
            shownDialog.type("delayLineEdit", "120", false);
            shownDialog.check("fixTooShortFramesCheckBox")->click();
            shownDialog.type("minTimeLineEdit", "1000", false);
            shownDialog.check("scaleCheckBox")->click();
            shownDialog.type("scaleXLineEdit", "1.25", false);
            shownDialog.type("scaleYLineEdit", "0.8", false);
            shownDialog.click("storeButton");
            // Cancel after Store: the settings are written, and the processor must not have
            // changed.
            shownDialog.click("cancelButton");
        }
        // A fresh processor gives the values to compare with, so the test does not repeat the
        // defaults as numbers.
        const SubtitleProcessor defaults(nullptr, nullptr, false);
        QCOMPARE(fixture.processor.fpsTrg, defaults.fpsTrg);
        QCOMPARE(fixture.processor.delayPTS, defaults.delayPTS);
        QCOMPARE(fixture.processor.convertResolution, defaults.convertResolution);

        // QSettings objects for the same file in one process share their data, so the stored
        // values can be read at once.
        QSettings file(fixture.settings.fileName(), QSettings::IniFormat);
        QCOMPARE(file.value("convertFPS").toBool(), true);
        QCOMPARE(file.value("fpsSrc").toDouble(), 25.0);
        QCOMPARE(file.value("fpsTrg").toDouble(), 50.0);
        // 120 ms are 10800 ticks, 6 frames at 50 fps. The times are stored in ticks, not in the
        // milliseconds shown.
        QCOMPARE(file.value("delayPTS").toInt(), 10800);
        QCOMPARE(file.value("fixShortFrames").toBool(), true);
        QCOMPARE(file.value("minTimePTS").toInt(), 90000);
        QCOMPARE(file.value("convertResolution").toBool(), true);
        // The resolution is stored by its long name and not by its number, so Restore has to find
        // the name in the list.
        QCOMPARE(file.value("resolutionTrg").toString(), QString("1080p (1920x1080)"));
        QCOMPARE(file.value("applyFreeScale").toBool(), true);
        QCOMPARE(file.value("freeScaleX").toDouble(), 1.25);
        QCOMPARE(file.value("freeScaleY").toDouble(), 0.8);

        ShownDialog shownDialog(fixture);
        // A new dialog starts from the unchanged processor, so the values checked below can only
        // come from the file.
        shownDialog.click("restoreButton");
        QCOMPARE(shownDialog.text("targetFramerateComboBox"), QString("50"));
        QCOMPARE(shownDialog.text("sourceFramerateComboBox"), QString("25"));
        QCOMPARE(shownDialog.text("delayLineEdit"), QString("120"));
        QCOMPARE(shownDialog.text("minTimeLineEdit"), QString("1000"));
        QCOMPARE(shownDialog.text("resolutionComboBox"), QString("1080p (1920x1080)"));
        QCOMPARE(shownDialog.text("scaleYLineEdit"), QString("0.8"));
        QVERIFY(shownDialog.edit("scaleXLineEdit")->isEnabled());
        shownDialog.clickOk();
        const SubtitleProcessor& processor = fixture.processor;
        QVERIFY(processor.convertFPS && processor.fixShortFrames && processor.convertResolution && processor.applyFreeScale);
        QCOMPARE(processor.fpsSrc, 25.0);
        QCOMPARE(processor.fpsTrg, 50.0);
        QCOMPARE(processor.delayPTS, 10800);
        QCOMPARE(processor.minTimePTS, 90000);
        QCOMPARE(processor.resolutionTrg, SubtitleProcessor::Resolution1080p);
        QCOMPARE(processor.freeScaleX, 1.25);
        QCOMPARE(processor.freeScaleY, 0.8);
        // What Store has written must be accepted by Restore without complaint.
        QVERIFY2(!fixture.log.contains("WARNING"), qPrintable(fixture.log));
    }

    // What is off stores no value of its own; the times go on the grid, a factor into the scale limits.
    void storeWritesOnlyWhatIsInForce()
    {
        Fixture fixture;
        ShownDialog shownDialog(fixture);
        // 520.7 ms are 46863 ticks or 13.02 frames. Store rounds this to 13 frames, 46800 ticks,
        // although Return was not pressed.
        shownDialog.type("delayLineEdit", "520.7", false);
        shownDialog.check("fixTooShortFramesCheckBox")->click();
        shownDialog.type("minTimeLineEdit", "520.7", false);
        shownDialog.check("scaleCheckBox")->click();
        shownDialog.type("scaleXLineEdit", "3", false);
        shownDialog.click("storeButton");

        QSettings file(fixture.settings.fileName(), QSettings::IniFormat);
        QCOMPARE(file.value("convertFPS").toBool(), false);
        // Source rate and resolution are missing from the file because their check boxes are off.
        // The target rate is written all the same, as the times are rounded for it.
        QVERIFY(!file.contains("fpsSrc"));
        QCOMPARE(file.value("fpsTrg").toDouble(), 25.0);
        QCOMPARE(file.value("convertResolution").toBool(), false);
        QVERIFY(!file.contains("resolutionTrg"));
        QCOMPARE(file.value("delayPTS").toInt(), 46800);
        QCOMPARE(file.value("minTimePTS").toInt(), 46800);
        // Store limits the typed 3 to 2, whereas Ok would ignore it and write the factor from
        // before.
        QCOMPARE(file.value("freeScaleX").toDouble(), 2.0);
        QCOMPARE(file.value("freeScaleY").toDouble(), 1.0);
    }

    // Restore leaves the resolution alone when the stored one is not in force.
    void restoreWithoutResolutionConversionKeepsTheResolution()
    {
        Fixture fixture;
        fixture.settings.setValue("convertResolution", false);
        // A valid name, so it is passed over only because the stored flag is off.
        fixture.settings.setValue("resolutionTrg", resolutionLongNames[SubtitleProcessor::Resolution720p]);
        fixture.processor.convertResolution = true;
        fixture.processor.resolutionTrg = SubtitleProcessor::ResolutionNTSC;
        ShownDialog shownDialog(fixture);
        shownDialog.click("restoreButton");
        // The flag itself is restored; just the selection in the list stays.
        QVERIFY(!shownDialog.check("convertResolutionCheckBox")->isChecked());
        QCOMPARE(shownDialog.combo("resolutionComboBox")->currentIndex(), int(SubtitleProcessor::ResolutionNTSC));
    }

    // A hand-edited value the dialog would not take keeps the working value and is logged.
    void restoreRefusesBadValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("expected");
        // A rate that is refused leaves the working rate, here the 25 fps the processor started
        // with.
        QTest::newRow("target rate 0") << "fpsTrg" << "0" << "fpsTrg" << 25.0;
        QTest::newRow("target rate beyond the tick") << "fpsTrg" << "100000" << "fpsTrg" << 25.0;
        QTest::newRow("target rate no number") << "fpsTrg" << "pal" << "fpsTrg" << 25.0;
        QTest::newRow("negative source rate") << "fpsSrc" << "-1" << "fpsSrc" << 24000.0 / 1001.0;
        // A factor that is a number goes to the nearest limit; one that is not, including "nan",
        // leaves the working factor of 1.
        QTest::newRow("scale factor too large") << "freeScaleX" << "3" << "freeScaleX" << 2.0;
        QTest::newRow("scale factor too small") << "freeScaleX" << "0.01" << "freeScaleX" << 0.5;
        QTest::newRow("scale factor no number") << "freeScaleY" << "abc" << "freeScaleY" << 1.0;
        QTest::newRow("scale factor nan") << "freeScaleY" << "nan" << "freeScaleY" << 1.0;
        // Only the full long name counts. Neither a short form nor an index is taken, and the list
        // stays at PAL.
        QTest::newRow("unknown resolution") << "resolutionTrg" << "PAL" << "resolutionTrg"
                                            << double(SubtitleProcessor::ResolutionPAL);
        QTest::newRow("resolution as a number") << "resolutionTrg" << "7" << "resolutionTrg"
                                                << double(SubtitleProcessor::ResolutionPAL);
        QTest::newRow("delay no number") << "delayPTS" << "abc" << "delayPTS" << 0.0;
        // More than 2147483647, the largest int. It is refused as a whole and not cut down to fit.
        QTest::newRow("delay beyond the int range") << "delayPTS" << "9999999999" << "delayPTS" << 0.0;
        // The minimum time from before stays: 13 frames at 25 fps.
        QTest::newRow("negative minimum time") << "minTimePTS" << "-3600" << "minTimePTS" << 46800.0;
    }
    void restoreRefusesBadValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, value);
        QFETCH(double, expected);
        Fixture fixture;
        // All options are on, so the bad value is really used; a resolution that is not in force,
        // for instance, would be passed over.
        for (const char* flag : {"convertFPS", "convertResolution", "applyFreeScale", "fixShortFrames"})
            fixture.settings.setValue(flag, true);
        fixture.settings.setValue(key, stored);
        ShownDialog shownDialog(fixture);
        shownDialog.click("restoreButton");
        shownDialog.clickOk();
        QCOMPARE(shownDialog.dialog->result(), int(QDialog::Accepted));
        // Ok has to succeed and write the replacement, so one bad entry does not block the dialog.
        QCOMPARE(processorValue(fixture.processor, value), expected);
        // The warning names the key and the text found in the file; what follows "using" differs
        // from row to row and is not checked.
        QVERIFY2(fixture.log.contains(QString("WARNING: setting %1 has the invalid value '%2' -> using ").arg(key, stored)),
                 qPrintable(fixture.log));
    }

    // Restored times go on the grid of the restored target rate.
    void restoreSnapsTheTimes()
    {
        Fixture fixture;
        fixture.settings.setValue("fpsTrg", 24.0);
        fixture.settings.setValue("delayPTS", 3600);
        // Both stored times fit 25 fps but not the stored 24 fps, so the rate has to be restored
        // before they are rounded.
        fixture.settings.setValue("minTimePTS", 46800);
        ShownDialog shownDialog(fixture);
        shownDialog.click("restoreButton");
        // One frame of 3750 ticks is 41.6667 ms; the processor gets the whole 3750 and not a value
        // read back from the shown text.
        QCOMPARE(shownDialog.text("delayLineEdit"), QString("41.6667"));
        shownDialog.clickOk();
        QCOMPARE(fixture.processor.fpsTrg, 24.0);
        QCOMPARE(fixture.processor.delayPTS, 3750);
        QCOMPARE(fixture.processor.minTimePTS, 45000);
    }

    // A source rate the stream declared stays until the user edits the field.
    void restoreKeepsADeclaredSourceRate()
    {
        Fixture fixture;
        QVERIFY(fixture.load("small-128x64.sup").isEmpty());
        QVERIFY(fixture.processor.fpsSrcCertain);
        const double declared = fixture.processor.fpsSrc;
        // If the stream had declared 50 fps, a kept rate could not be told from a restored one.
        QVERIFY(declared != 50.0);
        fixture.settings.setValue("convertFPS", true);
        fixture.settings.setValue("fpsSrc", 50.0);
        ShownDialog shownDialog(fixture);
        shownDialog.click("restoreButton");
        QCOMPARE(shownDialog.text("sourceFramerateComboBox"), QString::number(declared, 'g', 5));
        // Typing lifts the protection, even without Return. From then on Restore puts the stored
        // 50 into the field.
        shownDialog.type("sourceFramerateComboBox", "24", false);
        shownDialog.click("restoreButton");
        QCOMPARE(shownDialog.text("sourceFramerateComboBox"), QString("50"));
        shownDialog.clickOk();
        QCOMPARE(fixture.processor.fpsSrc, 50.0);
    }

    // Without stored keys Restore brings back the processor's values.
    void restoreWithoutKeysTakesTheProcessorValues()
    {
        Fixture fixture;
        fixture.processor.fpsTrg = 50.0;
        fixture.processor.delayPTS = 7200;
        fixture.processor.forceAll = SubtitleProcessor::ForceSet;
        ShownDialog shownDialog(fixture);
        // These edits were never confirmed with Ok, and Restore has to undo them all.
        shownDialog.type("delayLineEdit", "2000", false);
        shownDialog.type("targetFramerateComboBox", "24", false);
        shownDialog.check("scaleCheckBox")->click();
        shownDialog.combo("forceFlagsComboBox")->setCurrentIndex(SubtitleProcessor::ForceClear);
        shownDialog.click("restoreButton");
        // 80 ms are the 7200 ticks set in the processor before the dialog was opened.
        QCOMPARE(shownDialog.text("delayLineEdit"), QString("80"));
        QCOMPARE(shownDialog.text("targetFramerateComboBox"), QString("50"));
        QVERIFY(!shownDialog.check("scaleCheckBox")->isChecked());
        QCOMPARE(shownDialog.text("forceFlagsComboBox"), QString("set all"));
        // A missing key is normal and, unlike a bad value, must not be logged.
        QVERIFY(fixture.log.isEmpty());
    }
};

// The dialog is made of widgets, so this test needs a full QApplication, unlike tests of plain
// data.
QTEST_MAIN(TestConversionDialog)
#include "test_conversiondialog.moc"
