#ifndef STAGEDFILES_H
#define STAGEDFILES_H

#include "core/fileidentity.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class FileLock;

// The files of one export, written under hidden temporary names beside their targets and put in
// place together once all of them are written: until then an earlier file of a target's name stays
// as it was, each one is replaced in one step, and whatever is not put in place is removed when the
// set is destroyed. A file added as an image whose name is new to its folder is written without a
// name and takes its name once it is complete: there is no earlier file to keep, the document
// naming it comes last, and a rename for each of thousands of images would cost more than the rest
// of writing them. A target that is a symbolic link is written through: the file it leads to is
// replaced, and the link stays. Only regular files are replaced: a target that is or leads to a
// device, a FIFO or a socket is refused.
class StagedFiles
{
public:
    StagedFiles();
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    enum Placement { Staged, InPlaceWhenNew };
    // Adds target; the files are put in place in the order added. All are added before any is written.
    // Throws for a target whose links pass another user's link in a folder that users share, which is
    // not followed.
    int add(const QString& target, Placement placement = Staged);
    // Before anything is written: refuses a target added as Staged that is no regular file, takes the
    // lock of every such target, so that no other export writes them at the same time, and removes the
    // temporaries that an export of these targets that was killed left, where it may. Throws, naming the
    // target (and the process where it can), when another export holds a lock, and naming the lock file
    // when its name holds what cannot be locked.
    void claim();
    // The name to write the file to: its temporary, or its target when it is written in place.
    const QString& nameToWrite(int file) const
    {
        return files[file].inPlace ? files[file].target : files[file].temporary;
    }
    const QString& target(int file) const { return files[file].target; }

    // Before a file is written (on any thread, each file on one): throws message, with the reason on
    // a line after it, for a target that opening it for writing would refuse and that a file put in
    // its place must not replace either, a folder or a write-protected file, and a message of its own
    // for a target that is no regular file; and notes an earlier file of the name, whose permission
    // bits, owner and group, extended attributes (its access control list among them) and inode flags
    // the new one keeps.
    void prepare(int file, const QString& message);
    // Whether the file is written under its target's name: it must then be created as a new file
    // (QIODevice::NewOnly), which takes its name only once it is complete and never replaces a file
    // of the name that appeared since.
    bool inPlace(int file) const { return files[file].inPlace; }
    // A file written in place was created, and is removed with the export unless it is put in place.
    void created(int file) { files[file].created = true; }
    // A file the export came to write nothing to: as one written in place that was never created, it
    // is neither put in place nor removed, and an earlier file of its name stays.
    void leaveOut(int file)
    {
        files[file].inPlace = true;
        files[file].created = false;
    }
    // Once a file is complete (on any thread): where a file prepared so far replaces an earlier one, the
    // export is written out before its commit, so the file is started on its way to the disk now.
    void startWritingOut(int file) const;
    // Puts every temporary in the place of its target, each in one step, so that the name holds
    // either its earlier file or the new one at every instant. Where a file replaces an earlier one,
    // the export is written out to the disk first, so that no crash leaves a name without either.
    // A failure puts back the files put in place before it and throws, naming the file. Returns the
    // warnings of the commit: an earlier file's access control list that could not be kept.
    QStringList commit();

    // A writer's message names the file it wrote, which the user knows by its target's name.
    QString namingTargets(QString message) const;

private:
    // Where a staged file is in the commit.
    enum Step {
        Waiting,   // under its temporary's name
        Exchanged, // in place; the earlier file waits under the temporary's name until the commit ends
        Renamed,   // in place under a name that was free
        Replaced,  // in place of an earlier file that the file system could not exchange: that one is gone
        Kept       // could not be put back: stays in place, and an earlier file under the temporary's name too
    };
    struct File
    {
        QString target;
        QString destination;   // the target, or the file its symbolic links lead to
        QString temporary;
        bool locked;           // a target whose lock the export takes
        bool mayExist;         // false when its folder did not hold the name when it was added
        bool inPlace;          // written under its target's name, which nothing else held
        bool created;          // in place: created by this export, so removed with it
        bool replaces;         // an earlier file of the name was found before it was written
        int linkError;         // the links of the target lead nowhere: the system's error
        quint32 earlierMode;   // the earlier file's permission bits
        quint32 earlierOwner;  // and its owner and group
        quint32 earlierGroup;
        Step step;
        int lockError = 0;     // the lock that guards it could not be made: the system's error, which writing
                               // it reports (a file that takes no lock is guarded by all the others)
        // The earlier file's extended attributes, each a name and its value, and its inode flags where
        // they could be read.
        std::vector<std::pair<QByteArray, QByteArray>> earlierAttributes = {};
        bool earlierFlagsKnown = false;
        int earlierFlags = 0;
    };
    int nameLimit(const QString& folder);
    bool unnamedFilesIn(const QString& folder);
    void removeLeftTemporaries();
    void writeOutBeforeReplacing();
    static int keepEarlierAccess(const File& file);
    static Step putInPlace(const QByteArray& temporary, const QByteArray& destination, bool replaces);
    QStringList putBack(size_t failed);

    const QString id; // of this export's temporaries, so that they meet no other file
    std::vector<File> files; // not shared, so that threads that prepare different files never copy it
    FolderEntries entries; // of the targets' folders
    QHash<QString, int> nameLimits;
    QHash<QString, bool> unnamedFiles;
    // Released after the destructor has removed the temporaries, which the next holder may meet.
    std::vector<std::unique_ptr<FileLock>> locks;
    bool committed = false;
    std::atomic<bool> replacing{false}; // a file prepared so far replaces an earlier one
};

#endif // STAGEDFILES_H
