// The locale codec of file names: every byte sequence round-trips, valid UTF-8 converts as with Qt's
// own UTF-8 codec, and every byte of an invalid sequence becomes a surrogate of its own.

#include "core/filenamecodec.h"

#include <QFile>
#include <QTextDecoder>
#include <QTextEncoder>
#include <QtTest>

#include <memory>

namespace {

// The codec as the program installs it.
QTextCodec& codec()
{
    installFileNameCodec();
    return *QTextCodec::codecForLocale();
}

QTextCodec& qtUtf8()
{
    return *QTextCodec::codecForName("UTF-8");
}

QString escapes(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes)
        text += uchar(byte) < 0x80 ? QChar(uchar(byte)) : QChar(ushort(0xDC00 + uchar(byte)));
    return text;
}

} // namespace

class TestFileNameCodec : public QObject
{
    Q_OBJECT

private slots:
    void installedForNames()
    {
        QCOMPARE(codec().name(), QByteArray("UTF-8 with escaped bytes"));
        const QByteArray name("/tmp/bad\xff\xfe.ifo");
        QCOMPARE(QFile::encodeName(QFile::decodeName(name)), name);
        QCOMPARE(QFile::decodeName(name), QStringLiteral("/tmp/bad") + QChar(0xDCFF) + QChar(0xDCFE) + QStringLiteral(".ifo"));
        // Asked for by name, UTF-8 stays Qt's own, which writes no escaped byte into a document.
        QVERIFY(QTextCodec::codecForName("UTF-8") != QTextCodec::codecForLocale());
        QCOMPARE(qtUtf8().fromUnicode(QFile::decodeName(name)).count('?'), 2);
    }

    void everyByteValue()
    {
        QByteArray all;
        for (int value = 0; value < 256; ++value) {
            const QByteArray byte(1, char(value));
            const QString text = codec().toUnicode(byte);
            QCOMPARE(text, escapes(byte));
            QCOMPARE(codec().fromUnicode(text), byte);
            all += byte;
        }
        QCOMPARE(codec().fromUnicode(codec().toUnicode(all)), all);
    }

    // Every scalar value, as Qt's UTF-8 codec writes it, reads and writes the same as with that codec.
    void validUtf8AsQt()
    {
        QString text;
        for (uint cp = 1; cp <= 0x10FFFF; ++cp) {
            if (QChar::isSurrogate(cp))
                continue;
            if (QChar::requiresSurrogates(cp)) {
                text += QChar(QChar::highSurrogate(cp));
                text += QChar(QChar::lowSurrogate(cp));
            } else {
                text += QChar(ushort(cp));
            }
        }
        const QByteArray bytes = qtUtf8().fromUnicode(text);
        QCOMPARE(codec().toUnicode(bytes), text);
        QCOMPARE(codec().fromUnicode(text), bytes);
        QCOMPARE(codec().toUnicode(bytes), QString::fromUtf8(bytes));
    }

