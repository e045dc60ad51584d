#include "app/conversiondialog.h"
#include "core/constants.h"
#include "core/subpicture.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/modalscript.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QColor errorBase(225, 172, 172);
const QColor warnBase(255, 255, 192);

// A processor in window mode (its log collected) on a settings file of its own.
struct Fixture
{
    QTemporaryDir folder;
    QWidget window;
    QSettings settings{folder.filePath(QStringLiteral("tindrep++.ini")), QSettings::IniFormat};
    SubtitleProcessor processor{&window, &settings, false};
    QString log;

    Fixture()
    {
        QObject::connect(&processor, &SubtitleProcessor::printText, [this](const QString& text) { log += text; });
    }

    // Loads a real stream through the processor's own loader.
    QString load(const QString& name)
    {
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
    std::unique_ptr<ConversionDialog> dialog;

    explicit ShownDialog(Fixture& fixture) : dialog(new ConversionDialog(&fixture.window, &fixture.processor, &fixture.settings))
    {
        dialog->show();
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("conversion dialog not active");
    }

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
        if (!lineEdit)
            lineEdit = qobject_cast<QComboBox*>(field)->lineEdit();
        field->setFocus();
        lineEdit->selectAll();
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
        const QColor base = dialog->findChild<QWidget*>(name)->palette().color(QPalette::Base);
        return base == errorBase ? QStringLiteral("error") : base == warnBase ? QStringLiteral("warn") : QStringLiteral("ok");
    }

    void clickOk() { child<QPushButton>(QStringLiteral("okButton"))->click(); }
};

// The processor value a table row checks after Ok.
double processorValue(const SubtitleProcessor& processor, const QString& name)
{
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

        QTest::newRow("delay off the grid") << "delayLineEdit" << "10" << false << "warn" << "10" << "delayPTS" << 0.0;
        QTest::newRow("delay off the grid, Return") << "delayLineEdit" << "10" << true << "ok" << "0" << "delayPTS" << 0.0;
        QTest::newRow("delay of one frame") << "delayLineEdit" << "40" << false << "ok" << "40" << "delayPTS" << 3600.0;
        QTest::newRow("negative delay") << "delayLineEdit" << "-40" << true << "ok" << "-40" << "delayPTS" << -3600.0;
        QTest::newRow("delay emptied") << "delayLineEdit" << "\b" << false << "error" << "" << "delayPTS" << 7200.0;
        QTest::newRow("delay of one hour") << "delayLineEdit" << "3600000" << true << "ok" << "3.6e+06" << "delayPTS"
                                           << 324000000.0;
        // Six significant digits would turn 12345640 ms into 12345600 ms.
        QTest::newRow("delay of hours, Return keeps it") << "delayLineEdit" << "12345640" << true << "ok" << "1.234564e+07"
                                                         << "delayPTS" << 1111107600.0;
        // Typed digit by digit: the last number in range (3000000 ms) stays.
        QTest::newRow("delay beyond the tick range") << "delayLineEdit" << "30000000" << false << "error" << "30000000"
                                                     << "delayPTS" << 270000000.0;
        QTest::newRow("delay beyond the tick range, Return") << "delayLineEdit" << "30000000" << true << "ok" << "3e+06"
                                                             << "delayPTS" << 270000000.0;
        QTest::newRow("min time with a fraction") << "minTimeLineEdit" << "520.0" << false << "warn" << "520.0"
                                                  << "minTimePTS" << 46800.0;
        QTest::newRow("min time with a fraction, Return") << "minTimeLineEdit" << "520.0" << true << "ok" << "520"
                                                          << "minTimePTS" << 46800.0;
        QTest::newRow("min time rounded to 13 frames") << "minTimeLineEdit" << "500" << false << "warn" << "500"
                                                       << "minTimePTS" << 46800.0;
        QTest::newRow("min time of 2 s") << "minTimeLineEdit" << "2000" << false << "ok" << "2000" << "minTimePTS"
                                         << 180000.0;
        QTest::newRow("negative min time") << "minTimeLineEdit" << "-40" << false << "error" << "-40" << "minTimePTS"
                                           << 46800.0;
        QTest::newRow("negative min time, Return") << "minTimeLineEdit" << "-40" << true << "ok" << "520"
                                                   << "minTimePTS" << 46800.0;
        QTest::newRow("scale in range") << "scaleXLineEdit" << "1.5" << false << "ok" << "1.5" << "freeScaleX" << 1.5;
        QTest::newRow("scale too large") << "scaleXLineEdit" << "3" << false << "error" << "3" << "freeScaleX" << 1.0;
        QTest::newRow("scale too large, Return") << "scaleXLineEdit" << "2.5" << true << "ok" << "2" << "freeScaleX" << 2.0;
        QTest::newRow("scale too small, Return") << "scaleXLineEdit" << "0.1" << true << "ok" << "0.5" << "freeScaleX"
                                                 << 0.5;
        QTest::newRow("scale emptied") << "scaleXLineEdit" << "\b" << false << "error" << "" << "freeScaleX" << 1.0;
        QTest::newRow("source rate by name") << "sourceFramerateComboBox" << "pal" << true << "ok" << "25" << "fpsSrc"
                                             << 25.0;
        QTest::newRow("source rate, incomplete name") << "sourceFramerateComboBox" << "pa" << false << "error" << "pa"
                                                      << "fpsSrc" << 24000.0 / 1001.0;
        QTest::newRow("source rate, incomplete name, Return") << "sourceFramerateComboBox" << "pa" << true << "ok"
                                                              << "23.976" << "fpsSrc" << 24000.0 / 1001.0;
        QTest::newRow("source rate not in the list") << "sourceFramerateComboBox" << "30" << true << "ok" << "30"
                                                     << "fpsSrc" << 30.0;
        QTest::newRow("target rate off the times' grid") << "targetFramerateComboBox" << "24" << false << "warn" << "24"
                                                         << "fpsTrg" << 24.0;
        QTest::newRow("target rate on the times' grid") << "targetFramerateComboBox" << "50" << false << "ok" << "50"
                                                        << "fpsTrg" << 50.0;
        QTest::newRow("target rate beyond the frame grid") << "targetFramerateComboBox" << "100000" << false << "error"
                                                           << "100000" << "fpsTrg" << 10000.0;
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
        fixture.processor.fpsSrc = 24000.0 / 1001.0;
        fixture.processor.delayPTS = 7200;
        ShownDialog shownDialog(fixture);
        for (const char* name : {"fixTooShortFramesCheckBox", "scaleCheckBox", "changeFrameRateCheckBox"})
            shownDialog.check(name)->click();

        shownDialog.type(field, keys, pressReturn);
        QCOMPARE(shownDialog.text(field), shown);
        QCOMPARE(shownDialog.feedback(field), feedback);
        QVERIFY(shownDialog.dialog->isVisible());

        shownDialog.clickOk();
        QCOMPARE(shownDialog.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(processorValue(fixture.processor, value), expected);
    }
};

QTEST_MAIN(TestConversionDialog)
#include "test_conversiondialog.moc"
