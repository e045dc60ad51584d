// The window's Save/Export road: the proposed target and the name rules, the checks of the files on
// disk with their questions, the refusal of the loaded stream's own files, a failed and a cancelled
// export, the command line's language, and the four output modes read by other programs.

#include "app/progressdialog.h"
#include "app/tindrel.h"
#include "core/constants.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "processor/subtitleprocessor.h"
#include "tests/windowfixture.h"
#include "tests/writeprotection.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {

// What the export dialog is to do: the name to put in its line edit (empty keeps the proposal), the
// PGCEdit palette box to tick, and where to keep the proposal it was opened with.
struct DialogAnswer
{
    // Taken over as the full text of the line edit, so callers give a whole path, mostly by
    // test.path(), and not a bare file name.
    QString name;
    bool paletteFile = false;
    QString* proposal = nullptr;
    int languageRow = -1;   // chosen in the language list when not negative
    // Gets the row the language list showed when the dialog opened, before languageRow changes it;
    // null when the test does not ask.
    int* shownLanguage = nullptr;
};

// Queues one answer for the export dialog, which runs later, when the dialog opens within
// runExport or a trigger of the action. The answer is captured by value, so a temporary may be
// passed, but what proposal and shownLanguage point to must live until the dialog has been
// answered.
void answerExportDialog(ModalScript& script, const DialogAnswer& answer)
{
    script.answerDialog([answer](QDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameLineEdit"));
        auto* languages = dialog->findChild<QComboBox*>(QStringLiteral("languageComboBox"));
        // Read before the name is put in; afterwards the line edit would hold the test's own text
        // and no longer the window's proposal.
        if (answer.proposal)
            *answer.proposal = edit->text();
        if (answer.shownLanguage)
            *answer.shownLanguage = languages->currentIndex();
        if (!answer.name.isEmpty())
            edit->setText(answer.name);
        if (answer.paletteFile)
            dialog->findChild<QCheckBox*>(QStringLiteral("exportPGCEditFormatCheckBox"))->setChecked(true);
        if (answer.languageRow >= 0)
            languages->setCurrentIndex(answer.languageRow);
        // The result is read after the click, so it is what the dialog made of the save button and
        // not a value the test picked.
        dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        return dialog->result();
    });
}

// Runs File > Save/Export with the script as it stands and waits for the export. An empty string when
// the script was used up as planned, else what went otherwise.
QString runExport(Tindrel& window, ModalScript& script)
{
    // The dialogs are answered from the script while the action runs, so every answer has to be
    // queued before this call, in the order in which the dialogs and messages come.
    window.findChild<QAction*>(QStringLiteral("action_Save_Export"))->trigger();
    if (!waitForTasks(window))
        return QStringLiteral("the export did not end; ") + script.report();
    // An answer left over is a failure as well: a test that queued a Yes for the overwrite
    // question fails when the question does not come.
    return script.done() ? QString() : script.report();
}

// The mode is the row of the list and at the same time the SubtitleProcessor::OutputMode value, as
// the casts in the tests use it: 0 SUB/IDX, 1 SUP/IFO, 2 SUP(BD), 3 XML/PNG. A reordered list
// would break the data tables below.
void chooseOutputMode(Tindrel& window, int mode)
{
    window.findChild<QComboBox*>(QStringLiteral("outputFormatComboBox"))->setCurrentIndex(mode);
}

// Loads a copy of source as movie.sup through the window and chooses the output mode; as loadThroughWindow
// an empty string when all went as planned.
// Loaded for an export in mode; for SUP/IFO with the resolution converted to PAL, as a DVD's screen is.
QString loadMovie(WindowUnderTest& test, int mode, const QString& source = smallPgsPath())
{
    // The answers are queued in the order the window asks: the open dialog first, then the
    // conversion dialog, in one of two forms.
    ModalScript script;
    script.answerOpen(test.file(QStringLiteral("movie.sup"), source));
    if (mode == SubtitleProcessor::OutputSupIfo) {
        script.answerDialog([](QDialog* dialog) {
            dialog->findChild<QCheckBox*>(QStringLiteral("convertResolutionCheckBox"))->setChecked(true);
            // The enum value serves as the row of the resolution list.
            dialog->findChild<QComboBox*>(QStringLiteral("resolutionComboBox"))->setCurrentIndex(SubtitleProcessor::ResolutionPAL);
            dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
            return dialog->result();
        });
    } else {
        acceptConversionDialog(script);
    }
    const QString problem = runLoad(test.window, script);
    // Chosen after the load and even when that failed; the caller compares the returned problem
    // with an empty string and stops there.
    chooseOutputMode(test.window, mode);
    return problem;
}

// The files of an earlier export, each holding "earlier".
void writeEarlierFiles(const WindowUnderTest& test, const QStringList& names)
{
    // The seven bytes also tell an old file from a new one: targetChecks asks for more than 100
    // bytes to see that a file was replaced.
    for (const QString& name : names)
        writeBinaryFile(test.path(name), "earlier");
}

// The texts of the message boxes as "title: text", questions and errors alike. A box without a
// title therefore begins with ": ", as in ": Target exists! Overwrite?", which the expected lists
// below spell out.
QStringList messageTexts(const ModalScript& script)
{
    QStringList texts;
    for (const ModalScript::Call& call : script.callsOf(QStringLiteral("message")))
        texts << call.title + QStringLiteral(": ") + call.text;
    return texts;
}

