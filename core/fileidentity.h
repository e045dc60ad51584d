#ifndef TINDREL_CORE_FILEIDENTITY_H
#define TINDREL_CORE_FILEIDENTITY_H

#include <QString>

// The file a name reaches, following symbolic links: its device and inode (volume and file index on
// Windows). Every name of one file gives the same text, hard links too; an empty string when the name
// reaches no file.
QString fileIdentity(const QString& name);

#endif
