// The caption edit dialog on captions loaded through the processor from a BDN XML stream: its time and
// position rules, navigation and storing, erase patches, flags, keys, and what reaches the export.

#include "core/subpicture.h"
#include "core/timeutil.h"
#include "dialogs/editdialog.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/modalscript.h"
#include "tests/support/support.h"
#include "widgets/editpane.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Input for one caption of a Fixture. The times become BDN time codes, the size of rect becomes
// the size of the PNG that is drawn, and its top left corner becomes the X and Y of the Graphic
// element. Times should be multiples of 40 ms, because timeCode() drops anything below a frame.
struct CaptionSpec
{
    int startMs;
    int endMs;
    QRect rect;  // on the 1920 x 1080 screen
    bool forced = false;
};

// Three captions four seconds apart, each two seconds long.
const QVector<CaptionSpec> threeCaptions{
    {10000, 12000, QRect(760, 900, 400, 100)},
    {14000, 16000, QRect(100, 850, 720, 120)},
    {18000, 20000, QRect(460, 880, 1000, 90)},
};

// BDN time codes at 25 fps: hours, minutes, seconds and frames.
QString timeCode(int ms)
{
    // One frame is 40 ms, so 14520 ms gives 520 / 40 = 13 and the text 00:00:14:13. The divisions
    // are whole-number ones: 14530 ms would give the same code, and the loaded caption would then
    // start earlier than its spec says.
    return QString::asprintf("%02d:%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 / 40);
}

// A caption image with an opaque frame (so reading crops nothing) around a pattern of white, blue and
// transparent pixels that differs from row to row and column to column.
QImage captionImage(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const bool border = x == 0 || y == 0 || x == size.width() - 1 || y == size.height() - 1;
            // Cells are 3 pixels wide and 5 high, and the kind moves on by one with each step
            // right or down. Inside the frame, (1, 1) is cell 0 and white, (4, 1) is cell 1 and
            // blue, and (7, 1) is cell 2 and transparent. A caption shifted by a few pixels
            // therefore does not match itself.
            const int cell = (x / 3 + y / 5) % 3;
            image.setPixel(x, y, border || cell == 0 ? qRgba(255, 255, 255, 255)
                                 : cell == 1      ? qRgba(0, 0, 255, 255)
                                                  : qRgba(0, 0, 0, 0));
        }
    }
    return image;
}

// Straight ARGB with every fully transparent pixel as 0, so pixels compare by what is seen.
QRgb seen(QRgb pixel)
{
    // Colour bits under an alpha of 0 may change when an image is written and read again. Without
    // this mapping such pixels would count as different although nothing of them shows.
    return qAlpha(pixel) == 0 ? 0 : pixel;
}

