// The real program on a real X server, as a user starts it: Xvfb, the program with a copy of a real PGS
// file, the "Conversion Options" dialog accepted with the keyboard through xdotool, and a screenshot
// (ImageMagick's import) of the window whose source view must show the caption's pixels, then its
// export through the File menu with the keyboard alone, read by ffprobe.
// Skipped only when no X server can start.

#include "core/constants.h"
#include "tests/support/support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int windowTimeout = 60000;

// One Xvfb server on a display number it picks itself, and the programs run on it. Everything started
// here ends with the object.
class XServer
{
public:
    ~XServer()
    {
        for (QProcess* program : programs) {
            program->kill();
            program->waitForFinished(5000);
            delete program;
        }
        server.kill();
        server.waitForFinished(5000);
    }

    // An empty string when the server runs, else why it could not start.
    QString start()
    {
        if (peerPath(QStringLiteral("Xvfb")).isEmpty())
            return QStringLiteral("Xvfb is not installed (scripts/install-deps installs it)");
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(10000))
            return QStringLiteral("Xvfb did not start: %1").arg(server.errorString());
        QElapsedTimer timer;
        timer.start();
        while (!server.canReadLine() && timer.elapsed() < 20000 && server.state() == QProcess::Running)
            server.waitForReadyRead(200);
        const QByteArray number = server.readLine().trimmed();
        if (number.isEmpty())
            return QStringLiteral("Xvfb gave no display: %1").arg(QString::fromLocal8Bit(server.readAllStandardError()));
        display = QStringLiteral(":") + QString::fromLatin1(number);
        return QString();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        return environment;
    }

    QProcess* launch(const QString& program, const QStringList& arguments, const QString& folder)
    {
        auto* process = new QProcess;
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(folder);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        programs << process;
        return process;
    }

    // Runs a tool on the display to its end; its standard output, or a null array when it failed.
    QByteArray run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QByteArray();
        const QByteArray output = process.readAllStandardOutput();
        return output.isNull() ? QByteArray("") : output;
    }

    // The first shown window whose name matches the pattern, polled until the timeout; 0 when none came.
    qulonglong waitForWindow(const QString& pattern)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < windowTimeout) {
            const QByteArray found = shownWindows(pattern);
            if (!found.isEmpty())
                return found.split('\n').first().toULongLong();
            QTest::qWait(100);
        }
        return 0;
    }

    // Polls until no window of that name is shown; false on the timeout.
    bool waitForWindowGone(const QString& pattern)
    {
        QElapsedTimer timer;
        timer.start();
        while (!shownWindows(pattern).isEmpty()) {
            if (timer.elapsed() > windowTimeout)
                return false;
            QTest::qWait(100);
        }
        return true;
    }

    // Focuses the window and types the keys (xdotool names, "alt+e" for a chord); false when xdotool failed.
    bool pressKey(qulonglong window, const QString& keys)
    {
        return !run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)})
                    .isNull()
               && !run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")}
                                                      + keys.split(QLatin1Char(' ')))
                       .isNull();
    }

    QByteArray shownWindows(const QString& pattern)
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), pattern})
            .trimmed();
    }

    QString windowName(qulonglong window)
    {
        return QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(window)}))
            .trimmed();
    }

    QImage screenshot(qulonglong window)
    {
        return QImage::fromData(run(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window),
                                                              QStringLiteral("png:-")}),
                                "PNG");
    }

    QString display;

private:
    QProcess server;
    QList<QProcess*> programs;
};

bool isGradient(QRgb pixel)
{
    return qRed(pixel) < 24 && qGreen(pixel) < 24 && qBlue(pixel) >= 40;
}

