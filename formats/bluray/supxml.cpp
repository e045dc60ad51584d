/*
 * Loads a BDN XML caption list, turns each caption's PNG into a palette bitmap on request, and
 * writes such documents and images. readAllCaptions runs a SAX parse whose handler fills the
 * stream's frame rate, resolution and caption records as elements arrive, so Format must come
 * before the Events that depend on it. decodeValidCaption later opens the PNG named by a record
 * and updates that record's size and position after cropping. The writing functions are static and
 * use only their arguments, sharing the frame rate rule with the reader. Errors are thrown as
 * QString, except during the parse, where the handler returns false and readAllCaptions throws
 * afterwards.
 */
#include "formats/bluray/supxml.h"

#include "core/colorquantizer.h"
#include "core/constants.h"
#include "core/outputfile.h"
#include "core/timeutil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QXmlInputSource>
#include <QXmlSimpleReader>
#include <QXmlStreamWriter>

#include <limits>

namespace {

// The attribute as a decimal int; false when it is absent or no number.
bool readInt(const QXmlAttributes& attributes, const QString& name, int* value)
{
    // An absent attribute reads as an empty string, which toInt rejects. On failure *value becomes
    // 0, not its former content, so callers must test the result before using the number.
    bool ok = false;
    *value = attributes.value(name).toInt(&ok);
    return ok;
}

// A BDN set keeps its PNGs beside or below the XML file: no absolute name, no drive, no "..".
bool staysInFolder(const QString& name)
{
    // The backslash and drive tests do not depend on the platform: isAbsolutePath alone would let
    // "C:\a.png" through on Unix, and "C:a.png", relative to a drive, is caught by the pattern.
    if (name.startsWith('/') || name.startsWith('\\') || QDir::isAbsolutePath(name) ||
        name.contains(QRegularExpression("^[A-Za-z]:"))) {
        return false;
    }
    // Splitting at both separators finds the ".." in "a\..\b.png" as well as in "a/../b.png". Only
    // a whole part counts, so "a..b.png" is accepted.
    const QStringList parts = name.split(QRegularExpression("[/\\\\]"));
    return !parts.contains("..");
}

}  // namespace

// The file is not opened here; readAllCaptions does that. pathName ends with a separator so that a
// Graphic's file name can be appended directly. In the initialisers xmlFileName means the
// parameter, so it does not matter that the member of that name is initialised after its users.
SupXML::SupXML(const QString& xmlFileName, const FormatContext& context)
    : Substream(context),
      timecodeFps(integerFrameRate(fps)),
      xmlFile(xmlFileName),
      pathName(QFileInfo(xmlFileName).absolutePath() + QDir::separator()),
      xmlFileName(xmlFileName)
{
}

SupXML::~SupXML() = default;

// Time codes count whole frames, so a 1000/1001 rate is read and written at its integer neighbour
// and the times are scaled separately. A result that differs from the argument is what tells
// callers to scale.
double SupXML::integerFrameRate(double fps)
{
    // The comparisons are exact: a rate matches only if it is the very double that the quotient
    // gives. Any other value, the literal 23.976 included, falls through and is returned
    // unchanged.
    if (fps == 23.975 || fps == 24000.0 / 1001) {
        return 24;
    }
    if (fps == 30000.0 / 1001) {
        return 30;
    }
    if (fps == 60000.0 / 1001) {
        return 60;
    }
    return fps;
}

void SupXML::readAllCaptions()
{
    // The parse result and the handler's message are gathered first and thrown only after the file
    // is closed, so both error paths leave it closed.
    if (!xmlFile.open(QIODevice::ReadOnly)) {
        throw QString("Failed to parse file: '%1'").arg(xmlFileName);
    }
    bool parsed = false;
    QString failure;
    {
        // Qt 5.15 marks the SAX classes deprecated; this reader is built on them on purpose.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QXmlInputSource source(&xmlFile);
        XmlHandler handler(this);
        QXmlSimpleReader xmlReader;
        xmlReader.setContentHandler(&handler);
        xmlReader.setErrorHandler(&handler);
        parsed = xmlReader.parse(&source, false);
        // The handler ends with this block, so its message has to be copied out before then.
        failure = handler.failureMessage();
        QT_WARNING_POP
    }
    xmlFile.close();
    // The handler's own message is the more precise one and goes first. XML that is not well
    // formed leaves it empty and gets the general message below.
    if (!failure.isEmpty()) {
        throw failure;
    }
    if (!parsed) {
        throw QString("Failed to parse file: '%1'").arg(xmlFileName);
    }
    context.log->print(QString("\nDetected %1 forced captions.\n").arg(forcedCount));
}

