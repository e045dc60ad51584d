// Settings > Conversion Settings in the window: the conversion options dialog answered through the
// ModalScript, then the target list rebuilt and the current caption shown again, or nothing more.

#include "app/tindrel.h"
#include "core/subpicture.h"
#include "processor/subtitleprocessor.h"
#include "tests/windowfixture.h"
#include "widgets/editpane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class TestWindowConversionSettings : public QObject
{
    Q_OBJECT

private slots:
    // Accepted with a stream: the targets are rebuilt from the values in force before the dialog (no
    // delay, no free scale), and the current caption is shown converted again. Accepted without one:
    // the values are kept and nothing is converted. Rejected: nothing changes.
    void conversionSettings_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("stream, accepted") << true << true;
        QTest::newRow("stream, rejected") << true << false;
        QTest::newRow("no stream, accepted") << false << true;
        QTest::newRow("no stream, rejected") << false << false;
    }
    void conversionSettings()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, accepted);
        WindowUnderTest test;
        Tindrel& window = test.window;
        SubtitleProcessor* processor = window.subtitleProcessor;
        if (loaded) {
            const QString path = test.file("small.sup", smallPgsPath());
            QVERIFY2(loadThroughWindow(window, path).isEmpty(), "load");
            window.findChild<QComboBox*>("subtitleNumberComboBox")->setCurrentIndex(1);
            QCOMPARE(window.currentCaption, 1);
        }
        const int captions = processor->frameCount();
        const qint64 startBefore = captions > 0 ? processor->targetSubPicture(1)->startTime : 0;
        const int widthBefore = captions > 0 ? processor->targetImageWidth(1) : 0;
        const QString logBefore = window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText();

        ModalScript script;
        script.answerDialog([accepted](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("delayLineEdit")->setText("400");
            dialog->findChild<QCheckBox*>("scaleCheckBox")->setChecked(true);
            dialog->findChild<QLineEdit*>("scaleXLineEdit")->setText("0.5");
            dialog->findChild<QPushButton*>(accepted ? "okButton" : "cancelButton")->click();
            return dialog->result();
        });
        window.findChild<QAction*>("action_Conversion_Settings")->trigger();
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.calls[0].title, QString("Conversion Options"));

        QCOMPARE(processor->delayPTS, accepted ? 36000 : 0);
        QCOMPARE(processor->applyFreeScale, accepted);
        QCOMPARE(processor->frameCount(), captions);
        QCOMPARE(window.currentCaption, loaded ? 1 : 0);
        const QString logAfter = window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText();
        QCOMPARE(logAfter.mid(logBefore.size()).contains("Decoding frame 2/2"), loaded && accepted);
        if (!loaded)
            return;

        QCOMPARE(processor->targetSubPicture(1)->startTime, startBefore + (accepted ? 36000 : 0));
        const int widthAfter = processor->targetImageWidth(1);
        if (accepted)
            QVERIFY2(qAbs(widthAfter - widthBefore / 2) <= 1, qPrintable(QString::number(widthAfter)));
        else
            QCOMPARE(widthAfter, widthBefore);
        const EditPane* pane = window.findChild<EditPane*>("subtitleImage");
        QCOMPARE(pane->imageWidth, widthAfter);
        QCOMPARE(window.findChild<QLabel*>("targetInfoLabel")->text(), processor->targetCaptionInfo(1));
    }
};

QTEST_MAIN(TestWindowConversionSettings)
#include "test_window_conversion_settings.moc"
