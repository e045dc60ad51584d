#ifndef TINDREL_PROCESSOR_SUBTITLEPROCESSOR_H
#define TINDREL_PROCESSOR_SUBTITLEPROCESSOR_H

#include "core/bitmap.h"
#include "core/formatcontext.h"
#include "core/palette.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <atomic>

class Filter;
class QSettings;
class QTextStream;
class QWidget;
class SubDVD;
class SubPicture;
class SubPictureDVD;
class Substream;
struct ConversionSettings;
class SupBD;
class SupDVD;
class SupHD;
class SupXML;

// The conversion engine behind the window and the command line: settings, logging, the loaded
// stream and the target caption list. One object per process, created without a QObject parent.
// Its fields are public: the shell, the dialogs and the format classes read and write them directly.
class SubtitleProcessor : public QObject
{
    Q_OBJECT

public:
    // The values index the name lists of core/constants.h where there is one.
    enum OutputMode { OutputVobSub = 0, OutputSupIfo = 1, OutputSupBD = 2, OutputXml = 3 };
    enum PaletteMode { PaletteKeep = 0, PaletteCreate = 1, PaletteDither = 2 };
    enum Resolution {
        ResolutionNTSC = 0,
        ResolutionPAL = 1,
        Resolution720p = 2,
        Resolution1440x1080 = 3,
        Resolution1080p = 4
    };
    // 1 is never used.
    enum InputMode { InputVobSub = 0, InputSupBD = 2, InputXml = 3, InputSupHD = 4, InputSupDVD = 5 };
    enum ForceAllMode { ForceKeep = 0, ForceSet = 1, ForceClear = 2 };
    enum MoveModeX { MoveXKeep = 0, MoveXOrigin = 1, MoveXCenter = 2, MoveXLeft = 3, MoveXRight = 4 };
    enum MoveModeY { MoveYKeep = 0, MoveYOrigin = 1, MoveYInside = 2, MoveYOutside = 3 };
    // The kind of a file by its first bytes; 3 is never produced.
    enum StreamType {
        StreamSupBD = 0,
        StreamSup = 1,
        StreamVobSubSub = 2,
        StreamXml = 4,
        StreamIfo = 5,
        StreamVobSubIdx = 6,
        StreamUnknown = 7
    };

    // parentWidget null means console mode. Neither it nor settings (which may be null) is owned.
    // With loadSettings the stored settings are read last.
    SubtitleProcessor(QWidget* parentWidget, QSettings* settings, bool loadSettings);
    ~SubtitleProcessor() override;

    // Settings setters; those that name a key write it at once (not synced) when there is a settings object.
    void setOutputMode(OutputMode mode);
    void setPaletteMode(PaletteMode mode);
    void setScalingFilter(int index);
    void setMoveModeX(MoveModeX mode);
    void setMoveModeY(MoveModeY mode);
    // Also moves delayPTS and minTimePTS onto the new frame grid.
    void setFpsTrg(double fps);
    // Writes the factors clamped to [minScale, maxScale]; the fields stay as they are.
    void storeFreeScale(double x, double y);
    void syncSettings();
    void storeSettings();

    // Target caption list and timing.
    void buildTargetCaptions();
    void rebuildTargetCaptions(Resolution oldResolution, double oldFpsTrg, int oldDelayPTS, bool oldConvertFPS,
                               double oldFreeScaleX, double oldFreeScaleY);
    void validateCaptionTimes(int index, SubPicture* caption, SubPicture* next, SubPicture* previous);
    // Repairs every caption's times against its neighbours, first putting a caption whose start is
    // out of order between them.
    void validateTargetTimes();
    // Size of a target image along one axis: the source size scaled by the resolution factor and
    // the free scale, kept unscaled below minDim and limited to the target screen.
    static int targetImageSize(int sourceSize, double resolutionFactor, double freeScale, int targetScreenSize,
                               int minDim);
    // Offset of a target image of the given size along one axis: the resolution-scaled source offset,
    // the extra size of the free scale spread evenly on both sides, kept inside the target screen.
    static int targetImageOffset(int sourceOffset, int sourceScreenSize, int sourceSize, double resolutionFactor,
                                 int targetScreenSize, int targetSize);

    static qint64 snapToFrameGrid(qint64 pts, double fps);
    // -1.0 when the text is neither a known frame-rate name nor a number.
    static double parseFps(QString text);
    static Resolution resolutionFromName(const QString& name);
    static QVector<int> resolutionSize(Resolution resolution);
    static QVector<int> resolutionDimensions(Resolution resolution);
    static Resolution resolutionForSize(int width, int height);
    static double defaultFpsForResolution(Resolution resolution);

    // Placement of one caption; changes only its offsets. Logs to the processor's log, or to log.
    void moveCaptionToBounds(SubPicture* caption, int displayNum, double cineBarFactor, int offsetX, int offsetY,
                             MoveModeX moveModeX, MoveModeY moveModeY, int cropOfsY);
    static void moveCaptionToBounds(SubPicture* caption, int displayNum, double cineBarFactor, int offsetX,
                                    int offsetY, MoveModeX moveModeX, MoveModeY moveModeY, int cropOfsY,
                                    MessageLog& log);

