#include "processor/stagedfiles.h"

#include "core/outputfile.h"
#include "processor/filelock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

namespace {

constexpr int defaultNameLimit = 255;

int encodedLength(const QString& text)
{
    return QFile::encodeName(text).size();
}

// The characters of text, a surrogate pair as one, so that a name is never cut inside a character.
QStringList charactersOf(const QString& text)
{
    QStringList characters;
    for (int i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        characters << text.mid(i, pair ? 2 : 1);
        i += pair ? 1 : 0;
    }
    return characters;
}

// A hidden name for a file of its own beside fileName, ending in ending, within limit bytes. A name too
// long for that keeps its beginning and its end around a hash of the whole, so that it stays apart from
// the hidden names of other files, and so that the number that ends an image's name stays in it.
QString hiddenName(const QString& fileName, const QString& ending, int limit)
{
    const QString whole = QLatin1Char('.') + fileName + ending;
    if (encodedLength(whole) <= limit)
        return whole;
    const QString middle = QLatin1Char('~')
                           + QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(fileName),
                                                                          QCryptographicHash::Sha1)
                                                     .toHex()
                                                     .left(8))
                           + QLatin1Char('~');
    const int room = limit - 1 - middle.size() - encodedLength(ending);
    const QStringList characters = charactersOf(fileName);
    int head = 0;
    int headBytes = 0;
    while (head < characters.size() && headBytes + encodedLength(characters[head]) <= room / 2)
        headBytes += encodedLength(characters[head++]);
    int tail = characters.size();
    int tailBytes = 0;
    while (tail > head && headBytes + tailBytes + encodedLength(characters[tail - 1]) <= room)
        tailBytes += encodedLength(characters[--tail]);
    return QLatin1Char('.') + characters.mid(0, head).join(QString()) + middle + characters.mid(tail).join(QString())
           + ending;
}

