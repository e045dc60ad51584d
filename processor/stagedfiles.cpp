#include "processor/stagedfiles.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

StagedFiles::StagedFiles()
    : suffix(QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')))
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
    const QFileInfo info(target);
    const bool mayExist = entries.mayHold(info);
    const bool inPlace = placement == InPlaceWhenNew && !mayExist;
    files.push_back({info.path() + QLatin1String("/.") + info.fileName() + suffix, target, mayExist, inPlace, false,
                     false, {}});
    return int(files.size()) - 1;
}

void StagedFiles::prepare(int file, const QString& message)
{
    if (!files[file].mayExist)
        return;
    const QFileInfo info(files[file].target);
    if (!info.exists())
        return;
    if (info.isDir())
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!info.isWritable())
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(EACCES));
    files[file].replaces = true;
    files[file].earlier = info.permissions();
}

void StagedFiles::commit()
{
    for (; committed < files.size(); ++committed) {
        const File& file = files[committed];
        if (file.inPlace)
            continue;
        // The earlier file is removed first rather than replaced by the rename: ext4 writes a file
        // out at once when a rename replaces another with it, which for the thousands of images of
        // an export would cost more than all else.
        if (file.replaces) {
            QFile::setPermissions(file.temporary, file.earlier);
            QFile::remove(file.target);
        }
        // A rename also replaces a file of the name that appeared since, which QFile::rename refuses.
        if (std::rename(QFile::encodeName(file.temporary).constData(), QFile::encodeName(file.target).constData()) != 0) {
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
