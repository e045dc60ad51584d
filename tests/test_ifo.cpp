/*
 * Tests IfoFile in two ways. First it reads back its own output, compares the bytes with a fixed
 * layout and patches or cuts files to provoke errors. Then it sets IfoFile against spumux,
 * dvdauthor and ffmpeg: a title set authored by them must be read with the right colours, and
 * ffmpeg must draw a caption in the palette IfoFile wrote. The tests share one temporary folder
 * and one muxed caption stream, which authorTitleSet makes on first use and renderCaption then
 * needs.
 */
#include "core/bufferedfilereader.h"
#include "core/palette.h"
#include "formats/dvd/ifofile.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// Sixteen clearly coloured entries, no greys; with Cr and Cb swapped each would be far off.
const QVector<QRgb> vividColors = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff,
                                   0xff8000, 0x8000ff, 0x00ff80, 0xff0080, 0x80ff00, 0x0080ff,
                                   0xc04000, 0x4000c0, 0x00c040, 0xc00040};

// Reversing gives entry i the colour of entry 15 - i: entry 0 becomes 0xc00040 instead of red.
// With 16 distinct colours no entry keeps its own, so the two palettes cannot be mistaken for each
// other.
Palette vividPalette(bool reversed)
{
    Palette palette(16, true);
    for (int i = 0; i < 16; ++i) {
        // The colour table carries no alpha, so it is set to opaque here.
        palette.setARGB(i, 0xff000000u | vividColors[reversed ? 15 - i : i]);
    }
    return palette;
}

// The tolerance holds for each channel by itself. It absorbs the rounding of a trip through 8-bit
// YCbCr.
bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Drops alpha and pads to six digits, so 0x0000ff gives "0000ff". The palette files for dvdauthor
// are written with it too, not just the failure messages.
QString hex(QRgb color)
{
    return QString("%1").arg(color & 0xffffff, 6, 16, QChar('0'));
}

// A file that cannot be opened gives an empty array, which then fails the caller's comparison.
QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

IfoFile readIfo(const QString& fileName)
{
    BufferedFileReader reader(fileName);
    return IfoFile::read(reader);
}

// Returns the message thrown by the reader, or an empty string if the file was accepted, so a
// damaged file that reads without error also fails the comparison.
QString readFailure(const QString& fileName)
{
    try {
        readIfo(fileName);
    } catch (const QString& message) {
        return message;
    }
    return QString();
}

// The rectangles of the caption image given to spumux: three opaque colours on transparency.
const QVector<QRgb> captionColors = {0xff0000, 0x00ff00, 0xffff00};
// The offsets go into the spumux script and into rectangleCentre, so the caption and the points
// sampled from the frame move together.
constexpr int captionX = 100;
constexpr int captionY = 400;

// Rectangle k covers x from 10 + 60k to 59 + 60k and y from 10 to 49 inside the caption. For k = 1
// the frame position is (195, 430), well away from edges where colours might blend. Change it
// together with the drawing loop in authorTitleSet.
QPoint rectangleCentre(int k)
{
    return QPoint(captionX + 35 + 60 * k, captionY + 30);
}

}  // namespace

class TestIfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void writtenFileReadsBack_data();
    void writtenFileReadsBack();
    void writtenLayout();
    void videoAttributes_data();
    void videoAttributes();
    void damagedFiles_data();
    void damagedFiles();

    void dvdauthorPaletteIsRead_data();
    void dvdauthorPaletteIsRead();
    void ffmpegReadsWrittenPalette();

private:
    // Builds a PAL title set with spumux and dvdauthor under work/name; palette file optional.
    QString authorTitleSet(const QString& name, const QString& paletteFile);
    // The frame at 1.2 s of the spumux stream with its caption drawn in the palette of ifoFile.
    QImage renderCaption(const QString& ifoFile);

    // Holds every file the tests make and deletes them when the test object is destroyed.
    QTemporaryDir work;
    // Path of the muxed stream; empty until authorTitleSet has made it.
    QString captionStream;
};

// When this fails, Qt Test runs none of the test functions, so they can rely on the folder.
void TestIfo::initTestCase()
{
    QVERIFY(work.isValid());
}