    // One-line descriptions under the previews.
    QString sourceCaptionInfo(int index);
    QString targetCaptionInfo(int index);

    // Stream probe and loaders. The loaders read fileName (and ifoFileName) and throw the reader's
    // message; a failed load leaves the current stream and everything derived from it as it was.
    static QByteArray readFileMagic(const QString& fileName, int minLength);
    static StreamType streamTypeFromMagic(const QByteArray& magic);
    // Picks the loader by the file's first bytes and its suffix, and runs it.
    void loadStream();
    void loadDvdStream(StreamType type, bool vobSub);
    void loadXmlStream();
    void loadSupStream();
    void releaseStreams();
    // Moves every target caption by the move settings (window mode) or only logs the description
    // (console mode, where each converted caption is moved right after its conversion).
    void moveAllCaptions();

    // Recent files; both need a settings object.
    void addRecentFile(const QString& fileName);
    void removeRecentFile(const QString& fileName);

    // What the format objects are given: the settings they read as they are now, the processor's log
    // and its run flag.
    FormatContext formatContext();
    // The settings of a caption's conversion as they are now (captionconversion.h).
    ConversionSettings conversionSettings() const;

    // Per-caption conversion and export (conversion.cpp, writestream.cpp).
    // Converts caption index of the stream into trgBitmap/trgPalette (not with geometryOnly) and settles
    // its target geometry; for a DVD output the frame palette and alpha go into dvdTargetCaption and
    // trgPalette. displayNumber and displayCount serve the log line. Throws the decode error.
    void convertCaption(int index, int displayNumber, int displayCount, bool geometryOnly);
    // trgBitmapUnpatched with caption's erase patches; without patches it uses the unpatched pixels.
    QImage patchedTargetImage(SubPicture* caption);
    int frameCount();
    int forcedFrameCount();
    // The four frame accessors need a loaded DVD stream; the first two return references into it.
    QVector<int>& frameAlpha(int index);
    QVector<int>& framePalette(int index);
    QVector<int> originalFrameAlpha(int index);
    QVector<int> originalFramePalette(int index);
    // Both images use the stream's pixels: valid until the stream decodes another caption.
    QImage sourceImage();
    QImage decodeSourceImage(int index);
    SubPicture* sourceSubPicture(int index);
    SubPicture* targetSubPicture(int index);
    int targetScreenWidth(int index);
    int targetScreenHeight(int index);
    int targetXOffset(int index);
    int targetYOffset(int index);
    int targetImageWidth(int index);
    int targetImageHeight(int index);
    bool isTargetExcluded(int index);
    // trgBitmap on its own pixels: valid until the next conversion.
    QImage targetImage();
    // Writes the export named by fileName in outputMode (the extension is replaced); throws on failure.
    // The files are written under temporary names (an image whose name is new under its own) and put
    // in place once all are written, so that a failed or cancelled export leaves earlier files of its
    // names as they were and nothing of its own.
    // Captions are converted on exportThreads threads and written in caption order; the log reads as
    // if they were converted one after the other.
    void writeStream(QString fileName);
    int countExportedCaptions();
    int countForcedCaptions();
    // The captions writeStream writes: the forced ones with exportForcedOnly, else all not excluded.
    int countCaptionsToExport();
    // The files an export to one name writes, with the name's extension replaced.
    struct ExportFiles
    {
        QString data;
        QString companion;  // the index or IFO; empty for SUP(BD) and XML/PNG
        QString palette;    // the PGCEdit palette file; empty unless a DVD export writes it
        QStringList images; // XML/PNG: one per exported caption, in the order written
        QStringList all() const;
    };
    // In outputMode with the current options; the caller checks them before writeStream replaces them.
    // Throws when a BDN XML document could not name its images after fileName.
    ExportFiles exportFiles(const QString& fileName);
    // Throws writeStream's refusal when one of files is a file of the loaded stream or one of its companions,
    // or when two of them are one file.
    void refuseConflictingFiles(const QStringList& files);
    void writePgcEditPalette(QString fileName, const Palette& palette);
    // Files of the loaded stream as the loaders name them (data file or companion); no export writes
    // one of them nor one of their companions.
    QStringList sourceFileNames;

