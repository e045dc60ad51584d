// DVD SUP streams with 16 MB of junk between their first caption and the rest: zeros, header-like
// bytes ("SP" and a unit whose size leads to no other packet, beyond the reader's window), or
// header-like bytes with sizes of chance, of which many lead to another "SP" and have their control
// table looked at. The search for the next sound packet reads each byte a bounded number of times,
// so junk of any kind takes about as long as zeros.

#include "core/bitmap.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/supdvd.h"
#include "processor/subtitleprocessor.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

namespace {

struct Fixture
{
    Fixture() : processor(nullptr, nullptr, false)
    {
        // The warnings of the junk stay off the console.
        processor.consoleStream = new QTextStream(&log);
        QByteArray captions;
        Bitmap bitmap(200, 40, 0);
        bitmap.fillRectangle(20, 10, 160, 20, 1);
        SubPictureDVD caption;
        caption.screenWidth = 720;
        caption.screenHeight = 576;
        caption.palette = {0, 1, 2, 3};
        caption.alpha = {0, 15, 15, 15};
        caption.setImageWidth(bitmap.width());
        caption.setImageHeight(bitmap.height());
        caption.setXOffset(260);
        caption.setYOffset(500);
        QVector<QByteArray> packets;
        for (int i = 0; i < 20; ++i) {
            caption.startTime = qint64(i) * 4 * 90000;
            caption.endTime = caption.startTime + 3 * 90000;
            const QVector<uchar> bytes = SupDVD::encodeSupPacket(&caption, bitmap, processor.formatContext());
            packets.append(QByteArray(reinterpret_cast<const char*>(bytes.constData()), bytes.size()));
        }
        // "SP", the time stamps, a unit size of 0x7001 and a control offset that fits it.
        const QByteArray header("SP\0\0\0\0\0\0\0\0\x70\x01\0\x10", 14);
        constexpr int junkSize = 16 * 1024 * 1024;
        QByteArray chanceSizes;
        QRandomGenerator random(7);
        while (chanceSizes.size() < junkSize) {
            QByteArray piece = header;
            const quint32 size = random.bounded(0x100u, 0x10000u);
            piece[10] = char(size >> 8);
            piece[11] = char(size);
            chanceSizes += piece;
        }
        const QByteArray junks[] = {QByteArray(junkSize, '\0'), header.repeated(junkSize / header.size()), chanceSizes};
        for (const QByteArray& junk : junks) {
            paths.append(directory.filePath(QStringLiteral("junk%1.sup").arg(paths.size())));
            QFile file(paths.last());
            if (!file.open(QIODevice::WriteOnly)) {
                qFatal("cannot write the benchmark stream");
            }
            file.write(packets.first() + junk);
            for (int i = 1; i < packets.size(); ++i) {
                file.write(packets[i]);
            }
        }
    }

    QString log;
    SubtitleProcessor processor;
    QTemporaryDir directory;
    QVector<QString> paths;
};

void BM_ReadPastJunk(benchmark::State& state)
{
    static Fixture fixture;
    const QString& path = fixture.paths[static_cast<int>(state.range(0))];
    for (auto _ : state) {
        fixture.log.clear();
        SupDVD stream(path, QString(), fixture.processor.formatContext());
        stream.readAllSupPackets();
        if (stream.frameCount() != 20) {
            state.SkipWithError("captions after the junk are lost, or junk is read as captions");
        }
    }
}
BENCHMARK(BM_ReadPastJunk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