// The screen as the loaded stream shows caption index: the decoded image at its offsets.
QImage screenOf(SubtitleProcessor& processor, int index)
{
    // Both sides of a comparison are brought to the same pixel format here, so a palette or
    // another depth chosen by a reader makes no difference to the result.
    const QImage caption = processor.decodeSourceImage(index).convertToFormat(QImage::Format_ARGB32);
    const SubPicture* record = processor.sourceSubPicture(index);
    QImage screen(record->screenWidth, record->screenHeight, QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels, so the area around the caption has
    // to be cleared before two screens can be compared.
    screen.fill(0);
    QPainter painter(&screen);
    // Source mode copies the caption's pixels as they are, alpha included. The default mode would
    // blend them onto the screen, which could alter the values of partly transparent pixels.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(record->xOffset(), record->yOffset(), caption);
    return screen;
}

// What the background of an input field tells the user. In the time tests, Warning marks text that
// was taken but is not yet the value in force, and Error marks text that was refused.
enum class Shade { Ok, Warning, Error };

Shade shadeOf(const QLineEdit* field)
{
    // The state is read from the palette's Base colour by exact match with the two colours below.
    // Any other colour counts as Ok, so a change of the dialog's warning or error colour has to be
    // repeated here, or marked fields will be reported as Ok.
    const QColor base = field->palette().color(QPalette::Base);
    if (base == QColor(225, 172, 172))
        return Shade::Error;
    if (base == QColor(255, 255, 192))
        return Shade::Warning;
    return Shade::Ok;
}

// Converts milliseconds to the ticks in which captions store their times, 90 to the millisecond.
// For example, ms(14040) is 1263600. A fraction of a tick is cut off.
qint64 ms(double milliseconds)
{
    return qint64(milliseconds * 90);
}

// A processor with a BDN XML stream of the given captions loaded and its target list built. The
// processor has a parent widget, so its log lines arrive as text.
struct Fixture
{
    // The constructor writes one PNG per caption and a stream.xml that names them, then only sets
    // the processor's file name. Nothing is read until load(), so a test can first set options on
    // the processor that shape the target list.
    explicit Fixture(const QVector<CaptionSpec>& captions = threeCaptions) : processor(&parent, nullptr, false)
    {
        // Collects the log in one string, which tests search for the decoding and error lines.
        QObject::connect(&processor, &SubtitleProcessor::printText, [this](const QString& text) { log += text; });
        QString events;
        for (int i = 0; i < captions.size(); ++i) {
            const CaptionSpec& caption = captions[i];
            const QString png = QStringLiteral("caption_%1.png").arg(i);
            // A constructor cannot report a test failure, and every later check would fail for the
            // wrong reason, so a file that cannot be written ends the program.
            if (!captionImage(caption.rect.size()).save(dir.filePath(png)))
                qFatal("cannot write %s", qPrintable(png));
            // The three texts fill %1 to %3 in one call. Each later arg() fills the lowest marker
            // still left, so width, height, x, y and file name must stay in the order of %4 to %8.
            events += QStringLiteral("    <Event InTC=\"%1\" OutTC=\"%2\" Forced=\"%3\">\n"
                                     "      <Graphic Width=\"%4\" Height=\"%5\" X=\"%6\" Y=\"%7\">%8</Graphic>\n"
                                     "    </Event>\n")
                          .arg(timeCode(caption.startMs), timeCode(caption.endMs),
                               caption.forced ? QStringLiteral("True") : QStringLiteral("False"))
                          .arg(caption.rect.width())
                          .arg(caption.rect.height())
                          .arg(caption.rect.x())
                          .arg(caption.rect.y())
                          .arg(png);
        }
        // The format fixes what the rest of the file counts on: 1080p gives the 1920 x 1080
        // screen, and 25 frames a second gives the 40 ms frames of timeCode(). The events go in
        // last, so their text is not searched for further markers.
        const QString xml = QStringLiteral(
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BDN Version=\"0.93\">\n  <Description>\n"
                                "    <Language Code=\"eng\"/>\n"
                                "    <Format VideoFormat=\"1080p\" FrameRate=\"25\" DropFrame=\"False\"/>\n"
                                "    <Events Type=\"Graphic\" NumberofEvents=\"%1\"/>\n  </Description>\n"
                                "  <Events>\n%2  </Events>\n</BDN>\n")
                                .arg(captions.size())
                                .arg(events);
        QFile file(dir.filePath(QStringLiteral("stream.xml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0)
            qFatal("cannot write the stream");
        // Closing flushes the buffered text to disk before the processor is given the path.
        file.close();
        processor.fileName = file.fileName();
    }

    // Loads the stream; the target times are put on the frame grid of the rate in force.
    bool load()
    {
        // Failures arrive as a thrown QString. Turning them into false lets a test stop at QVERIFY
        // with the message in its output. The order is fixed: the target captions are built from
        // the source captions that loadStream() has read. Options such as convertResolution must
        // be set before this call to have an effect on them.
        try {
            processor.loadStream();
            processor.buildTargetCaptions();
        } catch (const QString& message) {
            qWarning("%s", qPrintable(message));
            return false;
        }
        return true;
    }

    // Writes ticks straight into the target record, past the dialog's rules and the frame grid, so
    // that a test can set up neighbours of its choice. It is called after load(), which builds the
    // records, and before setIndex(), when the dialog takes the times over.
    void setTimes(int index, qint64 start, qint64 end)
    {
        processor.targetSubPicture(index)->startTime = start;
        processor.targetSubPicture(index)->endTime = end;
    }

    // Exports the target captions as BDN XML into a folder of their own and loads the export into
    // reader; the message of a failure, or an empty string.
    QString exportInto(SubtitleProcessor& reader)
    {
        // The folder is separate so that images written by the export cannot replace the PNGs of
        // the source stream, which tests still decode afterwards for comparison.
        const QString exported = dir.filePath(QStringLiteral("export/edited.xml"));
        QDir().mkpath(QFileInfo(exported).path());
        processor.outputMode = SubtitleProcessor::OutputXml;
        processor.runFlag = true;
        // Writing and reading back share one guard, so a failure of either comes back as the
        // message. The reader is another processor than the one edited, which means it can know
        // only what was written to disk.
        return thrownMessage([&] {
            processor.writeStream(exported);
            reader.fileName = exported;
            reader.loadStream();
        });
    }

    // Repeats the name pattern of the constructor, and the two must stay alike. Tests use it to
    // delete an image after loading and so make its decoding fail.
    QString pngPath(int index) const { return dir.filePath(QStringLiteral("caption_%1.png").arg(index)); }

    // Deleted with its contents when the fixture goes. It is declared first and therefore
    // destroyed last, because captions are decoded from these files when they are opened, long
    // after load().
    QTemporaryDir dir;
    // Must be declared before processor, whose constructor is given its address. Members are
    // destroyed in reverse, so the widget also outlives the processor.
    QWidget parent;
    SubtitleProcessor processor;
    QString log;
    // Answers the modal boxes that a test expects. Such a box blocks the call that opened it, so
    // the answer has to be queued before that call.
    ModalScript script;
};

// Finds a widget by object name and type at any depth of the dialog. A wrong name and a wrong type
// both end the program with the name in the message, so callers can use the result without a null
// check.
template <typename T>
T* child(QDialog& dialog, const char* name)
{
    T* widget = dialog.findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no %s in the dialog", name);
    return widget;
}

QLineEdit* field(QDialog& dialog, const char* name)
{
    return child<QLineEdit>(dialog, name);
}

QPushButton* button(QDialog& dialog, const char* name)
{
    return child<QPushButton>(dialog, name);
}

// Selects the screen rectangle on the dialog's pane with the mouse.
void dragSelection(EditPane* pane, const QRect& screenRect)
{
    pane->grab();  // the mouse works in the scales of the last paint
    const auto at = [pane](int x, int y) {
        // Converts screen coordinates to widget coordinates and rounds to the nearest pixel. At a
        // scale of 0.375, x = 50 gives 18.75 + 0.5, cut to 19. Several screen pixels can share one
        // widget pixel, so the resulting selection may be off by a few; tests that need exact
        // edges read them from getSelection().
        return QPoint(int(x * pane->scaleX + 0.5), int(y * pane->scaleY + 0.5));
    };
    QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, at(screenRect.left(), screenRect.top()));
    // The move is built by hand so that it reports the left button as held down, which is what
    // makes it a drag. The button that caused the event is NoButton, since a move presses nothing.
    // sendEvent() delivers it at once, before the release below.
    QMouseEvent move(QEvent::MouseMove, at(screenRect.right(), screenRect.bottom()), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(pane, &move);
    // The right() and bottom() of a QRect are the last pixels inside it, so QRect(50, 880, 300,
    // 50) is dragged from (50, 880) to (349, 929).
    QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, at(screenRect.right(), screenRect.bottom()));
}

}  // namespace

// Lets Shade be stored in a QVariant, which the data tables need for addColumn and QFETCH. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Shade)

class TestEditDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in this order and takes the rows for a slot from the one of
    // the same name ending in _data. There is no shared setup: each test makes its own processor,
    // a table test once per row, so no edit carries over.
    void form_data();
    void form();
    void loadedCaption();
    void timeRules_data();
    void timeRules();
    void timeButtons_data();
    void timeButtons();
    void positionRules_data();
    void positionRules();
    void imageWiderThanTheScreen();
    void navigation_data();
    void navigation();
    void failedMoveKeepsTheEdits();
    void firstCaptionFailureClosesAtOnce();
    void erasePatchesReachTheExport();
    void erasePatchButtons();
    void editsReachTheExport();
    void keys();
};

void TestEditDialog::form_data()
{
    QTest::addColumn<int>("resolution");
    QTest::addColumn<QSize>("size");
    QTest::newRow("PAL") << int(SubtitleProcessor::ResolutionPAL) << QSize(756, 685);
    QTest::newRow("NTSC") << int(SubtitleProcessor::ResolutionNTSC) << QSize(756, 685);
    QTest::newRow("720p raised to the minimum width") << int(SubtitleProcessor::Resolution720p) << QSize(702, 600);
    QTest::newRow("1080p") << int(SubtitleProcessor::Resolution1080p) << QSize(702, 600);
    QTest::newRow("other") << 7 << QSize(804, 712);
}

// Checks the dialog as constructed, with no stream loaded and no caption opened. The target
// resolution is set first because the size is checked right after construction.
void TestEditDialog::form()
{
    QFETCH(int, resolution);
    QFETCH(QSize, size);
    SubtitleProcessor processor(nullptr, nullptr, false);
    processor.resolutionTrg = SubtitleProcessor::Resolution(resolution);
    EditDialog dialog(nullptr, &processor);
    QCOMPARE(dialog.size(), size);
    QCOMPARE(dialog.windowTitle(), QString());
    // Without a close button, the user has to leave through Ok or Cancel or their keys, so it is
    // clear whether edits are kept.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(button(dialog, "okButton")->isDefault());
    QVERIFY(!button(dialog, "saveButton")->isEnabled());
    for (const char* name : {"addErasePatchButton", "undoErasePatchButton", "undoAllErasePatchesButton"})
        QVERIFY(!button(dialog, name)->isEnabled());
    // In a dialog, an auto-default button takes over the Return key while it has the focus. Push
    // buttons in a QDialog are auto-default unless told otherwise. It is off for these so that
    // Return still means Ok after one of them was used. Next keeps it, so Return can press Next
    // again and step through the captions.
    for (const char* name : {"minButton", "maxButton", "centerButton", "topButton", "bottomButton", "cancelButton",
                             "saveButton", "okButton"})
        QVERIFY2(!button(dialog, name)->autoDefault(), name);
    QVERIFY(button(dialog, "nextButton")->autoDefault());
}

void TestEditDialog::loadedCaption()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    EditDialog dialog(nullptr, &fixture.processor);
    // Indexes count from 0 while the label and the log count from 1, so index 1 is shown as frame
    // 2 of 3.
    dialog.setIndex(1);
    QCOMPARE(dialog.getIndex(), 1);
    QCOMPARE(child<QLabel>(dialog, "infoLabel")->text(), QStringLiteral("Frame 2 of 3"));
    QCOMPARE(field(dialog, "startTimeLineEdit")->text(), QStringLiteral("00:00:14.000"));
    QCOMPARE(field(dialog, "endTimeLineEdit")->text(), QStringLiteral("00:00:16.000"));
    QCOMPARE(field(dialog, "durationLineEdit")->text(), QStringLiteral("2000"));
    QCOMPARE(field(dialog, "xOffsetLineEdit")->text(), QStringLiteral("100"));
    QCOMPARE(field(dialog, "yOffsetLineEdit")->text(), QStringLiteral("850"));
    QCOMPARE(child<QSlider>(dialog, "horizontalSlider")->maximum(), 1920);
    QCOMPARE(child<QSlider>(dialog, "horizontalSlider")->value(), 100);
    QCOMPARE(child<QSlider>(dialog, "verticalSlider")->maximum(), 1080);
    // The vertical slider counts up from the bottom of the screen while y counts down from the
    // top, so y = 850 is shown as 230.
    QCOMPARE(child<QSlider>(dialog, "verticalSlider")->value(), 1080 - 850);
    // Filling the fields while a caption is opened also changes their text, but must not count as
    // an edit.
    QVERIFY(!button(dialog, "saveButton")->isEnabled());
    QVERIFY(fixture.log.contains(QStringLiteral("Decoding frame 2/3\n")));

    auto* pane = child<EditPane>(dialog, "subtitleImage");
    QVERIFY(!pane->fitScreenAspect);
    QVERIFY(pane->allowSelection);
    // The pane holds the caption in screen pixels, whatever size it is drawn at. The frame drawn
    // by captionImage() is what keeps the full 720 x 120 from being cropped.
    QCOMPARE(QRect(pane->xOffset, pane->yOffset, pane->imageWidth, pane->imageHeight), QRect(100, 850, 720, 120));
    QCOMPARE(pane->image.size(), QSize(720, 120));
}

