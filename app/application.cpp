#include "app/application.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const QString& message) {
        QTextStream(stderr) << QStringLiteral("ERROR: %1\n").arg(message);
        emit uncaughtMessage(QStringLiteral("ERROR: %1\n").arg(message));
        return false;
    }
}

bool Application::hasNoDisplay()
{
    const QString platform = platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void chooseHeadlessPlatform(int argc)
{
    if (argc > 1 && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void providePrivateRuntimeFolder()
{
#ifdef Q_OS_UNIX
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // Made with mode 0700 for this user alone, as Qt requires; removed at exit, also after exit().
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tindrel-runtime-XXXXXX"));
    if (folder.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
#endif
}
