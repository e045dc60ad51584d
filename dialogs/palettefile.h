#ifndef TINDREL_DIALOGS_PALETTEFILE_H
#define TINDREL_DIALOGS_PALETTEFILE_H

#include <QRgb>
#include <QString>
#include <QVector>

// The palette INI file: one key "Color_<i>" per DVD palette entry with its red, green and blue
// components; alpha is not stored.
namespace PaletteFile {

constexpr int entryCount = 16;

// One entry as the file gives it. When read is false the file gives no colour for it (a value of
// fewer than three parts) and the entry keeps the colour it had. color is opaque, each component
// clamped to 0..255, so every reader of the file gets the same palette from it.
struct Entry
{
    bool read = false;
    QRgb color = qRgb(0, 0, 0);
};

// The sixteen entries of the file; a missing key reads as black. Rejects nothing.
QVector<Entry> read(const QString& fileName);

// Whether the file has the key of entry 0: what makes a file a palette file.
bool hasFirstEntry(const QString& fileName);

// Writes the header line and one line per colour, the last entry first. Throws the message when the
// file cannot be opened for writing or the writing fails (a full disk).
void write(const QString& fileName, const QVector<QRgb>& colors);

} // namespace PaletteFile

#endif
