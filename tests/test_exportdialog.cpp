// The export dialog: its state for each output mode, what Save copies into the conversion core and what
// Cancel leaves alone, the language list, and the browse dialog's filters.

#include "core/constants.h"
#include "dialogs/exportdialog.h"
#include "processor/subtitleprocessor.h"
#include "tests/fakestream.h"
#include "tests/support/modalscript.h"
#include "ui_exportdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A processor with a loaded stream of three captions, forcedCount of them forced, and a settings file.
struct Core
{
    // Members are initialised in the order they are declared, whatever the order of this list:
    // folder first, then settings, whose path needs the folder, then processor, which gets a
    // pointer to settings.
    explicit Core(int forcedCount = 0)
        : settings(folder.path() + QStringLiteral("/tindrep++.ini"), QSettings::IniFormat),
          processor(nullptr, &settings, false)
    {
        // One caption record is copied for the three entries of the stream, so they differ in
        // nothing a test could pick out.
        const SubPicture caption = makeCaption(720, 576, 10, 400, 100, 40, 0, 90000);
        auto* stream = new FakeStream({caption, caption, caption});
        stream->setForcedFrameCount(forcedCount);
        // The forced count is set while the raw pointer is still at hand; from here substream owns
        // the stream, so Core must not delete it.
        processor.substream.reset(stream);
    }

    // Keep this declaration order. Destruction runs backwards, so the processor goes before the
    // settings it points to, and the settings write their file before the folder is removed.
    QTemporaryDir folder;
    QSettings settings;
    SubtitleProcessor processor;
};

// The modal script, also keeping the filters the save dialogs were offered.
class FilterScript : public ModalScript
{
public:
    // The question is recorded before the base class answers it, so the lists hold what the dialog
    // offered and not what an answer may have changed. A null selectedFilter is stored as an empty
    // string, which keeps one entry per call in both lists.
    QString fileName(QWidget* parent, const FileQuestion& question, QString* selectedFilter) override
    {
        filters << question.filter;
        selectedFilters << (selectedFilter ? *selectedFilter : QString());
        return ModalScript::fileName(parent, question, selectedFilter);
    }

    // Parallel lists: entry i of both belongs to the same save question.
    QStringList filters;
    QStringList selectedFilters;
};

}  // namespace

// QTest runs the private slots as tests and takes the rows for a slot from the one of the same
// name ending in _data. Every test builds its own Core, so no flag or setting carries over from
// one to the next.
class TestExportDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void outputModes_data();
    void outputModes();
    void forcedOnly_data();
    void forcedOnly();
    void saveCopiesChoices();
    void cancelLeavesCoreUnchanged();
    void languageOutsideTable_data();
    void languageOutsideTable();
    void browse_data();
    void browse();
    void browseCancelled();
};

