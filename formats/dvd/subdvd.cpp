/*
 * Reads and writes VobSub subtitles: a text index (.idx) beside a file of MPEG program-stream
 * packs (.sub). For reading, readIdx has to run first; it settles the stream and fills captions
 * with start times and file offsets, which readAllSubFrames then completes one by one through
 * readSubFrame. Control bytes are gathered and interpreted at once, whereas of the run-length data
 * only the places in the file are recorded. For writing, createSubFrame turns one caption into
 * whole packs, and writeIdx lists the captions' times and pack positions. Times are counted in
 * ticks of 1/90000 second.
 */
#include "formats/dvd/subdvd.h"

#include "core/bufferedfilereader.h"
#include "core/constants.h"
#include "core/outputfile.h"
#include "core/timeutil.h"
#include "formats/dvd/subpictureunit.h"

#include <QFile>
#include <QTextStream>

#include <cstring>
#include <limits>

namespace {

constexpr int packSize = 2048;
constexpr int packHeaderSize = 14;
constexpr int firstPesHeaderSize = 19;
constexpr int nextPesHeaderSize = 10;
// Unit bytes the first pack of a caption holds, and every further one.
constexpr int firstPackData = packSize - packHeaderSize - firstPesHeaderSize;
// The numbers are 2048 - 14 - 19 = 2015 bytes for the first pack and 2048 - 14 - 10 = 2024 for a
// further one.
constexpr int nextPackData = packSize - packHeaderSize - nextPesHeaderSize;
// Bytes of a PES packet in front of its length field's end, and of a padding packet's header.
constexpr int pesPrefixSize = 6;
// Substream id of the first subpicture stream.
constexpr int firstSubpictureStream = 0x20;
// An MPEG time stamp has 33 bits, enough for about 26.5 hours of ticks.
constexpr qint64 largestPts = (qint64(1) << 33) - 1;

// Goes unchanged in front of every pack. The low three bits of the last byte are zero, which
// announces no stuffing, so the PES header follows at byte 14.
const uchar packHeaderBytes[packHeaderSize] = {0x00, 0x00, 0x01, 0xba, 0x44, 0x02, 0xc4,
                                               0x82, 0x04, 0xa9, 0x01, 0x89, 0xc3, 0xf8};
// Template of a unit's first header: start code (4 bytes), packet length (2), two flag bytes,
// header data length 5, time stamp (5), substream id, then unit size and control offset (2 each).
// createSubFrame fills in the zeros.
const uchar firstPesHeaderBytes[firstPesHeaderSize] = {0x00, 0x00, 0x01, 0xbd, 0x00, 0x00, 0x81, 0x80, 0x05, 0x00,
                                                       0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00};
// The second flag byte is 0 here, meaning no time stamp; readSubFrame tells by this that a packet
// continues a unit instead of starting one.
const uchar nextPesHeaderBytes[nextPesHeaderSize] = {0x00, 0x00, 0x01, 0xbd, 0x00, 0x00, 0x81, 0x00, 0x00, 0x20};

QVector<uchar> bytesOf(const uchar* bytes, int count)
{
    return QVector<uchar>(bytes, bytes + count);
}

QString hex8(qint64 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// High byte first, as MPEG headers need it: 2028 (0x07EC) is stored as 07 EC.
void putWord(QVector<uchar>& bytes, int index, int value)
{
    bytes[index] = static_cast<uchar>(value >> 8);
    bytes[index + 1] = static_cast<uchar>(value);
}

// Rounds up and leaves a boundary as it is: 2049 becomes 4096, and 4096 stays 4096.
qint64 nextPackBoundary(qint64 position)
{
    return (position + packSize - 1) / packSize * packSize;
}

// Appends bytes to out at position; returns the position after them.
int append(QVector<uchar>& out, int position, const uchar* bytes, int count)
{
    std::memcpy(out.data() + position, bytes, static_cast<size_t>(count));
    return position + count;
}

// Blanks around the number are allowed. Text that is empty, has other characters or does not fit
// an int gives 0 with ok set to false, so callers have to test ok.
int decimalValue(const QString& text, bool* ok)
{
    return text.trimmed().toInt(ok, 10);
}

// A time-stamp line of the index waiting for the choice of the stream, with what was in effect when it
// was read.
struct PendingTimestamp
{
    // Text after the key, parsed only once its stream turns out to be the chosen one; a malformed
    // entry of another stream therefore does not stop the reading.
    QString value;
    int block;  // position in the list of "id" lines, or the value below
    int ptsOffset;
    int screenWidth;
    int screenHeight;
};
// No position in the list can be -1. Time stamps marked so count for whichever stream is chosen.
constexpr int beforeAnyId = -1;

struct IdLine
{
    QString code;
    int index;
    int languageRow;  // -1 when the code is not in the language table
};

// Compares with the code column of the table, case included; the first matching row wins.
int languageRowOf(const QString& code)
{
    for (int row = 0; row < languageTable.size(); ++row) {
        if (languageTable[row][1] == code) {
            return row;
        }
    }
    return -1;
}

}  // namespace

SubDVD::SubDVD(const QString& subFileName, const QString& idxFileName, const FormatContext& context)
    : DvdCaptionStream(context), idxFileName(idxFileName), subFileName(subFileName)
{
}

SubDVD::~SubDVD() = default;

// A streamIndex of -1 leaves the choice to the file's "langidx" line, or to stream 0 without one;
// another value overrides that line. The first pass collects the "id" and "timestamp" lines, the
// second turns the chosen stream's time stamps into captions. Unknown keys are passed over
// silently, while malformed values of the keys handled here mostly end the reading with an
// exception.
void SubDVD::readIdx(int streamIndex)
{
    QFile file(idxFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw QString("Idx file '%1' can not be opened for reading.").arg(idxFileName);
    }
    QTextStream in(&file);
    in.setCodec("ISO-8859-1");

    // The stream to read is settled once the whole file is known, so that neither the place of the
    // "langidx" line nor a request for a stream changes which time stamps belong to it.
    int fileLangIdx = 0;
    QVector<IdLine> idLines;
    QVector<PendingTimestamp> timestamps;
    int block = beforeAnyId;
    int lineNumber = 0;

    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const int colon = line.indexOf(QLatin1Char(':'));
        // The line is trimmed, so a colon that is not its last character has a non-empty value
        // after it.
        if (colon < 0 || colon == line.size() - 1) {
            context.log->printError(QString("Illegal key: %1\n").arg(line));
            continue;
        }
        // Only the key is put in lower case. The split is at the first colon, so a value may
        // contain more of them, as time stamps do.
        const QString key = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        bool ok = false;
        if (key == QLatin1String("size")) {
            const QStringList parts = value.split(QLatin1Char('x'), Qt::SkipEmptyParts);
            if (parts.size() < 2) {
                throw QString("Illegal size: %1").arg(value);
            }
            // A screen beyond 4096, more than any video's, would let positions and sizes computed
            // from it overflow.
            const int width = decimalValue(parts[0], &ok);
            if (!ok || width < 2 || width > 4096) {
                throw QString("Illegal screen width: %1").arg(parts[0]);
            }
            const int height = decimalValue(parts[1], &ok);
            if (!ok || height < 2 || height > 4096) {
                throw QString("Illegal screen height: %1").arg(parts[1]);
            }
            screenWidth = width;
            screenHeight = height;
        } else if (key == QLatin1String("org")) {
            const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (parts.size() < 2) {
                throw QString("Illegal origin: %1").arg(value);
            }
            // Captions are moved by the origin: it lies on a screen as well.
            const int x = decimalValue(parts[0], &ok);
            if (!ok || x < 0 || x > 4096) {
                throw QString("Illegal x origin: %1").arg(parts[0]);
            }
            const int y = decimalValue(parts[1], &ok);
            if (!ok || y < 0 || y > 4096) {
                throw QString("Illegal y origin: %1").arg(parts[1]);
            }
            originX = x;
            originY = y;
        } else if (key == QLatin1String("time offset")) {
            const qint64 maximumTicks = std::numeric_limits<int>::max();
            const int milliseconds = decimalValue(value, &ok);
            qint64 ticks;
            if (ok && milliseconds >= 0) {
                // Multiplied in 64 bits, as 30000000 ms already give 2700000000 ticks, more than
                // an int holds; the range is checked below. An offset of 500 ms gives 45000 ticks.
                ticks = qint64(milliseconds) * 90;
            } else {
                // Everything but a plain non-negative number comes here, a negative number
                // included.
                ticks = parseTimestamp(value, &ok);
                if (!ok) {
                    throw QString("Illegal time offset: %1").arg(-1);
                }
            }
            // The offset is held in an int of ticks (about 6.6 hours).
            if (ticks > maximumTicks || ticks < -maximumTicks) {
                throw QString("Illegal time offset: %1").arg(value);
            }
            ptsOffset = static_cast<int>(ticks);
        } else if (key == QLatin1String("palette")) {
            // Empty parts are kept, unlike in the other lists: a missing colour then fails as an
            // illegal entry instead of moving the later colours one place down.
            const QStringList parts = value.split(QLatin1Char(','));
            if (parts.size() > 16) {
                throw QString("Illegal palette definition: %1").arg(value);
            }
            for (int i = 0; i < parts.size(); ++i) {
                const int color = parts[i].trimmed().toInt(&ok, 16);
                if (!ok || color == -1) {
                    throw QString("Illegal palette entry: %1").arg(parts[i]);
                }
                streamPalette.setARGB(i, static_cast<QRgb>(color));
            }
        } else if (key == QLatin1String("langidx")) {
            // With a stream requested by the caller the line is not even parsed, so a bad value in
            // it does no harm.
            if (streamIndex == -1) {
                const int index = decimalValue(value, &ok);
                if (!ok) {
                    throw QString("Illegal language idx: %1").arg(-1);
                }
                if (index < 0) {
                    throw QString("Illegal language idx: %1").arg(index);
                }
                fileLangIdx = index;
            }
        } else if (key == QLatin1String("id")) {
            QString code = value.split(QLatin1Char(','), Qt::SkipEmptyParts).value(0);
            if (code == QLatin1String("iw") || code == QLatin1String("ji")) {
                const QString replacement = code == QLatin1String("iw") ? QStringLiteral("he") : QStringLiteral("yi");
                context.log->printWarning(QString("IDX file uses deprecated language code: '%1'. Changing to '%2'.\n")
                                              .arg(code, replacement));
                code = replacement;
            }
            // A code that is no two-letter code of the table (mkvextract writes "und" for a track
            // without language) still starts a stream of its own, of unknown language.
            const int row = code.size() == 2 ? languageRowOf(code) : -1;
            if (row < 0) {
                context.log->printWarning(QString("Illegal language id: %1\n").arg(code));
            }
            // Splitting "en, index: 0" at the colon gives "en, index" and " 0", so the number is
            // the second part.
            const QStringList parts = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            if (parts.size() < 2) {
                // The line is passed over: the time stamps after it stay with the block before it.
                context.log->printWarning(
                    QString("Missing index key: %1 (line %2) -> ignored\n").arg(value).arg(lineNumber));
                continue;
            }
            const int index = decimalValue(parts[1], &ok);
            if (!ok) {
                throw QString("Illegal language index: %1").arg(-1);
            }
            if (index < 0) {
                throw QString("Illegal language index: %1").arg(index);
            }
            idLines.append({code, index, row});
            // Time stamps that follow refer to this line until the next usable "id" line.
            block = idLines.size() - 1;
            emit addLanguage(QString("%1 - %2")
                                 .arg(index, 2, 10, QChar('0'))
                                 .arg(row >= 0 ? languageTable[row][0] : QStringLiteral("?")));
        } else if (key == QLatin1String("timestamp")) {
            // The offset and screen size are copied now because later "time offset" and "size"
            // lines apply only to the time stamps after them.
            timestamps.append({value, block, ptsOffset, screenWidth, screenHeight});
        }
    }
    file.close();

