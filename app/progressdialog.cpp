#include "app/progressdialog.h"

#include "ui_progressdialog.h"

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent), ui(new Ui_ProgressDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setVisible(bool visible)
{
    if (visible && !isVisible())
        ui->progressBar->setValue(0);
    QDialog::setVisible(visible);
}

void ProgressDialog::setText(QString text)
{
    ui->label->setText(text);
}

void ProgressDialog::setCurrentValue(int value)
{
    ui->progressBar->setValue(value);
}

void ProgressDialog::on_cancelButton_pressed()
{
    emit operationCancelled();
}

void ProgressDialog::reject()
{
    // Escape and a close by the window manager land here; ignored, so the dialog stays shown until
    // the core hides it.
}
