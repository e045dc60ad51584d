/*
 * Lets the user edit the conversion settings on working copies held by the dialog. The constructor
 * copies them from the processor, and the text and toggle handlers change the copies while the
 * user types or clicks. Enter in a field commits it, which rewrites its text from the working
 * value. OK alone hands the working set to the processor for the conversion; Store and Restore
 * exchange it with the saved settings. Times are 90 kHz ticks shown as milliseconds and are tied
 * to the frame grid of the target rate, so the rate has to be settled before the times are read or
 * snapped.
 */
#include "app/conversiondialog.h"

#include "core/constants.h"
#include "core/subpicture.h"
#include "core/timeutil.h"
#include "processor/conversionlimits.h"
#include "processor/settingsfile.h"
#include "widgets/inputfeedback.h"
#include "widgets/modalcalls.h"

#include "ui_conversiondialog.h"

#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLocale>
#include <QRegExp>
#include <QRegExpValidator>
#include <QSettings>
#include <QVariant>

#include <cmath>

namespace {

// 90 kHz ticks as milliseconds in plain decimals (never with an exponent): at least six significant
// digits, and as many more as it takes to read back (times 90, truncated toward zero) as the same ticks,
// so that a field showing a working value keeps it when it is committed.
QString millisecondsText(qint64 ticks)
{
    const double ms = ticks / 90.0;
    // For 3003 ticks, ms is 33.3666..., which has two integer digits, so the search starts at four
    // decimals. That gives 33.3667, and 33.3667 * 90 truncates to 3003, so the first try is kept.
    const int integerDigits = QString::number(qAbs(qint64(ms))).size();
    QString text;
    for (int decimals = qMax(0, 6 - integerDigits); decimals <= 9; ++decimals) {
        // Rounded away from zero, so that the truncating read-back cannot fall short of the ticks.
        const double scale = std::pow(10.0, decimals);
        // One tick is 0.0111... ms. Rounded to nearest at five decimals it would be 0.01111, which
        // reads back as 0.9999 and truncates to 0; rounded away from zero it is 0.01112, which
        // reads back as 1.
        const double away = (ticks < 0 ? std::floor(ms * scale) : std::ceil(ms * scale)) / scale;
        text = QString::number(away, 'f', decimals);
        if (qint64(text.toDouble() * 90.0) == ticks)
            break;
    }
    // Zeros are stripped only behind a decimal point. 9000000 ticks give "100000" with no
    // decimals, and stripping that would leave "1". 45000 ticks give "500.000", which becomes
    // "500".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

// Six significant digits without trailing zeros, so 1.0 shows as "1". commitScale writes the same
// form, so a committed field looks like a freshly filled one.
QString factorText(double factor)
{
    return QString::number(factor, 'g', 6);
}

// Sets no range. The limits are applied where the text is read: checkScale and commitScale for
// factors, the frame grid functions for times. The parent owns the validator.
QDoubleValidator* numberValidator(QObject* parent)
{
    auto* validator = new QDoubleValidator(parent);
    // The values are read in the C locale whatever the user's locale is.
    validator->setLocale(QLocale::c());
    return validator;
}

// The whole text has to match: a decimal number with a digit on both sides of the point, or one of
// the lower-case names. This limits what can be typed; whether the rate is usable is decided by
// parseFps and isUsableFrameRate.
QRegExpValidator* framerateValidator(QObject* parent)
{
    return new QRegExpValidator(QRegExp(QStringLiteral("[0-9]+([.][0-9]+)?|pal|25p|ntsc|30p|24p|50i|60i")), parent);
}

} // namespace

ConversionDialog::ConversionDialog(QWidget* parent, SubtitleProcessor* processor, QSettings* settings)
    : QDialog(parent), ui(new Ui_ConversionDialog), processor(processor), settings(settings)
{
    // Has to come first, since it creates the widgets used below. It also connects the slots named
    // on_<widget>_<signal>, so renaming a widget or such a slot breaks the connection without a
    // compile error.
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    sourceFramerateValidator = framerateValidator(this);
    targetFramerateValidator = framerateValidator(this);
    ui->sourceFramerateComboBox->setValidator(sourceFramerateValidator);
    ui->targetFramerateComboBox->setValidator(targetFramerateValidator);
    // An editable combo box completes typed text from its items by default, which would turn a
    // partly typed rate into a listed one and run the rate check on it.
    ui->sourceFramerateComboBox->setCompleter(nullptr);
    ui->targetFramerateComboBox->setCompleter(nullptr);
    scaleXValidator = numberValidator(this);
    scaleYValidator = numberValidator(this);
    delayValidator = numberValidator(this);
    minTimeValidator = numberValidator(this);
    ui->scaleXLineEdit->setValidator(scaleXValidator);
    ui->scaleYLineEdit->setValidator(scaleYValidator);
    ui->delayLineEdit->setValidator(delayValidator);
    ui->minTimeLineEdit->setValidator(minTimeValidator);

    convertResolution = processor->convertResolution;
    // Without a loaded subpicture there is no stream size to start from, so the processor's target
    // resolution is used then too.
    if (convertResolution || processor->frameCount() <= 0) {
        resolution = processor->resolutionTrg;
    } else {
        // Start from the resolution the stream already has.
        const SubPicture* first = processor->sourceSubPicture(0);
        resolution = SubtitleProcessor::resolutionForSize(first->screenWidth, first->screenHeight);
    }

    moveCaptions = processor->moveCaptions;
    // Stays disabled until enableOptionMove is called. on_okButton_clicked looks at the enabled
    // state to decide whether moveCaptions is written back.
    ui->applyMoveAllSettingsCheckBox->setEnabled(false);
    ui->applyMoveAllSettingsCheckBox->setChecked(moveCaptions);

    delayPTS = processor->delayPTS;
    // Uses the processor's rate because the dialog's own fpsTrg is assigned only further down. A
    // time that cannot be put on the grid is kept as it is.
    minTimePTS = frameGridTicks(processor->minTimePTS, processor->fpsTrg, false).value_or(processor->minTimePTS);
    convertFPS = processor->convertFPS;
    applyFreeScale = processor->applyFreeScale;
    fixShortFrames = processor->fixShortFrames;
    fpsSrc = processor->fpsSrc;
    fpsTrg = processor->fpsTrg;
    freeScaleX = processor->freeScaleX;
    freeScaleY = processor->freeScaleY;
    fpsSrcCertain = processor->fpsSrcCertain;
    forceAll = processor->forceAll;

    // Taken before a check has coloured a field, so it holds the normal look that the handlers put
    // back.
    okPalette = ui->scaleXLineEdit->palette();
    errorPalette = errorInputPalette();
    warnPalette = warningInputPalette();
    fillDialog();
}

ConversionDialog::~ConversionDialog()
{
    delete ui;
}

void ConversionDialog::enableOptionMove(bool enabled)
{
    ui->applyMoveAllSettingsCheckBox->setEnabled(enabled);
}

// Shows the working values in the widgets without changing them. The constructor, Restore and
// Reset call it after they have set those values.
void ConversionDialog::fillDialog()
{
    QWidget* const quiet[] = {ui->resolutionComboBox,       ui->convertResolutionCheckBox, ui->delayLineEdit,
                              ui->changeFrameRateCheckBox,  ui->sourceFramerateComboBox,   ui->targetFramerateComboBox,
                              ui->minTimeLineEdit,          ui->fixTooShortFramesCheckBox, ui->scaleCheckBox,
                              ui->scaleXLineEdit,           ui->scaleYLineEdit};
    // With signals on, filling would overwrite what is being shown: selecting a resolution, for
    // instance, replaces fpsTrg with that resolution's default rate, and a changed source rate
    // text clears fpsSrcCertain.
    for (QWidget* widget : quiet)
        widget->blockSignals(true);

    ui->resolutionComboBox->setCurrentIndex(resolution);
    ui->resolutionComboBox->setEnabled(convertResolution);
    ui->convertResolutionCheckBox->setChecked(convertResolution);

    ui->delayLineEdit->setText(millisecondsText(delayPTS));

    ui->changeFrameRateCheckBox->setChecked(convertFPS);
    selectFramerate(ui->sourceFramerateComboBox, fpsSrc, 5);
    ui->sourceFramerateComboBox->setEnabled(convertFPS);
    selectFramerate(ui->targetFramerateComboBox, fpsTrg, 5);
    ui->targetFramerateComboBox->setEnabled(true);

    ui->minTimeLineEdit->setText(millisecondsText(minTimePTS));
    ui->minTimeLineEdit->setEnabled(fixShortFrames);
    ui->fixTooShortFramesCheckBox->setEnabled(true);
    ui->fixTooShortFramesCheckBox->setChecked(fixShortFrames);

    ui->scaleCheckBox->setChecked(applyFreeScale);
    ui->scaleXLineEdit->setText(factorText(freeScaleX));
    ui->scaleYLineEdit->setText(factorText(freeScaleY));
    ui->scaleXLineEdit->setEnabled(applyFreeScale);
    ui->scaleYLineEdit->setEnabled(applyFreeScale);

    // This box is not among the blocked ones; its handler merely stores the same index in forceAll
    // again.
    ui->forceFlagsComboBox->setCurrentIndex(forceAll);

    for (QWidget* widget : quiet)
        widget->blockSignals(false);
}

// Selects the item that shows fps with the given number of significant digits; with no such item
// nothing is selected and the field is empty.
void ConversionDialog::selectFramerate(QComboBox* field, double fps, int precision)
{
    // Matches by text, so a rate with more digits still finds its item: 24000/1001 with five
    // digits is "23.976". The target rate handler receives the new text if signals are not
    // blocked.
    const int index = field->findText(QString::number(fps, 'g', precision));
    field->setCurrentIndex(index);
    // A typed text stays when the index does not change.
    field->setEditText(index >= 0 ? field->itemText(index) : QString());
}

bool ConversionDialog::isAcceptable(QLineEdit* field) const
{
    // validate() takes its arguments by non-const reference, so it gets local copies. An
    // unfinished entry such as "-" is Intermediate and therefore not acceptable.
    QString text = field->text();
    int position = 0;
    return field->validator()->validate(text, position) == QValidator::Acceptable;
}

// Runs on each text change and stores a readable time at once, already on the frame grid. A
// refused text leaves value at its last good state, and an unfinished one leaves the colour as it
// was too.
void ConversionDialog::checkTime(QLineEdit* field, int& value, bool negativeAllowed)
{
    if (field->text().isEmpty()) {
        field->setPalette(errorPalette);
        return;
    }
    if (!isAcceptable(field))
        return;
    // The validator lets group separators pass ("1,000"), which no number reading takes.
    const std::optional<int> ticks = frameGridTicksFromText(field->text(), fpsTrg, negativeAllowed);
    if (!ticks) {
        field->setPalette(errorPalette);
        return;
    }
    value = *ticks;
    // Compares texts, not numbers. The warning colour tells that a commit will rewrite the field:
    // either the time was moved to the grid or it is merely written differently, as "400.0" is for
    // 400 ms.
    field->setPalette(field->text() == millisecondsText(value) ? okPalette : warnPalette);
}

void ConversionDialog::commitTime(QLineEdit* field, int& value, bool negativeAllowed)
{
    // editingFinished is also emitted when the field loses focus. The flag is set only by
    // keyPressEvent, so leaving a field does not rewrite it.
    if (!enterPressed)
        return;
    // The text of the working value is not read again: it stands for that value already.
    if (field->text() != millisecondsText(value) && isAcceptable(field)) {
        if (const std::optional<int> ticks = frameGridTicksFromText(field->text(), fpsTrg, negativeAllowed))
            value = *ticks;
    }
    // Rewriting the text can run checkTime through textChanged, so the palette is set after it. If
    // the entry was refused, this brings the last good value back into the field.
    field->setText(millisecondsText(value));
    field->setPalette(okPalette);
}

void ConversionDialog::checkScale(QLineEdit* field, double& factor)
{
    if (field->text().isEmpty()) {
        field->setPalette(errorPalette);
        return;
    }
    const double x = field->text().toDouble();
    // A factor outside the limits is only marked here and the previous one stays, since it may be
    // half typed. commitScale clamps such a number instead.
    if (x >= processor->minScale && x <= processor->maxScale) {
        factor = x;
        field->setPalette(okPalette);
    } else {
        field->setPalette(errorPalette);
    }
}

void ConversionDialog::commitScale(QLineEdit* field, double& factor)
{
    if (!enterPressed)
        return;
    bool isNumber = false;
    const double x = field->text().toDouble(&isNumber);
    if (isAcceptable(field) && isNumber && std::isfinite(x))
        factor = qBound(processor->minScale, x, processor->maxScale);
    // A changed text runs checkScale, which reads the shown digits back into the factor: 1.2345678
    // is shown as "1.23457" and becomes 1.23457.
    field->setText(factorText(factor));
    field->setPalette(okPalette);
}

// An unusable rate is dropped and the last usable one is shown again.
void ConversionDialog::commitSourceFramerate()
{
    if (!enterPressed)
        return;
    double rate = SubtitleProcessor::parseFps(ui->sourceFramerateComboBox->currentText());
    if (isUsableFrameRate(rate))
        fpsSrc = rate;
    else
        rate = fpsSrc;
    ui->sourceFramerateComboBox->setEditText(QString::number(rate, 'g', 6));
    ui->sourceFramerateComboBox->setPalette(okPalette);
    // Once the field was committed the rate counts as the user's, so Restore may replace it with
    // the stored one.
    fpsSrcCertain = false;
}

void ConversionDialog::commitTargetFramerate()
{
    if (!enterPressed)
        return;
    double rate = SubtitleProcessor::parseFps(ui->targetFramerateComboBox->currentText());
    if (isUsableFrameRate(rate))
        fpsTrg = rate;
    else
        rate = fpsTrg;
    // The new text runs the target rate check, which can set the warning colour because the times
    // are not yet on the new grid. The palette is therefore set afterwards, and the times are
    // moved below.
    ui->targetFramerateComboBox->setEditText(QString::number(rate, 'g', 6));
    ui->targetFramerateComboBox->setPalette(okPalette);
    // fpsTrg already holds the new rate here. A time that has no place on the new grid stays
    // unchanged.
    delayPTS = frameGridTicks(delayPTS, fpsTrg, true).value_or(delayPTS);
    minTimePTS = frameGridTicks(minTimePTS, fpsTrg, false).value_or(minTimePTS);
    ui->delayLineEdit->setText(millisecondsText(delayPTS));
    ui->minTimeLineEdit->setText(millisecondsText(minTimePTS));
}

// Enter inside one of the listed fields commits that field and goes no further; passed on to
// QDialog, it would press the default button. With the focus elsewhere it keeps its usual meaning.
void ConversionDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        struct Commit
        {
            QWidget* field;
            void (ConversionDialog::*commit)();
        };
        const Commit commits[] = {{ui->delayLineEdit, &ConversionDialog::on_delayLineEdit_editingFinished},
                                  {ui->minTimeLineEdit, &ConversionDialog::on_minTimeLineEdit_editingFinished},
                                  {ui->scaleXLineEdit, &ConversionDialog::on_scaleXLineEdit_editingFinished},
                                  {ui->scaleYLineEdit, &ConversionDialog::on_scaleYLineEdit_editingFinished},
                                  {ui->sourceFramerateComboBox, &ConversionDialog::commitSourceFramerate},
                                  {ui->targetFramerateComboBox, &ConversionDialog::commitTargetFramerate}};
        for (const Commit& commit : commits) {
            if (commit.field->hasFocus()) {
                // Set only for the duration of this call. An editingFinished signal that the line
                // edit sends itself arrives with the flag off and does nothing, so the commit
                // happens once, and also for text the validator does not accept.
                enterPressed = true;
                (this->*commit.commit)();
                enterPressed = false;
                event->accept();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

// The check comes before the first write, so a refused delay leaves the processor untouched and
// the dialog open.
void ConversionDialog::on_okButton_clicked()
{
    // The target rate may have changed since the times were last put on a frame grid.
    const int delay = frameGridTicks(delayPTS, fpsTrg, true).value_or(delayPTS);
    const int minTime = frameGridTicks(minTimePTS, fpsTrg, false).value_or(minTimePTS);
    if (processor->frameCount() > 0) {
        const qint64 firstStart = processor->sourceSubPicture(0)->startTime;
        // With a first start of 9000 ticks (100 ms), a delay of -100 ms gives 0 and passes, while
        // -200 ms gives -9000 and is refused. The sum is made in 64 bits.
        if (firstStart + delay < 0) {
            warningBox(this, QStringLiteral("Warning!"),
                       QStringLiteral("First subpicture has timestamp of %1.\nDelay value of %2 is insufficient to "
                                      "correct this.")
                           .arg(formatTimestamp(firstStart), millisecondsText(delay)));
            return;
        }
    }

    // The source rate, the resolution and the scale factors are handed over only when their option
    // is on; otherwise the processor keeps its own. The target rate and both times are written in
    // either case.
    processor->convertFPS = convertFPS;
    if (convertFPS)
        processor->fpsSrc = fpsSrc;
    processor->fpsTrg = fpsTrg;
    processor->delayPTS = delay;
    processor->fixShortFrames = fixShortFrames;
    processor->minTimePTS = minTime;
    processor->convertResolution = convertResolution;
    if (convertResolution)
        processor->resolutionTrg = resolution;
    processor->applyFreeScale = applyFreeScale;
    if (applyFreeScale) {
        processor->freeScaleX = freeScaleX;
        processor->freeScaleY = freeScaleY;
    }
    processor->forceAll = forceAll;
    if (ui->applyMoveAllSettingsCheckBox->isEnabled())
        processor->moveCaptions = moveCaptions;
    accept();
}

void ConversionDialog::on_cancelButton_clicked()
{
    reject();
}

// Does nothing when the dialog was created without settings.
void ConversionDialog::storeValue(const QString& key, const QVariant& value)
{
    if (settings)
        storeSetting(*settings, key, value);
}

// Takes the texts as they stand, so a value typed but not committed is stored too.
void ConversionDialog::on_storeButton_clicked()
{
    storeValue(QStringLiteral("convertFPS"), convertFPS);
    if (convertFPS) {
        const double rate = SubtitleProcessor::parseFps(ui->sourceFramerateComboBox->currentText());
        if (isUsableFrameRate(rate)) {
            fpsSrc = rate;
            storeValue(QStringLiteral("fpsSrc"), rate);
        }
    }
    // The target rate is taken before the times, because both are put on the grid of fpsTrg. An
    // unusable rate is not stored, and the times then follow the last usable one.
    const double rate = SubtitleProcessor::parseFps(ui->targetFramerateComboBox->currentText());
    if (isUsableFrameRate(rate)) {
        fpsTrg = rate;
        storeValue(QStringLiteral("fpsTrg"), rate);
    }

    // A delay that cannot be read leaves both the working value and the stored one alone.
    if (const std::optional<int> ticks = frameGridTicksFromText(ui->delayLineEdit->text(), fpsTrg, true)) {
        delayPTS = *ticks;
        storeValue(QStringLiteral("delayPTS"), delayPTS);
    }
    storeValue(QStringLiteral("fixShortFrames"), fixShortFrames);
    bool ok = false;
    // The text is read here, not by frameGridTicksFromText, so that the fraction can be cut off
    // first: "500.7" counts as 500 ms, or 45000 ticks, before it goes on the grid. Unreadable text
    // skips the storing.
    const double ms = ui->minTimeLineEdit->text().toDouble(&ok);
    // The minimum time is stored in whole milliseconds.
    if (const std::optional<int> ticks =
            ok ? frameGridTicksFromMilliseconds(std::trunc(ms), fpsTrg, false) : std::nullopt) {
        minTimePTS = *ticks;
        storeValue(QStringLiteral("minTimePTS"), minTimePTS);
    }

    storeValue(QStringLiteral("convertResolution"), convertResolution);
    if (convertResolution)
        storeValue(QStringLiteral("resolutionTrg"), resolutionLongNames[resolution]);

    // Zero and negative numbers are ignored rather than raised to minScale. Other numbers are
    // clamped, and the field's text is not rewritten.
    const auto takeFactor = [this](QLineEdit* field, double& factor) {
        bool isNumber = false;
        const double x = field->text().toDouble(&isNumber);
        if (isNumber && std::isfinite(x) && x > 0)
            factor = qBound(processor->minScale, x, processor->maxScale);
    };
    takeFactor(ui->scaleXLineEdit, freeScaleX);
    takeFactor(ui->scaleYLineEdit, freeScaleY);
    storeValue(QStringLiteral("applyFreeScale"), applyFreeScale);
    if (applyFreeScale)
        processor->storeFreeScale(freeScaleX, freeScaleY);
    processor->syncSettings();
}

// The fallback serves both when there are no settings and when the key is absent.
QVariant ConversionDialog::storedValue(const QString& key, const QVariant& fallback) const
{
    return processor->settings ? processor->settings->value(key, fallback) : fallback;
}

// Callers pass the value that stays in use, so it has to be settled before this is called. The
// refused entry is read again as text, so the warning shows it as stored.
void ConversionDialog::reportRefusedDefault(const QString& key, const QString& used)
{
    processor->printWarning(QStringLiteral("setting %1 has the invalid value '%2' -> using %3\n")
                                .arg(key, storedValue(key, QString()).toString(), used));
}

// A stored rate the command line would refuse leaves value as it is.
void ConversionDialog::restoreFrameRate(const QString& key, double fallback, double& value)
{
    bool ok = false;
    // An absent key gives the fallback, which is the processor's rate; a stored but unusable rate
    // keeps the dialog's present one and is reported.
    const double rate = storedValue(key, fallback).toDouble(&ok);
    if (ok && isUsableFrameRate(rate))
        value = rate;
    else
        reportRefusedDefault(key, QString::number(value, 'g', 6));
}

// Stored ticks go on the frame grid of the working target rate; what does not fit there leaves value
// as it is.
void ConversionDialog::restoreTicks(const QString& key, int fallback, bool negativeAllowed, int& value)
{
    bool ok = false;
    const qint64 ticks = storedValue(key, fallback).toLongLong(&ok);
    if (const std::optional<int> snapped = ok ? frameGridTicks(ticks, fpsTrg, negativeAllowed) : std::nullopt)
        value = *snapped;
    else
        reportRefusedDefault(key, millisecondsText(value) + QStringLiteral(" ms"));
}

// A stored factor outside the scale limits is clamped to them; one that is no number leaves factor as
// it is.
void ConversionDialog::restoreScale(const QString& key, double fallback, double& factor)
{
    bool ok = false;
    const double stored = storedValue(key, fallback).toDouble(&ok);
    // A NaN compares false with both limits, so clamping could not bring it into range; it is
    // refused first.
    if (!ok || std::isnan(stored)) {
        reportRefusedDefault(key, factorText(factor));
        return;
    }
    factor = qBound(processor->minScale, stored, processor->maxScale);
    // A clamped factor is in use from here on but is still reported, with the limit that replaced
    // it.
    if (factor != stored)
        reportRefusedDefault(key, factorText(factor));
}

// Changes the working values only; the processor gets them through OK.
void ConversionDialog::on_restoreButton_clicked()
{
    convertResolution = storedValue(QStringLiteral("convertResolution"), processor->convertResolution).toBool();
    if (convertResolution) {
        const QString name =
            storedValue(QStringLiteral("resolutionTrg"), resolutionLongNames[processor->resolutionTrg]).toString();
        // The resolution is stored by its long name, and the position in the list is used as the
        // enum value, so resolutionLongNames has to keep the order of Resolution.
        const int index = resolutionLongNames.indexOf(name);
        if (index >= 0)
            resolution = SubtitleProcessor::Resolution(index);
        else
            reportRefusedDefault(QStringLiteral("resolutionTrg"), resolutionLongNames[resolution]);
    }
    convertFPS = storedValue(QStringLiteral("convertFPS"), processor->convertFPS).toBool();
    // A source rate the stream declared, and the user has not edited, stays.
    if (convertFPS && !fpsSrcCertain)
        restoreFrameRate(QStringLiteral("fpsSrc"), processor->fpsSrc, fpsSrc);
    // Has to precede both restoreTicks calls, which put the stored times on the grid of this rate.
    restoreFrameRate(QStringLiteral("fpsTrg"), processor->fpsTrg, fpsTrg);
    restoreTicks(QStringLiteral("delayPTS"), processor->delayPTS, true, delayPTS);
    fixShortFrames = storedValue(QStringLiteral("fixShortFrames"), processor->fixShortFrames).toBool();
    restoreTicks(QStringLiteral("minTimePTS"), processor->minTimePTS, false, minTimePTS);
    applyFreeScale = storedValue(QStringLiteral("applyFreeScale"), processor->applyFreeScale).toBool();
    if (applyFreeScale) {
        restoreScale(QStringLiteral("freeScaleX"), processor->freeScaleX, freeScaleX);
        restoreScale(QStringLiteral("freeScaleY"), processor->freeScaleY, freeScaleY);
    }
    // The force mode is not among the stored settings, so it goes back to what the processor
    // holds.
    forceAll = processor->forceAll;
    // Signals are blocked while filling, so showing the restored resolution does not replace the
    // restored target rate with a default.
    fillDialog();
}

// The resolution choice, the frame rate switch, the source rate and the move option keep their
// state.
void ConversionDialog::on_resetButton_clicked()
{
    fpsTrg = fpsSrc;
    delayPTS = 0;
    fixShortFrames = false;
    // 45000 ticks are 500 ms. The value goes on the target rate's frame grid when OK is pressed.
    minTimePTS = 45000;
    applyFreeScale = false;
    forceAll = SubtitleProcessor::ForceKeep;
    fillDialog();
}

void ConversionDialog::on_convertResolutionCheckBox_toggled(bool checked)
{
    ui->resolutionComboBox->setEnabled(checked);
    convertResolution = checked;
}

void ConversionDialog::on_applyMoveAllSettingsCheckBox_toggled(bool checked)
{
    moveCaptions = checked;
}

void ConversionDialog::on_changeFrameRateCheckBox_toggled(bool checked)
{
    ui->sourceFramerateComboBox->setEnabled(checked);
    convertFPS = checked;
}

void ConversionDialog::on_scaleCheckBox_toggled(bool checked)
{
    ui->scaleXLineEdit->setEnabled(checked);
    ui->scaleYLineEdit->setEnabled(checked);
    applyFreeScale = checked;
}

void ConversionDialog::on_fixTooShortFramesCheckBox_toggled(bool checked)
{
    ui->minTimeLineEdit->setEnabled(checked);
    fixShortFrames = checked;
}

void ConversionDialog::on_resolutionComboBox_currentIndexChanged(int index)
{
    resolution = SubtitleProcessor::Resolution(index);
    // Picking a resolution replaces a target rate chosen earlier, so the rate has to be set after
    // the resolution.
    fpsTrg = SubtitleProcessor::defaultFpsForResolution(resolution);
    // Selecting the rate runs the target rate check.
    selectFramerate(ui->targetFramerateComboBox, fpsTrg, 6);
}

void ConversionDialog::on_forceFlagsComboBox_currentIndexChanged(int index)
{
    // The index is used as the enum value, so the items have to stand in the order of
    // ForceAllMode.
    forceAll = SubtitleProcessor::ForceAllMode(index);
}

void ConversionDialog::on_sourceFramerateComboBox_currentIndexChanged(const QString& text)
{
    // Picking an item goes through the same check as typing. Running it twice for one change does
    // no harm, since it depends only on the text and the working values.
    on_sourceFramerateComboBox_editTextChanged(text);
}

void ConversionDialog::on_targetFramerateComboBox_currentIndexChanged(const QString& text)
{
    on_targetFramerateComboBox_editTextChanged(text);
}

void ConversionDialog::on_scaleXLineEdit_textChanged(const QString&)
{
    checkScale(ui->scaleXLineEdit, freeScaleX);
}

void ConversionDialog::on_scaleYLineEdit_textChanged(const QString&)
{
    checkScale(ui->scaleYLineEdit, freeScaleY);
}

void ConversionDialog::on_delayLineEdit_textChanged(const QString&)
{
    checkTime(ui->delayLineEdit, delayPTS, true);
}

void ConversionDialog::on_minTimeLineEdit_textChanged(const QString&)
{
    checkTime(ui->minTimeLineEdit, minTimePTS, false);
}

void ConversionDialog::on_sourceFramerateComboBox_editTextChanged(const QString& text)
{
    const double rate = SubtitleProcessor::parseFps(text);
    if (isUsableFrameRate(rate)) {
        ui->sourceFramerateComboBox->setPalette(okPalette);
        fpsSrc = rate;
    } else {
        ui->sourceFramerateComboBox->setPalette(errorPalette);
    }
    // Cleared even when the text is unusable: an edit alone is enough to let Restore replace the
    // source rate.
    fpsSrcCertain = false;
}

// An unusable text leaves fpsTrg at the last usable rate, so the time fields go on being checked
// against that.
void ConversionDialog::on_targetFramerateComboBox_editTextChanged(const QString& text)
{
    const double rate = SubtitleProcessor::parseFps(text);
    if (!isUsableFrameRate(rate)) {
        ui->targetFramerateComboBox->setPalette(errorPalette);
        return;
    }
    // Only tests whether the delay and the minimum time already lie on the new rate's grid. They
    // are not moved while the user types; the warning colour announces that a commit or OK will
    // move them.
    const bool onGrid = SubtitleProcessor::snapToFrameGrid(delayPTS, rate) == delayPTS &&
                        SubtitleProcessor::snapToFrameGrid(minTimePTS, rate) == minTimePTS;
    ui->targetFramerateComboBox->setPalette(onGrid ? okPalette : warnPalette);
    fpsTrg = rate;
}

void ConversionDialog::on_scaleXLineEdit_editingFinished()
{
    commitScale(ui->scaleXLineEdit, freeScaleX);
}

void ConversionDialog::on_scaleYLineEdit_editingFinished()
{
    commitScale(ui->scaleYLineEdit, freeScaleY);
}

void ConversionDialog::on_delayLineEdit_editingFinished()
{
    // Called by the signal as well as directly from keyPressEvent; only the direct call has an
    // effect, because commitTime looks at enterPressed.
    commitTime(ui->delayLineEdit, delayPTS, true);
}

void ConversionDialog::on_minTimeLineEdit_editingFinished()
{
    commitTime(ui->minTimeLineEdit, minTimePTS, false);
}
