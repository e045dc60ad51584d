#include "processor/subtitleprocessor.h"

#include "processor/captionconversion.h"

#include "core/fileidentity.h"
#include "core/outputfile.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "formats/bluray/subpicturexml.h"
#include "formats/bluray/supbd.h"
#include "formats/bluray/supxml.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/supdvd.h"
#include "processor/stagedfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSemaphore>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace {

// The files the loaded stream is read from while it is exported: its data file and companions, and for
// BDN XML the PNG of every caption. Writing any of them would destroy the source during the export.
QStringList loadedStreamFiles(SubtitleProcessor& processor)
{
    QStringList files;
    for (const QString& name : qAsConst(processor.sourceFileNames)) {
        const QFileInfo info(name);
        const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
        files << info.absoluteFilePath();
        switch (processor.inMode) {
        case SubtitleProcessor::InputVobSub:
            files << base + QStringLiteral(".sub") << base + QStringLiteral(".idx");
            break;
        case SubtitleProcessor::InputSupDVD:
            files << base + QStringLiteral(".sup") << base + QStringLiteral(".ifo");
            break;
        default:
            break;
        }
    }
    if (processor.inMode == SubtitleProcessor::InputSupDVD && !processor.ifoFileName.isEmpty())
        files << processor.ifoFileName;
    if (processor.inMode == SubtitleProcessor::InputXml && processor.substream) {
        for (int i = 0; i < processor.substream->frameCount(); ++i) {
            if (auto* caption = dynamic_cast<SubPictureXML*>(processor.substream->subPicture(i)))
                files << caption->fileName;
        }
    }
    return files;
}

// What makes two names one file: the same path once the links of its folder are resolved, or for
// files that exist the same device and inode, which every name of a file shares, symbolic and hard
// links included. The canonical paths of folders are kept, so that the thousands of images of an
// export and of a BDN XML source cost one look at each file, not a walk along every path; and a
// folder asked about for many names is read once, so that the names it does not hold, such as the
// images of an export to a new folder, cost no look at all.
class FileIdentities
{
public:
    // The keys of a name; two names are one file when they share one.
    QStringList of(const QString& name)
    {
        QFileInfo info(name);
        const bool exists = mayExist(info);
        // A link that leads nowhere yet is known by the name it leads to.
        for (int links = 0; exists && info.isSymLink() && links < maxLinksFollowed; ++links)
            info = QFileInfo(info.symLinkTarget());
        const QString folder = info.absolutePath();
        auto found = canonicalFolders.constFind(folder);
        if (found == canonicalFolders.constEnd()) {
            const QString canonical = QFileInfo(folder).canonicalFilePath();
            found = canonicalFolders.insert(folder, canonical.isEmpty() ? folder : canonical);
        }
        QStringList keys{folded(found.value() + QLatin1Char('/') + info.fileName())};
        const QString identity = exists ? fileIdentity(info.absoluteFilePath()) : QString();
        if (!identity.isEmpty())
            keys << QLatin1Char('#') + identity;
        return keys;
    }

private:
    // File names differ only by case on Windows.
    static QString folded(const QString& path)
    {
#ifdef Q_OS_WIN
        return path.toLower();
#else
        return path;
#endif
    }

    // False only for a name its folder is known not to hold; a folder asked about for a few names only
    // is not read.
    bool mayExist(const QFileInfo& info)
    {
        constexpr int namesBeforeReading = 16;
        return ++namesAsked[info.absolutePath()] <= namesBeforeReading || entries.mayHold(info);
    }

    QHash<QString, QString> canonicalFolders;
    QHash<QString, int> namesAsked;
    FolderEntries entries;
};

QString openFailure(const QString& name)
{
    return QStringLiteral("File: '%1' can not be opened for writing.").arg(name);
}

