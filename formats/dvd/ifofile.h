#ifndef TINDREL_FORMATS_DVD_IFOFILE_H
#define TINDREL_FORMATS_DVD_IFOFILE_H

#include <QByteArray>
#include <QString>
#include <QVector>

class BufferedFileReader;
class Palette;

// Identifier at the start of a video title set's information file.
extern const QByteArray ifoMagic;

// Stores the characters of text into buffer from index on, one byte each: a character's code when it
// is 0xFF or less, otherwise 0. The caller makes sure the buffer is long enough.
void setStringBytes(QVector<uchar>& buffer, int index, const QString& text);

// What a DVD SUP stream takes from a video title set's information file (".ifo"): the screen size of
// the title's video, the language of its first subpicture stream and the 16-colour subpicture palette
// of its first program chain. Every offset read from the file is checked against the file's length.
struct IfoFile
{
    int screenWidth = 720;
    int screenHeight = 576;
    // The file announces at least one subpicture stream whose language type says a code follows.
    bool hasLanguage = false;
    // The two letters of that code as read (each byte one Latin-1 character).
    QString languageCode;
    // File offset of the program chain whose palette was read.
    qint64 pgcOffset = 0;
    // The palette as stored, 16 entries of 0, Y, Cr, Cb.
    QVector<int> paletteY;
    QVector<int> paletteCr;
    QVector<int> paletteCb;

    // Throws "Not a valid IFO file." when the identifier differs, and the reader's out-of-bounds
    // message when a field or the palette lies outside the file.
    static IfoFile read(BufferedFileReader& reader);

    // Writes a three-sector title set information file: NTSC video attributes when screenHeight is
    // 480, PAL otherwise; one subpicture stream of the given two-letter language; the first 16
    // entries of palette. Throws "File: '%1' can not be opened for writing." when it cannot.
    static void write(const QString& fileName, int screenHeight, const QString& languageCode,
                      const Palette& palette);
};

#endif
