#ifndef TINDREL_CORE_CONSOLEOUTPUT_H
#define TINDREL_CORE_CONSOLEOUTPUT_H

#include <QIODevice>

// Standard output or standard error as a device for text streams. A console that takes no more text
// (its reader went away, it is full or it is closed) never fails a write: the text is dropped, so that
// nothing a run writes to its console can stop or change its work. Each write goes through the C
// stream and is flushed there, so that it keeps its place among all other output to the stream.
class ConsoleOutput : public QIODevice
{
public:
    static ConsoleOutput& standardOutput();
    static ConsoleOutput& standardError();

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    explicit ConsoleOutput(bool toStandardError);

    const bool toStandardError;
};

#endif
