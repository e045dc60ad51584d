#ifndef TINDREL_DIALOGS_HELPDIALOG_H
#define TINDREL_DIALOGS_HELPDIALOG_H

#include <QDialog>
#include <QString>

class Ui_HelpDialog;

// The built-in manual in a resizable window of its own.
class HelpDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HelpDialog(QWidget* parent);
    ~HelpDialog() override;

    // The HTML of a manual file: its Latin-1 text up to the first zero byte; empty when it cannot be read.
    static QString readManual(const QString& path);

private:
    Ui_HelpDialog* ui;
};

#endif
