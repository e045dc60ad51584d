/*
 * Turns an argument list into recorded option occurrences, positional arguments and error lines,
 * and prints a usage listing from the same option table. Sections, options and aliases are
 * registered first, because parsing looks each "--name" up in that table and stores its index. The
 * queries then read the occurrences, which stay in command-line order. Each parse discards the
 * previous results but keeps the registered options.
 */
#include "app/commandoptions.h"

#include <algorithm>

void CommandOptions::addSection(const QString& name)
{
    sections.append(name);
}

void CommandOptions::add(const QString& name, const QString& helpText, ValueKind kind, int group)
{
    // The section is the index of the latest one added, or -1 when none exists yet.
    options.append({name, QString(), helpText, kind, group, sections.size() - 1});
}

void CommandOptions::alias(const QString& name, const QString& aliasName)
{
    const int index = indexOf(name);
    if (index >= 0)
        options[index].aliasName = aliasName;
}

int CommandOptions::indexOf(const QString& name) const
{
    for (int i = 0; i < options.size(); ++i) {
        // Without the emptiness check, a bare "--" would look up an empty name and match the first
        // option that has no alias.
        if (options[i].name == name || (!options[i].aliasName.isEmpty() && options[i].aliasName == name))
            return i;
    }
    return -1;
}

void CommandOptions::parse(const QStringList& arguments)
{
    occurrences.clear();
    positionalArguments.clear();
    unrecognized.clear();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('-'))) {
            positionalArguments.append(argument);
            continue;
        }
        // A single-dash argument such as "-x" gets -1 without a lookup, so it is reported as
        // unrecognized.
        const int option = argument.startsWith(QLatin1String("--")) ? indexOf(argument.mid(2)) : -1;
        if (option < 0) {
            unrecognized.append(QStringLiteral("Unrecognized option: %1").arg(argument));
            continue;
        }
        QString value;
        if (options[option].kind == ValueRequired) {
            // This check precedes the group handling, so an option lacking its value is not
            // recorded and displaces no other group member.
            if (i + 1 >= arguments.size()) {
                unrecognized.append(QStringLiteral("Missing value for option: %1").arg(argument));
                continue;
            }
            // Advancing i consumes the value, so the loop does not examine it as an argument of
            // its own.
            value = arguments[++i];
        }
        const int group = options[option].group;
        if (group > 0) {
            // The later member of an exclusive group replaces the earlier ones.
            occurrences.erase(std::remove_if(occurrences.begin(), occurrences.end(),
                                             [&](const Occurrence& o) {
                                                 // Repeats of the same option survive so that count()
                                                 // stays right: with a and b in one group, "--a --b
                                                 // --b" leaves two occurrences of b.
                                                 return o.option != option && options[o.option].group == group;
                                             }),
                              occurrences.end());
        }
        occurrences.append({option, value});
    }
}

QMap<QString, QString> CommandOptions::parameters() const
{
    QMap<QString, QString> found;
    for (const Occurrence& occurrence : occurrences)
        found.insert(options[occurrence.option].name, occurrence.value);
    return found;
}

int CommandOptions::count(const QString& name) const
{
    // An unknown name gives -1, which no occurrence holds, so the count is 0.
    const int option = indexOf(name);
    return int(std::count_if(occurrences.begin(), occurrences.end(),
                             [option](const Occurrence& o) { return o.option == option; }));
}

QString CommandOptions::value(const QString& name) const
{
    const int option = indexOf(name);
    for (int i = occurrences.size() - 1; i >= 0; --i) {
        if (occurrences[i].option == option)
            return occurrences[i].value;
    }
    return QString();
}

bool CommandOptions::showUnrecognizedWarning(QTextStream& stream) const
{
    for (const QString& line : unrecognized)
        stream << line << '\n';
    stream.flush();
    return !unrecognized.isEmpty();
}

void CommandOptions::showUsage(QTextStream& stream) const
{
    QStringList names;
    int width = 0;
    for (const Option& option : options) {
        QString name = QStringLiteral("  --") + option.name;
        if (!option.aliasName.isEmpty())
            name += QStringLiteral(", --") + option.aliasName;
        if (option.kind == ValueRequired)
            name += QStringLiteral(" <value>");
        width = std::max(width, int(name.size()));
        names.append(name);
    }
    // Two spaces separate the longest name from the help text: "  --delay <value>" has 17
    // characters, making the column start at 19.
    width += 2;
    // Starting at -1 lists the options added before any section first, without a heading.
    for (int section = -1; section < sections.size(); ++section) {
        bool headed = false;
        for (int i = 0; i < options.size(); ++i) {
            if (options[i].section != section)
                continue;
            // The heading waits for the section's first option, so an empty section prints
            // nothing.
            if (!headed && section >= 0)
                stream << '\n' << sections[section] << ":\n";
            headed = true;
            // A tab in a help text starts a new line of the description column.
            QStringList lines;
            for (const QString& piece : options[i].helpText.split(QLatin1Char('\t'))) {
                if (!piece.trimmed().isEmpty())
                    lines.append(piece.trimmed());
            }
            // value(0) yields an empty string when there is no help text, where indexing would be
            // out of range.
            stream << names[i].leftJustified(width) << lines.value(0) << '\n';
            for (int line = 1; line < lines.size(); ++line)
                stream << QString(width, QLatin1Char(' ')) << lines[line] << '\n';
        }
    }
    stream.flush();
}
