/*
 * Edits a private list of colours, one per name, and keeps a list view in step with it. Data comes
 * in through setParameters and leaves through getColors and getPath; in between, the picker, the
 * defaults and palette loading write currentColors first and redraw from it afterwards. One
 * changed row goes through updateRow, a wholesale change through showColors, which builds a new
 * model. Cancel does not roll currentColors back, so the caller has to check the dialog result
 * before reading it.
 */
#include "dialogs/colordialog.h"

#include "dialogs/palettefile.h"
#include "widgets/modalcalls.h"
#include "ui_colordialog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QStandardItemModel>

namespace {

QColor opaque(const QColor& color)
{
    // The three-argument constructor sets alpha to 255, and an invalid colour comes out as valid
    // black.
    return QColor(color.red(), color.green(), color.blue());
}

QIcon swatch(const QColor& color)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(color);
    return QIcon(pixmap);
}

}  // namespace

ColorDialog::ColorDialog(QWidget* parent, SubtitleProcessor* processor)
    : QDialog(parent),
      ui(new Ui_ColorDialog),
      processor(processor),
      fileFilter(tr("All Files (*.*);;(*.ini)")),
      selectedFilter(tr("(*.ini)"))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
}

ColorDialog::~ColorDialog()
{
    delete ui;
}

void ColorDialog::setParameters(const QStringList& names, const QVector<QColor>& colors,
                                const QVector<QColor>& defaults)
{
    colorNames = names;
    defaultColors = defaults;
    currentColors.clear();
    // A missing colour becomes black and a surplus one is dropped, so currentColors has exactly
    // one entry per name; updateRow indexes both lists without a check.
    for (int i = 0; i < colorNames.size(); ++i)
        currentColors.append(opaque(i < colors.size() ? colors[i] : QColor(Qt::black)));
    showColors();
}

void ColorDialog::setPath(const QString& newPath)
{
    path = newPath;
}

QString ColorDialog::getPath() const
{
    return path;
}

QVector<QColor> ColorDialog::getColors() const
{
    return currentColors;
}

void ColorDialog::showColors()
{
    QStandardItemModel* oldModel = model;
    model = new QStandardItemModel(colorNames.size(), 1, this);
    colorIcons = QVector<QIcon>(colorNames.size());
    for (int row = 0; row < colorNames.size(); ++row)
        updateRow(row);
    // setModel gives the view a new selection model and leaves the old one alive, so it is fetched
    // first and deleted once the view has let go of it. On the first call the old item model is
    // null.
    QItemSelectionModel* oldSelection = ui->colorList->selectionModel();
    ui->colorList->setModel(model);
    delete oldSelection;
    delete oldModel;
    ui->colorList->setCurrentIndex(model->index(0, 0));
    ui->colorList->update();
}

void ColorDialog::updateRow(int row)
{
    colorIcons[row] = swatch(currentColors[row]);
    // The model owns the item and deletes the one it replaces; the row itself stays.
    model->setItem(row, 0, new QStandardItem(colorIcons[row], colorNames[row]));
}

void ColorDialog::editColor(const QModelIndex& index)
{
    // An invalid index has row -1, which covers a button click with no current row.
    const int row = index.row();
    if (row < 0 || row >= currentColors.size())
        return;
    const QColor chosen = chooseColor(this, currentColors[row]);
    if (chosen.isValid())
        currentColors[row] = opaque(chosen);
    updateRow(row);
    ui->colorList->update();
}

void ColorDialog::on_colorList_doubleClicked(const QModelIndex& index)
{
    editColor(index);
}

void ColorDialog::on_changeColorButton_clicked()
{
    editColor(ui->colorList->currentIndex());
}

void ColorDialog::on_restoreDefaultColorsButton_clicked()
{
    for (int i = 0; i < currentColors.size(); ++i)
        currentColors[i] = opaque(i < defaultColors.size() ? defaultColors[i] : QColor(Qt::black));
    showColors();
}

QString ColorDialog::startFolder() const
{
    if (path.isEmpty())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(path).absolutePath();
}

void ColorDialog::on_savePaletteButton_clicked()
{
    const QString name = saveFileName(this, tr("Save"), startFolder(), fileFilter, &selectedFilter);
    if (name.isEmpty())
        return;
    QVector<QRgb> colors;
    for (const QColor& color : currentColors)
        colors.append(color.rgb());
    try {
        PaletteFile::write(name, colors);
    } catch (const QString& message) {
        // The path stays at the last file that worked, which is what the window keeps.
        warningBox(this, tr("Error!"), message);
        return;
    }
    path = name;
}

void ColorDialog::on_loadPaletteButton_clicked()
{
    const QString name = openFileName(this, tr("Save"), startFolder(), fileFilter, &selectedFilter);
    if (name.isEmpty())
        return;
    // Any other file would read as sixteen black entries.
    if (!PaletteFile::hasFirstEntry(name)) {
        warningBox(this, tr("Error!"), tr("Not a valid palette file"));
        return;
    }
    path = name;
    const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
    // An entry that was not read leaves its row as it was; a QColor built from a QRgb is opaque
    // whatever its alpha byte.
    for (int i = 0; i < currentColors.size() && i < entries.size(); ++i) {
        if (entries[i].read)
            currentColors[i] = QColor(entries[i].color);
    }
    showColors();
}

void ColorDialog::on_cancelButton_clicked()
{
    reject();
}

void ColorDialog::on_okButton_clicked()
{
    accept();
}