    const int langidx = streamIndex == -1 ? fileLangIdx : streamIndex;
    bool activeFound = false;
    // Several "id" lines may carry the chosen index. All of them match, and the last one with a
    // known language sets languageIdx; without such a line languageIdx keeps its value.
    for (const IdLine& id : idLines) {
        if (id.index == langidx) {
            activeLangIdx = langidx;
            if (id.languageRow >= 0) {
                languageIdx = id.languageRow;
            }
            streamId = id.index;
            activeFound = true;
        } else {
            context.log->printWarning(
                QString("Language id %1(index:%2) inactive -> ignored\n").arg(id.code).arg(id.index));
        }
    }
    if (idLines.isEmpty()) {
        throw QString("No subtitle stream (\"id:\" line) was detected in IDX file.");
    }
    if (!activeFound) {
        throw QString("langidx: %1 does not match an index in the IDX file. Unable to read any subpictures.")
            .arg(langidx);
    }

    for (const PendingTimestamp& pending : timestamps) {
        // Compares stream indexes and not blocks, so that all blocks with the chosen index
        // contribute their time stamps, in file order.
        if (pending.block != beforeAnyId && idLines[pending.block].index != langidx) {
            continue;
        }
        const QStringList parts = pending.value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() < 2) {
            throw QString("Illegal timestamp entry: %1").arg(pending.value);
        }
        bool ok = false;
        const qint64 time = parseTimestamp(parts[0].trimmed(), &ok);
        if (!ok) {
            throw QString("Illegal timestamp: %1").arg(parts[0]);
        }
        // From "00:01:02:500, filepos: 000001800" this part is "filepos: 000001800"; the text
        // after its colon is hexadecimal, here 6144, the start of the fourth pack. A position that
        // does not fit an int is refused.
        const QStringList position = parts[1].trimmed().toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (position.size() < 2) {
            throw QString("Missing filepos: %1").arg(pending.value);
        }
        const QString positionText = position[1].trimmed();
        const int filePosition = positionText.toInt(&ok, 16);
        if (!ok || filePosition < 0) {
            throw QString("Illegal filepos: %1").arg(positionText);
        }
        SubPictureDVD caption;
        caption.screenWidth = pending.screenWidth;
        caption.screenHeight = pending.screenHeight;
        caption.startTime = time + pending.ptsOffset;
        caption.offset = filePosition;
        captions.append(caption);
    }
    if (captions.isEmpty()) {
        throw QString("No subpictures were detected in IDX file.");
    }
    // The maximum matches the positions that readAllSubFrames reports, which run from 0 to the
    // number of captions.
    emit maxProgressChanged(captions.size());
}

