// The window's loading road, driven as a user drives it, with the modal questions answered by a
// ModalScript: a fresh load of every input format, the probe and its refusal, the IFO question, the
// questions after a read, the conversion dialog rejected, Cancel during a read, failed loads, the
// re-read of a VobSub in another language, close, drag and drop, and the values of a command line.

#include "app/application.h"
#include "app/progressdialog.h"
#include "app/tindrel.h"
#include "core/constants.h"
#include "core/filenamecodec.h"
#include "core/subpicture.h"
#include "processor/subtitleprocessor.h"
#include "tests/suphd_fixtures.h"
#include "tests/windowfixture.h"
#include "widgets/zoomableimagearea.h"

#include <QComboBox>
#include <QDropEvent>
#include <QIntValidator>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

namespace {

// The name must be the object name of a combo box in the window: findChild returns null otherwise,
// and the callers use the result unchecked.
QComboBox* combo(Tindrel& window, const char* name)
{
    return window.findChild<QComboBox*>(QLatin1String(name));
}

// findChild searches the whole tree of children, so an action is found whether the window itself
// or one of its menus owns it. The same rule for names holds as in combo().
QAction* action(Tindrel& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

// Takes the whole text of the log, so the callers match a part or the end of it rather than
// compare it for equality.
QString logText(Tindrel& window)
{
    return window.findChild<QPlainTextEdit*>(QStringLiteral("consoleOutput"))->toPlainText();
}

// Keeps the order of the list, so comparing the result checks the order of the entries as well as
// their texts.
QStringList itemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The window shows no file: empty caption list, language list and views, file commands off, Load on,
// and a title that names no file.
void verifyNoFileState(Tindrel& window)
{
    // A failing QCOMPARE or QVERIFY returns from this helper only. The test is then marked as
    // failed, but its function goes on after the call, so no caller may rely on these conditions
    // afterwards.
    QCOMPARE(window.windowTitle(), programNameVersion);
    QCOMPARE(combo(window, "subtitleLanguageComboBox")->count(), 0);
    QVERIFY(!combo(window, "subtitleLanguageComboBox")->isEnabled());
    // The processor is asked as well as the widgets, so a window that merely looks empty while the
    // core still holds captions does not pass.
    QCOMPARE(window.subtitleProcessor->frameCount(), 0);
    QCOMPARE(combo(window, "subtitleNumberComboBox")->count(), 0);
    QVERIFY(!combo(window, "subtitleNumberComboBox")->isEnabled());
    QVERIFY(action(window, "action_Load")->isEnabled());
    QVERIFY(!action(window, "action_Close")->isEnabled());
    QVERIFY(!action(window, "action_Save_Export")->isEnabled());
    QVERIFY(!combo(window, "paletteComboBox")->isEnabled());
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("sourceInfoLabel"))->text().isEmpty());
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("targetInfoLabel"))->text().isEmpty());
}

// The window shows the file with its n captions.
void verifyLoadedState(Tindrel& window, const QString& path, int count)
{
    // The path must be absolute with forward slashes, as it is compared as it stands with the
    // recent list and, through QFileInfo, with the stored folder. Like verifyNoFileState(), a
    // failure here leaves only this helper.
    QCOMPARE(window.subtitleProcessor->frameCount(), count);
    QComboBox* numbers = combo(window, "subtitleNumberComboBox");
    QCOMPARE(numbers->count(), count);
    QCOMPARE(numbers->itemText(0), QStringLiteral("1"));
    // The entries count from 1 while the indexes count from 0: with 26 captions, index 25 reads
    // "26".
    QCOMPARE(numbers->itemText(count - 1), QString::number(count));
    auto* validator = qobject_cast<const QIntValidator*>(numbers->validator());
    // The null check has to come before the range is read below. Comparing with the window's own
    // pointer shows that the validator on the box is the one the window keeps, so its range is the
    // one in force.
    QVERIFY(validator && validator == window.subtitleNumberValidator);
    QCOMPARE(validator->bottom(), 1);
    QCOMPARE(validator->top(), count);
    QVERIFY(numbers->isEnabled());
    QVERIFY(action(window, "action_Close")->isEnabled());
    QVERIFY(action(window, "action_Save_Export")->isEnabled());
    // The title shows the path with the separators of the platform, so the forward slashes of the
    // argument are converted before the search.
    QVERIFY(window.windowTitle().contains(QDir::toNativeSeparators(path)));
    QVERIFY(!window.findChild<QLabel*>(QStringLiteral("sourceInfoLabel"))->text().isEmpty());
    QVERIFY(!window.findChild<QLabel*>(QStringLiteral("targetInfoLabel"))->text().isEmpty());
    // value(0) gives an empty string for an empty list, so a missing entry fails the comparison
    // instead of reading past the end.
    QCOMPARE(window.subtitleProcessor->recentFiles.value(0), path);
    // completeBaseName() drops only the last suffix: "movie.sup" gives "movie", and "a.b.sup"
    // would give "a.b".
    QCOMPARE(window.loadedFileName, QFileInfo(path).completeBaseName());
    QCOMPARE(window.loadedFolder, QFileInfo(path).absolutePath());
}

