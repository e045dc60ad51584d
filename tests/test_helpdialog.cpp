// The help dialog: its window, the manual with every chapter of the chapter list reachable by its
// anchor, how a manual file is read, and the manual as valid Latin-1 HTML.

#include "core/constants.h"
#include "dialogs/helpdialog.h"
#include "tests/support/support.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

namespace {

// Anchor names of the chapter list, in its order.
QStringList chapterAnchors()
{
    QFile file(QStringLiteral(":/new/resources/help.ini"));
    // An unreadable list gives no anchors, which the check on the number of chapters then catches.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList anchors;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        // Lines without an equals sign (index -1) or with nothing before it are skipped. Of the
        // rest, the text between the sign and the first comma is the anchor: "key=name,more" gives
        // "name".
        if (equals > 0)
            anchors << QString::fromLatin1(line.mid(equals + 1).split(',').first());
    }
    return anchors;
}

// The block of every anchor name, and the link targets, of the browser's document.
void collectAnchors(const QTextDocument* document, QMap<QString, QTextBlock>* anchors, QStringList* links)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            // A fragment can carry several names. Inserting a name again replaces its block, so a
            // name found more than once ends up at its last block.
            for (const QString& name : format.anchorNames())
                anchors->insert(name, block);
            if (!format.anchorHref().isEmpty())
                *links << format.anchorHref();
        }
    }
}

}  // namespace

class TestHelpDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window();
    void everyChapterIsReachable();
    void readingAManual_data();
    void readingAManual();
    void manualIsValidLatin1Html();
};

void TestHelpDialog::initTestCase()
{
    // Runs before the other tests, which need the manual and the chapter list from the resources.
    // Resources linked in from a static library aren't registered without this call.
    Q_INIT_RESOURCE(resources);
}

void TestHelpDialog::window()
{
    HelpDialog dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), programNameVersion + QStringLiteral(" Help"));
    // The literal pins the constant itself, so a new program version has to be entered here too.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tindrel++ 1.0.2a Help"));
    for (Qt::WindowType flag : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        QVERIFY(dialog.windowFlags().testFlag(flag));
    QCOMPARE(dialog.minimumSize(), QSize(785, 565));
    dialog.show();
    // Asks for less than the minimum on both sides; the dialog must stay at 785 x 565 or more.
    dialog.resize(300, 200);
    QVERIFY(dialog.width() >= 785 && dialog.height() >= 565);
    QVERIFY(!dialog.windowIcon().isNull());
    // Nothing of its own to call: the browser does the rest.
    QCOMPARE(dialog.metaObject()->methodCount(), dialog.metaObject()->methodOffset());
}

void TestHelpDialog::everyChapterIsReachable()
{
    const QStringList chapters = chapterAnchors();
    QCOMPARE(chapters.size(), 14);
    HelpDialog dialog(nullptr);
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
    QVERIFY(browser);
    QMap<QString, QTextBlock> anchors;
    QStringList links;
    collectAnchors(browser->document(), &anchors, &links);

    dialog.show();
    // The positions below depend on the width of the text and the height of the viewport, so they
    // are measured once the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QAbstractTextDocumentLayout* layout = browser->document()->documentLayout();
    // Below any real position, so a first chapter at 0 passes the strict comparison.
    double previousTop = -1;
    for (const QString& chapter : chapters) {
        QVERIFY2(anchors.contains(chapter), qPrintable(chapter));
        QVERIFY2(links.contains(QLatin1Char('#') + chapter), qPrintable(chapter));
        // The chapters come in the list's order, and following a contents link shows the chapter's heading.
        browser->setSource(QUrl(QLatin1Char('#') + chapter));
        const double top = layout->blockBoundingRect(anchors.value(chapter)).top();
        QVERIFY2(top > previousTop, qPrintable(chapter));
        previousTop = top;
        // Turns a position in the document into one in the viewport. The scroll bar holds whole
        // numbers, so a heading at 812.4 scrolled to 813 gives -0.6, which the limit of -1 allows.
        // Chapters near the end can't be scrolled up to the top edge, so anywhere within the
        // viewport will do.
        const double shownAt = top - browser->verticalScrollBar()->value();
        QVERIFY2(shownAt > -1 && shownAt < browser->viewport()->height(), qPrintable(chapter));
    }
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Moving and Cropping")));
}

void TestHelpDialog::readingAManual_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The length is given because the constructor would otherwise stop at the zero byte: 10 bytes,
    // the zero and 10 more make 21.
    QTest::newRow("ends at a zero byte") << QByteArray("<p>one</p>\0<p>two</p>", 21) << QStringLiteral("<p>one</p>");
    QTest::newRow("Latin-1 characters") << QByteArray("<p>caf\xe9 \xb5s</p>") << QStringLiteral("<p>caf\u00e9 \u00b5s</p>");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestHelpDialog::readingAManual()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QTemporaryDir folder;
    const QString path = writeBinaryFile(folder.filePath(QStringLiteral("manual.htm")), bytes);
    QCOMPARE(HelpDialog::readManual(path), text);
    // A missing file reads as empty text, the same result as for an empty file.
    QVERIFY(HelpDialog::readManual(folder.filePath(QStringLiteral("missing.htm"))).isEmpty());
}

void TestHelpDialog::manualIsValidLatin1Html()
{
    REQUIRE_PEER("xmllint");
    // Checks the file in the source tree, not the copy in the resources.
    const QString path = sourceDir() + QStringLiteral("/resources/help.htm");
    const PeerResult result = runPeer(QStringLiteral("xmllint"), {QStringLiteral("--html"), QStringLiteral("--noout"), path});
    // Messages are checked as well as the exit code, so a mere warning from the parser fails the
    // test.
    QVERIFY2(result.exitCode == 0 && result.standardError.isEmpty(), result.standardError.constData());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // readManual stops at a zero byte, so one in here would cut the manual short.
    QVERIFY(!bytes.contains('\0'));
    // A UTF-8 sequence would show as two Latin-1 characters.
    for (int i = 0; i + 1 < bytes.size(); ++i) {
        // Through uchar, since a plain char may be signed and would then make bytes from 0x80 up
        // negative.
        const uchar lead = uchar(bytes[i]);
        const uchar next = uchar(bytes[i + 1]);
        // Looks for a UTF-8 lead byte followed by a continuation byte. An e with acute accent
        // saved as UTF-8 is C3 A9 and fails; as Latin-1 it is E9, which passes before a letter
        // such as 0x61. The message gives the byte offset.
        QVERIFY2(!(lead >= 0xC2 && lead <= 0xF4 && next >= 0x80 && next <= 0xBF), qPrintable(QString::number(i)));
    }
}

QTEST_MAIN(TestHelpDialog)
#include "test_helpdialog.moc"
