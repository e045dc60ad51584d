#include "app/application.h"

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
