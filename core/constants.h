#ifndef TINDREL_CORE_CONSTANTS_H
#define TINDREL_CORE_CONSTANTS_H

#include <QRegExp>
#include <QString>
#include <QStringList>
#include <QVector>

// Program-wide read-only constants. List positions are the enumeration values the conversion core
// stores: a filter, palette mode, output mode or resolution is an index into its name list, and a
// language is a row of the language table.

extern const QString programName;
extern const QString programNameVersion;
extern const QString creditsLine;
extern const QString oldSettingsFileName;
extern const QString settingsFileName;

extern const QStringList scalingFilterNames;
extern const QStringList paletteModeNames;
extern const QStringList outputModeNames;
extern const QStringList resolutionNames;
extern const QStringList resolutionLongNames;
extern const QVector<QVector<int>> resolutionSizes;

// Rows of {English name, ISO 639-1 code, ISO 639-2 code}.
extern const QVector<QVector<QString>> languageTable;

extern const QVector<uchar> defaultPaletteRed;
extern const QVector<uchar> defaultPaletteGreen;
extern const QVector<uchar> defaultPaletteBlue;
extern const QVector<uchar> defaultPaletteAlpha;

// hours:minutes:seconds followed by a colon or dot and milliseconds (or frames).
extern const QRegExp timePattern;

// Error-diffusion weights of a 3x3 grid centred on the current pixel, row by row; divided by 16.
extern const QVector<int> ditherWeights;

#endif
