// The command-line mode of the main window: options, sources and targets, and the batch conversion.

#include "app/application.h"
#include "app/commandoptions.h"
#include "app/tindrel.h"
#include "core/consoleoutput.h"
#include "core/constants.h"
#include "core/fileidentity.h"
#include "dialogs/palettefile.h"
#include "processor/conversionlimits.h"
#include "processor/settingsfile.h"
#include "processor/subtitleprocessor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <QVector>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

// Times and frame rates the run computed: shortest form with up to six significant digits.
QString number(double value)
{
    // A rate of 24000/1001 prints as 23.976 and 200.0 prints as 200, so the confirmations show no
    // long tail of digits.
    return QString::number(value, 'g', 6);
}

// Path of a file that may not exist yet, with links and "." or ".." of its folder resolved, so that two
// names of one file compare equal.
QString canonicalName(const QString& path)
{
    // Compares by what the name reaches, not by how it is spelled. The two cases are needed
    // because canonicalFilePath() returns an empty string for a file that is not there.
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // A target usually does not exist yet, so its folder is resolved and the file name put back
    // behind it. When the folder is missing too, the plain absolute path has to do.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

// The characters of text without regard to case. A lone surrogate, which stands for a byte of a name
// that is no UTF-8, is a character of its own.
QVector<uint> foldedCharacters(const QString& text)
{
    // Works on whole code points, so that "?" in matchesWildcard stands for one character even
    // where QString stores it as two units.
    QVector<uint> characters;
    characters.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        uint character = text[i].unicode();
        // Both halves of a pair become one entry, and the extra step of i skips the second half.
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        characters.append(QChar::toCaseFolded(character));
    }
    return characters;
}

// "*" any run of characters, "?" exactly one, every other character itself, letter case not regarded;
// the whole name must match. Not a regular expression: those match Unicode text only, and a name
// need not be that.
bool matchesWildcard(const QString& pattern, const QString& name)
{
    // Walks the name once and goes back only to the last "*" when a character does not fit.
    // Pattern "*ab" on "aab": the star first stands for nothing, "a" fits, "b" does not fit the
    // second "a", so the star takes one character and "ab" then fits the rest.
    const QVector<uint> wanted = foldedCharacters(pattern);
    const QVector<uint> given = foldedCharacters(name);
    int p = 0;
    int n = 0;
    int star = -1;    // the last "*" passed
    int starEnd = 0;  // where the characters it stands for end
    while (n < given.size()) {
        // The star is tested before the equality below: a name may itself contain "*", and the
        // pattern's star would then be used up as an ordinary character.
        if (p < wanted.size() && wanted[p] == '*') {
            star = p++;
            starEnd = n;
        } else if (p < wanted.size() && (wanted[p] == '?' || wanted[p] == given[n])) {
            ++p;
            ++n;
        } else if (star >= 0) {
            // Lets the last star take one more character and tries the rest of the pattern again
            // from there. Earlier stars need no retry, since whatever they could give up the later
            // star can take instead. starEnd grows at each retry, so the loop ends.
            p = star + 1;
            n = ++starEnd;
        } else {
            // No star came before the mismatch, so nothing can be stretched to cover it.
            return false;
        }
    }
    // The name is used up, and stars left over may stand for nothing. A "?" or a letter left over
    // still makes the match fail below.
    while (p < wanted.size() && wanted[p] == '*')
        ++p;
    return p == wanted.size();
}

// The files one conversion writes (or one source consists of), by canonical name, plus for XML/PNG
// output the numbered images "<stem>_0001.png" ... in one folder.
struct FileSet
{
    // Entries are canonical names, and identities starts with one entry for each of them in the
    // same order. checkTargets relies on that when it reads both lists with one index.
    QStringList names;
    // Empty for a set without numbered images; hasImages() tests just this.
    QString imageFolder;
    QString imageStem; // of the images "<stem>_0001.png" ... in imageFolder
    // The file each name reaches (empty for names of no file), then for XML/PNG output those of the
    // images already there: a hard link is the same file under another name.
    QStringList identities;

    bool hasImages() const { return !imageFolder.isEmpty(); }
    // Expects a name already made canonical, because it compares text. An image counts by its
    // pattern even when no such file exists yet, since the export may create it.
    bool holds(const QString& canonical) const
    {
        if (names.contains(canonical))
            return true;
        const QFileInfo info(canonical);
        return hasImages() && info.path() == imageFolder && isImage(info.fileName());
    }
    // The stem, an underscore, four digits or more and ".png".
    bool isImage(const QString& fileName) const
    {
        // The 5 is the underscore plus ".png". For stem "film" and "film_0001.png" that leaves 13
        // - 4 - 5 = 4 digits; "film_12.png" leaves 2 and is refused. A name shorter than the stem
        // gives a negative count and is refused by the same test.
        const int digits = fileName.size() - imageStem.size() - 5;
        if (digits < 4 || !fileName.startsWith(imageStem + QLatin1Char('_'))
            || !fileName.endsWith(QLatin1String(".png")))
            return false;
        // The digits begin right after the underscore: with stem "film" and four digits the loop
        // checks positions 5 to 8.
        for (int i = imageStem.size() + 1; i < imageStem.size() + 1 + digits; ++i) {
            if (fileName[i] < QLatin1Char('0') || fileName[i] > QLatin1Char('9'))
                return false;
        }
        return true;
    }
    bool holdsFile(const QString& identity) const
    {
        // Names that reach no file have an empty identity. Without the first test, two files that
        // do not exist yet would count as the same one.
        return !identity.isEmpty() && identities.contains(identity);
    }
    // Call once, after names, imageFolder and imageStem are filled in: it appends to identities,
    // and a second call or a name added later would break the pairing with names.
    void identify()
    {
        for (const QString& name : qAsConst(names))
            identities.append(fileIdentity(name));
        if (!hasImages())
            return;
        // Hidden entries are listed as well, because a stem that begins with a dot gives hidden
        // image files.
        const QDir folder(imageFolder);
        for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (isImage(entry))
                identities.append(fileIdentity(folder.filePath(entry)));
        }
    }
};

QString companionName(const QString& path, const QString& suffix)
{
    // Replaces the last suffix only: "film.de.sub" with ".idx" becomes "film.de.idx". The result
    // passes through canonicalName so that it can be compared with the other names of the run.
    const QFileInfo info(path);
    return canonicalName(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + suffix);
}

