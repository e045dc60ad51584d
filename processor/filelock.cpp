/*
 * Takes an exclusive flock on a named file, making the file when the name is free, and removes it
 * again when the lock object is destroyed. take() looks at the name, opens it, locks it and looks
 * once more; it keeps the descriptor only when the name still leads to the locked file, and
 * otherwise starts over. The destructor needs that descriptor open until the end, because closing
 * it gives up the lock.
 */
#include "processor/filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileLock::FileLock(const QString& name) : path(QFile::encodeName(name)) {}

FileLock::~FileLock()
{
    if (opened < 0)
        return;
    // Another user's file in a shared folder stays.
    struct stat named, status;
    // Device and inode must both match: a file that has come under the name since the lock was
    // taken is not removed.
    if (::lstat(path.constData(), &named) == 0 && ::fstat(opened, &status) == 0 && named.st_dev == status.st_dev
        && named.st_ino == status.st_ino)
        ::unlink(path.constData());
    ::close(opened);
}

FileLock::Outcome FileLock::take(bool wait)
{
    const auto reason = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    // O_NOFOLLOW makes the open fail with ELOOP when a link has taken the name since lstat, and
    // O_NONBLOCK keeps it from hanging on a FIFO.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A name that changes between its look and its lock, such as a file that its holder removed, is
    // looked at again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat named;
        int descriptor = -1;
        bool writable = true;
        if (::lstat(path.constData(), &named) != 0) {
            systemError = errno;
            if (systemError != ENOENT)
                return NotMade;
            // O_EXCL lets just one of several runs make the file; the others get EEXIST and go
            // round again to open it.
            descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
            if (descriptor < 0) {
                systemError = errno;
                if (systemError == EEXIST)
                    continue;
                return NotMade;
            }
            struct stat made;
            // Under a umask of 077 the open gives 0600, and this turns it into 0644.
            if (::fstat(descriptor, &made) == 0)
                ::fchmod(descriptor, (made.st_mode & 0777) | 0444);
        } else if (!S_ISREG(named.st_mode)) {
            what = S_ISDIR(named.st_mode)    ? QStringLiteral("is a folder")
                   : S_ISLNK(named.st_mode)  ? QStringLiteral("is a symbolic link")
                   : S_ISFIFO(named.st_mode) ? QStringLiteral("is a FIFO")
                   : S_ISSOCK(named.st_mode) ? QStringLiteral("is a socket")
                                             : QStringLiteral("is a device");
            return Unlockable;
        } else {
            descriptor = ::open(path.constData(), O_RDWR | flags);
            if (descriptor < 0) {
                writable = false;
                descriptor = ::open(path.constData(), O_RDONLY | flags);
            }
            if (descriptor < 0) {
                if (errno == ENOENT || errno == ELOOP)
                    continue;
                what = QStringLiteral("can not be opened (%1)").arg(reason(errno));
                return Unlockable;
            }
        }
        struct stat status;
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(descriptor);
            continue;
        }
        int locked;
        do
            locked = ::flock(descriptor, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                char bytes[512];
                const ssize_t size = ::pread(descriptor, bytes, sizeof bytes, 0);
                holderBytes = QByteArray(bytes, int(size > 0 ? size : 0));
            } else {
                what = QStringLiteral("can not be locked (%1)").arg(reason(error));
            }
            ::close(descriptor);
            return error == EWOULDBLOCK ? Held : Unlockable;
        }
        // A former holder may have unlinked the file between the open and the flock. A lock on a
        // file without a name would keep nobody out, since the next run would make a new file.
        if (::lstat(path.constData(), &named) != 0 || named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
            ::close(descriptor);
            continue;
        }
        opened = descriptor;
        mayWrite = writable;
        return Taken;
    }
    what = QStringLiteral("keeps changing");
    return Unlockable;
}