// What every caption of an export is converted and encoded with.
struct ExportWork
{
    Substream* stream = nullptr;
    ConversionSettings settings;
    FormatContext context;        // the settings, and the processor's run flag
    SubPictureDVD dvdCaption;     // the DVD work caption before a caption's frame palette and geometry
    int count = 0;                // captions written
    int lastIndex = -1;           // the caption whose image stays the processor's target image
    StagedFiles* files = nullptr; // the files of the export, its images among them
    int firstImage = -1;          // XML/PNG: the image of the first caption to export, then the others'
};

// One caption of an export on its way: converted and encoded on a worker thread, then written by the
// export's thread in caption order.
struct ExportJob
{
    ExportJob(int index, int number, const SubPicture& target, bool verbose)
        : index(index), number(number), target(target), log(verbose)
    {
    }

    const int index;            // in the target list
    const int number;           // among the captions to export, from 1
    SubPicture target;          // the target caption as the conversion leaves it
    RecordedLog log;            // the caption's messages, to be logged when it is written
    QVector<uchar> bytes;       // the encoded caption (all modes but XML/PNG)
    // Why the caption is left out of the export, if it is.
    std::optional<QString> leftOut;
    ConvertedCaption converted; // kept for the last caption only
    bool handled = false;       // false when the run flag was cleared before a worker came to it
    std::exception_ptr failure;
    QSemaphore done;
};

// Decodes the caption's image into decoded; false when it cannot be decoded: the caption is then
// left out of the export, with a warning, and costs no other caption.
bool decodeForExport(ExportJob& job, const ExportWork& work, const FormatContext& context, DecodedCaption& decoded)
{
    try {
        // Assigned, not copied: the image is shared, not duplicated.
        decoded = work.stream->decodeCaption(job.index, context);
    } catch (const QString& failure) {
        job.leftOut = failure;
        job.log.printWarning(QStringLiteral("%1: %2 is skipped\n").arg(failure, captionName(*work.stream, job.index)));
        return false;
    }
    return true;
}

void convertForExport(ExportJob& job, const ExportWork& work)
{
    FormatContext context = work.context;
    context.log = &job.log;
    const ConversionSettings& settings = work.settings;
    job.log.printX(decodingLine(*work.stream, job.index, job.number, work.count, settings.inMode));
    DecodedCaption decoded;
    if (!decodeForExport(job, work, context, decoded))
        return;
    ConvertedCaption converted =
        convertDecodedCaption(*work.stream, job.index, decoded, job.target, job.number, false, settings, job.log);
    // The decoded image is released before the caption is encoded, so that the encoder's memory
    // takes its place rather than growing the heap anew for every caption.
    decoded = DecodedCaption();
    // Numbered as if every caption before it is written: the writing thread renumbers it when one was
    // left out.
    if (settings.outputMode == SubtitleProcessor::OutputSupBD)
        job.target.compositionNumber = 2 * (job.number - 1);

    // Every output but BDN XML takes the crop's lines from the top and the bottom of its screen: an
    // image higher than the lines left would be written partly outside the cropped screen.
    const int cropOfsY = settings.format.cropOfsY;
    const qint64 lines = qMax<qint64>(qint64(job.target.screenHeight) - 2 * qint64(cropOfsY), 0);
    if (settings.outputMode != SubtitleProcessor::OutputXml && converted.image.height() > lines)
        throw QStringLiteral("Caption %1 is %2 lines high, more than the %3 lines that a crop offset of %4 leaves of "
                             "its screen.")
            .arg(job.number)
            .arg(converted.image.height())
            .arg(lines)
            .arg(cropOfsY);

    switch (settings.outputMode) {
    case SubtitleProcessor::OutputVobSub:
    case SubtitleProcessor::OutputSupIfo: {
        SubPictureDVD caption = work.dvdCaption;
        caption.alpha = converted.frameAlpha;
        caption.palette = converted.framePalette;
        caption.takeGeometryFrom(job.target);
        job.bytes = settings.outputMode == SubtitleProcessor::OutputVobSub
                        ? SubDVD::createSubFrame(&caption, converted.image, context)
                        : SupDVD::encodeSupPacket(&caption, converted.image, context);
        break;
    }
    case SubtitleProcessor::OutputSupBD:
        job.bytes = SupBD::encodeCaption(&job.target, converted.image, converted.palette, context);
        break;
    case SubtitleProcessor::OutputXml: {
        const int image = work.firstImage + job.number - 1;
        work.files->prepare(image, openFailure(work.files->target(image)));
        try {
            SupXML::writePng(converted.image.toImage(converted.palette), work.files->nameToWrite(image),
                             work.files->inPlace(image));
            work.files->created(image);
            work.files->startWritingOut(image);
        } catch (const QString& message) {
            throw work.files->namingTargets(message);
        }
        break;
    }
    }
    if (job.index == work.lastIndex)
        job.converted = converted;
}

