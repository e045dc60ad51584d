// Hostile and damaged inputs converted from the command line to every output format: a caption that
// cannot be shown, or a damaged part of a stream, costs only its own caption, which a warning names;
// and nothing written ever lies outside the screen.

#include "tests/commandline_support.h"
#include "tests/pgs_fixtures.h"
#include "tests/pngchunks.h"
#include "tests/suphd_fixtures.h"
#include "tests/written_streams.h"

#include <QImage>
#include <QtTest>

using namespace pgs_fixtures;
using namespace written_streams;

namespace {

// A 100 x 20 image at this place ends at 400 across and 520 down, inside the 720 x 576 screen, so
// events using it give no reason for a warning.
const QString plainGraphic = QStringLiteral("Width=\"100\" Height=\"20\" X=\"300\" Y=\"500\"");

// Four captions on a 720 x 480 screen, 1, 3, 5 and 7 s into the stream; the display set of the second
// is made by damage (null: an intact one).
QByteArray pgsStream(void (*damage)(Pgs&, quint32 start, int compositionNumber))
{
    Pgs pgs;
    for (int i = 0; i < 4; ++i) {
        const quint32 start = quint32(90000 * (2 * i + 1));
        // Each caption takes two composition numbers, one to show it and one to clear it, so the
        // second is given 2 and its clearing set 3.
        if (i == 1 && damage)
            damage(pgs, start, 2 * i);
        else
            pgs.caption(start, start + 90000, 2 * i, 40, 12, plainRle(40, 12, 1));
    }
    return pgs.bytes;
}

// Times and width are those of an intact caption; only the height is 0 and the pixel data empty,
// so the stream stays readable and just the image is missing.
void objectOfHeightZero(Pgs& pgs, quint32 start, int compositionNumber)
{
    pgs.caption(start, start + 90000, compositionNumber, 40, 0, QByteArray());
}

// The display set is built segment by segment so that its composition can name object 5 while no
// such object is added. The palette, the end segment and the clearing set a second later are still
// there, which leaves the reference as the only damage.
void compositionNamingMissingObject(Pgs& pgs, quint32 start, int compositionNumber)
{
    Pgs::Composition composition;
    composition.compositionNumber = compositionNumber;
    composition.objectId = 5;
    pgs.pcs(start, composition);
    pgs.pds(start, 0, {{1, 235, 128, 128, 255}});
    pgs.ods(start, 0, 0xC0, 40, 12, plainRle(40, 12, 1));
    pgs.end(start);
    pgs.clear(start + 90000, compositionNumber + 1);
}

// Three HD-DVD captions, the second with its caption area reversed.
QByteArray hdDvdStream()
{
    suphd_fixtures::PacketSpec spec;
    spec.rows = suphd_fixtures::pattern(320, 24);
    QByteArray stream;
    for (int i = 0; i < 3; ++i) {
        spec.pts = 90000 * (2 * i + 1);
        const QByteArray packet = suphd_fixtures::buildPacket(spec);
        // Intact packets stand on both sides of the damaged one, so the reader has to find its way
        // to the third caption after refusing the second.
        stream += i == 1 ? suphd_fixtures::withReversedArea(packet) : packet;
    }
    return stream;
}

} // namespace

// The inputs are all made once in initTestCase(), each with its damage among intact captions
// except for one stream that has nothing to show. convert() runs them through the four formats,
// checks exit code and messages, and reads the output back; the last test looks at how the
// captions after a skipped one are numbered.
class TestCommandLineHostile : public QObject
{
    Q_OBJECT

    CommandLine cli;
    // Most runs also use this as their working directory, which is why inputs and outputs can be
    // given to the program by bare name.
    QTemporaryDir folder;

    QString path(const QString& name) const { return folder.filePath(name); }

private slots:
    // Qt Test calls this before convert_data(), which needs idLine from here, and runs no test
    // function if a check in it fails.
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
        QImage caption(100, 20, QImage::Format_ARGB32);
        caption.fill(qRgba(230, 230, 230, 255));
        QVERIFY(writeFile(path("caption.png"), pngOf(caption)));
        // A few hundred bytes whose header declares 20000 x 20000 pixels.
        QVERIFY(writeFile(path("huge.png"), pngchunks::withHeaderSize(pngOf(caption), 20000, 20000)));

        const QPair<QString, QString> plain{plainGraphic, "caption.png"};
        // The oversized image sits between two plain events, so exactly caption 2 must go and
        // caption 3 must still be written.
        QVERIFY(writeFile(path("huge.xml"), bdnDocument({plain, {plainGraphic, "huge.png"}, plain})));
        // Adding the image's width to an X of 2147483647 would overflow an int, so these values
        // reach any placement arithmetic done before the range check. Each event pairs one limit
        // with the opposite one, covering both ends of both axes.
        QVERIFY(writeFile(path("limits.xml"),
                          bdnDocument({plain,
                                       {"Width=\"100\" Height=\"20\" X=\"2147483647\" Y=\"-2147483648\"", "caption.png"},
                                       {"Width=\"100\" Height=\"20\" X=\"-2147483648\" Y=\"2147483647\"", "caption.png"}})));
        // Once the image's own 100 x 20 replaces the bad size, event 3 would reach 750 across and
        // 590 down on a 720 x 576 screen. The case therefore covers placement after the size is
        // replaced, not only the size itself.
        QVERIFY(writeFile(path("sizes.xml"),
                          bdnDocument({plain, {"Width=\"-2147483648\" Height=\"0\" X=\"300\" Y=\"500\"", "caption.png"},
                                       {"Width=\"0\" Height=\"-7\" X=\"650\" Y=\"570\"", "caption.png"}})));

