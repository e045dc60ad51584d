#ifndef TINDREL_DIALOGS_FRAMEPALETTEDIALOG_H
#define TINDREL_DIALOGS_FRAMEPALETTEDIALOG_H

#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <QVector>

class QComboBox;
class SubtitleProcessor;
class Ui_FramePaletteDialog;

// The four palette indices and frame alpha values of one DVD caption: written into that caption (Ok)
// or every caption (Set All), or put back to the values read from the stream for that caption (Reset)
// or every caption (Reset All). Set All, Reset and Reset All change the captions at once.
class FramePaletteDialog : public QDialog
{
    Q_OBJECT

public:
    FramePaletteDialog(QWidget* parent, SubtitleProcessor* processor);
    ~FramePaletteDialog() override;

    // index is a caption of the loaded DVD stream.
    void setIndex(int index);

private slots:
    void on_color1ComboBox_currentIndexChanged(int index);
    void on_color2ComboBox_currentIndexChanged(int index);
    void on_color3ComboBox_currentIndexChanged(int index);
    void on_color4ComboBox_currentIndexChanged(int index);
    void on_alpha1ComboBox_currentIndexChanged(int index);
    void on_alpha2ComboBox_currentIndexChanged(int index);
    void on_alpha3ComboBox_currentIndexChanged(int index);
    void on_alpha4ComboBox_currentIndexChanged(int index);
    void on_resetAllButton_clicked();
    void on_setAllButton_clicked();
    void on_cancelButton_clicked();
    void on_resetButton_clicked();
    void on_okButton_clicked();

private:
    // A combo box's choice; -1 (no item) is no value.
    static void store(QVector<int>& values, int k, int index);
    // The values of caption index back to those read from the stream.
    void resetCaption(int index);
    // The dialog's values into caption index, as far as both have entries.
    void writeCaption(int index);
    void showValues();

    Ui_FramePaletteDialog* ui;
    SubtitleProcessor* processor;  // not owned
    QStringList colorNames;
    QVector<QIcon> colorIcons;
    QComboBox* colorBoxes[4];
    QComboBox* alphaBoxes[4];
    int captionIndex = 0;
    QVector<int> alphaValues;
    QVector<int> paletteIndices;
};

#endif