SupXML::XmlHandler::Tag SupXML::XmlHandler::tagFromName(const QString& name)
{
    // The position in this list is cast to Tag, so the order must match the enum exactly: "event"
    // is at index 6, which is EVENT. The names are lower case because callers lower the tag before
    // asking.
    static const QStringList names = {"bdn", "description", "name", "language", "format", "events", "event", "graphic"};
    const int index = names.indexOf(name);
    return index < 0 ? UNKNOWN : static_cast<Tag>(index);
}

// Returning false lets a caller write "return fail(...)"; passed on from a SAX callback, it stops
// the parser, and readAllCaptions then throws the stored message.
bool SupXML::XmlHandler::fail(const QString& message)
{
    failure = message;
    return false;
}

bool SupXML::XmlHandler::startElement(const QString&, const QString&, const QString& qName,
                                      const QXmlAttributes& attributes)
{
    MessageLog& log = *stream->context.log;
    currentTag = tagFromName(qName.toLower());
    // A missing BDN root is only logged and the parse goes on; the message repeats for each
    // element that starts before a BDN has been seen.
    if (currentTag != BDN && !bdnSeen) {
        log.printError("BDN tag missing\n");
    }
    // Clearing at each start tag leaves in text only the characters since the latest one, so the
    // line breaks and indentation before a Graphic do not get into its file name.
    text.clear();
    switch (currentTag) {
    case BDN:
        if (bdnSeen) {
            log.printError("BDN must be used only once\n");
        } else {
            bdnSeen = true;
        }
        break;
    case DESCRIPTION:
        break;
    case NAME: {
        const QString title = attributes.value("Title");
        if (!title.isEmpty()) {
            stream->title = title;
            log.print(QString("Title: %1\n").arg(title));
        }
        break;
    }
    case LANGUAGE: {
        const QString code = attributes.value("Code");
        if (!code.isEmpty()) {
            stream->language = code;
            log.print(QString("Language: %1\n").arg(code));
        }
        break;
    }
    case FORMAT:
        return readFormat(attributes);
    case EVENTS: {
        const QString value = attributes.value("NumberofEvents");
        // The count may be absent, but one that is given must be a positive integer. It serves as
        // the maximum for progress; the number of captions follows from the Event elements
        // actually met.
        if (!value.isEmpty()) {
            bool ok = false;
            const int number = value.toInt(&ok);
            if (!ok || number <= 0) {
                return fail("The NumberofEvents in the XML file is invalid.");
            }
            stream->numberOfEvents = number;
            emit stream->maxProgressChanged(number);
        }
        break;
    }
    case EVENT:
        return readEvent(attributes);
    case GRAPHIC:
        // currentCaption is null until the first Event, and readGraphic dereferences it unchecked.
        if (!currentCaption) {
            return fail("Graphic element outside of an Event in the XML file.");
        }
        readGraphic(attributes);
        break;
    case UNKNOWN:
        // An unknown element is reported but does not end the parse, so documents with additional
        // tags still load.
        log.printError(QString("Unknown tag %1\n").arg(qName));
        break;
    }
    return true;
}