// Predicts from the target name what an export will write, without writing anything. The suffix
// the user typed does not matter here, as each name is rebuilt with the suffixes that belong to
// the output mode.
FileSet targetFiles(const QString& target, int outputMode, bool palette)
{
    FileSet set;
    switch (outputMode) {
    case SubtitleProcessor::OutputVobSub:
        set.names = QStringList({companionName(target, QStringLiteral(".sub")),
                                 companionName(target, QStringLiteral(".idx"))});
        break;
    case SubtitleProcessor::OutputSupIfo:
        set.names = QStringList({companionName(target, QStringLiteral(".sup")),
                                 companionName(target, QStringLiteral(".ifo"))});
        break;
    case SubtitleProcessor::OutputSupBD:
        set.names = QStringList(companionName(target, QStringLiteral(".sup")));
        break;
    default: {
        set.names = QStringList(companionName(target, QStringLiteral(".xml")));
        // The images take the name without its last two suffixes.
        const QFileInfo xml(set.names.first());
        // Taken from the canonical name, so that it has the same form as the folder that
        // FileSet::holds compares it with.
        set.imageFolder = xml.path();
        // "film.de.xml" loses ".xml" and then ".de", which gives images "film_0001.png" and on.
        // "film.xml" has one suffix to lose and gives the same stem.
        set.imageStem = QFileInfo(xml.completeBaseName()).completeBaseName();
        break;
    }
    }
    // The palette text file belongs to the two DVD outputs; for Blu-ray SUP and XML the palette
    // flag adds no file to the set.
    if (palette && outputMode != SubtitleProcessor::OutputSupBD && outputMode != SubtitleProcessor::OutputXml)
        set.names.append(companionName(target, QStringLiteral(".txt")));
    return set;
}

// The PNG files a BDN XML file names, relative to its folder.
QStringList xmlImages(const QString& xmlPath)
{
    // A file that cannot be opened yields an empty list here instead of an error; this function
    // only collects names for the overwrite check.
    QStringList images;
    QFile file(xmlPath);
    if (!file.open(QIODevice::ReadOnly))
        return images;
    const QString folder = QFileInfo(xmlPath).absolutePath() + QLatin1Char('/');
    QXmlStreamReader reader(&file);
    // atEnd() also becomes true at an XML error, so a damaged file ends the loop and the images
    // named before the damage are still returned.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Graphic"))
            images.append(canonicalName(folder + reader.readElementText().trimmed()));
    }
    return images;
}

// Lists what reading the source may touch, not just the file named. Companions are listed whether
// or not they exist, so a target that would create the missing half beside a source is refused as
// well.
FileSet sourceFiles(const QString& source)
{
    FileSet set;
    // The name as given comes first, which covers a suffix in capitals: for "FILM.SUB" the
    // companions below are "FILM.idx" and "FILM.sub". A name that appears twice does no harm, as
    // the list is only searched.
    set.names.append(canonicalName(source));
    const QString suffix = QFileInfo(source).suffix().toLower();
    if (suffix == QLatin1String("idx") || suffix == QLatin1String("sub")) {
        set.names.append(companionName(source, QStringLiteral(".idx")));
        set.names.append(companionName(source, QStringLiteral(".sub")));
    } else if (suffix == QLatin1String("sup") || suffix == QLatin1String("ifo")) {
        set.names.append(companionName(source, QStringLiteral(".sup")));
        set.names.append(companionName(source, QStringLiteral(".ifo")));
    } else if (suffix == QLatin1String("xml")) {
        set.names += xmlImages(source);
    }
    return set;
}

// One run from the command line. exec() parses the arguments, sets up the processor and then
// either returns, leaving the window to open, or converts the files and ends the process. Errors
// do not travel back to the caller: fail() and exitWith() do not return, so code after them may
// rely on the values having been checked.
class CommandLineRun
{
public:
    CommandLineRun(Tindrel& window, CommandOptions& options) : window(window), options(options) {}

    bool exec();

private:
    [[noreturn]] void exitWith(int code);
    [[noreturn]] void fail(const QString& line);
    void stopWhenInterrupted();
    void writeLine(QTextStream& stream, const QString& line);
    void confirm(const QString& line) { writeLine(log, line); }
    void store(const QString& key, const QVariant& value);
    bool given(const char* name) const { return options.count(QLatin1String(name)) > 0; }
    QString valueOf(const char* name) const { return options.value(QLatin1String(name)); }

    void makeLists();
    void checkTargets();
    void applyOptions();
    void applyThreshold(const char* name, int& field, bool& givenFlag, const QString& confirmation,
                        const QString& error);
    void applyResolution();
    void applyLanguage();
    void applyPaletteFile();
    double frameRate(const char* name, const QString& error);
    int ticks(const char* name, bool negativeAllowed, const QString& error);
    void applyMoves();
    void applyFilter();
    void applyMergeTime();
    void applyScale();
    [[noreturn]] void convertFiles();
    void convertFile(const QString& source, const QString& target);

    // The window holds what must outlast this object or wait until a stream is loaded: the
    // processor, the settings, and the thresholds, language and palette given as options.
    Tindrel& window;
    CommandOptions& options;
    // Has its device from construction, unlike log, whose device depends on an option and is set
    // in exec() once the arguments are parsed.
    QTextStream error{&ConsoleOutput::standardError()};
    QTextStream log;
    // Null until exec() has read the settings. exitWith() tests for that, while the apply
    // functions and checkTargets() run after it is set and use it unchecked.
    SubtitleProcessor* processor = nullptr;
    // As typed, possibly with wildcards; makeLists() turns these two into the absolute names in
    // sources and targets.
    QString sourceName;
    QString targetName;
    int outputMode = SubtitleProcessor::OutputVobSub;
    // When there is a target, sources[i] is converted to targets[i]. A run that opens its source
    // in the window leaves targets empty.
    QStringList sources;
    QStringList targets;
    // Splits targets for the message after an interrupt: those before this index are finished,
    // those from it on are not.
    int converted = 0; // of the sources, in order
    // Stays negative until applyMoves() accepts a ratio; convertFile() derives the bar height from
    // it.
    double screenRatio = -1.0;
};

void CommandLineRun::exitWith(int code)
{
    // std::exit runs no destructors of local objects, so text still held in these streams would be
    // lost without the flushes. The Qt streams go first, the buffers of the C library after them.
    log.flush();
    error.flush();
    if (processor)
        processor->consoleStream->flush();
    std::fflush(nullptr);
    std::exit(code);
}

void CommandLineRun::fail(const QString& line)
{
    // Used for wrong options and failed conversions alike: one line on standard error and exit
    // code 1. In a batch the remaining sources are not tried.
    writeLine(error, line);
    exitWith(1);
}