// Needs the captions that readIdx stored. A caption that cannot be read is reported and dropped,
// and only when none can be read does the method throw, with the first damage as its message.
void SubDVD::readAllSubFrames()
{
    openReader(subFileName);
    const int count = captions.size();
    // Each caption is read from its own place in the file, so damage costs only the captions it hits.
    QVector<SubPictureDVD> read;
    read.reserve(count);
    QString firstDamage;
    for (int i = 0; i < count; ++i) {
        emit currentProgressChanged(i);
        context.log->printX(QString("# %1\n").arg(i + 1));
        // The next caption's offset bounds the search for this one's packets. That is why captions
        // keeps all its entries, damaged ones too, until the loop is over.
        const qint64 endOffset = i + 1 < count ? captions[i + 1].offset : reader->length();
        try {
            readSubFrame(&captions[i], endOffset);
            read.append(captions[i]);
        } catch (const QString& damage) {
            warnCaptionSkipped(damage, i + 1, captions[i].startTime);
            if (firstDamage.isEmpty()) {
                firstDamage = damage;
            }
        }
    }
    emit currentProgressChanged(count);
    if (read.isEmpty()) {
        throw firstDamage;
    }
    // From here on indexes count only the captions that were read, so they can differ from the
    // numbers in the warnings above.
    captions = read;
    context.log->printX(QString("\nDetected %1 forced captions.\n").arg(forcedCount));
}