// A file that can not be opened gives the same empty array as an empty file, so the tests that
// compare contents compare the list of names too.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files of the test's folder, without the settings file and the loaded source.
QStringList writtenFiles(const WindowUnderTest& test, const QStringList& sources = {QStringLiteral("movie.sup")})
{
    // Sorted by name, so expected lists must be in that order too: movie_exp.xml stands before
    // movie_exp_0001.png, since '.' sorts before '_'. Hidden files are not listed; a test that
    // cares about them has to look for itself.
    QStringList files = QDir(test.folder.path()).entryList(QDir::Files, QDir::Name);
    files.removeAll(QStringLiteral("tindrep++.ini"));
    // With an empty list of sources the loaded stream's files stay in the result, which
    // loadedStreamIsNeverATarget needs to see that they are untouched.
    for (const QString& source : sources)
        files.removeAll(source);
    return files;
}

// The loaded stream, holding up the decoding of one caption until the test lets it go on, so that a
// cancel arrives while the export is under way.
class GatedStream : public Substream
{
public:
    // Shares ownership of the wrapped stream. The test then puts this object in the processor's
    // place for it, and without the own reference the wrapped stream could be gone at the first
    // call passed on.
    GatedStream(const QSharedPointer<Substream>& stream, int gatedIndex)
        : Substream(stream->context), stream(stream), gatedIndex(gatedIndex)
    {
    }

    // Counts, times and captions are passed on unchanged, so the export sees the same stream and
    // differs just in when one caption is decoded.
    int frameCount() override { return stream->frameCount(); }
    int forcedFrameCount() override { return stream->forcedFrameCount(); }
    qint64 endTime(int index) override { return stream->endTime(index); }
    qint64 startTime(int index) override { return stream->startTime(index); }
    qint64 startOffset(int index) override { return stream->startOffset(index); }
    bool isForced(int index) override { return stream->isForced(index); }
    SubPicture* subPicture(int index) override { return stream->subPicture(index); }

    // Atomic, since the test's thread sets it while the decoding thread reads and clears it. Until
    // it is set, decoding runs through without a stop.
    std::atomic<bool> armed{false};
    // Released by the decoding thread when it has come to the gated caption; the test waits for
    // it.
    QSemaphore reached;
    // Released by the test to let the decoding go on; the decoding thread waits for it.
    QSemaphore resume;

protected:
    DecodedCaption decodeValidCaption(int index, const FormatContext& context) override
    {
        if (armed && index == gatedIndex) {
            // Cleared before the wait, so the gate holds once: a later decoding of the same
            // caption passes and needs no second release.
            armed = false;
            reached.release();
            resume.acquire();
        }
        return stream->decodeCaption(index, context);
    }

private:
    QSharedPointer<Substream> stream;
    // Counted from zero: 3 holds up the fourth caption.
    int gatedIndex;
};

}  // namespace

// Qt Test runs the slots in the order declared, each once per row of its _data function where it
// has one. Every test function below initTestCase builds its own WindowUnderTest, so no window,
// loaded stream or earlier export is carried from one row to the next.
class TestWindowExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void proposalsAndNames_data();
    void proposalsAndNames();
    void targetChecks_data();
    void targetChecks();
    void writeProtectedTarget_data();
    void writeProtectedTarget();
    void loadedStreamIsNeverATarget_data();
    void loadedStreamIsNeverATarget();
    void missingNameIsRefused_data();
    void missingNameIsRefused();
    void xmlNameTheDocumentCannotHoldIsRefused();
    void failedWriteIsShownAndLeavesNothing();
    void cancelHalfwayLeavesAsItWas_data();
    void cancelHalfwayLeavesAsItWas();
    void finishedExport_data();
    void finishedExport();
    void commandLineLanguageOnlyForTheFirstExport();
    void rereadAfterExportReadsTheSource();
    void exportsReadByPeers_data();
    void exportsReadByPeers();
};

// The small stream has two captions and serves most tests. The Sintel one has 26 and is used where
// an export must be caught halfway and where other programs read the result.
void TestWindowExport::initTestCase()
{
    REQUIRE_TEST_FILE(smallPgsPath());
    REQUIRE_TEST_FILE(sintelPath());
}

