/*
 * Tells whether two names reach one file, by comparing the texts fileIdentity builds, and whether
 * a folder lists a name. The first asks the system on every call. The second goes through read,
 * whose listings last as long as the FolderEntries object, so files created or removed after a
 * folder's first lookup go unnoticed.
 */
#include "core/fileidentity.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

QString fileIdentity(const QString& name)
{
#ifdef Q_OS_WIN
    // A folder opens only with backup semantics; no access right is asked for, so a file that is in use
    // opens as well.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(name).utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QString();
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information);
    // Closed before the result is tested, so the failing path releases the handle too.
    CloseHandle(file);
    if (!known)
        return QString();
    return QStringLiteral("%1:%2:%3")
        .arg(information.dwVolumeSerialNumber)
        .arg(information.nFileIndexHigh)
        .arg(information.nFileIndexLow);
#else
    struct stat status;
    if (::stat(QFile::encodeName(name).constData(), &status) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
#endif
}

bool FolderEntries::mayHold(const QFileInfo& info)
{
    return read(info.absolutePath()).folded.contains(info.fileName().toCaseFolded());
}

const QStringList& FolderEntries::namesIn(const QString& folder)
{
    return read(folder).names;
}

const FolderEntries::Folder& FolderEntries::read(const QString& path)
{
    auto folder = folders.find(path);
    if (folder == folders.end()) {
        Folder entries;
        // A folder that is missing or unreadable gives an empty list, which is cached like any
        // other, so mayHold then refuses every name in it. System entries are asked for because Qt
        // counts broken links on Unix among them.
        entries.names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : qAsConst(entries.names))
            entries.folded.insert(entry.toCaseFolded());
        folder = folders.insert(path, entries);
    }
    return *folder;
}