void CommandLineRun::stopWhenInterrupted()
{
    // Returns quietly while no signal was caught. After SIGINT, signal 2, the process ends with
    // code 130.
    if (const int signal = caughtInterrupt()) {
        writeLine(error, interruptionMessage(signal));
        // An export that had begun to put its files in place completed them; the others left their
        // targets as they were.
        const auto named = [](const QStringList& names) {
            return names.isEmpty() ? QStringLiteral("none")
                                   : QLatin1Char('\'') + names.join(QStringLiteral("', '")) + QLatin1Char('\'');
        };
        // With three targets and one finished, the first is listed as written and the other two as
        // not written. The file being converted counts as not written, because convertFiles()
        // raises the counter after convertFile() returns.
        writeLine(error, QStringLiteral("Written: %1. Not written, left as they were: %2.")
                             .arg(named(targets.mid(0, converted)), named(targets.mid(converted))));
        // As the shell reports a process ended by the signal.
        exitWith(128 + signal);
    }
}

void CommandLineRun::writeLine(QTextStream& stream, const QString& line)
{
    stream << line << '\n';
    // Flushed at every line, since the processor writes to the same console through a stream of
    // its own and the lines would otherwise come out of order.
    stream.flush();
}

void CommandLineRun::store(const QString& key, const QVariant& value)
{
    // The processor may have no settings object, and the option then holds for this run alone.
    // Callers set the processor's own field first; this only adds the stored copy.
    if (processor->settings)
        storeSetting(*processor->settings, key, value);
}

// Each return gives false, with loadPath set when a file is to be opened in the window. A
// conversion, a usage text or an error ends the process inside. The order matters: the log device
// needs the parsed options, the processor needs the settings, and checkTargets() needs the options
// applied.
bool CommandLineRun::exec()
{
    QStringList arguments = QCoreApplication::arguments();
    // The search starts at 1 to leave out the program name. Only an argument that is exactly "-o"
    // is rewritten, to the alias that addCommandLineOptions() registers for the same option.
    const int dashO = arguments.indexOf(QStringLiteral("-o"), 1);
    if (dashO > 0)
        arguments[dashO] = QStringLiteral("--output");
    options.parse(arguments);
    log.setDevice(given("log-to-stderr") ? &ConsoleOutput::standardError() : &ConsoleOutput::standardOutput());

    // More than one source also arises when the shell expands an unquoted wildcard itself, so
    // patterns have to be quoted to reach makeLists().
    if (options.positional().size() > 1 || given("h")) {
        window.printUsage(log);
        exitWith(1);
    }
    // Tested before any setting or file is read, so a misspelled option ends the run with nothing
    // changed.
    if (options.showUnrecognizedWarning(error)) {
        window.printUsage(log);
        exitWith(1);
    }

    // No options at all is an ordinary start, with or without a file to open. The processor is not
    // created here.
    if (options.parameters().isEmpty()) {
        if (options.positional().isEmpty())
            return false;
        const QString name = options.positional().first();
        if (!QFileInfo(name).isFile())
            fail(QStringLiteral("ERROR: File '%1' does not exist.").arg(name));
        window.fileFromCommandLine = true;
        window.loadPath = name;
        return false;
    }

    // value(0) gives an empty string when no source was named, where first() would require one.
    sourceName = options.positional().value(0);
    // An output without a source would convert nothing and look like success.
    if (given("o") && sourceName.isEmpty()) {
        window.printUsage(log);
        exitWith(1);
    }

    log << programNameVersion << '\n';

    if (given("o")) {
        targetName = valueOf("o");
        // The last suffix alone decides the output format. Since "sup" means Blu-ray SUP, a DVD
        // SUP is asked for by naming its "ifo" file.
        const QString suffix = QFileInfo(targetName).suffix().toLower();
        if (suffix.isEmpty())
            fail(QStringLiteral("ERROR: No extension given for target %1").arg(targetName));
        if (suffix == QLatin1String("sup"))
            outputMode = SubtitleProcessor::OutputSupBD;
        else if (suffix == QLatin1String("sub") || suffix == QLatin1String("idx"))
            outputMode = SubtitleProcessor::OutputVobSub;
        else if (suffix == QLatin1String("xml"))
            outputMode = SubtitleProcessor::OutputXml;
        else if (suffix == QLatin1String("ifo"))
            outputMode = SubtitleProcessor::OutputSupIfo;
        else
            fail(QStringLiteral("ERROR: Unknown extension of target %1").arg(targetName));
    }

    // Comes before the settings and the processor, so that a wrong source or target name ends the
    // run early.
    makeLists();

    window.loadSettings();
    // Created without a parent widget, so the log goes to the console; the widget is set at the
    // end of this method if the window takes over.
    processor = new SubtitleProcessor(nullptr, window.settings, given("load-settings"));
    window.subtitleProcessor = processor;
    // From here a signal clears the processor's run flag. One that came earlier is merely noted,
    // and convertFile() finds it through stopWhenInterrupted().
    cancelOnInterrupt(&processor->runFlag);
    processor->setOutputMode(SubtitleProcessor::OutputMode(outputMode));

    applyOptions();

    // A source without a target opens in the window with the options already applied. It cannot be
    // a wildcard here, since makeLists() refuses one without a "*" in the target.
    if (sources.size() == 1 && targetName.isEmpty()) {
        window.fileFromCommandLine = true;
        window.loadPath = sources.first();
    } else if (sourceName.isEmpty() && targetName.isEmpty()) {
        window.fileFromCommandLine = true;
        window.loadPath.clear();
    } else {
        // Both a source and a target are known here. The check covers the whole batch before the
        // first file is written, and convertFiles() does not return.
        checkTargets();
        convertFiles();
    }
    // From here on the window's log pane receives the processor's log.
    processor->parentWidget = &window;
    return false;
}

void CommandLineRun::makeLists()
{
    const QFileInfo source(sourceName);
    // The test looks at the whole name, but the pattern is applied to the file name only; a
    // wildcard in a folder name is taken literally.
    if (sourceName.contains(QLatin1Char('*')) || sourceName.contains(QLatin1Char('?'))) {
        QDir folder(source.absolutePath());
        QStringList matches;
        // Sorted by name, which fixes the order of conversion and so which targets are finished
        // when a run is interrupted.
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            if (matchesWildcard(source.fileName(), name))
                matches.append(name);
        }
        if (matches.isEmpty())
            fail(QStringLiteral("ERROR: No match found for '%1'").arg(sourceName));
        // Without a "*" to fill in, every match would get the same target name.
        if (!targetName.contains(QLatin1Char('*')))
            fail(QStringLiteral("ERROR: No wildcards in target string!"));
        for (const QString& name : matches) {
            const QFileInfo match(folder.absoluteFilePath(name));
            sources.append(match.absoluteFilePath());
            // A fresh copy for each match, because replace() changes the string in place. The star
            // receives the whole base name, not just the part the source's star stood for: "movie*
            // 1?.sup" matching "movie A 12.sup" turns "dvd_*.sub" into "dvd_movie A 12.sub".
            QString target = targetName;
            targets.append(QFileInfo(target.replace(QLatin1Char('*'), match.completeBaseName())).absoluteFilePath());
        }
        return;
    }
    if (!sourceName.isEmpty())
        sources.append(source.absoluteFilePath());
    // A star in the target works for a single source too: "film.sup" with "new_*.sub" gives
    // "new_film.sub".
    if (targetName.contains(QLatin1Char('*'))) {
        QString target = targetName;
        const QString base = sourceName.isEmpty() ? QString() : source.completeBaseName();
        targets.append(QFileInfo(target.replace(QLatin1Char('*'), base)).absoluteFilePath());
    } else if (!targetName.isEmpty()) {
        targets.append(QFileInfo(targetName).absoluteFilePath());
    }
}

