#ifndef TINDREL_PROCESSOR_SETTINGSFILE_H
#define TINDREL_PROCESSOR_SETTINGSFILE_H

#include <QSettings>

// Every run of the program reads and writes the one settings file beside it, and a batch script may
// start many runs at once. So a run writes the file only when it changed a value, and writers take
// turns on a lock that lets the next one in the moment it is free.

// Stores value under key unless the settings hold it already, so that a run that sets what is stored
// writes nothing. For the plain values the program stores (text, numbers and flags), which the file
// holds as their text. True when it stored it.
bool storeSetting(QSettings& settings, const QString& key, const QVariant& value);
// Removes key when the settings hold it.
void removeSetting(QSettings& settings, const QString& key);

// Writes the values stored and removed since the last write to the file, merged with what other runs
// wrote to it meanwhile, and reads back what they changed; with nothing stored it only reads. Waits
// only while another run writes the file, never polls for it.
void writeSettings(QSettings& settings);

// The settings file in the INI format, whose deferred writes (Qt's own, soon after a value was stored,
// and at its end) go through writeSettings too.
class SettingsFile : public QSettings
{
public:
    explicit SettingsFile(const QString& fileName);
    ~SettingsFile() override;

protected:
    bool event(QEvent* event) override;
};

#endif
