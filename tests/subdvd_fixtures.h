#ifndef TINDREL_TESTS_SUBDVD_FIXTURES_H
#define TINDREL_TESTS_SUBDVD_FIXTURES_H

// Small fixtures shared by the DVD and VobSub tests.

#include "core/bitmap.h"
#include "core/constants.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"
#include "processor/subtitleprocessor.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <memory>

// A console-mode processor whose log goes into a string.
struct LoggedProcessor
{
    LoggedProcessor() : processor(nullptr, nullptr, false)
    {
        processor.consoleStream = new QTextStream(&log);
    }
    SubtitleProcessor* operator->() { return &processor; }
    SubtitleProcessor* get() { return &processor; }

    QString log;
    SubtitleProcessor processor;
};

// The shared DVD code on a caption vector of its own, with its protected steps reachable; it reads
// the settings of its processor as they are at each call.
class DvdStream : public SubstreamDVD
{
public:
    explicit DvdStream(SubtitleProcessor* owner) : owner(owner) {}

    bool interpret(SubPictureDVD& caption, const QVector<uchar>& control, int controlOffset, bool subReader = false)
    {
        return interpretControlBytes(caption, control, controlOffset,
                                     subReader ? ControlReader::Sub : ControlReader::Sup, owner->formatContext());
    }
    void open(const QString& fileName) { openReader(fileName); }
    // Decodes caption as the DVD streams do and keeps the result.
    void decode(SubPictureDVD* caption) { decoded = decodeDvdCaption(caption, owner->formatContext()); }
    Bitmap decodeImage(const SubPictureDVD& caption, int fillIndex)
    {
        return decodeCaptionImage(caption, fillIndex, *owner->formatContext().log);
    }
    const Bitmap& bitmap() const { return decoded.bitmap; }
    const Palette& palette() const { return decoded.palette; }
    int primaryColorIndex() const { return decoded.primaryColorIndex; }
    QVector<int> lastFrameAlpha() const { return lastAlpha; }

    QVector<SubPictureDVD> captions;
    SubtitleProcessor* owner;
    DecodedCaption decoded;

protected:
    SubPictureDVD& dvdCaption(int index) override { return captions[index]; }
};

// A bitmap with pixel values 0..3 from a function of the position.
template <typename PixelFunction>
Bitmap makeBitmap(int width, int height, PixelFunction pixel)
{
    Bitmap bitmap(width, height, 0);
    for (int y = 0; y < height; ++y) {
        uchar* line = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[x] = static_cast<uchar>(pixel(x, y) & 3);
        }
    }
    return bitmap;
}

// Four-colour image with runs of random lengths (1..maximumRun) and colours.
inline Bitmap randomBitmap(int width, int height, quint32 seed, int maximumRun = 80)
{
    QRandomGenerator random(seed);
    Bitmap bitmap(width, height, 0);
    for (int y = 0; y < height; ++y) {
        uchar* line = bitmap.scanLine(y);
        int x = 0;
        while (x < width) {
            const int run = qMin(width - x, 1 + static_cast<int>(random.bounded(maximumRun)));
            const uchar value = static_cast<uchar>(random.bounded(4));
            for (int k = 0; k < run; ++k) {
                line[x + k] = value;
            }
            x += run;
        }
    }
    return bitmap;
}

// Text-like caption: background 0, a band of "letters" of value 1 with outlines of value 2 and a
// few pixels of value 3, so that every colour is used.
inline Bitmap captionLikeBitmap(int width, int height, int variant)
{
    return makeBitmap(width, height, [=](int x, int y) {
        if (y < 4 || y >= height - 4 || x < 6 || x >= width - 6) {
            return 0;
        }
        const int cell = (x + variant * 7) % 23;
        if (cell < 3) {
            return 0;
        }
        if (cell < 5 || y % 17 == 0) {
            return 2;
        }
        return ((x * 31 + y * 17 + variant) % 97 == 0) ? 3 : 1;
    });
}

// A bitmap whose run-length data (both fields with their end codes) are exactly rleBytes long: even
// rows of alternating 1 and 2, odd rows of 0, some of them starting with one pixel of 3.
inline Bitmap bitmapWithRle(int rleBytes)
{
    for (int pairs = 1; pairs < 64; ++pairs) {
        for (int extra = 0; extra <= pairs; ++extra) {
            const int evenBytes = rleBytes - 4 - 2 * pairs - extra;
            if (evenBytes <= 0 || evenBytes % pairs != 0) {
                continue;
            }
            const int width = 2 * (evenBytes / pairs);
            if (width < 66 || width > 4000) {
                continue;
            }
            return makeBitmap(width, 2 * pairs, [=](int x, int y) {
                if (y % 2 == 0) {
                    return 1 + x % 2;
                }
                return x == 0 && y / 2 < extra ? 3 : 0;
            });
        }
    }
    return Bitmap();
}

inline bool sameBitmap(const Bitmap& a, const Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.constScanLine(y)[x] != b.constScanLine(y)[x]) {
                return false;
            }
        }
    }
    return true;
}

// One caption to write: its image and the record fields the writer reads.
struct CaptionToWrite
{
    Bitmap bitmap;
    qint64 startTime = 0;
    qint64 endTime = 0;
    int x = 0;
    int y = 0;
    bool forced = false;
    QVector<int> palette{0, 1, 2, 3};
    QVector<int> alpha{0, 15, 15, 15};

    // The caption record a writer reads for this caption.
    SubPictureDVD record(int screenWidth, int screenHeight) const
    {
        SubPictureDVD caption;
        caption.screenWidth = screenWidth;
        caption.screenHeight = screenHeight;
        caption.startTime = startTime;
        caption.endTime = endTime;
        caption.forced = forced;
        caption.setXOffset(x);
        caption.setYOffset(y);
        caption.setImageWidth(bitmap.width());
        caption.setImageHeight(bitmap.height());
        caption.palette = palette;
        caption.alpha = alpha;
        return caption;
    }
};

// Writes captions as base.sub and base.idx through a writer-only SubDVD, as the export does.
inline void writeVobSub(const QString& base, const QVector<CaptionToWrite>& list, SubtitleProcessor* processor,
                        int screenWidth = 720, int screenHeight = 576)
{
    const FormatContext context = processor->formatContext();
    QFile sub(base + ".sub");
    if (!sub.open(QIODevice::WriteOnly)) {
        throw QString("cannot write %1").arg(sub.fileName());
    }
    QVector<int> positions{0};
    QVector<qint64> timestamps;
    SubPictureDVD first;
    for (const CaptionToWrite& item : list) {
        SubPictureDVD caption = item.record(screenWidth, screenHeight);
        const QVector<uchar> bytes = SubDVD::createSubFrame(&caption, item.bitmap, context);
        sub.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
        positions.append(positions.last() + bytes.size());
        timestamps.append(item.startTime);
        if (timestamps.size() == 1) {
            first = caption;
        }
    }
    sub.close();
    const Palette palette(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
    SubDVD::writeIdx(base + ".idx", &first, positions, timestamps, palette, context);
}

// Reads base.idx and base.sub as the VobSub load does.
inline std::unique_ptr<SubDVD> readVobSub(const QString& base, SubtitleProcessor* processor, int streamIndex = -1)
{
    std::unique_ptr<SubDVD> stream(new SubDVD(base + ".sub", base + ".idx", processor->formatContext()));
    stream->readIdx(streamIndex);
    stream->readAllSubFrames();
    return stream;
}

#endif