// The screen size does not follow the caption height beyond the choice of standard: 1080 lines
// still give 720x576.
void TestIfo::writtenFileReadsBack_data()
{
    QTest::addColumn<int>("captionHeight");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("PAL") << 576 << "de" << 720 << 576;
    QTest::newRow("NTSC") << 480 << "en" << 720 << 480;
    QTest::newRow("720 lines are PAL") << 720 << "ja" << 720 << 576;
    QTest::newRow("1080 lines are PAL") << 1080 << "fr" << 720 << 576;
}

void TestIfo::writtenFileReadsBack()
{
    QFETCH(int, captionHeight);
    QFETCH(QString, language);
    QFETCH(int, width);
    QFETCH(int, height);
    const QString fileName = work.filePath("roundtrip.ifo");
    const Palette palette = vividPalette(false);
    IfoFile::write(fileName, captionHeight, language, palette);

    const IfoFile ifo = readIfo(fileName);
    QCOMPARE(ifo.screenWidth, width);
    QCOMPARE(ifo.screenHeight, height);
    QVERIFY(ifo.hasLanguage);
    QCOMPARE(ifo.languageCode, language);
    // The chain table starts in sector 2, at 2 x 2048 = 0x1000, and its entry points 0x10 further.
    QCOMPARE(ifo.pgcOffset, qint64(0x1010));
    for (int i = 0; i < 16; ++i) {
        // getYCbCr gives Y, Cb, Cr, while the file stores Y, Cr, Cb. A swap made in both write and
        // read would cancel out here; writtenLayout pins the stored order.
        const QVector<int> ycbcr = palette.getYCbCr(i);
        QCOMPARE(ifo.paletteY[i], ycbcr[0]);
        QCOMPARE(ifo.paletteCb[i], ycbcr[1]);
        QCOMPARE(ifo.paletteCr[i], ycbcr[2]);
    }
}

void TestIfo::writtenLayout()
{
    const QString fileName = work.filePath("layout.ifo");
    Palette palette(16, true);
    // Cb and Cr differ in this entry, so their order shows in the bytes. The other entries stay
    // black, where both are 0x80 and a swap would be invisible.
    palette.setYCbCr(3, 0x51, 0x5a, 0xf0);
    IfoFile::write(fileName, 576, "de", palette);

    // Zero but for these bytes.
    QByteArray expected(6144, '\0');
    // Overwrites as many bytes as it inserts, so the array keeps its three sectors of 2048 bytes
    // and later offsets do not shift.
    const auto put = [&](int offset, const char* hexBytes) {
        const QByteArray bytes = QByteArray::fromHex(hexBytes);
        expected.replace(offset, bytes.size(), bytes);
    };
    expected.replace(0, 12, "DVDVIDEO-VTS");
    put(0x0012, "00000004");
    put(0x001C, "00000004");
    put(0x0080, "000007ff");
    // The second number, at 0xCC, is the sector of the chain table: 2 x 2048 = 0x1000.
    // damagedFiles patches it.
    put(0x00C8, "0000000100000002");
    put(0x0100, "5f01");
    // These are the two bytes that videoAttributes patches to change the size read back.
    put(0x0200, "5f01");
    // The last two bytes, 0x64 0x65, are the language "de" in ASCII.
    put(0x0254, "000101006465");
    put(0x0800, "0001");
    put(0x0804, "0000000c");
    put(0x080C, "00010001");
    put(0x1000, "0001");
    // The four bytes at 0x100C hold 0x10, the chain's offset from 0x1000. The chain therefore
    // starts at 0x1010, and its palette 0xA4 later, at 0x10B4.
    put(0x1004, "00000119810000000000001000000101");
    for (int i = 0; i < 16; ++i) {
        // Each entry is 0, Y, Cr, Cb, as DVD players and authoring programs store it.
        put(0x10B4 + 4 * i, i == 3 ? "0051f05a" : "00108080");
    }
    QCOMPARE(readAll(fileName).toHex(), expected.toHex());
}