// No conversion may overwrite a source of the run, or what another conversion of the run writes, and
// a target the export would refuse by its name is refused before any source is read.
void CommandLineRun::checkTargets()
{
    // All sets are collected first, then compared, because the target of one source may hit a
    // source that comes much later in the list.
    QVector<FileSet> written;
    QVector<FileSet> read;
    for (int i = 0; i < sources.size(); ++i) {
        // Called here for its refusal, which it throws as a message; the names it may return are
        // not used.
        try {
            processor->exportFiles(targets[i]);
        } catch (const QString& message) {
            fail(QStringLiteral("ERROR: %1").arg(message));
        }
        // Depends on writePGCEditPal, which adds a ".txt" to the set, so the options must have
        // been applied before.
        written.append(targetFiles(targets[i], outputMode, processor->writePGCEditPal));
        written.last().identify();
        read.append(sourceFiles(sources[i]));
        read.last().identify();
    }
    for (int i = 0; i < sources.size(); ++i) {
        for (int j = 0; j < sources.size(); ++j) {
            // Compares each target with every source, its own included. The name finds a file
            // under the same path, the identity finds it under a hard link with another name.
            for (int k = 0; k < read[j].names.size(); ++k) {
                const QString& name = read[j].names[k];
                if (written[i].holds(name) || written[i].holdsFile(read[j].identities[k]))
                    fail(QStringLiteral("ERROR: Target '%1' would overwrite the source file '%2'")
                             .arg(targets[i], name));
            }
            // Whether two targets collide does not depend on their order, so one comparison for
            // each pair is enough.
            if (j <= i)
                continue;
            // "film.de.xml" and "film.en.xml" in one folder are different files, yet both put
            // their images under "film_0001.png", so equal stems have to be caught separately from
            // equal names.
            bool shared = written[i].hasImages() && written[j].hasImages() &&
                          written[i].imageFolder == written[j].imageFolder &&
                          written[i].imageStem == written[j].imageStem;
            for (const QString& name : written[j].names)
                shared = shared || written[i].holds(name);
            if (shared)
                fail(QStringLiteral("ERROR: Sources '%1' and '%2' would both be written to '%3'")
                         .arg(sources[i], sources[j], targets[j]));
        }
    }
}

// The value goes to the window and not to the processor, because convertFile() applies it after
// the stream is loaded. The two luminance options share one flag, so it tells that at least one of
// them was given.
void CommandLineRun::applyThreshold(const char* name, int& field, bool& givenFlag, const QString& confirmation,
                                    const QString& errorLine)
{
    if (!given(name))
        return;
    const QString text = valueOf(name);
    bool ok = false;
    // toInt() returns 0 for text that is no number, which would pass the range test; ok tells the
    // two apart.
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0 || value > 255)
        fail(errorLine.arg(text));
    field = value;
    givenFlag = true;
    confirm(confirmation.arg(text));
}

void CommandLineRun::applyResolution()
{
    if (!given("resolution"))
        return;
    const QString text = valueOf("resolution").toLower();
    // Switches conversion off outright, also when the settings had it on, and leaves the target
    // frame rate alone.
    if (text == QLatin1String("keep")) {
        processor->convertResolution = false;
        return;
    }
    processor->convertResolution = true;
    bool isNumber = false;
    const int value = text.toInt(&isNumber, 10);
    // Needs no starting value: the last branch below ends the process, so each path that goes on
    // has set it.
    SubtitleProcessor::Resolution resolution;
    if (text == QLatin1String("pal") || (isNumber && value == 576))
        resolution = SubtitleProcessor::ResolutionPAL;
    else if (text == QLatin1String("ntsc") || (isNumber && value == 480))
        resolution = SubtitleProcessor::ResolutionNTSC;
    else if (text == QLatin1String("720p") || (isNumber && value == 720))
        resolution = SubtitleProcessor::Resolution720p;
    else if (text == QLatin1String("1440x1080"))
        resolution = SubtitleProcessor::Resolution1440x1080;
    else if (text == QLatin1String("1080p") || (isNumber && value == 1080))
        resolution = SubtitleProcessor::Resolution1080p;
    else
        fail(QStringLiteral("ERROR: Illegal resolution: %1").arg(text));
    // The resolution brings its usual frame rate unless the user named one. "--fps-target keep"
    // counts as named, so the rate then stays as it was.
    if (!given("fps-target"))
        processor->setFpsTrg(SubtitleProcessor::defaultFpsForResolution(resolution));
    processor->resolutionTrg = resolution;
    confirm(QStringLiteral("OPTION: Set resolution to %1").arg(resolutionLongNames[resolution]));
}

void CommandLineRun::applyLanguage()
{
    if (!given("language"))
        return;
    const QString text = valueOf("language");
    // The two-letter code is compared exactly, so "DE" does not match "de". What is kept is the
    // row number, which convertFile() hands to the processor as the language index.
    for (int i = 0; i < languageTable.size(); ++i) {
        if (languageTable[i][1] == text) {
            window.commandLineLanguageIndex = i;
            window.commandLineLanguageGiven = true;
            processor->languageSetByUser = true;
            confirm(QStringLiteral("OPTION: Set language to %1 (%2)").arg(languageTable[i][0], languageTable[i][1]));
            return;
        }
    }
    // These lines go to the stream without a flush of their own; exitWith() does that.
    error << QStringLiteral("ERROR: Unknown language %1").arg(text) << '\n';
    error << "Use one of the following 2 character codes:\n";
    for (const QVector<QString>& row : languageTable)
        error << QStringLiteral("    %1 - %2").arg(row[1], row[0]) << '\n';
    exitWith(1);
}

