#ifndef TINDREL_TESTS_FUZZ_HARNESS_H
#define TINDREL_TESTS_FUZZ_HARNESS_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// What one input format's fuzz target does with an input, shared by the fuzz targets and the
// regression test of the inputs they found.
struct FuzzOutcome
{
    QString log;    // the processor's log
    QString error;  // the message the load threw; empty when it loaded
};

// Writes input under the format's file name into folder, with the format's fixed companion beside
// it (for bdnxml, the bytes after the input's first NUL byte when it has one, its PNG chunks'
// checksums made right), loads it through the processor's loader and converts every caption once
// for a DVD and once for a Blu-ray output. A thrown message is the normal end of a bad input;
// anything else (a crash, a sanitizer report, an exception of another type) goes on to the caller.
// Formats: pgs, hddvd, vobsub_sub, vobsub_idx, dvdsup, ifo, bdnxml.
FuzzOutcome loadAndConvert(const QString& format, const QString& folder, const QByteArray& input);

// loadAndConvert in a work folder of this process, for LLVMFuzzerTestOneInput. With the
// environment variable TINDREL_FUZZ_LOG set, the outcome goes to stderr.
int runFuzzInput(const QString& format, const uint8_t* data, size_t size);

#endif