void TestExportDialog::form()
{
    Core core;
    ExportDialog dialog(nullptr, QStringLiteral("/films/movie_exp.idx"), &core.processor);

    QCOMPARE(dialog.objectName(), QStringLiteral("ExportDialog"));
    QVERIFY(dialog.isModal());
    // An exact comparison, so an added flag fails too. CustomizeWindowHint turns off the default
    // title bar hints, which leaves the title without a close button being asked for.
    QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    QCOMPARE(dialog.ui->fileNameLineEdit->text(), QStringLiteral("/films/movie_exp.idx"));
    QCOMPARE(dialog.fileName, QStringLiteral("/films/movie_exp.idx"));
    QVERIFY(dialog.ui->saveButton->isDefault());
    // Push buttons in a QDialog are autoDefault unless told otherwise, and a focused one then
    // takes over the Enter key. With it off here, Enter still means Save while Browse has the
    // focus.
    QVERIFY(!dialog.ui->browseButton->autoDefault());
    // The 17 leading spaces and the mnemonic mark are part of the label, so both are compared.
    QCOMPARE(dialog.ui->exportForcedOnlyCheckBox->text(), QString(17, QLatin1Char(' ')) + "Export only &forced");
    QCOMPARE(dialog.ui->exportPGCEditFormatCheckBox->text(),
             QString(17, QLatin1Char(' ')) + "Export &palette in PGCEdit text format");

    // The tab order starts at Save and ends at Cancel.
    const QStringList tabOrder{"saveButton",   "fileNameLineEdit",         "browseButton",
                               "languageComboBox", "exportForcedOnlyCheckBox", "exportPGCEditFormatCheckBox",
                               "cancelButton"};
    QStringList order;
    // The focus chain is a ring that may also hold labels and inner widgets, so only the expected
    // names are collected. The loop ends even if one is missing: the walk comes round to Save
    // again, the list fills up with a repeated name and the comparison fails.
    for (QWidget* widget = dialog.ui->saveButton; order.size() < tabOrder.size(); widget = widget->nextInFocusChain()) {
        if (tabOrder.contains(widget->objectName()))
            order << widget->objectName();
    }
    QCOMPARE(order, tabOrder);

    // Typing a name makes it the chosen one.
    dialog.ui->fileNameLineEdit->setText(QStringLiteral("/other/name.idx"));
    // The field follows the line edit at once, without Save being pressed.
    QCOMPARE(dialog.fileName, QStringLiteral("/other/name.idx"));
}

// The mode column is the number of the OutputMode value. The language list and the palette option
// are switched separately: mode 3 has the first without the second, mode 2 has neither.
void TestExportDialog::outputModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("languageEnabled");
    QTest::addColumn<bool>("paletteFileEnabled");
    QTest::addColumn<QString>("englishItem");
    QTest::newRow("SUB/IDX") << 0 << "Export SUB/IDX (VobSub)" << true << true << "English (en)";
    QTest::newRow("SUP/IFO") << 1 << "Export SUP/IFO (SUP DVD)" << true << true << "English (en)";
    QTest::newRow("SUP(BD)") << 2 << "Export BD SUP" << false << false << "English (en)";
    // Only this mode shows three-letter language codes, hence "eng" where the other rows have
    // "en".
    QTest::newRow("XML/PNG") << 3 << "Export XML (SONY BDN)" << true << false << "English (eng)";
}

void TestExportDialog::outputModes()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(bool, languageEnabled);
    QFETCH(bool, paletteFileEnabled);
    QFETCH(QString, englishItem);

    Core core;
    core.processor.outputMode = SubtitleProcessor::OutputMode(mode);
    // Set in every mode, so an unchecked box in modes 2 and 3 shows that the dialog ignores the
    // flag there and doesn't merely copy it.
    core.processor.writePGCEditPal = true;
    core.processor.languageIdx = 1;  // English
    ExportDialog dialog(nullptr, QStringLiteral("movie_exp.x"), &core.processor);

    QCOMPARE(dialog.windowTitle(), title);
    QComboBox* languages = dialog.ui->languageComboBox;
    QCOMPARE(languages->isEnabled(), languageEnabled);
    // The list is filled and its index set even in mode 2, where it is disabled.
    QCOMPARE(languages->count(), languageTable.size());
    QCOMPARE(languages->currentIndex(), 1);
    QCOMPARE(languages->currentText(), englishItem);
    QCOMPARE(languages->itemText(0), mode == 3 ? QStringLiteral("German (deu)") : QStringLiteral("German (de)"));
    QCOMPARE(dialog.ui->exportPGCEditFormatCheckBox->isEnabled(), paletteFileEnabled);
    QCOMPARE(dialog.ui->exportPGCEditFormatCheckBox->isChecked(), paletteFileEnabled);

    // Save writes the palette option and its setting only for the DVD modes; the others leave both.
    core.processor.writePGCEditPal = false;
    // The flag is cleared and the setting given a text that no boolean would produce, so a write
    // by Save shows in both.
    core.settings.setValue("writePGCEditPal", "untouched");
    // setChecked also works on a disabled box. In modes 2 and 3 the box is therefore checked when
    // Save is pressed, and Save must go by the mode and not by the box.
    dialog.ui->exportPGCEditFormatCheckBox->setChecked(true);
    dialog.ui->saveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(core.processor.writePGCEditPal, paletteFileEnabled);
    QCOMPARE(core.settings.value("writePGCEditPal").toString(),
             paletteFileEnabled ? QStringLiteral("true") : QStringLiteral("untouched"));
    QCOMPARE(core.processor.languageIdx, 1);
}

