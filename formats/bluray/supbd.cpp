#include "formats/bluray/supbd.h"

#include "core/bufferedfilereader.h"
#include "core/colorquantizer.h"
#include "core/timeutil.h"

#include <QMultiHash>
#include <QSize>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

constexpr int headerSize = 13;
// Run-length bytes carried by the first object segment and by each continuation, so that no segment
// body exceeds 65519 bytes.
constexpr int firstObjectPart = 65508;
constexpr int nextObjectPart = 65515;
// Margin kept around the visible area of a full-screen object.
constexpr int cropMargin = 10;

constexpr uchar headerTable[] = {0x50, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uchar pcsObjectTable[] = {0, 0, 0, 0, 0x10, 0, 0, 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uchar pcsEmptyTable[] = {0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0};
constexpr uchar odsFirstTable[] = {0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0};
constexpr uchar odsNextTable[] = {0, 0, 0, 0x40};
constexpr uchar wdsTable[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Bytes a candidate header's check reads from its offset on: its header, a body of the largest size,
// and the "PG" where that body ends.
constexpr qint64 headerReach = headerSize + 0xFFFF + 2;
// Bytes the reader's window holds beyond that reach while the search for a sound header runs.
constexpr qint64 searchStep = 256 * 1024;

template <size_t N>
QVector<uchar> fromTable(const uchar (&table)[N])
{
    return QVector<uchar>(std::begin(table), std::end(table));
}

QString hex8(qint64 value)
{
    return QString::number(static_cast<quint32>(value), 16).rightJustified(8, '0');
}

QString hex4(int value)
{
    return QString::number(value, 16).rightJustified(4, '0');
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isSegmentType(int type)
{
    return type == SupBD::PDS || type == SupBD::ODS || type == SupBD::PCS || type == SupBD::WDS || type == SupBD::END;
}

const char* segmentName(int type)
{
    switch (type) {
    case SupBD::PDS:
        return "PDS";
    case SupBD::ODS:
        return "ODS";
    case SupBD::PCS:
        return "PCS";
    case SupBD::WDS:
        return "WDS";
    default:
        return "END";
    }
}

const char* const epochWithoutEndWarning = "epoch start without END: caption is discarded\n";

bool hasStart(const SubPictureBD& caption)
{
    return caption.startTime != -1;
}

const SubPictureBD* ifStarted(const SubPictureBD& caption)
{
    return hasStart(caption) ? &caption : nullptr;
}

// The object a caption shows, or null when its object id names no entry of its object list.
const CompositionObjectBD* shownObject(const SubPictureBD& caption)
{
    if (caption.objectId < 0 || caption.objectId >= caption.objects.size()) {
        return nullptr;
    }
    return &caption.objects[caption.objectId];
}

bool showsImageData(const SubPictureBD& caption)
{
    const CompositionObjectBD* object = shownObject(caption);
    return object != nullptr && !object->fragments.isEmpty();
}

// A display set holds at most this many objects, so ids below it are the ones streams use.
constexpr int objectIdLimit = 64;

// Objects are kept at their id, so that the composition segment's position and palette and the
// object segment's image meet in one record whatever ids a stream starts with. An id beyond the
// limit is appended at the end; the caption's object id then names no object, and the load says so.
CompositionObjectBD takeObject(const SubPictureBD& caption, int objectId)
{
    return objectId < caption.objects.size() ? caption.objects[objectId] : CompositionObjectBD();
}

void storeObject(SubPictureBD& caption, int objectId, const CompositionObjectBD& object)
{
    if (objectId < caption.objects.size()) {
        caption.objects[objectId] = object;
    } else if (objectId < objectIdLimit) {
        caption.objects.resize(objectId + 1);
        caption.objects[objectId] = object;
    } else {
        caption.objects.append(object);
    }
}

// The palette segment defines every index the image uses, transparent ones included: a decoder keeps
// the entries of earlier captions for indices a palette segment leaves out, so an entry left out
// would show an earlier caption's colour.
int highestUsedIndex(const Bitmap& bitmap, int paletteSize)
{
    int highest = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* line = bitmap.constScanLine(y);
        highest = std::max(highest, int(*std::max_element(line, line + bitmap.width())));
    }
    return std::min(highest, paletteSize - 1);
}

// A run of the object data that begins with a 0 byte and a code that is not the end of a line (data[i]
// is the 0): its bytes, its length in pixels and its colour. No bytes where the data end inside it.
// Inlined into the decoding's inner loop, which a call there would make twice as slow.
struct EscapedRun
{
    int bytes = 0;
    int length = 0;
    int colour = 0;
};

Q_ALWAYS_INLINE EscapedRun escapedRun(const uchar* data, int i, int size)
{
    const int code = data[i + 1];
    const bool longRun = (code & 0x40) != 0;
    const bool coloured = (code & 0x80) != 0;
    const int bytes = 2 + (longRun ? 1 : 0) + (coloured ? 1 : 0);
    if (i + bytes > size) {
        return {};
    }
    return {bytes, longRun ? (code & 0x3F) << 8 | data[i + 2] : code & 0x3F, coloured ? data[i + bytes - 1] : 0};
}

void putWord(QVector<uchar>& bytes, int position, int value)
{
    bytes[position] = static_cast<uchar>(value >> 8);
    bytes[position + 1] = static_cast<uchar>(value);
}

void append(QVector<uchar>& out, const uchar* bytes, int count)
{
    const int start = out.size();
    out.resize(start + count);
    std::memcpy(out.data() + start, bytes, static_cast<size_t>(count));
}

void writeSegmentHeader(QVector<uchar>& out, int type, qint64 pts, int size)
{
    uchar header[headerSize];
    std::copy(std::begin(headerTable), std::end(headerTable), header);
    // Segments of captions in the first few frames would begin before 0; clamp rather than wrap.
    const quint32 stamp = static_cast<quint32>(std::max<qint64>(pts, 0));
    header[2] = static_cast<uchar>(stamp >> 24);
    header[3] = static_cast<uchar>(stamp >> 16);
    header[4] = static_cast<uchar>(stamp >> 8);
    header[5] = static_cast<uchar>(stamp);
    header[10] = static_cast<uchar>(type);
    header[11] = static_cast<uchar>(size >> 8);
    header[12] = static_cast<uchar>(size);
    append(out, header, headerSize);
}

}  // namespace

// State of one pass over the segments; a display set runs from a PCS to the next END.
struct SupBD::ReaderState
{
    SubPictureBD current;
    SubPictureBD previous;
    SubPictureBD preUpdate;
    int compNum = -1;
    int compNumLast = -1;
    CompositionState state = Invalid;
    bool paletteUpdate = false;
    qint64 pcsPts = 0;
    bool pcsHasObject = false;
    // The last PCS was applied to the current caption and named an object.
    bool pcsNamedObject = false;
    // The last PCS has no composition object: its display set clears the screen.
    bool pcsClears = false;
    // The PCS before the last one cleared the screen too.
    bool followsClearing = false;
    // The last caption is on the screen: no clearing or skipped display set has ended it since the
    // END of the display set that showed it.
    bool captionShown = false;
    int odsCount = 0;
    int odsCountLast = 0;
    int pdsCount = 0;
    int pdsCountLast = 0;
    // Number of every caption the stream began, skipped ones included, so that a number names one
    // place in the stream.
    int captionCounter = 0;
    // A PCS was read and its END not yet.
    bool setOpen = false;
    // What damaged the display set being read, empty while it is sound. The rest of a damaged set is
    // passed over; its END, or the next PCS when the END was lost or the PCS was not applied, skips it.
    QString damage;
    // The PCS of the damaged set was lost with the damage between display sets: the set began a
    // caption when an object segment follows.
    bool orphan = false;
    // The damage passed over bytes of the set, which may have held its object segments.
    bool segmentsLost = false;
    // The time of the display set being skipped is out of order: it is no time for the caption shown
    // before it to end.
    bool timeDamaged = false;
    // An object segment came in the current display set, read or passed over.
    bool setHasObjectSegment = false;
    // The current caption came from a display set that was skipped: it is none of the captions, so
    // later display sets neither store it nor merge with it.
    bool currentSkipped = false;
    // Time of the last display set whose time was in order, -1 before the first.
    qint64 orderedPts = -1;
    // Time of the display set that follows the current one's END, -1 when unknown.
    qint64 nextSetPts = -1;
    int pcsOffset = 0;
    // Display sets read whole and sound, {offset, length} by time: a later set that is a byte for byte
    // copy of one of them brings nothing new.
    QMultiHash<qint64, QPair<qint64, qint64>> readSets;
    // The run of copies passed over last: its first offset, the offset of the set it repeats first,
    // its end and its length in display sets; told once the run has ended.
    qint64 copiesFrom = -1;
    qint64 copiesOf = -1;
    qint64 copiesEnd = -1;
    int copies = 0;
    // Damage that may have taken the display set ending the caption shown, with that set's time when
    // known (-1 otherwise). Nothing shows what it took: the next PCS either ends the caption itself or
    // shows the next one, whose start then ends the caption.
    QString unendedDamage;
    qint64 unendedTime = -1;
    // No sound header lies at or after this offset: the search for one found none from there.
    qint64 noHeaderFrom = std::numeric_limits<qint64>::max();
};

SupBD::SupBD(const QString& fileName, const FormatContext& context) : Substream(context), fileName(fileName) {}

SupBD::~SupBD()
{
    delete reader;
}

// ---------------------------------------------------------------------------------------------------
// Reading

void SupBD::readAllCaptions()
{
    delete reader;
    reader = nullptr;
    reader = new BufferedFileReader(fileName);

    ReaderState state;
    try {
        readSegments(state);
    } catch (const QString& message) {
        if (!state.damage.isEmpty()) {
            state.nextSetPts = -1;
            skipDisplaySet(state);
        }
        tellCopies(state);
        endAfterDamage(state, nullptr);
        dropIncompleteCaptions();
        if (captions.isEmpty()) {
            throw;
        }
        context.log->printError(message + "\n");
        context.log->print("Probably not all caption imported due to error.\n");
        countForcedCaptions();
        return;
    }
    // A damaged display set whose END the file lacks ends with it.
    if (!state.damage.isEmpty()) {
        state.nextSetPts = -1;
        skipDisplaySet(state);
    }
    tellCopies(state);
    endAfterDamage(state, nullptr);
    if (!captions.isEmpty() && !state.currentSkipped && (state.pdsCount == 0 || state.odsCount == 0)) {
        context.log->printWarning("missing PDS/ODS: last epoch is discarded\n");
        captions.removeLast();
    }
    dropIncompleteCaptions();
    emit currentProgressChanged(reader->length());
    countForcedCaptions();
    context.log->printX(QString("\nDetected %1 forced captions.\n").arg(forcedCount));
}

void SupBD::readSegments(ReaderState& state)
{
    const qint64 fileLength = static_cast<int>(reader->length());
    qint64 previousBody = 0;  // body offset of the segment read last
    SegmentHeader previous;
    bool repeating = false;  // the segment read last repeated the one before it
    for (qint64 offset = 0; offset < fileLength;) {
        if (!context.running()) {
            throw QString("Cancelled by user!");
        }
        emit currentProgressChanged(offset);
        const HeaderFault fault = headerFault(offset, fileLength);
        // An END holds nothing but its place: one of a wrong size still ends its display set, and the
        // read goes on right behind its header.
        const bool endOfWrongSize = fault == HeaderFault::Layout && reader->readByte(offset + 10) == END;
        // A file that does not begin with a segment is no stream to repair.
        if (fault != HeaderFault::None && !endOfWrongSize && (offset > 0 || fault != HeaderFault::Missing)) {
            // Bytes that are no header at all, not even one without its "PG", may come from a wrong
            // size of the segment before: the search then starts in its body, and a header found there
            // shows that the size was wrong.
            const bool ownFault = fault != HeaderFault::Missing ||
                                  (offset + headerSize <= fileLength && isSegmentType(reader->readByte(offset + 10)) &&
                                   leadsToHeader(offset, fileLength));
            const qint64 next = nextSoundHeader(state, ownFault ? offset + 1 : previousBody, fileLength);
            if (next >= 0) {
                onDamagedHeader(state,
                                next < offset ? headerFaultText(HeaderFault::NotFollowed, previousBody - headerSize)
                                              : headerFaultText(fault, offset),
                                next);
                offset = next;
                continue;
            }
            // Nothing sound follows: the stream is cut off here and is read as far as it goes.
        }
        SegmentHeader header = readSegmentHeader(static_cast<int>(offset));
        if (endOfWrongSize) {
            context.log->printWarning(headerFaultText(fault, offset) + ": it is read as an empty one\n");
            header.size = 0;
        }
        previousBody = header.bodyOffset;
        // A segment sent twice in a row brings nothing new. The times, the DTS too, and the body
        // must match.
        const bool repeat = previous.bodyOffset > 0 && previous.type == header.type && previous.size == header.size &&
                            previous.pts == header.pts &&
                            sameBytes(previous.bodyOffset - 7, header.bodyOffset - 7, 7 + header.size);
        previous = header;
        if (repeat) {
            // A run of copies is one damage.
            if (!repeating) {
                context.log->printWarning(
                    QString("Segment at offset 0x%1 repeats the one before it -> ignored\n").arg(hex8(offset)));
            }
            repeating = true;
            offset += headerSize + header.size;
            continue;
        }
        repeating = false;
        if (header.type == PCS) {
            if (!state.damage.isEmpty()) {
                // A damaged display set whose END was lost ends here.
                state.nextSetPts = header.pts;
                skipDisplaySet(state);
            } else if (state.setOpen && state.pcsClears && state.state != EpochStart && state.state != Invalid) {
                // So does a clearing set whose END was lost: the time it clears the screen is its own.
                endDisplaySet(state, static_cast<int>(offset), offset);
            }
            qint64 original = -1;
            const qint64 copy = copiedSetLength(state, header, offset, fileLength, &original);
            if (copy > 0) {
                if (offset != state.copiesEnd) {
                    tellCopies(state);
                    state.copiesFrom = offset;
                    state.copiesOf = original;
                }
                ++state.copies;
                state.copiesEnd = offset + copy;
                offset += copy;
                continue;
            }
            tellCopies(state);
            endAfterDamage(state, &header);
        } else {
            tellCopies(state);
        }
        if (state.damage.isEmpty() && !state.setOpen && header.type != PCS && isSegmentType(header.type)) {
            onStraySegment(state, header, static_cast<int>(offset));
        }
        if (!state.damage.isEmpty() && header.type != PCS) {
            onDamagedSetSegment(state, header);
            offset += headerSize + header.size;
            continue;
        }
        switch (header.type) {
        case PCS:
            onCompositionSegment(state, header, static_cast<int>(offset));
            break;
        case WDS:
            onWindowSegment(state, header, static_cast<int>(offset));
            break;
        case PDS:
            onPaletteSegment(state, header, static_cast<int>(offset));
            break;
        case ODS:
            onObjectSegment(state, header, static_cast<int>(offset));
            break;
        case END:
            onEndSegment(state, static_cast<int>(offset));
            break;
        default:
            context.log->printWarning(QString("<unknown> 0x%1 ofs: 0x%2\n")
                                          .arg(QString::number(header.type, 16).rightJustified(2, '0'))
                                          .arg(hex8(offset)));
            break;
        }
        offset += headerSize + header.size;
    }
}

// A file that ends or breaks off inside an epoch leaves its caption as appended at the epoch start:
// without start time, or without the object it names. Such a caption can be neither decoded nor shown.
void SupBD::dropIncompleteCaptions()
{
    while (!captions.isEmpty() && (!hasStart(captions.last()) || !showsImageData(captions.last()))) {
        context.log->printWarning("incomplete epoch at end of stream: last caption is discarded\n");
        captions.removeLast();
    }
    // A display set broken off before its END (by an invalid composition, say) leaves the record
    // appended for its epoch start as it was, without start or screen, also before other captions.
    // An epoch start whose screen size was ignored has no screen either: nothing can show it.
    for (int i = captions.size() - 1; i >= 0; --i) {
        if (!hasStart(captions[i])) {
            context.log->printWarning(epochWithoutEndWarning);
            captions.remove(i);
        } else if (captions[i].screenWidth == 0 || captions[i].screenHeight == 0) {
            context.log->printWarning("epoch start without valid screen size: caption is discarded\n");
            captions.remove(i);
        }
    }
}

void SupBD::countForcedCaptions()
{
    forcedCount = static_cast<int>(std::count_if(captions.cbegin(), captions.cend(),
                                                 [](const SubPictureBD& caption) { return caption.forced; }));
}

SupBD::SegmentHeader SupBD::readSegmentHeader(int offset)
{
    if (reader->readByte(offset) != 0x50 || reader->readByte(offset + 1) != 0x47) {
        throw QString("PG missing at index 0x") + hex8(offset);
    }
    SegmentHeader header;
    // The PTS is an unsigned 32-bit field: times after 6 h 37 min must not turn negative.
    header.pts = static_cast<quint32>(reader->readDWord(offset + 2));
    header.type = reader->readByte(offset + 10);
    header.size = reader->readWord(offset + 11);
    header.bodyOffset = offset + headerSize;
    return header;
}

namespace {

bool beginsHeader(BufferedFileReader& reader, qint64 offset)
{
    return reader.readByte(offset) == 0x50 && reader.readByte(offset + 1) == 0x47;
}

// Whether a body of size bytes at body, inside the file, fits the fixed layout of its type: a PCS
// holds 11 bytes and 8 per composition object (16 for a cropped one), a WDS 1 and 9 per window, a
// PDS 2 and 5 per entry. Object segments have data of any length.
bool fitsLayout(BufferedFileReader& reader, int type, qint64 body, int size)
{
    switch (type) {
    case SupBD::PCS: {
        if (size < 11) {
            return false;
        }
        qint64 end = body + 11;
        for (int objects = reader.readByte(body + 10); objects > 0; --objects) {
            if (end + 8 > body + size) {
                return false;
            }
            end += (reader.readByte(end + 3) & 0x80) != 0 ? 16 : 8;
        }
        return end == body + size;
    }
    case SupBD::WDS:
        return size == 1 + 9 * reader.readByte(body);
    case SupBD::PDS:
        return size >= 2 && (size - 2) % 5 == 0;
    default:
        return true;
    }
}

}  // namespace

SupBD::HeaderFault SupBD::headerFault(qint64 offset, qint64 fileLength)
{
    if (offset + headerSize > fileLength || !beginsHeader(*reader, offset)) {
        return HeaderFault::Missing;
    }
    const int type = reader->readByte(offset + 10);
    if (!isSegmentType(type)) {
        return HeaderFault::Type;
    }
    const int size = reader->readWord(offset + 11);
    // An END is empty.
    if (type == END && size != 0) {
        return HeaderFault::Layout;
    }
    if (offset + headerSize + size > fileLength) {
        return HeaderFault::PastEnd;
    }
    if (!fitsLayout(*reader, type, offset + headerSize, size)) {
        return HeaderFault::Layout;
    }
    return HeaderFault::None;
}

bool SupBD::leadsToHeader(qint64 offset, qint64 fileLength)
{
    const qint64 next = offset + headerSize + reader->readWord(offset + 11);
    // A header cut off by the end of the file is the end's business.
    return next <= fileLength && (next + headerSize > fileLength || beginsHeader(*reader, next));
}

QString SupBD::headerFaultText(HeaderFault fault, qint64 offset)
{
    const QString size = hex4(reader->readWord(offset + 11));
    switch (fault) {
    case HeaderFault::Type:
        return QString("Unknown segment type 0x%1 at offset 0x%2")
            .arg(QString::number(reader->readByte(offset + 10), 16).rightJustified(2, '0'), hex8(offset));
    case HeaderFault::PastEnd:
        return QString("Segment size 0x%1 at offset 0x%2 reaches past the end of the file").arg(size, hex8(offset));
    case HeaderFault::Layout:
        return QString("Segment size 0x%1 at offset 0x%2 does not fit a segment of type %3")
            .arg(size, hex8(offset), segmentName(reader->readByte(offset + 10)));
    case HeaderFault::NotFollowed:
        return QString("Segment size 0x%1 at offset 0x%2 is not followed by a segment").arg(size, hex8(offset));
    default:
        return QString("PG missing at index 0x") + hex8(offset);
    }
}

// A header without fault whose body leads to another "PG": image data that happens to hold "PG"
// seldom passes. A search starts no earlier than the body of the last segment read, which lies past
// where the search before it stopped, and one that found nothing is not repeated: all searches
// together look at every byte of the file at most once.
qint64 SupBD::nextSoundHeader(ReaderState& state, qint64 from, qint64 fileLength)
{
    if (from >= state.noHeaderFrom) {
        return -1;
    }
    for (qint64 at = from; at + headerSize <= fileLength; ++at) {
        reader->hold(at, headerReach, searchStep);
        if (headerFault(at, fileLength) == HeaderFault::None && leadsToHeader(at, fileLength)) {
            return at;
        }
    }
    state.noHeaderFrom = from;
    return -1;
}

bool SupBD::sameBytes(qint64 first, qint64 second, int count)
{
    // The copies of a segment sent twice lie side by side: the window holds both, so that a run of
    // copies is read in blocks rather than in two reads each.
    const qint64 span = second + count - first;
    if (span <= 2 * headerReach) {
        reader->hold(first, span, searchStep);
        for (int i = 0; i < count; ++i) {
            if (reader->readByte(first + i) != reader->readByte(second + i)) {
                return false;
            }
        }
        return true;
    }
    QVector<uchar> firstBytes(count);
    QVector<uchar> secondBytes(count);
    reader->readBlock(first, firstBytes, count);
    reader->readBlock(second, secondBytes, count);
    return firstBytes == secondBytes;
}

qint64 SupBD::copiedSetLength(const ReaderState& s, const SegmentHeader& header, qint64 offset, qint64 fileLength,
                              qint64* original)
{
    // The latest sets of the time come first; a copy of an older one is no splice of a stream.
    int candidates = 16;
    for (auto set = s.readSets.constFind(header.pts);
         set != s.readSets.constEnd() && set.key() == header.pts && candidates > 0; ++set, --candidates) {
        const qint64 length = set.value().second;
        // The PCS first: sets of one time mostly differ there.
        if (offset + length <= fileLength && sameBytes(set.value().first, offset, headerSize + header.size) &&
            sameBytes(set.value().first, offset, static_cast<int>(length))) {
            *original = set.value().first;
            return length;
        }
    }
    return 0;
}

void SupBD::tellCopies(ReaderState& s)
{
    if (s.copies == 1) {
        context.log->printWarning(QString("Display set at offset 0x%1 repeats the one at offset 0x%2 -> ignored\n")
                                      .arg(hex8(s.copiesFrom), hex8(s.copiesOf)));
    } else if (s.copies > 1) {
        context.log->printWarning(QString("%1 display sets from offset 0x%2 on repeat those from offset 0x%3 on -> "
                                          "ignored\n")
                                      .arg(s.copies)
                                      .arg(hex8(s.copiesFrom), hex8(s.copiesOf)));
    }
    s.copies = 0;
}

qint64 SupBD::setAt(const ReaderState& s, qint64 offset, qint64 fileLength)
{
    // A run of copies longer than this is no stream to look ahead in.
    for (int passed = 0; passed < 64; ++passed) {
        if (offset < 0 || headerFault(offset, fileLength) != HeaderFault::None ||
            reader->readByte(offset + 10) != PCS) {
            return -1;
        }
        qint64 original = -1;
        const SegmentHeader header = readSegmentHeader(static_cast<int>(offset));
        const qint64 copy = copiedSetLength(s, header, offset, fileLength, &original);
        if (copy == 0) {
            return offset;
        }
        offset += copy;
    }
    return -1;
}

qint64 SupBD::endOfSet(qint64 pcsOffset, qint64 fileLength)
{
    qint64 offset = pcsOffset + headerSize + reader->readWord(pcsOffset + 11);
    // Object data comes in segments of up to 64 KB: this many hold the largest image of a screen.
    for (int segments = 0; segments < 256; ++segments) {
        if (headerFault(offset, fileLength) != HeaderFault::None) {
            return -1;
        }
        const int type = reader->readByte(offset + 10);
        if (type == PCS) {
            return offset;
        }
        offset += headerSize + reader->readWord(offset + 11);
        if (type == END) {
            return offset;
        }
    }
    return -1;
}

bool SupBD::clearsScreen(qint64 pcsOffset)
{
    return pcsOffset >= 0 && reader->readWord(pcsOffset + 11) >= 11 &&
           reader->readByte(pcsOffset + headerSize + 10) == 0;
}

void SupBD::deferDamage(ReaderState& s, const QString& damage, qint64 time)
{
    endAfterDamage(s, nullptr);
    if (!s.captionShown) {
        context.log->printWarning(damage + "\n");
        return;
    }
    s.unendedDamage = damage;
    s.unendedTime = time;
}

void SupBD::endAfterDamage(ReaderState& s, const SegmentHeader* next)
{
    if (s.unendedDamage.isEmpty()) {
        return;
    }
    QString text = s.unendedDamage;
    s.unendedDamage.clear();
    SubPictureBD* shown =
        s.captionShown && !captions.isEmpty() && hasStart(captions.last()) ? &captions.last() : nullptr;
    if (shown == nullptr || next == nullptr) {
        context.log->printWarning(text + "\n");
        return;
    }
    // The damaged set's own time is its end when it lies between the caption's start and the next set.
    const bool timeFits = s.unendedTime > shown->startTime && s.unendedTime <= next->pts;
    if (timeFits) {
        text += QString(": display set at %1 is skipped").arg(formatTimestamp(s.unendedTime));
    }
    if (clearsScreen(next->bodyOffset - headerSize)) {
        context.log->printWarning(text + "\n");
        return;
    }
    const qint64 end = timeFits ? s.unendedTime : next->pts;
    context.log->printWarning(text + QString(", so the caption from %1 ends at %2\n")
                                         .arg(formatTimestamp(shown->startTime), formatTimestamp(end)));
    shown->endTime = end;
    if (!s.currentSkipped) {
        s.current.endTime = end;
    }
    s.captionShown = false;
}

SupBD::CompositionState SupBD::compositionState(const SegmentHeader& header)
{
    switch (reader->readByte(header.bodyOffset + 7)) {
    case 0x00:
        return Normal;
    case 0x40:
        return AcquPoint;
    case 0x80:
        return EpochStart;
    case 0xC0:
        return EpochContinue;
    default:
        return Invalid;
    }
}

void SupBD::readCompositionSegment(const SegmentHeader& header, SubPictureBD* caption, QString* info)
{
    const int body = header.bodyOffset;
    if (header.size < 4) {
        return;
    }
    const int screenWidth = reader->readWord(body);
    const int screenHeight = reader->readWord(body + 2);
    // A screen without width or height holds no image, and the conversion divides by its size. A
    // screen beyond 4096 (more than any disc's video, and the DVD formats' limit) would let a few
    // bytes of run-length data ask for an object of gigabytes.
    const auto validDimension = [](int size) { return size > 0 && size <= 4096; };
    if (!validDimension(screenWidth) || !validDimension(screenHeight)) {
        context.log->printWarning(QString("Illegal screen size %1*%2 at offset 0x%3 - ignored\n")
                                      .arg(screenWidth)
                                      .arg(screenHeight)
                                      .arg(hex8(header.bodyOffset - headerSize)));
    } else {
        caption->screenWidth = screenWidth;
        caption->screenHeight = screenHeight;
    }
    if (reader->readByte(body + 10) == 0) {
        return;
    }
    const int objectId = reader->readWord(body + 11);
    const int paletteId = reader->readByte(body + 9);
    if (info) {
        *info = QString("palID: %1, objID: %2").arg(paletteId).arg(objectId);
    }
    CompositionObjectBD object = takeObject(*caption, objectId);
    object.paletteId = paletteId;
    caption->objectId = objectId;
    if (header.size >= 19) {
        caption->frameRateCode = reader->readByte(body + 4);
        caption->forced = (reader->readByte(body + 14) & 0x40) != 0;
        caption->compositionNumber = reader->readWord(body + 5);
        object.x = reader->readWord(body + 15);
        object.y = reader->readWord(body + 17);
    }
    storeObject(*caption, objectId, object);
}

void SupBD::readWindowSegment(const SegmentHeader& header, SubPictureBD* caption)
{
    const int body = header.bodyOffset;
    if (header.size < 10) {
        return;
    }
    caption->windowX = reader->readWord(body + 2);
    caption->windowY = reader->readWord(body + 4);
    caption->windowWidth = reader->readWord(body + 6);
    caption->windowHeight = reader->readWord(body + 8);
}

int SupBD::readPaletteSegment(const SegmentHeader& header, SubPictureBD* caption, QString* info)
{
    const int body = header.bodyOffset;
    const int paletteId = reader->readByte(body);
    const int version = reader->readByte(body + 1);
    if (caption->palettes.isEmpty()) {
        caption->palettes.resize(8);
    }
    if (paletteId > 7) {
        *info = QString("Illegal palette id at offset 0x") + hex8(body);
        return -1;
    }
    PaletteRefBD reference;
    reference.offset = body + 2;
    reference.entryCount = (header.size - 2) / 5;
    caption->palettes[paletteId].append(reference);
    if (context.log->verbose()) {
        *info = QString("ID: %1, update: %2, %3 entries").arg(paletteId).arg(version).arg(reference.entryCount);
    }
    return reference.entryCount;
}

bool SupBD::readObjectSegment(const SegmentHeader& header, SubPictureBD* caption, QString* info, QSize* imageSize)
{
    const int body = header.bodyOffset;
    const auto tooShort = [body] {
        return QString("Object segment too short at offset 0x") + hex8(body - headerSize);
    };
    if (header.size < 4) {
        throw tooShort();
    }
    const int objectId = reader->readWord(body);
    const int version = reader->readByte(body + 2);
    const bool first = (reader->readByte(body + 3) & 0x80) != 0;
    const bool last = (reader->readByte(body + 3) & 0x40) != 0;
    const auto idText = [&] {
        return QString("ID: %1, update: %2, seq: ").arg(objectId).arg(version) + (first ? "first" : "") +
               (first && last ? "/" : "") + (last ? "last" : "");
    };
    CompositionObjectBD object = takeObject(*caption, objectId);

    if (object.fragments.isEmpty() || first) {
        if (header.size < 11) {
            throw tooShort();
        }
        const int width = reader->readWord(body + 7);
        const int height = reader->readWord(body + 9);
        *imageSize = QSize(width, height);
        if (width > caption->screenWidth || height > caption->screenHeight) {
            context.log->printWarning("Invalid image size - ignored\n");
            return false;
        }
        RleFragment fragment;
        fragment.offset = body + 11;
        fragment.size = header.size - 11;
        object.fragments = {fragment};
        object.rleSize = fragment.size;
        object.dataLength = reader->readByte(body + 4) << 16 | reader->readWord(body + 5);
        object.width = width;
        object.height = height;
        storeObject(*caption, objectId, object);
        if (info) {
            *info = idText();
        }
        return true;
    }
    RleFragment fragment;
    fragment.offset = body + 4;
    fragment.size = header.size - 4;
    object.fragments.append(fragment);
    object.rleSize += fragment.size;
    storeObject(*caption, objectId, object);
    *imageSize = QSize(object.width, object.height);
    if (info) {
        *info = idText();
    }
    return false;
}

bool SupBD::canMergeCaptions(const SubPictureBD* earlier, const SubPictureBD* later) const
{
    if (earlier == nullptr || later == nullptr) {
        return false;
    }
    if (earlier->endTime != 0 && later->startTime - earlier->endTime >= context.settings.mergePTSdiff) {
        return false;
    }
    const CompositionObjectBD* a = shownObject(*earlier);
    const CompositionObjectBD* b = shownObject(*later);
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return a->rleSize == b->rleSize && a->width == b->width && a->height == b->height;
}

void SupBD::onCompositionSegment(ReaderState& s, const SegmentHeader& header, int offset)
{
    const int body = header.bodyOffset;
    s.setHasObjectSegment = false;
    s.segmentsLost = false;
    s.pcsPts = header.pts;
    s.pcsOffset = offset;
    s.compNum = reader->readWord(body + 5);
    s.state = compositionState(header);
    s.paletteUpdate = reader->readByte(body + 8) == 0x80;
    s.pcsHasObject = header.size >= 19;
    s.pcsNamedObject = false;
    s.setOpen = true;
    const bool namesObject = header.size >= 4 && reader->readByte(body + 10) != 0;
    s.followsClearing = s.pcsClears;
    s.pcsClears = !namesObject;
    // The verbose lines of every segment are built only when they are shown.
    const bool verbose = context.log->verbose();

    if (s.state == Invalid) {
        context.log->printWarning(QString("Illegal composition state at offset 0x%1\n").arg(hex8(offset)));
        return;
    }

    if (s.state == EpochStart) {
        if (s.currentSkipped) {
            // The display set before was skipped: its counts and caption belong to no caption.
            s.previous = SubPictureBD();
        } else if (!captions.isEmpty() && (s.pdsCount == 0 || s.odsCount == 0)) {
            context.log->printWarning("missing PDS/ODS: last epoch is discarded\n");
            captions.removeLast();
            s.compNumLast = s.compNum - 1;
            s.previous = captions.isEmpty() ? SubPictureBD() : captions.last();
        } else if (!captions.isEmpty() && !hasStart(captions.last())) {
            // The display set of the last epoch start never reached its END, so its record is still
            // the empty one appended for it (no start, no screen): it must not stay a caption.
            context.log->printWarning(epochWithoutEndWarning);
            captions.removeLast();
            s.previous = captions.isEmpty() ? SubPictureBD() : captions.last();
        } else {
            s.previous = s.current;
        }
        s.current = SubPictureBD();
        s.currentSkipped = false;
        captions.append(s.current);
        ++s.captionCounter;
        s.current.startTime = header.pts;
        context.log->printX(QString("#> %1 (%2)\n").arg(s.captionCounter).arg(formatTimestamp(s.current.startTime)));
        QString info;
        readCompositionSegment(header, &s.current, verbose ? &info : nullptr);
        s.pcsNamedObject = namesObject;
        if (hasStart(s.previous) && s.previous.endTime == 0) {
            s.previous.endTime = s.current.startTime;
        }
        if (verbose) {
            context.log->print(QString("PCS ofs:0x%1, START, size:0x%2, comp#: %3, forced: %4")
                                   .arg(hex8(offset), hex4(header.size))
                                   .arg(s.compNum)
                                   .arg(boolText(s.current.forced)) +
                               (info.isEmpty() ? QString("\n") : ", " + info + "\n") +
                               QString("PTS start: %1").arg(formatTimestamp(s.current.startTime)) +
                               QString(", screen size: %1*%2\n").arg(s.current.screenWidth).arg(s.current.screenHeight));
        }
        s.preUpdate = SubPictureBD();
        s.pdsCount = 0;
        s.odsCount = 0;
        s.pdsCountLast = 0;
        s.odsCountLast = 0;
        return;
    }

    if (!hasStart(s.current)) {
        context.log->printWarning(QString("missing start of epoch at offset 0x%1\n").arg(hex8(offset)));
        return;
    }
    // The line shows the forced flag as it was before this segment.
    const bool forcedBefore = s.current.forced;
    QString info;
    if (s.compNum != s.compNumLast) {
        s.preUpdate = s.current;
        readCompositionSegment(header, &s.current, verbose ? &info : nullptr);
        s.pcsNamedObject = namesObject;
    }
    if (!verbose) {
        return;
    }
    const char* stateWord = s.state == Normal ? "NORM, " : (s.state == AcquPoint ? "ACQU, " : "CONT, ");
    QString text = QString("PCS ofs:0x%1, ").arg(hex8(offset)) + stateWord +
                   QString(" size: 0x%1, comp#: %2, forced: %3")
                       .arg(hex4(header.size))
                       .arg(s.compNum)
                       .arg(boolText(forcedBefore));
    if (!info.isEmpty()) {
        text += ", " + info;
    }
    text += QString(", pal update: %1\n").arg(boolText(s.paletteUpdate));
    text += QString("PTS: %1\n").arg(formatTimestamp(s.pcsPts));
    context.log->print(text);
}

void SupBD::onWindowSegment(ReaderState& s, const SegmentHeader& header, int offset)
{
    const bool verbose = context.log->verbose();
    const auto text = [&] { return QString("WDS ofs:0x%1, size:0x%2").arg(hex8(offset), hex4(header.size)); };
    if (!hasStart(s.current)) {
        if (verbose) {
            context.log->print(text() + "\n");
        }
        context.log->printWarning("Missing PTS start -> ignored\n");
        return;
    }
    readWindowSegment(header, &s.current);
    if (verbose) {
        context.log->print(
            QString("%1, dim: %2*%3\n").arg(text()).arg(s.current.windowWidth).arg(s.current.windowHeight));
    }
}

void SupBD::onPaletteSegment(ReaderState& s, const SegmentHeader& header, int offset)
{
    const bool verbose = context.log->verbose();
    const auto text = [&] { return QString("PDS ofs:0x%1, size:0x%2").arg(hex8(offset), hex4(header.size)); };
    if (s.compNum == s.compNumLast) {
        if (verbose) {
            context.log->print(text() + ", comp # unchanged -> ignored\n");
        }
        return;
    }
    if (!hasStart(s.current)) {
        if (verbose) {
            context.log->print(text() + "\n");
        }
        context.log->printWarning("missing PTS start -> ignored\n");
        return;
    }
    QString info;
    const int entries = readPaletteSegment(header, &s.current, &info);
    if (entries < 0) {
        if (verbose) {
            context.log->print(text() + "\n");
        }
        context.log->printWarning(info + "\n");
        return;
    }
    if (verbose) {
        context.log->print(QString("%1, %2\n").arg(text(), info));
    }
    if (entries > 0) {
        ++s.pdsCount;
    }
}

void SupBD::onObjectSegment(ReaderState& s, const SegmentHeader& header, int offset)
{
    const bool verbose = context.log->verbose();
    const auto text = [&] { return QString("ODS ofs:0x%1, size:0x%2").arg(hex8(offset), hex4(header.size)); };
    s.setHasObjectSegment = true;
    if (s.compNum == s.compNumLast) {
        if (verbose) {
            context.log->print(text() + ", comp # unchanged -> ignored\n");
        }
        return;
    }
    if (s.paletteUpdate) {
        if (verbose) {
            context.log->print(text() + "\n");
        }
        context.log->printWarning("palette update only -> ignored\n");
        return;
    }
    if (!hasStart(s.current)) {
        if (verbose) {
            context.log->print(text() + "\n");
        }
        context.log->printWarning("missing PTS start -> ignored\n");
        return;
    }
    QString info;
    QSize imageSize;
    try {
        if (readObjectSegment(header, &s.current, verbose ? &info : nullptr, &imageSize)) {
            ++s.odsCount;
        }
    } catch (const QString& message) {
        // A segment cut off by the end of the file ends the read; any other damage leaves the way
        // to the next segment, and the display set is skipped.
        if (header.bodyOffset + header.size > reader->length()) {
            throw;
        }
        s.damage = message;
        return;
    }
    if (verbose) {
        context.log->print(
            QString("%1, img size: %2*%3\n").arg(text() + ", " + info).arg(imageSize.width()).arg(imageSize.height()));
    }
}

void SupBD::onEndSegment(ReaderState& s, int offset)
{
    if (context.log->verbose()) {
        context.log->print(QString("END ofs: 0x%1\n").arg(hex8(offset)));
    }
    // Kept from here on, so that the look-ahead passes over copies of this set too.
    const QPair<qint64, qint64> set(s.pcsOffset, offset + headerSize - s.pcsOffset);
    s.readSets.insert(s.pcsPts, set);
    if (!endDisplaySet(s, offset, setAt(s, offset + headerSize, reader->length()))) {
        s.readSets.remove(s.pcsPts, set);
    }
}

bool SupBD::endDisplaySet(ReaderState& s, int offset, qint64 nextSet)
{
    s.setOpen = false;
    const qint64 fileLength = reader->length();
    // A time out of order with the display sets before and after it is damaged. Where those two are
    // out of order themselves, the damage may lie elsewhere, and the time is taken as it is.
    s.nextSetPts = nextSet >= 0 ? readSegmentHeader(static_cast<int>(nextSet)).pts : -1;
    const qint64 before = s.orderedPts;
    const qint64 after = s.nextSetPts;
    const bool early = before >= 0 && s.pcsPts < before && after >= before;
    bool late = after >= 0 && s.pcsPts > after && after >= before;
    // Before the first set in order, the set after the next one tells whether the time of a set that
    // shows a caption or that of the set after it is damaged. Without it, the set that shows is kept
    // when the one after it clears the screen; that one is judged in its turn.
    if (late && before < 0 && s.pcsNamedObject) {
        const qint64 following = setAt(s, endOfSet(nextSet, fileLength), fileLength);
        late = following >= 0 ? s.pcsPts > readSegmentHeader(static_cast<int>(following)).pts
                               : !clearsScreen(nextSet);
    }
    const QString fault =
        early || late ? QString("Time %1 of the display set at offset 0x%2 is %3 than %4 of the display set %5 it")
                            .arg(formatTimestamp(s.pcsPts), hex8(s.pcsOffset), early ? "earlier" : "later",
                                 formatTimestamp(early ? before : after), early ? "before" : "after")
                      : displaySetFault(s, offset);
    if (!fault.isEmpty()) {
        s.damage = fault;
        s.timeDamaged = early || late;
        skipDisplaySet(s);
        return false;
    }
    s.orderedPts = s.pcsPts;

    if (s.state == EpochStart) {
        if (s.odsCount > s.odsCountLast && s.pcsHasObject && s.compNum != s.compNumLast &&
            canMergeCaptions(ifStarted(s.previous), ifStarted(s.current))) {
            captions.removeLast();
            s.current = s.previous;
            s.previous = captions.isEmpty() ? SubPictureBD() : captions.last();
            context.log->printX("#< caption merged\n");
            s.compNumLast = s.compNum;
            s.pdsCountLast = s.pdsCount;
            s.pcsHasObject = true;
            s.captionShown = true;
        } else {
            captions.last() = s.current;
            s.compNumLast = s.compNum;
            s.pdsCountLast = s.pdsCount;
            s.captionShown = !s.pcsClears;
        }
        return true;
    }

    if (!hasStart(s.current)) {
        context.log->printWarning("end without at least one epoch start\n");
        s.compNumLast = s.compNum;
        s.pdsCountLast = s.pdsCount;
        return true;
    }
    const qint64 start = s.current.startTime;
    s.current.startTime = s.pcsPts;
    if (s.odsCount > s.odsCountLast && s.pcsHasObject && s.compNum != s.compNumLast &&
        !canMergeCaptions(s.currentSkipped ? nullptr : ifStarted(s.preUpdate), &s.current)) {
        if (s.odsCount - s.odsCountLast > 1 || s.pdsCount - s.pdsCountLast > 1) {
            context.log->printWarning("multiple PDS/ODS definitions: result may be erratic\n");
        }
        // After an invalid PCS the caption was never saved before this display set; a record without
        // start time must not replace the caption shown so far.
        if (hasStart(s.preUpdate) && !s.currentSkipped) {
            captions.last() = s.preUpdate;
        }
        s.previous = s.currentSkipped ? SubPictureBD() : s.preUpdate;
        s.currentSkipped = false;
        captions.append(s.current);
        ++s.captionCounter;
        context.log->printX(QString("#< %1 (%2)\n").arg(s.captionCounter).arg(formatTimestamp(s.current.startTime)));
        s.compNumLast = s.compNum;
        s.pdsCountLast = s.pdsCount;
        s.odsCountLast = s.odsCount;
        s.pcsHasObject = true;
        s.captionShown = true;
        return true;
    }
    s.current.startTime = start;
    // A clearing display set ends only a caption still shown: after another one it ends nothing.
    if (!s.pcsClears || !s.followsClearing) {
        s.current.endTime = s.pcsPts;
    }
    s.captionShown = !s.pcsClears;
    if (hasStart(s.preUpdate) && s.preUpdate.forced) {
        s.current.forced = true;
    }
    if (s.pdsCount > s.pdsCountLast || s.paletteUpdate) {
        context.log->printWarning("palette animation: result may be erratic\n");
    }
    if (!s.currentSkipped) {
        captions.last() = s.current;
    }
    s.compNumLast = s.compNum;
    s.pdsCountLast = s.pdsCount;
    return true;
}

QString SupBD::displaySetFault(const ReaderState& s, int offset) const
{
    if (!s.pcsNamedObject) {
        return QString();
    }
    const CompositionObjectBD* object = shownObject(s.current);
    // Object data came in this display set, but none for the object its composition shows; or none
    // came for an object without data, as when its segments were lost.
    if (object == nullptr ||
        (object->fragments.isEmpty() && (s.odsCount > s.odsCountLast || !s.setHasObjectSegment))) {
        return QString("Object ID %1 of the display set ending at offset 0x%2 names no object")
            .arg(s.current.objectId)
            .arg(hex8(offset));
    }
    // An object whose segments were ignored costs its epoch at the next epoch start, or fails its
    // decoding.
    if (object->fragments.isEmpty()) {
        return QString();
    }
    // A lost or repeated fragment would cut the image off or shift its lines; a length written
    // wrong costs nothing while the data code the whole image.
    if (object->rleSize + 4 != object->dataLength) {
        const QString mismatch =
            QString("Object ID %1 at offset 0x%2 declares %3 bytes of data, its segments up to offset 0x%4 hold %5")
                .arg(s.current.objectId)
                .arg(hex8(object->fragments.first().offset - 11 - headerSize))
                .arg(object->dataLength)
                .arg(hex8(offset))
                .arg(qint64(object->rleSize) + 4);
        if (!codesWholeImage(objectData(*object), object->width, object->height)) {
            return mismatch;
        }
        context.log->printWarning(mismatch + ", which code its whole image -> kept\n");
    }
    const QVector<QVector<PaletteRefBD>>& palettes = s.current.palettes;
    if (object->paletteId >= palettes.size() || palettes[object->paletteId].isEmpty()) {
        return QString("Palette ID %1 of the display set ending at offset 0x%2 names no palette")
            .arg(object->paletteId)
            .arg(hex8(offset));
    }
    return QString();
}

void SupBD::onStraySegment(ReaderState& s, const SegmentHeader& header, int offset)
{
    s.damage = QString("%1 at offset 0x%2 belongs to no display set").arg(segmentName(header.type), hex8(offset));
    s.orphan = true;
    s.setHasObjectSegment = false;
    s.segmentsLost = false;
    // The best guess of the lost PCS's time.
    s.pcsPts = header.pts;
}

void SupBD::onDamagedHeader(ReaderState& s, const QString& damage, qint64 next)
{
    const QString text = damage + QString(", skipped to the segment at 0x%1").arg(hex8(next));
    if (!s.damage.isEmpty()) {
        // The display set is lost already; its warning names every damage in it.
        s.damage += "; " + text;
        s.segmentsLost = true;
        return;
    }
    const SegmentHeader nextHeader = readSegmentHeader(static_cast<int>(next));
    if (!s.setOpen && nextHeader.type == PCS) {
        // Between display sets: the damage may have taken the one ending the caption shown.
        deferDamage(s, text, -1);
        return;
    }
    s.damage = text;
    s.segmentsLost = true;
    s.orphan = !s.setOpen;
    if (s.orphan) {
        s.setHasObjectSegment = false;
        // The best guess of the lost PCS's time.
        s.pcsPts = nextHeader.pts;
    }
}

void SupBD::onDamagedSetSegment(ReaderState& s, const SegmentHeader& header)
{
    // Without its PCS a set has no known end: the segments up to the next PCS are all one damage.
    if (header.type == END && !s.orphan) {
        skipDisplaySet(s);
    } else if (header.type == ODS) {
        s.setHasObjectSegment = true;
    }
}

// A damaged display set costs only its own caption: the read goes on with the next display set, and
// the caption shown before it ends where it began. The caption is named by its place in the stream.
// A set that began no caption costs at most the end time of the caption shown before it.
void SupBD::skipDisplaySet(ReaderState& s)
{
    // Damage that brought neither a PCS nor an object segment shows no display set, nor does damage
    // whose segments have a time out of order with the sets around it, which only junk can give them:
    // the reader goes on as if it had never been there.
    const bool inOrder = s.pcsPts >= s.orderedPts && (s.nextSetPts < 0 || s.pcsPts <= s.nextSetPts);
    if (s.orphan && (!s.setHasObjectSegment || !inOrder)) {
        deferDamage(s, s.damage, s.pcsPts);
        s.setOpen = false;
        s.damage.clear();
        s.orphan = false;
        return;
    }
    bool beganCaption = false;
    if (s.orphan) {
        beganCaption = s.setHasObjectSegment;
        if (beganCaption) {
            ++s.captionCounter;
        }
    } else if (s.state == EpochStart) {
        // The record appended for the epoch start, numbered there.
        if (!captions.isEmpty()) {
            captions.removeLast();
        }
        beganCaption = true;
    } else if (s.pcsNamedObject && (s.setHasObjectSegment || s.segmentsLost)) {
        ++s.captionCounter;
        beganCaption = true;
    }
    // A damaged time is no end: the caption shown then ends no later than the next display set.
    const qint64 end = s.timeDamaged ? s.nextSetPts : s.pcsPts;
    SubPictureBD* shown =
        s.captionShown && end >= 0 && !captions.isEmpty() && hasStart(captions.last()) ? &captions.last() : nullptr;
    const QString cost = beganCaption
                             ? QString("%1: caption %2 at %3 is skipped")
                                   .arg(s.damage)
                                   .arg(s.captionCounter)
                                   .arg(formatTimestamp(s.pcsPts))
                             : QString("%1: display set at %2 is skipped").arg(s.damage, formatTimestamp(s.pcsPts));
    if (shown) {
        context.log->printWarning(cost + QString(", so the caption from %1 ends at %2\n")
                                             .arg(formatTimestamp(shown->startTime), formatTimestamp(end)));
    } else {
        context.log->printWarning(cost + "\n");
    }
    if (shown) {
        shown->endTime = end;
    }
    s.captionShown = false;
    s.currentSkipped = true;
    s.setOpen = false;
    s.damage.clear();
    s.orphan = false;
    s.timeDamaged = false;
    s.compNumLast = s.compNum;
    s.pdsCountLast = s.pdsCount;
    s.odsCountLast = s.odsCount;
}

// ---------------------------------------------------------------------------------------------------
// Stream interface and decoding

int SupBD::frameCount()
{
    return captions.size();
}

int SupBD::forcedFrameCount()
{
    return forcedCount;
}

qint64 SupBD::endTime(int index)
{
    return captions[index].endTime;
}

qint64 SupBD::startTime(int index)
{
    return captions[index].startTime;
}

qint64 SupBD::startOffset(int index)
{
    const SubPictureBD& caption = captions[index];
    if (!showsImageData(caption)) {
        return 0;
    }
    return static_cast<qint32>(shownObject(caption)->fragments.first().offset);
}

bool SupBD::isForced(int index)
{
    return captions[index].forced;
}

SubPicture* SupBD::subPicture(int index)
{
    return &captions[index];
}

double SupBD::captionFrameRate(int index) const
{
    return frameRateFromCode(captions[index].frameRateCode);
}

double SupBD::frameRateFromCode(int code)
{
    switch (code) {
    case 0x20:
        return 24.0;
    case 0x30:
        return 25.0;
    case 0x40:
        return 30000.0 / 1001.0;
    case 0x60:
        return 50.0;
    case 0x70:
        return 60000.0 / 1001.0;
    default:
        return 24000.0 / 1001.0;
    }
}

DecodedCaption SupBD::decodeValidCaption(int index, const FormatContext& context)
{
    SubPictureBD* caption = &captions[index];
    const auto named = [&](const QString& fault) {
        return QString("Caption %1 at %2").arg(index + 1).arg(formatTimestamp(caption->startTime)) + fault;
    };
    if (!showsImageData(*caption)) {
        throw named(" shows no object");
    }
    const CompositionObjectBD& shown = *shownObject(*caption);
    if (shown.paletteId >= caption->palettes.size() || caption->palettes[shown.paletteId].isEmpty()) {
        throw named(": Palette ID out of bounds.");
    }
    if (shown.width > caption->screenWidth || shown.height > caption->screenHeight) {
        throw named(QString(": Subpicture too large: %1x%2 at offset 0x%3")
                        .arg(shown.width)
                        .arg(shown.height)
                        .arg(hex8(shown.fragments.first().offset)));
    }
    DecodedCaption decoded;
    decoded.palette = decodeCaptionPalette(*caption, context);
    PixelCounts counts;
    decoded.bitmap = decodeObjectImage(caption, decoded.palette.mostTransparentIndex(), &counts, *context.log);
    const CompositionObjectBD* object = shownObject(*caption);
    if (object->width == 1920 && object->height == 1080) {
        visibleArea(caption, decoded);
        counts.exact = false;
    }
    decoded.primaryColorIndex =
        counts.exact ? Bitmap::primaryColorIndex(counts.perIndex, decoded.palette, context.settings.alphaThreshold)
                     : decoded.bitmap.primaryColorIndex(decoded.palette, context.settings.alphaThreshold);
    return decoded;
}

Palette SupBD::decodeCaptionPalette(const SubPictureBD& caption, const FormatContext& context) const
{
    const int paletteId = shownObject(caption)->paletteId;
    Palette palette(256, context.settings.useBT601);
    bool fadeOut = false;
    QVector<uchar> entries;
    for (const PaletteRefBD& reference : caption.palettes[paletteId]) {
        const int length = reference.entryCount * 5;
        entries.resize(length);
        reader->readBlock(reference.offset, entries, length);
        for (int k = 0; k < length; k += 5) {
            const int index = entries[k];
            int y = entries[k + 1];
            int cr = entries[k + 2];
            int cb = entries[k + 3];
            if (context.settings.swapCrCb) {
                std::swap(cr, cb);
            }
            const int alpha = entries[k + 4];
            if (alpha < palette.alpha(index)) {
                fadeOut = true;
            } else {
                if (alpha < context.settings.alphaCrop) {
                    y = 16;
                    cb = 128;
                    cr = 128;
                }
                palette.setAlpha(index, alpha);
            }
            palette.setYCbCr(index, y, cb, cr);
        }
    }
    if (fadeOut) {
        context.log->printWarning("fade out detected -> patched palette\n");
    }
    return palette;
}

Bitmap SupBD::decodeObjectImage(SubPictureBD* caption, int fillIndex, PixelCounts* counts, MessageLog& log) const
{
    const CompositionObjectBD& object = *shownObject(*caption);
    // Not filled here: the decoding fills what the data leaves out.
    Bitmap bitmap(object.width, object.height);
    decodeRunLengths(objectData(object), bitmap, fillIndex, counts, log);

    caption->setImageWidth(object.width);
    caption->setImageHeight(object.height);
    caption->setXOffset(object.x);
    caption->setYOffset(object.y);
    return bitmap;
}

QVector<uchar> SupBD::objectData(const CompositionObjectBD& object) const
{
    // The fragments joined; most objects have only one, which is read in place.
    QVector<uchar> rle;
    if (object.fragments.size() == 1) {
        rle.resize(object.rleSize);
        reader->readBlock(object.fragments.first().offset, rle, object.rleSize);
    } else {
        rle.reserve(object.rleSize);
        QVector<uchar> part;
        for (const RleFragment& fragment : object.fragments) {
            part.resize(fragment.size);
            reader->readBlock(fragment.offset, part, fragment.size);
            rle += part;
        }
    }
    return rle;
}

bool SupBD::codesWholeImage(const QVector<uchar>& rle, int width, int height)
{
    const uchar* data = rle.constData();
    const int size = rle.size();
    int lines = 0;
    qint64 pixels = 0;  // in the current line
    for (int i = 0; i < size;) {
        if (data[i] != 0) {
            ++pixels;
            ++i;
            continue;
        }
        if (i + 1 >= size) {
            return false;
        }
        const int code = data[i + 1];
        if (code == 0) {
            if (pixels != width) {
                return false;
            }
            ++lines;
            pixels = 0;
            i += 2;
            continue;
        }
        const EscapedRun run = escapedRun(data, i, size);
        if (run.bytes == 0) {
            return false;
        }
        pixels += run.length;
        i += run.bytes;
    }
    // The last line may go without its end of line.
    if (pixels > 0) {
        if (pixels != width) {
            return false;
        }
        ++lines;
    }
    return lines == height;
}

void SupBD::decodeRunLengths(const QVector<uchar>& rle, Bitmap& bitmap, int fillIndex, PixelCounts* counts,
                             MessageLog& log)
{
    const qint64 width = bitmap.width();
    // Counted in a local table: the compiler need not fear that pixel stores change it.
    std::array<qint64, 256> perIndex{};
    // What the runs left out of the image's columns is the fill.
    const auto countFill = [&]() {
        qint64 written = 0;
        for (const qint64 count : perIndex) {
            written += count;
        }
        perIndex[fillIndex] += width * bitmap.height() - written;
        counts->perIndex = perIndex;
    };
    if (bitmap.isNull()) {
        countFill();
        return;
    }
    const qint64 stride = bitmap.bytesPerLine();
    const qint64 total = stride * bitmap.height();
    uchar* pixels = bitmap.scanLine(0);
    qint64 position = 0;
    qint64 lineStart = 0;  // the position at the last end of line
    // Runs that end at or before it stay inside the current row's columns and inside the image.
    const auto rowLimit = [&] { return std::min(position - position % stride + width, total); };
    qint64 limit = rowLimit();
    // Every pixel before it has been written or filled. Runs write from the position on, which only
    // jumps at the end of a line: what such a jump passes over, and what follows the last run, is
    // filled.
    qint64 filled = 0;
    const auto fillTo = [&](qint64 end) {
        filled = std::max(filled, std::min(position, total));
        if (end > filled) {
            std::memset(pixels + filled, fillIndex, static_cast<size_t>(end - filled));
            filled = end;
        }
    };
    const uchar* data = rle.constData();
    const int size = rle.size();
    int i = 0;
    while (i < size) {
        int colour = data[i];
        int length = 1;
        if (colour != 0) {
            // Pixels one by one inside their row, the commonest codes of text.
            if (position < limit) {
                do {
                    pixels[position++] = static_cast<uchar>(colour);
                    ++perIndex[colour];
                    colour = ++i < size ? data[i] : 0;
                } while (colour != 0 && position < limit);
                continue;
            }
            ++i;
        } else {
            if (i + 1 >= size) {
                log.printWarning("run-length data ends inside a code -> rest ignored\n");
                break;
            }
            const int code = data[i + 1];
            if (code == 0) {
                // A line of exactly stride pixels has already reached the next row.
                const qint64 next = position / stride * stride + (position - lineStart < stride ? stride : 0);
                if (next < position) {
                    counts->exact = false;
                }
                fillTo(std::min(next, total));
                position = next;
                lineStart = next;
                limit = rowLimit();
                i += 2;
                continue;
            }
            const EscapedRun run = escapedRun(data, i, size);
            if (run.bytes == 0) {
                log.printWarning("run-length data ends inside a code -> rest ignored\n");
                break;
            }
            length = run.length;
            colour = run.colour;
            i += run.bytes;
        }
        // A run inside its row, as most are.
        if (position + length <= limit) {
            fillBytes(pixels + position, colour, length);
            perIndex[colour] += length;
            position += length;
            continue;
        }
        // Data that runs past the image is written up to its last pixel.
        const bool overflow = position + length > total;
        if (overflow) {
            length = static_cast<int>(std::max<qint64>(total - position, 0));
        }
        fillBytes(pixels + position, colour, length);
        // Count only what lands in the image's columns, not in the row padding.
        qint64 visible = 0;
        for (qint64 p = position, left = length; left > 0;) {
            const qint64 at = p % stride;
            const qint64 inRow = std::min(left, stride - at);
            visible += std::max<qint64>(0, std::min(inRow, width - at));
            p += inRow;
            left -= inRow;
        }
        perIndex[colour] += visible;
        position += length;
        limit = rowLimit();
        if (overflow) {
            log.printWarning("run-length data exceeds the image -> rest ignored\n");
            break;
        }
    }
    fillTo(total);
    countFill();
}

void SupBD::visibleArea(SubPictureBD* caption, DecodedCaption& decoded)
{
    const Bitmap& decodedBitmap = decoded.bitmap;
    // Visible is anything but transparent black, so entries that the alpha crop blackened count.
    bool visible[256];
    for (int i = 0; i < 256; ++i) {
        visible[i] = decoded.palette.argb(i) != 0;
    }
    const int width = decodedBitmap.width();
    const int height = decodedBitmap.height();
    const auto rowIsVisible = [&](int y) {
        const uchar* row = decodedBitmap.constScanLine(y);
        return std::any_of(row, row + width, [&](uchar index) { return visible[index]; });
    };

    int y1 = 0;
    while (y1 < height && !rowIsVisible(y1)) {
        ++y1;
    }
    if (y1 == height) {
        // Nothing to show: keep the object as it is rather than crop it to a negative width.
        return;
    }
    int y2 = height - 1;
    while (!rowIsVisible(y2)) {
        --y2;
    }
    const int yMin = std::max(y1 - cropMargin, 0);
    const int yMax = std::min(y2 + cropMargin, height - 1);

    int xMin = width;
    int xMax = 0;
    for (int y = yMin; y <= yMax; ++y) {
        const uchar* row = decodedBitmap.constScanLine(y);
        // Only a pixel left of the current bound moves it, and only the row's first such pixel.
        for (int x = 0; x < xMin; ++x) {
            if (visible[row[x]]) {
                xMin = std::max(x - cropMargin, 0);
                break;
            }
        }
        for (int x = width - 1; x > xMax; --x) {
            if (visible[row[x]]) {
                xMax = std::min(x + cropMargin, width - 1);
                break;
            }
        }
    }
    const int w = xMax - xMin + 1;
    const int h = yMax - yMin + 1;
    caption->setXOffset(xMin);
    caption->setYOffset(yMin);
    caption->setImageWidth(w);
    caption->setImageHeight(h);
    caption->windowX = xMin;
    caption->windowY = yMin;
    caption->windowWidth = w;
    caption->windowHeight = h;
    decoded.bitmap = decodedBitmap.crop(xMin, yMin, w, h);
}

// ---------------------------------------------------------------------------------------------------
// Writing

int SupBD::frameRateCode(double fps)
{
    if (fps == 24.0) {
        return 0x20;
    }
    if (fps == 25.0) {
        return 0x30;
    }
    if (fps == 30000.0 / 1001.0) {
        return 0x40;
    }
    if (fps == 50.0) {
        return 0x60;
    }
    if (fps == 60000.0 / 1001.0) {
        return 0x70;
    }
    return 0x10;
}

QVector<uchar> SupBD::encodeRle(const Bitmap& bitmap)
{
    QVector<uchar> out;
    const int width = bitmap.width();
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* row = bitmap.constScanLine(y);
        int x = 0;
        while (x < width) {
            const int colour = row[x];
            int run = 1;
            while (x + run < width && row[x + run] == colour) {
                ++run;
            }
            if (colour != 0 && run <= 2) {
                out.append(static_cast<uchar>(colour));
                if (run == 2) {
                    out.append(static_cast<uchar>(colour));
                }
            } else {
                run = std::min(run, 0x3FFF);
                out.append(0);
                if (run <= 63) {
                    out.append(static_cast<uchar>((colour == 0 ? 0x00 : 0x80) | run));
                } else {
                    out.append(static_cast<uchar>((colour == 0 ? 0x40 : 0xC0) | run >> 8));
                    out.append(static_cast<uchar>(run));
                }
                if (colour != 0) {
                    out.append(static_cast<uchar>(colour));
                }
            }
            x += run;
        }
        out.append(0);
        out.append(0);
    }
    return out;
}


void SupBD::renumberCaption(QVector<uchar>& bytes, int compositionNumber)
{
    int number = compositionNumber;
    for (int offset = 0; offset + headerSize <= bytes.size();) {
        const int size = (bytes[offset + 11] << 8) | bytes[offset + 12];
        // The composition number is the PCS's word after its screen size and frame rate.
        if (bytes[offset + 10] == PCS && size >= 7 && offset + headerSize + 7 <= bytes.size()) {
            putWord(bytes, offset + headerSize + 5, number++);
        }
        offset += headerSize + size;
    }
}

QVector<uchar> SupBD::encodeCaption(SubPicture* caption, Bitmap& bitmap, Palette& palette, const FormatContext& context)
{
    if (palette.size() > 255 && palette.alpha(255) != 0) {
        QImage argb = bitmap.toARGB(palette);
        Bitmap reduced(bitmap.width(), bitmap.height());
        ColorQuantizer quantizer;
        QVector<QRgb> colours = quantizer.quantize(argb, reduced, bitmap.width(), bitmap.height(), 255, false, false);
        context.log->print(QString("Palette had to be reduced from %1 to %2 entries.\n")
                               .arg(palette.size())
                               .arg(colours.size()));
        if (colours.size() > 255) {
            context.log->printWarning("Quantizer failed.\n");
            colours.resize(255);
        }
        // The colour space stays that of the palette replaced.
        Palette reducedPalette(colours.size(), palette.usesBT601());
        for (int i = 0; i < colours.size(); ++i) {
            reducedPalette.setARGB(i, colours[i]);
        }
        palette = reducedPalette;
        bitmap = reduced;
    }

    const QVector<uchar> rle = encodeRle(bitmap);
    const int rleSize = rle.size();
    const int continuations = rleSize <= firstObjectPart ? 0 : (rleSize - firstObjectPart) / nextObjectPart + 1;
    const int highest = highestUsedIndex(bitmap, palette.size());

    const int w = bitmap.width();
    const int h = bitmap.height();
    const int screenWidth = caption->screenWidth;
    const int screenHeight = caption->screenHeight - 2 * context.settings.cropOfsY;
    int y = caption->yOffset() - context.settings.cropOfsY;
    y = y < 0 ? 0 : std::min(y, screenHeight - h);
    // An image taller or wider than the screen starts at its top or left edge.
    y = std::max(y, 0);
    const int x = std::max(0, std::min(caption->xOffset(), screenWidth - w));

    const qint64 pixels = static_cast<qint64>(w) * h;
    const qint64 decodeTime = (9 * pixels + 3199) / 3200;
    const qint64 screenTime = (9 * static_cast<qint64>(caption->screenWidth) * caption->screenHeight + 3199) / 3200;
    const qint64 transferTime = (9 * pixels + 1599) / 1600;
    const qint64 start = caption->startTime;
    const qint64 end = caption->endTime;
    const qint64 objectTime = start - screenTime - decodeTime + transferTime;
    const int frameRate = frameRateCode(context.settings.fpsTrg);

    QVector<uchar> pcsObjectTemplate = fromTable(pcsObjectTable);
    QVector<uchar> pcsEmptyTemplate = fromTable(pcsEmptyTable);
    QVector<uchar> odsFirstTemplate = fromTable(odsFirstTable);
    QVector<uchar> odsNextTemplate = fromTable(odsNextTable);
    QVector<uchar> wdsTemplate = fromTable(wdsTable);
    QVector<uchar> out;
    out.reserve(headerSize * (8 + continuations) + 19 + 11 + 2 * 10 + 11 + 4 * continuations +
                (2 + 5 * (highest + 1)) + rleSize);

    putWord(pcsObjectTemplate, 0, screenWidth);
    putWord(pcsObjectTemplate, 2, screenHeight);
    pcsObjectTemplate[4] = static_cast<uchar>(frameRate);
    putWord(pcsObjectTemplate, 5, caption->compositionNumber);
    pcsObjectTemplate[14] = caption->forced ? 0x40 : 0x00;
    putWord(pcsObjectTemplate, 15, x);
    putWord(pcsObjectTemplate, 17, y);
    writeSegmentHeader(out, PCS, start, pcsObjectTemplate.size());
    append(out, pcsObjectTemplate.constData(), pcsObjectTemplate.size());

    putWord(wdsTemplate, 2, x);
    putWord(wdsTemplate, 4, y);
    putWord(wdsTemplate, 6, w);
    putWord(wdsTemplate, 8, h);
    writeSegmentHeader(out, WDS, start - decodeTime, wdsTemplate.size());
    append(out, wdsTemplate.constData(), wdsTemplate.size());

    writeSegmentHeader(out, PDS, start - screenTime - decodeTime, 2 + 5 * (highest + 1));
    out.append(0);
    out.append(0);
    const QVector<uchar> luma = palette.y();
    const QVector<uchar> blue = palette.cb();
    const QVector<uchar> red = palette.cr();
    for (int i = 0; i <= highest; ++i) {
        // An entry the palette lacks (only an empty palette has none) is written transparent black.
        const bool present = i < palette.size();
        const uchar entry[] = {static_cast<uchar>(i), present ? luma[i] : uchar(16), present ? red[i] : uchar(128),
                               present ? blue[i] : uchar(128), present ? uchar(palette.alpha(i)) : uchar(0)};
        append(out, entry, 5);
    }

    const int firstPart = std::min(rleSize, firstObjectPart);
    odsFirstTemplate[3] = continuations == 0 ? 0xC0 : 0x80;
    const int dataLength = rleSize + 4;
    odsFirstTemplate[4] = static_cast<uchar>(dataLength >> 16);
    putWord(odsFirstTemplate, 5, dataLength);
    putWord(odsFirstTemplate, 7, w);
    putWord(odsFirstTemplate, 9, h);
    writeSegmentHeader(out, ODS, objectTime, odsFirstTemplate.size() + firstPart);
    append(out, odsFirstTemplate.constData(), odsFirstTemplate.size());
    append(out, rle.constData(), firstPart);
    int written = firstPart;
    for (int c = 1; c <= continuations; ++c) {
        const int part = std::min(rleSize - written, nextObjectPart);
        odsNextTemplate[3] = c == continuations ? 0x40 : 0x00;
        writeSegmentHeader(out, ODS, objectTime, odsNextTemplate.size() + part);
        append(out, odsNextTemplate.constData(), odsNextTemplate.size());
        append(out, rle.constData() + written, part);
        written += part;
    }
    writeSegmentHeader(out, END, objectTime, 0);

    putWord(pcsEmptyTemplate, 0, screenWidth);
    putWord(pcsEmptyTemplate, 2, screenHeight);
    pcsEmptyTemplate[4] = static_cast<uchar>(frameRate);
    putWord(pcsEmptyTemplate, 5, caption->compositionNumber + 1);
    writeSegmentHeader(out, PCS, end, pcsEmptyTemplate.size());
    append(out, pcsEmptyTemplate.constData(), pcsEmptyTemplate.size());
    writeSegmentHeader(out, WDS, end - decodeTime, wdsTemplate.size());
    append(out, wdsTemplate.constData(), wdsTemplate.size());
    writeSegmentHeader(out, END, end - decodeTime, 0);
    return out;
}
