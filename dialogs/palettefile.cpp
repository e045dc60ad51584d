#include "dialogs/palettefile.h"

#include "core/constants.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

namespace PaletteFile {

static QString keyOf(int index)
{
    return QStringLiteral("Color_%1").arg(index);
}

QVector<Entry> read(const QString& fileName)
{
    const QSettings file(fileName, QSettings::IniFormat);
    QVector<Entry> entries(entryCount);
    for (int i = 0; i < entryCount; ++i) {
        const QStringList parts =
            file.value(keyOf(i), QStringList({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}))
                .toStringList();
        if (parts.size() < 3)
            continue;
        // An unreadable part counts 0, which is what toInt gives for it.
        entries[i] = {true, parts[0].toInt(), parts[1].toInt(), parts[2].toInt()};
    }
    return entries;
}

bool hasFirstEntry(const QString& fileName)
{
    return QSettings(fileName, QSettings::IniFormat).childKeys().contains(keyOf(0));
}

void write(const QString& fileName, const QVector<QRgb>& colors)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw QStringLiteral("Palette file '%1' can not be opened for writing.").arg(fileName);
    QString text = QStringLiteral("#COL - created by %1\n").arg(programNameVersion);
    for (int i = colors.size() - 1; i >= 0; --i) {
        text += QStringLiteral("Color_%1=%2,%3,%4\n")
                    .arg(i)
                    .arg(qRed(colors[i]))
                    .arg(qGreen(colors[i]))
                    .arg(qBlue(colors[i]));
    }
    file.write(text.toLatin1());
}

} // namespace PaletteFile
