#ifndef STAGEDFILES_H
#define STAGEDFILES_H

#include "core/fileidentity.h"

#include <QFile>
#include <QString>

#include <vector>

// The files of one export, written under hidden temporary names beside their targets and put in
// place together once all of them are written: until then an earlier file of a target's name stays
// as it was, and whatever is not put in place is removed when the set is destroyed. A file added as
// an image whose name is new to its folder is written under that name at once: there is no earlier
// file to keep, the document naming it comes last, and a rename for each of thousands of images
// would cost more than the rest of writing them.
class StagedFiles
{
public:
    StagedFiles();
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    enum Placement { Staged, InPlaceWhenNew };
    // Adds target; the files are put in place in the order added. All are added before any is written.
    int add(const QString& target, Placement placement = Staged);
    // The name to write the file to: its temporary, or its target when it is written in place.
    const QString& nameToWrite(int file) const
    {
        return files[file].inPlace ? files[file].target : files[file].temporary;
    }
    const QString& target(int file) const { return files[file].target; }

    // Before a file is written (on any thread, each file on one): throws message, with the reason on
    // a line after it, for a target that opening it for writing would refuse and that a file put in
    // its place must not replace either, a folder or a write-protected file; and notes an earlier
    // file of the name, whose permissions the new one keeps.
    void prepare(int file, const QString& message);
    // Whether the file is written under its target's name: it must then be created as a new file, so
    // that a file of the name that appeared since is not replaced.
    bool inPlace(int file) const { return files[file].inPlace; }
    // A file written in place was created, and is removed with the export unless it is put in place.
    void created(int file) { files[file].created = true; }
    // Renames every temporary to its target; a failure throws, leaving the files renamed before it
    // in place and the rest to be removed.
    void commit();

    // A writer's message names the file it wrote, which the user knows by its target's name.
    QString namingTargets(QString message) const;

private:
    struct File
    {
        QString temporary;
        QString target;
        bool mayExist;              // false when its folder did not hold the name when it was added
        bool inPlace;               // written under its target's name, which nothing else held
        bool created;               // in place: created by this export, so removed with it
        bool replaces;              // an earlier file of the name was found before it was written
        QFile::Permissions earlier; // the earlier file's
    };
    const QString suffix; // of this export's temporaries, so that they meet no other file
    std::vector<File> files; // not shared, so that threads that prepare different files never copy it
    FolderEntries entries; // of the targets' folders
    size_t committed = 0;
};

#endif // STAGEDFILES_H