void CommandLineRun::applyPaletteFile()
{
    if (!given("palette-file"))
        return;
    const QString name = valueOf("palette-file");
    if (!QFile::exists(name))
        fail(QStringLiteral("ERROR: No palette file found at: %1").arg(name));
    // Tested before anything in the window changes, so a file of another kind does not leave half
    // a palette behind.
    if (!PaletteFile::hasFirstEntry(name))
        fail(QStringLiteral("ERROR: Not a valid palette file"));
    window.commandLinePaletteGiven = true;
    // Starts from the default palette, so entries the file lacks or that could not be read keep
    // their default colours.
    window.commandLinePalette = processor->defaultDvdPalette;
    const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].read)
            continue;
        window.commandLinePalette.setRGB(i, entries[i].color);
        window.commandLinePalette.setAlpha(i, 0);
    }
    confirm(QStringLiteral("OPTION: Loaded palette from %1").arg(name));
}

double CommandLineRun::frameRate(const char* name, const QString& errorLine)
{
    const QString text = valueOf(name).toLower();
    // Takes names such as "25p" as well as numbers. The callers deal with "auto" and "keep"
    // themselves, before a value gets here.
    const double fps = SubtitleProcessor::parseFps(text);
    if (!isUsableFrameRate(fps))
        fail(errorLine.arg(text));
    return fps;
}

// Milliseconds as 90 kHz ticks on the target frame grid.
int CommandLineRun::ticks(const char* name, bool negativeAllowed, const QString& errorLine)
{
    const QString text = valueOf(name);
    // One millisecond is 90 ticks: 500 ms are 45000 ticks, which at 25 frames per second, 3600
    // ticks each, is 12.5 frames and so lies between two steps of the grid. The target rate must
    // therefore be final before this is called.
    const std::optional<int> result = frameGridTicksFromText(text, processor->fpsTrg, negativeAllowed);
    if (!result)
        fail(errorLine.arg(text));
    return *result;
}

void CommandLineRun::applyMoves()
{
    if (given("move-in-ratio") || given("move-out-ratio")) {
        // When both ratios are given, the inside one is used and the other is not looked at.
        const bool inside = given("move-in-ratio");
        const QString text = valueOf(inside ? "move-in-ratio" : "move-out-ratio");
        bool ok = false;
        const double ratio = text.toDouble(&ok);
        // The ratio must exceed 16:9, about 1.778, or there would be no bars above and below the
        // picture: 2.35 passes, 1.33 does not. Infinity is refused as well.
        if (!ok || !std::isfinite(ratio) || !(ratio > 16.0 / 9.0))
            fail(QStringLiteral("ERROR: Invalid screen ratio: %1").arg(text));
        screenRatio = ratio;
        processor->setMoveModeY(inside ? SubtitleProcessor::MoveYInside : SubtitleProcessor::MoveYOutside);
        // The vertical offset is read only together with a ratio, just as the horizontal one below
        // needs "move-x".
        if (given("move-y-offset")) {
            const QString offset = valueOf("move-y-offset");
            const int value = offset.toInt(&ok, 10);
            if (!ok)
                fail(QStringLiteral("ERROR: Invalid pixel offset: %1").arg(offset));
            processor->moveOffsetY = value;
        }
        confirm(QStringLiteral("OPTION: Moving captions %1 %2:1 plus/minus %3 pixels")
                    .arg(inside ? QStringLiteral("inside") : QStringLiteral("outside"), number(ratio))
                    .arg(processor->moveOffsetY));
    }
    if (given("move-x")) {
        const QString text = valueOf("move-x").toLower();
        // Set by each branch that goes on; an unknown word ends the process.
        SubtitleProcessor::MoveModeX mode;
        if (text == QLatin1String("left"))
            mode = SubtitleProcessor::MoveXLeft;
        else if (text == QLatin1String("right"))
            mode = SubtitleProcessor::MoveXRight;
        else if (text == QLatin1String("center"))
            mode = SubtitleProcessor::MoveXCenter;
        else if (text == QLatin1String("origin"))
            mode = SubtitleProcessor::MoveXOrigin;
        else
            fail(QStringLiteral("ERROR: Invalid moveX command: %1").arg(text));
        processor->setMoveModeX(mode);
        if (given("move-x-offset")) {
            const QString offset = valueOf("move-x-offset");
            bool ok = false;
            const int value = offset.toInt(&ok, 10);
            if (!ok)
                fail(QStringLiteral("ERROR: Invalid pixel offset: %1").arg(offset));
            processor->moveOffsetX = value;
        }
        confirm(QStringLiteral("OPTION: Moving captions to the %1 plus/minus %2 pixels")
                    .arg(text)
                    .arg(processor->moveOffsetX));
    }
}

void CommandLineRun::applyFilter()
{
    if (!given("filter")) {
        // Without the option the first filter is used, also when the settings had chosen another.
        processor->setScalingFilter(0);
        return;
    }
    QString text = valueOf("filter").toLower();
    // For the confirmation only, since the search ignores case: "b-spline" is reported as
    // "B-spline". An empty value has no first letter to change.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    for (int i = 0; i < scalingFilterNames.size(); ++i) {
        // The position in the name list is the filter's number, the same one the window's filter
        // list passes to setScalingFilter().
        if (scalingFilterNames[i].compare(text, Qt::CaseInsensitive) == 0) {
            processor->setScalingFilter(i);
            confirm(QStringLiteral("OPTION: Set scaling filter to: %1").arg(text));
            return;
        }
    }
    fail(QStringLiteral("ERROR: Invalid scaling filter: %1").arg(text));
}

void CommandLineRun::applyMergeTime()
{
    if (!given("merge-time"))
        return;
    const QString text = valueOf("merge-time");
    bool ok = false;
    // Rounded to the nearest tick: 200 ms give 18000, and 0.01 ms gives 0.9 + 0.5, cut to 1. The
    // upper limit is tested on the double, because converting a value too large for int is
    // undefined.
    const double ms = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(ms) || ms < 0 || ms * 90.0 + 0.5 > std::numeric_limits<int>::max())
        fail(QStringLiteral("ERROR: Illegal value for maximum merge time: %1").arg(text));
    processor->mergePTSdiff = int(ms * 90.0 + 0.5);
    store(QStringLiteral("mergePTSdiff"), processor->mergePTSdiff);
    // Shows the value in use, turned back from ticks, so 0.01 is reported as 0.0111111.
    confirm(QStringLiteral("OPTION: Set maximum merge time to %1").arg(number(processor->mergePTSdiff / 90.0)));
}

void CommandLineRun::applyScale()
{
    // Naming one factor sets both: the one left out becomes 1.0 and does not keep an earlier
    // value.
    if (!given("scale-x") && !given("scale-y"))
        return;
    const auto factor = [this](const char* name, const QString& errorLine) {
        if (!given(name))
            return 1.0;
        const QString text = valueOf(name);
        bool ok = false;
        const double value = text.toDouble(&ok);
        // The range of the conversion options dialog.
        if (!ok || !(value >= processor->minScale && value <= processor->maxScale))
            fail(errorLine.arg(text));
        return value;
    };
    processor->freeScaleX = factor("scale-x", QStringLiteral("ERROR: Invalid x scaling factor: %1"));
    processor->freeScaleY = factor("scale-y", QStringLiteral("ERROR: Invalid y scaling factor: %1"));
    processor->applyFreeScale = true;
    confirm(QStringLiteral("OPTION: Set free scaling factors to %1, %2")
                .arg(number(processor->freeScaleX), number(processor->freeScaleY)));
}