void TestWindowExport::proposalsAndNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("chosen");  // empty: the proposal
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("baseName");  // kept for the next proposal

    // The trailing "_exp" is taken off the name kept: movie_exp.idx leaves "movie", so the next
    // proposal is movie_exp.idx again and not movie_exp_exp.idx.
    QTest::newRow("SUB/IDX") << 0 << "" << "movie_exp.idx" << QStringList{"movie_exp.idx", "movie_exp.sub"} << "movie";
    QTest::newRow("SUP/IFO") << 1 << "" << "movie_exp.ifo" << QStringList{"movie_exp.ifo", "movie_exp.sup"} << "movie";
    QTest::newRow("SUP(BD)") << 2 << "" << "movie_exp.sup" << QStringList{"movie_exp.sup"} << "movie";
    QTest::newRow("XML/PNG") << 3 << "" << "movie_exp.xml"
                             << QStringList{"movie_exp.xml", "movie_exp_0001.png", "movie_exp_0002.png"} << "movie";
    // Just the last suffix is cut: a.b.idx keeps "a.b", giving a.b.sub beside it and a.b_exp.idx
    // as the next proposal.
    QTest::newRow("two dots") << 0 << "a.b.idx" << "movie_exp.idx" << QStringList{"a.b.idx", "a.b.sub"} << "a.b";
    // A name without a suffix gets those of the output mode.
    QTest::newRow("no suffix") << 0 << "name" << "movie_exp.idx" << QStringList{"name.idx", "name.sub"} << "name";
    // The marker counts in lower case alone, so cut_EXP stays whole and the next proposal is
    // cut_EXP_exp.idx.
    QTest::newRow("marker in other case") << 0 << "cut_EXP.idx" << "movie_exp.idx"
                                          << QStringList{"cut_EXP.idx", "cut_EXP.sub"} << "cut_EXP";
    // The marker is cut at the end of the name alone: my_exp_cut stays as it is and leads to
    // my_exp_cut_exp.idx.
    QTest::newRow("marker in the middle") << 0 << "my_exp_cut.idx" << "movie_exp.idx"
                                          << QStringList{"my_exp_cut.idx", "my_exp_cut.sub"} << "my_exp_cut";
}

// Exports once under the proposed or a chosen name, then opens the dialog a second time to see
// what the window kept of that name.
void TestWindowExport::proposalsAndNames()
{
    QFETCH(int, mode);
    QFETCH(QString, chosen);
    QFETCH(QString, proposal);
    QFETCH(QStringList, written);
    QFETCH(QString, baseName);

    WindowUnderTest test;
    QCOMPARE(loadMovie(test, mode), QString());

    ModalScript script;
    QString proposed;
    // An empty chosen must stay empty here: test.path("") would be a path, and answerExportDialog
    // would put it in place of the proposal.
    answerExportDialog(script, {chosen.isEmpty() ? QString() : test.path(chosen), false, &proposed});
    QCOMPARE(runExport(test.window, script), QString());
    // The dialog shows paths with the platform's separators, while test.path() is compared in that
    // form after conversion.
    QCOMPARE(proposed, QDir::toNativeSeparators(test.path(proposal)));
    QCOMPARE(writtenFiles(test), written);
    QCOMPARE(test.window.loadedFileName, baseName);
    QCOMPARE(test.window.loadedFolder, test.folder.path());

    // The next proposal starts from the name chosen, with one marker.
    ModalScript again;
    QString proposedAgain;
    again.answerDialog([&proposedAgain](QDialog* dialog) {
        proposedAgain = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameLineEdit"))->text();
        return int(QDialog::Rejected);
    });
    // Triggered directly and not by runExport: the dialog is rejected, so there is no export to
    // wait for.
    test.window.findChild<QAction*>(QStringLiteral("action_Save_Export"))->trigger();
    QVERIFY2(again.done(), qPrintable(again.report()));
    // Only the suffix comes from the first proposal, as the output mode has not changed; the name
    // comes from the file exported before.
    QCOMPARE(proposedAgain, QDir::toNativeSeparators(test.path(baseName + QStringLiteral("_exp.")
                                                               + QFileInfo(proposal).suffix())));
}

// An answer of 0 stands for a row in which no question may come. A row answered No expects two
// messages, the question and the note of the abort, and no export.
void TestWindowExport::targetChecks_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("paletteFile");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<int>("answer");  // to the question, when one comes
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("exported");

    const QString question = QStringLiteral(": Target exists! Overwrite?");
    const QString aborted = QStringLiteral(": Target exists. Aborted by user.");
    QTest::newRow("none exists") << 0 << false << QStringList() << 0 << QStringList() << true;
    QTest::newRow("both exist, Yes") << 0 << false << QStringList{"movie_exp.idx", "movie_exp.sub"}
                                     << int(QMessageBox::Yes) << QStringList{question} << true;
    QTest::newRow("both exist, No") << 0 << false << QStringList{"movie_exp.idx", "movie_exp.sub"}
                                    << int(QMessageBox::No) << QStringList{question, aborted} << false;
    // One existing file of the pair is enough for the question, even when it is not the one named
    // in the dialog.
    QTest::newRow("the .sub alone, No") << 0 << false << QStringList{"movie_exp.sub"} << int(QMessageBox::No)
                                        << QStringList{question, aborted} << false;
    QTest::newRow("an image of the XML export") << 3 << false << QStringList{"movie_exp_0002.png"}
                                                << int(QMessageBox::No) << QStringList{question, aborted} << false;
    // The small stream has two captions and so two images; movie_exp_0003.png is not a target and
    // must raise no question.
    QTest::newRow("an image beyond the export") << 3 << false << QStringList{"movie_exp_0003.png"} << 0
                                                << QStringList() << true;
    QTest::newRow("the PGCEdit palette file") << 1 << true << QStringList{"movie_exp.txt"} << int(QMessageBox::No)
                                              << QStringList{question, aborted} << false;
    // The same file as in the row before, but with the palette box not ticked it is not written
    // and so not asked about.
    QTest::newRow("a palette file not written") << 1 << false << QStringList{"movie_exp.txt"} << 0 << QStringList()
                                                << true;
}

