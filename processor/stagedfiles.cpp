#include "processor/stagedfiles.h"

#include "core/outputfile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// As many links as the system follows on the way to a file.
constexpr int maxLinks = 40;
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

// Puts temporary in the place of destination in one step. Where an earlier file is there, the two are
// exchanged and the earlier one, now under the temporary's name, is removed: ext4 writes a file out at
// once when a rename replaces another with it, which for the thousands of images of an export would
// cost more than all else. Where the file system cannot exchange, or the earlier file went, a rename
// replaces it, also a file of the name that appeared since, which QFile::rename refuses.
bool replace(const QString& temporary, const QString& destination, bool replaces)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(destination);
#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    if (replaces && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        ::unlink(from.constData());
        return true;
    }
#else
    Q_UNUSED(replaces)
#endif
    return std::rename(from.constData(), to.constData()) == 0;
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
    for (size_t i = committed; i < files.size(); ++i) {
        const File& file = files[i];
        if (!file.inPlace)
            QFile::remove(file.temporary);
        else if (file.created)
            QFile::remove(file.target);
    }
}

int StagedFiles::add(const QString& target, Placement placement)
{
    File file{target, target, QString(), placement == Staged, false, false, false, false, 0, {}};
    QFileInfo info(target);
    file.mayExist = entries.mayHold(info);
    if (file.mayExist && info.isSymLink()) {
        for (int links = 0; info.isSymLink(); ++links) {
            if (links == maxLinks) {
                file.linkError = ELOOP;
                break;
            }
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
    for (const File& file : files) {
        if (!file.locked)
            continue;
        const QFileInfo info(file.destination);
        const QString folder = info.absolutePath();
        // Room is left for the ".rmlock" that QLockFile adds while it removes a lock whose process is gone.
        const QString name = folder + QLatin1Char('/')
                             + hiddenName(info.fileName(), QStringLiteral(".lock"), nameLimit(folder) - 7);
        if (held.contains(name))
            continue;
        auto lock = std::make_unique<QLockFile>(name);
        // A lock is given up only when its process is gone: an export may take longer than any time.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                throw QStringLiteral("File: '%1' is being written by another export.").arg(file.target);
            // A folder that cannot hold the lock cannot hold the temporaries either: writing says why.
            continue;
        }
        held.insert(name);
        locks.push_back(std::move(lock));
    }
    removeLeftTemporaries();
}

void StagedFiles::removeLeftTemporaries()
{
    // Every export's temporary of a name is as long as this one's and differs only in its id.
    QHash<QString, QSet<QString>> beginnings; // folder: how the temporaries of this export's names begin
    for (const File& file : files) {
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
    if (staged.linkError)
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(staged.linkError));
    if (!staged.mayExist)
        return;
    const QFileInfo info(staged.destination);
    if (!info.exists())
        return;
    if (info.isDir())
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!info.isWritable())
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(EACCES));
    staged.replaces = true;
    staged.earlier = info.permissions();
}

void StagedFiles::commit()
{
    for (; committed < files.size(); ++committed) {
        const File& file = files[committed];
        if (file.inPlace)
            continue;
        stopBeforeRenameForTesting();
        if (file.replaces)
            QFile::setPermissions(file.temporary, file.earlier);
        if (!replace(file.temporary, file.destination, file.replaces)) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            throw QStringLiteral("File: '%1' could not be written.\n%2").arg(file.target, reason);
        }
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