// The PGS file repeated, each copy later by its own length in time, so a read takes long enough for a
// press of Cancel halfway.
void writeLongPgs(const QString& path, int copies)
{
    QFile source(sintelPath());
    // qFatal ends the whole run. The helper returns nothing a caller could check, and a test on a
    // missing or partial file would mislead.
    if (!source.open(QIODevice::ReadOnly))
        qFatal("cannot read the PGS file");
    const QByteArray bytes = source.readAll();
    QFile target(path);
    if (!target.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // PGS times count 90000 ticks a second, so 15 minutes are 90000 * 60 * 15 = 81000000 ticks.
    // Copy 0 is shifted by nothing and keeps its times.
    const quint32 span = 90000u * 60 * 15;
    for (int copy = 0; copy < copies; ++copy) {
        // Every copy starts from the unchanged bytes, so the shift is taken from the original
        // times and does not add up from copy to copy. Writing through data() detaches the shared
        // array and leaves the source as it was.
        QByteArray shifted = bytes;
        // Walks from segment to segment. A segment starts with a 13-byte header: two bytes "PG",
        // two times of four bytes each, one byte of type and two bytes of size. The condition
        // keeps the whole header inside the array before any of it is read.
        for (int at = 0; at + 13 <= shifted.size();) {
            // Takes offsets 2 and 6, the presentation and the decoding time. Both are big-endian
            // and are moved by the same amount, so the distance between them stays.
            for (int field = 2; field <= 6; field += 4) {
                auto* p = reinterpret_cast<uchar*>(shifted.data() + at + field);
                const quint32 time = qFromBigEndian<quint32>(p) + span * quint32(copy);
                qToBigEndian(time, p);
            }
            // The step is the header plus the payload length from bytes 11 and 12, high byte
            // first: 0x01 0x02 means 258, so the walk moves on by 271. The casts to uchar are
            // needed because a plain char may be signed, and a byte above 127 would then make the
            // length negative.
            at += 13 + (uchar(shifted[at + 11]) << 8 | uchar(shifted[at + 12]));
        }
        target.write(shifted);
    }
}

// A VobSub index with two language streams: stream 0 with every caption of the PGS file, stream 1 with
// the first five of them.
QString writeTwoLanguageVobSub(WindowUnderTest& test, const QString& name)
{
    // The export stays in the test folder as single.idx beside the new index, and
    // freshLoadReadsItsOwnLanguage() loads it from there as the file of one language.
    const QString single = test.exported(QStringLiteral("single.idx"), sintelPath(), SubtitleProcessor::OutputVobSub);
    return writeTwoLanguageVobSub(single, test.path(name), 5);
}

// Loads such an index through File > Load, answering its inactive stream's warning and the conversion
// options; the load's error, empty when it loaded.
QString loadTwoLanguageIndex(Tindrel& window, ModalScript& script, const QString& idx)
{
    // The answers stand in the order in which the questions come up: the file, the warning, the
    // options. An index with a single stream brings no warning, so this helper suits only an index
    // with an inactive stream.
    script.answerOpen(idx);
    script.answerMessage(QMessageBox::Ok);  // the inactive stream's warning
    acceptConversionDialog(script);
    return runLoad(window, script);
}

// A drag that enters the window and is dropped there; the drop goes where the entering was accepted.
void sendDrop(Tindrel& window, const QList<QUrl>& urls)
{
    // The events keep only a pointer to the data, so it has to outlive both of them. It does, as
    // sendEvent() delivers before it returns.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Only the delivery is finished when sendEvent() returns. A load started by the drop runs on
    // as a task, so a caller that expects one has to call waitForTasks() before it looks at the
    // window.
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
}

// The count of connections of a signal of any object (QObject::receivers is protected).
struct ReceiverCount : QObject
{
    // Naming the protected member through the derived class satisfies the access rule, while the
    // pointer itself has the type of a QObject member and so can be applied to any object without
    // a cast. The signal must be written with SIGNAL(), since receivers() expects the text that
    // macro makes.
    static int of(const QObject* object, const char* signal)
    {
        return (object->*(&ReceiverCount::receivers))(signal);
    }
};

}  // namespace

// Qt Test runs initTestCase() first and then the other slots in the order they are declared. A
// slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. The class has no fields, and each test builds its own window and folder, so no test depends
// on what another left behind.
class TestWindowLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadEachFormat_data();
    void loadEachFormat();
    void ifoQuestion_data();
    void ifoQuestion();
    void probe_data();
    void probe();
    void cropOffsetQuestion_data();
    void cropOffsetQuestion();
    void negativeStartWarning();
    void conversionDialogRejected();
    void cancelHalfway();
    void languageReread();
    void freshLoadReadsItsOwnLanguage();
    void closeAfterLanguages();
    void closeAndOpenCancelled();
    void dragAndDrop();
    void droppedNameByteForByte();
    void commandLineValues_data();
    void commandLineValues();
    void fileFromCommandLineAndRecentFile();
    void relativePathStoredAbsolute();
    void moveAfterLoad();
};

void TestWindowLoading::initTestCase()
{
    // When initTestCase() fails or skips, Qt Test runs none of the tests, so a missing input file
    // is reported once here. The counts of 26 and 2 captions in the tests are those of the Sintel
    // file and the small file.
    REQUIRE_TEST_FILE(sintelPath());
    REQUIRE_TEST_FILE(smallPgsPath());
}

// The format names double as file suffixes: "idx" and "sub" are appended to "movie.", while for
// the DVD rows the last three letters are taken. Renaming a row's format therefore changes the
// file that is opened.
void TestWindowLoading::loadEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("inputMode");
    QTest::newRow("Blu-ray SUP") << "pgs" << int(SubtitleProcessor::InputSupBD);
    QTest::newRow("VobSub by its index") << "idx" << int(SubtitleProcessor::InputVobSub);
    QTest::newRow("VobSub by its sub file") << "sub" << int(SubtitleProcessor::InputVobSub);
    QTest::newRow("DVD SUP with its IFO chosen") << "dvdsup" << int(SubtitleProcessor::InputSupDVD);
    QTest::newRow("DVD SUP by its IFO") << "ifo" << int(SubtitleProcessor::InputSupDVD);
    QTest::newRow("HD-DVD SUP") << "hdsup" << int(SubtitleProcessor::InputSupHD);
    QTest::newRow("BDN XML") << "xml" << int(SubtitleProcessor::InputXml);
}