// Converts the captions of an export ahead of the thread that writes them, on a pool of threads, at
// most a fixed number of captions at a time, so that memory does not grow with the stream. With one
// thread each caption is converted by the writing thread itself when it is taken.
class ExportPipeline
{
public:
    ExportPipeline(const ExportWork& work, const QVector<SubPicture*>& targets, const QVector<int>& indices,
                   int threads, bool verbose)
        : work(work), targets(targets), indices(indices), verbose(verbose), threads(threads)
    {
        pool.setMaxThreadCount(threads);
        const int ahead = threads > 1 ? 4 * threads : 1;
        while (submitted < indices.size() && submitted < ahead)
            submit();
    }

    // Queued captions are dropped and the running ones are waited for, also when the export fails.
    ~ExportPipeline()
    {
        abandoned = true;
        pool.waitForDone();
    }

    ExportPipeline(const ExportPipeline&) = delete;
    ExportPipeline& operator=(const ExportPipeline&) = delete;

    // The next caption in export order, once it is converted. Whether the export goes on is the
    // writing thread's decision, taken before each caption: a caption it takes is converted even
    // when the workers stopped at a cleared run flag before they came to it.
    std::unique_ptr<ExportJob> next()
    {
        std::unique_ptr<ExportJob> job = std::move(queue.front());
        queue.pop_front();
        if (threads > 1)
            job->done.acquire();
        if (!job->handled)
            convert(*job);
        if (submitted < indices.size())
            submit();
        return job;
    }

private:
    void submit()
    {
        const int index = indices[submitted];
        queue.push_back(std::make_unique<ExportJob>(index, submitted + 1, *targets[index], verbose));
        ++submitted;
        if (threads > 1) {
            ExportJob* job = queue.back().get();
            pool.start([this, job] {
                // After a cancel or a failure the workers take no further caption.
                if (!abandoned && work.context.running())
                    convert(*job);
                job->done.release();
            });
        }
    }

    void convert(ExportJob& job)
    {
        try {
            convertForExport(job, work);
        } catch (...) {
            job.failure = std::current_exception();
        }
        job.handled = true;
    }

    const ExportWork& work;
    const QVector<SubPicture*>& targets;
    const QVector<int>& indices;
    const bool verbose;
    const int threads;
    int submitted = 0;
    std::atomic<bool> abandoned{false};
    // Declared before the pool, so that the pool has finished with them when they are destroyed.
    std::deque<std::unique_ptr<ExportJob>> queue;
    QThreadPool pool;
};

// Warns once when a caption exported as DVD SUP/IFO is on a screen that is neither NTSC nor PAL.
void warnOfScreenOutsideDvd(SubtitleProcessor& processor, const QVector<int>& exported)
{
    // The IFO gives players the screen of a DVD's video, NTSC or PAL: the captions of any other screen
    // would be shown out of place or not at all.
    const QVector<int> ntsc = SubtitleProcessor::resolutionDimensions(SubtitleProcessor::ResolutionNTSC);
    const QVector<int> pal = SubtitleProcessor::resolutionDimensions(SubtitleProcessor::ResolutionPAL);
    for (const int i : exported) {
        const SubPicture* caption = processor.targetCaptions[i];
        const QVector<int> screen{caption->screenWidth, caption->screenHeight};
        if (screen != ntsc && screen != pal) {
            processor.printWarning(
                QStringLiteral("The screen is %1x%2, but a DVD SUP/IFO holds only NTSC (%3x%4) or PAL (%5x%6): convert "
                               "the resolution to one of them (Convert resolution in the conversion options, "
                               "--resolution ntsc or pal on the command line).\n")
                    .arg(screen[0])
                    .arg(screen[1])
                    .arg(ntsc[0])
                    .arg(ntsc[1])
                    .arg(pal[0])
                    .arg(pal[1]));
            return;
        }
    }
}