// Bits 4 and 5 of the first byte select the standard: 0x4f gives 0 (NTSC), 0x5f gives 1 (PAL) and
// 0x2f gives 2. Bits 3 and 4 of the second select the size: 0x01, 0x09, 0x11 and 0x19 give 0 to 3,
// for 720, 704, 352, and 352 with half the lines.
void TestIfo::videoAttributes_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("PAL 720") << QByteArray("\x5f\x01", 2) << 720 << 576;
    QTest::newRow("NTSC 720") << QByteArray("\x4f\x01", 2) << 720 << 480;
    QTest::newRow("NTSC 704") << QByteArray("\x4f\x09", 2) << 704 << 480;
    QTest::newRow("PAL 352 full") << QByteArray("\x5f\x11", 2) << 352 << 576;
    QTest::newRow("NTSC 352x240") << QByteArray("\x4f\x19", 2) << 352 << 240;
    QTest::newRow("PAL 352x288") << QByteArray("\x5f\x19", 2) << 352 << 288;
    QTest::newRow("standard 2 counts as PAL") << QByteArray("\x2f\x01", 2) << 720 << 576;
}

void TestIfo::videoAttributes()
{
    QFETCH(QByteArray, attributes);
    QFETCH(int, width);
    QFETCH(int, height);
    const QString fileName = work.filePath("attributes.ifo");
    IfoFile::write(fileName, 576, "en", vividPalette(false));
    QByteArray bytes = readAll(fileName);
    // Patching a valid file reaches sizes such as 704 and 352, so the reader is tested apart from
    // what write chooses.
    bytes.replace(0x200, 2, attributes);
    writeAll(fileName, bytes);
    const IfoFile ifo = readIfo(fileName);
    QCOMPARE(ifo.screenWidth, width);
    QCOMPARE(ifo.screenHeight, height);
}

// Each row patches bytes, cuts the file or does one of the two; a truncateTo of -1 keeps the full
// length. Patches that contain zero bytes need their length given, or the array would end at the
// first zero.
void TestIfo::damagedFiles_data()
{
    QTest::addColumn<int>("patchOffset");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<int>("truncateTo");
    QTest::addColumn<QString>("message");
    // The rows fill in %1 only. The file name is not known until damagedFiles runs, so %2 stays
    // open for it.
    const QString outOfBounds = "Offset %1 out of bounds for file: '%2'";
    QTest::newRow("wrong identifier") << 9 << QByteArray("X") << -1 << "Not a valid IFO file.";
    QTest::newRow("empty file") << 0 << QByteArray() << 0 << "Not a valid IFO file.";
    QTest::newRow("identifier only") << 0 << QByteArray() << 12 << outOfBounds.arg(0);
    // Leaves 60 of the palette's 64 bytes, so just the last entry is missing. The message still
    // names the start of the palette.
    QTest::newRow("palette cut off") << 0 << QByteArray() << 0x10B4 + 60 << outOfBounds.arg(0x10B4);
    // 0x00200000 sectors are 2^32 bytes: a 32-bit product would wrap to 0 and find a table there.
    QTest::newRow("sector wraps in 32 bits") << 0xCC << QByteArray("\x00\x20\x00\x00", 4) << -1
                                             << outOfBounds.arg(qint64(1) << 32 | 12);
    // The expected offset is 0x100001094. Added in 32 bits it would wrap to 0x1094, which lies
    // inside the file, and the palette would be read from the wrong place.
    QTest::newRow("chain far beyond the end") << 0x100C << QByteArray("\xff\xff\xff\xf0", 4) << -1
                                              << outOfBounds.arg(0x1000 + 0xfffffff0LL + 0xA4);
}

void TestIfo::damagedFiles()
{
    QFETCH(int, patchOffset);
    QFETCH(QByteArray, patch);
    QFETCH(int, truncateTo);
    QFETCH(QString, message);
    const QString fileName = work.filePath("damaged.ifo");
    IfoFile::write(fileName, 576, "en", vividPalette(false));
    QByteArray bytes = readAll(fileName);
    // An empty patch replaces nothing, so the rows that only truncate pass through unchanged.
    bytes.replace(patchOffset, patch.size(), patch);
    if (truncateTo >= 0) {
        bytes.truncate(truncateTo);
    }
    writeAll(fileName, bytes);
    QCOMPARE(readFailure(fileName), message.contains("%2") ? message.arg(fileName) : message);
}