bool isBright(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

// The bright pixels in the top-left corner of the source view, where the caption is drawn at zoom 1:
// the view is the first band of rows from the top that are mostly its blue-to-black gradient. A view
// that shows only its gradient has none.
int brightPixelsInSourceView(const QImage& shot, const QSize& corner)
{
    const auto gradientShare = [&](int y) {
        int count = 0;
        for (int x = 0; x < shot.width(); ++x)
            count += isGradient(shot.pixel(x, y));
        return double(count) / shot.width();
    };
    int top = 0;
    while (top < shot.height() && gradientShare(top) < 0.5)
        ++top;
    int bright = 0;
    for (int y = top; y < qMin(shot.height(), top + corner.height()) && gradientShare(y) > 0.2; ++y) {
        for (int x = 0; x < qMin(shot.width(), corner.width()); ++x)
            bright += isBright(shot.pixel(x, y));
    }
    return bright;
}

// The real PGS file every test here starts from.
QString pgsSource()
{
    return testDataDir() + QStringLiteral("/pgs/small-128x64.sup");
}

// The start of every test here: the X server, the tools the test runs and the PGS file. Skips the test
// when no X server can start (x.display stays empty) and fails it when a tool or the file is missing;
// the test returns then.
void prepareRun(XServer& x, const QStringList& tools)
{
    const QString whyNot = x.start();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No X server could start: ") + whyNot));
    for (const QString& tool : tools)
        REQUIRE_PEER(tool);
    REQUIRE_TEST_FILE(pgsSource());
}

// Answers, with Return, each window named by one of the patterns in turn (the boxes and dialogs that a
// load brings up), then the "Conversion Options" dialog. An empty string, else what went wrong.
QString answerLoad(XServer& x, const QStringList& boxesFirst = {})
{
    for (const QString& pattern : boxesFirst + QStringList{QStringLiteral("^Conversion Options$")}) {
        const qulonglong box = x.waitForWindow(pattern);
        if (!box)
            return QStringLiteral("no window named %1 appeared").arg(pattern);
        if (!x.pressKey(box, QStringLiteral("Return")))
            return QStringLiteral("xdotool failed");
        if (!x.waitForWindowGone(pattern))
            return QStringLiteral("%1 stayed after Return").arg(pattern);
    }
    return QString();
}

// Starts the program copied into folder with file handed over on its command line, answers the load
// (answerLoad with boxesFirst) and waits for the main window naming the file. An empty string with the
// program in *process and its window in *main, else what went wrong.
QString startWithFile(XServer& x, const QTemporaryDir& folder, const QString& file, QProcess** process,
                      qulonglong* main, const QStringList& boxesFirst = {})
{
    const QString program = folder.filePath(QStringLiteral("tindrel++"));
    if (!QFile::exists(program) && !QFile::copy(TINDREL_EXECUTABLE, program))
        return QStringLiteral("cannot copy the program");
    *process = x.launch(program, {file}, folder.path());
    if (!(*process)->waitForStarted(10000))
        return QStringLiteral("the program did not start");
    const QString answered = answerLoad(x, boxesFirst);
    if (!answered.isEmpty())
        return answered;
    *main = x.waitForWindow(QRegularExpression::escape(QFileInfo(file).fileName()));
    if (!*main)
        return QStringLiteral("no window names the file");
    const QString title = x.windowName(*main);
    if (title != programNameVersion + QStringLiteral(" - ") + QDir::toNativeSeparators(file))
        return QStringLiteral("the window is named '%1'").arg(title);
    return QString();
}

// File > Save/Export with the keyboard, the export dialog titled dialogTitle (a pattern) saving its
// proposed target with Return; waits until the export has written file. An empty string, else what
// went wrong.
QString exportWithTheKeyboard(XServer& x, qulonglong main, const QString& dialogTitle, const QString& file)
{
    if (!x.pressKey(main, QStringLiteral("alt+f s")))
        return QStringLiteral("xdotool failed");
    const qulonglong dialog = x.waitForWindow(dialogTitle);
    if (!dialog)
        return QStringLiteral("the export dialog did not appear");
    if (!x.pressKey(dialog, QStringLiteral("Return")))
        return QStringLiteral("xdotool failed");
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(file) || !x.shownWindows(QStringLiteral("^Exporting$")).isEmpty()) {
        if (timer.elapsed() > windowTimeout)
            return QStringLiteral("the export did not write %1").arg(file);
        QTest::qWait(100);
    }
    return QString();
}

