/*
 * Sends each blocking question through one replaceable object. The free functions pack their
 * arguments into a Message or FileQuestion and pass it to ModalCalls::current(), whose virtual
 * methods open the Qt dialogs by default. The object is looked up anew for each call, so an
 * installed one takes effect from the next question.
 */
#include "widgets/modalcalls.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>

namespace {

ModalCalls userCalls;
// Null means userCalls answers. Only the bare pointer is kept, so an installed object must be
// uninstalled before it is destroyed.
ModalCalls* installedCalls = nullptr;

QMessageBox::StandardButton askMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                       const QString& text, QMessageBox::StandardButtons buttons)
{
    // The braces fill Message by position, so their order must follow its fields.
    return ModalCalls::current().message(parent, {icon, title, text, buttons});
}

}  // namespace

QMessageBox::StandardButton ModalCalls::message(QWidget* parent, const Message& message)
{
    QMessageBox box(message.icon, message.title, message.text, message.buttons, parent);
    const int answer = box.exec();
    // exec answers with the standard button, or -1 for a box closed without one.
    return answer < 0 ? QMessageBox::NoButton : QMessageBox::StandardButton(answer);
}

QString ModalCalls::fileName(QWidget* parent, const FileQuestion& question, QString* selectedFilter)
{
    // By default the save dialog asks before an existing file is replaced, while the open dialog
    // accepts only existing files.
    if (question.save)
        return QFileDialog::getSaveFileName(parent, question.caption, question.folder, question.filter, selectedFilter);
    return QFileDialog::getOpenFileName(parent, question.caption, question.folder, question.filter, selectedFilter);
}

QColor ModalCalls::color(QWidget* parent, const QColor& initial)
{
    return QColorDialog::getColor(initial, parent);
}

int ModalCalls::exec(QDialog* dialog)
{
    return dialog->exec();
}

ModalCalls& ModalCalls::current()
{
    return installedCalls ? *installedCalls : userCalls;
}

void ModalCalls::install(ModalCalls* calls)
{
    // The former object is neither deleted nor returned; a caller that wants it back must read
    // current() first.
    installedCalls = calls;
}

QMessageBox::StandardButton warningBox(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons)
{
    return askMessage(parent, QMessageBox::Warning, title, text, buttons);
}

QMessageBox::StandardButton questionBox(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    return askMessage(parent, QMessageBox::Question, title, text, buttons);
}

QMessageBox::StandardButton informationBox(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons)
{
    return askMessage(parent, QMessageBox::Information, title, text, buttons);
}

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     QString* selectedFilter)
{
    // The leading false is FileQuestion::save and selects the open dialog; saveFileName passes
    // true.
    return ModalCalls::current().fileName(parent, {false, caption, folder, filter}, selectedFilter);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     QString* selectedFilter)
{
    return ModalCalls::current().fileName(parent, {true, caption, folder, filter}, selectedFilter);
}

QColor chooseColor(QWidget* parent, const QColor& initial)
{
    return ModalCalls::current().color(parent, initial);
}

int runDialog(QDialog* dialog)
{
    // Going through exec lets an installed object supply the result without showing the dialog.
    return ModalCalls::current().exec(dialog);
}
