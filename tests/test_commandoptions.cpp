/*
 * Checks the command line parser from both ends: what it makes of an argument list, and what it
 * prints for the user. The helpers build one small option set, put a program name in front of the
 * arguments and parse them; the tests then read counts, values, positional arguments and the
 * warning text from the result. Options have to be registered before parsing, so each test goes
 * through the same setup. The last test skips parsing and looks only at the layout of the usage
 * text.
 */
#include "app/commandoptions.h"

#include <QtTest>

// A small vocabulary shaped like the program's: a flag with an alias, value options, an exclusive
// group and an aliased output option in a later section.
static void addOptions(CommandOptions& options)
{
    // Options belong to the section added last before them, so the order of these calls decides
    // where each one is listed in the usage text.
    options.addSection(QStringLiteral("Options"));
    options.add(QStringLiteral("h"), QStringLiteral("\tList options"));
    // The first name stays the main one: a lookup works with either name, but parameters() lists
    // the option under "h".
    options.alias(QStringLiteral("h"), QStringLiteral("help"));
    options.add(QStringLiteral("delay"), QStringLiteral("\tSet delay in ms. Default: 0.0. "),
                CommandOptions::ValueRequired);
    // The trailing 1 is the exclusive group. Two options with the same group number cannot both
    // stay set, see exclusiveGroupKeepsTheLater().
    options.add(QStringLiteral("move-in-ratio"), QStringLiteral("\tIn."), CommandOptions::ValueRequired, 1);
    options.add(QStringLiteral("move-out-ratio"), QStringLiteral("\tOut."), CommandOptions::ValueRequired, 1);
    // The first tab leads from the name to the help column; the second one breaks the text into a
    // further line.
    options.add(QStringLiteral("verbatim"), QStringLiteral("\tFirst line. \tSecond line."));
    options.addSection(QStringLiteral("Output"));
    options.add(QStringLiteral("o"), QStringLiteral("\tSpecify output file."), CommandOptions::ValueRequired);
    options.alias(QStringLiteral("o"), QStringLiteral("output"));
}

// The parser expects the program name as the first argument, as in argv. Without it the first real
// argument would be taken for the name and be lost to the test.
static CommandOptions parsed(const QStringList& arguments)
{
    CommandOptions options;
    addOptions(options);
    options.parse(QStringList(QStringLiteral("tindrel++")) + arguments);
    return options;
}

// Returns the warning text and, when a pointer is given, also whether there was anything to warn
// about. The two are separate results, so a test can check that they agree.
static QString warningOf(const CommandOptions& options, bool* any = nullptr)
{
    QString text;
    QTextStream stream(&text);
    const bool result = options.showUnrecognizedWarning(stream);
    if (any)
        *any = result;
    return text;
}

class TestCommandOptions : public QObject
{
    Q_OBJECT

private slots:
    // Trace: in.sup is positional, --delay takes -200, and --output takes --verbatim. As
    // --verbatim has been used up as a value, its own count stays 0.
    void valuesAndPositionals()
    {
        const CommandOptions options =
            parsed({QStringLiteral("in.sup"), QStringLiteral("--delay"), QStringLiteral("-200"),
                    QStringLiteral("--output"), QStringLiteral("--verbatim")});
        // The value is the next argument as it stands, even when it looks like an option.
        QCOMPARE(options.value(QStringLiteral("delay")), QStringLiteral("-200"));
        QCOMPARE(options.value(QStringLiteral("o")), QStringLiteral("--verbatim"));
        QCOMPARE(options.value(QStringLiteral("output")), QStringLiteral("--verbatim"));
        QCOMPARE(options.count(QStringLiteral("verbatim")), 0);
        QCOMPARE(options.positional(), QStringList({QStringLiteral("in.sup")}));
        // The value given through --output appears under "o", so code that walks through
        // parameters() needs to know the main names only.
        QCOMPARE(options.parameters().keys(), QStringList({QStringLiteral("delay"), QStringLiteral("o")}));
        // Starts as true so that the false checked below can only come from the call.
        bool any = true;
        QVERIFY(warningOf(options, &any).isEmpty());
        QVERIFY(!any);
    }

