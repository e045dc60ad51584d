#ifndef TINDREL_WIDGETS_MODALCALLS_H
#define TINDREL_WIDGETS_MODALCALLS_H

#include <QColor>
#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every call of the window and its dialogs that waits for the user: message boxes, file dialogs, the
// colour dialog and running a dialog. They all go through the one ModalCalls object in use, which asks
// the user; a test installs its own to answer them.
class ModalCalls
{
public:
    struct Message
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    };

    struct FileQuestion
    {
        bool save = false;  // a save dialog (a name that need not exist), else an open dialog
        QString caption;
        QString folder;     // start folder or start name
        QString filter;     // filter list, ";;" between filters
    };

    virtual ~ModalCalls() = default;

    // The button pressed; NoButton when the box was closed otherwise.
    virtual QMessageBox::StandardButton message(QWidget* parent, const Message& message);
    // The chosen name, or an empty string. selectedFilter (may be null) holds the preselected filter and
    // receives the one the user chose.
    virtual QString fileName(QWidget* parent, const FileQuestion& question, QString* selectedFilter);
    // The chosen colour; an invalid colour when the user cancelled.
    virtual QColor color(QWidget* parent, const QColor& initial);
    // Runs the dialog modally; its result (QDialog::Accepted or Rejected).
    virtual int exec(QDialog* dialog);

    // The object in use: the user's, unless a test installed its own.
    static ModalCalls& current();
    // Not owned; null puts the user's back.
    static void install(ModalCalls* calls);
};

// The shorthands the window and the dialogs call.
QMessageBox::StandardButton warningBox(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton questionBox(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
QMessageBox::StandardButton informationBox(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     QString* selectedFilter = nullptr);
QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     QString* selectedFilter = nullptr);
QColor chooseColor(QWidget* parent, const QColor& initial);
int runDialog(QDialog* dialog);

#endif
