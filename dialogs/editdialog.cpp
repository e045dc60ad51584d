/*
 * Drives a caption editor in which fields, sliders, buttons and an image pane all act on one
 * working copy, subPicture. loadCaption converts a caption, copies it and fills the widgets; the
 * slots then check or clamp input, change the copy, refresh the other widgets and call setEdited,
 * and store writes the copy back to the processor. Times are in ticks of 1/90000 second, snapped
 * to the frame grid and bounded by the neighbouring captions. Widgets set from code have their
 * signals blocked, so that only user input counts as an edit. A caption has to be loaded before
 * the editing slots run, since they use subPicture without a check.
 */
#include "dialogs/editdialog.h"

#include "core/constants.h"
#include "core/subpicture.h"
#include "core/timeutil.h"
#include "processor/conversionlimits.h"
#include "processor/subtitleprocessor.h"
#include "widgets/editpane.h"
#include "widgets/inputfeedback.h"
#include "widgets/modalcalls.h"

#include "ui_editdialog.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QKeyEvent>
#include <QRegExpValidator>
#include <QSignalBlocker>

#include <limits>

namespace {

// Ten seconds: how far "Max" moves the end of the last caption each time.
const qint64 maxButtonStep = 900000;

// The pane's default cinemascope geometry, which the vertical slider puts back.
const double defaultScreenRatio = 7.0 / 3.0;

// The share of a 16:9 picture's height that one of the two bars takes for a wider picture inside
// it. For 7/3 this is (1 - 16/21) / 2 = 5/42, about 0.119, the fraction the Top and Bottom buttons
// also use.
double barFactor(double screenRatio)
{
    return (1.0 - (16.0 / 9.0) / screenRatio) / 2.0;
}

// The target frame rate, or the default rate of the target resolution when it cannot give a frame
// length (a hand-edited rate of 0 or below).
double usableFrameRate(const SubtitleProcessor& processor)
{
    const double fps = processor.fpsTrg;
    // The second test protects the constructor's cast of the frame length to int: a rate of
    // 0.00001 would give 9,000,000,000 ticks, which no 32-bit int holds.
    if (isUsableFrameRate(fps) && 90000.0 / fps < std::numeric_limits<int>::max())
        return fps;
    return SubtitleProcessor::defaultFpsForResolution(processor.resolutionTrg);
}

}  // namespace

EditDialog::EditDialog(QWidget* parent, SubtitleProcessor* processor)
    : QDialog(parent), ui(new Ui_EditDialog), processor(processor)
{
    ui->setupUi(this);
    ui->subtitleImage->fitScreenAspect = false;
    connect(ui->subtitleImage, &EditPane::selectionPerformed, this, &EditDialog::onSelectionPerformed);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    // The time fields are 80 pixels wide, or as wide as a whole time needs in the font at hand.
    const int timeWidth = ui->startTimeLineEdit->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 20;
    for (QLineEdit* field : {ui->startTimeLineEdit, ui->endTimeLineEdit})
        field->setFixedWidth(qMax(80, timeWidth));

    // The preview size only feeds the dialog's initial size, set further down.
    switch (processor->resolutionTrg) {
    case SubtitleProcessor::ResolutionNTSC:
    case SubtitleProcessor::ResolutionPAL:
        previewWidth = 720;
        previewHeight = 405;
        break;
    case SubtitleProcessor::Resolution720p:
    case SubtitleProcessor::Resolution1440x1080:
    case SubtitleProcessor::Resolution1080p:
        previewWidth = 640;
        previewHeight = 320;
        break;
    default:
        previewWidth = 768;
        previewHeight = 432;
        break;
    }

    frameRate = usableFrameRate(*processor);
    // Ticks per frame, rounded down: 3600 at 25 fps, 3003 at 29.97 fps. The lower limit of 1 keeps
    // a step of one frame from becoming no step at all at extreme rates.
    frameTime = qMax(1, int(90000.0 / frameRate));

    // Values are parsed in the C locale, so the validators must not follow the user's.
    durationValidator = new QDoubleValidator(this);
    durationValidator->setLocale(QLocale::c());
    xOffsetValidator = new QIntValidator(this);
    xOffsetValidator->setLocale(QLocale::c());
    yOffsetValidator = new QIntValidator(this);
    yOffsetValidator->setLocale(QLocale::c());
    startTimeValidator = new QRegExpValidator(timePattern, this);
    endTimeValidator = new QRegExpValidator(timePattern, this);
    ui->durationLineEdit->setValidator(durationValidator);
    ui->xOffsetLineEdit->setValidator(xOffsetValidator);
    ui->yOffsetLineEdit->setValidator(yOffsetValidator);
    ui->startTimeLineEdit->setValidator(startTimeValidator);
    ui->endTimeLineEdit->setValidator(endTimeValidator);

    resize(qMax(previewWidth + 36, minimumWidth()), qMax(previewHeight + 280, minimumHeight()));

    ui->subtitleImage->allowSelection = true;
    errorPalette = errorInputPalette();
    warningPalette = warningInputPalette();
    // Taken from a field that has not been recoloured yet, so it holds the normal look to return
    // to.
    okPalette = ui->durationLineEdit->palette();
    for (QLineEdit* field : {ui->startTimeLineEdit, ui->endTimeLineEdit, ui->durationLineEdit, ui->xOffsetLineEdit,
                             ui->yOffsetLineEdit})
        field->installEventFilter(this);
    setEdited(false);
    // Until here the typed-text and slider slots return at once, because setting up the widgets
    // may fire them while no caption exists.
    ready = true;
}