// The order carries meaning. The resolution sets a default frame rate that "fps-target" may
// replace, and "delay" and "minimum-time" are placed on the grid of that rate, so they follow
// both. Where an option and its "no-" form are both given, the "no-" form is handled later and
// wins.
void CommandLineRun::applyOptions()
{
    applyThreshold("alpha-thr", window.commandLineAlphaThreshold, window.commandLineAlphaGiven,
                   QStringLiteral("OPTION: Set alpha threshold to %1"),
                   QStringLiteral("ERROR: Illegal number range for alpha threshold: %1"));
    applyThreshold("med-low-thr", window.commandLineMedLowThreshold, window.commandLineThresholdsGiven,
                   QStringLiteral("OPTION: Set med/low luminance threshold to %1"),
                   QStringLiteral("ERROR: Illegal number range for luminance: %1"));
    applyThreshold("med-hi-thr", window.commandLineHiMedThreshold, window.commandLineThresholdsGiven,
                   QStringLiteral("OPTION: Set med/hi luminance threshold to %1"),
                   QStringLiteral("ERROR: Illegal number range for luminance: %1"));
    applyResolution();
    applyLanguage();
    applyPaletteFile();
    if (given("forced-only")) {
        processor->exportForcedOnly = true;
        confirm(QStringLiteral("OPTION: Exporting only forced subtitles."));
    }
    if (given("swap")) {
        processor->swapCrCb = true;
        confirm(QStringLiteral("OPTION: Swapping Cr/Cb components."));
    }
    if (given("fps-source")) {
        const QString text = valueOf("fps-source").toLower();
        // With "auto" the source rate and its flags stay untouched. A rate given here is marked as
        // the user's choice and as certain.
        if (text != QLatin1String("auto")) {
            processor->fpsSrc = frameRate("fps-source", QStringLiteral("ERROR: Invalid source framerate: %1"));
            processor->fpsSrcSetByUser = true;
            processor->fpsSrcCertain = true;
        }
        confirm(QStringLiteral("OPTION: synchronize source framerate to %1").arg(text));
    }
    if (given("fps-target") && valueOf("fps-target").toLower() != QLatin1String("keep")) {
        processor->setFpsTrg(frameRate("fps-target", QStringLiteral("ERROR: Invalid target framerate: %1")));
        processor->convertFPS = true;
        // No stream is loaded yet, so the source rate shown is the one from the option or the
        // processor's present value.
        confirm(QStringLiteral("OPTION: Converting framerate from %1fps to %2fps")
                    .arg(number(processor->fpsSrc), number(processor->fpsTrg)));
    }
    if (given("delay")) {
        // A negative delay makes captions earlier and is allowed; a minimum display time below has
        // to be without a minus sign.
        processor->delayPTS = ticks("delay", true, QStringLiteral("ERROR: Illegal delay value: %1"));
        confirm(QStringLiteral("OPTION: Set delay to %1").arg(number(processor->delayPTS / 90.0)));
    }
    if (given("minimum-time")) {
        processor->minTimePTS =
            ticks("minimum-time", false, QStringLiteral("ERROR: Illegal value for minimum display time: %1"));
        processor->fixShortFrames = true;
        confirm(QStringLiteral("OPTION: Set minimum display time to %1").arg(number(processor->minTimePTS / 90.0)));
    }
    applyMoves();
    if (given("crop-y")) {
        const QString text = valueOf("crop-y");
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        if (!ok || value < 0)
            fail(QStringLiteral("ERROR: Invalid crop y value: %1").arg(text));
        processor->cropOfsY = value;
        confirm(QStringLiteral("OPTION: Set crop offset to %1 lines").arg(text));
    }
    if (given("palette-mode")) {
        const QString text = valueOf("palette-mode").toLower();
        // The position in this list is cast to PaletteMode, so its order must follow the enum:
        // keep, create, dither.
        const int mode = QStringList({QStringLiteral("keep"), QStringLiteral("create"), QStringLiteral("dither")})
                             .indexOf(text);
        if (mode < 0)
            fail(QStringLiteral("ERROR: Invalid palette mode: %1").arg(text));
        processor->setPaletteMode(SubtitleProcessor::PaletteMode(mode));
        confirm(QStringLiteral("OPTION: Set palette mode to %1").arg(text));
    }
    if (given("verbatim")) {
        processor->verbatim = true;
        store(QStringLiteral("verbatim"), true);
        confirm(QStringLiteral("OPTION: Enabled verbose output."));
    }
    if (given("no-verbatim")) {
        processor->verbatim = false;
        store(QStringLiteral("verbatim"), false);
        confirm(QStringLiteral("OPTION: Disabled verbose output."));
    }
    applyFilter();
    applyMergeTime();
    applyScale();
    if (given("alpha-crop")) {
        const QString text = valueOf("alpha-crop");
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        if (!ok || value < 0 || value > 255)
            fail(QStringLiteral("ERROR: Illegal number range for alpha cropping threshold: %1").arg(text));
        // The field serves this run, the stored setting the later ones; the confirmation repeats
        // the text as typed.
        processor->alphaCrop = value;
        store(QStringLiteral("alphaCrop"), value);
        confirm(QStringLiteral("OPTION: Set alpha cropping threshold to %1").arg(text));
    }
    if (given("export-palette")) {
        processor->writePGCEditPal = true;
        store(QStringLiteral("writePGCEditPal"), true);
        confirm(QStringLiteral("OPTION: Export target palette in PGCEDit text format"));
    }
    if (given("no-export-palette")) {
        processor->writePGCEditPal = false;
        store(QStringLiteral("writePGCEditPal"), false);
    }
    if (given("fix-invisible")) {
        processor->fixZeroAlpha = true;
        store(QStringLiteral("fixZeroAlpha"), true);
        confirm(QStringLiteral("OPTION: Fix zero alpha frame palette for SUB/IDX and SUP/IFO"));
    }
    if (given("no-fix-invisible")) {
        processor->fixZeroAlpha = false;
        store(QStringLiteral("fixZeroAlpha"), false);
    }
    if (given("force-all")) {
        const QString text = valueOf("force-all").toLower();
        if (text == QLatin1String("set"))
            processor->forceAll = SubtitleProcessor::ForceSet;
        else if (text == QLatin1String("clear"))
            processor->forceAll = SubtitleProcessor::ForceClear;
        else
            fail(QStringLiteral("Invalid set state: %1").arg(text));
        confirm(QStringLiteral("OPTION: Set forced state of all captions to: %1").arg(text));
    }
}