// Returns the path of the title set's IFO file, or an empty string after logging the failing
// tool's error output. Each name has its own folder, so VTS_01 there is the set just authored.
QString TestIfo::authorTitleSet(const QString& name, const QString& paletteFile)
{
    const QString folder = work.filePath(name);
    QDir().mkpath(folder);
    // The stream does not depend on the palette file, so it is made once and reused by later
    // calls.
    if (captionStream.isEmpty()) {
        const QString video = work.filePath("video.mpg");
        // Two seconds of black PAL video with silent sound, long enough to hold the caption shown
        // from 0.5 to 1.5 s.
        const PeerResult made = runPeer("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "color=black:s=720x576:r=25", "-f", "lavfi", "-i",
                                                   "anullsrc=r=48000:cl=stereo", "-t", "2", "-shortest",
                                                   "-target", "pal-dvd", video});
        if (made.exitCode != 0) {
            qWarning("%s", made.standardError.constData());
            return QString();
        }
        QImage caption(200, 60, QImage::Format_ARGB32);
        caption.fill(Qt::transparent);
        for (int k = 0; k < captionColors.size(); ++k) {
            for (int y = 10; y < 50; ++y) {
                for (int x = 10 + 60 * k; x < 60 + 60 * k; ++x) {
                    caption.setPixel(x, y, 0xff000000u | captionColors[k]);
                }
            }
        }
        caption.save(work.filePath("caption.png"));
        QFile script(work.filePath("captions.xml"));
        script.open(QIODevice::WriteOnly);
        // The script names the image without a folder, which is why the path of work is handed to
        // runPeer below.
        script.write(QString("<subpictures><stream><spu start=\"00:00:00.50\" end=\"00:00:01.50\" "
                             "image=\"caption.png\" xoffset=\"%1\" yoffset=\"%2\"/></stream></subpictures>\n")
                         .arg(captionX)
                         .arg(captionY)
                         .toUtf8());
        script.close();
        // Gives the dvdauthor tools their default video standard. It stays set in this process
        // after the first call.
        qputenv("VIDEO_FORMAT", "PAL");
        const PeerResult muxed =
            runPeer("spumux", {"-m", "dvd", "captions.xml"}, readAll(video), 120000, work.path());
        if (muxed.exitCode != 0 || muxed.standardOutput.isEmpty()) {
            qWarning("%s", muxed.standardError.constData());
            return QString();
        }
        // Set only after spumux has succeeded, so after a failure the next call starts again.
        captionStream = work.filePath("captions.mpg");
        writeAll(captionStream, muxed.standardOutput);
    }
    // The leading space lets the attribute follow "<pgc" directly; without a palette file the
    // element is plain "<pgc>" and the colours come from the stream.
    const QString paletteAttribute = paletteFile.isEmpty() ? QString() : QString(" palette=\"%1\"").arg(paletteFile);
    QFile script(folder + "/dvd.xml");
    script.open(QIODevice::WriteOnly);
    script.write(QString("<dvdauthor><vmgm/><titleset><titles><video format=\"pal\"/><subpicture lang=\"de\"/>"
                         "<pgc%1><vob file=\"%2\"/></pgc></titles></titleset></dvdauthor>\n")
                     .arg(paletteAttribute, captionStream)
                     .toUtf8());
    script.close();
    const PeerResult authored = runPeer("dvdauthor", {"-o", folder + "/dvd", "-x", folder + "/dvd.xml"});
    if (authored.exitCode != 0) {
        qWarning("%s", authored.standardError.constData());
        return QString();
    }
    return folder + "/dvd/VIDEO_TS/VTS_01_0.IFO";
}

