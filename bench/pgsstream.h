#ifndef TINDREL_BENCH_PGSSTREAM_H
#define TINDREL_BENCH_PGSSTREAM_H

// Writing the large PGS streams the benchmarks read, with our own writer.

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <functional>

// Fills the image, palette and placement of caption index on a 1080p screen.
using CaptionSource = std::function<void(int index, SubPicture& caption, Bitmap& bitmap, Palette& palette)>;

// Writes count captions to path, one every interval ticks from 1 s on, each shown for 2 s.
inline void writePgsStream(const QString& path, int count, qint64 interval, const CaptionSource& source)
{
    SubtitleProcessor processor(nullptr, nullptr, false);
    QString log;
    processor.consoleStream->setString(&log);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write the benchmark stream");
    }
    for (int i = 0; i < count; ++i) {
        SubPicture caption;
        caption.screenWidth = 1920;
        caption.screenHeight = 1080;
        Bitmap bitmap;
        Palette palette;
        source(i, caption, bitmap, palette);
        caption.startTime = 90000 + qint64(i) * interval;
        caption.endTime = caption.startTime + 180000;
        caption.compositionNumber = 2 * i;
        const QVector<uchar> bytes = SupBD::encodeCaption(&caption, bitmap, palette, processor.formatContext());
        file.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
    }
}

#endif