void TestEditDialog::timeRules_data()
{
    // Each row: the target rate, the neighbours' and the caption's times in ticks (-1: no such
    // neighbour), the field typed into, the text, whether editing then finishes, and the outcome.
    QTest::addColumn<double>("fps");
    QTest::addColumn<QVector<qint64>>("times");  // previous end, start, end, next start
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("finish");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<Shade>("shade");
    QTest::addColumn<bool>("edited");

    // The usual case: the caption runs from 14 to 16 s, the previous one ends at 12 s and the next
    // one starts at 18 s. Rows that use it differ only in what is typed.
    const QVector<qint64> middle{ms(12000), ms(14000), ms(16000), ms(18000)};
    const qint64 s = ms(14000);
    const qint64 e = ms(16000);
    const QString start = QStringLiteral("startTimeLineEdit");
    const QString end = QStringLiteral("endTimeLineEdit");
    const QString duration = QStringLiteral("durationLineEdit");

    QTest::newRow("start typed") << 25.0 << middle << start << "00:00:13.000" << false << ms(13000) << e << Shade::Ok << true;
    // At 25 fps, 13010 ms is 325.25 frames and goes to frame 325, which is 13000 ms. The value is
    // taken, and the warning tells that it is not exactly what was typed.
    QTest::newRow("start typed off the grid") << 25.0 << middle << start << "00:00:13.010" << false << ms(13000) << e
                                              << Shade::Warning << true;
    QTest::newRow("start typed at the end") << 25.0 << middle << start << "00:00:16.000" << false << s << e
                                            << Shade::Error << false;
    QTest::newRow("start typed before the previous end") << 25.0 << middle << start << "00:00:11.000" << false << s
                                                         << e << Shade::Error << false;
    QTest::newRow("start typed incomplete") << 25.0 << middle << start << "00:00:13" << false << s << e << Shade::Error
                                            << false;
    // Text that is refused while typing is moved to the nearest allowed value when editing
    // finishes. The latest start is one frame before the end: 16000 - 40 = 15960 ms.
    QTest::newRow("start at the end, finished") << 25.0 << middle << start << "00:00:16.000" << true << ms(15960) << e
                                                << Shade::Ok << true;
    // The earliest start is one frame after the previous end: 12000 + 40 = 12040 ms. The rule for
    // the end is different, as it may equal the next start.
    QTest::newRow("start before the previous end, finished") << 25.0 << middle << start << "00:00:11.000" << true
                                                             << ms(12040) << e << Shade::Ok << true;
    // Text that is not a time offers nothing to move, so the field goes back to the value in force
    // and the caption does not count as edited.
    QTest::newRow("start unparsed, finished") << 25.0 << middle << start << "00:00:1" << true << s << e << Shade::Ok
                                              << false;
    // The previous caption ends where this one-frame caption starts: no start fits.
    QTest::newRow("start: no valid value") << 25.0 << QVector<qint64>{ms(14000), s, ms(14040), -1} << start
                                           << "00:00:13.000" << true << s << ms(14040) << Shade::Error << false;
    // A frame at 23.976 fps is 3753.75 ticks, so the end, 1501500, is frame 400. The typed 20 s
    // lies past it, and the start becomes frame 399: 1497746.25, stored as 1497746.
    QTest::newRow("start: one frame at 23.976") << 24000.0 / 1001 << QVector<qint64>{-1, 1126125, 1501500, -1} << start
                                                << "00:00:20.000" << true << qint64(1497746) << qint64(1501500)
                                                << Shade::Ok << true;

    QTest::newRow("end typed") << 25.0 << middle << end << "00:00:17.000" << false << s << ms(17000) << Shade::Ok << true;
    QTest::newRow("end typed at the start") << 25.0 << middle << end << "00:00:14.000" << false << s << e << Shade::Error
                                            << false;
    // 18.040 is one frame past the next start and is refused. 18.000 itself would be allowed, as
    // the finished row below shows.
    QTest::newRow("end typed after the next start") << 25.0 << middle << end << "00:00:18.040" << false << s << e
                                                    << Shade::Error << false;
    QTest::newRow("end before the start, finished") << 25.0 << middle << end << "00:00:13.000" << true << s << ms(14040)
                                                    << Shade::Ok << true;
    QTest::newRow("end after the next start, finished") << 25.0 << middle << end << "00:00:19.000" << true << s
                                                        << ms(18000) << Shade::Ok << true;
    QTest::newRow("end unchanged, finished") << 25.0 << middle << end << "00:00:16.000" << true << s << e << Shade::Ok
                                             << false;
    // At 59.94 fps one frame (1501 ticks) after a start of 3003 falls back onto 3003 on the frame grid.
    QTest::newRow("end: no valid value") << 60000.0 / 1001 << QVector<qint64>{-1, 3003, 6006, -1} << end
                                         << "00:00:00.010" << true << qint64(3003) << qint64(6006) << Shade::Error
                                         << false;

    // Typing a duration only marks the caption as edited. The end is not moved until editing
    // finishes, and for this reason the field has the warning shade even when the number is
    // acceptable.
    QTest::newRow("duration typed") << 25.0 << middle << duration << "500" << false << s << e << Shade::Warning << true;
    QTest::newRow("duration typed as shown") << 25.0 << middle << duration << "2000.0" << false << s << e
                                             << Shade::Warning << true;
    // One frame at 25 fps is 40 ms, so 39 is too short.
    QTest::newRow("duration typed below a frame") << 25.0 << middle << duration << "39" << false << s << e
                                                  << Shade::Error << false;
    QTest::newRow("duration emptied") << 25.0 << middle << duration << "" << false << s << e << Shade::Error << false;
    QTest::newRow("duration typed beyond the range") << 25.0 << middle << duration << "1e30" << false << s << e
                                                     << Shade::Error << false;
    // 520 ms is 13 whole frames, so the end becomes 14000 + 520 = 14520 ms.
    QTest::newRow("duration finished") << 25.0 << middle << duration << "520" << true << s << ms(14520) << Shade::Ok
                                       << true;
    // A duration that is too short is raised to one frame, giving 14040 ms. One that is too long
    // is cut at the next start, as in the row for 10000: 24000 becomes 18000 ms.
    QTest::newRow("duration below a frame, finished") << 25.0 << middle << duration << "1" << true << s << ms(14040)
                                                      << Shade::Ok << true;
    QTest::newRow("duration past the next start, finished") << 25.0 << middle << duration << "10000" << true << s
                                                            << ms(18000) << Shade::Ok << true;
    // A number beyond the range or below zero is not fitted like the two before. It is dropped,
    // and the old duration comes back without an edit.
    QTest::newRow("duration beyond the range, finished") << 25.0 << middle << duration << "1e30" << true << s << e
                                                         << Shade::Ok << false;
    QTest::newRow("duration negative, finished") << 25.0 << middle << duration << "-5" << true << s << e << Shade::Ok
                                                 << false;
    // The start is frame 300. One frame more is 1126125 + 3753.75 = 1129878.75, and the fraction
    // is dropped.
    QTest::newRow("duration of one frame at 23.976") << 24000.0 / 1001 << QVector<qint64>{-1, 1126125, 1501500, -1}
                                                     << duration << "1" << true << qint64(1126125)
                                                     << qint64(1129878) << Shade::Ok << true;
    // A rate of 0 cannot give a frame: the default rate of the 1080p target, 23.976, stands in.
    QTest::newRow("duration with a target rate of 0") << 0.0 << QVector<qint64>{-1, 1126125, 1501500, -1} << duration
                                                      << "1" << true << qint64(1126125) << qint64(1129878)
                                                      << Shade::Ok << true;
    QTest::newRow("duration with a negative target rate") << -25.0 << QVector<qint64>{-1, 1126125, 1501500, -1}
                                                          << duration << "1" << true << qint64(1126125)
                                                          << qint64(1129878) << Shade::Ok << true;
}

