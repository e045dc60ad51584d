/*
 * Fills the export dialog from the processor's current settings and output mode, then collects the
 * user's edits. setupUi() connects the slots to the widgets by name, so an edit lands at once in a
 * member of the dialog and not in the processor. Save hands those members over, and a table with
 * one row per output mode decides the title and which widgets can be used.
 */
#include "dialogs/exportdialog.h"

#include "core/constants.h"
#include "processor/settingsfile.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"
#include "ui_exportdialog.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

struct ModeLayout
{
    const char* title;
    bool languageEnabled;
    bool paletteFileEnabled;
};

// By SubtitleProcessor::OutputMode.
const ModeLayout modeLayouts[] = {
    {QT_TRANSLATE_NOOP("ExportDialog", "Export SUB/IDX (VobSub)"), true, true},
    {QT_TRANSLATE_NOOP("ExportDialog", "Export SUP/IFO (SUP DVD)"), true, true},
    {QT_TRANSLATE_NOOP("ExportDialog", "Export BD SUP"), false, false},
    {QT_TRANSLATE_NOOP("ExportDialog", "Export XML (SONY BDN)"), true, false},
};

// Has to name the same modes as the table rows with paletteFileEnabled set, since Save uses it to
// decide whether the palette option is stored.
bool isDvdOutput(SubtitleProcessor::OutputMode mode)
{
    return mode == SubtitleProcessor::OutputVobSub || mode == SubtitleProcessor::OutputSupIfo;
}

}  // namespace

ExportDialog::ExportDialog(QWidget* parent, const QString& fileName, SubtitleProcessor* processor)
    : QDialog(parent),
      ui(new Ui_ExportDialog),
      filterListStart(tr("All Files (*.*);;(*.")),
      selectedFilterStart(tr("(*.")),
      fileName(fileName),
      processor(processor)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    ui->fileNameLineEdit->setText(QDir::toNativeSeparators(fileName));

    // A stream of another program may name a language outside the table; show and write a valid row.
    languageIdx = qBound(0, processor->languageIdx, languageTable.size() - 1);
    const bool hasForced = processor->forcedFrameCount() > 0;
    // Without forced captions the choice starts false and its box stays disabled, so Save then
    // stores false.
    exportForcedOnly = hasForced && processor->exportForcedOnly;
    writePGCEditPalette = processor->writePGCEditPal;

    const SubtitleProcessor::OutputMode mode = processor->outputMode;
    const int codeColumn = mode == SubtitleProcessor::OutputXml ? 2 : 1;
    // The first addItem() makes row 0 current; unblocked, that signal would overwrite languageIdx
    // with 0 before it is selected below.
    ui->languageComboBox->blockSignals(true);
    for (const QVector<QString>& language : languageTable)
        ui->languageComboBox->addItem(language[0] + QStringLiteral(" (") + language[codeColumn] + QLatin1Char(')'));
    ui->languageComboBox->setCurrentIndex(languageIdx);
    ui->languageComboBox->blockSignals(false);

    const ModeLayout& layout = modeLayouts[mode];
    ui->languageComboBox->setEnabled(layout.languageEnabled);
    ui->exportPGCEditFormatCheckBox->setEnabled(layout.paletteFileEnabled);
    ui->exportPGCEditFormatCheckBox->setChecked(layout.paletteFileEnabled && writePGCEditPalette);
    setWindowTitle(tr(layout.title));

    ui->exportForcedOnlyCheckBox->setEnabled(hasForced);
    ui->exportForcedOnlyCheckBox->setChecked(exportForcedOnly);
}

ExportDialog::~ExportDialog()
{
    delete ui;
}

void ExportDialog::on_cancelButton_clicked()
{
    reject();
}

void ExportDialog::on_saveButton_clicked()
{
    // accept() hides the dialog but this slot runs on, so the values are stored before exec()
    // returns to the caller.
    accept();
    processor->exportForcedOnly = exportForcedOnly;
    processor->languageIdx = languageIdx;
    // In the other modes the palette box is disabled and unchecked, so the processor's own value
    // is left alone.
    if (isDvdOutput(processor->outputMode)) {
        processor->writePGCEditPal = writePGCEditPalette;
        if (processor->settings)
            storeSetting(*processor->settings, QStringLiteral("writePGCEditPal"), writePGCEditPalette);
    }
}

void ExportDialog::on_browseButton_clicked()
{
    const QString current = ui->fileNameLineEdit->text();
    const QString name = QFileInfo(current).fileName();
    // "movie.en.sup" gives the suffix "sup" and the filter "(*.sup)"; a name without a dot gives
    // "(*.)". The preselected filter has to equal the list's second entry.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    QString selectedFilter = selectedFilterStart + suffix + QLatin1Char(')');
    const QString chosen =
        saveFileName(this, tr("Save"), current, filterListStart + suffix + QLatin1Char(')'), &selectedFilter);
    if (chosen.isEmpty())
        return;
    ui->fileNameLineEdit->setText(QDir::toNativeSeparators(chosen));
    // Set after setText(), whose textChanged slot stores the text with native separators; the path
    // as chosen wins.
    fileName = chosen;
}

void ExportDialog::on_fileNameLineEdit_textChanged(const QString& text)
{
    fileName = text;
}

void ExportDialog::on_exportPGCEditFormatCheckBox_toggled(bool checked)
{
    writePGCEditPalette = checked;
}

void ExportDialog::on_exportForcedOnlyCheckBox_toggled(bool checked)
{
    exportForcedOnly = checked;
}

void ExportDialog::on_languageComboBox_currentIndexChanged(int index)
{
    languageIdx = index;
}
