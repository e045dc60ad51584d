#ifndef TINDREL_CORE_FILEIDENTITY_H
#define TINDREL_CORE_FILEIDENTITY_H

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// As many symbolic links as the system follows on the way to a file.
constexpr int maxLinksFollowed = 40;

// The file a name reaches, following symbolic links: its device and inode (volume and file index on
// Windows). Every name of one file gives the same text, hard links too; an empty string when the name
// reaches no file.
QString fileIdentity(const QString& name);

// The names the folders of many files hold, each folder read once, so that the thousands of images of
// an export cost no look at a name its folder does not hold. Names are compared without case
// everywhere, which only lets more names through to a look at the file itself.
class FolderEntries
{
public:
    // False only for a name its folder does not hold; the folder is read when first asked about.
    bool mayHold(const QFileInfo& info);
    // The names the folder (an absolute path, as QFileInfo::absolutePath gives it) held when it was
    // read, hidden ones included.
    const QStringList& namesIn(const QString& folder);

private:
    struct Folder
    {
        QStringList names;
        QSet<QString> folded;
    };
    const Folder& read(const QString& path);

    QHash<QString, Folder> folders;
};

#endif
