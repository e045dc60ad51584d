#include "core/filenamecodec.h"

namespace {

constexpr ushort firstEscape = 0xDC80;
constexpr ushort lastEscape = 0xDCFF;

// Appends code point cp, with a surrogate pair above the Basic Multilingual Plane.
void appendCodePoint(QString& text, uint cp)
{
    if (QChar::requiresSurrogates(cp)) {
        text += QChar(QChar::highSurrogate(cp));
        text += QChar(QChar::lowSurrogate(cp));
    } else {
        text += QChar(ushort(cp));
    }
}

void appendUtf8(QByteArray& bytes, uint cp)
{
    if (cp < 0x80) {
        bytes += char(cp);
    } else if (cp < 0x800) {
        bytes += char(0xC0 | (cp >> 6));
        bytes += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        bytes += char(0xE0 | (cp >> 12));
        bytes += char(0x80 | ((cp >> 6) & 0x3F));
        bytes += char(0x80 | (cp & 0x3F));
    } else {
        bytes += char(0xF0 | (cp >> 18));
        bytes += char(0x80 | ((cp >> 12) & 0x3F));
        bytes += char(0x80 | ((cp >> 6) & 0x3F));
        bytes += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

QByteArray EscapingUtf8Codec::name() const
{
    // Not "UTF-8": whoever asks for UTF-8 by name must get Qt's codec, which escapes nothing.
    return QByteArrayLiteral("UTF-8 with escaped bytes");
}

int EscapingUtf8Codec::mibEnum() const
{
    // No registered character set, so that Qt's fast paths for UTF-8 (106) do not take it for one.
    return -106;
}

QString EscapingUtf8Codec::convertToUnicode(const char* in, int length, ConverterState* state) const
{
    // A sequence cut off at the end of one piece of a stream is completed by the next piece.
    QByteArray joined;
    if (state && state->remainingChars > 0) {
        for (int k = 0; k < state->remainingChars; ++k)
            joined += char(state->state_data[k]);
        joined.append(in, length);
        in = joined.constData();
        length = joined.size();
    }
    if (state)
        state->remainingChars = 0;

    const auto* data = reinterpret_cast<const uchar*>(in);
    QString text;
    text.reserve(length);
    int i = 0;
    while (i < length) {
        const uchar lead = data[i];
        if (lead < 0x80) {
            text += QChar(lead);
            ++i;
            continue;
        }
        // The well-formed sequences of the Unicode standard: no overlong forms, no surrogates, nothing
        // above U+10FFFF.
        int following = 0;
        uint cp = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        int taken = 0;
        bool valid = following > 0;
        while (valid && taken < following && i + 1 + taken < length) {
            const uchar next = data[i + 1 + taken];
            valid = next >= (taken == 0 ? low : 0x80) && next <= (taken == 0 ? high : 0xBF);
            if (valid) {
                cp = (cp << 6) | (next & 0x3F);
                ++taken;
            }
        }
        if (valid && taken == following) {
            appendCodePoint(text, cp);
            i += 1 + following;
            continue;
        }
        if (valid && state) {
            state->remainingChars = 1 + taken;
            for (int k = 0; k <= taken; ++k)
                state->state_data[k] = data[i + k];
            break;
        }
        // Only the lead byte: the bytes after it are looked at again on their own.
        text += QChar(ushort(0xDC00 + lead));
        ++i;
    }
    return text;
}

QByteArray EscapingUtf8Codec::convertFromUnicode(const QChar* in, int length, ConverterState* state) const
{
    QByteArray bytes;
    bytes.reserve(3 * length + 1);
    // A surrogate that stands for no byte and pairs with nothing has no UTF-8 form.
    const auto unencodable = [&] {
        if (state) {
            ++state->invalidChars;
            if (state->flags & ConvertInvalidToNull) {
                bytes += '\0';
                return;
            }
        }
        bytes += '?';
    };
    // A high surrogate at the end of one piece of a stream is paired with the start of the next.
    ushort pendingHigh = 0;
    if (state && state->remainingChars > 0)
        pendingHigh = ushort(state->state_data[0]);
    if (state)
        state->remainingChars = 0;

    for (int i = 0; i < length; ++i) {
        const ushort u = in[i].unicode();
        if (pendingHigh) {
            if (QChar::isLowSurrogate(u)) {
                appendUtf8(bytes, QChar::surrogateToUcs4(pendingHigh, u));
                pendingHigh = 0;
                continue;
            }
            pendingHigh = 0;
            unencodable();
        }
        if (QChar::isHighSurrogate(u))
            pendingHigh = u;
        else if (u >= firstEscape && u <= lastEscape)
            bytes += char(u - 0xDC00);
        else if (QChar::isLowSurrogate(u))
            unencodable();
        else
            appendUtf8(bytes, u);
    }
    if (pendingHigh) {
        if (state) {
            state->remainingChars = 1;
            state->state_data[0] = pendingHigh;
        } else {
            unencodable();
        }
    }
    return bytes;
}

void installFileNameCodec()
{
#ifdef Q_OS_UNIX
    // Qt owns and deletes the codecs it knows of; each one registers itself when created.
    static EscapingUtf8Codec* const codec = new EscapingUtf8Codec;
    QTextCodec::setCodecForLocale(codec);
#endif
}
