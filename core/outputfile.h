#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

// A file written through a buffer of its own, so that every write that reaches the system, the final
// one included, and the close are checked: a failure is kept with the system's reason, and the
// device refuses further writes. A file that is not finished is closed as it stands.
class OutputFile : public QIODevice
{
public:
    explicit OutputFile(const QString& fileName);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file or truncates an earlier one; QIODevice::Text is honoured as by QFile. With
    // QIODevice::NewOnly the file is made as a new one, and where the folder can hold a file without a
    // name (canWriteUnnamed) it is written without one and takes its name only in finish(), complete.
    bool open(OpenMode mode) override;
    // Writes out what is buffered, gives an unnamed file its name and closes the file; false when any
    // write, the naming (a file of the name appeared meanwhile) or the close failed.
    bool finish();
    // Removes what an opened file wrote under its name: a file without a name leaves nothing anyway,
    // and its name may be another file's.
    void discard();
    // Whether files made with NewOnly in the folder are written without a name until they are finished.
    static bool canWriteUnnamed(const QString& folder);
    // The message with the system's reason for the failure on a line after it, when there is one.
    QString withReason(const QString& message) const;

    // Tests that cannot mount a small file system stand in for a full one with this: the bytes all
    // output files of the process may still write, or -1 for no limit.
    static void setSpaceLeftForTesting(qint64 bytes);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool writeOut(const char* data, qint64 size);

    bool giveName();

    const QString name;
    QFile file;
    bool unnamed = false;
    QByteArray buffer;
    QString reason;
    bool failed = false;
};

#endif // OUTPUTFILE_H
