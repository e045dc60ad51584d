#ifndef STAGEDFILES_H
#define STAGEDFILES_H

#include <QString>
#include <QVector>

// The files of one export, written under hidden temporary names beside their targets and put in
// place together once all of them are written: until then an earlier file of a target's name stays
// as it was, and whatever is not put in place is removed when the set is destroyed.
class StagedFiles
{
public:
    StagedFiles();
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // The temporary name to write the target under. The files are put in place in the order added.
    QString add(const QString& target);
    // Renames every temporary to its target; a failure throws and leaves the rest to be removed.
    void commit();

    // A writer's message names the file it wrote, which the user knows by its target's name.
    QString namingTargets(QString message) const;

    // Throws message, with the reason on a line after it, for a target that opening it for writing
    // would refuse and that a file put in its place must not replace either: a folder, or a file
    // that is write protected.
    static void refuseUnwritable(const QString& target, const QString& message);

private:
    struct File
    {
        QString temporary;
        QString target;
    };
    const QString suffix; // of this export's temporaries, so that they meet no other file
    QVector<File> files;
    int committed = 0;
};

#endif // STAGEDFILES_H