// Puts the earlier files in place after the load, exports to the proposed name and compares the
// messages; then either nothing has changed or the export's data file is there.
void TestWindowExport::targetChecks()
{
    QFETCH(int, mode);
    QFETCH(bool, paletteFile);
    QFETCH(QStringList, existing);
    QFETCH(int, answer);
    QFETCH(QStringList, messages);
    QFETCH(bool, exported);

    WindowUnderTest test;
    QCOMPARE(loadMovie(test, mode), QString());
    writeEarlierFiles(test, existing);

    ModalScript script;
    answerExportDialog(script, {QString(), paletteFile});
    if (answer != 0)
        script.answerMessage(QMessageBox::StandardButton(answer));
    // After a No the window shows a second box, the note of the abort, which needs an OK of its
    // own.
    if (!exported && answer != 0)
        script.answerMessage(QMessageBox::Ok);
    QCOMPARE(runExport(test.window, script), QString());
    QCOMPARE(messageTexts(script), messages);

    if (!exported) {
        // writtenFiles is sorted by name, so the row's list is sorted before the two are compared.
        QStringList untouched = existing;
        untouched.sort();
        QCOMPARE(writtenFiles(test), untouched);
        for (const QString& name : existing)
            QCOMPARE(contentOf(test.path(name)), QByteArray("earlier"));
        return;
    }
    // The file that holds the bulk of the export: the .sub for SUB/IDX, the document for XML/PNG,
    // the .sup for SUP/IFO.
    const QString data = mode == 3 ? QStringLiteral("movie_exp.xml") : mode == 0 ? QStringLiteral("movie_exp.sub")
                                                                               : QStringLiteral("movie_exp.sup");
    // More than the seven bytes of "earlier", so the file was written anew and not left standing.
    QVERIFY(contentOf(test.path(data)).size() > 100);
    // An existing file the export does not write is left as it was.
    for (const QString& name : existing) {
        // The processor's own list tells which files belong to the export. Those were replaced;
        // the others, such as movie_exp_0003.png, must still hold "earlier".
        if (!test.window.subtitleProcessor->exportFiles(test.path(data)).all().contains(test.path(name)))
            QCOMPARE(contentOf(test.path(name)), QByteArray("earlier"));
    }
}

// Each row protects one of the files the export would write; the refusal has to name just that
// file.
void TestWindowExport::writeProtectedTarget_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("paletteFile");
    QTest::addColumn<QString>("protectedName");
    QTest::addColumn<QStringList>("existing");
    QTest::newRow("the .sub alone") << 0 << false << "movie_exp.sub" << QStringList{"movie_exp.sub"};
    // The .sub could be written here, yet it must keep its content too: a refusal for one file
    // holds for the whole export.
    QTest::newRow("the .idx of two") << 0 << false << "movie_exp.idx" << QStringList{"movie_exp.idx", "movie_exp.sub"};
    QTest::newRow("an image of the XML export") << 3 << false << "movie_exp_0001.png" << QStringList{"movie_exp_0001.png"};
    QTest::newRow("the PGCEdit palette file") << 0 << true << "movie_exp.txt" << QStringList{"movie_exp.txt"};
}

// A protected target is refused with one message and no overwrite question, although the file
// exists: the script holds a single OK, and the list of messages has one entry.
void TestWindowExport::writeProtectedTarget()
{
    QFETCH(int, mode);
    QFETCH(bool, paletteFile);
    QFETCH(QString, protectedName);
    QFETCH(QStringList, existing);

    WindowUnderTest test;
    QCOMPARE(loadMovie(test, mode), QString());
    writeEarlierFiles(test, existing);
    // Declared after the window's fixture and therefore destroyed before it, while the folder is
    // still there. It must live to the end of the test, or the target would be writable again
    // during the export.
    const WriteProtection protection(test.path(protectedName));
    // Permission bits do not stop root, so where the protection has no effect the test has nothing
    // to show and is skipped.
    if (!protection.holds())
        QSKIP("this user can write every file here (root without chattr +i)");

    ModalScript script;
    answerExportDialog(script, {QString(), paletteFile});
    script.answerMessage(QMessageBox::Ok);
    QCOMPARE(runExport(test.window, script), QString());
    QCOMPARE(messageTexts(script),
             QStringList{QStringLiteral(": Target file '%1' is write protected.").arg(test.path(protectedName))});
    QCOMPARE(writtenFiles(test), existing);
    for (const QString& name : existing)
        QCOMPARE(contentOf(test.path(name)), QByteArray("earlier"));
}