void TestExportDialog::forcedOnly_data()
{
    QTest::addColumn<int>("forcedCount");
    QTest::addColumn<bool>("coreForcedOnly");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");
    // With no forced captions the box is disabled and cleared although the core flag is true, and
    // Save then writes false over that flag.
    QTest::newRow("no forced caption, flag set before") << 0 << true << false << false;
    QTest::newRow("forced captions, flag set") << 2 << true << true << true;
    QTest::newRow("forced captions, flag clear") << 2 << false << true << false;
}

void TestExportDialog::forcedOnly()
{
    QFETCH(int, forcedCount);
    QFETCH(bool, coreForcedOnly);
    QFETCH(bool, enabled);
    QFETCH(bool, checked);

    // The count has to be in the stream before the dialog is built, since the box is checked right
    // after construction.
    Core core(forcedCount);
    core.processor.exportForcedOnly = coreForcedOnly;
    ExportDialog dialog(nullptr, QStringLiteral("a.idx"), &core.processor);
    QCOMPARE(dialog.ui->exportForcedOnlyCheckBox->isEnabled(), enabled);
    QCOMPARE(dialog.ui->exportForcedOnlyCheckBox->isChecked(), checked);
    dialog.ui->saveButton->click();
    QCOMPARE(core.processor.exportForcedOnly, checked);
}

void TestExportDialog::saveCopiesChoices()
{
    // One forced caption is enough to enable the forced-only box.
    Core core(1);
    // A mode in which Save also writes the palette option; in the BD SUP and XML modes the last
    // two checks would fail.
    core.processor.outputMode = SubtitleProcessor::OutputSupIfo;
    ExportDialog dialog(nullptr, QStringLiteral("a.ifo"), &core.processor);
    dialog.ui->languageComboBox->setCurrentIndex(4);
    dialog.ui->exportForcedOnlyCheckBox->setChecked(true);
    dialog.ui->exportPGCEditFormatCheckBox->setChecked(true);

    // Run through the modal seam, as the window runs it.
    ModalScript script;
    // The press is queued first, because runDialog returns only once the dialog has been closed.
    script.pressInDialog("saveButton");
    QCOMPARE(runDialog(&dialog), int(QDialog::Accepted));
    // A failed check leaves the test here, before calls[0] is read.
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls[0].title, QStringLiteral("Export SUP/IFO (SUP DVD)"));
    QCOMPARE(core.processor.languageIdx, 4);
    QVERIFY(core.processor.exportForcedOnly);
    QVERIFY(core.processor.writePGCEditPal);
    QCOMPARE(core.settings.value("writePGCEditPal").toBool(), true);
}

void TestExportDialog::cancelLeavesCoreUnchanged()
{
    Core core(1);
    // Each value set in the dialog below differs from the one in the core, 7 against 2 for the
    // language, so a choice that slipped through would show.
    core.processor.languageIdx = 2;
    ExportDialog dialog(nullptr, QStringLiteral("a.idx"), &core.processor);
    dialog.ui->languageComboBox->setCurrentIndex(7);
    dialog.ui->exportForcedOnlyCheckBox->setChecked(true);
    dialog.ui->exportPGCEditFormatCheckBox->setChecked(true);
    dialog.ui->cancelButton->click();

    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(core.processor.languageIdx, 2);
    QVERIFY(!core.processor.exportForcedOnly);
    QVERIFY(!core.processor.writePGCEditPal);
    // The settings file starts out empty in a new folder, so the key must not exist at all, not
    // even with the value false.
    QVERIFY(!core.settings.contains("writePGCEditPal"));
}