void TestEditDialog::timeRules()
{
    QFETCH(double, fps);
    QFETCH(QVector<qint64>, times);
    QFETCH(QString, fieldName);
    QFETCH(QString, text);
    QFETCH(bool, finish);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(Shade, shade);
    QFETCH(bool, edited);

    Fixture fixture;
    QVERIFY(fixture.load());
    // Set after load(), so the captions are read at the rate of the stream and only the dialog
    // works with this one.
    fixture.processor.fpsTrg = fps;
    // Captions 0 and 2 are the neighbours; one that is absent is moved out of the way.
    fixture.setTimes(0, times[0] < 0 ? 0 : times[0] - ms(1000), times[0] < 0 ? 0 : times[0]);
    fixture.setTimes(1, times[1], times[2]);
    // An absent next caption begins at one hour, far beyond the times typed in the rows, and an
    // absent previous one is put at 0.
    fixture.setTimes(2, times[3] < 0 ? ms(3600000) : times[3], times[3] < 0 ? ms(3601000) : times[3] + ms(2000));
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(1);
    QLineEdit* edit = dialog.findChild<QLineEdit*>(fieldName);
    QVERIFY(edit);
    // setText() reports the change as typing would, but does not finish the editing. That happens
    // only through the signal emitted below, which stands for leaving the field or pressing
    // Return.
    edit->setText(text);
    if (finish)
        emit edit->editingFinished();

    // The pointer is taken before Ok and read after it, so the test also relies on Ok writing into
    // the existing record instead of putting a new one in its place.
    const SubPicture* target = fixture.processor.targetSubPicture(1);
    // Save is enabled exactly while there are unsaved edits, so the button stands for the edited
    // state. It is read before Ok.
    QCOMPARE(button(dialog, "saveButton")->isEnabled(), edited);
    QCOMPARE(shadeOf(edit), shade);
    // Stored by Ok: the working copy's times.
    button(dialog, "okButton")->click();
    QCOMPARE(target->startTime, start);
    QCOMPARE(target->endTime, end);
    // A finished time field shows the value in force. An unfinished one keeps the typed text,
    // which can differ from the stored time, so it is left out here.
    if (finish && fieldName != QLatin1String("durationLineEdit"))
        QCOMPARE(edit->text(), formatTimestamp(fieldName == QLatin1String("startTimeLineEdit") ? start : end));
    // An unfinished duration field still holds the typed text and is skipped. Six significant
    // digits is the form shown: the 3754 ticks of the 23.976 start row are 41.7111 ms.
    if (finish || fieldName != QLatin1String("durationLineEdit"))
        QCOMPARE(field(dialog, "durationLineEdit")->text(), QString::number((end - start) / 90.0, 'g', 6));
}