// The column chosen is the name typed in the dialog, named the file the message must give. They
// differ where the output mode sets the suffix or where another file of the pair is the one
// reported.
void TestWindowExport::loadedStreamIsNeverATarget_data()
{
    QTest::addColumn<int>("sourceMode");  // -1: the PGS file itself
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("hardLink");  // a new name of a file of the loaded stream, and that file
    QTest::newRow("the loaded SUP") << -1 << "movie.sup" << 2 << "movie.sup" << "movie.sup" << QStringList();
    // SUP(BD) output turns movie.xml into movie.sup, which is the loaded file; a check of the
    // typed name alone would miss it.
    QTest::newRow("the loaded SUP by another suffix") << -1 << "movie.sup" << 2 << "movie.xml" << "movie.sup"
                                                      << QStringList();
    QTest::newRow("the .sub of the loaded index") << 0 << "vob.sub" << 0 << "vob.idx" << "vob.sub" << QStringList();
    QTest::newRow("an image of the loaded XML") << 3 << "bdn.xml" << 3 << "bdn.xml" << "bdn.xml" << QStringList();
    // The path is a different one but the file behind it is the same, so comparing names would not
    // find it.
    QTest::newRow("a hard link to the loaded SUP") << -1 << "movie.sup" << 2 << "hard.sup" << "hard.sup"
                                                   << QStringList{"hard.sup", "movie.sup"};
    QTest::newRow("a hard link to the loaded index") << 0 << "vob.sub" << 0 << "hard.idx" << "hard.idx"
                                                     << QStringList{"hard.idx", "vob.idx"};
}

// Makes the source in the folder, loads it and exports onto it. The refusal must show in a message
// and in the console, and every file must stay as it was, byte for byte.
void TestWindowExport::loadedStreamIsNeverATarget()
{
    QFETCH(int, sourceMode);
    QFETCH(QString, sourceName);
    QFETCH(int, mode);
    QFETCH(QString, chosen);
    QFETCH(QString, named);
    QFETCH(QStringList, hardLink);

    WindowUnderTest test;
    QString opened;
    if (sourceMode < 0) {
        opened = test.file(sourceName, smallPgsPath());
    } else {
        // For the formats other than PGS the source is first made from the small stream by an
        // export of its own. A VobSub is then opened by its index: vob.sub gives vob.idx.
        test.exported(sourceName, smallPgsPath(), SubtitleProcessor::OutputMode(sourceMode));
        opened = test.path(sourceMode == 0 ? QFileInfo(sourceName).completeBaseName() + QStringLiteral(".idx")
                                           : sourceName);
    }
    // link() takes the existing file first and the new name second, hence the swapped indices; 0
    // means success. It comes before the listing below, so the link is among the files compared.
    if (!hardLink.isEmpty())
        QCOMPARE(::link(qPrintable(test.path(hardLink[1])), qPrintable(test.path(hardLink[0]))), 0);
    QCOMPARE(loadThroughWindow(test.window, opened), QString());
    chooseOutputMode(test.window, mode);
    const QStringList before = writtenFiles(test, {});
    QMap<QString, QByteArray> contents;
    for (const QString& name : before)
        contents[name] = contentOf(test.path(name));

    // The refusal comes before any question, though the target exists.
    ModalScript script;
    // One OK is queued and nothing for an overwrite question, so such a question would upset the
    // script and the list of messages.
    answerExportDialog(script, {test.path(chosen)});
    script.answerMessage(QMessageBox::Ok);
    QCOMPARE(runExport(test.window, script), QString());
    const QString message =
        QStringLiteral("File: '%1' belongs to the loaded stream and can not be written.").arg(test.path(named));
    QCOMPARE(messageTexts(script), QStringList{QStringLiteral("Error!: ") + message});
    // The same text has to be the last line of the console, where the message box's title gives
    // way to "ERROR: ".
    QVERIFY(test.window.findChild<QPlainTextEdit*>(QStringLiteral("consoleOutput"))
                ->toPlainText()
                .endsWith(QStringLiteral("ERROR: ") + message + QLatin1Char('\n')));
    QCOMPARE(writtenFiles(test, {}), before);
    // Checked by QVERIFY2 so that a failure gives the name of the file that changed.
    for (const QString& name : before)
        QVERIFY2(contentOf(test.path(name)) == contents[name], qPrintable(name));
}

void TestWindowExport::missingNameIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("emptied") << "";
    // A path that ends in a separator names a folder and leaves the file name empty.
    QTest::newRow("a folder") << "sub/";
}

void TestWindowExport::missingNameIsRefused()
{
    QFETCH(QString, name);

    WindowUnderTest test;
    QCOMPARE(loadMovie(test, 0), QString());
    ModalScript script;
    // An own handler, since answerExportDialog takes an empty name as the wish to keep the
    // proposal and could not empty the line edit.
    script.answerDialog([&](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameLineEdit"))->setText(name.isEmpty() ? name : test.path(name));
        dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        return dialog->result();
    });
    script.answerMessage(QMessageBox::Ok);
    QCOMPARE(runExport(test.window, script), QString());
    QCOMPARE(messageTexts(script), QStringList{QStringLiteral(": No target file name given.")});
    QCOMPARE(writtenFiles(test), QStringList());
    // ".sub" is what an empty base name would lead to, in the working directory or in the folder.
    // Such a name is hidden on Unix, so writtenFiles would not list it and it is looked for by
    // name.
    QVERIFY(!QFile::exists(QStringLiteral(".sub")) && !QFile::exists(test.path(QStringLiteral(".sub"))));
    // The next proposal is the one before.
    QCOMPARE(test.window.loadedFileName, QStringLiteral("movie"));
}