bool SupXML::XmlHandler::readFormat(const QXmlAttributes& attributes)
{
    // Each attribute is optional: when one is missing, the stream keeps the value it already has.
    const QString rate = attributes.value("FrameRate");
    if (!rate.isEmpty()) {
        const double fps = parseFrameRate(rate);
        // NaN, infinite, zero and negative rates stop here, before anything is stored in the
        // stream.
        if (!qIsFinite(fps) || fps <= 0) {
            return fail(QString("Invalid FrameRate '%1' in the XML file.").arg(rate));
        }
        stream->fps = fps;
        // Both rates must change together, since readEvent compares them to decide whether times
        // need scaling. For 24000/1001, fps keeps the fraction and timecodeFps becomes 24.
        stream->timecodeFps = integerFrameRate(fps);
        stream->context.log->print(QString("fps: %1\n").arg(QString::number(fps, 'g', 6)));
    }
    QString format = attributes.value("VideoFormat");
    if (!format.isEmpty()) {
        // Four-character names that do not begin with 7 are looked up in their interlaced
        // spelling, so "480p" becomes "480i". "720p" is spared by its first digit and "1080p" by
        // its length.
        if (format.length() == 4 && format[0] != '7') {
            format.replace('p', 'i');
        }
        // Every name other than the four known ones maps to 1080p; accept only the 1080 ones there.
        const int known = resolutionNames.indexOf(format);
        const int resolution = known < 0 ? 4 : known;
        if (resolution == 4 && format != "1080p" && format != "1080i") {
            return fail(QString("Invalid VideoFormat '%1' in the XML file.").arg(attributes.value("VideoFormat")));
        }
        stream->resolution = resolution;
    }
    return true;
}

bool SupXML::XmlHandler::readEvent(const QXmlAttributes& attributes)
{
    MessageLog& log = *stream->context.log;
    // The record is appended before any attribute is read, so the list size is also the event's
    // number, counted from 1. Appending may move the vector's storage, which is why currentCaption
    // is taken anew for each Event.
    stream->captions.append(SubPictureXML());
    currentCaption = &stream->captions.last();
    const int number = stream->captions.size();
    log.printX(QString("#%1\n").arg(number));
    emit stream->currentProgressChanged(number);

    // A time code of millions of hours parses, but when the times are scaled below it would
    // overflow: it is as invalid as one that does not parse.
    const bool scaled = stream->fps != stream->timecodeFps;
    // The limit is the largest time for which time * 1001 + 500 still fits in 64 bits. Without
    // scaling no product is formed, and only the parser's -1 is refused.
    const auto valid = [scaled](qint64 time) {
        return time != -1 && (!scaled || time <= (std::numeric_limits<qint64>::max() - 500) / 1001);
    };
    const QString in = attributes.value("InTC");
    if (!in.isEmpty()) {
        currentCaption->startTime = parseFrameTimecode(in, stream->timecodeFps);
        if (!valid(currentCaption->startTime)) {
            // A bad time becomes 0 with a warning and the event is kept. Zero also passes through
            // the scaling below unchanged, as (0 + 500) / 1000 is 0.
            currentCaption->startTime = 0;
            log.printWarning(QString("Invalid start time %1\n").arg(in));
        }
    }
    const QString out = attributes.value("OutTC");
    if (!out.isEmpty()) {
        currentCaption->endTime = parseFrameTimecode(out, stream->timecodeFps);
        if (!valid(currentCaption->endTime)) {
            currentCaption->endTime = 0;
            log.printWarning(QString("Invalid end time %1\n").arg(out));
        }
    }
    // The time code was read at the integer rate, but the frames last 1001/1000 as long. Adding
    // 500 rounds to the nearest tick: 90000 becomes 90090500 / 1000 = 90090.
    if (scaled) {
        currentCaption->startTime = (currentCaption->startTime * 1001 + 500) / 1000;
        currentCaption->endTime = (currentCaption->endTime * 1001 + 500) / 1000;
    }
    const QString forced = attributes.value("Forced");
    // Only "true", in any letter case, marks a forced caption; an absent attribute or another
    // value such as "1" does not.
    currentCaption->forced = !forced.isEmpty() && forced.toLower() == "true";
    if (currentCaption->forced) {
        ++stream->forcedCount;
    }
    // The screen is that of the resolution known at this moment, so a Format that came later would
    // not alter this caption. readGraphic checks sizes and positions against it, and decoding
    // refuses larger images by it.
    const QVector<int>& size = resolutionSizes[stream->resolution];
    currentCaption->screenWidth = size[0];
    currentCaption->screenHeight = size[1];
    return true;
}