void TestEditDialog::timeButtons_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("minTime");  // ticks
    QTest::addColumn<int>("presses");
    QTest::addColumn<qint64>("end");
    // The minimum is counted from the start: 14000 + 520 = 14520 ms. In the next row 14000 + 9000
    // would pass the next caption, so the end stops at 18000.
    QTest::newRow("min") << "minButton" << 1 << int(ms(520)) << 1 << ms(14520);
    QTest::newRow("min up to the next start") << "minButton" << 1 << int(ms(9000)) << 1 << ms(18000);
    QTest::newRow("min of 0 keeps one frame") << "minButton" << 1 << 0 << 1 << ms(14040);
    QTest::newRow("negative min changes nothing") << "minButton" << 1 << -1 << 1 << ms(16000);
    QTest::newRow("max to the next start") << "maxButton" << 1 << 0 << 1 << ms(18000);
    // The last caption has no next start to stop at. Two presses take its end from 20000 to 40000
    // ms.
    QTest::newRow("max of the last caption, twice") << "maxButton" << 2 << 0 << 2 << ms(40000);
}

void TestEditDialog::timeButtons()
{
    QFETCH(QString, buttonName);
    QFETCH(int, index);
    QFETCH(int, minTime);
    QFETCH(int, presses);
    QFETCH(qint64, end);
    Fixture fixture;
    QVERIFY(fixture.load());
    fixture.processor.minTimePTS = minTime;
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(index);
    auto* pressed = dialog.findChild<QPushButton*>(buttonName);
    QVERIFY(pressed);
    for (int i = 0; i < presses; ++i)
        pressed->click();
    // In the row where nothing changes, Save is disabled and click() has no effect, so the target
    // keeps its loaded end of 16000 ms.
    button(dialog, "saveButton")->click();
    QCOMPARE(fixture.processor.targetSubPicture(index)->endTime, end);
    QCOMPARE(field(dialog, "endTimeLineEdit")->text(), formatTimestamp(end));
}

void TestEditDialog::positionRules_data()
{
    // Caption 1: 720 x 120 at (100, 850) on 1920 x 1080; x runs 0..1200, y crop..960 - crop.
    QTest::addColumn<int>("crop");
    QTest::addColumn<QString>("control");  // a field, a slider or a button
    QTest::addColumn<QString>("input");    // text for a field ("!" appended: editing finishes), value for a slider
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<Shade>("shade");
    QTest::addColumn<int>("sliderValue");  // where the control's slider ends

    QTest::newRow("x typed") << 0 << "xOffsetLineEdit" << "300" << QPoint(300, 850) << Shade::Ok << 300;
    QTest::newRow("x typed negative") << 0 << "xOffsetLineEdit" << "-5" << QPoint(100, 850) << Shade::Error << 100;
    QTest::newRow("x typed past the right edge") << 0 << "xOffsetLineEdit" << "1201" << QPoint(100, 850) << Shade::Error
                                                 << 100;
    // An empty position counts as 0 and is taken at once, unlike an empty duration, which is an
    // error.
    QTest::newRow("x emptied counts 0") << 0 << "xOffsetLineEdit" << "" << QPoint(0, 850) << Shade::Ok << 0;
    QTest::newRow("x negative, finished") << 0 << "xOffsetLineEdit" << "-5!" << QPoint(0, 850) << Shade::Ok << 0;
    // Finishing moves the value to the nearest edge. The largest x is 1920 - 720 = 1200.
    QTest::newRow("x too large, finished") << 0 << "xOffsetLineEdit" << "5000!" << QPoint(1200, 850) << Shade::Ok
                                           << 1200;
    QTest::newRow("y typed") << 0 << "yOffsetLineEdit" << "500" << QPoint(100, 500) << Shade::Ok << 580;
    // With a crop of 20, y may run from 20 to 940. The typed 10 is refused, so the caption stays
    // at 850 and the slider at 1080 - 850 = 230.
    QTest::newRow("y typed into the crop") << 20 << "yOffsetLineEdit" << "10" << QPoint(100, 850) << Shade::Error << 230;
    QTest::newRow("y into the crop, finished") << 20 << "yOffsetLineEdit" << "10!" << QPoint(100, 20) << Shade::Ok
                                               << 1060;
    QTest::newRow("y too low, finished") << 20 << "yOffsetLineEdit" << "2000!" << QPoint(100, 940) << Shade::Ok << 140;
    // Only the caption is held at 1200. The slider stays where the user moved it, so its value and
    // the position can differ.
    QTest::newRow("horizontal slider beyond the range") << 0 << "horizontalSlider" << "1500" << QPoint(1200, 850)
                                                        << Shade::Ok << 1500;
    // The slider value is measured from the bottom: 1080 - 500 = 580.
    QTest::newRow("vertical slider") << 0 << "verticalSlider" << "500" << QPoint(100, 580) << Shade::Ok << 500;
    QTest::newRow("vertical slider into the crop") << 20 << "verticalSlider" << "1080" << QPoint(100, 20) << Shade::Ok
                                                   << 1080;
    // The space left over is shared out evenly: (1920 - 720) / 2 = 600.
    QTest::newRow("center") << 0 << "centerButton" << "" << QPoint(600, 850) << Shade::Ok << 600;
    // The caption is placed 10 pixels below the top edge, and the slider follows to 1080 - 10 =
    // 1070. With a crop of 30 in the next row the 10 would lie inside the crop, so y becomes 30.
    QTest::newRow("top: image taller than the bar") << 0 << "topButton" << "" << QPoint(100, 10) << Shade::Ok << 1070;
    QTest::newRow("top below the crop") << 30 << "topButton" << "" << QPoint(100, 30) << Shade::Ok << 1050;
    // The caption ends at 952 + 120 = 1072, which leaves 8 pixels to the bottom of the screen.
    QTest::newRow("bottom") << 0 << "bottomButton" << "" << QPoint(100, 952) << Shade::Ok << 128;
    // The bar placement does not fit above the crop, and its fallback would lie in the crop band.
    QTest::newRow("bottom kept out of the crop") << 20 << "bottomButton" << "" << QPoint(100, 940) << Shade::Ok << 140;
}