// A name with a byte that is no UTF-8 (the surrogate the program's file name codec gives it) cannot
// name the images in the document: refused before any question, and nothing is written.
void TestWindowExport::xmlNameTheDocumentCannotHoldIsRefused()
{
    WindowUnderTest test;
    QCOMPARE(loadMovie(test, 3), QString());
    // A lone surrogate is valid in a QString but has no UTF-8 form, and the BDN XML would have to
    // hold it in the names of its images.
    const QString target = test.path(QStringLiteral("bad") + QChar(0xDCFF) + QStringLiteral(".xml"));
    ModalScript script;
    answerExportDialog(script, {target});
    script.answerMessage(QMessageBox::Ok);
    QCOMPARE(runExport(test.window, script), QString());
    QCOMPARE(messageTexts(script),
             QStringList{QStringLiteral("Error!: File: '%1' can not be written: a BDN XML file names its PNG images "
                                        "after its own name, which is not valid UTF-8 text.")
                             .arg(target)});
    QCOMPARE(writtenFiles(test), QStringList());
}

// The target passes the dialog, but its folder can not exist, so the export itself fails when it
// tries to write. The error has to reach the message box and the console, and the progress dialog
// must be closed again.
void TestWindowExport::failedWriteIsShownAndLeavesNothing()
{
    WindowUnderTest test;
    QCOMPARE(loadMovie(test, 0), QString());
    // A folder in the way that is a file: no user, root neither, can write there.
    writeBinaryFile(test.path(QStringLiteral("plain")), "a file");

    ModalScript script;
    answerExportDialog(script, {test.path(QStringLiteral("plain/out.idx"))});
    script.answerMessage(QMessageBox::Ok);
    QCOMPARE(runExport(test.window, script), QString());
    const QStringList messages = messageTexts(script);
    QCOMPARE(messages.size(), 1);
    // The comparison stops at "out.", leaving open which of the two files, .idx or .sub, was tried
    // first.
    QVERIFY2(messages[0].startsWith(QStringLiteral("Error!: File: '%1").arg(test.path("plain/out."))),
             qPrintable(messages[0]));
    // mid(8) cuts the eight characters of "Error!: ", so the console line is compared with the
    // bare text of the message.
    QVERIFY(test.window.findChild<QPlainTextEdit*>(QStringLiteral("consoleOutput"))->toPlainText().endsWith(
        QStringLiteral("ERROR: ") + messages[0].mid(8) + QLatin1Char('\n')));
    QCOMPARE(writtenFiles(test), QStringList{QStringLiteral("plain")});
    QVERIFY(!test.window.findChild<ProgressDialog*>()->isVisible());
}

void TestWindowExport::cancelHalfwayLeavesAsItWas_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("earlierExport");  // of the small stream to the proposed target first
    QTest::newRow("SUB/IDX, nothing earlier") << 0 << false;
    QTest::newRow("SUB/IDX over an earlier export") << 0 << true;
    QTest::newRow("XML/PNG over an earlier export") << 3 << true;
}

// Cancels an export that is held up in its fourth caption. Files of an earlier export must come
// out with their old content, and without one the folder must hold nothing new.
void TestWindowExport::cancelHalfwayLeavesAsItWas()
{
    QFETCH(int, mode);
    QFETCH(bool, earlierExport);

    WindowUnderTest test;
    QCOMPARE(loadMovie(test, mode, sintelPath()), QString());
    // The name has the base of the proposal, so this export's files are the very targets of the
    // one cancelled later, and the overwrite question comes.
    if (earlierExport)
        test.exported(QStringLiteral("movie_exp.x"), smallPgsPath(), SubtitleProcessor::OutputMode(mode));
    const QStringList before = writtenFiles(test);
    // Makes sure the row starts as it says; an earlier export that wrote nothing would let the
    // comparisons below pass without proof.
    QCOMPARE(before.isEmpty(), !earlierExport);
    QMap<QString, QByteArray> contents;
    for (const QString& name : before)
        contents[name] = contentOf(test.path(name));
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    // The wrapper takes its reference to the loaded stream before reset() drops the processor's.
    // From then on the processor owns the wrapper, and gated is a plain pointer to it.
    auto* gated = new GatedStream(processor->substream, 3);
    processor->substream.reset(gated);

    ModalScript script;
    answerExportDialog(script, {});
    // The Yes must be queued before the OK: the question comes before the export starts, the note
    // of the cancel at its end.
    if (earlierExport)
        script.answerMessage(QMessageBox::Yes);
    script.answerMessage(QMessageBox::Ok);
    // Set after the load and right before the export, so that no decoding done earlier runs into
    // the gate.
    gated->armed = true;
    // Not by runExport, which waits for the end of the export; that can not come while the caption
    // is held up.
    test.window.findChild<QAction*>(QStringLiteral("action_Save_Export"))->trigger();
    // Polled within qWaitFor so that the window's events go on being handled; a blocking acquire()
    // would stop the thread the window lives in.
    QVERIFY(QTest::qWaitFor([&] { return gated->reached.tryAcquire(); }, 60000));

    // The fourth caption is on its way: Cancel in the progress dialog, then let it go on.
    auto* progress = test.window.findChild<ProgressDialog*>();
    QVERIFY(QTest::qWaitFor([&] { return progress->isVisible(); }));
    // The click comes before the release, so the cancel is known when the decoding goes on; the
    // other way round the export might run to its end first.
    progress->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    gated->resume.release();
    QVERIFY(waitForTasks(test.window));

    QVERIFY2(script.done(), qPrintable(script.report()));
    QStringList messages{QStringLiteral("Error!: Cancelled by user!")};
    if (earlierExport)
        messages.prepend(QStringLiteral(": Target exists! Overwrite?"));
    QCOMPARE(messageTexts(script), messages);
    // Hidden files too: no temporary is left.
    QStringList after = QDir(test.folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    after.removeAll(QStringLiteral("tindrep++.ini"));
    after.removeAll(QStringLiteral("movie.sup"));
    QCOMPARE(after, before);
    for (const QString& name : before)
        QVERIFY2(contentOf(test.path(name)) == contents[name], qPrintable(name));
    QVERIFY(!progress->isVisible());
}

// The warnings column is the count the processor holds when the export ends; a failure is reported
// by its own text.
void TestWindowExport::finishedExport_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("success") << "" << 0 << QStringList();
    QTest::newRow("success with a warning") << "" << 1
                                            << QStringList{"Warnings!: There was 1 warning\nCheck the log for details"};
    QTest::newRow("failure") << "Cancelled by user!" << 0 << QStringList{"Error!: Cancelled by user!"};
}