EditDialog::~EditDialog()
{
    // Only the working copy is owned. The neighbour pointers come straight from the processor and
    // are not deleted here.
    delete subPicture;
    delete ui;
}

void EditDialog::setIndex(int newIndex)
{
    loadCaption(newIndex);
}

int EditDialog::getIndex() const
{
    return index;
}

bool EditDialog::loadCaption(int newIndex)
{
    // Everything that can throw fills local variables first. The members change only after the try
    // block, so a failed load leaves the caption on show and its unsaved edits as they were.
    SubPicture* copy = nullptr;
    SubPicture* previous = nullptr;
    SubPicture* next = nullptr;
    QImage newImage;
    try {
        // The conversion checks the index, so the neighbours are looked up only after it.
        processor->convertCaption(newIndex, newIndex + 1, processor->frameCount(), false);
        if (newIndex > 0)
            previous = processor->targetSubPicture(newIndex - 1);
        if (newIndex < processor->frameCount() - 1)
            next = processor->targetSubPicture(newIndex + 1);
        copy = processor->targetSubPicture(newIndex)->copy();
        newImage = processor->patchedTargetImage(copy);
    } catch (const QString& message) {
        // The copy exists already if building the patched image threw; otherwise this deletes
        // null, which does nothing.
        delete copy;
        processor->printError(message);
        warningBox(this, QStringLiteral("Error!"), message);
        if (!subPicture) {
            // Nothing to edit: the window continues where it asked to, and the dialog closes at once.
            index = newIndex;
            setEnabled(false);
            reject();
        }
        return false;
    }

    index = newIndex;
    previousSubPicture = previous;
    nextSubPicture = next;
    // The old working copy goes here together with any edits that were not stored.
    delete subPicture;
    subPicture = copy;
    image = newImage;

    enableUndoButtons();
    const int x = subPicture->xOffset();
    const int y = subPicture->yOffset();
    const int screenWidth = subPicture->screenWidth;
    const int screenHeight = subPicture->screenHeight;
    {
        // Changing a maximum can clamp the value and emit valueChanged, which would move the new
        // caption and mark it edited. The maximum is set before the value, or a larger value would
        // be cut to the previous caption's limit.
        const QSignalBlocker blockHorizontal(ui->horizontalSlider);
        const QSignalBlocker blockVertical(ui->verticalSlider);
        ui->horizontalSlider->setMaximum(screenWidth);
        ui->horizontalSlider->setValue(x);
        ui->verticalSlider->setMaximum(screenHeight);
        // The slider counts from the bottom, the offset from the top: with a screen height of 1080
        // and an offset of 900 the slider stands at 180.
        ui->verticalSlider->setValue(screenHeight - y);
    }

    ui->infoLabel->setText(QStringLiteral("Frame %1 of %2").arg(index + 1).arg(processor->frameCount()));
    showTime(ui->startTimeLineEdit, subPicture->startTime, okPalette);
    showTime(ui->endTimeLineEdit, subPicture->endTime, okPalette);
    showDuration();
    showOffset(ui->xOffsetLineEdit, x);
    showOffset(ui->yOffsetLineEdit, y);

    EditPane* pane = ui->subtitleImage;
    pane->cropOfsY = processor->cropOfsY;
    pane->setOffsets(x, y);
    pane->screenWidth = screenWidth;
    pane->screenHeight = screenHeight;
    // A selection belongs to the caption it was drawn on.
    pane->selectionValid = false;
    ui->addErasePatchButton->setEnabled(false);
    pane->excluded = subPicture->excluded;
    pane->setImage(image, subPicture->imageWidth(), subPicture->imageHeight());

    {
        // The toggled slots write to the working copy and mark it edited, which showing a stored
        // flag must not do.
        const QSignalBlocker blockExclude(ui->excludeCheckBox);
        const QSignalBlocker blockForced(ui->forcedCaptionCheckBox);
        ui->excludeCheckBox->setChecked(subPicture->excluded);
        ui->forcedCaptionCheckBox->setChecked(subPicture->forced);
    }
    setEdited(false);
    return true;
}

