/*
 * Keeps the list of recent files, with new names at the front, in step with the position keys in
 * the settings. Both methods change the list first and then store it again from position 0;
 * storing alone never drops a key, so a shrinking list needs the clean-up at the end.
 */
#include "processor/subtitleprocessor.h"

#include "processor/settingsfile.h"

#include <QSettings>

namespace {

const int maxRecentFiles = 5;

QString recentKey(int position)
{
    return QStringLiteral("recent_%1").arg(position);
}

} // namespace

void SubtitleProcessor::addRecentFile(const QString& fileName)
{
    // A name already listed keeps its place and is not moved to the front.
    if (recentFiles.contains(fileName))
        return;
    recentFiles.insert(0, fileName);
    if (recentFiles.size() > maxRecentFiles)
        recentFiles.removeLast();
    for (int i = 0; i < recentFiles.size(); ++i)
        storeSetting(*settings, recentKey(i), recentFiles[i]);
}

void SubtitleProcessor::removeRecentFile(const QString& fileName)
{
    recentFiles.removeOne(fileName);

    const QStringList keys = settings->allKeys();
    QString found;
    for (const QString& key : keys) {
        if (settings->value(key).toString() == fileName)
            found = key;
    }
    if (!found.isEmpty())
        removeSetting(*settings, found);

    // The entries behind the removed one move up. With four files and position 1 removed, recent_1
    // and recent_2 get new values and recent_3 goes below.
    for (int i = 0; i < recentFiles.size(); ++i)
        storeSetting(*settings, recentKey(i), recentFiles[i]);
    // The list is shorter now: a position key behind its end would bring its entry back as a
    // duplicate at the next start.
    const QString prefix = QStringLiteral("recent_");
    for (const QString& key : settings->allKeys()) {
        bool isPosition = false;
        const int position = key.startsWith(prefix) ? key.mid(prefix.size()).toInt(&isPosition) : 0;
        if (isPosition && position >= recentFiles.size())
            removeSetting(*settings, key);
    }
    writeSettings(*settings);
}