// The start times in seconds of the frames of a subtitle file that show a caption, as ffprobe reads them.
QVector<double> captionStarts(const QString& file)
{
    const PeerResult probe =
        runPeer(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_frames"),
                                            QStringLiteral("-of"), QStringLiteral("compact"), file});
    QVector<double> starts;
    const QRegularExpression frame(QStringLiteral("pts_time=([0-9.]+).*num_rects=([1-9])"));
    for (const QString& line : QString::fromUtf8(probe.standardOutput).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = frame.match(line);
        if (match.hasMatch())
            starts << match.captured(1).toDouble();
    }
    return starts;
}

}  // namespace

class TestRealDisplay : public QObject
{
    Q_OBJECT

private slots:
    void loadAndShowAPgsFile();
    void vobSubWithItsDialogs();
    void languageChoiceStaysWithItsFile();
};

void TestRealDisplay::loadAndShowAPgsFile()
{
    XServer x;
    prepareRun(x, {QStringLiteral("xdotool"), QStringLiteral("import"), QStringLiteral("ffprobe")});
    if (x.display.isEmpty() || QTest::currentTestFailed())
        return;
    const QString source = pgsSource();

    // The program in a folder of its own, so its settings file is written there.
    QTemporaryDir folder;
    const QString movie = folder.filePath(QStringLiteral("hello.sup"));
    QVERIFY(QFile::copy(source, movie));
    QProcess* window = nullptr;
    qulonglong main = 0;
    const QString started = startWithFile(x, folder, movie, &window, &main);
    QVERIFY2(started.isEmpty(), qPrintable(started));

    // The caption is drawn once the dialog has been accepted; the views show the gradient until then.
    QElapsedTimer timer;
    timer.start();
    QImage shot;
    int bright = 0;
    while (bright < 100 && timer.elapsed() < windowTimeout) {
        QTest::qWait(200);
        shot = x.screenshot(main);
        bright = shot.isNull() ? 0 : brightPixelsInSourceView(shot, QSize(160, 48));
    }
    QVERIFY2(!shot.isNull(), "no screenshot of the window");
    QVERIFY2(bright >= 100, qPrintable(QStringLiteral("the source view shows %1 caption pixels").arg(bright)));

    // The export of what is shown: every caption of the source, at its time. The data file takes its
    // name last, after the index.
    const QString exportFailure = exportWithTheKeyboard(x, main, QStringLiteral("^Export SUB/IDX \\(VobSub\\)$"),
                                                        folder.filePath(QStringLiteral("hello_exp.sub")));
    QVERIFY2(exportFailure.isEmpty(), qPrintable(exportFailure));
    const QVector<double> sourceStarts = captionStarts(movie);
    QCOMPARE(sourceStarts.size(), 2);
    const QVector<double> exportedStarts = captionStarts(folder.filePath(QStringLiteral("hello_exp.idx")));
    QCOMPARE(exportedStarts.size(), sourceStarts.size());
    for (int i = 0; i < sourceStarts.size(); ++i)
        QVERIFY2(qAbs(exportedStarts[i] - sourceStarts[i]) < 0.001, qPrintable(QString::number(exportedStarts[i])));
    QCOMPARE(window->state(), QProcess::Running);
}