void EditDialog::store()
{
    if (!subPicture)
        return;
    // The target is looked up again by index at each store, and only the editable values are
    // copied into it; the rest of the target caption stays untouched.
    SubPicture* target = processor->targetSubPicture(index);
    target->startTime = subPicture->startTime;
    target->endTime = subPicture->endTime;
    target->setXOffset(subPicture->xOffset());
    target->setYOffset(subPicture->yOffset());
    target->forced = subPicture->forced;
    target->excluded = subPicture->excluded;
    target->erasePatches = subPicture->erasePatches;
}

void EditDialog::setEdited(bool isEdited)
{
    // Besides enabling Save, this flag decides whether Ok and the two store-and-move buttons write
    // anything.
    edited = isEdited;
    ui->saveButton->setEnabled(isEdited);
}

int EditDialog::exec()
{
    // A reject issued before the dialog runs would not stop QDialog::exec from opening it, so the
    // missing caption is tested again here.
    if (!subPicture) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void EditDialog::keyPressEvent(QKeyEvent* event)
{
    // Return inside a field means "finish this field". Passed on to QDialog it would press the
    // default button instead.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (QLineEdit* field : {ui->startTimeLineEdit, ui->endTimeLineEdit, ui->durationLineEdit,
                                 ui->xOffsetLineEdit, ui->yOffsetLineEdit}) {
            if (field->hasFocus()) {
                // With acceptable input the field has already finished editing for this key itself.
                if (!field->hasAcceptableInput())
                    finishEditing(field);
                event->accept();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

bool EditDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A field left with text its validator does not accept emits no editingFinished of its own, yet it
    // must get its value in force back.
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field && event->type() == QEvent::FocusOut && !field->hasAcceptableInput())
        finishEditing(field);
    // The event is only observed; the field still gets it and handles the loss of focus as usual.
    return QDialog::eventFilter(watched, event);
}

void EditDialog::finishEditing(QLineEdit* field)
{
    if (field == ui->startTimeLineEdit)
        on_startTimeLineEdit_editingFinished();
    else if (field == ui->endTimeLineEdit)
        on_endTimeLineEdit_editingFinished();
    else if (field == ui->durationLineEdit)
        on_durationLineEdit_editingFinished();
    else if (field == ui->xOffsetLineEdit)
        on_xOffsetLineEdit_editingFinished();
    else if (field == ui->yOffsetLineEdit)
        on_yOffsetLineEdit_editingFinished();
}

// Times.

qint64 EditDialog::snap(qint64 ticks) const
{
    // Uses the rate fixed in the constructor, the same one frameTime comes from, so that one-frame
    // steps and the grid agree even when the target rate was replaced by a default.
    return SubtitleProcessor::snapToFrameGrid(ticks, frameRate);
}

bool EditDialog::isValidStart(qint64 start) const
{
    // A start equal to the previous caption's end is allowed: captions may touch but not overlap.
    return start >= 0 && start < subPicture->endTime
           && (!previousSubPicture || start >= previousSubPicture->endTime);
}

bool EditDialog::isValidEnd(qint64 end) const
{
    // Likewise the end may equal the next caption's start, but it can never equal this caption's
    // own start.
    return end >= 0 && end > subPicture->startTime && (!nextSubPicture || end <= nextSubPicture->startTime);
}