void TestEditDialog::positionRules()
{
    QFETCH(int, crop);
    QFETCH(QString, control);
    QFETCH(QString, input);
    QFETCH(QPoint, position);
    QFETCH(Shade, shade);
    QFETCH(int, sliderValue);
    Fixture fixture;
    QVERIFY(fixture.load());
    fixture.processor.cropOfsY = crop;
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(1);
    auto* pane = child<EditPane>(dialog, "subtitleImage");
    // Picks the slider that belongs to the axis of the control: names starting with y or v and the
    // top and bottom buttons are vertical, the rest horizontal. A new vertical control under
    // another name has to be added here.
    QSlider* slider = child<QSlider>(dialog, control.startsWith('y') || control.startsWith('v') || control == "topButton"
                                                     || control == "bottomButton"
                                                 ? "verticalSlider"
                                                 : "horizontalSlider");
    // A row that expects the starting position also expects no edit, so this decides whether Save
    // should be enabled.
    const bool changes = position != QPoint(100, 850);

    QLineEdit* edit = nullptr;
    // The kind of control is found by asking for the name as each type in turn, so the table needs
    // no column for it.
    if (auto* text = dialog.findChild<QLineEdit*>(control)) {
        edit = text;
        const bool finish = input.endsWith('!');
        edit->setText(finish ? input.chopped(1) : input);
        if (finish)
            emit edit->editingFinished();
    } else if (auto* moved = dialog.findChild<QSlider*>(control)) {
        moved->setValue(input.toInt());
    } else {
        dialog.findChild<QPushButton*>(control)->click();
    }

    QCOMPARE(button(dialog, "saveButton")->isEnabled(), changes);
    // The pane follows each accepted change at once, before anything is stored.
    QCOMPARE(QPoint(pane->xOffset, pane->yOffset), position);
    QCOMPARE(slider->value(), sliderValue);
    if (edit)
        QCOMPARE(shadeOf(edit), shade);
    // While typing goes on the field holds the raw text, for example -5 next to a position of 100.
    // The fields are therefore compared only after finishing or when another control made the
    // move.
    if (!edit || input.endsWith('!')) {
        QCOMPARE(field(dialog, "xOffsetLineEdit")->text(), QString::number(position.x()));
        QCOMPARE(field(dialog, "yOffsetLineEdit")->text(), QString::number(position.y()));
    }
    button(dialog, "okButton")->click();
    const SubPicture* target = fixture.processor.targetSubPicture(1);
    QCOMPARE(QPoint(target->xOffset(), target->yOffset()), position);
}

void TestEditDialog::imageWiderThanTheScreen()
{
    // Converted to NTSC, caption 2 would be narrower than the smallest size scaled, so it keeps its
    // 1000 pixels on the 720-pixel screen; the processor places it at the left edge.
    Fixture fixture;
    // These three must be set before load(), since the target captions are laid out there.
    fixture.processor.convertResolution = true;
    fixture.processor.resolutionTrg = SubtitleProcessor::ResolutionNTSC;
    fixture.processor.minDim = 100000;
    QVERIFY(fixture.load());
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(2);
    // Confirms the starting point of the test. If the image had been scaled to fit, the checks
    // below would say nothing about the wide case.
    QCOMPARE(fixture.processor.targetImageWidth(2), 1000);
    QCOMPARE(fixture.processor.targetXOffset(2), 0);

    // The only x it can have is the left edge: centring keeps it there.
    button(dialog, "centerButton")->click();
    // Plain centring would give (720 - 1000) / 2 = -140, and the largest x would be 720 - 1000 =
    // -280. Both are below 0, so the range has to shrink to the single value 0.
    QCOMPARE(field(dialog, "xOffsetLineEdit")->text(), QStringLiteral("0"));
    field(dialog, "xOffsetLineEdit")->setText("50");
    QCOMPARE(shadeOf(field(dialog, "xOffsetLineEdit")), Shade::Error);
    emit field(dialog, "xOffsetLineEdit")->editingFinished();
    QCOMPARE(field(dialog, "xOffsetLineEdit")->text(), QStringLiteral("0"));
    button(dialog, "okButton")->click();
    QCOMPARE(fixture.processor.targetXOffset(2), 0);
}

void TestEditDialog::navigation_data()
{
    // Actions: "forced" toggles the forced flag, "behind" changes the target's forced flag behind the
    // dialog's back (so a store that should not happen shows), "<", ">", "store<", "store>", "save", "ok",
    // "cancel" press the buttons.
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QVector<bool>>("forced");  // the target captions' flags at the end
    QTest::addColumn<int>("result");            // -1: still open

    using Flags = QVector<bool>;
    QTest::newRow("next drops the edit") << 1 << QStringList{"forced", ">"} << 2 << false << Flags{0, 0, 0} << -1;
    QTest::newRow("previous drops the edit") << 1 << QStringList{"forced", "<"} << 0 << false << Flags{0, 0, 0} << -1;
    QTest::newRow("store and next") << 1 << QStringList{"forced", "store>"} << 2 << false << Flags{0, 1, 0} << -1;
    QTest::newRow("store and previous") << 1 << QStringList{"forced", "store<"} << 0 << false << Flags{0, 1, 0} << -1;
    // The target's flag is set while the dialog's own copy still has it off. A store would write
    // the old value back, so the flag still being on at the end shows that nothing was stored.
    QTest::newRow("store and next unedited stores nothing") << 1 << QStringList{"behind", "store>"} << 2 << false
                                                            << Flags{0, 1, 0} << -1;
    // There is nowhere to go, so the caption is not opened again and the unsaved edit stays. In
    // the middle of the list the same button drops it.
    QTest::newRow("previous at the first") << 0 << QStringList{"forced", "<"} << 0 << true << Flags{0, 0, 0} << -1;
    // The edit is stored although no move follows. The caption still counts as edited, because
    // here it is opening another caption that clears that state.
    QTest::newRow("store and previous at the first") << 0 << QStringList{"forced", "store<"} << 0 << true
                                                     << Flags{1, 0, 0} << -1;
    QTest::newRow("next at the last") << 2 << QStringList{"forced", ">"} << 2 << true << Flags{0, 0, 0} << -1;
    QTest::newRow("store and next at the last") << 2 << QStringList{"forced", "store>"} << 2 << true << Flags{0, 0, 1}
                                                << -1;
    QTest::newRow("save stays open") << 1 << QStringList{"forced", "save"} << 1 << false << Flags{0, 1, 0} << -1;
    // Cancel drops only what was changed since the last save. It does not take back what is
    // already in the target.
    QTest::newRow("save then cancel keeps the save") << 1 << QStringList{"forced", "save", "cancel"} << 1 << false
                                                     << Flags{0, 1, 0} << int(QDialog::Rejected);
    // The edited state stays on after Ok: the dialog closes and does not reset it.
    QTest::newRow("ok stores") << 1 << QStringList{"forced", "ok"} << 1 << true << Flags{0, 1, 0}
                               << int(QDialog::Accepted);
    QTest::newRow("ok unedited stores nothing") << 1 << QStringList{"behind", "ok"} << 1 << false << Flags{0, 1, 0}
                                                << int(QDialog::Accepted);
    QTest::newRow("cancel drops the edit") << 1 << QStringList{"forced", "cancel"} << 1 << true << Flags{0, 0, 0}
                                           << int(QDialog::Rejected);
}