    // Both spellings feed one counter: --h and --help together give 2, whichever name is asked
    // for. A repeated value option counts twice, but its later value replaces the first.
    void countsIncludeAliasesAndLastWins()
    {
        const CommandOptions options = parsed({QStringLiteral("--h"), QStringLiteral("--help"),
                                               QStringLiteral("--delay"), QStringLiteral("1"),
                                               QStringLiteral("--delay"), QStringLiteral("2")});
        QCOMPARE(options.count(QStringLiteral("h")), 2);
        QCOMPARE(options.count(QStringLiteral("help")), 2);
        QCOMPARE(options.count(QStringLiteral("delay")), 2);
        QCOMPARE(options.value(QStringLiteral("delay")), QStringLiteral("2"));
        QCOMPARE(options.parameters().value(QStringLiteral("delay")), QStringLiteral("2"));
        // Asking for a name that was never registered is allowed and gives 0.
        QCOMPARE(options.count(QStringLiteral("nothing-like-it")), 0);
    }

    // Both orders are tested, so a parser that always preferred one of the two options would fail
    // one row.
    void exclusiveGroupKeepsTheLater_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("dropped");
        QTest::newRow("in then out") << QStringList({"--move-in-ratio", "2.35", "--move-out-ratio", "2.4"})
                                     << "move-out-ratio" << "move-in-ratio";
        QTest::newRow("out then in") << QStringList({"--move-out-ratio", "2.4", "--move-in-ratio", "2.35"})
                                     << "move-in-ratio" << "move-out-ratio";
    }

    void exclusiveGroupKeepsTheLater()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, kept);
        QFETCH(QString, dropped);
        const CommandOptions options = parsed(arguments);
        // The dropped option must look as if it had never been given: count 0 and no entry in
        // parameters(). For "in then out" that is move-in-ratio, although it was read first with a
        // valid value.
        QCOMPARE(options.count(kept), 1);
        QCOMPARE(options.count(dropped), 0);
        QVERIFY(!options.parameters().contains(dropped));
    }

    void unrecognized_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("warning");
        QTest::newRow("unknown long") << QStringList({"--frobnicate", "in.sup"})
                                      << "Unrecognized option: --frobnicate\n";
        QTest::newRow("single dash") << QStringList({"-x", "in.sup"}) << "Unrecognized option: -x\n";
        // Only -o is reported; the b.sub after it brings no warning of its own.
        QTest::newRow("second -o") << QStringList({"--output", "a.sub", "-o", "b.sub"})
                                   << "Unrecognized option: -o\n";
        QTest::newRow("lone dash") << QStringList({"-"}) << "Unrecognized option: -\n";
        // An option at the end with no argument left for its value gets a different message from
        // an unknown option.
        QTest::newRow("value missing at the end") << QStringList({"in.sup", "--delay"})
                                                  << "Missing value for option: --delay\n";
        // A value has to be a separate argument. With an equals sign the whole text counts as the
        // name, so it matches nothing and is reported in full.
        QTest::newRow("name=value") << QStringList({"--delay=5"}) << "Unrecognized option: --delay=5\n";
    }

    void unrecognized()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, warning);
        const CommandOptions options = parsed(arguments);
        // The opposite start value to the one in valuesAndPositionals(), so here the true has to
        // come from the call.
        bool any = false;
        QCOMPARE(warningOf(options, &any), warning);
        QVERIFY(any);
    }

    void noOptionsGivesEmptyParameters()
    {
        const CommandOptions options = parsed({QStringLiteral("a.sup"), QStringLiteral("b.sup")});
        QVERIFY(options.parameters().isEmpty());
        QCOMPARE(options.positional().size(), 2);
    }

    void usageListsSectionsAndWrapsAtTabs()
    {
        CommandOptions options;
        addOptions(options);
        QString text;
        QTextStream stream(&text);
        options.showUsage(stream);
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.value(1), QStringLiteral("Options:"));
        QVERIFY(lines.value(2).startsWith(QStringLiteral("  --h, --help ")));
        QVERIFY(lines.value(2).endsWith(QStringLiteral("List options")));
        // The tab inside a help text continues it on a new line in the same column.
        const int first = lines.indexOf(QRegularExpression(QStringLiteral("^  --verbatim +First line\\.$")));
        // indexOf() gives -1 when no line matches, and the checks below would then look at the
        // wrong lines.
        QVERIFY(first > 0);
        QCOMPARE(lines.value(first + 1).trimmed(), QStringLiteral("Second line."));
        // The S of "Second" has to stand exactly below the F of "First", which proves the indent
        // that trimmed() removed one line above.
        QCOMPARE(lines.value(first + 1).indexOf(QLatin1Char('S')), lines.value(first).indexOf(QLatin1Char('F')));
        // Options that need a value show <value> after their last name; the blank between names
        // and help is left out of the check.
        QVERIFY(text.contains(QStringLiteral("\nOutput:\n  --o, --output <value>")));
        QVERIFY(text.contains(QStringLiteral("--delay <value>")));
    }
};

QTEST_GUILESS_MAIN(TestCommandOptions)
#include "test_commandoptions.moc"