void TestExportDialog::languageOutsideTable_data()
{
    QTest::addColumn<int>("coreIndex");
    QTest::addColumn<int>("shown");
    // An index past the end is shown as the last language and a negative one as the first, so -3
    // becomes 0. The casts give the int that the column type demands.
    QTest::newRow("past the end") << int(languageTable.size()) + 20 << int(languageTable.size()) - 1;
    QTest::newRow("negative") << -3 << 0;
}

void TestExportDialog::languageOutsideTable()
{
    QFETCH(int, coreIndex);
    QFETCH(int, shown);

    Core core;
    core.processor.languageIdx = coreIndex;
    ExportDialog dialog(nullptr, QStringLiteral("a.idx"), &core.processor);
    QCOMPARE(dialog.ui->languageComboBox->currentIndex(), shown);
    dialog.ui->saveButton->click();
    // Save stores the index shown, which replaces the invalid one in the core.
    QCOMPARE(core.processor.languageIdx, shown);
}

void TestExportDialog::browse_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QString>("selectedFilter");
    QTest::newRow("idx") << "/films/movie_exp.idx" << "All Files (*.*);;(*.idx)" << "(*.idx)";
    // The second filter comes from what follows the last dot of the file name, with the folder
    // left out: "a.b.xml" gives "(*.xml)", while "/films.old/movie" has no suffix and gives
    // "(*.)".
    QTest::newRow("no suffix") << "/films/movie" << "All Files (*.*);;(*.)" << "(*.)";
    QTest::newRow("dot in the folder only") << "/films.old/movie" << "All Files (*.*);;(*.)" << "(*.)";
    QTest::newRow("two dots") << "/films/a.b.xml" << "All Files (*.*);;(*.xml)" << "(*.xml)";
}

void TestExportDialog::browse()
{
    QFETCH(QString, start);
    QFETCH(QString, filters);
    QFETCH(QString, selectedFilter);

    Core core;
    ExportDialog dialog(nullptr, start, &core.processor);
    FilterScript script;
    // Two answers for two presses, used in this order.
    script.answerSave(QStringLiteral("/chosen/first.sub"));
    script.answerSave(QStringLiteral("/chosen/second.sub"));
    dialog.ui->fileNameLineEdit->setText(start);
    dialog.ui->browseButton->click();
    QCOMPARE(dialog.fileName, QStringLiteral("/chosen/first.sub"));
    QCOMPARE(dialog.ui->fileNameLineEdit->text(), QStringLiteral("/chosen/first.sub"));

    // The second press offers the filters of the name now shown, built afresh.
    dialog.ui->fileNameLineEdit->setText(start);
    // Without the start name put back, this question would start from "/chosen/first.sub". Equal
    // entries for both presses also show that filters don't pile up.
    dialog.ui->browseButton->click();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls[0].title, QStringLiteral("Save"));
    QCOMPARE(script.calls[0].text, start);
    QCOMPARE(script.filters, QStringList({filters, filters}));
    QCOMPARE(script.selectedFilters, QStringList({selectedFilter, selectedFilter}));
    QCOMPARE(dialog.fileName, QStringLiteral("/chosen/second.sub"));
}

void TestExportDialog::browseCancelled()
{
    Core core;
    ExportDialog dialog(nullptr, QStringLiteral("/films/movie_exp.idx"), &core.processor);
    ModalScript script;
    // An empty name is what Qt's save dialog returns when it is cancelled; the dialog must then
    // keep its old name in both places.
    script.answerSave(QString());
    dialog.ui->browseButton->click();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(dialog.fileName, QStringLiteral("/films/movie_exp.idx"));
    QCOMPARE(dialog.ui->fileNameLineEdit->text(), QStringLiteral("/films/movie_exp.idx"));
}

QTEST_MAIN(TestExportDialog)
#include "test_exportdialog.moc"
