/*
 * Finds out which subtitle format a file holds, from its first bytes, its suffix and the files
 * beside it, and loads it. loadStream() picks one of three loaders; each builds a reader, connects
 * its progress signals, has it read the stream and hands it to adoptLoadedStream(), which turns
 * down an empty stream and decodes caption 0. The luminance thresholds can be derived only after
 * that, as they come from the palette of the decoded caption. The source frame rate is set from
 * the stream only where the user gave none.
 */
#include "processor/subtitleprocessor.h"

#include "core/constants.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "formats/bluray/suphd.h"
#include "formats/bluray/supxml.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/supdvd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Lower-case part of the file's name after its last dot; empty without a dot.
QString lowerSuffix(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// The file beside fileName with the same name up to its last dot and the given suffix. Found
// whatever the case of its suffix (MOVIE.SUP beside MOVIE.IFO); when no such file exists, the name
// with the suffix as given.
QString companionFile(const QString& fileName, const QString& suffix)
{
    const QFileInfo info(fileName);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QDir folder = info.absoluteDir();
    const QString wanted = base + QLatin1Char('.') + suffix;
    if (QFileInfo::exists(folder.filePath(wanted))) {
        return folder.filePath(wanted);
    }
    const QStringList candidates = folder.entryList({base + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    for (const QString& candidate : candidates) {
        // The wildcard also lets through names with more parts, such as film.en.ifo for film.ifo;
        // comparing the whole name drops them.
        if (candidate.compare(wanted, Qt::CaseInsensitive) == 0) {
            return folder.filePath(candidate);
        }
    }
    return folder.filePath(wanted);
}

// An index outside the palette gives 0, which the threshold rules answer with their fixed pair, as
// for a very dark caption.
int lumaAt(Palette* palette, int index)
{
    return index >= 0 && index < palette->size() ? palette->yData()[index] : 0;
}

}  // namespace

// A missing file has size 0 and so gives an empty result like one that is too short. Up to four
// bytes come back whatever minLength is, so a caller that asks for 2 may get only 2 or 3.
QByteArray SubtitleProcessor::readFileMagic(const QString& fileName, int minLength)
{
    QFile file(fileName);
    if (file.size() < minLength || !file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.read(4);
}

// The two-letter marks are tested before the length, so two bytes are enough for them; the marks
// after that need all four.
SubtitleProcessor::StreamType SubtitleProcessor::streamTypeFromMagic(const QByteArray& magic)
{
    if (magic.startsWith("PG")) {
        return StreamSupBD;
    }
    if (magic.startsWith("SP")) {
        return StreamSup;
    }
    if (magic.size() < 4) {
        return StreamUnknown;
    }
    // The length is passed because the literal begins with zero bytes, where a plain C string
    // would end.
    if (magic == QByteArray("\x00\x00\x01\xba", 4)) {
        return StreamVobSubSub;
    }
    if (magic == "<?xm") {
        return StreamXml;
    }
    if (magic == "DVDV") {
        return StreamIfo;
    }
    if (magic == "# Vo") {
        return StreamVobSubIdx;
    }
    return StreamUnknown;
}

void SubtitleProcessor::loadStream()
{
    const QString suffix = lowerSuffix(fileName);
    const QByteArray magic = readFileMagic(fileName, 4);
    const StreamType type = magic.isEmpty() ? StreamUnknown : streamTypeFromMagic(magic);

    // The first test that hits wins, so the order matters. An IFO named in ifoFileName leads to
    // the DVD reader before the "PG" mark is looked at, while an IFO that merely lies beside a
    // "PG" file does not.
    if (type == StreamXml || suffix == QLatin1String("xml")) {
        loadXmlStream();
    } else if (type == StreamVobSubSub || suffix == QLatin1String("idx") || type == StreamVobSubIdx) {
        loadDvdStream(type, true);
    } else if (type == StreamIfo || suffix == QLatin1String("ifo") || !ifoFileName.isEmpty()) {
        loadDvdStream(type, false);
    } else if (type == StreamSupBD) {
        loadSupStream();
    } else if (QFileInfo::exists(companionFile(fileName, QStringLiteral("ifo")))) {
        loadDvdStream(StreamIfo, false);
    } else {
        // Without an IFO beside it, an "SP" file is a DVD SUP or an HD-DVD SUP: the DVD SUP reader
        // decides. Its failure is not this load's failure, so its counts go too.
        const int errorsBefore = errors;
        const int warningsBefore = warnings;
        try {
            // A stream without captions ends in the catch too, because adoptLoadedStream() throws
            // a QString for it. Exceptions of other types pass through.
            loadDvdStream(type, false);
        } catch (const QString&) {
            errors = errorsBefore;
            warnings = warningsBefore;
            printX(QStringLiteral("SUP file was not a valid DVD SUP file. Attempting to load as HD DVD SUP.\n"));
            loadSupStream();
        }
    }
}

// Loads a pair of files: SUB and IDX with vobSub, SUP and IFO without. Whichever of the two
// fileName is, the other is looked up beside it. The type matters only for vobSub, where it tells
// whether fileName is the SUB; film.idx, for example, gives film.sub as its partner.
void SubtitleProcessor::loadDvdStream(StreamType type, bool vobSub)
{
    printX(QString("Loading %1\n").arg(fileName));
    errors = 0;
    warnings = 0;

    if (vobSub) {
        const bool subGiven = type == StreamVobSubSub;
        const QString subName = subGiven ? fileName : companionFile(fileName, QStringLiteral("sub"));
        const QString idxName = subGiven ? companionFile(fileName, QStringLiteral("idx")) : fileName;
        QSharedPointer<SubDVD> reader(new SubDVD(subName, idxName, formatContext()));
        connect(reader.data(), &SubDVD::maxProgressChanged, this, &SubtitleProcessor::setMaxProgress);
        connect(reader.data(), &SubDVD::currentProgressChanged, this, &SubtitleProcessor::setCurrentProgress);
        connect(reader.data(), &SubDVD::addLanguage, this, &SubtitleProcessor::onLanguageRead);
        reader->readIdx(requestedLanguageIdx);
        reader->readAllSubFrames();
        adoptLoadedStream(reader, InputVobSub, {subName, idxName});
        // Reached only when adoptLoadedStream() did not throw, so an empty stream leaves the
        // earlier subDVD in place.
        subDVD = reader;
        loadedLanguageIdx = reader->activeLangIdx;
    } else {
        QString supName;
        QString ifoName;
        if (lowerSuffix(fileName) == QLatin1String("sup")) {
            supName = fileName;
            if (!ifoFileName.isEmpty()) {
                ifoName = ifoFileName;
            } else {
                ifoName = companionFile(fileName, QStringLiteral("ifo"));
                if (!QFileInfo::exists(ifoName)) {
                    printWarning(QStringLiteral("No IFO file specified.  Assuming 720x576 and 25fps.\n"));
                    // Equal names stand for "no IFO": readIfo() is skipped below, and
                    // sourceFileNames then holds the SUP name twice.
                    ifoName = supName;
                }
            }
        } else {
            ifoName = fileName;
            supName = companionFile(fileName, QStringLiteral("sup"));
        }
        QSharedPointer<SupDVD> reader(new SupDVD(supName, ifoName, formatContext()));
        connect(reader.data(), &SupDVD::maxProgressChanged, this, &SubtitleProcessor::setMaxProgress);
        connect(reader.data(), &SupDVD::currentProgressChanged, this, &SubtitleProcessor::setCurrentProgress);
        if (ifoName != supName) {
            reader->readIfo();
        }
        reader->readAllSupPackets();
        adoptLoadedStream(reader, InputSupDVD, {supName, ifoName});
        supDVD = reader;
    }

    // adoptLoadedStream() has just set inMode, so it tells which of the two pointers this load
    // filled.
    SubstreamDVD* dvdStream = inMode == InputVobSub ? static_cast<SubstreamDVD*>(subDVD.data())
                                                    : static_cast<SubstreamDVD*>(supDVD.data());
    dvdStreamPalette = *dvdStream->importedPalette();
    currentDvdStreamPalette = dvdStreamPalette;
    applyDvdThresholds();
    languageIdx = dvdStream->languageIndex();
    if (!fpsSrcSetByUser) {
        // Caption 0 exists here, since an empty stream has already been turned down. Heights 480
        // and 576 settle the rate as about 29.97 and 25; for any other height about 23.976 is
        // assumed and marked as uncertain.
        const int height = substream->subPicture(0)->screenHeight;
        if (height == 480) {
            fpsSrc = 30000.0 / 1001;
            useBT601 = true;
            fpsSrcCertain = true;
        } else if (height == 576) {
            fpsSrc = 25;
            useBT601 = true;
            fpsSrcCertain = true;
        } else {
            fpsSrc = 24000.0 / 1001;
            useBT601 = false;
            fpsSrcCertain = false;
        }
    }
}

void SubtitleProcessor::loadXmlStream()
{
    printX(QString("Loading %1\n").arg(fileName));
    errors = 0;
    warnings = 0;

    QSharedPointer<SupXML> reader(new SupXML(fileName, formatContext()));
    connect(reader.data(), &SupXML::maxProgressChanged, this, &SubtitleProcessor::setMaxProgress);
    connect(reader.data(), &SupXML::currentProgressChanged, this, &SubtitleProcessor::setCurrentProgress);
    reader->readAllCaptions();
    adoptLoadedStream(reader, InputXml, {fileName});
    supXML = reader;

    applyHdThresholds();
    // Without a matching row languageIdx keeps its value.
    for (int row = 0; row < languageTable.size(); ++row) {
        if (languageTable[row][2].compare(reader->language, Qt::CaseInsensitive) == 0) {
            languageIdx = row;
            break;
        }
    }
    if (!fpsSrcSetByUser) {
        fpsSrc = reader->fps;
        fpsSrcCertain = true;
    }
}

void SubtitleProcessor::loadSupStream()
{
    printX(QString("Loading %1\n").arg(fileName));
    errors = 0;
    warnings = 0;

    // Two bytes are enough to tell the readers apart. Whatever does not begin with "PG", an
    // unreadable or too short file included, goes to the HD DVD reader.
    const QByteArray magic = readFileMagic(fileName, 2);
    if (magic.startsWith("PG")) {
        QSharedPointer<SupBD> reader(new SupBD(fileName, formatContext()));
        connect(reader.data(), &SupBD::maxProgressChanged, this, &SubtitleProcessor::setMaxProgress);
        connect(reader.data(), &SupBD::currentProgressChanged, this, &SubtitleProcessor::setCurrentProgress);
        reader->readAllCaptions();
        adoptLoadedStream(reader, InputSupBD, {fileName});
        supBD = reader;
        if (!fpsSrcSetByUser) {
            fpsSrc = reader->captionFrameRate(0);
            fpsSrcCertain = true;
        }
    } else {
        QSharedPointer<SupHD> reader(new SupHD(fileName, formatContext()));
        connect(reader.data(), &SupHD::maxProgressChanged, this, &SubtitleProcessor::setMaxProgress);
        connect(reader.data(), &SupHD::currentProgressChanged, this, &SubtitleProcessor::setCurrentProgress);
        reader->readAllCaptions();
        adoptLoadedStream(reader, InputSupHD, {fileName});
        supHD = reader;
        if (!fpsSrcSetByUser) {
            useBT601 = false;
            fpsSrc = 24000.0 / 1001;
            fpsSrcCertain = false;
        }
    }
    guessLanguageFromFileName();
    applyHdThresholds();
}

// substream shares its reader with one of the typed pointers, so a reader is let go only when both
// are cleared.
void SubtitleProcessor::releaseStreams()
{
    substream.clear();
    subDVD.clear();
    supDVD.clear();
    supXML.clear();
    supHD.clear();
    supBD.clear();
}

void SubtitleProcessor::adoptLoadedStream(const QSharedPointer<Substream>& stream, InputMode mode,
                                          const QStringList& files)
{
    // Tested before any member changes: when this throws, substream, inMode and the target caption
    // are still those of the stream loaded before.
    if (stream->frameCount() == 0) {
        throw QString("No captions found in file '%1'.").arg(fileName);
    }
    substream = stream;
    inMode = mode;
    sourceFileNames = files;
    delete dvdTargetCaption;
    dvdTargetCaption = new SubPictureDVD;

    // The threshold rules look at the palette of a decoded caption; a damaged first caption only
    // costs the derived thresholds, not the load.
    try {
        substream->decode(0);
    } catch (const QString& message) {
        printWarning(message + QLatin1Char('\n'));
    }
}

// Places the two thresholds at 90% and 30% of the way from the darkest visible colour up to the
// primary colour. With a primary luma of 235 and a darkest one of 16 the span is 219, which gives
// 16 + 197 = 213 and 16 + 65 = 81.
void SubtitleProcessor::applyDvdThresholds()
{
    Palette* palette = substream->palette();
    const int y = lumaAt(palette, substream->primaryColorIndex());
    if (y <= 10) {
        lumThresholds = {210, 160};
        return;
    }
    int m = y;
    // Only the first four entries count, and of those only the ones more opaque than
    // alphaThreshold. When none is darker than the primary colour, m stays y, the span is 0 and
    // both thresholds equal y.
    for (int i = 0; i < 4 && i < palette->size(); ++i) {
        if (palette->yData()[i] < m && palette->alpha(i) > alphaThreshold) {
            m = palette->yData()[i];
        }
    }
    const int d = y - m;
    lumThresholds = {m + (9 * d) / 10, m + (3 * d) / 10};
}

// Takes two thirds and one third of the primary colour's luma: 235 gives 156 and 78. At 30 or
// below these would crowd together near black, so the fixed pair is used.
void SubtitleProcessor::applyHdThresholds()
{
    const int y = lumaAt(substream->palette(), substream->primaryColorIndex());
    if (y > 30) {
        lumThresholds = {(2 * y) / 3, y / 3};
    } else {
        lumThresholds = {210, 160};
    }
}

void SubtitleProcessor::guessLanguageFromFileName()
{
    if (languageSetByUser) {
        return;
    }
    QString baseName = QFileInfo(fileName).completeBaseName().toLower();
    // A byte of a name that is no UTF-8 (a lone surrogate) is no letter, and regular expressions
    // match Unicode text only.
    for (int i = 0; i < baseName.size(); ++i) {
        if (baseName.at(i).isHighSurrogate() && i + 1 < baseName.size() && baseName.at(i + 1).isLowSurrogate())
            ++i;
        else if (baseName.at(i).isSurrogate())
            baseName[i] = QChar::ReplacementCharacter;
    }
    // Whole words of the base name only: "Twilight" names no language, "english_forced" English.
    const QStringList words =
        baseName.split(QRegularExpression(QStringLiteral("[^\\p{L}]+")), Qt::SkipEmptyParts);
    // The spaces at both ends let the first and last words match like those in between:
    // "Film_English-forced" becomes " film english forced ", which contains " english ".
    const QString paddedWords = QLatin1Char(' ') + words.join(QLatin1Char(' ')) + QLatin1Char(' ');
    for (int row = 0; row < languageTable.size(); ++row) {
        const QString name = QLatin1Char(' ') + languageTable[row][0].toLower() + QLatin1Char(' ');
        if (paddedWords.contains(name)) {
            // Table order decides, not the order in the file name: of two languages named there,
            // the one with the lower row is selected.
            languageIdx = row;
            printX(QString("Selected language '%1 (%2)' by filename\n").arg(languageTable[row][0], languageTable[row][1]));
            return;
        }
    }
}
