#ifndef TINDREL_APP_PROGRESSDIALOG_H
#define TINDREL_APP_PROGRESSDIALOG_H

#include <QDialog>

class Ui_ProgressDialog;

// The modal window shown while a worker task runs. The conversion core drives its title, text and bar;
// its Cancel button asks the main window to clear the core's run flag.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    Ui_ProgressDialog* ui;

    // Every task starts its bar at 0.
    void setVisible(bool visible) override;

signals:
    void operationCancelled();

public slots:
    void setText(QString text);
    void setCurrentValue(int value);
    void on_cancelButton_pressed();

protected:
    // Only the end of the task may hide the dialog: the worker still holds the core until then.
    void reject() override;
};

#endif