// Makes a file of the row's format, mostly by exporting the Sintel file with the program's own
// writer, loads it through File > Load and compares the questions asked, the input mode and the
// state of the widgets.
void TestWindowLoading::loadEachFormat()
{
    QFETCH(QString, format);
    QFETCH(int, inputMode);
    WindowUnderTest test;
    ModalScript script;
    QString path;
    // The exports keep every caption of the Sintel file, so one count serves all formats but
    // HD-DVD, whose file is built from two packets below.
    int count = 26;
    if (format == "pgs") {
        path = test.file("movie.sup", sintelPath());
    } else if (format == "idx" || format == "sub") {
        // The export writes the index and the sub file side by side, so either of the two can be
        // chosen as the file to open.
        test.exported("movie.idx", sintelPath(), SubtitleProcessor::OutputVobSub);
        path = test.path("movie." + format);
    } else if (format == "dvdsup" || format == "ifo") {
        test.exported("movie.sup", sintelPath(), SubtitleProcessor::OutputSupIfo);
        // right(3) turns "dvdsup" into "sup" and leaves "ifo" as it is, so the two rows open the
        // two halves of the same export.
        path = test.path("movie." + format.right(3));
    } else if (format == "hdsup") {
        using namespace suphd_fixtures;
        PacketSpec first;
        first.rows = pattern(300, 40);
        PacketSpec second = first;
        // Four seconds at 90000 ticks a second, 360000 ticks, which puts the second caption at a
        // time of its own.
        second.pts = 4 * 90000;
        path = writeBinaryFile(test.path("hd.sup"), buildPacket(first) + buildPacket(second));
        count = 2;
    } else {
        path = test.exported("movie.xml", sintelPath(), SubtitleProcessor::OutputXml);
    }
    script.answerOpen(path);
    // A DVD SUP and an HD-DVD SUP both bring up the IFO question. The first is answered with the
    // exported IFO, the second with an empty name, which stands for a cancelled dialog. The other
    // formats ask nothing here, and opening the IFO itself needs no second file.
    if (format == "dvdsup")
        script.answerOpen(test.path("movie.ifo"));
    else if (format == "hdsup")
        script.answerOpen(QString());
    acceptConversionDialog(script);
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report() + logText(test.window)));
    if (format == "dvdsup" || format == "hdsup") {
        // calls[0] is the question for the file to load and calls[1] the one for the IFO. For an
        // open dialog the recorded text is the folder it starts in, here the folder of the chosen
        // SUP.
        QCOMPARE(script.calls[1].title, QStringLiteral("Open IFO file"));
        QCOMPARE(script.calls[1].text, test.folder.path());
    }
    QCOMPARE(script.calls.last().title, QStringLiteral("Conversion Options"));
    QCOMPARE(int(test.window.subtitleProcessor->inMode), inputMode);
    verifyLoadedState(test.window, path, count);
    QCOMPARE(test.window.currentCaption, 0);
    QCOMPARE(combo(test.window, "subtitleNumberComboBox")->currentIndex(), 0);
    // The palette controls go with the input mode and not with the suffix, so four of the seven
    // rows expect them on: both VobSub rows and both DVD SUP rows.
    const bool dvdInput = inputMode == SubtitleProcessor::InputVobSub || inputMode == SubtitleProcessor::InputSupDVD;
    QCOMPARE(combo(test.window, "paletteComboBox")->isEnabled(), dvdInput);
    QCOMPARE(action(test.window, "actionEdit_DVD_Frame_Palette")->isEnabled(), dvdInput);
    // Only a VobSub index lists languages, also when it was reached through its sub file. A DVD
    // SUP has the palette controls but no language to choose.
    QCOMPARE(combo(test.window, "subtitleLanguageComboBox")->isEnabled(), format == "idx" || format == "sub");
    QVERIFY(test.window.findChild<QMenu*>("menu_Recent_Files")->isEnabled());
    QVERIFY(!test.window.subtitleProcessor->fpsSrcSetByUser);
    QVERIFY(!test.window.progressDialog->isVisible());
}

// The answer is a name inside the test folder, and an empty one means Cancel. The row "movie.IFO"
// also shows that the suffix is accepted in capitals, and "gone.ifo" that a missing file is passed
// over without the box for invalid files.
void TestWindowLoading::ifoQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ifoTaken");
    QTest::addColumn<bool>("invalidBox");
    QTest::newRow("cancelled") << "" << false << false;
    QTest::newRow("no such file") << "gone.ifo" << false << false;
    QTest::newRow("an IFO file") << "movie.IFO" << true << false;
    QTest::newRow("another file") << "notes.txt" << false << true;
}