    double minScale = 0.5;
    double maxScale = 2.0;
    QWidget* parentWidget;
    QSettings* settings;
    QTextStream* consoleStream;
    Filter* scalingFilter = nullptr; // null: plain bilinear; shared kernel, not owned
    Bitmap trgBitmap;
    Bitmap trgBitmapUnpatched;
    Palette dvdStreamPalette;
    Palette currentDvdStreamPalette;
    Palette trgPalette;
    Palette defaultDvdPalette;
    Palette currentDvdPalette;
    QSharedPointer<Substream> substream;
    QSharedPointer<SubDVD> subDVD;
    QSharedPointer<SupDVD> supDVD;
    QSharedPointer<SupXML> supXML;
    QSharedPointer<SupHD> supHD;
    QSharedPointer<SupBD> supBD;
    QStringList recentFiles; // newest first
    SubPictureDVD* dvdTargetCaption = nullptr; // owned; replaced by every load
    QVector<SubPicture*> targetCaptions; // owned
    int loadedLanguageIdx = 0;
    int maxProgress = 0;
    double lastPercent = 0.0;
    int errors = 0;
    int warnings = 0;
    int languageIdx = 0;
    bool languageSetByUser = false;
    int alphaCrop = 14;
    int alphaThreshold = 80;
    int cropOfsY = 0;
    int delayPTS = 0;
    int minTimePTS = 45000;
    int minDim = 8;
    int moveOffsetY = 10;
    int moveOffsetX = 10;
    int mergePTSdiff = 18000;
    int requestedLanguageIdx = -1; // -1: the index file's own choice
    double fpsSrc = 24000.0 / 1001.0;
    double fpsTrg = 25.0;
    double freeScaleX = 1.0;
    double freeScaleY = 1.0;
    double cineBarFactor = 5.0 / 42.0; // (1 - (16/9) / (7/3)) / 2
    bool swapCrCb = false;
    bool fpsSrcCertain = false;
    bool fpsSrcSetByUser = false;
    bool useBT601 = false;
    bool fixZeroAlpha = false;
    bool moveCaptions = false;
    bool cliMode = false;
    bool exportForcedOnly = false;
    bool verbatim = false;
    bool applyFreeScale = false;
    bool convertFPS = false;
    bool convertResolution = false;
    bool fixShortFrames = false;
    bool writePGCEditPal = false;
    PaletteMode paletteMode = PaletteKeep;
    OutputMode outputMode = OutputVobSub;
    InputMode inMode = InputVobSub;
    Resolution resolutionTrg = ResolutionPAL;
    ForceAllMode forceAll = ForceKeep;
    MoveModeY moveModeY = MoveYKeep;
    MoveModeX moveModeX = MoveXKeep;
    int filterIndex = 0;
    std::atomic<bool> runFlag{false}; // cleared from the GUI thread to cancel a worker task
    QString fileName;
    QString ifoFileName;
    QVector<int> lumThresholds{210, 160}; // medium/high, medium/low
    QVector<int> defaultFrameAlpha{0, 15, 15, 15};
    // Threads that convert the captions of an export; 0 means one per processor core. Taken from the
    // environment variable TINDREL_THREADS when it holds a positive number, at most twice the cores.
    int exportThreads = 0;

signals:
    void windowTitleChanged(QString title);
    void progressDialogTitleChanged(QString title);
    void progressDialogTextChanged(QString text);
    void progressDialogValueChanged(int percent);
    void progressDialogVisibilityChanged(bool visible);
    void loadingSubtitleFinished(QString errorText);
    void writingSubtitleFinished(QString errorText);
    void moveAllFinished(QString errorText);
    void printText(QString text);
    void addLanguage(QString language);

public slots:
    void setMaxProgress(qint64 max);
    void setCurrentProgress(qint64 value);
    // Worker tasks: each ends with its finished signal carrying the error text (empty on success), and
    // hands the processor back to the application's thread just before it.
    void readSubtitleStream();
    void createSubtitleStream();
    void moveAll();
    // The messages carry their own line ends.
    void print(const QString& message);
    void printX(const QString& message);
    void printError(const QString& message);
    void printWarning(const QString& message);
    void onLanguageRead(const QString& language);

private:
    // The processor's log as the format objects and the conversion see it.
    class Log final : public MessageLog
    {
    public:
        explicit Log(SubtitleProcessor& processor) : processor(processor) {}
        void print(const QString& message) override { processor.print(message); }
        void printX(const QString& message) override { processor.printX(message); }
        void printWarning(const QString& message) override { processor.printWarning(message); }
        void printError(const QString& message) override { processor.printError(message); }
        bool verbose() const override { return processor.verbatim; }

    private:
        SubtitleProcessor& processor;
    };

    FormatSettings formatSettings() const;
    void loadStoredSettings();
    // Position of the stored name in names; a missing key or an unknown name gives fallback, the
    // latter with a warning.
    int storedNameIndex(const QString& key, const QStringList& names, int fallback);
    // A stored factor or frame rate: anything but a finite positive number keeps current, with a warning.
    double storedPositive(const QString& key, double current);
    void warnInvalidSetting(const QString& key, const QString& used);
    void writeLog(const QString& text);
    QString captionInfo(const SubPicture& caption) const;
    void replaceTargetCaptions(const QVector<SubPicture*>& captions);
    // Common end of every loader: checks the stream has captions, then makes it the current stream
    // with a new DVD work caption, and decodes its first caption for the threshold rules.
    void adoptLoadedStream(const QSharedPointer<Substream>& stream, InputMode mode, const QStringList& files);
    void applyDvdThresholds();
    void applyHdThresholds();
    void guessLanguageFromFileName();
    void returnToApplicationThread();

    Log messageLog{*this};
};

#endif
