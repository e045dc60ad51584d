#ifndef TINDREL_DIALOGS_COLORDIALOG_H
#define TINDREL_DIALOGS_COLORDIALOG_H

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVector>

class QModelIndex;
class QStandardItemModel;
class SubtitleProcessor;
class Ui_ColorDialog;

// Editor of one 16-colour DVD palette: named swatches, the colour picker, the default colours, and
// palette files to save to and load from. It works on its own copies; the caller reads the colours and
// the palette file path back after Ok. Every colour in it is opaque.
class ColorDialog : public QDialog
{
    Q_OBJECT

public:
    ColorDialog(QWidget* parent, SubtitleProcessor* processor);
    ~ColorDialog() override;

    // The three lists have one entry per row.
    void setParameters(const QStringList& colorNames, const QVector<QColor>& currentColors,
                       const QVector<QColor>& defaultColors);
    void setPath(const QString& path);
    QString getPath() const;
    QVector<QColor> getColors() const;
    // Lets the user pick a new colour for the row of index.
    void editColor(const QModelIndex& index);

private slots:
    void on_colorList_doubleClicked(const QModelIndex& index);
    void on_changeColorButton_clicked();
    void on_restoreDefaultColorsButton_clicked();
    void on_savePaletteButton_clicked();
    void on_loadPaletteButton_clicked();
    void on_cancelButton_clicked();
    void on_okButton_clicked();

private:
    // A new list model of currentColors with fresh swatches; row 0 becomes current.
    void showColors();
    void updateRow(int row);
    // The folder of the palette file last used, else the executable's folder.
    QString startFolder() const;

    Ui_ColorDialog* ui;
    SubtitleProcessor* processor;  // kept for the caller's sake; the editor never touches it
    QStandardItemModel* model = nullptr;
    QVector<QIcon> colorIcons;
    QVector<QColor> currentColors;
    QVector<QColor> defaultColors;
    QStringList colorNames;
    QString path;
    QString fileFilter;
    QString selectedFilter;
};

#endif