void CommandLineRun::convertFiles()
{
    for (int i = 0; i < sources.size(); ++i) {
        convertFile(sources[i], targets[i]);
        // Raised before the check that follows, so that a signal arriving during the last steps of
        // a file still reports it as written.
        ++converted;
        stopWhenInterrupted();
    }
    writeLine(log, QStringLiteral("\nConversion of %1 file(s) finished\n").arg(sources.size()));
    exitWith(0);
}

// Returns only when the file was converted. Refusals by name, type or write protection come first,
// before the stream is read.
void CommandLineRun::convertFile(const QString& source, const QString& target)
{
    processor->runFlag = true;
    // Set after the run flag: a signal since the last file cleared it or is seen here.
    stopWhenInterrupted();
    processor->cliMode = true;
    writeLine(log, QStringLiteral("\nConverting %1\n").arg(outputModeNames[outputMode]));

    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists())
        fail(QStringLiteral("ERROR: File '%1' does not exist.").arg(QDir::toNativeSeparators(source)));
    const QString suffix = sourceInfo.suffix().toLower();
    const bool xmlSuffix = suffix == QLatin1String("xml");
    const bool idxSuffix = suffix == QLatin1String("idx");
    const bool ifoSuffix = suffix == QLatin1String("ifo");
    // The first four bytes identify the binary streams. XML, IDX and IFO files are accepted by
    // their suffix, whatever those bytes are.
    const int streamType = SubtitleProcessor::streamTypeFromMagic(SubtitleProcessor::readFileMagic(source, 4));
    if (!xmlSuffix && !idxSuffix && !ifoSuffix && streamType == SubtitleProcessor::StreamUnknown)
        fail(QStringLiteral("File '%1' is not a supported subtitle stream.").arg(source));

    const QFileInfo targetInfo(target);
    const QString stem = targetInfo.absolutePath() + QLatin1Char('/') + targetInfo.completeBaseName();
    QStringList testNames;
    if (outputMode == SubtitleProcessor::OutputVobSub) {
        testNames = QStringList({stem + QStringLiteral(".idx"), stem + QStringLiteral(".sub")});
    } else if (outputMode == SubtitleProcessor::OutputXml) {
        testNames = QStringList(stem + QStringLiteral(".xml"));
    } else {
        const QString ifo = stem + QStringLiteral(".ifo");
        const QString sup = stem + QStringLiteral(".sup");
        // Without an IFO the SUP name stands here twice, which merely repeats a test. Names that
        // do not exist pass the loop below.
        testNames = QStringList({QFile::exists(ifo) ? ifo : sup, sup});
    }
    for (const QString& name : testNames) {
        const QFileInfo info(name);
        if (info.exists() && !info.isWritable())
            fail(QStringLiteral("Target file '%1' is write protected.").arg(name));
    }

    try {
        // Must be set before loadStream(), which is given no name of its own.
        processor->fileName = source;
        // The reader is chosen by the first bytes and the last suffix, as for the window; an "SP" file
        // without an IFO that the DVD SUP reader refuses is read as HD-DVD SUP.
        processor->loadStream();
        // Most readers do not look at the run flag.
        stopWhenInterrupted();
        // Reports the warnings of reading before the export begins; the second call after
        // writeStream() reports those of the export.
        window.printWarningSummary(log);
        processor->buildTargetCaptions();
        // The share of the picture height that one bar takes. For 2.35: 1.7778 / 2.35 is 0.7565,
        // the rest 0.2435, and half of it 0.1217, about 131 of 1080 lines. As the ratio exceeds
        // 16:9, the result lies between 0 and 0.5.
        if (processor->moveModeY != SubtitleProcessor::MoveYKeep)
            processor->cineBarFactor = (1.0 - (16.0 / 9.0) / screenRatio) / 2.0;
        // On the command line this only logs: the per-caption conversion moves each caption as it writes it.
        if (processor->moveModeX != SubtitleProcessor::MoveXKeep || processor->moveModeY != SubtitleProcessor::MoveYKeep)
            processor->moveAllCaptions();
        // Stops before any target is touched, since an export of forced captions alone would have
        // nothing to write.
        if (processor->exportForcedOnly && processor->forcedFrameCount() == 0)
            fail(QStringLiteral("No forced subtitles found."));
        // The values from the command line are applied after loading and before writing, so that
        // nothing set while the stream is read can replace them. -1 means the option was not
        // given. Index 0 is the med/high threshold, index 1 the low/med one.
        if (window.commandLineHiMedThreshold != -1)
            processor->lumThresholds[0] = window.commandLineHiMedThreshold;
        if (window.commandLineMedLowThreshold != -1)
            processor->lumThresholds[1] = window.commandLineMedLowThreshold;
        if (window.commandLineAlphaThreshold != -1)
            processor->alphaThreshold = window.commandLineAlphaThreshold;
        if (window.commandLineLanguageIndex != -1)
            processor->languageIdx = window.commandLineLanguageIndex;
        if (window.commandLinePaletteGiven)
            processor->currentDvdStreamPalette = window.commandLinePalette;
        processor->writeStream(target);
        window.printWarningSummary(log);
        // Reached only when the export has succeeded; a failed one leaves through the catch below.
        processor->storeSettings();
    } catch (const QString& message) {
        // The export stopped at a signal: not the user's cancel of the window.
        stopWhenInterrupted();
        fail(QStringLiteral("ERROR: %1").arg(message));
    }
}

} // namespace

#ifdef Q_OS_WIN
static void reopenOnConsole(DWORD handle, FILE* stream)
{
    const int descriptor = _open_osfhandle(intptr_t(GetStdHandle(handle)), _O_TEXT);
    FILE* console = _fdopen(descriptor, "w");
    *stream = *console;
    // Unbuffered, so that text appears on the console as soon as it is written.
    setvbuf(stream, nullptr, _IONBF, 0);
}
#endif

void Tindrel::openConsoleStreams()
{
    // Only a Windows GUI process needs a console of its own; elsewhere the streams are already there.
#ifdef Q_OS_WIN
    AllocConsole();
    // AllocConsole sets the standard handles of the process, so the streams can be tied to them
    // only after it.
    reopenOnConsole(STD_OUTPUT_HANDLE, stdout);
    reopenOnConsole(STD_ERROR_HANDLE, stderr);
#endif
}