void TestEditDialog::navigation()
{
    QFETCH(int, start);
    QFETCH(QStringList, actions);
    QFETCH(int, index);
    QFETCH(bool, edited);
    QFETCH(QVector<bool>, forced);
    QFETCH(int, result);
    Fixture fixture;
    QVERIFY(fixture.load());
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(start);
    // Visibility is how the test tells whether the dialog is still open, so it has to be shown
    // first.
    dialog.show();
    const QMap<QString, const char*> buttons{{"<", "previousButton"}, {">", "nextButton"},
                                             {"store<", "storePreviousButton"}, {"store>", "storeNextButton"},
                                             {"save", "saveButton"}, {"ok", "okButton"}, {"cancel", "cancelButton"}};
    for (const QString& action : actions) {
        // click() acts like the user and toggles the box, so the dialog sees a real edit. The
        // behind action goes around the dialog and leaves its working copy alone.
        if (action == QLatin1String("forced"))
            child<QCheckBox>(dialog, "forcedCaptionCheckBox")->click();
        else if (action == QLatin1String("behind"))
            fixture.processor.targetSubPicture(dialog.getIndex())->forced = true;
        else
            button(dialog, buttons.value(action))->click();
    }
    QCOMPARE(dialog.getIndex(), index);
    QCOMPARE(button(dialog, "saveButton")->isEnabled(), edited);
    QVector<bool> flags;
    for (int i = 0; i < 3; ++i)
        flags << fixture.processor.targetSubPicture(i)->forced;
    QCOMPARE(flags, forced);
    QCOMPARE(dialog.isVisible(), result < 0);
    if (result >= 0)
        QCOMPARE(dialog.result(), result);
    QVERIFY2(fixture.script.done(), qPrintable(fixture.script.report()));
}

void TestEditDialog::failedMoveKeepsTheEdits()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(1);
    // Deleting the file after loading works because an image is decoded only when its caption is
    // opened. The list still has three captions, and only the move to the last one fails.
    QVERIFY(QFile::remove(fixture.pngPath(2)));
    // Queued before the click on Next, which does not return until the error box has been closed.
    fixture.script.answerMessage(QMessageBox::Ok);
    child<QCheckBox>(dialog, "forcedCaptionCheckBox")->click();
    field(dialog, "xOffsetLineEdit")->setText("300");
    button(dialog, "nextButton")->click();

    QVERIFY2(fixture.script.done(), qPrintable(fixture.script.report()));
    const QVector<ModalScript::Call> boxes = fixture.script.callsOf("message");
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Error!"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("caption_2.png")), qPrintable(boxes[0].text));
    // One failure is reported in three places with the same text: the box, the log and the error
    // count.
    QVERIFY(fixture.log.contains(QStringLiteral("ERROR: ") + boxes[0].text));
    QCOMPARE(fixture.processor.errors, 1);

    // Still on caption 2 of 3 with its unsaved edits, which Ok then stores.
    QCOMPARE(dialog.getIndex(), 1);
    QCOMPARE(child<QLabel>(dialog, "infoLabel")->text(), QStringLiteral("Frame 2 of 3"));
    QVERIFY(button(dialog, "saveButton")->isEnabled());
    QCOMPARE(field(dialog, "xOffsetLineEdit")->text(), QStringLiteral("300"));
    button(dialog, "okButton")->click();
    QVERIFY(fixture.processor.targetSubPicture(1)->forced);
    QCOMPARE(fixture.processor.targetSubPicture(1)->xOffset(), 300);
}

void TestEditDialog::firstCaptionFailureClosesAtOnce()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    QVERIFY(QFile::remove(fixture.pngPath(0)));
    // The answer has to be ready before setIndex(), which opens the error box itself. There is no
    // earlier caption to fall back to, unlike in a failed move.
    fixture.script.answerMessage(QMessageBox::Ok);
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(0);
    QVERIFY2(fixture.script.done(), qPrintable(fixture.script.report()));
    QCOMPARE(fixture.script.callsOf("message").value(0).title, QStringLiteral("Error!"));

    // Run for real: it must come back by itself (the timer only ends a dialog that stayed open).
    bool stayedOpen = false;
    // Runs inside the event loop of exec(). With the dialog as its context, the timer is dropped
    // when the dialog is destroyed, so the lambda cannot run after its captured variables are
    // gone.
    QTimer::singleShot(3000, &dialog, [&] {
        stayedOpen = dialog.isVisible();
        dialog.done(QDialog::Accepted);
    });
    // Ending by the timer would give Accepted, so Rejected alone already shows that the dialog
    // closed itself.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!stayedOpen);
    QCOMPARE(dialog.getIndex(), 0);
    // With no caption open there is nothing to store, so Ok is disabled.
    QVERIFY(!button(dialog, "okButton")->isEnabled());
}

void TestEditDialog::erasePatchesReachTheExport()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    SubtitleProcessor& processor = fixture.processor;
    EditDialog dialog(nullptr, &processor);
    dialog.setIndex(1);
    dialog.show();
    auto* pane = child<EditPane>(dialog, "subtitleImage");
    QPushButton* erase = button(dialog, "addErasePatchButton");

    // Two patches, the second taken back; the selection starts left of the caption and is fitted to it.
    dragSelection(pane, QRect(50, 880, 300, 50));
    QVERIFY(erase->isEnabled());
    // Left, top, right and bottom, relative to the caption. The drag begins at 50, which is left
    // of the caption's 100, so the left edge is cut to 0. The values have to be read before the
    // click on Erase, which clears the selection.
    const QVector<int> selection = pane->getSelection();
    QCOMPARE(selection.size(), 4);
    QCOMPARE(selection[0], 0);
    // Back to screen coordinates. The right and bottom edges are included in the selection, hence
    // the + 1: (0, 30, 249, 79) would give QRect(100, 880, 250, 50). Using the pane's own values
    // allows for the rounding of the mouse positions.
    const QRect patch(100 + selection[0], 850 + selection[1], selection[2] - selection[0] + 1,
                      selection[3] - selection[1] + 1);
    erase->click();
    QVERIFY(!erase->isEnabled());
    QVERIFY(pane->getSelection().isEmpty());
    dragSelection(pane, QRect(500, 860, 100, 100));
    erase->click();
    button(dialog, "undoErasePatchButton")->click();
    // The first patch is still there, so there is more to undo.
    QVERIFY(button(dialog, "undoErasePatchButton")->isEnabled());

    // What the pane shows is what is exported.
    for (int y = 0; y < pane->image.height(); ++y)
        for (int x = 0; x < pane->image.width(); ++x)
            if (patch.contains(100 + x, 850 + y))
                QCOMPARE(qAlpha(pane->image.pixel(x, y)), 0);
    button(dialog, "okButton")->click();

    SubtitleProcessor reader(&fixture.parent, nullptr, false);
    const QString failure = fixture.exportInto(reader);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Taken from the source stream, which the patches do not touch. It serves as the picture
    // before erasing.
    const QImage original = screenOf(processor, 1);
    QCOMPARE(reader.frameCount(), 3);
    const QImage written = screenOf(reader, 1);
    int erasedVisible = 0;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            // Inside the patch nothing may show, and outside it every pixel must be as in the
            // source. This catches a patch that is too small as well as one that is too large or
            // shifted.
            const QRgb expected = patch.contains(x, y) ? 0 : seen(original.pixel(x, y));
            if (patch.contains(x, y) && seen(original.pixel(x, y)) != 0)
                ++erasedVisible;
            if (seen(written.pixel(x, y)) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
        }
    }
    // Without this the test could pass with a patch over pixels that were transparent from the
    // start.
    QVERIFY(erasedVisible > 1000);  // the patch took away pixels that were seen
    // The patch belongs to one caption only, so its neighbour must come out unchanged.
    QCOMPARE(screenOf(reader, 0), screenOf(processor, 0));
}

