#include "core/consoleoutput.h"

#include <cstdio>

ConsoleOutput::ConsoleOutput(bool toStandardError) : toStandardError(toStandardError)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

ConsoleOutput& ConsoleOutput::standardOutput()
{
    static ConsoleOutput device(false);
    return device;
}

ConsoleOutput& ConsoleOutput::standardError()
{
    static ConsoleOutput device(true);
    return device;
}

qint64 ConsoleOutput::readData(char*, qint64)
{
    return -1;
}

qint64 ConsoleOutput::writeData(const char* data, qint64 size)
{
    // Looked up at every write: the Windows console mode puts new streams in their place.
    FILE* stream = toStandardError ? stderr : stdout;
    std::fwrite(data, 1, size_t(size), stream);
    std::fflush(stream);
    return size;
}
