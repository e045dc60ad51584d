// What the command line tells the user when a conversion cannot go as asked, converted to every output
// format where the cause applies: the message names the true cause (the image reader's reason, the
// times of a caption too late for the index, the file that is write protected, a screen that a DVD
// SUP/IFO cannot hold), and a move or crop the user asks for that would put a caption outside its
// screen keeps it on the screen, at the same place in every output.

#include "tests/commandline_support.h"
#include "tests/pgs_fixtures.h"
#include "tests/pngchunks.h"
#include "tests/writeprotection.h"
#include "tests/written_streams.h"

#include <QImage>
#include <QRect>
#include <QtTest>

using namespace pgs_fixtures;
using namespace written_streams;

namespace {

const QString graphic = QStringLiteral("Width=\"100\" Height=\"20\" X=\"300\" Y=\"500\"");

// Three captions on a screen of 720 x 480 or the size given, the second starting at secondStart (ticks)
// and the third 2 s after it; the first and third 40 x 12 at (10, 400), the second 40 x 100 at (660, 20).
QByteArray pgsStream(quint32 secondStart = 3 * 90000, QSize screen = QSize(720, 480))
{
    Pgs pgs;
    const quint32 starts[] = {90000, secondStart, secondStart + 2 * 90000};
    for (int i = 0; i < 3; ++i) {
        const int height = i == 1 ? 100 : 12;
        pgs.caption(starts[i], starts[i] + 90000, 2 * i, 40, height, plainRle(40, height, 1), false, screen.width(),
                    screen.height(), i == 1 ? QPoint(660, 20) : QPoint(10, 400));
    }
    return pgs.bytes;
}

QString pushedOut(int caption, const QString& value, const QString& movedTo)
{
    return QStringLiteral("WARNING: Caption %1: %2 puts the image outside the screen, moved to %3\n")
        .arg(caption)
        .arg(value, movedTo);
}

} // namespace