void TestEditDialog::erasePatchButtons()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(1);
    dialog.show();
    auto* pane = child<EditPane>(dialog, "subtitleImage");
    QPushButton* erase = button(dialog, "addErasePatchButton");
    QPushButton* undo = button(dialog, "undoErasePatchButton");
    QPushButton* undoAll = button(dialog, "undoAllErasePatchesButton");

    // A selection that misses the caption is never offered for erasing.
    dragSelection(pane, QRect(1000, 100, 200, 100));
    // The caption covers x from 100 to 819 and y from 850 to 969, and the selection lies wholly
    // above and to the right of that.
    QVERIFY(!erase->isEnabled());
    // Erase without a selection adds nothing and disables itself.
    QMetaObject::invokeMethod(&dialog, "on_addErasePatchButton_clicked");
    // The slot is called by name because click() does nothing on a disabled button. The strings
    // here must match the names of the dialog's slots.
    QVERIFY(!undo->isEnabled());
    QVERIFY(!button(dialog, "saveButton")->isEnabled());

    // Undo with nothing to undo changes nothing; Undo All marks the caption edited anyway.
    QMetaObject::invokeMethod(&dialog, "on_undoErasePatchButton_clicked");
    QVERIFY(!button(dialog, "saveButton")->isEnabled());
    QMetaObject::invokeMethod(&dialog, "on_undoAllErasePatchesButton_clicked");
    QVERIFY(button(dialog, "saveButton")->isEnabled());

    for (int i = 0; i < 2; ++i) {
        // The two squares cover x from 200 and x from 300, so they do not overlap, and both lie
        // within the caption.
        dragSelection(pane, QRect(200 + 100 * i, 870, 50, 50));
        erase->click();
    }
    QVERIFY(undo->isEnabled() && undoAll->isEnabled());
    button(dialog, "saveButton")->click();
    QCOMPARE(fixture.processor.targetSubPicture(1)->erasePatches.size(), 2);
    undoAll->click();
    QVERIFY(!undo->isEnabled() && !undoAll->isEnabled());
    // Undo All changes only the working copy. The two saved patches leave the target when Ok
    // stores the now empty list.
    button(dialog, "okButton")->click();
    QVERIFY(fixture.processor.targetSubPicture(1)->erasePatches.isEmpty());

    // Patches stored earlier are there when the caption is opened again.
    fixture.processor.targetSubPicture(2)->erasePatches = {ErasePatch(1, 1, 5, 5)};
    dialog.setIndex(2);
    QVERIFY(undo->isEnabled() && undoAll->isEnabled());
    // Pixel (3, 3) is in a blue, opaque cell of the test pattern, so an alpha of 0 can only come
    // from the patch. The corner (0, 0) lies outside the patch and keeps the opaque frame.
    QCOMPARE(qAlpha(pane->image.pixel(3, 3)), 0);
    QCOMPARE(qAlpha(pane->image.pixel(0, 0)), 255);
}

void TestEditDialog::editsReachTheExport()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    SubtitleProcessor& processor = fixture.processor;
    EditDialog dialog(nullptr, &processor);
    dialog.setIndex(0);
    child<QCheckBox>(dialog, "excludeCheckBox")->click();
    QVERIFY(child<EditPane>(dialog, "subtitleImage")->excluded);
    // Stores the exclusion of the first caption and opens the second, which the edits below then
    // apply to.
    button(dialog, "storeNextButton")->click();
    child<QCheckBox>(dialog, "forcedCaptionCheckBox")->click();
    field(dialog, "startTimeLineEdit")->setText("00:00:13.000");
    field(dialog, "yOffsetLineEdit")->setText("500");
    // No field was finished here. Accepted times and positions are in the working copy as soon as
    // they are typed, so Ok stores them.
    button(dialog, "okButton")->click();
    QVERIFY(processor.isTargetExcluded(0));

    SubtitleProcessor reader(&fixture.parent, nullptr, false);
    const QString failure = fixture.exportInto(reader);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The excluded caption is left out of the export, so the indexes move down by one: the second
    // caption is now at 0 and the third at 1.
    QCOMPARE(reader.frameCount(), 2);
    const SubPicture* first = reader.sourceSubPicture(0);
    QCOMPARE(first->startTime, ms(13000));
    QCOMPARE(first->endTime, ms(16000));
    QVERIFY(first->forced);
    QCOMPARE(QPoint(first->xOffset(), first->yOffset()), QPoint(100, 500));
    const SubPicture* second = reader.sourceSubPicture(1);
    QCOMPARE(second->startTime, ms(18000));
    QVERIFY(!second->forced);
}

void TestEditDialog::keys()
{
    Fixture fixture;
    QVERIFY(fixture.load());
    EditDialog dialog(nullptr, &fixture.processor);
    dialog.setIndex(1);
    dialog.show();
    // Focus changes and key handling need the active window, and becoming active can take a moment
    // after show().
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // Return in a field applies it and leaves the dialog open, whether its text is acceptable or not.
    QLineEdit* duration = field(dialog, "durationLineEdit");
    duration->setFocus();
    duration->setText("520");
    // Return finishes the field, and the end moves to 14000 + 520 = 14520 ms. The key must not
    // also reach the default button, or the dialog would close.
    QTest::keyClick(duration, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(field(dialog, "endTimeLineEdit")->text(), QStringLiteral("00:00:14.520"));
    QLineEdit* start = field(dialog, "startTimeLineEdit");
    start->setFocus();
    start->setText("00:00:1");
    // Key_Enter is the key on the number pad and has to act like Return. The text is not a
    // complete time, so the start in force comes back.
    QTest::keyClick(start, Qt::Key_Enter);
    QVERIFY(dialog.isVisible());
    QCOMPARE(start->text(), QStringLiteral("00:00:14.000"));
    QCOMPARE(shadeOf(start), Shade::Ok);

    // Leaving a field with text it does not accept gives it back the value in force.
    start->setText("00:00:1");
    QLineEdit* x = field(dialog, "xOffsetLineEdit");
    // Moving the focus to another field is what ends the editing of the start time here; no key is
    // pressed.
    x->setFocus();
    QCOMPARE(start->text(), QStringLiteral("00:00:14.000"));

    // Return elsewhere presses Ok.
    child<QCheckBox>(dialog, "forcedCaptionCheckBox")->setFocus();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The duration applied with Return earlier was kept through the refused start times and is
    // stored now.
    QCOMPARE(fixture.processor.targetSubPicture(1)->endTime, ms(14520));

    // Escape is Cancel.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// Provides a main() with a QApplication, which widgets need. The moc file is included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestEditDialog)
#include "test_editdialog.moc"