// Walks the packs from the caption's offset until all control bytes are gathered or endOffset is
// reached; at least one pack is examined whatever endOffset is. For a pack at 0 with five header
// data bytes, payload is 14 + 10 + 5 = 29. Unit size 100 and control offset 70 then put the
// run-length bytes at 33 to 100 and the 28 control bytes at 101 to 128.
void SubDVD::readSubFrame(SubPictureDVD* caption, qint64 endOffset)
{
    const qint64 fileLength = reader->length();
    qint64 packPosition = caption->offset;
    QVector<uchar> control;
    int controlSize = -1;  // not known before the unit's first packet
    int controlGathered = 0;
    int controlOffset = 0;
    int expectedRle = 0;
    qint64 rleGathered = 0;
    qint64 controlPosition = 0;  // file position of control byte 0
    bool firstPacketFound = false;
    // Fragments are appended below, so the list has to start empty.
    caption->rleFragments.clear();

    do {
        if (reader->readDWord(packPosition) != 0x000001ba) {
            throw QString("Missing packet identifier at ofs %1").arg(hex8(packPosition));
        }
        // The low three bits of the pack header's last byte give the number of stuffing bytes
        // between it and the PES header.
        const qint64 pes = packPosition + packHeaderSize + (reader->readByte(packPosition + 13) & 7);
        if (reader->readDWord(pes) != 0x000001bd) {
            throw QString("Missing packet identifier at ofs %1").arg(hex8(pes));
        }
        // The length field counts the bytes after itself, hence the six bytes of prefix.
        const qint64 packetEnd = pes + pesPrefixSize + reader->readWord(pes + 4);
        const int flags = reader->readByte(pes + 7);
        const int headerLength = reader->readByte(pes + 8);
        const int substreamId = reader->readByte(pes + 9 + headerLength);
        const qint64 payload = pes + 10 + headerLength;

        // Packs of several streams can be interleaved; stream 3, for instance, has substream id
        // 0x23.
        if (substreamId != firstSubpictureStream + streamId) {
            packPosition = packetEnd;
            if (packPosition % packSize != 0) {
                packPosition = nextPackBoundary(packPosition);
                context.log->printWarning(
                    QString("Offset to next fragment is invalid. Fixed to: %1\n").arg(hex8(packPosition)));
            }
            // The other stream's pack lies between two parts of this unit.
            controlPosition += packSize;
            continue;
        }

        qint64 rleStart;
        // A time stamp takes five header bytes and marks the packet that starts a unit. Only such
        // a packet carries the unit size and control offset.
        if (headerLength > 4 && (flags & 0x80) != 0) {
            const int unitSize = reader->readWord(payload);
            controlOffset = reader->readWord(payload + 2);
            // Control byte 0 lies two bytes past the control offset, and the two bytes skipped
            // count as run-length data. With unit size 100 and control offset 70 that makes 68
            // run-length bytes and 28 control bytes.
            expectedRle = controlOffset - 2;
            controlSize = unitSize - controlOffset - 2;
            if (controlSize < 0) {
                throw QString("Invalid control buffer size at ofs %1").arg(hex8(packPosition));
            }
            // Should a second starting packet announce a smaller control size, the count must not
            // exceed it, or the index would leave the vector and the test for completeness would
            // fail.
            controlGathered = qMin(controlGathered, controlSize);
            control.resize(controlSize);
            controlPosition = payload + controlOffset + 2;
            rleStart = payload + 4;
            firstPacketFound = true;
        } else {
            rleStart = payload;
            // These header bytes interrupt the unit.
            controlPosition += payload - packPosition;
            if (!firstPacketFound) {
                context.log->printWarning(QString("Invalid fragment skipped at ofs %1\n").arg(hex8(packPosition)));
            }
        }

        // Bytes of this packet from the next wanted control byte on; 0 while the packet holds
        // run-length data only. It is computed before the copying raises controlGathered, because
        // rleEnd below needs the place where the control bytes begin.
        const qint64 controlHere = qMax<qint64>(packetEnd - (controlPosition + controlGathered), 0);
        for (qint64 taken = 0; controlGathered < controlSize && taken < controlHere; ++taken) {
            control[controlGathered] = static_cast<uchar>(reader->readByte(controlPosition + controlGathered));
            ++controlGathered;
        }
        // The run-length bytes of this packet precede its control bytes; a piece never has a negative
        // size nor reaches past the end of the file.
        const qint64 rleEnd = qMin(packetEnd - controlHere, fileLength);
        RleFragment fragment;
        fragment.offset = rleStart;
        fragment.size = static_cast<int>(qMax<qint64>(rleEnd - rleStart, 0));
        caption->rleFragments.append(fragment);
        rleGathered += fragment.size;

        // Leaves before the pack boundary is looked at: the last packet of a unit normally ends
        // inside its pack, which is no reason for a warning.
        if (controlGathered == controlSize) {
            break;
        }
        packPosition = packetEnd;
        if (packPosition % packSize != 0) {
            const qint64 fixed = nextPackBoundary(packPosition);
            context.log->printWarning(QString("Offset to next fragment is invalid. Fixed to: %1\n").arg(hex8(fixed)));
            // The packet's length fell short of its pack: the bytes up to the pack's end are counted
            // as run-length data of the unit, and its image is decoded from them as well.
            if (controlHere == 0) {
                const qint64 rleEnd = qMin(fixed, fileLength);
                caption->rleFragments.last().size = static_cast<int>(qMax<qint64>(rleEnd - rleStart, 0));
            }
            // Has to come before packPosition moves on. A packet ending at 2000 adds 48 bytes up
            // to 2048. As these count as unit bytes, controlPosition is not shifted by them.
            rleGathered += fixed - packPosition;
            packPosition = fixed;
        }
    } while (controlGathered < controlSize && packPosition < endOffset);

    if (controlGathered != controlSize) {
        context.log->printWarning(QStringLiteral("Control buffer size inconsistent.\n"));
        // The vector already has its full size, so only the bytes that never arrived are set; 0xff
        // is the command that ends a DVD control sequence.
        for (int i = controlGathered; i < control.size(); ++i) {
            control[i] = 0xff;
        }
    }
    if (rleGathered != expectedRle) {
        context.log->printWarning(QStringLiteral("RLE buffer size inconsistent.\n"));
    }
    caption->rleSize = static_cast<int>(qMin<qint64>(rleGathered, std::numeric_limits<int>::max()));
    context.log->print(QString("SP_DCSQT at ofs: %1\n").arg(hex8(controlPosition)));

    // The exception reaches readAllSubFrames, which skips the caption; completeCaption has by then
    // restored the stream's alpha values and not counted the caption as forced.
    if (!completeCaption(*caption, control, controlOffset, ControlReader::Sub)) {
        throw QString("Corrupt buffer offset information at ofs %1").arg(hex8(caption->offset));
    }
}