// Sizes and positions stay within the caption's screen, so that nothing computed from them later can
// overflow: a size out of range gives way to the image's own size, a position out of range is moved
// to the nearest one that keeps the image on the screen.
void SupXML::XmlHandler::readGraphic(const QXmlAttributes& attributes)
{
    MessageLog& log = *stream->context.log;
    SubPictureXML& caption = *currentCaption;
    const int event = stream->captions.size();
    // A size or position that is absent or no number is -1; decoding then takes the image's own size.
    const auto size = [&](const QString& name, int screenSize) {
        int value = -1;
        // readInt leaves 0 in value when it fails, so the "unknown" marker -1 has to be returned
        // explicitly.
        if (!readInt(attributes, name, &value)) {
            return -1;
        }
        if (value < 1 || value > screenSize) {
            log.printWarning(QString("Event %1: %2 %3 is out of range 1 - %4, the image's own size is used\n")
                                 .arg(event)
                                 .arg(name)
                                 .arg(value)
                                 .arg(screenSize));
            return -1;
        }
        return value;
    };
    const auto position = [&](const QString& name, int imageSize, int screenSize) {
        int value = -1;
        if (!readInt(attributes, name, &value)) {
            return -1;
        }
        // An image of unknown size is at least one pixel.
        const int moved = offsetOnScreen(value, qMax(imageSize, 1), screenSize);
        if (moved == value) {
            return value;
        }
        log.printWarning(QString("Event %1: %2 %3 puts the image outside the screen, moved to %4\n")
                             .arg(event)
                             .arg(name)
                             .arg(value)
                             .arg(moved));
        return moved;
    };
    // Sizes have to be set before positions, because position() takes the stored width or height
    // to work out how far the image may go.
    caption.setImageWidth(size("Width", caption.screenWidth));
    caption.setImageHeight(size("Height", caption.screenHeight));
    caption.setXOffset(position("X", caption.imageWidth(), caption.screenWidth));
    caption.setYOffset(position("Y", caption.imageHeight(), caption.screenHeight));
    // Decoding adds its crop margins to these kept positions, not to the current offsets, so
    // decoding a caption twice does not shift it twice.
    caption.originalX = caption.xOffset();
    caption.originalY = caption.yOffset();
}

bool SupXML::XmlHandler::endElement(const QString&, const QString&, const QString& qName)
{
    // Both tests are needed: currentTag is the element opened last, so if another element was
    // opened inside the Graphic, text no longer belongs to it and no name is taken. startElement
    // has already ensured that currentCaption is set.
    if (currentTag == GRAPHIC && tagFromName(qName.toLower()) == GRAPHIC) {
        const QString name = text.trimmed();
        // A character reference to a surrogate, which XML does not allow, would name a file by the
        // byte the surrogate stands for in a name that is no UTF-8.
        if (!name.isValidUtf16()) {
            return fail(QString("PNG file name '%1' in the XML file is not valid Unicode text.").arg(name));
        }
        if (!staysInFolder(name)) {
            return fail(QString("PNG file name '%1' must lie in the folder of the XML file or below it.").arg(name));
        }
        // Whether the file exists is not asked here but when the caption is decoded, so a missing
        // PNG does not keep the document from loading.
        currentCaption->fileName = stream->pathName + name;
    }
    return true;
}

bool SupXML::XmlHandler::characters(const QString& characters)
{
    // The parser may deliver the text of one element in several pieces, for instance around a
    // character reference, so each is appended.
    text += characters;
    return true;
}

