#include "tests/fuzz/harness.h"

#include "core/substream.h"
#include "processor/subtitleprocessor.h"
#include "tests/pngchunks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

enum class Loader { SupStream, DvdSup, DvdIfo, VobSubSub, VobSubIdx, Xml };

// The name the input is written under, the fixed companion (from tests/fuzz/companions, empty for
// none) that the loader finds beside it, and the loader.
struct Target
{
    const char* format;
    const char* inputName;
    const char* companionName;
    Loader loader;
};

const Target targets[] = {
    {"pgs", "fuzz.sup", "", Loader::SupStream},
    {"hddvd", "fuzz.sup", "", Loader::SupStream},
    {"vobsub_sub", "fuzz.sub", "fuzz.idx", Loader::VobSubSub},
    {"vobsub_idx", "fuzz.idx", "fuzz.sub", Loader::VobSubIdx},
    {"dvdsup", "fuzz.sup", "fuzz.ifo", Loader::DvdSup},
    {"ifo", "fuzz.ifo", "fuzz.sup", Loader::DvdIfo},
    {"bdnxml", "fuzz.xml", "caption.png", Loader::Xml},
};

const Target& targetOf(const QString& format)
{
    for (const Target& target : targets) {
        if (format == QLatin1String(target.format)) {
            return target;
        }
    }
    std::fprintf(stderr, "unknown fuzz format %s\n", qPrintable(format));
    std::abort();
}

void writeFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(fileName));
        std::abort();
    }
}

QByteArray companion(const QString& name)
{
    QFile file(QStringLiteral(TINDREL_FUZZ_COMPANIONS "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::abort();
    }
    return file.readAll();
}

void load(SubtitleProcessor& processor, Loader loader)
{
    switch (loader) {
    case Loader::SupStream:
        processor.loadSupStream();
        break;
    case Loader::DvdSup:
        processor.loadDvdStream(SubtitleProcessor::StreamSup, false);
        break;
    case Loader::DvdIfo:
        processor.loadDvdStream(SubtitleProcessor::StreamIfo, false);
        break;
    case Loader::VobSubSub:
        processor.loadDvdStream(SubtitleProcessor::StreamVobSubSub, true);
        break;
    case Loader::VobSubIdx:
        processor.loadDvdStream(SubtitleProcessor::StreamVobSubIdx, true);
        break;
    case Loader::Xml:
        processor.loadXmlStream();
        break;
    }
}

// The conversion of the export for one output: target captions for its settings, then every
// caption converted as the export does; a caption that does not decode is skipped like there.
void convertAll(SubtitleProcessor& processor, SubtitleProcessor::OutputMode mode,
                SubtitleProcessor::Resolution resolution, bool convertResolution,
                SubtitleProcessor::PaletteMode paletteMode, int filterIndex)
{
    processor.outputMode = mode;
    processor.resolutionTrg = resolution;
    processor.convertResolution = convertResolution;
    processor.paletteMode = paletteMode;
    processor.setScalingFilter(filterIndex);
    processor.buildTargetCaptions();
    const int count = processor.substream->frameCount();
    for (int i = 0; i < count; ++i) {
        try {
            processor.convertCaption(i, i + 1, count, false);
        } catch (const QString&) {
        }
    }
}

}  // namespace

FuzzOutcome loadAndConvert(const QString& format, const QString& folder, const QByteArray& input)
{
    const Target& target = targetOf(format);
    const QDir dir(folder);
    // A BDN XML input may carry its image: the bytes after its first NUL (which well-formed XML never
    // holds) are the companion the events name.
    const int imageStart = target.loader == Loader::Xml ? input.indexOf('\0') : -1;
    if (*target.companionName) {
        writeFile(dir.filePath(QLatin1String(target.companionName)),
                  imageStart < 0 ? companion(QLatin1String(target.companionName))
                                 : pngchunks::withChunkChecksums(input.mid(imageStart + 1)));
    }
    const QString inputName = dir.filePath(QLatin1String(target.inputName));
    writeFile(inputName, imageStart < 0 ? input : input.left(imageStart));

    FuzzOutcome outcome;
    SubtitleProcessor processor(nullptr, nullptr, false);
    delete processor.consoleStream;
    processor.consoleStream = new QTextStream(&outcome.log);
    processor.fileName = inputName;
    processor.runFlag = true;  // a load that is not running counts as cancelled
    try {
        load(processor, target.loader);
        // DVD: PAL, bilinear. Blu-ray: the source's resolution (upscaling a small screen to 1080p
        // would spend the time of most inputs in the resampler), Lanczos3, a new dithered palette.
        convertAll(processor, SubtitleProcessor::OutputVobSub, SubtitleProcessor::ResolutionPAL, true,
                   SubtitleProcessor::PaletteKeep, 0);
        convertAll(processor, SubtitleProcessor::OutputSupBD, SubtitleProcessor::Resolution1080p, false,
                   SubtitleProcessor::PaletteDither, 6);
    } catch (const QString& message) {
        outcome.error = message;
    }
    processor.consoleStream->flush();
    return outcome;
}

int runFuzzInput(const QString& format, const uint8_t* data, size_t size)
{
    // One folder per process: libFuzzer runs the inputs one after the other, each replaces the last.
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tindrel-fuzz-XXXXXX"));
    if (!folder.isValid()) {
        std::abort();
    }
    const FuzzOutcome outcome = loadAndConvert(
        format, folder.path(), QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    if (qEnvironmentVariableIsSet("TINDREL_FUZZ_LOG")) {
        std::fprintf(stderr, "%s%s%s\n", qPrintable(outcome.log), outcome.error.isEmpty() ? "" : "Thrown: ",
                     qPrintable(outcome.error));
    }
    return 0;
}
