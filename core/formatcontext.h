#ifndef TINDREL_CORE_FORMATCONTEXT_H
#define TINDREL_CORE_FORMATCONTEXT_H

#include <QString>

#include <atomic>

// Where the stream readers, decoders and writers send their messages: the four levels of the
// conversion core's log. The messages carry their own line ends.
class MessageLog
{
public:
    MessageLog() = default;
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
    virtual ~MessageLog();

    virtual void print(const QString& message) = 0;  // shown in verbose mode only
    virtual void printX(const QString& message) = 0;
    virtual void printWarning(const QString& message) = 0;
    virtual void printError(const QString& message) = 0;
    // Whether print shows its messages: a reader that logs every segment skips building them when
    // nobody reads them.
    virtual bool verbose() const = 0;

    // A log that drops every message.
    static MessageLog& discard();
};

// The settings of the conversion core that the stream readers, decoders and writers read, as the
// core had them when it filled this value.
struct FormatSettings
{
    int alphaCrop = 14;           // alpha below which a colour counts as transparent
    int alphaThreshold = 80;      // alpha threshold of the dominant colour
    int cropOfsY = 0;             // lines cut off at the top and at the bottom of the screen
    int mergePTSdiff = 18000;     // Blu-ray captions closer than this (ticks) may merge
    int languageIdx = 0;          // row of languageTable written into the output
    int resolutionTrg = 1;        // position in resolutionNames written into BDN XML
    double fpsTrg = 25.0;         // frame rate of the output
    bool swapCrCb = false;        // Cr and Cb of HD palettes are swapped
    bool useBT601 = false;        // Blu-ray palettes are BT.601, not BT.709
    bool fixZeroAlpha = false;    // an invisible DVD caption takes the alpha of the one before
};

// What a stream object is given by the conversion core: the settings it reads, the log it writes
// to and the flag that cancels a load. A plain value: nothing in it refers back to the core but
// the log and the flag, and a caption converted on a worker thread gets a log of its own.
struct FormatContext
{
    FormatSettings settings;
    MessageLog* log = &MessageLog::discard();
    const std::atomic<bool>* runFlag = nullptr;  // null: never cancelled

    // False once the task that uses the stream has been cancelled.
    bool running() const { return runFlag == nullptr || runFlag->load(); }
};

#endif
