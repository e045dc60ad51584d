#ifndef TINDREL_TESTS_COMMANDLINE_SUPPORT_H
#define TINDREL_TESTS_COMMANDLINE_SUPPORT_H

// Runs the built tindrel++ as a user would. The executable is copied into a folder of its own first:
// its settings file lives beside it, so runs of one test never see the settings of another.

#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct CommandLineResult
{
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

class CommandLine
{
public:
    // False when the executable is not built or cannot be copied.
    bool setUp()
    {
        program = home.filePath(QStringLiteral("tindrel++"));
        // Run as on a headless machine or in a container: the program must cope without a runtime folder.
        qunsetenv("XDG_RUNTIME_DIR");
        return home.isValid() && QFile::copy(QStringLiteral(TINDREL_EXECUTABLE), program);
    }

    CommandLineResult run(const QStringList& arguments, const QString& workingDirectory = QString()) const
    {
        const PeerResult peer = runPeer(program, arguments, QByteArray(), 120000, workingDirectory);
        return {peer.exitCode, QString::fromUtf8(peer.standardOutput), QString::fromUtf8(peer.standardError)};
    }

    QString settingsFile() const { return home.filePath(QStringLiteral("tindrep++.ini")); }
    QString executable() const { return program; }

private:
    QTemporaryDir home;
    QString program;
};

// The small real PGS stream of the test data (two captions on a 128x64 screen).
inline QString smallPgs()
{
    return testDataDir() + QStringLiteral("/pgs/small-128x64.sup");
}

inline bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

inline bool writeFile(const QString& name, const QByteArray& content)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

#endif
