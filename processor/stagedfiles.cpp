#include "processor/stagedfiles.h"

#include <QFile>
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
    for (int i = committed; i < files.size(); ++i)
        QFile::remove(files[i].temporary);
}

QString StagedFiles::add(const QString& target)
{
    const QFileInfo info(target);
    const QString temporary = info.path() + QLatin1String("/.") + info.fileName() + suffix;
    files.append({temporary, target});
    return temporary;
}

void StagedFiles::commit()
{
    for (; committed < files.size(); ++committed) {
        const File& file = files[committed];
        // An earlier file keeps its permissions, as when it is written over.
        if (const QFile::Permissions earlier = QFile::permissions(file.target))
            QFile::setPermissions(file.temporary, earlier);
        // A rename replaces an earlier file of the target's name at once, which QFile::rename refuses.
        if (std::rename(QFile::encodeName(file.temporary).constData(), QFile::encodeName(file.target).constData()) != 0) {
            throw QStringLiteral("File: '%1' could not be written.\n%2")
                .arg(file.target, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
}

QString StagedFiles::namingTargets(QString message) const
{
    for (const File& file : files)
        message.replace(file.temporary, file.target);
    return message;
}

void StagedFiles::refuseUnwritable(const QString& target, const QString& message)
{
    const QFileInfo info(target);
    if (info.isDir())
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(EISDIR));
    if (info.exists() && !info.isWritable())
        throw message + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(EACCES));
}