bool EditDialog::applyEnd(qint64 end)
{
    if (!isValidEnd(end))
        return false;
    // An unchanged end does not count as an edit, yet the fields are still rewritten below, which
    // replaces whatever was typed with the standard form.
    if (end != subPicture->endTime) {
        subPicture->endTime = end;
        setEdited(true);
    }
    showTime(ui->endTimeLineEdit, end, okPalette);
    showDuration();
    return true;
}

bool EditDialog::typedDuration(const QString& text, qint64* ticks) const
{
    bool ok = false;
    const double milliseconds = text.toDouble(&ok);
    // The range of the conversion options' times.
    if (!ok || !frameGridTicksFromMilliseconds(milliseconds, frameRate, true))
        return false;
    *ticks = qint64(milliseconds * 90.0);
    return true;
}

QString EditDialog::durationText() const
{
    // Six significant digits: 3600 ticks show as 40 and 3003 ticks as 33.3667. The text is
    // therefore rounded and can be less exact than the stored times.
    return QString::number((subPicture->endTime - subPicture->startTime) / 90.0, 'g', 6);
}

void EditDialog::showDuration()
{
    // Without the blocker, the new text would come back through the textChanged slot as if typed
    // and mark the caption edited.
    const QSignalBlocker block(ui->durationLineEdit);
    ui->durationLineEdit->setText(durationText());
    ui->durationLineEdit->setPalette(okPalette);
}

void EditDialog::showTime(QLineEdit* field, qint64 ticks, const QPalette& palette)
{
    const QSignalBlocker block(field);
    field->setText(formatTimestamp(ticks));
    field->setPalette(palette);
}

void EditDialog::takeTypedTime(QLineEdit* field, const QString& text, bool isStart)
{
    if (!ready)
        return;
    bool ok = false;
    const qint64 parsed = parseTimestamp(text, &ok);
    // Runs on every change of the text, so half-typed times are normal here. They turn the field
    // red and leave the last valid time in the working copy.
    const qint64 time = ok ? snap(parsed) : -1;
    if (!ok || !(isStart ? isValidStart(time) : isValidEnd(time))) {
        field->setPalette(errorPalette);
        return;
    }
    (isStart ? subPicture->startTime : subPicture->endTime) = time;
    showDuration();
    // The text is not rewritten while the user types. The warning colour tells that the time
    // taken, after snapping, reads differently from the text; finishing the edit replaces the
    // text.
    field->setPalette(text == formatTimestamp(time) ? okPalette : warningPalette);
    setEdited(true);
}

void EditDialog::on_startTimeLineEdit_textChanged(const QString& text)
{
    takeTypedTime(ui->startTimeLineEdit, text, true);
}

void EditDialog::on_endTimeLineEdit_textChanged(const QString& text)
{
    takeTypedTime(ui->endTimeLineEdit, text, false);
}

void EditDialog::on_startTimeLineEdit_editingFinished()
{
    bool ok = false;
    qint64 start = parseTimestamp(ui->startTimeLineEdit->text(), &ok);
    bool refused = false;
    if (ok) {
        start = snap(start);
        // A start at or past the end is moved to one frame before it; at 25 fps with the end at
        // 90000 that is 86400.
        if (start >= subPicture->endTime)
            start = subPicture->endTime - frameTime;
        // This limit comes second and so wins over the first. If the previous caption also ends at
        // 90000, the start becomes 93600, which is past the end, and the check below refuses it.
        if (previousSubPicture && start < previousSubPicture->endTime)
            start = previousSubPicture->endTime + frameTime;
        // A negative result, possible when the end lies within the first frame, becomes -1, which
        // isValidStart rejects.
        start = start >= 0 ? snap(start) : -1;
        // The previous caption may end too close to this one's end for any start to fit between.
        refused = !isValidStart(start);
        if (!refused && start != subPicture->startTime) {
            subPicture->startTime = start;
            showDuration();
            setEdited(true);
        }
    }
    // Unreadable or refused text is replaced by the start still in force; the error colour marks
    // only the refused case.
    showTime(ui->startTimeLineEdit, subPicture->startTime, refused ? errorPalette : okPalette);
}

