#ifndef TINDREL_TESTS_WRITEPROTECTION_H
#define TINDREL_TESTS_WRITEPROTECTION_H

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <unistd.h>

// A file that nobody may write, as this user can make one: read-only for an ordinary user, immutable
// for root (who writes read-only files). Undone when the object goes.
class WriteProtection
{
public:
    explicit WriteProtection(const QString& path) : path(path)
    {
        if (geteuid() != 0) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser);
        } else {
            immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        }
    }
    ~WriteProtection()
    {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    bool holds() const { return !QFileInfo(path).isWritable(); }

private:
    QString path;
    bool immutable = false;
};

#endif
