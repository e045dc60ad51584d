#ifndef TINDREL_APP_APPLICATION_H
#define TINDREL_APP_APPLICATION_H

#include <QApplication>

#include <atomic>

// The GUI application object. Every slot that calls the conversion core catches its message itself; a
// message that still escapes to the event loop is logged here instead of ending the program.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // True when the platform has no screen a window could be shown on (offscreen or minimal).
    static bool hasNoDisplay();

signals:
    void uncaughtMessage(QString text);
};

// A console that goes away, fills up or was never open changes nothing the program does: SIGPIPE
// does not end it (writes to a pipe nobody reads fail, and the console devices drop them), and a
// standard stream that is closed is opened on the null device, so that no file the program opens
// takes its number and receives its console text. Call first in main, before any file is opened.
void guardStandardStreams();

// Arguments on a machine without a display: the batch conversion runs on the offscreen platform.
// Does nothing when the user chose a platform or a display is there.
void chooseHeadlessPlatform(int argc);

// A TMPDIR that is no absolute name of an existing folder, or names the root folder, is taken for unset,
// so that the temp folder is the system's: Qt would take a relative one in the current folder, and the
// root folder for one that is missing. Call first of what uses the temp folder, before Qt starts.
void ignoreUnusableTempFolder();

// Without XDG_RUNTIME_DIR (containers, CI, services) Qt warns on standard error at every start. Gives
// the process the private runtime folder of its user in the temp folder, shared by every run of the
// user and made once; call before Qt starts.
void providePrivateRuntimeFolder();

// From the start of a command-line run until the window takes over, SIGINT, SIGTERM and SIGHUP (where
// the system has them) do not end the process: the handler only notes the first signal and clears the
// run flag given, so that an export stops at its next caption, and the run ends itself, removing what
// it wrote and the private runtime folder. A second signal while that goes on changes nothing. A
// signal the process was started to ignore (nohup, a background job) stays ignored.
void catchInterrupts();
void cancelOnInterrupt(std::atomic<bool>* runFlag);
// The signal caught so far, 0 when none was.
int caughtInterrupt();
// Gives the signals back their earlier handling; returns the signal caught, 0 when none was.
int endInterruptCatching();
// The error line of a run the signal interrupted.
QString interruptionMessage(int signal);

#endif
