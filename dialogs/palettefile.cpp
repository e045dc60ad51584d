/*
 * Converts between palette colours and an INI file of decimal components. Reading goes through
 * QSettings, while writing composes the text itself and throws a QString on failure. The two sides
 * share only the key spelling and the red, green, blue order, so a change to one must be matched
 * in the other.
 */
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

// An unreadable part counts 0, which is what toInt gives for it.
static int component(const QString& part)
{
    // For example, 300 becomes 255 and -5 becomes 0.
    return qBound(0, part.toInt(), 255);
}

QVector<Entry> read(const QString& fileName)
{
    const QSettings file(fileName, QSettings::IniFormat);
    QVector<Entry> entries(entryCount);
    for (int i = 0; i < entryCount; ++i) {
        // QSettings splits an unquoted value at its commas, so 16,128,235 arrives as three
        // strings.
        const QStringList parts =
            file.value(keyOf(i), QStringList({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}))
                .toStringList();
        if (parts.size() < 3)
            continue;
        entries[i] = {true, qRgb(component(parts[0]), component(parts[1]), component(parts[2]))};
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
    const QByteArray bytes = text.toLatin1();
    // Buffered bytes may reach the disk only at the flush, so checking write alone could miss a
    // full disk.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw QStringLiteral("Palette file '%1' could not be written: %2").arg(fileName, file.errorString());
}

} // namespace PaletteFile
