#ifndef TINDREL_DIALOGS_EXPORTDIALOG_H
#define TINDREL_DIALOGS_EXPORTDIALOG_H

#include <QDialog>
#include <QString>

class SubtitleProcessor;
class Ui_ExportDialog;

// The dialog of the window's Save/Export command: the target file name, the language written into the
// output, and the forced-only and PGCEdit palette options. Save copies the choices into the conversion
// core; Cancel leaves the core as it was. After Save the caller reads fileName.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(QWidget* parent, const QString& fileName, SubtitleProcessor* processor);
    ~ExportDialog() override;

    Ui_ExportDialog* ui;
    // Beginnings of the browse dialog's filter list and of its preselected filter; the suffix and ")"
    // follow.
    QString filterListStart;
    QString selectedFilterStart;
    QString fileName;
    SubtitleProcessor* processor;  // not owned
    int languageIdx = 0;           // row of the language table
    bool exportForcedOnly = false;
    bool writePGCEditPalette = false;

public slots:
    void on_cancelButton_clicked();
    void on_saveButton_clicked();
    void on_browseButton_clicked();
    void on_fileNameLineEdit_textChanged(const QString& text);
    void on_exportPGCEditFormatCheckBox_toggled(bool checked);
    void on_exportForcedOnlyCheckBox_toggled(bool checked);
    void on_languageComboBox_currentIndexChanged(int index);
};

#endif
