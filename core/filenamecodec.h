#ifndef TINDREL_CORE_FILENAMECODEC_H
#define TINDREL_CORE_FILENAMECODEC_H

#include <QTextCodec>

// UTF-8 that keeps every byte: a byte that is no part of valid UTF-8 becomes the lone surrogate
// U+DC80..U+DCFF of its value when decoded, and that surrogate becomes the byte again when encoded.
// File names on Unix are bytes; Qt converts them, and the program's arguments, with the locale codec,
// which puts U+FFFD in place of such bytes and so names another file. With this codec as the locale
// codec every name round-trips byte for byte, and valid UTF-8 converts as with Qt's UTF-8 codec.
// A name that holds such a surrogate is no Unicode text (QString::isValidUtf16 is false for it).
class EscapingUtf8Codec : public QTextCodec
{
public:
    QByteArray name() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override;
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override;
};

// Makes EscapingUtf8Codec the locale codec, on Unix, where names are bytes (Windows hands Qt its names
// as UTF-16). Call first thing in main, before any name or argument is converted.
void installFileNameCodec();

#endif