        QVERIFY(writeFile(path("empty.sup"), pgsStream(objectOfHeightZero)));
        // With both captions empty the export is left with nothing to write, which has to end as a
        // failure and not as an empty file.
        Pgs nothingToShow;
        objectOfHeightZero(nothingToShow, 90000, 0);
        objectOfHeightZero(nothingToShow, 3 * 90000, 2);
        QVERIFY(writeFile(path("allempty.sup"), nothingToShow.bytes));
        QVERIFY(writeFile(path("missing.sup"), pgsStream(compositionNamingMissingObject)));
        QVERIFY(writeFile(path("hd.sup"), hdDvdStream()));

        // A VobSub of four captions by our own writer, then an "id" line without its index before
        // the second time stamp.
        QVERIFY(writeFile(path("intact.sup"), pgsStream(nullptr)));
        const CommandLineResult vobSub = cli.run({"-o", "intact.sub", "intact.sup"}, folder.path());
        QVERIFY2(vobSub.exitCode == 0, qPrintable(vobSub.standardOutput));
        QFile index(path("intact.idx"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = index.readAll().split('\n');
        int second = -1;
        // The loop stops at the second "timestamp:" line. The prefix test comes first in the
        // condition, so other lines do not raise the count.
        for (int i = 0, seen = 0; i < lines.size() && second < 0; ++i) {
            if (lines[i].startsWith("timestamp:") && ++seen == 2)
                second = i;
        }
        QVERIFY(second > 0);
        // The insertion pushes the time stamp down one line, so all four captions are still in the
        // index.
        lines.insert(second, "id: fr");
        QVERIFY(writeFile(path("noindex.idx"), lines.join('\n')));
        // An index and its data file share a base name, so the altered index needs its own copy of
        // the .sub.
        QVERIFY(copyFile(path("intact.sub"), path("noindex.sub")));
        idLine = second + 1;
    }

    void convert_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("captions");  // -1: the export fails
        // These are pieces of text that must each occur in the output, not the full log. A message
        // with an offset in it is split around the offset.
        QTest::addColumn<QStringList>("lines");

        struct Case
        {
            const char* name;
            QString source;
            int captions;
            QStringList lines;
        };
        // The expected positions follow from the 100 x 20 image on the 720 x 576 screen: the
        // largest X is 720 - 100 = 620 and the largest Y is 576 - 20 = 556. A wrong position or
        // size is replaced and keeps its caption, so those cases expect all 3, while an unusable
        // image costs one.
        const QVector<Case> cases = {
            {"image header larger than the screen", "huge.xml", 2,
             {QStringLiteral("WARNING: File: '%1' is 20000x20000, larger than the 720x576 screen of its stream: "
                             "caption 2 at 00:00:03.000 is skipped\n")
                  .arg(path("huge.png"))}},
            {"positions at the int limits", "limits.xml", 3,
             {"WARNING: Event 2: X 2147483647 puts the image outside the screen, moved to 620\n",
              "WARNING: Event 2: Y -2147483648 puts the image outside the screen, moved to 0\n",
              "WARNING: Event 3: X -2147483648 puts the image outside the screen, moved to 0\n",
              "WARNING: Event 3: Y 2147483647 puts the image outside the screen, moved to 556\n"}},
            {"negative and zero sizes", "sizes.xml", 3,
             {"WARNING: Event 2: Width -2147483648 is out of range 1 - 720, the image's own size is used\n",
              "WARNING: Event 2: Height 0 is out of range 1 - 576, the image's own size is used\n",
              "WARNING: Event 3: Height -7 is out of range 1 - 576, the image's own size is used\n"}},
            {"PGS object of height 0", "empty.sup", 3,
             {"WARNING: Caption 2 at 00:00:03.000 has an empty image: caption 2 at 00:00:03.000 is skipped\n"}},
            {"PGS objects all of height 0", "allempty.sup", -1,
             {"WARNING: Caption 1 at 00:00:01.000 has an empty image: caption 1 at 00:00:01.000 is skipped\n",
              "WARNING: Caption 2 at 00:00:03.000 has an empty image: caption 2 at 00:00:03.000 is skipped\n",
              "ERROR: Caption 1 at 00:00:01.000 has an empty image\n"}},
            {"PGS composition naming a missing object", "missing.sup", 3,
             {"WARNING: Object ID 5 of the display set ending at offset 0x", ": caption 2 at 00:00:03.000 is skipped\n"}},
            {"HD-DVD packet with a reversed area", "hd.sup", 2,
             {"WARNING: Invalid caption area (100, 800) - (0, 823) at index ",
              ": caption 2 of the packet at index 0000"}},
            {"index id line without its index", "noindex.idx", 4,
             {QStringLiteral("WARNING: Missing index key: fr (line %1) -> ignored\n").arg(idLine)}},
        };
        for (const Case& c : cases) {
            for (const char* suffix : {"sub", "ifo", "sup", "xml"})
                QTest::addRow("%s to %s", c.name, suffix) << c.source << QString(suffix) << c.captions << c.lines;
        }
    }

