#ifndef TINDREL_TESTS_FUZZ_HARNESS_H
#define TINDREL_TESTS_FUZZ_HARNESS_H

#include <QString>

#include <cstddef>
#include <cstdint>

// What one fuzz target feeds to the processor: the name the input is written under, the fixed
// companion file copied beside it (empty: none) and the loader that reads it.
struct FuzzTarget
{
    enum Loader { SupStream, DvdSup, DvdIfo, VobSubSub, VobSubIdx, Xml };

    QString inputName;
    QString companionName;
    Loader loader;
};

// Writes the input under the target's name into this process's work folder, loads it through the
// processor's loader, decodes every caption and converts each once for a DVD and a Blu-ray output.
// A thrown message is the normal end of a bad input; everything else reaches the fuzzer.
int runFuzzInput(const FuzzTarget& target, const uint8_t* data, size_t size);

#endif