// A test stops the export here, before each step of its commit, to kill or signal it at that moment.
void stopBeforeRenameForTesting()
{
#ifdef Q_OS_UNIX
    static const bool stop = qEnvironmentVariableIsSet("TINDREL_TEST_STOP_BEFORE_RENAME");
    if (stop)
        raise(SIGSTOP);
#endif
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The line after a commit's failure when nothing of the export stays.
const QString nothingReplaced =
    QStringLiteral("No file of the export was put in place: the earlier files of its names are unchanged.");

// Only regular files are replaced: a device, a FIFO or a socket given as a target, or reached through its
// links, would become a regular file, or swallow the export, in the place of the system's own.
void refuseUnlessRegular(const QString& target, const QString& destination, mode_t mode)
{
    const char* kind = S_ISCHR(mode)    ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                                        : nullptr;
    if (!kind)
        return;
    if (target == destination)
        throw QStringLiteral("File: '%1' is %2, not a regular file: an export writes only regular files.")
            .arg(target, QLatin1String(kind));
    throw QStringLiteral("File: '%1' leads to %2 ('%3'), not a regular file: an export writes only regular files.")
        .arg(target, QLatin1String(kind), destination);
}

// A link in a folder that every user may write to and that keeps each user's files from the others
// (sticky, as the temp folder is) is followed only when it is the user's own or the folder owner's, as
// the system's protection of such links does where it is on: another user's link there would turn the
// export into a write to whatever file of this user's it names. This program follows the links of its
// targets itself, so the system's protection never applies to them.
void refuseOtherUsersLink(const QString& target, const QString& link)
{
    struct stat linkStatus, folderStatus;
    if (::lstat(QFile::encodeName(link).constData(), &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode)
        || ::stat(QFile::encodeName(QFileInfo(link).absolutePath()).constData(), &folderStatus) != 0)
        return;
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    if ((folderStatus.st_mode & shared) != shared || linkStatus.st_uid == ::geteuid()
        || linkStatus.st_uid == folderStatus.st_uid)
        return;
    if (link == target)
        throw QStringLiteral("File: '%1' is a link of another user in a shared folder: it is not followed.")
            .arg(link);
    throw QStringLiteral("File: '%1' leads to '%2', a link of another user in a shared folder: it is not followed.")
        .arg(target, link);
}

// What a lock file holds, in the lines that QLockFile writes too: the holder's process number, program
// and machine.
QByteArray lockContent()
{
    return QByteArray::number(qint64(::getpid())) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n';
}

// Who holds a lock, as its lock file's content tells: "process N", and " on H" when it runs on another
// machine; an empty string when that cannot be told.
QString holderOf(const QByteArray& content)
{
    const QList<QByteArray> lines = content.split('\n');
    bool isNumber = false;
    const qint64 process = lines.value(0).toLongLong(&isNumber);
    const QString host = QString::fromUtf8(lines.value(2));
    if (!isNumber || process <= 0 || host.isEmpty())
        return QString();
    if (host != QSysInfo::machineHostName())
        return QStringLiteral("process %1 on %2").arg(process).arg(host);
    // A holder that may not write the file leaves the number of the one before it, which may be gone.
    if (::kill(pid_t(process), 0) != 0 && errno == ESRCH)
        return QString();
    return QStringLiteral("process %1").arg(process);
}

// How a file of the export, or its earlier one, is opened to ask the system about it or to tell it
// something: not through a link put in its name's place, and with no wait where a FIFO is found there.
constexpr int openedToAsk = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

#ifdef Q_OS_LINUX
const char accessListName[] = "system.posix_acl_access";

// Inode flags (chattr) that say how the file is kept, which a file put in its place keeps; not the ones
// that say how it is stored, nor append-only and immutable, which no file put in place has.
constexpr int keptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL;

// The bytes that read gives, which tells their number when given no room; false where it fails. Asked
// again while they grow in between.
template <typename Read>
bool readWhole(QByteArray& bytes, Read read)
{
    constexpr ssize_t sizeLimit = 1 << 20;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0 || size > sizeLimit)
            return false;
        bytes.resize(int(size));
        const ssize_t got = size == 0 ? 0 : read(bytes.data(), size_t(size));
        if (got >= 0) {
            bytes.resize(int(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The permission bits of an access control list's owning group, as the mode holds them: its group
// entry as the list's mask limits it. None for a list that cannot be read.
mode_t groupBitsOf(const QByteArray& accessList)
{
    constexpr quint32 version = 2;
    constexpr quint16 groupEntry = 0x04;
    constexpr quint16 maskEntry = 0x10;
    constexpr int headerSize = 4;
    constexpr int entrySize = 8; // tag, permissions, id
    if (accessList.size() < headerSize || (accessList.size() - headerSize) % entrySize != 0
        || qFromLittleEndian<quint32>(accessList.constData()) != version)
        return 0;
    quint16 group = 0;
    quint16 mask = 07;
    for (int at = headerSize; at < accessList.size(); at += entrySize) {
        const quint16 tag = qFromLittleEndian<quint16>(accessList.constData() + at);
        const quint16 permissions = qFromLittleEndian<quint16>(accessList.constData() + at + 2) & 07;
        if (tag == groupEntry)
            group = permissions;
        else if (tag == maskEntry)
            mask = permissions;
    }
    return mode_t(group & mask) << 3;
}
#endif

// Calls step with each of the names, on several threads at once, so that what the steps wait for
// overlaps: they wait for the disk rather than compute, so more threads than cores help. The system's
// error for each name, 0 where its step succeeded.
template <typename Step>
std::vector<int> forEachAtOnce(const std::vector<QByteArray>& names, Step step)
{
    std::vector<int> errors(names.size(), 0);
    std::atomic<size_t> next{0};
    const auto takeNext = [&] {
        for (size_t i = next++; i < names.size(); i = next++)
            errors[i] = step(names[i].constData()) ? 0 : errno;
    };
    constexpr size_t threadsAtMost = 32;
    const size_t threads = std::min(names.size(), threadsAtMost);
    std::vector<std::thread> helpers;
    // Never grown while a thread runs, so that no failure leaves one that is not joined.
    helpers.reserve(threads);
    for (size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(takeNext);
        } catch (const std::system_error&) {
            break; // fewer threads do the same
        }
    }
    takeNext();
    for (std::thread& helper : helpers)
        helper.join();
    return errors;
}

// Writes out the data of the files named (fdatasync), or the folders (fsync). The system's error for
// each, 0 where it was written out.
std::vector<int> writeOut(const std::vector<QByteArray>& names, bool folders)
{
    return forEachAtOnce(names, [folders](const char* name) {
        // A folder may be reached through a link of the user's.
        const int descriptor = ::open(name, folders ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : openedToAsk);
        const bool done = descriptor >= 0 && (folders ? ::fsync(descriptor) : ::fdatasync(descriptor)) == 0;
        const int error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        errno = error;
        return done;
    });
}

// Gives two names each other's file in one step; false with errno set where the file system cannot.
bool exchange(const QByteArray& one, const QByteArray& other)
{
#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    return ::renameat2(AT_FDCWD, one.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) == 0;
#else
    Q_UNUSED(one)
    Q_UNUSED(other)
    errno = EINVAL;
    return false;
#endif
}

// The name without its id when it has the form of an export's temporary, else an empty string. No
// regular expression: those match nothing in a name that holds bytes that are no UTF-8.
QString temporaryBeginning(const QString& name, int idSize)
{
    const QLatin1String ending(".part");
    if (name.size() <= idSize || !name.startsWith(QLatin1Char('.')) || !name.endsWith(ending))
        return QString();
    const QStringRef id = name.midRef(name.size() - idSize, idSize - ending.size());
    if (id.at(0) != QLatin1Char('.'))
        return QString();
    for (const QChar digit : id.mid(1)) {
        if (!(digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) && !(digit >= QLatin1Char('a') && digit <= QLatin1Char('f')))
            return QString();
    }
    return name.left(name.size() - idSize);
}

} // namespace

StagedFiles::StagedFiles()
    : id(QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')))
{
}

StagedFiles::~StagedFiles()
{
    if (committed)
        return;
    for (const File& file : files) {
        if (file.inPlace && file.created)
            QFile::remove(file.target);
        else if (!file.inPlace && file.step == Waiting)
            QFile::remove(file.temporary);
    }
}

int StagedFiles::add(const QString& target, Placement placement)
{
    File file{target, target, QString(), placement == Staged, false, false, false, false, 0, 0, 0, 0, Waiting};
    QFileInfo info(target);
    file.mayExist = entries.mayHold(info);
    if (file.mayExist && info.isSymLink()) {
        for (int links = 0; info.isSymLink(); ++links) {
            if (links == maxLinksFollowed) {
                file.linkError = ELOOP;
                break;
            }
            refuseOtherUsersLink(target, file.destination);
            file.destination = info.symLinkTarget();
            info = QFileInfo(file.destination);
        }
        file.mayExist = entries.mayHold(info);
    }
    const QString folder = info.absolutePath();
    file.inPlace = placement == InPlaceWhenNew && !file.mayExist && unnamedFilesIn(folder);
    file.temporary = folder + QLatin1Char('/') + hiddenName(info.fileName(), id, nameLimit(folder));
    files.push_back(file);
    return int(files.size()) - 1;
}

void StagedFiles::claim()
{
    QSet<QString> held;
    for (File& file : files) {
        if (!file.locked)
            continue;
        // Before its lock, which would be made beside the device or FIFO.
        struct stat status;
        if (file.mayExist && ::stat(QFile::encodeName(file.destination).constData(), &status) == 0)
            refuseUnlessRegular(file.target, file.destination, status.st_mode);
        const QFileInfo info(file.destination);
        const QString folder = info.absolutePath();
        const QString name =
            folder + QLatin1Char('/') + hiddenName(info.fileName(), QStringLiteral(".lock"), nameLimit(folder));
        if (held.contains(name))
            continue;
        auto lock = std::make_unique<FileLock>(name);
        switch (lock->take(false)) {
        case FileLock::Held: {
            const QString holder = holderOf(lock->heldContent());
            if (holder.isEmpty())
                throw QStringLiteral("File: '%1' is being written by another export.").arg(file.target);
            throw QStringLiteral("File: '%1' is being written by another export (%2).").arg(file.target, holder);
        }
        case FileLock::Unlockable:
            throw QStringLiteral("File: '%1' can not be locked against other exports: its lock file '%2' %3. "
                                 "Removing it lets the export run.")
                .arg(file.target, name, lock->detail());
        case FileLock::NotMade:
            // A folder that takes no new file takes no temporary either: writing the file says why.
            file.lockError = lock->error();
            continue;
        case FileLock::Taken:
            if (lock->writable() && ::ftruncate(lock->descriptor(), 0) == 0) {
                const QByteArray content = lockContent();
                // Only names the holder to an export that finds the lock held: nothing depends on it.
                [[maybe_unused]] const ssize_t written =
                    ::pwrite(lock->descriptor(), content.constData(), size_t(content.size()), 0);
            }
            held.insert(name);
            locks.push_back(std::move(lock));
            break;
        }
    }
    // The images take no lock of their own: the lock of the document that names them guards them.
    const auto unguarded =
        std::find_if(files.cbegin(), files.cend(), [](const File& file) { return file.lockError != 0; });
    for (File& file : files) {
        if (!file.locked && unguarded != files.cend())
            file.lockError = unguarded->lockError;
    }
    removeLeftTemporaries();
}

void StagedFiles::removeLeftTemporaries()
{
    // Every export's temporary of a name is as long as this one's and differs only in its id. Only those
    // of names that this export's locks guard are removed, which no running export writes; another user's
    // that this user may not remove stays, and is in no export's way.
    QHash<QString, QSet<QString>> beginnings; // folder: how the temporaries of this export's names begin
    for (const File& file : files) {
        if (file.lockError)
            continue;
        const int slash = file.temporary.lastIndexOf(QLatin1Char('/'));
        beginnings[file.temporary.left(slash)].insert(file.temporary.mid(slash + 1).chopped(id.size()));
    }
    for (auto folder = beginnings.cbegin(); folder != beginnings.cend(); ++folder) {
        for (const QString& name : entries.namesIn(folder.key())) {
            if (folder.value().contains(temporaryBeginning(name, id.size())))
                QFile::remove(folder.key() + QLatin1Char('/') + name);
        }
    }
}

void StagedFiles::prepare(int file, const QString& message)
{
    File& staged = files[file];
    if (const int error = staged.linkError ? staged.linkError : staged.lockError)
        throw message + QLatin1Char('\n') + systemReason(error);
    if (!staged.mayExist)
        return;
    const QByteArray destination = QFile::encodeName(staged.destination);
    struct stat status;
    if (::stat(destination.constData(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode))
        throw message + QLatin1Char('\n') + systemReason(EISDIR);
    refuseUnlessRegular(staged.target, staged.destination, status.st_mode);
    if (::access(destination.constData(), W_OK) != 0)
        throw message + QLatin1Char('\n') + systemReason(EACCES);
    staged.replaces = true;
    replacing = true;
    staged.earlierMode = status.st_mode & 07777;
    staged.earlierOwner = status.st_uid;
    staged.earlierGroup = status.st_gid;
#ifdef Q_OS_LINUX
    const char* path = destination.constData();
    QByteArray names;
    if (readWhole(names, [path](char* bytes, size_t size) { return ::llistxattr(path, bytes, size); })) {
        for (const QByteArray& name : names.split('\0')) {
            // File capabilities are dropped by any write over the file.
            if (name.isEmpty() || name == "security.capability")
                continue;
            const auto value = [&](char* bytes, size_t size) { return ::lgetxattr(path, name.constData(), bytes, size); };
            QByteArray bytes;
            if (readWhole(bytes, value))
                staged.earlierAttributes.emplace_back(name, bytes);
        }
    }
    const int descriptor = ::open(path, openedToAsk);
    if (descriptor >= 0) {
        staged.earlierFlagsKnown = ::ioctl(descriptor, FS_IOC_GETFLAGS, &staged.earlierFlags) == 0;
        ::close(descriptor);
    }
#endif
}

void StagedFiles::startWritingOut(int file) const
{
#ifdef Q_OS_LINUX
    if (!replacing)
        return;
    const int descriptor = ::open(QFile::encodeName(nameToWrite(file)).constData(), openedToAsk);
    if (descriptor < 0)
        return;
    ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(descriptor);
#else
    Q_UNUSED(file)
#endif
}

QStringList StagedFiles::commit()
{
    writeOutBeforeReplacing();
    QStringList warnings;
    for (size_t i = 0; i < files.size(); ++i) {
        File& file = files[i];
        if (file.inPlace)
            continue;
        stopBeforeRenameForTesting();
        const QByteArray temporary = QFile::encodeName(file.temporary);
        if (file.replaces) {
            const int listError = keepEarlierAccess(file);
            if (listError)
                warnings << QStringLiteral("File: '%1': the access control list of the earlier file could not be "
                                           "kept (%2); only the owner, the group and others have access, no more "
                                           "than the list gave them.\n")
                                .arg(file.target, systemReason(listError));
        }
        file.step = putInPlace(temporary, QFile::encodeName(file.destination), file.replaces);
        if (file.step == Waiting) {
            const QString reason = systemReason(errno);
            const QStringList kept = putBack(i);
            QString message = QStringLiteral("File: '%1' could not be written.\n%2\n").arg(file.target, reason);
            if (kept.isEmpty())
                message += nothingReplaced;
            else
                message += QStringLiteral("Put in place and not put back: '%1'. The other earlier files of the "
                                          "export's names are unchanged.")
                               .arg(kept.join(QStringLiteral("', '")));
            throw message;
        }
    }
    // Until now the earlier files stayed under the temporaries' names, to be put back after a failure.
    std::vector<QByteArray> earlierFiles;
    for (const File& file : files) {
        if (file.step == Exchanged)
            earlierFiles.push_back(QFile::encodeName(file.temporary));
    }
    forEachAtOnce(earlierFiles, [](const char* name) { return ::unlink(name) == 0; });
    committed = true;
    return warnings;
}

// The file put in place of an earlier one takes it as if written over it. What the process may give a
// file of its own comes first: the extended attributes with the access control list, the permission
// bits and the inode flags. Then the owner and group where the process may give them (a member of the
// group may give the group alone), whose change clears the set-user-ID bits, given again after it. An
// access control list that the file system or the process refuses is not kept, and no one may then do
// more than it let them: the group's bits come from the list's group entry, not from its mask, which the
// mode's group bits hold while there is a list. Returns the system's error for that list, else 0.
int StagedFiles::keepEarlierAccess(const File& file)
{
    // A temporary that went is found by the step that puts it in place.
    const int descriptor = ::open(QFile::encodeName(file.temporary).constData(), openedToAsk);
    if (descriptor < 0)
        return 0;
    mode_t mode = file.earlierMode;
    int listError = 0;
#ifdef Q_OS_LINUX
    // Before the mode, which may forbid this user to write them.
    bool hasList = false;
    for (const auto& attribute : file.earlierAttributes) {
        const bool isList = attribute.first == accessListName;
        hasList = hasList || isList;
        if (::fsetxattr(descriptor, attribute.first.constData(), attribute.second.constData(),
                        size_t(attribute.second.size()), 0) != 0 && isList) {
            listError = errno;
            mode = (mode & ~mode_t(070)) | groupBitsOf(attribute.second);
        }
    }
    // A list taken from the folder's default one would let its users do what the earlier file did not.
    if ((!hasList || listError) && ::fgetxattr(descriptor, accessListName, nullptr, 0) >= 0)
        ::fremovexattr(descriptor, accessListName);
#endif
    ::fchmod(descriptor, mode & 0777);
#ifdef Q_OS_LINUX
    int flags = 0;
    if (file.earlierFlagsKnown && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
        int kept = (flags & ~keptFlags) | (file.earlierFlags & keptFlags);
        if (kept != flags)
            ::ioctl(descriptor, FS_IOC_SETFLAGS, &kept);
    }
#endif
    if (file.earlierOwner != ::geteuid() || file.earlierGroup != ::getegid()) {
        // Where neither may be given, the file stays this user's.
        [[maybe_unused]] const bool given = ::fchown(descriptor, file.earlierOwner, file.earlierGroup) == 0
                                            || ::fchown(descriptor, uid_t(-1), file.earlierGroup) == 0;
    }
    if (mode & 06000)
        ::fchmod(descriptor, mode);
    ::close(descriptor);
    return listError;
}

// Puts temporary in the place of destination in one step. Where an earlier file is there, the two are
// exchanged: the earlier one waits under the temporary's name until the whole export is in place, so
// that a failure can put it back, and ext4 does not write a file out at once as it does when a rename
// replaces another with it, which for the thousands of images of an export would cost more than all
// else (the commit writes the export out once, before it). Where the file system cannot exchange, or
// the earlier file went, a rename replaces it, also a file of the name that appeared since, which
// QFile::rename refuses. Waiting, with errno set, when neither could be done.
StagedFiles::Step StagedFiles::putInPlace(const QByteArray& temporary, const QByteArray& destination, bool replaces)
{
    bool earlierThere = replaces;
    if (replaces) {
        if (exchange(temporary, destination))
            return Exchanged;
        earlierThere = errno != ENOENT;
    }
    if (std::rename(temporary.constData(), destination.constData()) != 0)
        return Waiting;
    return earlierThere ? Replaced : Renamed;
}

// Puts back, last first, the files put in place before the one that failed: an exchanged earlier file
// by a second exchange, a file under a name that was free by a rename back to its temporary, which the
// destructor then removes. Returns the targets that keep the new file.
QStringList StagedFiles::putBack(size_t failed)
{
    QStringList kept;
    for (size_t i = failed; i-- > 0;) {
        File& file = files[i];
        const QByteArray temporary = QFile::encodeName(file.temporary);
        const QByteArray destination = QFile::encodeName(file.destination);
        bool back = false;
        switch (file.step) {
        case Exchanged:
            back = exchange(temporary, destination);
            break;
        case Renamed:
            back = std::rename(destination.constData(), temporary.constData()) == 0;
            break;
        case Waiting:
            continue;
        case Replaced:
        case Kept:
            break;
        }
        file.step = back ? Waiting : Kept;
        if (!back)
            kept.prepend(file.target);
    }
    return kept;
}

// A rename or an exchange is journalled apart from the data of the file it puts in place, which the
// system may write out much later: a crash in between would leave the name with neither its earlier
// file nor the new one. So before the first earlier file is replaced, the data of every file of the
// export is written out, the images written under new names as well, which the document that replaces
// an earlier one names, and then the folders that hold their names. Only the export's own files are
// waited for, not what other programs left to write on the same file systems. An export into new names
// only has no earlier file to lose and writes nothing out.
void StagedFiles::writeOutBeforeReplacing()
{
    if (!replacing)
        return;
    std::vector<QByteArray> written;
    std::vector<const File*> writtenFiles;
    std::vector<QByteArray> folders;
    QSet<QString> foldersSeen;
    for (size_t i = 0; i < files.size(); ++i) {
        // A file in place that this export did not create is none of its own.
        if (files[i].inPlace && !files[i].created)
            continue;
        const QString& name = nameToWrite(int(i));
        written.push_back(QFile::encodeName(name));
        writtenFiles.push_back(&files[i]);
        const QString folder = name.left(name.lastIndexOf(QLatin1Char('/')));
        if (!foldersSeen.contains(folder)) {
            foldersSeen.insert(folder);
            folders.push_back(QFile::encodeName(folder));
        }
    }
    const auto fail = [](const QString& target, int error) {
        throw QStringLiteral("File: '%1' could not be written.\n%2\n%3")
            .arg(target, systemReason(error), nothingReplaced);
    };
    // The data first, then the folders that hold the names of the temporaries and the new images.
    const std::vector<int> fileErrors = writeOut(written, false);
    for (size_t i = 0; i < writtenFiles.size(); ++i) {
        if (fileErrors[i])
            fail(writtenFiles[i]->target, fileErrors[i]);
    }
    const auto replacingFile =
        std::find_if(files.cbegin(), files.cend(), [](const File& file) { return file.replaces; });
    for (const int error : writeOut(folders, true)) {
        if (error)
            fail(replacingFile->target, error);
    }
}

QString StagedFiles::namingTargets(QString message) const
{
    for (const File& file : files)
        message.replace(file.temporary, file.target);
    return message;
}

int StagedFiles::nameLimit(const QString& folder)
{
    auto limit = nameLimits.constFind(folder);
    if (limit == nameLimits.constEnd()) {
        long value = -1;
#ifdef Q_OS_UNIX
        value = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
#endif
        limit = nameLimits.insert(folder, value > 0 ? int(qMin(value, 4096L)) : defaultNameLimit);
    }
    return *limit;
}

bool StagedFiles::unnamedFilesIn(const QString& folder)
{
    auto can = unnamedFiles.constFind(folder);
    if (can == unnamedFiles.constEnd())
        can = unnamedFiles.insert(folder, OutputFile::canWriteUnnamed(folder));
    return *can;
}
