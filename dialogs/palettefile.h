#ifndef TINDREL_DIALOGS_PALETTEFILE_H
#define TINDREL_DIALOGS_PALETTEFILE_H

#include <QRgb>
#include <QString>
#include <QVector>

// The palette INI file: one key "Color_<i>" per DVD palette entry with its red, green and blue
// components; alpha is not stored.
namespace PaletteFile {

constexpr int entryCount = 16;

// One entry as a reader finds it. When read is false the file gives no colour for it (a value of
// fewer than three parts) and the entry keeps the colour it had. The components are the numbers as
// written: each reader decides what to do with one outside 0..255.
struct Entry
{
    bool read = false;
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The sixteen entries of the file; a missing key reads as black. Rejects nothing.
QVector<Entry> read(const QString& fileName);

// Whether the file has the key of entry 0, the command line's test of a palette file.
bool hasFirstEntry(const QString& fileName);

// Writes the header line and one line per colour, the last entry first. Throws the message when the
// file cannot be opened for writing.
void write(const QString& fileName, const QVector<QRgb>& colors);

} // namespace PaletteFile

#endif