// Calls the window's slot for the end of an export directly, with no stream loaded, to see which
// message each outcome brings.
void TestWindowExport::finishedExport()
{
    QFETCH(QString, error);
    QFETCH(int, warnings);
    QFETCH(QStringList, messages);

    WindowUnderTest test;
    test.window.subtitleProcessor->warnings = warnings;
    ModalScript script;
    for (int i = 0; i < messages.size(); ++i)
        script.answerMessage(QMessageBox::Ok);
    test.window.onWritingSubtitleFileFinished(error);
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(messageTexts(script), messages);
    // The count has to be back at zero, or the next export would report these warnings again.
    QCOMPARE(test.window.subtitleProcessor->warnings, 0);
}

// Opens the export dialog three times: rejected, saved with another language, saved unchanged. The
// command line's row 3 shows in the first two, the user's row 5 in the third.
void TestWindowExport::commandLineLanguageOnlyForTheFirstExport()
{
    WindowUnderTest test;
    test.window.commandLineLanguageGiven = true;
    test.window.commandLineLanguageIndex = 3;
    QCOMPARE(loadMovie(test, 0), QString());
    SubtitleProcessor* processor = test.window.subtitleProcessor;

    // A cancelled first dialog chose nothing: the next one starts with the command line's language too.
    int shown = -1;
    ModalScript cancelled;
    cancelled.answerDialog([&shown](QDialog* dialog) {
        shown = dialog->findChild<QComboBox*>(QStringLiteral("languageComboBox"))->currentIndex();
        return int(QDialog::Rejected);
    });
    test.window.findChild<QAction*>(QStringLiteral("action_Save_Export"))->trigger();
    // Rejecting the dialog must not use up the command line's language, which the next check
    // relies on.
    QCOMPARE(shown, 3);

    ModalScript first;
    // The list is noted before it is changed, so shown gets the 3 the dialog opened with while 5
    // is what the export uses.
    answerExportDialog(first, {QString(), false, nullptr, 5, &shown});
    QCOMPARE(runExport(test.window, first), QString());
    QCOMPARE(shown, 3);
    QCOMPARE(processor->languageIdx, 5);
    // The index file names the language by the code in the second column of the table, so the
    // choice is checked in the written file and not just in the processor.
    QVERIFY(contentOf(test.path(QStringLiteral("movie_exp.idx"))).contains("id: " + languageTable[5][1].toLatin1()));

    // The user's choice stands at the next export.
    ModalScript second;
    // With -1 the list is left alone, so the row shown is also the one exported.
    answerExportDialog(second, {QString(), false, nullptr, -1, &shown});
    // The proposal is movie_exp.idx again, which the first export has written, hence the overwrite
    // question.
    second.answerMessage(QMessageBox::Yes);
    QCOMPARE(runExport(test.window, second), QString());
    QCOMPARE(shown, 5);
    QCOMPARE(processor->languageIdx, 5);
}

// Loads a VobSub, exports it as SUP and then sets off a re-read, to see that the export has not
// taken the place of the source.
void TestWindowExport::rereadAfterExportReadsTheSource()
{
    WindowUnderTest test;
    const QString index = test.exported(QStringLiteral("vob.idx"), smallPgsPath(), SubtitleProcessor::OutputVobSub);
    QCOMPARE(loadThroughWindow(test.window, index), QString());
    // Another format than the source's, so that the input mode checked at the end tells which of
    // the two files was read.
    chooseOutputMode(test.window, 2);
    ModalScript exported;
    answerExportDialog(exported, {});
    QCOMPARE(runExport(test.window, exported), QString());
    QVERIFY(QFile::exists(test.path(QStringLiteral("vob_exp.sup"))));

    // The language list's re-read reads the VobSub again, not the file just written.
    ModalScript script;
    acceptConversionDialog(script);
    // The slot is called directly in place of a choice in the list. The re-read shows the
    // conversion dialog again, which is why an answer is queued for it.
    test.window.on_subtitleLanguageComboBox_currentIndexChanged(0);
    QVERIFY(waitForTasks(test.window));
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(test.window.subtitleProcessor->inMode, SubtitleProcessor::InputVobSub);
    QVERIFY(test.window.windowTitle().endsWith(QDir::toNativeSeparators(index)));
}

