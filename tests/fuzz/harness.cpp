#include "tests/fuzz/harness.h"

#include "core/bitmap.h"
#include "core/bitmappalettepair.h"
#include "core/substream.h"
#include "core/subpicture.h"
#include "processor/subtitleprocessor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

// One folder per process: libFuzzer runs the inputs one after the other, each replaces the last.
const QTemporaryDir& workFolder()
{
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tindrel-fuzz-XXXXXX"));
    if (!folder.isValid()) {
        std::abort();
    }
    return folder;
}

void writeFile(const QString& fileName, const char* data, qint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data, size) != size) {
        std::abort();
    }
}

// The companion is copied once; the loaders find it beside the input by its base name.
void placeCompanion(const QString& companionName)
{
    static bool placed = false;
    if (placed || companionName.isEmpty()) {
        return;
    }
    QFile source(QStringLiteral(TINDREL_FUZZ_COMPANIONS "/") + companionName);
    if (!source.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    const QByteArray bytes = source.readAll();
    writeFile(workFolder().filePath(companionName), bytes.constData(), bytes.size());
    placed = true;
}

void load(SubtitleProcessor& processor, FuzzTarget::Loader loader)
{
    switch (loader) {
    case FuzzTarget::SupStream:
        processor.loadSupStream();
        break;
    case FuzzTarget::DvdSup:
        processor.loadDvdStream(SubtitleProcessor::StreamSup, false);
        break;
    case FuzzTarget::DvdIfo:
        processor.loadDvdStream(SubtitleProcessor::StreamIfo, false);
        break;
    case FuzzTarget::VobSubSub:
        processor.loadDvdStream(SubtitleProcessor::StreamVobSubSub, true);
        break;
    case FuzzTarget::VobSubIdx:
        processor.loadDvdStream(SubtitleProcessor::StreamVobSubIdx, true);
        break;
    case FuzzTarget::Xml:
        processor.loadXmlStream();
        break;
    }
}

// The conversion of the export for one output: target captions (to the given resolution, or the
// source's with Keep), then every decodable caption scaled to its target size the way that output
// reduces colours.
void convertAll(SubtitleProcessor& processor, SubtitleProcessor::OutputMode mode,
                SubtitleProcessor::Resolution resolution, bool keepResolution)
{
    processor.outputMode = mode;
    processor.resolutionTrg = resolution;
    processor.convertResolution = !keepResolution;
    processor.buildTargetCaptions();
    Substream& stream = *processor.substream;
    for (int i = 0; i < stream.frameCount(); ++i) {
        try {
            stream.decode(i);
        } catch (const QString&) {
            continue;
        }
        const Bitmap& bitmap = *stream.bitmap();
        const Palette& palette = *stream.palette();
        const SubPicture& target = *processor.targetCaptions[i];
        if (mode == SubtitleProcessor::OutputSupBD) {
            bitmap.scaleFilteredToNewPalette(target.imageWidth(), target.imageHeight(), palette,
                                             processor.scalingFilter, true);
        } else {
            bitmap.scaleBilinearByLuminance(target.imageWidth(), target.imageHeight(), palette,
                                            processor.alphaThreshold, processor.lumThresholds);
        }
    }
}

}  // namespace

int runFuzzInput(const FuzzTarget& target, const uint8_t* data, size_t size)
{
    placeCompanion(target.companionName);
    const QString inputName = workFolder().filePath(target.inputName);
    writeFile(inputName, reinterpret_cast<const char*>(data), qint64(size));

    QString log;
    SubtitleProcessor processor(nullptr, nullptr, false);
    delete processor.consoleStream;
    processor.consoleStream = new QTextStream(&log);
    processor.fileName = inputName;
    processor.runFlag = true;  // a load that is not running counts as cancelled
    processor.setScalingFilter(6);  // Lanczos3 for the Blu-ray output: the widest kernel
    try {
        load(processor, target.loader);
        // Upscaling a small screen to 1080p would spend the time of most inputs in the resampler:
        // the Blu-ray output keeps the source's resolution.
        convertAll(processor, SubtitleProcessor::OutputVobSub, SubtitleProcessor::ResolutionPAL, false);
        convertAll(processor, SubtitleProcessor::OutputSupBD, SubtitleProcessor::Resolution1080p, true);
    } catch (const QString& message) {
        log += QStringLiteral("Caught: ") + message;
    }
    // For reproducing one input by hand: the processor's log of it.
    if (qEnvironmentVariableIsSet("TINDREL_FUZZ_LOG")) {
        fprintf(stderr, "%s\n", qPrintable(log));
    }
    return 0;
}
