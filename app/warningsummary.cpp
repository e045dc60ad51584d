#include "app/tindrel.h"
#include "processor/subtitleprocessor.h"

#include <QTextStream>

// Shared by the command line's summary and the window's warnings box.
QString Tindrel::warningSummaryText()
{
    const int errors = subtitleProcessor->errors;
    const int warnings = subtitleProcessor->warnings;
    subtitleProcessor->errors = 0;
    subtitleProcessor->warnings = 0;
    if (errors + warnings <= 0)
        return QString();
    QString text = errors + warnings == 1 ? QStringLiteral("There was ") : QStringLiteral("There were ");
    if (warnings > 0) {
        text += QString::number(warnings) + (warnings == 1 ? QStringLiteral(" warning") : QStringLiteral(" warnings"));
        if (errors > 0)
            text += QStringLiteral(" and ");
    }
    if (errors > 0)
        text += QString::number(errors) + (errors == 1 ? QStringLiteral(" error") : QStringLiteral(" errors"));
    return text;
}

// No flush of its own: the line reaches the device with the next flushed one.
void Tindrel::printWarningSummary(QTextStream& stream)
{
    const QString text = warningSummaryText();
    if (!text.isNull())
        stream << text << '\n';
}