void TestWindowLoading::ifoQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, ifoTaken);
    QFETCH(bool, invalidBox);
    WindowUnderTest test;
    // The IFO under another name than the SUP's, so only the answer can bring it in.
    test.exported("dvd.sup", sintelPath(), SubtitleProcessor::OutputSupIfo);
    QVERIFY(QFile::rename(test.path("dvd.ifo"), test.path("movie.IFO")));
    writeBinaryFile(test.path("notes.txt"), "text");
    ModalScript script;
    script.answerOpen(test.path("dvd.sup"));
    script.answerOpen(answer.isEmpty() ? QString() : test.path(answer));
    // For notes.txt two boxes follow each other: first the window's own about the invalid file,
    // then the reader's about the missing IFO. The box checked as boxes.first() is therefore the
    // window's.
    if (invalidBox)
        script.answerMessage(QMessageBox::Ok);
    if (!ifoTaken)
        script.answerMessage(QMessageBox::Ok);  // the reader's warning: no IFO file
    acceptConversionDialog(script);
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    // A refused or cancelled answer leaves the name empty, and the load still goes through, as the
    // IFO is optional for a DVD SUP.
    QCOMPARE(test.window.subtitleProcessor->ifoFileName, ifoTaken ? test.path(answer) : QString());
    const QVector<ModalScript::Call> boxes = script.callsOf("message");
    if (invalidBox) {
        QCOMPARE(boxes.first().title, QStringLiteral("Error!"));
        QCOMPARE(boxes.first().text, QStringLiteral("Invalid IFO file specified. Ignoring."));
    }
    // An IFO that is taken gives 0 + 0 = 0 boxes, Cancel gives 0 + 1 = 1 and notes.txt gives 1 + 1
    // = 2.
    QCOMPARE(boxes.size(), int(invalidBox) + int(!ifoTaken));
    verifyLoadedState(test.window, test.path("dvd.sup"), 26);

    // An IFO chosen for one load plays no part in the next.
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", smallPgsPath())).isEmpty());
    QVERIFY(test.window.subtitleProcessor->ifoFileName.isEmpty());
    QCOMPARE(int(test.window.subtitleProcessor->inMode), int(SubtitleProcessor::InputSupBD));
}

// The suffixes idx, xml and ifo are taken by name alone, in either case, and the content is left
// to the core. For other names the first bytes decide: "PG" passes under any suffix, yet a file of
// just those two bytes is refused because it is shorter than four.
void TestWindowLoading::probe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("sup of unknown bytes") << "a.sup" << QByteArray("XXXXXXXX") << true;
    QTest::newRow("shorter than four bytes") << "a.dat" << QByteArray("PG") << true;
    QTest::newRow("idx of any bytes") << "a.idx" << QByteArray("XXXXXXXX") << false;
    QTest::newRow("xml of any bytes") << "a.XML" << QByteArray("XXXXXXXX") << false;
    QTest::newRow("ifo of any bytes") << "a.ifo" << QByteArray("XXXXXXXX") << false;
    QTest::newRow("PG under any suffix") << "a.txt" << QByteArray("PGXXXXXXXXXXXXXX") << false;
}

// Loads a good file first, then one that cannot be loaded. Without the first load the final check
// would hold trivially, as a new window shows no file either.
void TestWindowLoading::probe()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    WindowUnderTest test;
    QVERIFY(loadThroughWindow(test.window, test.file("first.sup", smallPgsPath())).isEmpty());
    const QString path = writeBinaryFile(test.path(name), bytes);
    ModalScript script;
    script.answerOpen(path);
    script.answerMessage(QMessageBox::Ok);
    // An empty result here says that the scripted course ran as expected and not that a file is
    // shown: in both outcomes the window ends without one. The title of the box tells a refusal by
    // the probe from a failure in the core.
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    const ModalScript::Call box = script.callsOf("message").first();
    if (refused) {
        QCOMPARE(box.title, QStringLiteral("Wrong format!"));
        QCOMPARE(box.text, QStringLiteral("This is not a supported SUP stream"));
    } else {
        // Handed to the core, which fails: the error box, the line in the log, then no file.
        QCOMPARE(box.title, QStringLiteral("Error!"));
        // The text is taken from the box itself, so the log has to carry the same message whatever
        // the failing reader wrote.
        QVERIFY(logText(test.window).contains("ERROR: " + box.text + "\n"));
    }
    // The file loaded before was closed once the new name was chosen, and stays closed.
    verifyNoFileState(test.window);
    QVERIFY(!combo(test.window, "subtitleLanguageComboBox")->isEnabled());
}

void TestWindowLoading::cropOffsetQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("cropAfter");
    QTest::newRow("yes") << int(QMessageBox::Yes) << 0;
    QTest::newRow("no") << int(QMessageBox::No) << 20;
}

// Starts a load with a crop offset already set. Yes clears the offset, No lets the load go on with
// the 20 it had.
void TestWindowLoading::cropOffsetQuestion()
{
    QFETCH(int, answer);
    QFETCH(int, cropAfter);
    WindowUnderTest test;
    test.window.subtitleProcessor->cropOfsY = 20;
    ModalScript script;
    script.answerOpen(test.file("movie.sup", smallPgsPath()));
    script.answerMessage(QMessageBox::StandardButton(answer));
    acceptConversionDialog(script);
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    // calls[1] lies between the choice of the file and the conversion dialog, so this also fixes
    // the moment at which the question is asked.
    QCOMPARE(script.calls[1].kind, QStringLiteral("message"));
    QCOMPARE(script.calls[1].title, QString());
    QCOMPARE(script.calls[1].text, QStringLiteral("Reset Crop Offset?"));
    QCOMPARE(test.window.subtitleProcessor->cropOfsY, cropAfter);
}

