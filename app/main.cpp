#include "app/application.h"
#include "app/tindrel.h"
#include "core/filenamecodec.h"

#include <QTextStream>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char** argv)
{
    guardStandardStreams();
    installFileNameCodec();
    // The resources live in the static application library, whose registration the linker would drop.
    Q_INIT_RESOURCE(resources);
    // Before the runtime folder is made, so that no signal of a command-line run leaves a private one behind.
    if (argc != 1)
        catchInterrupts();
    ignoreUnusableTempFolder();
    providePrivateRuntimeFolder();
    chooseHeadlessPlatform(argc);

    Application application(argc, argv);
    Tindrel window;
    QObject::connect(&application, &Application::uncaughtMessage, &window, &Tindrel::print);

    if (argc != 1) {
        window.execCommandLine(argc, argv);
        // The window takes over, and signals end it as they end any program.
        if (const int signal = endInterruptCatching()) {
            QTextStream(stderr) << interruptionMessage(signal) << '\n';
            return 128 + signal;
        }
    }

    // A window nobody can see would wait for its close for ever.
    if (Application::hasNoDisplay()) {
        QTextStream(stderr) << QStringLiteral(
            "ERROR: No display to show the window on. Give an output file with -o to convert on the "
            "command line, or set DISPLAY.\n");
        return 1;
    }

#ifdef Q_OS_WIN
    FreeConsole();
#endif

    window.show();
    return application.exec();
}