// The names registered here are the ones CommandLineRun looks up by text in given() and valueOf(),
// so a rename has to be made in both places.
void Tindrel::addCommandLineOptions()
{
    commandLineOptions = new CommandOptions;
    CommandOptions& o = *commandLineOptions;
    const auto value = CommandOptions::ValueRequired;
    o.addSection(QStringLiteral("Options"));
    o.add(QStringLiteral("h"), QStringLiteral("\tList options"));
    o.alias(QStringLiteral("h"), QStringLiteral("help"));
    o.add(QStringLiteral("load-settings"), QStringLiteral("\tSet to load settings stored in INI file."));
    o.add(QStringLiteral("resolution"),
          QStringLiteral("\tSet resolution to 480, 576, 720 or 1080. Default: keep. "
                         "\tSupported values: keep, ntsc=480, pal=576, 1440x1080."),
          value);
    o.add(QStringLiteral("fps-source"),
          QStringLiteral("\tSynchronize source frame rate to <x>. Default: auto. "
                         "\tSupported values: 24p=23.976, 25p=25, 30p=29.97."),
          value);
    o.add(QStringLiteral("fps-target"),
          QStringLiteral("\tConvert the target frame rate to <x>. Default: keep. "
                         "\tSupported values: 24p=23.976, 25p=25, 30p=29.97."),
          value);
    o.add(QStringLiteral("delay"), QStringLiteral("\tSet delay in ms. Default: 0.0. "), value);
    o.add(QStringLiteral("filter"),
          QStringLiteral("\tSet the filter to use for scaling. Default: bilinear. "
                         "\tSupported values: bilinear, triangle, bicubic, bell, "
                         "\tb-spline, hermite, lanczos3, mitchell."),
          value);
    o.add(QStringLiteral("palette-mode"), QStringLiteral("\tPalette mode: keep, create, dither. Default: keep. "),
          value);
    o.add(QStringLiteral("minimum-time"), QStringLiteral("\tSet the minimum display time in ms. Default: 500."),
          value);
    o.add(QStringLiteral("merge-time"), QStringLiteral("\tSet max time diff to merge subs in ms. Default: 200."),
          value);
    o.add(QStringLiteral("move-in-ratio"), QStringLiteral("\tMove captions from inside screen ratio <x>."), value,
          1);
    o.add(QStringLiteral("move-out-ratio"), QStringLiteral("\tMove captions from outside screen ratio <x>."), value,
          1);
    o.add(QStringLiteral("move-y-offset"), QStringLiteral("\tSet optional +/- offset to move captions by."), value);
    o.add(QStringLiteral("move-x"),
          QStringLiteral("\tMove captions horizontally from specified position. "
                         "\tSupported values: left, right, center, origin."),
          value);
    o.add(QStringLiteral("move-x-offset"), QStringLiteral("\tSet optional +/- offset to move captions by."), value);
    o.add(QStringLiteral("crop-y"), QStringLiteral("\tCrop the upper/lower n lines. Default: 0"), value);
    o.add(QStringLiteral("alpha-crop"), QStringLiteral("\tSet the alpha cropping threshold. Default: 14"), value);
    o.add(QStringLiteral("scale-x"), QStringLiteral("\tScale captions horizontally by factor. Default 1.0."), value);
    o.add(QStringLiteral("scale-y"), QStringLiteral("\tScale captions vertically by factor. Default 1.0."), value);
    o.add(QStringLiteral("no-export-palette"), QStringLiteral("\tDo not export palette file."));
    o.add(QStringLiteral("export-palette"), QStringLiteral("\tExport target palette in PGCEdit format."));
    o.add(QStringLiteral("forced-only"), QStringLiteral("\tExport only forced subtitles."));
    o.add(QStringLiteral("force-all"),
          QStringLiteral("\tSet or clear the forced flag for all subpictures. \tSupported values: set/clear."),
          value);
    o.add(QStringLiteral("swap"), QStringLiteral("\tSwap Cr/Cb components."));
    o.add(QStringLiteral("no-fix-invisible"), QStringLiteral("\tDo not fix zero alpha frame palette."));
    o.add(QStringLiteral("fix-invisible"), QStringLiteral("\tFix zero alpha frame palette."));
    o.add(QStringLiteral("no-verbatim"), QStringLiteral("\tSwitch off verbose console output mode."));
    o.add(QStringLiteral("verbatim"), QStringLiteral("\tSwitch on verbose console output mode."));
    o.add(QStringLiteral("log-to-stderr"), QStringLiteral("\tSwitch to change progress output to standard error."));
    // The heading is advice to the user: applyOptions() reads and checks these options for the
    // other targets as well.
    o.addSection(QStringLiteral("Options only for SUB/IDX or SUP/IFO as target"));
    o.add(QStringLiteral("alpha-thr"), QStringLiteral("\tSet alpha threshold 0..255. Default 80."), value);
    o.add(QStringLiteral("med-low-thr"), QStringLiteral("\tSet luminance low/med threshold 0..255."), value);
    o.add(QStringLiteral("med-hi-thr"), QStringLiteral("\tSet luminance med/hi threshold 0..255."), value);
    o.add(QStringLiteral("language"), QStringLiteral("\tSet language to <n>. Default: de (Vobsub Only)."), value);
    o.add(QStringLiteral("palette-file"), QStringLiteral("\tLoad palette file <n>. Overrides default palette."),
          value);
    o.addSection(QStringLiteral("Output"));
    // "output" must stay an alias of this option, as exec() rewrites "-o" to "--output" before
    // parsing.
    o.add(QStringLiteral("o"), QStringLiteral("\tSpecify output file."), value);
    o.alias(QStringLiteral("o"), QStringLiteral("output"));
}

// Needs addCommandLineOptions() to have run, because the option list is printed from
// commandLineOptions.
void Tindrel::printUsage(QTextStream& stream)
{
    const auto line = [&stream](const QString& text) {
        stream << text << '\n';
        stream.flush();
    };
    line(programNameVersion + QLatin1Char(' ') + creditsLine);
    line(QStringLiteral("Syntax:"));
    line(QStringLiteral("%1 [options] -o outfile infile").arg(programName.toLower()));
    commandLineOptions->showUsage(stream);
    line(QString());
    line(QStringLiteral("Wildcard support:"));
    line(QStringLiteral("Use \"*\" for any character and \"?\" for one character in the source name"));
    line(QStringLiteral("Use exactly one \"*\" in the target file name."));
    line(QStringLiteral("Example:"));
    line(QStringLiteral("tindrel++ --resolution 720 --fps-target 25p -o dvd_*.sub 'movie* 1?.sup'"));
}

bool Tindrel::execCommandLine(int, char**)
{
    // The order is required: the console streams must be in place before the run writes to them,
    // and the options must exist before the run takes a reference to them. The parameters are
    // unused, as exec() asks QCoreApplication for the arguments.
    openConsoleStreams();
    addCommandLineOptions();
    CommandLineRun run(*this, *commandLineOptions);
    return run.exec();
}