void TestWindowExport::exportsReadByPeers_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("SUB/IDX") << 0;
    QTest::newRow("SUP/IFO") << 1;
    QTest::newRow("SUP(BD)") << 2;
    QTest::newRow("XML/PNG") << 3;
}

// Exports the Sintel stream in one mode and compares what a reader finds in the files with the
// captions the processor wrote: their number and, except for XML/PNG, their start times.
void TestWindowExport::exportsReadByPeers()
{
    QFETCH(int, mode);
    REQUIRE_PEER("ffprobe");
    REQUIRE_PEER("mkvmerge");
    REQUIRE_PEER("xmllint");

    WindowUnderTest test;
    QCOMPARE(loadMovie(test, mode, sintelPath()), QString());
    ModalScript script;
    answerExportDialog(script, {});
    QCOMPARE(runExport(test.window, script), QString());
    QCOMPARE(script.callsOf(QStringLiteral("message")).size(), 0);

    const QVector<SubPicture*>& captions = test.window.subtitleProcessor->targetCaptions;
    const int count = captions.size();
    // The number is pinned, as all the counts below are taken from it; captions lost already in
    // the export would go unnoticed otherwise.
    QCOMPARE(count, 26);
    // ffprobe's frames of a subtitle file: start time in seconds, and whether the frame shows a caption.
    const auto frames = [](const QString& file) {
        // The compact form puts each frame on one line, so a single expression can take the time
        // and the number of rectangles from it. Lines without both, such as the empty last one,
        // are passed over.
        const PeerResult probe = runPeer(QStringLiteral("ffprobe"), {"-v", "error", "-show_frames", "-of", "compact", file});
        QVector<QPair<double, bool>> found;
        const QRegularExpression line(QStringLiteral("pts_time=([0-9.]+).*num_rects=([0-9]+)"));
        for (const QString& text : QString::fromUtf8(probe.standardOutput).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                found.append({match.captured(1).toDouble(), match.captured(2).toInt() > 0});
        }
        return found;
    };

    switch (mode) {
    case 0: {
        const QString idx = test.path(QStringLiteral("movie_exp.idx"));
        const auto shown = frames(idx);
        QCOMPARE(shown.size(), count);
        // Start times count in a 90 kHz clock: 2.5 s is 225000 ticks. The 90 ticks allowed are one
        // millisecond, the resolution of the times in a VobSub index.
        for (int i = 0; i < count; ++i)
            QVERIFY2(qAbs(shown[i].first * 90000 - captions[i]->startTime) <= 90, qPrintable(QString::number(i)));
        const PeerResult mkv = runPeer(QStringLiteral("mkvmerge"), {QStringLiteral("--identify"), idx});
        QVERIFY2(mkv.exitCode == 0 && mkv.standardOutput.contains("VobSub"), mkv.standardOutput.constData());
        break;
    }
    case 1: {
        // No other program reads DVD SUP: our own reader takes it back.
        SubtitleProcessor reader(nullptr, nullptr, false);
        QString log;
        // The reader has no window, so its console text goes to a local string.
        reader.consoleStream->setString(&log);
        reader.fileName = test.path(QStringLiteral("movie_exp.ifo"));
        QCOMPARE(thrownMessage([&] { reader.loadStream(); }), QString());
        QCOMPARE(reader.frameCount(), count);
        // Our own reader gives the times in the same ticks, so they are compared exactly, without
        // the allowance made for ffprobe's seconds.
        for (int i = 0; i < count; ++i)
            QCOMPARE(reader.sourceSubPicture(i)->startTime, captions[i]->startTime);
        break;
    }
    case 2: {
        // Each caption is shown by one display set and cleared by the next.
        const auto shown = frames(test.path(QStringLiteral("movie_exp.sup")));
        // For 26 captions that makes 52 frames: caption i is shown by frame 2i and cleared by
        // frame 2i + 1, which has no rectangle.
        QCOMPARE(shown.size(), 2 * count);
        for (int i = 0; i < count; ++i) {
            QVERIFY(shown[2 * i].second && !shown[2 * i + 1].second);
            QVERIFY2(qAbs(shown[2 * i].first * 90000 - captions[i]->startTime) <= 90, qPrintable(QString::number(i)));
        }
        break;
    }
    case 3: {
        const QString xml = test.path(QStringLiteral("movie_exp.xml"));
        // --noout keeps the document from being printed; the exit code alone tells whether it
        // parsed.
        const PeerResult lint = runPeer(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xml});
        QVERIFY2(lint.exitCode == 0, lint.standardError.constData());
        for (int i = 1; i <= count; ++i) {
            // Images are numbered from 1 with four digits, movie_exp_0001.png to
            // movie_exp_0026.png, while the captions count from 0.
            const QString image = test.path(QStringLiteral("movie_exp_%1.png").arg(i, 4, 10, QLatin1Char('0')));
            QCOMPARE(runPeer(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), image}).exitCode, 0);
        }
        // One image per caption and the document itself, 27 files; anything more would be a
        // leftover.
        QCOMPARE(writtenFiles(test).size(), count + 1);
        break;
    }
    }
}

// Supplies main() with the application object that the widgets need. The class is declared in a
// .cpp file, so the moc output has to be included below it.
QTEST_MAIN(TestWindowExport)
#include "test_window_export.moc"