// Returns whole packs of 2048 bytes: the first PES header carries the time stamp and the unit's
// four header bytes, and the remaining unit bytes fill the packs in order. Space left in the last
// pack becomes header stuffing (one to five bytes) or a padding packet (six or more). The
// substream id is always that of stream 0, matching the index that writeIdx produces.
QVector<uchar> SubDVD::createSubFrame(SubPictureDVD* caption, const Bitmap& bitmap, const FormatContext& context)
{
    const qint64 pts = caption->startTime;
    if (pts < 0 || pts > largestPts) {
        throw QString("Caption at %1 has a start time that a VobSub time stamp cannot hold.")
            .arg(formatTimestamp(pts));
    }
    const SubPictureUnit unit =
        SubPictureUnit::build(*caption, bitmap, context.settings.cropOfsY, *context.log);
    const int rleBytes = unit.rleData.size();
    const int controlBytes = unit.controlData.size();
    // The unit after its four header bytes, which the first PES header carries.
    const QVector<uchar> data = unit.rleData + unit.controlData;
    const int dataSize = data.size();

    QVector<uchar> firstPesHeader = bytesOf(firstPesHeaderBytes, firstPesHeaderSize);
    QVector<uchar> nextPesHeader = bytesOf(nextPesHeaderBytes, nextPesHeaderSize);
    // The 33 bits are spread over five bytes as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 at
    // the end of the first, third and fifth byte. A start time of one second, 90000 ticks, gives
    // 21 00 05 BF 21.
    firstPesHeader[9] = static_cast<uchar>(0x21 | ((pts >> 29) & 0x0e));
    firstPesHeader[10] = static_cast<uchar>(pts >> 22);
    firstPesHeader[11] = static_cast<uchar>(((pts >> 14) & 0xfe) | 1);
    firstPesHeader[12] = static_cast<uchar>(pts >> 7);
    firstPesHeader[13] = static_cast<uchar>(((pts << 1) & 0xfe) | 1);
    putWord(firstPesHeader, 15, unit.size());
    putWord(firstPesHeader, 17, unit.controlOffset());

    const int total = packHeaderSize + firstPesHeaderSize + controlBytes + rleBytes;
    const bool onePack = total <= packSize;
    // Rounds up the packs needed after the first. For 5000 bytes, 2985 remain after the first pack
    // and take two more, so three packs or 6144 bytes result.
    const int packs = onePack ? 1 : 1 + (dataSize - firstPackData + nextPackData - 1) / nextPackData;
    QVector<uchar> out(packs * packSize, 0);

    // One to five free bytes cannot hold the six-byte header of a padding packet, so they go into
    // the PES header. With 2012 unit bytes total is 2045 and three stuffing bytes fill the pack.
    const int stuffing = onePack && packSize - total <= 5 ? packSize - total : 0;
    // The length leaves out the pack header and the six bytes up to its own end, 20 in all; a full
    // pack gives 2028.
    putWord(firstPesHeader, 4, (onePack ? total - 20 : packSize - packHeaderSize - pesPrefixSize) + stuffing);
    firstPesHeader[8] = static_cast<uchar>(5 + stuffing);

    int position = append(out, 0, packHeaderBytes, packHeaderSize);
    // Stuffing belongs to the header data and must stand between the time stamp and the substream
    // id, so the header is written in two parts, split at byte 14.
    position = append(out, position, firstPesHeader.constData(), 14);
    for (int i = 0; i < stuffing; ++i) {
        out[position++] = 0xff;
    }
    position = append(out, position, firstPesHeader.constData() + 14, firstPesHeaderSize - 14);
    int written = qMin(dataSize, firstPackData);
    position = append(out, position, data.constData(), written);

    for (int pack = 1; pack < packs; ++pack) {
        const int chunk = qMin(nextPackData, dataSize - written);
        // A last pack with one to five bytes to spare has no room for a padding packet; its PES
        // header takes them as stuffing bytes instead.
        const int spare = packSize - packHeaderSize - nextPesHeaderSize - chunk;
        const int headerStuffing = spare >= 1 && spare <= 5 ? spare : 0;
        // Four header bytes follow the length field and count in it: a full pack gives 2024 + 4 =
        // 2028.
        putWord(nextPesHeader, 4, chunk + nextPesHeaderSize - pesPrefixSize + headerStuffing);
        nextPesHeader[8] = static_cast<uchar>(headerStuffing);
        position = pack * packSize;
        position = append(out, position, packHeaderBytes, packHeaderSize);
        // The header is split before the substream id, its last byte, to let the stuffing in.
        position = append(out, position, nextPesHeader.constData(), 9);
        for (int i = 0; i < headerStuffing; ++i) {
            out[position++] = 0xff;
        }
        position = append(out, position, nextPesHeader.constData() + 9, 1);
        position = append(out, position, data.constData() + written, chunk);
        written += chunk;
    }

    // Only the last pack can have room left, and it is either none or at least six bytes, as
    // smaller gaps were stuffed. The padding packet takes all of it, its length field again not
    // counting the first six bytes.
    const int left = out.size() - position;
    if (left >= pesPrefixSize) {
        out[position] = 0x00;
        out[position + 1] = 0x00;
        out[position + 2] = 0x01;
        out[position + 3] = 0xbe;
        putWord(out, position + 4, left - pesPrefixSize);
        std::memset(out.data() + position + pesPrefixSize, 0xff, static_cast<size_t>(left - pesPrefixSize));
    }
    return out;
}