void writeBytes(OutputFile& file, const QVector<uchar>& bytes, const QString& name)
{
    if (file.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size()) != bytes.size())
        throw file.withReason(QStringLiteral("File: '%1' could not be written.").arg(name));
}

} // namespace

int SubtitleProcessor::countExportedCaptions()
{
    int count = 0;
    for (const SubPicture* caption : qAsConst(targetCaptions)) {
        if (!caption->excluded)
            ++count;
    }
    return count;
}

int SubtitleProcessor::countForcedCaptions()
{
    int count = 0;
    for (const SubPicture* caption : qAsConst(targetCaptions)) {
        if (caption->forced && !caption->excluded)
            ++count;
    }
    return count;
}

void SubtitleProcessor::writeStream(QString fileName)
{
    // The companion writers need a first caption, and an export of nothing is no export.
    if (!substream || targetCaptions.isEmpty())
        throw QStringLiteral("There are no captions to export.");
    const int count = countCaptionsToExport();
    if (count == 0)
        throw exportForcedOnly ? QStringLiteral("There are no forced captions to export.")
                               : QStringLiteral("All captions are excluded: there is nothing to export.");

    const ExportFiles files = exportFiles(fileName);
    const QString& dataName = files.data;
    const QString& companionName = files.companion;
    const QString& paletteName = files.palette;
    refuseConflictingFiles(files.all());

    const Palette exportPalette =
        (inMode == InputVobSub || inMode == InputSupDVD) && paletteMode == PaletteKeep ? currentDvdStreamPalette
                                                                                      : currentDvdPalette;

    // The data file and the images are put in place first and the companion or the XML last, so
    // that a companion never names files that are not in place yet.
    StagedFiles staged;
    const int dataFile = outputMode == OutputXml ? -1 : staged.add(dataName);
    // Added in caption order, the images follow each other.
    const int firstImage = files.images.isEmpty() ? -1 : staged.add(files.images.first(), StagedFiles::InPlaceWhenNew);
    for (int n = 1; n < files.images.size(); ++n)
        staged.add(files.images[n], StagedFiles::InPlaceWhenNew);
    const int paletteFile = paletteName.isEmpty() ? -1 : staged.add(paletteName);
    const int companionFile = companionName.isEmpty() ? -1 : staged.add(companionName);
    const int xmlFile = outputMode == OutputXml ? staged.add(dataName) : -1;
    staged.claim();

    OutputFile data(outputMode == OutputXml ? QString() : staged.nameToWrite(dataFile));
    if (outputMode != OutputXml) {
        staged.prepare(dataFile, openFailure(dataName));
        if (!data.open(QIODevice::WriteOnly))
            throw data.withReason(openFailure(dataName));
    }

    printX(QStringLiteral("\nWriting %1\n").arg(dataName));
    errors = 0;
    warnings = 0;

    QVector<int> exported;
    for (int i = 0; i < targetCaptions.size(); ++i) {
        const SubPicture* caption = targetCaptions[i];
        if (!caption->excluded && !(exportForcedOnly && !caption->forced))
            exported.append(i);
    }
    if (outputMode == OutputSupIfo)
        warnOfScreenOutsideDvd(*this, exported);
    ExportWork work;
    work.stream = substream.data();
    work.settings = conversionSettings();
    work.context = formatContext();
    work.dvdCaption = *dvdTargetCaption;
    work.count = count;
    work.lastIndex = exported.last();
    work.files = &staged;
    work.firstImage = firstImage;
    const int threads = exportThreads > 0 ? exportThreads : qMax(QThread::idealThreadCount(), 1);

    QVector<int> filePositions{0};
    QVector<qint64> timestamps;
    QVector<SubPicture*> captionsWritten;
    QVector<int> imageNumbers; // XML/PNG: of the captions written
    std::optional<QString> firstLeftOut;
    constexpr qint64 writeOutStep = 4 * 1024 * 1024;
    qint64 dataWritten = 0;
    qint64 dataStartedOut = 0;
    ExportPipeline pipeline(work, targetCaptions, exported, threads, verbatim);
    for (int i = 0; i < targetCaptions.size(); ++i) {
        if (!runFlag)
            throw QStringLiteral("Cancelled by user!");
        setCurrentProgress(i);
        SubPicture* caption = targetCaptions[i];
        if (caption->excluded || (exportForcedOnly && !caption->forced))
            continue;

        const std::unique_ptr<ExportJob> job = pipeline.next();
        job->log.replayTo(messageLog);
        if (job->failure)
            std::rethrow_exception(job->failure);
        if (job->leftOut) {
            if (!firstLeftOut)
                firstLeftOut = job->leftOut;
            // Its image is not written: the document names the images of the captions written.
            if (outputMode == OutputXml)
                staged.leaveOut(firstImage + job->number - 1);
            continue;
        }
        *caption = job->target;
        // The composition numbers run on over a caption left out.
        if (outputMode == OutputSupBD && caption->compositionNumber != 2 * captionsWritten.size()) {
            caption->compositionNumber = 2 * captionsWritten.size();
            SupBD::renumberCaption(job->bytes, caption->compositionNumber);
        }
        if (outputMode != OutputXml) {
            writeBytes(data, job->bytes, dataName);
            // Over an earlier file the data must be on the disk before the commit: started on its way
            // as it grows, it is mostly there by then.
            dataWritten += job->bytes.size();
            if (dataWritten - dataStartedOut >= writeOutStep) {
                staged.startWritingOut(dataFile);
                dataStartedOut = dataWritten;
            }
        }
        if (outputMode == OutputVobSub) {
            filePositions.append(filePositions.last() + job->bytes.size());
            timestamps.append(caption->startTime);
        }
        captionsWritten.append(caption);
        imageNumbers.append(job->number);

        if (i == work.lastIndex) {
            // The processor is left with the conversion of the last caption written.
            const ConvertedCaption& last = job->converted;
            trgBitmap = last.image;
            trgBitmapUnpatched = last.unpatched;
            trgPalette = last.palette;
            if (work.settings.dvdOutput()) {
                dvdTargetCaption->alpha = last.frameAlpha;
                dvdTargetCaption->palette = last.framePalette;
                dvdTargetCaption->takeGeometryFrom(*caption);
            }
        }
    }

    // An export of nothing is no export.
    if (captionsWritten.isEmpty())
        throw *firstLeftOut;

    if (outputMode != OutputXml && !data.finish())
        throw data.withReason(QStringLiteral("File: '%1' could not be written.").arg(dataName));

    const FormatContext context = formatContext();
    try {
        switch (outputMode) {
        case OutputVobSub:
            printX(QStringLiteral("\nWriting %1\n").arg(companionName));
            staged.prepare(companionFile, openFailure(companionName));
            SubDVD::writeIdx(staged.nameToWrite(companionFile), targetCaptions[0], filePositions, timestamps, exportPalette, context);
            break;
        case OutputSupIfo:
            printX(QStringLiteral("\nWriting %1\n").arg(companionName));
            staged.prepare(companionFile, openFailure(companionName));
            SupDVD::writeIfo(staged.nameToWrite(companionFile), targetCaptions[0], exportPalette, context);
            break;
        case OutputSupBD:
            break;
        case OutputXml:
            printX(QStringLiteral("\nWriting %1\n").arg(dataName));
            staged.prepare(xmlFile, openFailure(dataName));
            SupXML::writeBdnXml(dataName, captionsWritten, context, staged.nameToWrite(xmlFile), imageNumbers);
            break;
        }
        if (!paletteName.isEmpty()) {
            printX(QStringLiteral("\nWriting %1\n").arg(paletteName));
            staged.prepare(paletteFile, QStringLiteral("PGCEdit Palette file can not be opened for writing."));
            writePgcEditPalette(staged.nameToWrite(paletteFile), exportPalette);
        }
    } catch (const QString& message) {
        throw staged.namingTargets(message);
    }

    // The last moment a cancel is honoured: once the commit has begun, the export is complete.
    if (!runFlag)
        throw QStringLiteral("Cancelled by user!");
    for (const QString& warning : staged.commit())
        printWarning(warning);
}