// Builds bitmap and palette from the caption's PNG, keeping an indexed image's own colours where
// possible and quantizing otherwise, then crops transparent borders. Besides returning the result
// it changes the stored caption's size and offsets, so these can differ before and after decoding.
DecodedCaption SupXML::decodeValidCaption(int index, const FormatContext& context)
{
    SubPictureXML& caption = captions[index];
    if (!QFileInfo::exists(caption.fileName)) {
        throw QString("File: '%1' not found").arg(caption.fileName);
    }
    QImageReader imageReader(caption.fileName);
    // The format is found from the file's bytes, so an image whose extension does not match its
    // content can still be read.
    imageReader.setDecideFormatFromContent(true);
    // The header's size comes first: an image larger than its screen is refused before its pixels
    // take any memory, whatever size a file declares.
    const auto refuseLarger = [&caption](const QSize& size) {
        if (size.width() > caption.screenWidth || size.height() > caption.screenHeight) {
            throw QString("File: '%1' is %2x%3, larger than the %4x%5 screen of its stream")
                .arg(caption.fileName)
                .arg(size.width())
                .arg(size.height())
                .arg(caption.screenWidth)
                .arg(caption.screenHeight);
        }
    };
    // A header that gives no size is damaged: reading it fails at once, with the reader's reason.
    const QSize declared = imageReader.size();
    if (declared.isValid()) {
        refuseLarger(declared);
    }
    QImage image;
    if (!imageReader.read(&image)) {
        throw QString("File: '%1' can not be read as an image (%2)").arg(caption.fileName, imageReader.errorString());
    }
    // The check is repeated on the decoded pixels, since the header may have given no valid size
    // and the first check was then skipped.
    refuseLarger(image.size());
    // Only an indexed image can keep its own palette; everything else (greyscale, 16-bit, mono, RGB)
    // is quantized from straight ARGB.
    if (image.format() != QImage::Format_Indexed8) {
        image = image.convertToFormat(QImage::Format_ARGB32);
    }
    const int width = image.width();
    const int height = image.height();
    const QVector<QRgb> table = image.colorTable();
    // Index 255 must be unused or fully transparent. A table of up to 255 colours leaves it free;
    // one of 256 is kept only if its last entry has alpha 0. Otherwise the image is quantized to
    // at most 255 colours, which frees the index again.
    const bool ownPalette = image.format() == QImage::Format_Indexed8 &&
                            (table.size() <= 255 || (table.size() == 256 && image.hasAlphaChannel() && qAlpha(table[255]) == 0));

    Palette palette(256, false);
    const int alphaCrop = context.settings.alphaCrop;
    auto takeColors = [&](const QVector<QRgb>& colors) {
        for (int i = 0; i < colors.size(); ++i) {
            // Colours fainter than alphaCrop become 0, transparent black: with a limit of 14,
            // alpha 10 is cleared and alpha 14 stays. The search for crop bounds below uses the
            // same limit.
            palette.setARGB(i, qAlpha(colors[i]) < alphaCrop ? 0 : colors[i]);
        }
    };
    DecodedCaption decoded;
    Bitmap& decodedBitmap = decoded.bitmap;
    if (ownPalette) {
        decodedBitmap = Bitmap(image);
        takeColors(table);
    } else {
        decodedBitmap = Bitmap(width, height);
        ColorQuantizer quantizer;
        QVector<QRgb> colors = quantizer.quantize(image, decodedBitmap, width, height, 255, false, false);
        // The palette has 256 entries and the last stays out of the quantizer's use, so surplus
        // colours are cut off with a warning.
        if (colors.size() > 255) {
            context.log->printWarning("Quantizer failed.\n");
            colors.resize(255);
        }
        takeColors(colors);
    }
    decoded.palette = palette;
    decoded.primaryColorIndex = decodedBitmap.primaryColorIndex(palette, context.settings.alphaThreshold);

    const CropBounds bounds = decodedBitmap.cropBounds(palette, alphaCrop);
    // The bounds are inclusive. In an image 100 pixels wide, x1 = 10 and x2 = 59 give a width of
    // 50; a single remaining column or row is widened to 2.
    if (bounds.x1 > 0 || bounds.y1 > 0 || bounds.x2 < width - 1 || bounds.y2 < height - 1) {
        const int croppedWidth = qMax(bounds.x2 - bounds.x1 + 1, 2);
        const int croppedHeight = qMax(bounds.y2 - bounds.y1 + 1, 2);
        decodedBitmap = decodedBitmap.crop(bounds.x1, bounds.y1, croppedWidth, croppedHeight);
        caption.setImageWidth(croppedWidth);
        caption.setImageHeight(croppedHeight);
        // The left and top margins cut off are added so that the visible part stays where it was:
        // an original X of 200 with x1 = 10 becomes 210.
        caption.setXOffset(caption.originalX + bounds.x1);
        caption.setYOffset(caption.originalY + bounds.y1);
    } else if (caption.imageWidth() < 1 || caption.imageHeight() < 1) {
        // The Graphic gave no usable size: the PNG's own size it is.
        caption.setImageWidth(width);
        caption.setImageHeight(height);
    }
    return decoded;
}