void EditDialog::on_endTimeLineEdit_editingFinished()
{
    bool ok = false;
    qint64 end = parseTimestamp(ui->endTimeLineEdit->text(), &ok);
    bool refused = false;
    if (ok) {
        end = snap(end);
        // Mirrors the start: at least one frame after the start, then no later than the next
        // caption's start. With a start of 90000 and the next caption also at 90000, the end goes
        // to 93600 and back to 90000, and applyEnd refuses it.
        if (end <= subPicture->startTime)
            end = subPicture->startTime + frameTime;
        if (nextSubPicture && end > nextSubPicture->startTime)
            end = nextSubPicture->startTime;
        end = end >= 0 ? snap(end) : -1;
        // The next caption may start too close to this one's start for any end to fit between.
        refused = !applyEnd(end);
    }
    // Needed although applyEnd shows an accepted end, because text that could not be read or used
    // must also give way to the end in force.
    showTime(ui->endTimeLineEdit, subPicture->endTime, refused ? errorPalette : okPalette);
}

void EditDialog::on_durationLineEdit_textChanged(const QString& text)
{
    if (!ready)
        return;
    qint64 ticks = 0;
    // Less than one frame is marked as an error while typing: at 25 fps 10 ms are 900 ticks, below
    // the 3600 of a frame.
    if (!typedDuration(text, &ticks) || ticks < frameTime) {
        ui->durationLineEdit->setPalette(errorPalette);
        return;
    }
    // The typed duration takes effect when editing finishes.
    ui->durationLineEdit->setPalette(text == durationText() ? okPalette : warningPalette);
    setEdited(true);
}

void EditDialog::on_durationLineEdit_editingFinished()
{
    qint64 ticks = 0;
    if (typedDuration(ui->durationLineEdit->text(), &ticks) && ticks >= 0) {
        // A duration shorter than a frame is raised to one frame, and the next caption's start
        // cuts off a longer one. The start never moves.
        qint64 end = subPicture->startTime + qMax(ticks, qint64(frameTime));
        if (nextSubPicture && end > nextSubPicture->startTime)
            end = nextSubPicture->startTime;
        applyEnd(snap(end));
    }
    // Also runs when the text was unreadable or applyEnd refused, and then puts back the duration
    // in force.
    showDuration();
}

void EditDialog::on_minButton_clicked()
{
    // A negative minimum display time gives no length to apply, so only the field is refreshed.
    if (processor->minTimePTS < 0) {
        showDuration();
        return;
    }
    // A minimum display time of 0 still leaves the caption one frame.
    qint64 end = subPicture->startTime + qMax(processor->minTimePTS, frameTime);
    if (nextSubPicture)
        end = qMin(end, nextSubPicture->startTime);
    // If the next caption leaves no room after the start, applyEnd refuses and nothing changes.
    applyEnd(snap(end));
}

void EditDialog::on_maxButton_clicked()
{
    // With a next caption the end goes right up to its start, so further clicks add nothing; the
    // last caption grows by ten seconds with each click.
    const qint64 end = nextSubPicture ? nextSubPicture->startTime : subPicture->endTime + maxButtonStep;
    applyEnd(snap(end));
}

// Position.

int EditDialog::maxX() const
{
    // An image wider than the screen can only start at its left edge.
    return qMax(0, subPicture->screenWidth - subPicture->imageWidth());
}

int EditDialog::minY() const
{
    // cropOfsY is the height of the band kept free at the top, and maxY keeps the same height free
    // at the bottom.
    return processor->cropOfsY;
}

int EditDialog::maxY() const
{
    // An image taller than the uncropped band can only start at its top.
    return qMax(minY(), subPicture->screenHeight - subPicture->imageHeight() - processor->cropOfsY);
}

int EditDialog::clampX(int x) const
{
    return qBound(0, x, maxX());
}

int EditDialog::clampY(int y) const
{
    // maxY is never below minY, as qBound requires. With a screen height of 1080, an image height
    // of 100 and a crop offset of 20, y stays within 20 to 960.
    return qBound(minY(), y, maxY());
}

void EditDialog::moveCaption(int x, int y)
{
    // Nothing is clamped here: callers check or clamp the coordinate they change and pass the
    // other one through unchanged. The caption counts as edited even if the position is the same.
    subPicture->setXOffset(x);
    subPicture->setYOffset(y);
    ui->subtitleImage->setOffsets(x, y);
    ui->subtitleImage->update();
    setEdited(true);
}

void EditDialog::followHorizontalSlider()
{
    // The slider's slot is meant for the user's drags, so it must not answer a move that came from
    // elsewhere.
    const QSignalBlocker block(ui->horizontalSlider);
    ui->horizontalSlider->setValue(subPicture->xOffset());
}

