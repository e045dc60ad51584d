#ifndef TINDREL_APP_COMMANDOPTIONS_H
#define TINDREL_APP_COMMANDOPTIONS_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

// The command line's option parser. Options are written "--name"; an option that takes a value takes
// the next argument exactly as it stands (so "--delay -200" works). Arguments that are neither options
// nor option values are positional. Anything else that begins with "-" is unrecognized.
class CommandOptions
{
public:
    enum ValueKind { NoValue, ValueRequired };

    // Options added after this belong to the section, for the usage listing.
    void addSection(const QString& name);
    // group > 0 puts the option in an exclusive group: of its members only the last one given counts.
    void add(const QString& name, const QString& helpText, ValueKind kind = NoValue, int group = 0);
    // A second name for an option already added.
    void alias(const QString& name, const QString& aliasName);

    // The first element is the program path and is not looked at.
    void parse(const QStringList& arguments);

    // Every option found, by its own name (not the alias), with the value of its last occurrence.
    QMap<QString, QString> parameters() const;
    QStringList positional() const { return positionalArguments; }
    // How often the option was given, under its name or its alias.
    int count(const QString& name) const;
    // The value of the option's last occurrence; empty when it was not given or takes no value.
    QString value(const QString& name) const;

    // Writes one line per unrecognized argument; returns whether there was any.
    bool showUnrecognizedWarning(QTextStream& stream) const;
    // The sections with their options and help texts.
    void showUsage(QTextStream& stream) const;

private:
    struct Option
    {
        QString name;
        QString aliasName;
        QString helpText;
        ValueKind kind;
        int group;
        int section;
    };
    struct Occurrence
    {
        int option;
        QString value;
    };

    int indexOf(const QString& name) const;

    QStringList sections;
    QVector<Option> options;
    QVector<Occurrence> occurrences;
    QStringList positionalArguments;
    QStringList unrecognized;
};

#endif
