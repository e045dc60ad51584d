#include "processor/subtitleprocessor.h"

#include "core/subpicture.h"
#include "core/substream.h"
#include "formats/bluray/subpicturexml.h"
#include "formats/bluray/supbd.h"
#include "formats/bluray/supxml.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/supdvd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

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

// The same path, or (when both exist) the same file reached through links.
bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity caseSensitivity = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive;
#endif
    if (first.absoluteFilePath().compare(second.absoluteFilePath(), caseSensitivity) == 0)
        return true;
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

// The export's own files: they are removed again when the export fails, so that nothing half-written
// is left that looks finished.
class WrittenFiles
{
public:
    WrittenFiles() = default;
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    ~WrittenFiles()
    {
        if (!kept) {
            for (const QString& name : qAsConst(names))
                QFile::remove(name);
        }
    }

    void add(const QString& name) { names << name; }
    void keep() { kept = true; }

private:
    QStringList names;
    bool kept = false;
};

void writeBytes(QSaveFile& file, const QVector<uchar>& bytes, const QString& name)
{
    if (file.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size()) != bytes.size())
        throw QStringLiteral("File: '%1' could not be written.").arg(name);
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
    refuseLoadedStreamFiles(files.all());

    const Palette exportPalette =
        (inMode == InputVobSub || inMode == InputSupDVD) && paletteMode == PaletteKeep ? currentDvdStreamPalette
                                                                                      : currentDvdPalette;
    switch (outputMode) {
    case OutputVobSub:
        if (!subDVD)
            subDVD.reset(new SubDVD(QString(), QString(), this));
        break;
    case OutputSupIfo:
        if (!supDVD)
            supDVD.reset(new SupDVD(QString(), QString(), this));
        break;
    case OutputSupBD:
        if (!supBD)
            supBD.reset(new SupBD(QString(), this));
        break;
    case OutputXml:
        if (!supXML)
            supXML.reset(new SupXML(QString(), this));
        break;
    }

    // The data file appears under its name only once the export is complete; a failed or cancelled
    // export leaves an earlier file of that name as it was.
    QSaveFile data(dataName);
    if (outputMode != OutputXml && !data.open(QIODevice::WriteOnly))
        throw QStringLiteral("File: '%1' can not be opened for writing.").arg(dataName);
    WrittenFiles written;

    printX(QStringLiteral("\nWriting %1\n").arg(dataName));
    errors = 0;
    warnings = 0;

    QVector<int> filePositions{0};
    QVector<int> timestamps;
    QVector<SubPicture*> captionsWritten;
    int k = 0;
    for (int i = 0; i < targetCaptions.size(); ++i) {
        if (!runFlag)
            throw QStringLiteral("Cancelled by user!");
        setCurrentProgress(i);
        SubPicture* caption = targetCaptions[i];
        if (caption->excluded || (exportForcedOnly && !caption->forced))
            continue;

        switch (outputMode) {
        case OutputVobSub: {
            convertCaption(i, k + 1, count, false);
            dvdTargetCaption->takeGeometryFrom(*caption);
            const QVector<uchar> bytes = subDVD->createSubFrame(dvdTargetCaption, trgBitmap);
            writeBytes(data, bytes, dataName);
            filePositions.append(filePositions.last() + bytes.size());
            timestamps.append(int(quint32(caption->startTime)));
            break;
        }
        case OutputSupIfo:
            convertCaption(i, k + 1, count, false);
            dvdTargetCaption->takeGeometryFrom(*caption);
            writeBytes(data, supDVD->encodeSupPacket(dvdTargetCaption, trgBitmap), dataName);
            break;
        case OutputSupBD:
            caption->compositionNumber = 2 * k;
            convertCaption(i, k + 1, count, false);
            writeBytes(data, supBD->encodeCaption(caption, trgBitmap, trgPalette), dataName);
            break;
        case OutputXml: {
            convertCaption(i, k + 1, count, false);
            const QString& pngName = files.images[k];
            SupXML::writePng(trgBitmap.toImage(trgPalette), pngName);
            written.add(pngName);
            break;
        }
        }
        captionsWritten.append(caption);
        ++k;
    }

    switch (outputMode) {
    case OutputVobSub:
        printX(QStringLiteral("\nWriting %1\n").arg(companionName));
        subDVD->writeIdx(companionName, targetCaptions[0], filePositions, timestamps, exportPalette);
        written.add(companionName);
        break;
    case OutputSupIfo:
        printX(QStringLiteral("\nWriting %1\n").arg(companionName));
        supDVD->writeIfo(companionName, targetCaptions[0], exportPalette);
        written.add(companionName);
        break;
    case OutputSupBD:
        break;
    case OutputXml:
        printX(QStringLiteral("\nWriting %1\n").arg(dataName));
        supXML->writeBdnXml(dataName, captionsWritten);
        written.add(dataName);
        break;
    }

    if (!paletteName.isEmpty()) {
        printX(QStringLiteral("\nWriting %1\n").arg(paletteName));
        writePgcEditPalette(paletteName, exportPalette);
        written.add(paletteName);
    }

    if (outputMode != OutputXml && !data.commit())
        throw QStringLiteral("File: '%1' could not be written.").arg(dataName);
    written.keep();
}

void SubtitleProcessor::writePgcEditPalette(QString fileName, const Palette& palette)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw QStringLiteral("PGCEdit Palette file can not be opened for writing.");
    QTextStream out(&file);
    out << "# Palette file for PGCEdit - colors given as R,G,B components (0..255)\n";
    for (int i = 0; i < palette.size(); ++i) {
        const QRgb color = palette.argb(i);
        out << "Color " << i << "=" << qRed(color) << ", " << qGreen(color) << ", " << qBlue(color) << "\n";
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        throw QStringLiteral("PGCEdit Palette file '%1' could not be written.").arg(fileName);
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
        // Images are numbered as written, so the document names exactly the files saved.
        for (int n = 1, count = countCaptionsToExport(); n <= count; ++n)
            files.images << SupXML::pngPathFor(files.data, n);
        break;
    }
    if ((outputMode == OutputVobSub || outputMode == OutputSupIfo) && writePGCEditPal)
        files.palette = base + QStringLiteral(".txt");
    return files;
}

void SubtitleProcessor::refuseLoadedStreamFiles(const QStringList& files)
{
    const QStringList sources = loadedStreamFiles(*this);
    for (const QString& output : files) {
        for (const QString& source : sources) {
            if (sameFile(output, source))
                throw QStringLiteral("File: '%1' belongs to the loaded stream and can not be written.").arg(output);
        }
    }
}