    void invalidSequences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QString e9 = QString(QChar(0xE9));
        QTest::newRow("overlong NUL") << QByteArray("\xc0\x80") << escapes("\xc0\x80");
        QTest::newRow("overlong two bytes") << QByteArray("\xc1\xbf") << escapes("\xc1\xbf");
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << escapes("\xe0\x9f\xbf");
        QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << escapes("\xf0\x8f\xbf\xbf");
        QTest::newRow("encoded high surrogate") << QByteArray("\xed\xa0\x80") << escapes("\xed\xa0\x80");
        QTest::newRow("encoded low surrogate") << QByteArray("\xed\xb3\xbf") << escapes("\xed\xb3\xbf");
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << escapes("\xf4\x90\x80\x80");
        QTest::newRow("five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80") << escapes("\xf8\x88\x80\x80\x80");
        QTest::newRow("lone continuation") << QByteArray("a\x80z") << escapes("a\x80z");
        QTest::newRow("cut off before ASCII") << QByteArray("\xe2\x82z") << escapes("\xe2\x82z");
        QTest::newRow("cut off at the end") << QByteArray("\xf0\x9f\x98") << escapes("\xf0\x9f\x98");
        QTest::newRow("valid around invalid") << QByteArray("\xc3\xa9\xff\xc3\xa9")
                                              << e9 + QChar(0xDCFF) + e9;
        // The bytes after a lead that breaks off begin a sequence of their own.
        QTest::newRow("lead before a valid sequence") << QByteArray("\xe2\xc3\xa9") << QChar(0xDCE2) + e9;
    }
    void invalidSequences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(codec().toUnicode(bytes), expected);
        QCOMPARE(codec().fromUnicode(expected), bytes);
    }

    // Every sequence of up to four bytes from the values where the rules of UTF-8 change: it
    // round-trips, and where Qt reads it as valid UTF-8 it reads the same.
    void sequencesAtTheBoundaries()
    {
        const QByteArray values("\x00\x41\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xec\xed\xee\xef"
                                "\xf0\xf1\xf3\xf4\xf5\xff",
                                25);
        QStringList failures;
        int checked = 0;
        std::function<void(const QByteArray&)> check = [&](const QByteArray& bytes) {
            if (!bytes.isEmpty()) {
                const QString text = codec().toUnicode(bytes);
                if (codec().fromUnicode(text) != bytes)
                    failures << QStringLiteral("%1 does not round-trip").arg(QString(bytes.toHex()));
                QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
                const QString qt = qtUtf8().toUnicode(bytes.constData(), bytes.size(), &state);
                const bool validForQt = state.invalidChars == 0 && state.remainingChars == 0;
                if (validForQt != text.isValidUtf16() || (validForQt && text != qt))
                    failures << QStringLiteral("%1 differs from Qt's UTF-8").arg(QString(bytes.toHex()));
                ++checked;
            }
            if (bytes.size() < 4) {
                for (const char value : values)
                    check(bytes + value);
            }
        };
        check(QByteArray());
        QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 20).join(QLatin1Char('\n'))));
        QCOMPARE(checked, 25 + 25 * 25 + 25 * 25 * 25 + 25 * 25 * 25 * 25);
    }

    // A stream converts in pieces: a sequence or a surrogate pair cut between two pieces comes out as
    // if it had come in one piece.
    void piecesOfAStream()
    {
        const QByteArray bytes("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\xe2\x82z");
        const QString whole = codec().toUnicode(bytes);
        QCOMPARE(whole.size(), 9);
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            std::unique_ptr<QTextDecoder> decoder(codec().makeDecoder());
            QString text = decoder->toUnicode(bytes.left(cut));
            text += decoder->toUnicode(bytes.mid(cut));
            QCOMPARE(text, whole);
        }
        std::unique_ptr<QTextDecoder> byByte(codec().makeDecoder());
        QString text;
        for (const char byte : bytes)
            text += byByte->toUnicode(&byte, 1);
        QCOMPARE(text, whole);

        for (int cut = 0; cut <= whole.size(); ++cut) {
            std::unique_ptr<QTextEncoder> encoder(codec().makeEncoder());
            QByteArray written = encoder->fromUnicode(whole.left(cut));
            written += encoder->fromUnicode(whole.mid(cut));
            QCOMPARE(written, bytes);
        }
    }

    // Surrogates that stand for no byte and pair with nothing have no UTF-8 form; like Qt's UTF-8
    // codec this one writes "?" for them and counts them as invalid.
    void unencodableSurrogates()
    {
        for (const ushort surrogate : {0xD800, 0xDBFF, 0xDC00, 0xDC7F}) {
            const QString text = QStringLiteral("a") + QChar(surrogate) + QStringLiteral("b");
            QCOMPARE(codec().fromUnicode(text), qtUtf8().fromUnicode(text));
            QTextCodec::ConverterState state;
            QCOMPARE(codec().fromUnicode(text.constData(), text.size(), &state), QByteArray("a?b"));
            QCOMPARE(state.invalidChars, 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestFileNameCodec)
#include "test_filenamecodec.moc"