// Entry i of filePositions belongs to entry i of timestamps, so there must be at least as many
// positions. The times are checked before the file is opened, so a caption that starts too late
// leaves it untouched.
void SubDVD::writeIdx(const QString& fileName, SubPicture* firstCaption, const QVector<int>& filePositions,
                      const QVector<qint64>& timestamps, const Palette& palette, const FormatContext& context)
{
    // The time stamps of an index are 32-bit ticks, as its time offset is: about 6.6 hours.
    const qint64 latestTimestamp = std::numeric_limits<int>::max();
    for (int i = 0; i < timestamps.size(); ++i) {
        if (timestamps[i] > latestTimestamp) {
            throw QString("Caption %1 starts at %2, later than the latest time stamp of the index (%3).")
                .arg(i + 1)
                .arg(formatTimestamp(timestamps[i]), formatTimestamp(latestTimestamp));
        }
    }
    OutputFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        throw file.withReason(QString("File: '%1' can not be opened for writing.").arg(fileName));
    }
    QTextStream out(&file);
    out.setCodec("ISO-8859-1");
    const QString name = languageTable[context.settings.languageIdx][0];
    const QString code = languageTable[context.settings.languageIdx][1];

    out << "# VobSub index file, v7 (do not modify this line!)\n";
    out << "# Created by " << programNameVersion << "\n";
    out << "\n";
    out << "# Frame size\n";
    // The crop offset comes off at the top and the bottom: a height of 576 with an offset of 10 is
    // written as 556.
    out << "size: " << firstCaption->screenWidth << "x" << (firstCaption->screenHeight - 2 * context.settings.cropOfsY)
        << "\n";
    out << "\n";
    out << "# Origin - upper-left corner\n";
    out << "org: 0, 0\n";
    out << "\n";
    out << "# Scaling\n";
    out << "scale: 100%, 100%\n";
    out << "\n";
    out << "# Alpha blending\n";
    out << "alpha: 100%\n";
    out << "\n";
    out << "# Smoothing\n";
    out << "smooth: OFF\n";
    out << "\n";
    out << "# Fade in/out in milliseconds\n";
    out << "fadein/out: 0, 0\n";
    out << "\n";
    out << "# Force subtitle placement relative to (org.x, org.y)\n";
    out << "align: OFF at LEFT TOP\n";
    out << "\n";
    out << "# For correcting non-progressive desync. (in millisecs or hh:mm:ss:ms)\n";
    // The offset is 0 because the time stamps below already hold the full start times.
    out << "time offset: 0\n";
    out << "\n";
    out << "# ON: displays only forced subtitles, OFF: shows everything\n";
    out << "forced subs: OFF\n";
    out << "\n";
    out << "# The palette of the generated file\n";
    QStringList colors;
    for (int i = 0; i < palette.size(); ++i) {
        // The alpha byte is masked off, leaving six hexadecimal digits of red, green and blue.
        colors << QString("%1").arg(palette.argb(i) & 0xffffff, 6, 16, QChar('0'));
    }
    out << "palette: " << colors.join(", ") << "\n";
    out << "\n";
    out << "# Custom colors (transp idxs and the four colors)\n";
    out << "custom colors: OFF, tridx: 1000, colors: 000000, 444444, 888888, cccccc\n";
    out << "\n";
    out << "# Language index in use\n";
    out << "langidx: 0\n";
    out << "\n";
    out << "# " << name << "\n";
    out << "id: " << code << ", index: 0\n";
    out << "# Decomment next line to activate alternative name in DirectVobSub / Windows Media Player 6.x\n";
    out << "# alt: " << name << "\n";
    out << "# Vob/Cell ID: 1, 1 (PTS: 0)\n";
    for (int i = 0; i < timestamps.size(); ++i) {
        out << "timestamp: " << formatIdxTimestamp(timestamps[i]) << ", filepos: "
            << QString("%1").arg(filePositions[i], 9, 16, QChar('0')) << "\n";
    }
    // The text stream buffers its output, so it has to be flushed before the file is finished;
    // otherwise the end of the index could be missing and a failed write go unnoticed.
    out.flush();
    if (!file.finish() || out.status() != QTextStream::Ok) {
        throw file.withReason(QString("File: '%1' can not be written.").arg(fileName));
    }
}