void TestWindowLoading::negativeStartWarning()
{
    WindowUnderTest test;
    const QString idx = test.exported("movie.idx", sintelPath(), SubtitleProcessor::OutputVobSub);
    QFile file(idx);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    // Closed before the same path is written again, since some platforms do not let an open file
    // be replaced.
    file.close();
    // The index has the first caption at 00:01:47:240.
    text.replace("\nid:", "\ntime offset: -00:03:20:000\nid:");
    writeBinaryFile(idx, text);
    ModalScript script;
    script.answerOpen(idx);
    script.answerMessage(QMessageBox::Ok);
    // The dialog is rejected because only the warning matters here. The check of the last call
    // below shows that the warning comes before the dialog and does not end the load.
    script.rejectDialog();
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    const ModalScript::Call box = script.callsOf("message").first();
    QCOMPARE(box.title, QStringLiteral("Warning!"));
    // The caption starts at 107.240 s and the offset takes away 200 s, which leaves -92.760 s,
    // shown as -00:01:32.760.
    QCOMPARE(box.text, QStringLiteral("First subpicture has timestamp of -00:01:32.760.\n"
                                      "Please specify proper delay value to correct this."));
    QCOMPARE(script.calls.last().kind, QStringLiteral("exec"));
}

void TestWindowLoading::conversionDialogRejected()
{
    WindowUnderTest test;
    // Whatever stands first in the recent list before the load must still stand there afterwards:
    // a file enters the list only when its load is carried through, not when it is chosen.
    const QString recentBefore = test.window.subtitleProcessor->recentFiles.value(0);
    ModalScript script;
    script.answerOpen(test.file("movie.sup", sintelPath()));
    script.rejectDialog();
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    QVERIFY(logText(test.window).endsWith("Loading cancelled by user.\n"));
    verifyNoFileState(test.window);
    // The file had been read by the time the dialog was rejected, so the processor has to let go
    // of the stream too and not only the window of its captions.
    QVERIFY(test.window.subtitleProcessor->substream.isNull());
    QCOMPARE(test.window.subtitleProcessor->recentFiles.value(0), recentBefore);
}

void TestWindowLoading::cancelHalfway()
{
    WindowUnderTest test;
    const QString path = test.path("long.sup");
    // 150 copies of 26 captions make 3900, the upper bound for the count checked below.
    writeLongPgs(path, 150);
    ModalScript script;
    script.answerOpen(path);
    // Answers the summary of warnings that follows the cancelled read. The conversion dialog still
    // comes up after it, as the captions read so far are kept as a loaded file.
    script.answerMessage(QMessageBox::Ok);
    acceptConversionDialog(script);
    // Pressed as soon as the bar moves: the reader has then read some captions, not all.
    auto* bar = test.window.progressDialog->findChild<QProgressBar*>("progressBar");
    auto* cancel = test.window.progressDialog->findChild<QPushButton*>("cancelButton");
    bool pressed = false;
    // The button is the context object, so the lambda runs in the thread of the widgets. The bar
    // reports many values, and the second load below moves it again, so the flag lets only the
    // first value above 0 press the button.
    connect(bar, &QProgressBar::valueChanged, cancel, [&](int value) {
        if (value > 0 && !pressed) {
            pressed = true;
            QVERIFY(test.window.progressDialog->isVisible());
            QTest::mousePress(cancel, Qt::LeftButton);
            QTest::mouseRelease(cancel, Qt::LeftButton);
            // The click is handled before mouseRelease() returns, so the flag the reader watches
            // must already be down here, while the task itself is still running.
            QVERIFY(!test.window.subtitleProcessor->runFlag);
        }
    });
    action(test.window, "action_Load")->trigger();
    QVERIFY(waitForTasks(test.window));
    QVERIFY(pressed);
    QVERIFY2(script.done(), qPrintable(script.report()));
    const ModalScript::Call summary = script.callsOf("message").first();
    QCOMPARE(summary.title, QStringLiteral("Warnings!"));
    // The cancelling counts as the single error of the read, and the log line with its text is
    // checked further down.
    QVERIFY2(summary.text.contains(" 1 error\n"), qPrintable(logText(test.window).right(2000)));
    const int count = test.window.subtitleProcessor->frameCount();
    // At least one caption proves that the part already read is kept, and fewer than 3900 that the
    // read did stop early.
    QVERIFY2(count > 0 && count < 150 * 26, qPrintable(QString::number(count)));
    verifyLoadedState(test.window, path, count);
    QVERIFY(logText(test.window).contains("ERROR: Cancelled by user!"));

    // The next task starts its bar at 0, and Cancel is connected once however many tasks ran.
    QVERIFY(loadThroughWindow(test.window, test.file("small.sup", smallPgsPath())).isEmpty());
    // By now two tasks have run in this window. A connection made anew for each task would give 2
    // here, and one press would then be handled twice.
    QCOMPARE(ReceiverCount::of(test.window.progressDialog, SIGNAL(operationCancelled())), 1);
    test.window.progressDialog->setVisible(true);
    QCOMPARE(bar->value(), 0);
    test.window.progressDialog->setVisible(false);
}