// A VobSub handed over on the command line; the frame palette dialog (Edit menu) and the help dialog
// (F1) opened and closed with the keyboard; the export, which ffprobe reads.
void TestRealDisplay::vobSubWithItsDialogs()
{
    XServer x;
    prepareRun(x, {QStringLiteral("xdotool"), QStringLiteral("ffprobe")});
    if (x.display.isEmpty() || QTest::currentTestFailed())
        return;
    const QString source = pgsSource();

    // The VobSub is written by the program's own command line.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("tindrel++"));
    QVERIFY(QFile::copy(TINDREL_EXECUTABLE, program));
    const PeerResult written = runPeer(program, {QStringLiteral("-o"), QStringLiteral("movie.sub"), source}, QByteArray(),
                                       120000, folder.path());
    QVERIFY2(written.exitCode == 0, written.standardError.constData());
    QProcess* window = nullptr;
    qulonglong main = 0;
    const QString started = startWithFile(x, folder, folder.filePath(QStringLiteral("movie.idx")), &window, &main);
    QVERIFY2(started.isEmpty(), qPrintable(started));

    const QVector<QPair<QString, QString>> dialogs = {{QStringLiteral("alt+e f"), QStringLiteral("^Edit Frame Palette$")},
                                                      {QStringLiteral("F1"), QStringLiteral(" Help$")}};
    for (const auto& dialog : dialogs) {
        QVERIFY(x.pressKey(main, dialog.first));
        const qulonglong shown = x.waitForWindow(dialog.second);
        QVERIFY2(shown, qPrintable(dialog.second + QStringLiteral(" did not appear after ") + dialog.first));
        QVERIFY(x.pressKey(shown, QStringLiteral("Escape")));
        QVERIFY2(x.waitForWindowGone(dialog.second), qPrintable(dialog.second + QStringLiteral(" stayed after Escape")));
    }

    const QString exported = folder.filePath(QStringLiteral("movie_exp.idx"));
    const QString exportFailure = exportWithTheKeyboard(x, main, QStringLiteral("^Export SUB/IDX"), exported);
    QVERIFY2(exportFailure.isEmpty(), qPrintable(exportFailure));
    const PeerResult frames =
        runPeer(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                            QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), exported});
    QCOMPARE(frames.standardError, QByteArray());
    QCOMPARE(frames.standardOutput.trimmed(), QByteArray("2"));
    QCOMPARE(window->state(), QProcess::Running);
}

// A two-language VobSub handed over, its second language chosen in the language list, then File > Load
// of a one-language index: it loads in its own language, with no error.
void TestRealDisplay::languageChoiceStaysWithItsFile()
{
    XServer x;
    prepareRun(x, {QStringLiteral("xdotool"), QStringLiteral("import")});
    if (x.display.isEmpty() || QTest::currentTestFailed())
        return;
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("tindrel++"));
    QVERIFY(QFile::copy(TINDREL_EXECUTABLE, program));
    const PeerResult written = runPeer(program, {QStringLiteral("-o"), QStringLiteral("single.sub"), pgsSource()},
                                       QByteArray(), 120000, folder.path());
    QVERIFY2(written.exitCode == 0, written.standardError.constData());
    const QString single = folder.filePath(QStringLiteral("single.idx"));
    const QString two = writeTwoLanguageVobSub(single, folder.filePath(QStringLiteral("two")), 1);
    QProcess* window = nullptr;
    qulonglong main = 0;
    const QString started = startWithFile(x, folder, two, &window, &main, {QStringLiteral("^Warnings!$")});
    QVERIFY2(started.isEmpty(), qPrintable(started));

    // The language list is the first box of the top row, under the menu bar: a click opens its list,
    // where the second language is chosen; the file is read again in that language.
    QVERIFY(!x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(main),
                                              QStringLiteral("40"), QStringLiteral("55"), QStringLiteral("click"),
                                              QStringLiteral("1")})
                 .isNull());
    QTest::qWait(500);
    QVERIFY(!x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")})
                 .isNull());
    const QString reread = answerLoad(x, {QStringLiteral("^Warnings!$")});
    QVERIFY2(reread.isEmpty(), qPrintable(QStringLiteral("the second language was not read: ") + reread));

    // File > Load of the index of one language, named in the open dialog.
    QVERIFY(x.pressKey(main, QStringLiteral("alt+f l")));
    const qulonglong open = x.waitForWindow(QStringLiteral("^Open$"));
    QVERIFY2(open, "the open dialog did not appear");
    QVERIFY(!x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(open)})
                 .isNull());
    QVERIFY(!x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), single}).isNull());
    QVERIFY(x.pressKey(open, QStringLiteral("Return")));
    const QString loaded = answerLoad(x);
    QVERIFY2(loaded.isEmpty(), qPrintable(QStringLiteral("the index of one language did not load: ") + loaded));
    QVERIFY(x.shownWindows(QStringLiteral("^Error!$")).isEmpty());
    const qulonglong shown = x.waitForWindow(QRegularExpression::escape(QFileInfo(single).fileName()));
    QVERIFY2(shown == main, qPrintable(x.windowName(main)));
    QCOMPARE(window->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestRealDisplay)
#include "test_real_display.moc"
