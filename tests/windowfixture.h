#ifndef TINDREL_TESTS_WINDOWFIXTURE_H
#define TINDREL_TESTS_WINDOWFIXTURE_H

// Shared helpers of the window tests: a shown window with a settings file of its own, waiting for its
// worker tasks, loading a file through the window's own road with a ModalScript answering its
// questions, and the input files of every format, written from the real PGS file by our own writers.
//
//     WindowUnderTest test;
//     QVERIFY2(loadThroughWindow(test.window, test.file("movie.sup", sintelPath())).isEmpty(), ...);

#include "app/tindrel.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/modalscript.h"
#include "tests/support/support.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

inline QString sintelPath()
{
    return testDataDir() + QStringLiteral("/pgs/sintel-en.sup");
}

inline QString smallPgsPath()
{
    return testDataDir() + QStringLiteral("/pgs/small-128x64.sup");
}

// Waits until the running worker task, and every task its end starts, has ended and the window's
// slot for its end has run. False on a timeout.
inline bool waitForTasks(Tindrel& window, int timeoutMilliseconds = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (window.isTaskRunning()) {
        if (timer.elapsed() > timeoutMilliseconds)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Makes the window the active one, as the window manager does when a dialog of it closes; the
// offscreen platform leaves a hidden dialog active instead.
inline void makeActive(Tindrel& window)
{
    QApplication::setActiveWindow(&window);
}

// Answers the "Conversion Options" dialog with its Ok button.
inline void acceptConversionDialog(ModalScript& script)
{
    script.pressInDialog(QStringLiteral("okButton"));
}

// Runs File > Load with the script as it stands (its first answer is the open dialog's) and waits for
// the tasks. An empty string when the script was used up as planned, else what went otherwise.
inline QString runLoad(Tindrel& window, ModalScript& script)
{
    window.findChild<QAction*>(QStringLiteral("action_Load"))->trigger();
    if (!waitForTasks(window))
        return QStringLiteral("the load did not end; ") + script.report();
    return script.done() ? QString() : script.report();
}

// Loads path through File > Load with the conversion dialog accepted and no other question.
inline QString loadThroughWindow(Tindrel& window, const QString& path)
{
    ModalScript script;
    script.answerOpen(path);
    acceptConversionDialog(script);
    return runLoad(window, script);
}

// A window shown with a settings file in a folder of its own, which also holds the test's files.
// Waits for a running task before the window goes.
struct WindowUnderTest
{
    WindowUnderTest()
    {
        window.openSettingsFile(folder.path());
        window.show();
    }
    ~WindowUnderTest()
    {
        waitForTasks(window);
        window.close();
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // A copy of source under name in the folder.
    QString file(const QString& name, const QString& source) const
    {
        QFile::remove(path(name));
        if (!QFile::copy(source, path(name)))
            qFatal("cannot copy %s", qPrintable(source));
        return path(name);
    }

    // The captions of source written in the output mode as name (its extension is the mode's), on a
    // PAL screen for the DVD modes; returns the file the window opens (the index, the SUP or the XML).
    QString exported(const QString& name, const QString& source, SubtitleProcessor::OutputMode mode) const
    {
        QString log;
        SubtitleProcessor processor(nullptr, nullptr, false);
        processor.consoleStream->setString(&log);
        processor.runFlag = true;
        processor.fileName = source;
        const QString message = thrownMessage([&] {
            processor.loadStream();
            processor.convertResolution = mode == SubtitleProcessor::OutputVobSub || mode == SubtitleProcessor::OutputSupIfo;
            processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
            processor.buildTargetCaptions();
            processor.outputMode = mode;
            processor.writeStream(path(name));
        });
        if (!message.isEmpty())
            qFatal("cannot write %s: %s", qPrintable(name), qPrintable(message));
        return path(name);
    }

    QTemporaryDir folder;
    Tindrel window;
};

#endif