// Needs captionStream, so authorTitleSet must have succeeded before. Given as an input option,
// -ifo_palette makes the subtitle decoder take its colours from ifoFile. Given as an output
// option, -ss decodes from the start, so the caption that begins at 0.5 s is on screen at 1.2 s.
// Blending in RGB keeps the caption's colours from another YCbCr conversion.
QImage TestIfo::renderCaption(const QString& ifoFile)
{
    const PeerResult rendered =
        runPeer("ffmpeg", {"-v", "error", "-ifo_palette", ifoFile, "-i", captionStream, "-filter_complex",
                           "[0:v]format=rgb24[b];[b][0:s:0]overlay=format=rgb[v]", "-map", "[v]", "-ss", "1.2",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Exactly one RGB frame is 1244160 bytes; another size means no usable picture.
    if (rendered.exitCode != 0 || rendered.standardOutput.size() != 720 * 576 * 3) {
        qWarning("%s", rendered.standardError.constData());
        return QImage();
    }
    // The QImage built on the buffer does not own it, so copy() must take the pixels before
    // rendered goes out of scope.
    return QImage(reinterpret_cast<const uchar*>(rendered.standardOutput.constData()), 720, 576, 720 * 3,
                  QImage::Format_RGB888)
        .copy();
}

void TestIfo::dvdauthorPaletteIsRead_data()
{
    QTest::addColumn<bool>("paletteFile");
    QTest::newRow("the colours of the spumux caption") << false;
    QTest::newRow("a palette file of 16 colours") << true;
}

void TestIfo::dvdauthorPaletteIsRead()
{
    QFETCH(bool, paletteFile);
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("spumux");
    REQUIRE_PEER("dvdauthor");
    QString palette;
    if (paletteFile) {
        palette = work.filePath("palette.rgb");
        QStringList lines;
        for (QRgb color : vividColors) {
            lines << hex(color);
        }
        // One RRGGBB value per line; the .rgb suffix makes dvdauthor read them as RGB rather than
        // YUV.
        writeAll(palette, (lines.join('\n') + '\n').toLatin1());
    }
    const QString ifoFile = authorTitleSet(paletteFile ? "withpalette" : "spumux", palette);
    QVERIFY(!ifoFile.isEmpty());

    const IfoFile ifo = readIfo(ifoFile);
    QCOMPARE(ifo.screenWidth, 720);
    QCOMPARE(ifo.screenHeight, 576);
    QVERIFY(ifo.hasLanguage);
    QCOMPARE(ifo.languageCode, QString("de"));
    QVector<QRgb> read;
    for (int i = 0; i < 16; ++i) {
        read << Palette::ycbcrToRgb(ifo.paletteY[i], ifo.paletteCb[i], ifo.paletteCr[i], true);
    }
    if (paletteFile) {
        for (int i = 0; i < 16; ++i) {
            // With a palette file the order counts as well: entry i must be colour i.
            QVERIFY2(near(read[i], vividColors[i], 4),
                     qPrintable(QString("entry %1: %2, given %3").arg(i).arg(hex(read[i]), hex(vividColors[i]))));
        }
    } else {
        // spumux hands dvdauthor the caption's colours; where in the table each lands is its choice.
        for (QRgb color : captionColors) {
            const bool found = std::any_of(read.begin(), read.end(), [&](QRgb entry) { return near(entry, color, 4); });
            QVERIFY2(found, qPrintable(QString("%1 not in the palette read").arg(hex(color))));
        }
    }
}

// The caption stream stays the same in both renderings and only the IFO file changes, so each
// rectangle keeps its palette index. If the reference shows 0xff8000, entry 6, the reversed
// palette must show colour 15 - 6 = 9, 0xff0080.
void TestIfo::ffmpegReadsWrittenPalette()
{
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("spumux");
    REQUIRE_PEER("dvdauthor");
    // With the peers' own palette file the rendered colour of each rectangle names the palette entry
    // the caption uses for it.
    const QString palette = work.filePath("palette.rgb");
    QStringList lines;
    for (QRgb color : vividColors) {
        lines << hex(color);
    }
    writeAll(palette, (lines.join('\n') + '\n').toLatin1());
    const QString authored = authorTitleSet("reference", palette);
    QVERIFY(!authored.isEmpty());
    const QImage reference = renderCaption(authored);
    QVERIFY(!reference.isNull());

    const QString ours = work.filePath("ours.ifo");
    const Palette reversed = vividPalette(true);
    IfoFile::write(ours, 576, "de", reversed);
    const QImage rendered = renderCaption(ours);
    QVERIFY(!rendered.isNull());

    for (int k = 0; k < captionColors.size(); ++k) {
        const QRgb shown = reference.pixel(rectangleCentre(k));
        // Gives 16 when no colour matches, which the next check stops before the index is used.
        // The colours lie so far apart that at most one can be within 4.
        const int entry = int(std::find_if(vividColors.begin(), vividColors.end(),
                                           [&](QRgb color) { return near(color, shown, 4); }) -
                              vividColors.begin());
        QVERIFY2(entry < 16, qPrintable(QString("reference colour %1").arg(hex(shown))));
        const QRgb expected = reversed.argb(entry);
        const QRgb got = rendered.pixel(rectangleCentre(k));
        QVERIFY2(near(got, expected, 4),
                 qPrintable(QString("rectangle %1 (entry %2): %3, written %4").arg(k).arg(entry).arg(hex(got), hex(expected))));
    }
}

QTEST_MAIN(TestIfo)
#include "test_ifo.moc"