    void convert()
    {
        QFETCH(QString, source);
        QFETCH(QString, suffix);
        QFETCH(int, captions);
        QFETCH(QStringList, lines);
        // An "ifo" run also writes a .sup, so the suffix in the base name keeps it apart from the
        // "sup" run of the same source.
        const QString base = QStringLiteral("out_%1_%2").arg(QFileInfo(source).completeBaseName(), suffix);
        QStringList arguments{"-o", base + '.' + suffix, source};
        // A DVD SUP's IFO knows no screen but the DVD ones: an HD stream is converted to one.
        if (suffix == "ifo" && source == "hd.sup")
            arguments = QStringList{"--resolution", "576"} + arguments;
        const CommandLineResult result = cli.run(arguments, folder.path());
        // Joining both streams lets a case list its warnings and its error together, whichever
        // stream each was written to.
        const QString output = result.standardOutput + result.standardError;
        QCOMPARE(result.exitCode, captions < 0 ? 1 : 0);
        for (const QString& line : lines)
            QVERIFY2(output.contains(line), qPrintable(output));
        // This applies to the failing case too, since it comes before the branch on captions.
        QVERIFY2(!output.contains("discarded") && !output.contains("could not be written") &&
                     !output.contains("does not fit"),
                 qPrintable(output));

        if (captions < 0) {
            // Filtering by the base name catches every file of the run, companions and numbered
            // images included, so a failed export must leave none of them.
            QVERIFY2(filesIn(folder.path()).filter(base).isEmpty(), qPrintable(filesIn(folder.path()).join(' ')));
            return;
        }
        const WrittenStream written = readOutput(path(base + '.' + suffix), suffix);
        QCOMPARE(written.captions, captions);
        QVERIFY2(written.faults.isEmpty(), qPrintable(written.faults.join('\n')));
    }

    // The captions after one left out are numbered on as if it had never been there: the composition
    // numbers of SUP(BD) run on, and the document names exactly the images written, which keep their
    // numbers.
    void captionsAfterOneLeftOutKeepTheirNumbers()
    {
        // The second of the four captions in empty.sup has no pixels, so the gap falls in the
        // middle and two captions follow it.
        QCOMPARE(cli.run({"-o", "numbered.sup", "empty.sup"}, folder.path()).exitCode, 0);
        QFile stream(path("numbered.sup"));
        QVERIFY(stream.open(QIODevice::ReadOnly));
        const QByteArray bytes = stream.readAll();
        QVector<int> compositionNumbers;
        // The walk goes from segment to segment, each with a 13-byte header. It moves on by at
        // least 13 bytes even for an empty payload, so it ends for any content.
        for (int offset = 0; offset + 13 <= bytes.size();) {
            // The casts to uchar matter where char is signed: a byte of 0x80 or more would
            // otherwise turn negative and spoil the size. Bytes 0x01 and 0x2C give 300.
            const int size = (uchar(bytes[offset + 11]) << 8) | uchar(bytes[offset + 12]);
            // Type 0x16 is a presentation composition, whose number lies 5 bytes into the payload,
            // at offsets 18 and 19. Asking for 7 payload bytes keeps both inside the data.
            if (uchar(bytes[offset + 10]) == 0x16 && offset + 13 + 7 <= bytes.size())
                compositionNumbers << ((uchar(bytes[offset + 18]) << 8) | uchar(bytes[offset + 19]));
            offset += 13 + size;
        }
        // Three captions, each shown and cleared, use six numbers. Numbers carried over from the
        // source would jump from 1 to 4.
        QCOMPARE(compositionNumbers, (QVector<int>{0, 1, 2, 3, 4, 5}));

        QCOMPARE(cli.run({"-o", "numbered.xml", "empty.sup"}, folder.path()).exitCode, 0);
        // Unlike the composition numbers, image names keep the gap: 0002 belongs to the skipped
        // caption and is not given to the next one.
        const QStringList images{"numbered_0001.png", "numbered_0003.png", "numbered_0004.png"};
        QCOMPARE(filesIn(folder.path()).filter(QRegularExpression("^numbered_.*png$")), images);
        QFile document(path("numbered.xml"));
        QVERIFY(document.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(document.readAll());
        // The count and the loop work together: three references in all, and each of the three
        // names present, means that each image is named once and nothing else is.
        QCOMPARE(text.count(".png<"), images.size());
        for (const QString& image : images)
            QVERIFY2(text.contains(">" + image + "<"), qPrintable(text));
    }

private:
    // Only the "noindex.idx" case reads this, to complete its expected warning.
    int idLine = 0;
};

QTEST_GUILESS_MAIN(TestCommandLineHostile)
#include "test_commandline_hostile.moc"
