// The caption edit dialog opened from the window: Edit > Edit Frame and a click on the caption pane, the
// caption the window goes on with, and the dialog's edits shown at once.

#include "app/tindrel.h"
#include "dialogs/editdialog.h"
#include "processor/subtitleprocessor.h"
#include "tests/windowfixture.h"
#include "widgets/editpane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The panes and lists are found by object name. findChild gives null when no child of that name
// and type exists, and the tests use the result unchecked, so a renamed widget ends in a crash
// here, not in a failed comparison.
EditPane* captionPane(Tindrel& window)
{
    return window.findChild<EditPane*>(QStringLiteral("subtitleImage"));
}

QComboBox* captionList(Tindrel& window)
{
    return window.findChild<QComboBox*>(QStringLiteral("subtitleNumberComboBox"));
}

void click(QDialog* dialog, const char* name)
{
    // Looked up as QAbstractButton, so the same helper presses push buttons and toggles check
    // boxes such as excludeCheckBox.
    QAbstractButton* button = dialog->findChild<QAbstractButton*>(QLatin1String(name));
    // The helper runs inside a dialog callback, where a QVERIFY would merely return from the
    // helper and let the script go on. qFatal ends the test program at once and names the button.
    if (!button)
        qFatal("no %s in the dialog", name);
    button->click();
}

}  // namespace

class TestWindowEditFrame : public QObject
{
    Q_OBJECT

private slots:
    void launchers_data();
    void launchers();
    void cancelLeavesTheWindowOnTheLastCaptionShown();
    void editsShowAtOnce();
};

void TestWindowEditFrame::launchers_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("opens");
    QTest::newRow("edit frame") << true << "Edit Frame" << true;
    QTest::newRow("left click on the pane") << true << "left" << true;
    QTest::newRow("right click on the pane") << true << "right" << false;
    // Without a stream there is no caption to edit, so the click that opens the dialog in the
    // second row must do nothing here.
    QTest::newRow("left click without a stream") << false << "left" << false;
}

void TestWindowEditFrame::launchers()
{
    QFETCH(bool, loaded);
    QFETCH(QString, trigger);
    QFETCH(bool, opens);
    WindowUnderTest test;
    Tindrel& window = test.window;
    if (loaded) {
        const QString loadReport = loadThroughWindow(window, test.file("movie.sup", sintelPath()));
        QVERIFY2(loadReport.isEmpty(), qPrintable(loadReport));
        captionList(window)->setCurrentIndex(3);
        QCOMPARE(window.currentCaption, 3);
    }

    ModalScript script;
    // Starts at -1, which no caption has, so a callback that is not run or meets another dialog
    // fails the comparison with 3 below.
    int shownIndex = -1;
    // The answer must be planned before the trigger, because the dialog runs inside it. Rows that
    // expect no dialog plan nothing and check below that exec was called 0 times.
    if (opens) {
        script.answerDialog([&shownIndex](QDialog* dialog) {
            auto* editor = qobject_cast<EditDialog*>(dialog);
            if (!editor)
                return int(QDialog::Rejected);
            shownIndex = editor->getIndex();
            click(dialog, "cancelButton");
            // The button has already set the dialog's result. Handing that on makes the script end
            // the dialog with the outcome the click gave it.
            return dialog->result();
        });
    }
    if (trigger == QLatin1String("Edit Frame"))
        window.findChild<QAction*>(QStringLiteral("action_Edit_Frame"))->trigger();
    else
        QTest::mouseClick(captionPane(window), trigger == QLatin1String("left") ? Qt::LeftButton : Qt::RightButton);

    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.callsOf("exec").size(), opens ? 1 : 0);
    if (opens) {
        QCOMPARE(script.callsOf("exec")[0].text, QStringLiteral("EditDialog"));
        QCOMPARE(shownIndex, 3);
        QCOMPARE(window.currentCaption, 3);
    }
}

void TestWindowEditFrame::cancelLeavesTheWindowOnTheLastCaptionShown()
{
    WindowUnderTest test;
    Tindrel& window = test.window;
    const QString loadReport = loadThroughWindow(window, test.file("movie.sup", sintelPath()));
    QVERIFY2(loadReport.isEmpty(), qPrintable(loadReport));
    captionList(window)->setCurrentIndex(3);

    ModalScript script;
    script.answerDialog([](QDialog* dialog) {
        // The window starts on caption 3 and Next is pressed twice, so the dialog stands on
        // caption 5 when it is cancelled.
        click(dialog, "nextButton");
        click(dialog, "nextButton");
        click(dialog, "cancelButton");
        return dialog->result();
    });
    window.findChild<QAction*>(QStringLiteral("action_Edit_Frame"))->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));

    // Cancel does not take the window back to 3. The number, the list, both labels and the pane
    // must agree on 5, or the window would show parts of two captions.
    QCOMPARE(window.currentCaption, 5);
    QCOMPARE(captionList(window)->currentIndex(), 5);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("targetInfoLabel"))->text(),
             window.subtitleProcessor->targetCaptionInfo(5));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("sourceInfoLabel"))->text(),
             window.subtitleProcessor->sourceCaptionInfo(5));
    QCOMPARE(captionPane(window)->yOffset, window.subtitleProcessor->targetYOffset(5));
}

void TestWindowEditFrame::editsShowAtOnce()
{
    WindowUnderTest test;
    Tindrel& window = test.window;
    const QString loadReport = loadThroughWindow(window, test.file("movie.sup", sintelPath()));
    QVERIFY2(loadReport.isEmpty(), qPrintable(loadReport));
    captionList(window)->setCurrentIndex(2);
    // Kept for the comparison at the end, which asks that the label changed and leaves its wording
    // open.
    const QString infoBefore = window.findChild<QLabel*>(QStringLiteral("targetInfoLabel"))->text();
    QVERIFY(!captionPane(window)->excluded);

    ModalScript script;
    script.answerDialog([](QDialog* dialog) {
        // A click toggles the box, so this excludes the caption because it was not excluded
        // before, as checked above.
        click(dialog, "excludeCheckBox");
        dialog->findChild<QLineEdit*>(QStringLiteral("yOffsetLineEdit"))->setText(QStringLiteral("500"));
        click(dialog, "okButton");
        return dialog->result();
    });
    QTest::mouseClick(captionPane(window), Qt::LeftButton);
    QVERIFY2(script.done(), qPrintable(script.report()));

    // The dialog opened on caption 2 and did not move, so the edits must be found on that caption,
    // both in the pane and in the processor.
    QCOMPARE(window.currentCaption, 2);
    QVERIFY(captionPane(window)->excluded);
    QCOMPARE(captionPane(window)->yOffset, 500);
    QVERIFY(window.subtitleProcessor->isTargetExcluded(2));
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("targetInfoLabel"))->text() != infoBefore);
}

QTEST_MAIN(TestWindowEditFrame)
#include "test_window_editframe.moc"