void EditDialog::followVerticalSlider()
{
    const QSignalBlocker block(ui->verticalSlider);
    ui->verticalSlider->setValue(subPicture->screenHeight - subPicture->yOffset());
}

void EditDialog::showOffset(QLineEdit* field, int value)
{
    // Blocked so that a number shown by the dialog is not read back as typed input.
    const QSignalBlocker block(field);
    field->setText(QString::number(value));
    field->setPalette(okPalette);
}

void EditDialog::on_xOffsetLineEdit_textChanged(const QString& text)
{
    if (!ready)
        return;
    // Empty or unreadable text counts as 0, which is in range, so clearing the field moves the
    // caption to the left edge.
    const int x = text.toInt();
    if (x < 0 || x > maxX()) {
        ui->xOffsetLineEdit->setPalette(errorPalette);
        return;
    }
    if (x != subPicture->xOffset()) {
        // Only the slider follows; rewriting the field here would disturb the typing.
        moveCaption(x, subPicture->yOffset());
        followHorizontalSlider();
    }
    ui->xOffsetLineEdit->setPalette(okPalette);
}

void EditDialog::on_yOffsetLineEdit_textChanged(const QString& text)
{
    if (!ready)
        return;
    // Empty text is 0 here as well, but with a crop offset above 0 that lies below the range and
    // turns the field red.
    const int y = text.toInt();
    if (y < minY() || y > maxY()) {
        ui->yOffsetLineEdit->setPalette(errorPalette);
        return;
    }
    if (y != subPicture->yOffset()) {
        moveCaption(subPicture->xOffset(), y);
        followVerticalSlider();
    }
    ui->yOffsetLineEdit->setPalette(okPalette);
}

void EditDialog::on_xOffsetLineEdit_editingFinished()
{
    // Text out of range is pulled to the nearest limit: with a screen width of 1920 and an image
    // width of 600, a typed 1500 becomes 1320.
    const int x = clampX(ui->xOffsetLineEdit->text().toInt());
    if (x != subPicture->xOffset()) {
        moveCaption(x, subPicture->yOffset());
        followHorizontalSlider();
    }
    showOffset(ui->xOffsetLineEdit, x);
}

void EditDialog::on_yOffsetLineEdit_editingFinished()
{
    const int y = clampY(ui->yOffsetLineEdit->text().toInt());
    if (y != subPicture->yOffset()) {
        moveCaption(subPicture->xOffset(), y);
        followVerticalSlider();
    }
    showOffset(ui->yOffsetLineEdit, y);
}

void EditDialog::on_horizontalSlider_valueChanged(int value)
{
    if (!ready)
        return;
    // The slider stays where it was dragged, also beyond the range.
    const int x = clampX(value);
    // Dragging on beyond the limit gives the same clamped offset, so it neither redraws nor marks
    // the caption edited.
    if (x == subPicture->xOffset())
        return;
    moveCaption(x, subPicture->yOffset());
    showOffset(ui->xOffsetLineEdit, x);
}

void EditDialog::on_verticalSlider_valueChanged(int value)
{
    if (!ready)
        return;
    const int y = clampY(subPicture->screenHeight - value);
    // Returning here also leaves the pane's bar geometry alone; it is reset only when the caption
    // really moves.
    if (y == subPicture->yOffset())
        return;
    ui->subtitleImage->screenRatio = defaultScreenRatio;
    ui->subtitleImage->cineBarFactor = barFactor(defaultScreenRatio);
    moveCaption(subPicture->xOffset(), y);
    showOffset(ui->yOffsetLineEdit, y);
}

void EditDialog::on_centerButton_clicked()
{
    // An image wider than the screen gives a negative centre, which clampX turns into 0.
    moveCaption(clampX((subPicture->screenWidth - subPicture->imageWidth()) / 2), subPicture->yOffset());
    followHorizontalSlider();
    showOffset(ui->xOffsetLineEdit, subPicture->xOffset());
}

void EditDialog::on_topButton_clicked()
{
    // The caption's lower edge is put on the lower edge of the top bar. For a height of 1080 the
    // bar is 128, so an image 100 high starts at 28; one 150 high would start at -22 and gets 10
    // instead.
    const int bar = subPicture->screenHeight * 5 / 42;
    const int y = qMax(bar - subPicture->imageHeight(), 10);
    placeVertically(y);
}

