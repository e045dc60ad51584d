#ifndef TINDREL_TESTS_SUPPORT_H
#define TINDREL_TESTS_SUPPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Folder of the real files other programs wrote (tests/data, each with its licence file beside it).
QString testDataDir();

// Why a test cannot run when the file at path is not there (naming the file), or an empty string.
QString missingTestFileMessage(const QString& path);

// Root of the source tree.
QString sourceDir();

// Full path of a peer program on PATH, or an empty string.
QString peerPath(const QString& program);

struct PeerResult
{
    int exitCode = -1;  // -1 when the program could not be started or timed out
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a peer program (ffmpeg, ffprobe, mkvmerge, mkvextract, spumux, dvdauthor, xmllint, ...) with
// the given arguments and standard input and waits for it to end.
PeerResult runPeer(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray(),
                   int timeoutMilliseconds = 120000, const QString& workingDirectory = QString());

// The message an action throws (the way every load, conversion and write fails), or an empty string.
QString thrownMessage(const std::function<void()>& action);

// Writes bytes to path, replacing it; a fixture that cannot be written ends the test run.
QString writeBinaryFile(const QString& path, const QByteArray& bytes);

// From the VobSub singleIdx (with its .sub beside it), one with two language streams under base (".idx"
// and ".sub" added): stream 0 "en" with every caption, stream 1 "de" with the first secondCaptions of
// them in packets of their own. Returns the new index.
QString writeTwoLanguageVobSub(const QString& singleIdx, const QString& base, int secondCaptions);

// QVERIFY-style guard for tests that need a peer: fails the test when the program is not installed.
#define REQUIRE_PEER(program)                                                                            \
    do {                                                                                                 \
        if (peerPath(program).isEmpty())                                                                 \
            QFAIL(qPrintable(QString("%1 is not installed (scripts/install-deps installs it)").arg(program))); \
    } while (false)

// QVERIFY-style guard for tests that read a real file: fails the test with the file's name when the
// checkout lacks it, before a reader would end the run with its exception.
#define REQUIRE_TEST_FILE(path)                                                                          \
    do {                                                                                                 \
        const QString missingTestFile = missingTestFileMessage(path);                                    \
        if (!missingTestFile.isEmpty())                                                                  \
            QFAIL(qPrintable(missingTestFile));                                                          \
    } while (false)

#endif