class TestCommandLineCauses : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir folder;

    QString path(const QString& name) const { return folder.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(cli.setUp());
        QImage caption(100, 20, QImage::Format_ARGB32);
        caption.fill(qRgba(230, 230, 230, 255));
        QVERIFY(writeFile(path("caption.png"), pngOf(caption)));
        // A header that declares no width: the image reader cannot even tell its size.
        QVERIFY(writeFile(path("broken.png"), pngchunks::withHeaderSize(pngOf(caption), 0, 20)));
        QVERIFY(writeFile(path("damaged.xml"),
                          bdnDocument({{graphic, "caption.png"}, {graphic, "broken.png"}, {graphic, "caption.png"}})));
        // The second caption 14 hours in: its time in ticks needs more than 32 bits.
        QVERIFY(writeFile(path("wrapped.xml"),
                          bdnDocument({{graphic, "caption.png"}, {graphic, "caption.png"}, {graphic, "caption.png"}},
                                      {{"00:00:01:00", "00:00:02:00"},
                                       {"14:00:00:00", "14:00:01:00"},
                                       {"14:00:02:00", "14:00:03:00"}})));
        QVERIFY(writeFile(path("late.sup"), pgsStream(7u * 3600 * 90000)));
        QVERIFY(writeFile(path("moves.sup"), pgsStream()));
        QVERIFY(writeFile(path("hd.sup"), pgsStream(3 * 90000, QSize(1920, 1080))));
    }

    void convert_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("protectedSuffix"); // of a target file made write protected before the run
        QTest::addColumn<QStringList>("lines");       // the output's messages: every error and warning
        QTest::addColumn<QVector<QRect>>("images");   // read back; none when the conversion fails

        struct Case
        {
            const char* name;
            QString source;
            QStringList options;
            QStringList suffixes;
            QString protectedSuffix;
            QStringList lines;
            QVector<QRect> images;
        };
        const QStringList all = {"sub", "ifo", "sup", "xml"};
        const QStringList cropped = {"sub", "ifo", "sup"};
        const auto protectedLine = [this](const char* base, const char* suffix) {
            return QStringLiteral("Target file '%1' is write protected.\n").arg(path(QLatin1String(base) + suffix));
        };
        const QVector<Case> cases = {
            {"damaged PNG header", "damaged.xml", {}, all, {},
             {QStringLiteral("WARNING: File: '%1' can not be read as an image (Unable to read image data): caption 2 at "
                             "00:00:03.000 is skipped\n")
                  .arg(path("broken.png"))},
             {{300, 500, 100, 20}, {300, 500, 100, 20}}},
            {"caption after the index's last time stamp", "late.sup", {}, {"sub"}, {},
             {"ERROR: Caption 2 starts at 07:00:00.000, later than the latest time stamp of the index "
              "(06:37:40.929).\n"},
             {}},
            {"caption time beyond 32 bits", "wrapped.xml", {}, {"sub"}, {},
             {"ERROR: Caption 2 starts at 14:00:00.000, later than the latest time stamp of the index "
              "(06:37:40.929).\n"},
             {}},
            {"protected index", "moves.sup", {}, {"sub"}, ".idx", {protectedLine("protected index_sub", ".idx")}, {}},
            {"protected data file", "moves.sup", {}, {"sub"}, ".sub",
             {protectedLine("protected data file_sub", ".sub")}, {}},
            {"protected SUP beside no IFO", "moves.sup", {}, {"ifo"}, ".sup",
             {protectedLine("protected SUP beside no IFO_ifo", ".sup")}, {}},
            {"protected IFO", "moves.sup", {}, {"ifo"}, ".ifo", {protectedLine("protected IFO_ifo", ".ifo")}, {}},
            {"protected SUP", "moves.sup", {}, {"sup"}, ".sup", {protectedLine("protected SUP_sup", ".sup")}, {}},
            {"protected XML", "moves.sup", {}, {"xml"}, ".xml", {protectedLine("protected XML_xml", ".xml")}, {}},
            {"left by a negative offset", "moves.sup", {"--move-x", "left", "--move-x-offset", "-5000"}, all, {},
             {pushedOut(1, "x offset -5000", "x position 0"), pushedOut(2, "x offset -5000", "x position 0"),
              pushedOut(3, "x offset -5000", "x position 0")},
             {{0, 400, 40, 12}, {0, 20, 40, 100}, {0, 400, 40, 12}}},
            {"right by a negative offset", "moves.sup", {"--move-x", "right", "--move-x-offset", "-10"}, all, {},
             {pushedOut(1, "x offset -10", "x position 680"), pushedOut(2, "x offset -10", "x position 680"),
              pushedOut(3, "x offset -10", "x position 680")},
             {{680, 400, 40, 12}, {680, 20, 40, 100}, {680, 400, 40, 12}}},
            {"from the original position past the edge", "moves.sup",
             {"--move-x", "origin", "--move-x-offset", "50"}, all, {},
             {pushedOut(2, "x offset 50", "x position 680")},
             {{60, 400, 40, 12}, {680, 20, 40, 100}, {60, 400, 40, 12}}},
            {"outside the bars by a negative offset", "moves.sup",
             {"--move-out-ratio", "2.35", "--move-y-offset", "-5000"}, all, {},
             {pushedOut(1, "y offset -5000", "y position 468"), pushedOut(2, "y offset -5000", "y position 0"),
              pushedOut(3, "y offset -5000", "y position 468")},
             {{10, 468, 40, 12}, {660, 0, 40, 100}, {10, 468, 40, 12}}},
            // The crop margins keep the captions clear of the lines cropped; BDN XML crops no screen.
            {"crop wider than the room of a caption", "moves.sup", {"--move-out-ratio", "2.35", "--crop-y", "200"},
             {"xml"}, {}, {}, {{10, 268, 40, 12}, {660, 200, 40, 100}, {10, 268, 40, 12}}},
            {"crop wider than the room of a caption", "moves.sup", {"--move-out-ratio", "2.35", "--crop-y", "200"},
             cropped, {},
             {"ERROR: Caption 2 is 100 lines high, more than the 80 lines that a crop offset of 200 leaves of its "
              "screen.\n"},
             {}},
            {"crop beyond the screen", "moves.sup", {"--move-out-ratio", "2.35", "--crop-y", "470"}, {"xml"}, {},
             {pushedOut(1, "crop offset 470", "y position 468"), pushedOut(2, "crop offset 470", "y position 380"),
              pushedOut(3, "crop offset 470", "y position 468")},
             {{10, 468, 40, 12}, {660, 380, 40, 100}, {10, 468, 40, 12}}},
            {"crop beyond the screen", "moves.sup", {"--move-out-ratio", "2.35", "--crop-y", "470"}, cropped, {},
             {pushedOut(1, "crop offset 470", "y position 468"),
              "ERROR: Caption 1 is 12 lines high, more than the 0 lines that a crop offset of 470 leaves of its "
              "screen.\n"},
             {}},
            // Only the IFO tells players a DVD's screen, which is NTSC or PAL.
            {"screen neither NTSC nor PAL", "hd.sup", {}, {"ifo"}, {},
             {"WARNING: The screen is 1920x1080, but a DVD SUP/IFO holds only NTSC (720x480) or PAL (720x576): "
              "convert the resolution to one of them (Convert resolution in the conversion options, --resolution ntsc "
              "or pal on the command line).\n"},
             {{10, 400, 40, 12}, {660, 20, 40, 100}, {10, 400, 40, 12}}},
            {"screen neither NTSC nor PAL", "hd.sup", {}, {"sub", "sup", "xml"}, {}, {},
             {{10, 400, 40, 12}, {660, 20, 40, 100}, {10, 400, 40, 12}}},
        };
        for (const Case& c : cases) {
            for (const QString& suffix : c.suffixes)
                QTest::addRow("%s to %s", c.name, qPrintable(suffix))
                    << c.source << c.options << suffix << c.protectedSuffix << c.lines << c.images;
        }
    }

    void convert()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, options);
        QFETCH(QString, suffix);
        QFETCH(QString, protectedSuffix);
        QFETCH(QStringList, lines);
        QFETCH(QVector<QRect>, images);

        const QString base = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1String(" to "), 0, 0) +
                             QLatin1Char('_') + suffix;
        QScopedPointer<WriteProtection> protection;
        if (!protectedSuffix.isEmpty()) {
            QVERIFY(writeFile(path(base + protectedSuffix), "kept"));
            protection.reset(new WriteProtection(path(base + protectedSuffix)));
            if (!protection->holds())
                QSKIP("this user can write every file here (root without chattr +i)");
        }

        const CommandLineResult result =
            cli.run(options + QStringList{"-o", base + '.' + suffix, source}, folder.path());
        const QString output = result.standardOutput + result.standardError;
        QCOMPARE(result.exitCode, images.isEmpty() ? 1 : 0);
        for (const QString& line : lines)
            QVERIFY2(output.contains(line), qPrintable(output));
        // Nothing else goes wrong on the way.
        QCOMPARE(output.count(QStringLiteral("WARNING: ")) + output.count(QStringLiteral("ERROR: ")) +
                     output.count(QStringLiteral("write protected")),
                 lines.size());

        if (images.isEmpty()) {
            // Nothing of the export is left but the protected file, as it was.
            QStringList expected;
            if (!protectedSuffix.isEmpty()) {
                expected << base + protectedSuffix;
                QCOMPARE(QFile(path(base + protectedSuffix)).size(), qint64(4));
            }
            QCOMPARE(filesIn(folder.path()).filter(base), expected);
            return;
        }
        const WrittenStream written = readOutput(path(base + '.' + suffix), suffix);
        QVERIFY2(written.faults.isEmpty(), qPrintable(written.faults.join('\n')));
        QCOMPARE(written.images, images);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineCauses)
#include "test_commandline_causes.moc"