QString SupXML::pngPathFor(const QString& xmlFileName, int number)
{
    const QFileInfo info(xmlFileName);
    // Four digits are a minimum, not a limit: number 7 gives "_0007" and 12345 gives "_12345".
    return QString("%1/%2_%3.png").arg(info.absolutePath(), info.completeBaseName()).arg(number, 4, 10, QChar('0'));
}

void SupXML::checkDocumentName(const QString& xmlFileName)
{
    const QString name = QFileInfo(xmlFileName).completeBaseName();
    // refuse always throws, so the first problem found ends the check and is the one reported.
    const auto refuse = [&](const QString& reason) {
        throw QString("File: '%1' can not be written: a BDN XML file names its PNG images after its own name, "
                      "which %2")
            .arg(xmlFileName, reason);
    };
    if (!name.isValidUtf16()) {
        refuse("is not valid UTF-8 text.");
    }
    for (const QChar c : name) {
        // Control characters other than tab and line feed are no XML characters; a carriage return
        // becomes a line feed when the document is read.
        if ((c.unicode() < 0x20 && c != '\t' && c != '\n') || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) {
            // The code is padded to the usual four digits, so a vertical tab is shown as U+000B.
            const QString code = QString::number(c.unicode(), 16).toUpper().rightJustified(4, '0');
            refuse(QString("holds the character U+%1 that XML does not keep.").arg(code));
        }
    }
    // Only the beginning matters: an image's name goes on with "_0001.png", so white space at the
    // end of the base name is never at the edge that the reader trims.
    if (!name.isEmpty() && name[0].isSpace()) {
        refuse("begins with white space that XML readers drop.");
    }
}

void SupXML::writePng(const QImage& image, const QString& fileName, bool newFileOnly)
{
    // Encoded in memory first, so that an image that cannot be encoded leaves the file alone.
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "png");
    if (!writer.write(image)) {
        throw QString("File: '%1' could not be written.").arg(fileName);
    }
    OutputFile file(fileName);
    // With newFileOnly, opening fails if the file already exists, and the existing file is left as
    // it is.
    if (!file.open(newFileOnly ? QIODevice::WriteOnly | QIODevice::NewOnly : QIODevice::WriteOnly)) {
        throw file.withReason(QString("File: '%1' can not be opened for writing.").arg(fileName));
    }
    const QByteArray& bytes = encoded.data();
    // A short write counts as failure just as a failed finish does. The partial output is
    // discarded before the throw, so no broken PNG stays behind.
    if (file.write(bytes) != bytes.size() || !file.finish()) {
        file.discard();
        throw file.withReason(QString("File: '%1' could not be written.").arg(fileName));
    }
}

