// The window's Move all captions and Help commands, driven through the window on a loaded stream with
// the dialogs worked by a ModalScript: Cancel, Move all with both modes kept and with a move mode, and
// the manual from the About menu and from F1.

#include "app/progressdialog.h"
#include "app/tindrel.h"
#include "core/subpicture.h"
#include "processor/subtitleprocessor.h"
#include "tests/windowfixture.h"
#include "widgets/editpane.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QtTest>

namespace {

QString logText(Tindrel& window)
{
    return window.findChild<QPlainTextEdit*>(QStringLiteral("consoleOutput"))->toPlainText();
}

// The numbers of the captions converted, in order, as the log names them.
QStringList decodedCaptions(const QString& log)
{
    QStringList numbers;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("Decoding frame (\\d+)/")).globalMatch(log);
    while (it.hasNext())
        numbers << it.next().captured(1);
    return numbers;
}

QVector<QPoint> targetPositions(SubtitleProcessor* processor)
{
    QVector<QPoint> positions;
    for (int i = 0; i < processor->frameCount(); ++i)
        positions << QPoint(processor->targetSubPicture(i)->xOffset(), processor->targetSubPicture(i)->yOffset());
    return positions;
}

// Clicks the buttons of the dialog in order and returns its result.
ModalScript::DialogHandler clicking(const QStringList& buttons)
{
    return [buttons](QDialog* dialog) {
        for (const QString& name : buttons) {
            auto* button = dialog->findChild<QAbstractButton*>(name);
            if (!button)
                return -1;
            button->click();
        }
        return dialog->result();
    };
}

}  // namespace

class TestWindowMoveHelp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void moveAllCaptions_data();
    void moveAllCaptions();
    void help();
};

void TestWindowMoveHelp::initTestCase()
{
    Q_INIT_RESOURCE(resources);
}

void TestWindowMoveHelp::moveAllCaptions_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("endCaption");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("moved");

    QTest::newRow("cancel changes nothing")
        << QStringList{"nextButton", "aspectRatio3Button", "moveOutsideBoundsRadioButton", "cancelButton"} << false
        << 2 << 7.0 / 3.0 << false;
    QTest::newRow("both kept: the dialog's caption and ratio, nothing moved")
        << QStringList{"nextButton", "nextButton", "aspectRatio3Button", "moveAllButton"} << true << 4 << 2.4 << false;
    QTest::newRow("outside the bars: every caption moved")
        << QStringList{"nextButton", "aspectRatio2Button", "moveOutsideBoundsRadioButton", "moveAllButton"} << true
        << 3 << 2.35 << true;
}

void TestWindowMoveHelp::moveAllCaptions()
{
    QFETCH(QStringList, buttons);
    QFETCH(bool, accepted);
    QFETCH(int, endCaption);
    QFETCH(double, ratio);
    QFETCH(bool, moved);

    WindowUnderTest test;
    QVERIFY2(loadThroughWindow(test.window, test.file("movie.sup", sintelPath())).isEmpty(), "load");
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    QComboBox* captions = test.window.findChild<QComboBox*>(QStringLiteral("subtitleNumberComboBox"));
    captions->setCurrentIndex(2);
    QCOMPARE(test.window.currentCaption, 2);
    // Converting a caption settles its geometry; so the dialog's conversions move nothing, all are settled first.
    for (int i = 0; i < processor->frameCount(); ++i)
        processor->convertCaption(i, i + 1, processor->frameCount(), true);
    const QVector<QPoint> before = targetPositions(processor);
    const int logStart = logText(test.window).size();

    ModalScript script;
    script.answerDialog(clicking(buttons));
    test.window.findChild<QAction*>(QStringLiteral("action_Move_all_captions"))->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.value(0).text, QStringLiteral("MoveDialog"));

    EditPane* pane = test.window.findChild<EditPane*>(QStringLiteral("subtitleImage"));
    QCOMPARE(test.window.currentCaption, endCaption);
    QCOMPARE(captions->currentIndex(), endCaption);
    QCOMPARE(pane->screenRatio, ratio);
    QVERIFY(qAbs(pane->cineBarFactor - (1.0 - (16.0 / 9.0) / ratio) / 2.0) < 1e-12);
    QCOMPARE(processor->moveCaptions, moved);

    const QVector<QPoint> after = targetPositions(processor);
    const QStringList decoded = decodedCaptions(logText(test.window).mid(logStart));
    if (!moved) {
        QCOMPARE(after, before);
        if (accepted)
            QCOMPARE(decoded.last(), QString::number(endCaption + 1));
        return;
    }
    // Each caption lies wholly in the lower half and now ends 10 lines above the screen's bottom.
    for (int i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].x(), before[i].x());
        QCOMPARE(after[i].y(), 1080 - 10 - processor->targetSubPicture(i)->imageHeight());
    }
    QCOMPARE(pane->yOffset, after[endCaption].y());
    QCOMPARE(test.window.progressDialog->windowTitle(), QStringLiteral("Moving"));
    QVERIFY(!test.window.progressDialog->isVisible());
    // The end of the move shows the caption in force, then the window shows the dialog's last one.
    QStringList tail = decoded;
    while (tail.last() == QString::number(endCaption + 1))
        tail.removeLast();
    QVERIFY(tail.size() < decoded.size());
    QCOMPARE(tail.last(), QStringLiteral("3"));  // caption index 2, shown before the dialog
}

void TestWindowMoveHelp::help()
{
    WindowUnderTest test;
    QVERIFY(QTest::qWaitForWindowActive(&test.window));
    QMenu* about = test.window.findChild<QMenu*>(QStringLiteral("menu_About"));
    QAction* help = test.window.findChild<QAction*>(QStringLiteral("action_Help"));
    QVERIFY(about->actions().contains(help));
    QVERIFY(help->isEnabled());

    ModalScript script;
    QString manual;
    const auto readManual = [&manual](QDialog* dialog) {
        manual = dialog->findChild<QTextBrowser*>(QStringLiteral("textBrowser"))->toPlainText();
        return int(QDialog::Rejected);
    };
    script.answerDialog(readManual);
    script.answerDialog(readManual);
    help->trigger();
    QTest::keyClick(&test.window, Qt::Key_F1);
    QVERIFY2(script.done(), qPrintable(script.report()));
    for (const ModalScript::Call& call : script.calls) {
        QCOMPARE(call.text, QStringLiteral("HelpDialog"));
        QCOMPARE(call.title, QStringLiteral("Tindrel++ 1.0.2a Help"));
    }
    QVERIFY(manual.contains(QStringLiteral("Moving and Cropping")));
}

QTEST_MAIN(TestWindowMoveHelp)
#include "test_window_move_help.moc"
