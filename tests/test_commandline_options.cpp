// The command line's usage exits, target names and every option's confirmation or error line, run
// through the built executable.

#include "tests/commandline_support.h"

#include "dialogs/palettefile.h"

#include <QtTest>

// Runs the built program with many argument lists and compares exit code, console text and the
// files left in a temporary folder with what is expected. Setup places one small stream and two
// palette files there, and outputs of earlier runs are removed before a test function or data row
// starts, so a file found afterwards comes from the current run. Most checks are table driven: a
// data function lists arguments and expected text, and the function of the same name runs them.
// The last test instead makes two runs in a row, because it is about settings that outlive a run.
class TestCommandLineOptions : public QObject
{
    Q_OBJECT

    CommandLine cli;
    // Working folder of the runs, so the bare names in the argument lists, such as in.sup and
    // palette.ini, are found here.
    QTemporaryDir folder;
    QString source;

    QString path(const QString& name) const { return folder.filePath(name); }

    // Tells outputs from inputs by name alone: a file starting with "out" or "OUT" goes, while
    // in.sup, nokey.ini and palette.ini stay. A new test has to name its target that way, or its
    // files remain for the tests after it.
    void removeOutputs()
    {
        for (const QString& name : filesIn(folder.path())) {
            if (name.startsWith(QLatin1String("out")) || name.startsWith(QLatin1String("OUT")))
                QFile::remove(path(name));
        }
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
        source = path(QStringLiteral("in.sup"));
        QVERIFY(copyFile(smallPgs(), source));
        // Starts at Color_1, so the file exists and can be read but lacks the first key; the
        // "--palette-file" row for it expects it to be refused as not valid.
        QVERIFY(writeFile(path(QStringLiteral("nokey.ini")), "Color_1=1,2,3\n"));
        // A full set of entries with one and the same colour; the rows check that the file is
        // accepted, not which colours come out.
        QVector<QRgb> colors(PaletteFile::entryCount, qRgb(10, 20, 30));
        PaletteFile::write(path(QStringLiteral("palette.ini")), colors);
    }

    // Qt Test calls this before each test function and also before each data row, so rows that
    // write the same out.sub do not see one another's files.
    void init() { removeOutputs(); }