void EditDialog::on_bottomButton_clicked()
{
    const int screenHeight = subPicture->screenHeight;
    // The caption starts where the bottom bar does, at 952 for a height of 1080. An image 150 high
    // would end at 1102, so without a crop offset it starts at 920, ten lines clear of the edge.
    int y = screenHeight - screenHeight * 5 / 42;
    if (y + subPicture->imageHeight() > screenHeight - processor->cropOfsY)
        y = screenHeight - subPicture->imageHeight() - 10;
    placeVertically(y);
}

void EditDialog::placeVertically(int y)
{
    // Kept out of the crop bands, whatever the bar placement asked for.
    moveCaption(subPicture->xOffset(), clampY(y));
    followVerticalSlider();
    showOffset(ui->yOffsetLineEdit, subPicture->yOffset());
}

// Flags.

void EditDialog::on_excludeCheckBox_toggled(bool checked)
{
    subPicture->excluded = checked;
    // The pane keeps its own copy of the flag, so both are set before the repaint.
    ui->subtitleImage->excluded = checked;
    ui->subtitleImage->update();
    setEdited(true);
}

void EditDialog::on_forcedCaptionCheckBox_toggled(bool checked)
{
    subPicture->forced = checked;
    setEdited(true);
}

// Erase patches.

void EditDialog::onSelectionPerformed(bool valid)
{
    ui->addErasePatchButton->setEnabled(valid);
}

void EditDialog::on_addErasePatchButton_clicked()
{
    const QVector<int> selection = ui->subtitleImage->getSelection();
    if (!selection.isEmpty()) {
        // The selection holds the two corners as left, top, right, bottom, both inclusive, hence
        // the + 1: columns 10 to 19 make a patch 10 wide.
        subPicture->erasePatches.append(ErasePatch(selection[0], selection[1], selection[2] - selection[0] + 1,
                                                   selection[3] - selection[1] + 1));
        enableUndoButtons();
        showPatchedImage();
        setEdited(true);
    }
    ui->addErasePatchButton->setEnabled(false);
    // A selection is used up by one click, so the same area is not added twice.
    ui->subtitleImage->selectionValid = false;
    ui->subtitleImage->update();
}

void EditDialog::on_undoErasePatchButton_clicked()
{
    if (subPicture->erasePatches.isEmpty())
        return;
    // Patches come off newest first.
    subPicture->erasePatches.removeLast();
    enableUndoButtons();
    showPatchedImage();
    setEdited(true);
}

void EditDialog::on_undoAllErasePatchesButton_clicked()
{
    subPicture->erasePatches.clear();
    enableUndoButtons();
    showPatchedImage();
    setEdited(true);
}

void EditDialog::showPatchedImage()
{
    // The image is built again from the working copy's whole patch list, which is why undoing only
    // has to shorten the list first.
    image = processor->patchedTargetImage(subPicture);
    ui->subtitleImage->setImage(image, subPicture->imageWidth(), subPicture->imageHeight());
}

void EditDialog::enableUndoButtons()
{
    const bool patched = !subPicture->erasePatches.isEmpty();
    ui->undoErasePatchButton->setEnabled(patched);
    ui->undoAllErasePatchesButton->setEnabled(patched);
}

// Navigation and closing.

void EditDialog::on_previousButton_clicked()
{
    // Moving without storing drops unsaved edits, since a successful load replaces the working
    // copy.
    if (index > 0)
        loadCaption(index - 1);
}

void EditDialog::on_nextButton_clicked()
{
    if (index < processor->frameCount() - 1)
        loadCaption(index + 1);
}

void EditDialog::on_storePreviousButton_clicked()
{
    // Storing has to come before the move, which deletes the working copy. On the first caption
    // the edits are still stored and the dialog stays there.
    if (edited)
        store();
    on_previousButton_clicked();
}

void EditDialog::on_storeNextButton_clicked()
{
    if (edited)
        store();
    on_nextButton_clicked();
}

void EditDialog::on_cancelButton_clicked()
{
    // Discards only the working copy; captions stored earlier in this session keep their changes.
    reject();
}

void EditDialog::on_saveButton_clicked()
{
    store();
    // store leaves the flag alone, so it is cleared here; otherwise Ok would write the same values
    // again.
    setEdited(false);
}

void EditDialog::on_okButton_clicked()
{
    if (edited)
        store();
    accept();
}