void SupXML::writeBdnXml(const QString& fileName, const QVector<SubPicture*>& captions,
                         const FormatContext& context, const QString& writtenName, const QVector<int>& imageNumbers)
{
    // An empty list has to be refused before the file is opened: the header takes its times from
    // the first and last caption.
    if (captions.isEmpty()) {
        throw QString("No captions to write to '%1'.").arg(fileName);
    }
    // Checked in debug builds only; in a release build a list shorter than captions would be read
    // past its end below.
    Q_ASSERT(imageNumbers.isEmpty() || imageNumbers.size() == captions.size());
    const double rate = context.settings.fpsTrg;
    const double timecodeRate = integerFrameRate(rate);
    auto timecode = [&](qint64 ticks) {
        // The reverse of the scaling in readEvent: ticks * 1000 / 1001, doubled so that half the
        // divisor, 1001, is a whole number and rounds to the nearest. 90090 gives 180181001 / 2002
        // = 90000, the value the reader turns back into 90090.
        return formatXmlTimecode(rate == timecodeRate ? ticks : (ticks * 2000 + 1001) / 2002, timecodeRate);
    };

    // Only opening and error messages use this name. The Title and the image names come from
    // fileName, so a temporary name never gets into the document.
    const QString& written = writtenName.isEmpty() ? fileName : writtenName;
    OutputFile file(written);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        throw file.withReason(QString("File: '%1' can not be opened for writing.").arg(written));
    }
    QXmlStreamWriter xml(&file);
    xml.setCodec("UTF-8");
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement("BDN");
    xml.writeAttribute("Version", "0.93");
    xml.writeAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    xml.writeAttribute("xsi:noNamespaceSchemaLocation", "BD-03-006-0093b BDN File Format.xsd");
    xml.writeStartElement("Description");
    // Attributes written after writeEmptyElement still belong to that element until the next one
    // begins, so each group below must directly follow its element.
    xml.writeEmptyElement("Name");
    xml.writeAttribute("Title", QFileInfo(fileName).completeBaseName());
    xml.writeAttribute("Content", "");
    xml.writeEmptyElement("Language");
    xml.writeAttribute("Code", languageTable[context.settings.languageIdx][2]);
    xml.writeEmptyElement("Format");
    xml.writeAttribute("VideoFormat", resolutionNames[context.settings.resolutionTrg]);
    // Five significant digits give the rate names authoring tools use: 23.976, 29.97, 59.94, 25.
    xml.writeAttribute("FrameRate", QString::number(rate, 'g', 5));
    xml.writeAttribute("DropFrame", "False");
    xml.writeEmptyElement("Events");
    xml.writeAttribute("Type", "Graphic");
    // These are the times of the first and last list entries, not a searched minimum and maximum,
    // so captions should be passed in time order.
    xml.writeAttribute("FirstEventInTC", timecode(captions.first()->startTime));
    xml.writeAttribute("LastEventOutTC", timecode(captions.last()->endTime));
    xml.writeAttribute("NumberofEvents", QString::number(captions.size()));
    xml.writeEndElement();  // Description
    xml.writeStartElement("Events");
    for (int n = 1; n <= captions.size(); ++n) {
        const SubPicture* caption = captions[n - 1];
        xml.writeStartElement("Event");
        xml.writeAttribute("InTC", timecode(caption->startTime));
        xml.writeAttribute("OutTC", timecode(caption->endTime));
        xml.writeAttribute("Forced", caption->forced ? "True" : "False");
        xml.writeStartElement("Graphic");
        xml.writeAttribute("Width", QString::number(caption->imageWidth()));
        xml.writeAttribute("Height", QString::number(caption->imageHeight()));
        xml.writeAttribute("X", QString::number(caption->xOffset()));
        xml.writeAttribute("Y", QString::number(caption->yOffset()));
        // n counts from 1, as the image numbers do. A given imageNumbers entry replaces it, so an
        // image can keep a number that differs from its caption's place.
        const int image = imageNumbers.isEmpty() ? n : imageNumbers[n - 1];
        // Only the bare file name is written, because the reader puts the XML file's own folder in
        // front of it.
        xml.writeCharacters(QFileInfo(pngPathFor(fileName, image)).fileName());
        xml.writeEndElement();  // Graphic
        xml.writeEndElement();  // Event
    }
    xml.writeEndElement();  // Events
    xml.writeEndElement();  // BDN
    xml.writeEndDocument();
    // finish comes first in the condition so that it runs in every case; hasError then adds
    // failures the XML writer met while writing.
    if (!file.finish() || xml.hasError()) {
        throw file.withReason(QString("File: '%1' could not be written.").arg(written));
    }
}