    void usageExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("usageOnStandardError");
        QTest::addColumn<QString>("warning");
        QTest::newRow("help") << QStringList({"--help"}) << false << QString();
        // Apart from "--h" this is a complete conversion command, so the row shows that asking for
        // help wins over converting; usageExits checks that out.sub was not written.
        QTest::newRow("h with options and files") << QStringList({"--resolution", "720", "--h", "-o", "out.sub", "in.sup"})
                                                  << false << QString();
        QTest::newRow("help to stderr") << QStringList({"--help", "--log-to-stderr"}) << true << QString();
        QTest::newRow("two sources") << QStringList({"in.sup", "in.sup"}) << false << QString();
        QTest::newRow("unknown option") << QStringList({"--frobnicate", "in.sup"}) << false
                                        << "Unrecognized option: --frobnicate";
        QTest::newRow("single dash") << QStringList({"-x", "in.sup"}) << false << "Unrecognized option: -x";
        // The first "-o" takes out.sub as its value. The second is then reported as unknown
        // instead of replacing the target.
        QTest::newRow("second -o") << QStringList({"-o", "out.sub", "-o", "in.sup"}) << false
                                   << "Unrecognized option: -o";
        // The option stands last, so there is no argument left to be its value.
        QTest::newRow("value missing") << QStringList({"in.sup", "--delay"}) << false
                                       << "Missing value for option: --delay";
        // Converting nothing is not a success.
        QTest::newRow("output without source") << QStringList({"-o", "out.sub"}) << false << QString();
        QTest::newRow("output without source, with options")
            << QStringList({"--verbatim", "-o", "out.sub"}) << false << QString();
    }

    // The rows share one outcome: exit code 1, the full usage text and no output file. This holds
    // for a plain request for help as well as for a wrong argument.
    void usageExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, usageOnStandardError);
        QFETCH(QString, warning);
        const CommandLineResult result = cli.run(arguments, folder.path());
        QCOMPARE(result.exitCode, 1);
        const QString usage = usageOnStandardError ? result.standardError : result.standardOutput;
        // The text must begin with the program's name and version, so a warning printed ahead of
        // it on the same stream would fail the test.
        QVERIFY2(usage.startsWith(QStringLiteral("Tindrel++ 1.0.2a ")), qPrintable(usage));
        QVERIFY(usage.contains(QStringLiteral("\nSyntax:\ntindrel++ [options] -o outfile infile\n")));
        QVERIFY(usage.contains(QStringLiteral("\nOptions only for SUB/IDX or SUP/IFO as target:\n")));
        QVERIFY(usage.contains(QStringLiteral(
            "\nWildcard support:\nUse \"*\" for any character and \"?\" for one character in the source name\n"
            "Use exactly one \"*\" in the target file name.\nExample:\n"
            "tindrel++ --resolution 720 --fps-target 25p -o dvd_*.sub 'movie* 1?.sup'\n")));
        // With the log sent to standard error, nothing may remain on standard output, where a
        // caller might expect data.
        if (usageOnStandardError)
            QVERIFY(result.standardOutput.isEmpty());
        // The warning is looked for on standard error even though the usage of these rows goes to
        // standard output; the two are separate streams here.
        if (!warning.isEmpty())
            QVERIFY2(result.standardError.contains(warning), qPrintable(result.standardError));
        QVERIFY(!QFile::exists(path(QStringLiteral("out.sub"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("out.idx"))));
    }

    // The defaults that help texts state are the ones the program uses.
    void helpStatesTheRealDefaults()
    {
        const QString usage = cli.run({QStringLiteral("--help")}).standardOutput;
        QVERIFY(usage.contains(QStringLiteral("Set resolution to 480, 576, 720 or 1080. Default: keep.")));
        QVERIFY(usage.contains(QStringLiteral("Palette mode: keep, create, dither. Default: keep.")));
        QVERIFY(usage.contains(QStringLiteral("Set the alpha cropping threshold. Default: 14")));
        QVERIFY(usage.contains(QStringLiteral("30p=29.97.")));
        // The check above passes as soon as the right rate appears once. This one makes sure the
        // wrong figure is nowhere else in the text; 30000 / 1001 is 29.97 when rounded to two
        // places.
        QVERIFY(!usage.contains(QStringLiteral("29.967")));
    }

    // The message repeats the name as it was typed. With "-o" the same mistake is reported with
    // the full path, as dashOIsOutput expects.
    void loneNameThatDoesNotExist()
    {
        const CommandLineResult result = cli.run({QStringLiteral("missing.sup")}, folder.path());
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError, QStringLiteral("ERROR: File 'missing.sup' does not exist.\n"));
    }

    // Without an output file the run hands the options (and the one file) to the window; on a machine
    // without a display that ends with an error, having converted nothing.
    void handOverConvertsNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("confirmation");
        QTest::newRow("lone existing file") << QStringList({"in.sup"}) << QString();
        QTest::newRow("options and a file") << QStringList({"--resolution", "PAL", "in.sup"})
                                            << "OPTION: Set resolution to PAL (720x576)\n";
        QTest::newRow("options only") << QStringList({"--swap"}) << "OPTION: Swapping Cr/Cb components.\n";
    }

    void handOverConvertsNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, confirmation);
        // The whole folder listing is compared before and after the run, so a file written under
        // an unexpected name is noticed too.
        const QStringList before = filesIn(folder.path());
        const CommandLineResult result = cli.run(arguments, folder.path());
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.standardOutput.contains(confirmation));
        QVERIFY(!result.standardOutput.contains(QStringLiteral("Converting")));
        QCOMPARE(filesIn(folder.path()), before);
    }

    // The source is missing on purpose. The run still prints the version and "Converting SUB/IDX"
    // first, which shows that the target format comes from the extension of the target and is
    // settled before the source is looked for.
    void dashOIsOutput()
    {
        for (const QString& option : {QStringLiteral("-o"), QStringLiteral("--output")}) {
            const CommandLineResult result = cli.run({option, QStringLiteral("out.sub"), QStringLiteral("gone.sup")},
                                                     folder.path());
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(result.standardError,
                     QStringLiteral("ERROR: File '%1' does not exist.\n").arg(path(QStringLiteral("gone.sup"))));
            QVERIFY(result.standardOutput.startsWith(QStringLiteral("Tindrel++ 1.0.2a\n\nConverting SUB/IDX\n\n")));
        }
    }

    void targetNames_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("no extension") << "out" << 1 << "ERROR: No extension given for target out" << QStringList();
        QTest::newRow("unknown extension") << "out.txt" << 1 << "ERROR: Unknown extension of target out.txt"
                                           << QStringList();
        // The base name keeps its case and the extension is written in lower case, so OUT.SUB
        // gives OUT.sub and OUT.idx.
        QTest::newRow("upper-case SUB") << "OUT.SUB" << 0 << "\nConverting SUB/IDX\n"
                                        << QStringList({"OUT.idx", "OUT.sub"});
        // Naming either half of the pair gives both files; the .idx target has the same result as
        // a .sub one.
        QTest::newRow("idx") << "out.idx" << 0 << "\nConverting SUB/IDX\n" << QStringList({"out.idx", "out.sub"});
        QTest::newRow("mixed-case Sup") << "out.Sup" << 0 << "\nConverting SUP(BD)\n" << QStringList({"out.sup"});
        // An .ifo target also writes the .sup that holds the captions, whereas a .sup target
        // writes a single Blu-ray stream.
        QTest::newRow("IFO") << "out.IFO" << 0 << "\nConverting SUP/IFO\n" << QStringList({"out.ifo", "out.sup"});
        // The images take the base name of the document and a four-digit number counted from 1.
        QTest::newRow("xml") << "out.xml" << 0 << "\nConverting XML/PNG\n"
                             << QStringList({"out.xml", "out_0001.png", "out_0002.png"});
    }

    void targetNames()
    {
        QFETCH(QString, target);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(QStringList, written);
        const CommandLineResult result = cli.run({QStringLiteral("-o"), target, QStringLiteral("in.sup")}, folder.path());
        QCOMPARE(result.exitCode, exitCode);
        // Errors are expected on standard error and the progress text on standard output, so the
        // exit code decides which stream is searched.
        QVERIFY2((exitCode ? result.standardError : result.standardOutput).contains(line),
                 qPrintable(result.standardOutput + result.standardError));
        QStringList outputs;
        // Collects files by the start of their name in either case, then compares the whole list.
        // An extra file fails a row just as a missing one does, and the failing rows expect an
        // empty list.
        for (const QString& name : filesIn(folder.path())) {
            if (name.startsWith(QLatin1String("out"), Qt::CaseInsensitive))
                outputs.append(name);
        }
        QCOMPARE(outputs, written);
        if (exitCode == 0)
            QVERIFY(result.standardOutput.endsWith(QStringLiteral("\nConversion of 1 file(s) finished\n\n")));
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        // Adds a row that must convert: options() then expects exit code 0, the line on standard
        // output and both output files.
        const auto valid = [](const char* name, const QStringList& options, const QString& line) {
            QTest::newRow(name) << options << 0 << line;
        };
        // Adds a row that must be refused: options() then expects exit code 1, the line on
        // standard error and no output file.
        const auto invalid = [](const char* name, const QStringList& options, const QString& line) {
            QTest::newRow(name) << options << 1 << line;
        };
        // Both ends of the range, 0 and 255, are accepted, and the nearest values outside it, -1
        // and 256, are refused.
        valid("alpha-thr 0", {"--alpha-thr", "0"}, "OPTION: Set alpha threshold to 0");
        valid("alpha-thr 255", {"--alpha-thr", "255"}, "OPTION: Set alpha threshold to 255");
        invalid("alpha-thr -1", {"--alpha-thr", "-1"}, "ERROR: Illegal number range for alpha threshold: -1");
        invalid("alpha-thr 256", {"--alpha-thr", "256"}, "ERROR: Illegal number range for alpha threshold: 256");
        invalid("alpha-thr text", {"--alpha-thr", "x"}, "ERROR: Illegal number range for alpha threshold: x");
        valid("med-low-thr 0", {"--med-low-thr", "0"}, "OPTION: Set med/low luminance threshold to 0");
        valid("med-hi-thr 200", {"--med-hi-thr", "200"}, "OPTION: Set med/hi luminance threshold to 200");
        // The two luminance thresholds share one error text, so the message alone does not tell
        // which option was wrong.
        invalid("med-low-thr 256", {"--med-low-thr", "256"}, "ERROR: Illegal number range for luminance: 256");
        invalid("med-hi-thr -1", {"--med-hi-thr", "-1"}, "ERROR: Illegal number range for luminance: -1");
        valid("resolution PAL", {"--resolution", "PAL"}, "OPTION: Set resolution to PAL (720x576)");
        // A height is enough to choose a resolution, and the confirmation shows the name and size
        // it stands for.
        valid("resolution 480", {"--resolution", "480"}, "OPTION: Set resolution to NTSC (720x480)");
        valid("resolution 1440x1080", {"--resolution", "1440x1080"},
              "OPTION: Set resolution to 1080p- (1440x1080)");
        // Setting a resolution must not replace a target frame rate given explicitly; the
        // confirmation shows 25p still in force.
        valid("resolution 720 keeps fps-target", {"--resolution", "720", "--fps-target", "25p"},
              "OPTION: Converting framerate from 23.976fps to 25fps");
        invalid("resolution 800", {"--resolution", "800"}, "ERROR: Illegal resolution: 800");
        // The message shows the value in lower case, so it was converted before being compared.
        // That is why "PAL" in upper case is accepted.
        invalid("resolution lower-cased", {"--resolution", "PALX"}, "ERROR: Illegal resolution: palx");
        valid("language fr", {"--language", "fr"}, "OPTION: Set language to French (fr)");
        // Language codes are compared as typed: "de" is in the list of the message, yet "DE" is
        // refused.
        invalid("language DE", {"--language", "DE"},
                "ERROR: Unknown language DE\nUse one of the following 2 character codes:\n    de - German");
        valid("palette-file", {"--palette-file", "palette.ini"}, "OPTION: Loaded palette from palette.ini");
        invalid("palette-file missing", {"--palette-file", "none.ini"}, "ERROR: No palette file found at: none.ini");
        invalid("palette-file without Color_0", {"--palette-file", "nokey.ini"}, "ERROR: Not a valid palette file");
        // Here the option itself is valid. The run fails because the filter leaves no caption to
        // write, and the expected text comes without the usual "ERROR:" in front.
        invalid("forced-only without forced captions", {"--forced-only"}, "No forced subtitles found.");
        valid("swap", {"--swap"}, "OPTION: Swapping Cr/Cb components.");
        valid("fps-source auto", {"--fps-source", "AUTO"}, "OPTION: synchronize source framerate to auto");
        valid("fps-source 25p", {"--fps-source", "25p"}, "OPTION: synchronize source framerate to 25p");
        invalid("fps-source text", {"--fps-source", "fast"}, "ERROR: Invalid source framerate: fast");
        invalid("fps-source 0", {"--fps-source", "0"}, "ERROR: Invalid source framerate: 0");
        invalid("fps-source negative", {"--fps-source", "-25"}, "ERROR: Invalid source framerate: -25");
        // Times are counted in ticks of 1/90000 s, so at 90001 frames per second a frame would
        // last less than one tick and could not be represented.
        invalid("fps-source frame below a tick", {"--fps-source", "90001"}, "ERROR: Invalid source framerate: 90001");
        // Qt's conversion from text to double accepts "nan" and "inf", so checking that the text
        // is a number does not stop them. A NaN also compares false with any limit, which a simple
        // range check can miss.
        invalid("fps-source nan", {"--fps-source", "nan"}, "ERROR: Invalid source framerate: nan");
        valid("fps-target", {"--fps-source", "25", "--fps-target", "24p"},
              "OPTION: Converting framerate from 25fps to 23.976fps");
        invalid("fps-target 0", {"--fps-target", "0"}, "ERROR: Invalid target framerate: 0");
        invalid("fps-target inf", {"--fps-target", "inf"}, "ERROR: Invalid target framerate: inf");
        valid("delay 200", {"--delay", "200"}, "OPTION: Set delay to 200");
        // Just the minus sign is compared, since the figure after it depends on the frame grid the
        // delay is snapped to.
        valid("delay negative", {"--delay", "-200"}, "OPTION: Set delay to -");
        // The expected figures fit frames of 40 ms: 10 / 40 is a quarter of a frame and snaps to
        // 0, while 200 is exactly five frames.
        valid("delay snapped", {"--delay", "10"}, "OPTION: Set delay to 0");
        invalid("delay text", {"--delay", "soon"}, "ERROR: Illegal delay value: soon");
        // With 90 ticks to the millisecond this is 2700000000 ticks, more than the 2147483647 a
        // signed 32-bit int can hold. The next row, 1e300, is also beyond any 64-bit integer.
        invalid("delay overflow", {"--delay", "30000000"}, "ERROR: Illegal delay value: 30000000");
        invalid("delay huge", {"--delay", "1e300"}, "ERROR: Illegal delay value: 1e300");
        valid("minimum-time", {"--minimum-time", "480"}, "OPTION: Set minimum display time to 480");
        // 500 / 40 is 12.5 frames, which goes up to 13 and gives 520 ms; the 480 of the row before
        // is 12 whole frames and stays as it is.
        valid("minimum-time snapped", {"--minimum-time", "500"}, "OPTION: Set minimum display time to 520");
        invalid("minimum-time negative", {"--minimum-time", "-1"},
                "ERROR: Illegal value for minimum display time: -1");
        invalid("minimum-time overflow", {"--minimum-time", "1e12"},
                "ERROR: Illegal value for minimum display time: 1e12");
        valid("merge-time 200", {"--merge-time", "200"}, "OPTION: Set maximum merge time to 200");
        // Blanks around a number are accepted, and 0.004 ms is 0.36 of a tick, which rounds to 0.
        valid("merge-time rounds", {"--merge-time", " 0.004 "}, "OPTION: Set maximum merge time to 0");
        invalid("merge-time negative", {"--merge-time", "-5"}, "ERROR: Illegal value for maximum merge time: -5");
        invalid("merge-time overflow", {"--merge-time", "1e9"}, "ERROR: Illegal value for maximum merge time: 1e9");
        // Without an offset option the confirmation shows the default of 10 pixels.
        valid("move-in-ratio", {"--move-in-ratio", "2.35"}, "OPTION: Moving captions inside 2.35:1 plus/minus 10 pixels");
        valid("move-out-ratio with offset", {"--move-out-ratio", "2.4", "--move-y-offset", "-5"},
              "OPTION: Moving captions outside 2.4:1 plus/minus -5 pixels");
        // The two ratio options exclude each other, and the one given later on the command line is
        // used.
        valid("ratio group keeps the later", {"--move-in-ratio", "2.35", "--move-out-ratio", "2.4"},
              "OPTION: Moving captions outside 2.4:1 plus/minus 10 pixels");
        // This is 16/9 as closely as a double can hold it. The ratio of the screen itself is
        // refused, so an accepted ratio has to differ from it, as 2.35 and 2.4 do.
        invalid("ratio 16/9", {"--move-in-ratio", "1.7777777777777777"},
                "ERROR: Invalid screen ratio: 1.7777777777777777");
        invalid("ratio text", {"--move-out-ratio", "wide"}, "ERROR: Invalid screen ratio: wide");
        // Offsets are whole pixels; a fraction is an error and is not rounded.
        invalid("y offset not an integer", {"--move-in-ratio", "2.35", "--move-y-offset", "1.5"},
                "ERROR: Invalid pixel offset: 1.5");
        valid("move-x", {"--move-x", "left"}, "OPTION: Moving captions to the left plus/minus 10 pixels");
        // The value is accepted in upper case and shown in lower case, and the offset given
        // replaces the default of 10.
        valid("move-x with offset", {"--move-x", "CENTER", "--move-x-offset", "3"},
              "OPTION: Moving captions to the center plus/minus 3 pixels");
        invalid("move-x up", {"--move-x", "up"}, "ERROR: Invalid moveX command: up");
        invalid("x offset text", {"--move-x", "right", "--move-x-offset", "x"}, "ERROR: Invalid pixel offset: x");
        valid("crop-y 0", {"--crop-y", "0"}, "OPTION: Set crop offset to 0 lines");
        valid("crop-y 2", {"--crop-y", "2"}, "OPTION: Set crop offset to 2 lines");
        invalid("crop-y negative", {"--crop-y", "-1"}, "ERROR: Invalid crop y value: -1");
        valid("palette-mode", {"--palette-mode", "DITHER"}, "OPTION: Set palette mode to dither");
        invalid("palette-mode foo", {"--palette-mode", "foo"}, "ERROR: Invalid palette mode: foo");
        valid("verbatim", {"--verbatim"}, "OPTION: Enabled verbose output.");
        // The confirmations do not follow the order of the arguments: "--no-verbatim" comes first
        // on the command line, yet its line is printed last.
        valid("no-verbatim after verbatim", {"--no-verbatim", "--verbatim"},
              "OPTION: Enabled verbose output.\nOPTION: Disabled verbose output.");
        valid("filter LANCZOS3", {"--filter", "LANCZOS3"}, "OPTION: Set scaling filter to: Lanczos3");
        valid("filter b-spline", {"--filter", "b-spline"}, "OPTION: Set scaling filter to: B-spline");
        // The message shows "Foo" for "foo", so the value is brought to the spelling of the filter
        // names before it is compared. The same step lets LANCZOS3 match Lanczos3.
        invalid("filter foo", {"--filter", "foo"}, "ERROR: Invalid scaling filter: Foo");
        // The axis that is not given keeps the factor 1, and the confirmation shows the x factor
        // first.
        valid("scale-x", {"--scale-x", "1.5"}, "OPTION: Set free scaling factors to 1.5, 1");
        valid("scale-y", {"--scale-y", "0.5"}, "OPTION: Set free scaling factors to 1, 0.5");
        // A factor that is a valid number can still be refused: 3 is too large and 0.1 too small,
        // while 1.5 and 0.5 are accepted.
        invalid("scale-x above range", {"--scale-x", "3"}, "ERROR: Invalid x scaling factor: 3");
        invalid("scale-y below range", {"--scale-y", "0.1"}, "ERROR: Invalid y scaling factor: 0.1");
        invalid("scale-x text", {"--scale-x", "big"}, "ERROR: Invalid x scaling factor: big");
        valid("alpha-crop", {"--alpha-crop", "0"}, "OPTION: Set alpha cropping threshold to 0");
        invalid("alpha-crop 256", {"--alpha-crop", "256"},
                "ERROR: Illegal number range for alpha cropping threshold: 256");
        valid("export-palette", {"--export-palette"}, "OPTION: Export target palette in PGCEDit text format");
        valid("fix-invisible", {"--fix-invisible"}, "OPTION: Fix zero alpha frame palette for SUB/IDX and SUP/IFO");
        valid("force-all set", {"--force-all", "set"}, "OPTION: Set forced state of all captions to: set");
        valid("force-all CLEAR", {"--force-all", "CLEAR"}, "OPTION: Set forced state of all captions to: clear");
        // The expected text has no "ERROR:" in front, so the row relies on the exit code and on
        // standard error to show that the run failed.
        invalid("force-all yes", {"--force-all", "yes"}, "Invalid set state: yes");
    }

    // The options under test go in front of a conversion that works without them, so a failing row
    // can be put down to the options. The line is searched for within the stream because other
    // text surrounds it.
    void options()
    {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        const CommandLineResult result =
            cli.run(options + QStringList({QStringLiteral("-o"), QStringLiteral("out.sub"), QStringLiteral("in.sup")}),
                    folder.path());
        QCOMPARE(result.exitCode, exitCode);
        const QString& stream = exitCode ? result.standardError : result.standardOutput;
        QVERIFY2(stream.contains(line), qPrintable(result.standardOutput + result.standardError));
        // Ties the two files to the exit code in both directions: a valid option must not stop the
        // output, and a refused one must leave neither file behind.
        QCOMPARE(QFile::exists(path(QStringLiteral("out.sub"))), exitCode == 0);
        QCOMPARE(QFile::exists(path(QStringLiteral("out.idx"))), exitCode == 0);
    }

    // Covers the options whose effect is silence. "--no-export-palette" undoes the
    // "--export-palette" before it, so no out.txt may appear, and "keep" is no change of
    // resolution and gets no confirmation.
    void keepResolutionAndNoPaletteWritePrintNothing()
    {
        const CommandLineResult result =
            cli.run({QStringLiteral("--resolution"), QStringLiteral("keep"), QStringLiteral("--export-palette"),
                     QStringLiteral("--no-export-palette"), QStringLiteral("-o"), QStringLiteral("out.sub"),
                     QStringLiteral("in.sup")},
                    folder.path());
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.standardOutput.contains(QStringLiteral("Set resolution")));
        QVERIFY(!QFile::exists(path(QStringLiteral("out.txt"))));
    }

    // Without "filter" the filter is Bilinear, also over a stored one; the output mode of the target
    // replaces a stored one.
    void storedSettings()
    {
        // The first run is there to store two values that the second must not keep: the Mitchell
        // filter and the XML/PNG output mode.
        QCOMPARE(cli.run({QStringLiteral("--filter"), QStringLiteral("mitchell"), QStringLiteral("-o"),
                          QStringLiteral("out.xml"), QStringLiteral("in.sup")},
                         folder.path())
                     .exitCode,
                 0);
        {
            // The inner block ends the life of this object before the second run, so the settings
            // checked at the end are read through a new one.
            const QSettings stored(cli.settingsFile(), QSettings::IniFormat);
            QCOMPARE(stored.value(QStringLiteral("filter")).toString(), QStringLiteral("Mitchell"));
            QCOMPARE(stored.value(QStringLiteral("outputMode")).toString(), QStringLiteral("XML/PNG"));
        }
        // Loads the stored settings but names no filter, and the .sub target contradicts the
        // stored output mode. Both stored values are therefore in play when the run has to choose
        // its own.
        const CommandLineResult result = cli.run(
            {QStringLiteral("--load-settings"), QStringLiteral("-o"), QStringLiteral("out.sub"), QStringLiteral("in.sup")},
            folder.path());
        QCOMPARE(result.exitCode, 0);
        // The index shows that the format of the target was really written, not merely recorded in
        // the settings.
        QVERIFY(QFile::exists(path(QStringLiteral("out.idx"))));
        const QSettings stored(cli.settingsFile(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("filter")).toString(), QStringLiteral("Bilinear"));
        QCOMPARE(stored.value(QStringLiteral("outputMode")).toString(), QStringLiteral("SUB/IDX"));
    }
};

// Creates an application object without a GUI. The program under test runs as a process of its
// own, so the test needs no display.
QTEST_GUILESS_MAIN(TestCommandLineOptions)
#include "test_commandline_options.moc"