void SubtitleProcessor::writePgcEditPalette(QString fileName, const Palette& palette)
{
    OutputFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw file.withReason(QStringLiteral("PGCEdit Palette file can not be opened for writing."));
    QTextStream out(&file);
    out << "# Palette file for PGCEdit - colors given as R,G,B components (0..255)\n";
    for (int i = 0; i < palette.size(); ++i) {
        const QRgb color = palette.argb(i);
        out << "Color " << i << "=" << qRed(color) << ", " << qGreen(color) << ", " << qBlue(color) << "\n";
    }
    out.flush();
    if (!file.finish() || out.status() != QTextStream::Ok)
        throw file.withReason(QStringLiteral("PGCEdit Palette file '%1' could not be written.").arg(fileName));
}

int SubtitleProcessor::countCaptionsToExport()
{
    return exportForcedOnly ? countForcedCaptions() : countExportedCaptions();
}

QStringList SubtitleProcessor::ExportFiles::all() const
{
    QStringList files{data};
    if (!companion.isEmpty())
        files << companion;
    if (!palette.isEmpty())
        files << palette;
    return files + images;
}

SubtitleProcessor::ExportFiles SubtitleProcessor::exportFiles(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString base = info.absolutePath() + QDir::separator() + info.completeBaseName();
    ExportFiles files;
    switch (outputMode) {
    case OutputVobSub:
        files.data = base + QStringLiteral(".sub");
        files.companion = base + QStringLiteral(".idx");
        break;
    case OutputSupIfo:
        files.data = base + QStringLiteral(".sup");
        files.companion = base + QStringLiteral(".ifo");
        break;
    case OutputSupBD:
        files.data = base + QStringLiteral(".sup");
        break;
    case OutputXml:
        files.data = base + QStringLiteral(".xml");
        SupXML::checkDocumentName(files.data);
        // Images are numbered as written, so the document names exactly the files saved.
        for (int n = 1, count = countCaptionsToExport(); n <= count; ++n)
            files.images << SupXML::pngPathFor(files.data, n);
        break;
    }
    if ((outputMode == OutputVobSub || outputMode == OutputSupIfo) && writePGCEditPal)
        files.palette = base + QStringLiteral(".txt");
    return files;
}

void SubtitleProcessor::refuseConflictingFiles(const QStringList& files)
{
    FileIdentities identities;
    QSet<QString> sources;
    for (const QString& source : loadedStreamFiles(*this)) {
        for (const QString& key : identities.of(source))
            sources.insert(key);
    }
    // The export would write two names of one file twice over: through links under one temporary, and
    // the last one put in place would undo the other.
    QHash<QString, QString> written; // key: the name of the export's that has it
    for (const QString& output : files) {
        for (const QString& key : identities.of(output)) {
            if (sources.contains(key))
                throw QStringLiteral("File: '%1' belongs to the loaded stream and can not be written.").arg(output);
            const auto earlier = written.constFind(key);
            if (earlier != written.constEnd() && *earlier != output)
                throw QStringLiteral("File: '%1' is the same file as '%2': an export writes each of its files under "
                                     "a name of its own.")
                    .arg(output, *earlier);
            written.insert(key, output);
        }
    }
}