void TestWindowLoading::languageReread()
{
    WindowUnderTest test;
    const QString idx = writeTwoLanguageVobSub(test, "two");
    ModalScript script;
    QVERIFY2(loadTwoLanguageIndex(test.window, script, idx).isEmpty(), qPrintable(script.report()));
    QComboBox* languages = combo(test.window, "subtitleLanguageComboBox");
    QCOMPARE(itemTexts(languages), (QStringList{"00 - English", "01 - German"}));
    QVERIFY(languages->isEnabled());
    QCOMPARE(languages->currentIndex(), 0);
    QCOMPARE(test.window.subtitleProcessor->frameCount(), 26);
    // Caption 20 does not exist among the five of stream 1, so the re-read has to pick another
    // one. The index is brought down to the last that exists, 4.
    combo(test.window, "subtitleNumberComboBox")->setCurrentIndex(20);
    QCOMPARE(test.window.currentCaption, 20);

    // Stream 1 holds five captions: the last of them is shown, and the list is not filled again.
    script.answerMessage(QMessageBox::Ok);
    acceptConversionDialog(script);
    // Changing the index is what starts the re-read. The file is known already, so no answer for
    // an open dialog is queued.
    languages->setCurrentIndex(1);
    QVERIFY(waitForTasks(test.window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.last().title, QStringLiteral("Conversion Options"));
    QCOMPARE(itemTexts(languages), (QStringList{"00 - English", "01 - German"}));
    QCOMPARE(languages->currentIndex(), 1);
    QCOMPARE(test.window.subtitleProcessor->loadedLanguageIdx, 1);
    verifyLoadedState(test.window, idx, 5);
    QCOMPARE(test.window.currentCaption, 4);
    QCOMPARE(combo(test.window, "subtitleNumberComboBox")->currentIndex(), 4);
    // Kept to show that the failed re-read below leaves even the details of the shown caption as
    // they were.
    const QString shown = test.window.findChild<QLabel*>("sourceInfoLabel")->text();

    // A re-read that fails keeps the stream in force, and the list goes back to its language.
    writeBinaryFile(test.path("two.sub"), QByteArray());
    script.answerMessage(QMessageBox::Ok);
    languages->setCurrentIndex(0);
    QVERIFY(waitForTasks(test.window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.last().title, QStringLiteral("Error!"));
    // Setting the list back is a change of index too, but it must not start another read: the
    // script holds no answers for one.
    QCOMPARE(languages->currentIndex(), 1);
    QVERIFY(languages->isEnabled());
    QCOMPARE(test.window.subtitleProcessor->frameCount(), 5);
    QCOMPARE(combo(test.window, "subtitleNumberComboBox")->count(), 5);
    QCOMPARE(test.window.findChild<QLabel*>("sourceInfoLabel")->text(), shown);
    QVERIFY(action(test.window, "action_Close")->isEnabled());
}

// A language chosen for one index is not carried to the next file: each fresh load opens the stream
// its own index names.
void TestWindowLoading::freshLoadReadsItsOwnLanguage()
{
    WindowUnderTest test;
    const QString two = writeTwoLanguageVobSub(test, "two");
    // This file is a by-product of writeTwoLanguageVobSub(), so the call above has to come first.
    const QString single = test.path("single.idx");
    ModalScript script;
    QVERIFY2(loadTwoLanguageIndex(test.window, script, two).isEmpty(), qPrintable(script.report()));
    QComboBox* languages = combo(test.window, "subtitleLanguageComboBox");
    script.answerMessage(QMessageBox::Ok);
    acceptConversionDialog(script);
    languages->setCurrentIndex(1);
    QVERIFY(waitForTasks(test.window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(test.window.subtitleProcessor->loadedLanguageIdx, 1);

    // The index of one language loads, in its language.
    script.answerOpen(single);
    acceptConversionDialog(script);
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    verifyLoadedState(test.window, single, 26);
    // The list is filled anew by a fresh load, unlike a re-read, which leaves its entries alone.
    // Index 1 of the previous file would not even exist in this list.
    QCOMPARE(languages->count(), 1);
    QCOMPARE(languages->currentIndex(), 0);
    QCOMPARE(test.window.subtitleProcessor->loadedLanguageIdx, 0);

    // Back to the stream chosen before, through another road: the file's own first stream again.
    script.answerMessage(QMessageBox::Ok);
    acceptConversionDialog(script);
    // A drop names the file itself, so only the warning and the conversion dialog need answers.
    sendDrop(test.window, {QUrl::fromLocalFile(two)});
    QVERIFY(waitForTasks(test.window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    // The count tells the streams apart: 26 captions are stream 0, while 5 would mean that the
    // earlier choice of stream 1 had been carried over.
    QCOMPARE(test.window.subtitleProcessor->frameCount(), 26);
    QVERIFY(test.window.windowTitle().contains(two));
    QCOMPARE(languages->currentIndex(), 0);
    QCOMPARE(test.window.subtitleProcessor->loadedLanguageIdx, 0);
}

// Close leaves no language to choose, so nothing re-reads the closed file, and no file in the title.
void TestWindowLoading::closeAfterLanguages()
{
    WindowUnderTest test;
    const QString two = writeTwoLanguageVobSub(test, "two");
    ModalScript script;
    QVERIFY2(loadTwoLanguageIndex(test.window, script, two).isEmpty(), qPrintable(script.report()));
    QVERIFY(combo(test.window, "subtitleLanguageComboBox")->isEnabled());
    action(test.window, "action_Close")->trigger();
    verifyNoFileState(test.window);
    // Emptying the list changes its current index just as a choice by the user does, yet no read
    // may start from it.
    QVERIFY(!test.window.isTaskRunning());
}

void TestWindowLoading::closeAndOpenCancelled()
{
    WindowUnderTest test;
    const QString path = test.file("movie.sup", smallPgsPath());
    QVERIFY(loadThroughWindow(test.window, path).isEmpty());

    // Cancelling the open dialog keeps the loaded file.
    ModalScript script;
    // An empty name is what an open dialog returns when it is cancelled. The old file may
    // therefore be closed only after a name has come back, not when the dialog is opened.
    script.answerOpen(QString());
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    // The dialog starts in the folder of the file that is loaded.
    QCOMPARE(script.calls.first().text, test.folder.path());
    verifyLoadedState(test.window, path, 2);

    action(test.window, "action_Close")->trigger();
    verifyNoFileState(test.window);
    // Close forgets the captions but not the path, and the menu of recent files stays usable.
    QCOMPARE(test.window.loadPath, path);
    QVERIFY(test.window.findChild<QMenu*>("menu_Recent_Files")->isEnabled());
}

void TestWindowLoading::dragAndDrop()
{
    WindowUnderTest test;
    QMimeData uris;
    uris.setUrls({QUrl::fromLocalFile(test.path("x.sup"))});
    QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &uris, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&test.window, &accepted);
    QVERIFY(accepted.isAccepted());
    QMimeData text;
    text.setText(QStringLiteral("movie.sup"));
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that an accepted state afterwards could come only from the window.
    refused.ignore();
    QCoreApplication::sendEvent(&test.window, &refused);
    QVERIFY(!refused.isAccepted());

    // A folder or a URL that is no local file does nothing; of several files the first is loaded.
    ModalScript script;
    sendDrop(test.window, {QUrl::fromLocalFile(test.folder.path())});
    sendDrop(test.window, {QUrl(QStringLiteral("https://example.org/movie.sup"))});
    QVERIFY(!test.window.isTaskRunning());
    // Neither drop may bring up a question or an error box; an empty list of calls shows that both
    // were passed over in silence.
    QVERIFY(script.calls.isEmpty());
    // The first file has 2 captions and the second 26, so the count alone would show which of them
    // was loaded.
    const QString first = test.file("first.sup", smallPgsPath());
    const QString second = test.file("second.sup", sintelPath());
    acceptConversionDialog(script);
    sendDrop(test.window, {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QVERIFY(waitForTasks(test.window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    verifyLoadedState(test.window, first, 2);
}

// A file manager puts the bytes of a name into its URL, percent-encoded. A name with bytes that are
// no UTF-8 is loaded byte for byte, not its look-alike with U+FFFD in their place, and the settings
// file keeps its bytes for the recent files and the next start.
void TestWindowLoading::droppedNameByteForByte()
{
    // Declared outside the inner block, so the folder and the settings file in it outlive the
    // window and can be read once it is gone.
    QTemporaryDir folder;
    // The bytes FF and FE occur nowhere in valid UTF-8. Decoding them to a string that encodes
    // back to the same bytes rests on the codec that main() installs.
    const QString path = folder.filePath(QFile::decodeName("movie\xff\xfe.sup"));
    QVERIFY(QFile::copy(smallPgsPath(), path));
    // EF BF BD is U+FFFD in UTF-8, written here twice for the two odd bytes. This file has 26
    // captions, so if the name were garbled on its way the load would succeed with the wrong count
    // instead of failing with no file.
    QVERIFY(QFile::copy(sintelPath(), folder.filePath(QFile::decodeName("movie\xef\xbf\xbd\xef\xbf\xbd.sup"))));
    {
        Tindrel window;
        window.openSettingsFile(folder.path());
        window.show();
        ModalScript script;
        acceptConversionDialog(script);
        // The URL is put together from raw bytes, with FF FE becoming %FF%FE. Slashes are left out
        // of the encoding so that the path keeps its folders.
        sendDrop(window, {QUrl::fromEncoded("file://" + QFile::encodeName(path).toPercentEncoding("/"))});
        QVERIFY(waitForTasks(window));
        QVERIFY2(script.done(), qPrintable(script.report()));
        verifyLoadedState(window, path, 2);
        window.close();
    }
    // A second settings object reads the file after the window has been closed and destroyed, so
    // this checks what the next start would find and not values held in memory.
    QSettings stored(folder.filePath("tindrep++.ini"), QSettings::IniFormat);
    QCOMPARE(stored.value("recent_0").toString(), path);
    QCOMPARE(stored.value("loadPath").toString(), path);
}

// The first number is the upper threshold and must end above the second. The rows cover a pair,
// either value alone, and the edges of the range.
void TestWindowLoading::commandLineValues_data()
{
    // -1: not given. Expected: a number, or the stream's own value ("hi", "low") moved by one.
    QTest::addColumn<int>("hiMed");
    QTest::addColumn<int>("medLow");
    QTest::addColumn<QString>("expectedHiMed");
    QTest::addColumn<QString>("expectedMedLow");
    QTest::newRow("ordered pair") << 200 << 100 << "200" << "100";
    QTest::newRow("0 is a value") << 200 << 0 << "200" << "0";
    // The upper value wins: 100 stays and 150 is brought down to 100 - 1 = 99.
    QTest::newRow("pair against the order") << 100 << 150 << "100" << "99";
    // There is nothing below 0 for the lower value to move to, so here the upper one gives way and
    // becomes 1.
    QTest::newRow("both 0") << 0 << 0 << "1" << "0";
    // With one value given, the stream's own value stays and the given one is moved: 255 becomes
    // one less than the stream's upper threshold. In the next row 0 becomes one more than its
    // lower threshold.
    QTest::newRow("med/low alone above med/hi") << -1 << 255 << "hi" << "hi-1";
    QTest::newRow("med/hi alone below med/low") << 0 << -1 << "low+1" << "low";
}

void TestWindowLoading::commandLineValues()
{
    QFETCH(int, hiMed);
    QFETCH(int, medLow);
    QFETCH(QString, expectedHiMed);
    QFETCH(QString, expectedMedLow);
    WindowUnderTest test;
    const QString path = test.file("movie.sup", smallPgsPath());
    QVERIFY(loadThroughWindow(test.window, path).isEmpty());
    // The first load runs without values from the command line and shows the thresholds the stream
    // itself leads to. They are copied, as the second load replaces those of the processor.
    const QVector<int> stream = test.window.subtitleProcessor->lumThresholds;
    // Names found in the map stand for values of the stream. Any other text falls through to
    // toInt(), so "200" gives 200.
    const auto expected = [&](const QString& text) {
        const QMap<QString, int> named{{"hi", stream[0]}, {"hi-1", stream[0] - 1}, {"low", stream[1]},
                                       {"low+1", stream[1] + 1}};
        return named.value(text, text.toInt());
    };

    // The fields are set directly, as a command line would leave them. The flags say that
    // something was given, so 0 can serve as a real value for the alpha threshold, and -1 marks
    // the one threshold of the pair that was left out.
    test.window.commandLineThresholdsGiven = true;
    test.window.commandLineHiMedThreshold = hiMed;
    test.window.commandLineMedLowThreshold = medLow;
    test.window.commandLineAlphaGiven = true;
    test.window.commandLineAlphaThreshold = 0;
    test.window.commandLinePaletteGiven = true;
    test.window.commandLinePalette = Palette(16, true);
    QVERIFY(loadThroughWindow(test.window, path).isEmpty());
    const QVector<int> thresholds = test.window.subtitleProcessor->lumThresholds;
    QCOMPARE(thresholds[0], expected(expectedHiMed));
    QCOMPARE(thresholds[1], expected(expectedMedLow));
    // The entries of the list start at threshold 0, so index and value are the same number.
    QCOMPARE(combo(test.window, "hiMedThresholdComboBox")->currentIndex(), thresholds[0]);
    QCOMPARE(combo(test.window, "medLowThresholdComboBox")->currentIndex(), thresholds[1]);
    QCOMPARE(test.window.subtitleProcessor->alphaThreshold, 0);
    QCOMPARE(combo(test.window, "alphaThresholdComboBox")->currentIndex(), 0);
    QCOMPARE(test.window.subtitleProcessor->currentDvdStreamPalette.size(), 16);
}

void TestWindowLoading::fileFromCommandLineAndRecentFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("given.sup");
    QVERIFY(QFile::copy(smallPgsPath(), path));
    Tindrel window;
    window.openSettingsFile(folder.path());
    // The flag and the path have to be set, and the answer queued, before show(), because showing
    // the window is what starts this load.
    window.fileFromCommandLine = true;
    window.loadPath = path;
    ModalScript script;
    acceptConversionDialog(script);
    window.show();
    QVERIFY(waitForTasks(window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    verifyLoadedState(window, path, 2);

    // The recent entry of an existing file loads it again.
    window.findChild<QAction*>("action_Close")->trigger();
    // Each load brings up the conversion dialog once, so the second one needs an answer of its
    // own. A recent entry names its file, so no open dialog is answered.
    acceptConversionDialog(script);
    window.findChild<QMenu*>("menu_Recent_Files")->actions().first()->trigger();
    QVERIFY(waitForTasks(window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    verifyLoadedState(window, path, 2);
    window.close();
}

// A file named relative to the current folder, as on a command line, is stored with its absolute,
// clean name: the recent entry and the stored load path hold when the program starts elsewhere.
void TestWindowLoading::relativePathStoredAbsolute()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath("in/pgs"));
    const QString absolute = QDir::cleanPath(folder.filePath("in/pgs/movie.sup"));
    QVERIFY(QFile::copy(smallPgsPath(), absolute));
    // The current folder belongs to the whole process. It is put back at the end, so that later
    // tests do not run in a folder that is about to be removed.
    const QString previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    {
        Tindrel window;
        window.openSettingsFile(folder.path());
        window.fileFromCommandLine = true;
        // The "." step drops out and "pgs/.." cancels itself, which leaves in/pgs/movie.sup below
        // the current folder, the same file as the absolute name above.
        window.loadPath = QStringLiteral("in/./pgs/../pgs/movie.sup");
        ModalScript script;
        acceptConversionDialog(script);
        window.show();
        QVERIFY(waitForTasks(window));
        QVERIFY2(script.done(), qPrintable(script.report()));
        verifyLoadedState(window, absolute, 2);
        QCOMPARE(window.loadPath, absolute);
        window.close();
        // Looked up after close(), so these are the values the window leaves behind when it ends.
        QCOMPARE(window.settings->value("loadPath").toString(), absolute);
        QCOMPARE(window.settings->value("recent_0").toString(), absolute);
    }
    QVERIFY(QDir::setCurrent(previousFolder));
}

// A move set before the load has to be applied to the captions by the load itself, without any
// further command.
void TestWindowLoading::moveAfterLoad()
{
    WindowUnderTest test;
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    processor->setMoveModeX(SubtitleProcessor::MoveXLeft);
    processor->moveOffsetX = 7;
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", smallPgsPath())).isEmpty());
    QVERIFY(processor->moveCaptions);
    // With the mode for the left edge the offset is the target position itself, so every caption
    // ends at x = 7 whatever its width.
    for (int i = 0; i < processor->frameCount(); ++i)
        QCOMPARE(processor->targetXOffset(i), 7);
    // Loads run as tasks, and once one is over the processor must belong to the thread of the
    // window, which then calls it directly.
    QCOMPARE(processor->thread(), test.window.thread());
    verifyLoadedState(test.window, test.path("movie.sup"), 2);
}

// The program's own application object, as the program runs the window.
int main(int argc, char** argv)
{
    // Installed before the application object and before any name is converted, so that every file
    // name goes through the same codec. droppedNameByteForByte() depends on it.
    installFileNameCodec();
    Application application(argc, argv);
    // Resources linked in from a static library are not registered by themselves, and this call
    // does it. The macro must stand outside any namespace.
    Q_INIT_RESOURCE(resources);
    TestWindowLoading test;
    // The result is the number of failed tests, so the exit code is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}
#include "test_window_loading.moc"
