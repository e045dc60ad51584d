#ifndef TINDREL_PROCESSOR_FILELOCK_H
#define TINDREL_PROCESSOR_FILELOCK_H

#include <QByteArray>
#include <QString>

// A kernel lock (flock) on a file of its own, which the kernel gives up when the process that holds it
// ends, however it ends: a lock file that a killed run left, or one of any content, blocks nothing. The
// name is never followed through a link, so that no file elsewhere is written. A lock file made here is
// readable by every user whatever the umask: a read-only descriptor is enough for the lock, so that
// another user can take it once this holder is gone. It is removed while still locked when it is let
// go, so that one who opened it before sees that it went and opens the name again.
class FileLock
{
public:
    enum Outcome {
        Taken,
        Held,       // by another holder, whose file holds heldContent()
        Unlockable, // the name holds what cannot be locked: detail() says what
        NotMade     // the folder took no new lock file: error() is the system's error
    };

    explicit FileLock(const QString& name);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // With wait, waits for a holder to let go and never gives Held.
    Outcome take(bool wait);

    // While taken: the lock file, and whether this user may write to it (another user's, left in a
    // folder both write to, is locked all the same but left as it is).
    int descriptor() const { return opened; }
    bool writable() const { return mayWrite; }
    const QString& detail() const { return what; }
    int error() const { return systemError; }
    // The first bytes of the lock file of the holder that kept it.
    const QByteArray& heldContent() const { return holderBytes; }

private:
    const QByteArray path;
    int opened = -1;
    bool mayWrite = false;
    QString what;
    int systemError = 0;
    QByteArray holderBytes;
};

#endif
