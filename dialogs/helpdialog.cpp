/*
 * Shows the built-in HTML manual in a window with minimize, maximize and close buttons, reading it
 * from a Qt resource once, in the constructor.
 */
#include "dialogs/helpdialog.h"

#include "core/constants.h"
#include "ui_helpdialog.h"

#include <QFile>

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent), ui(new Ui_HelpDialog)
{
    ui->setupUi(this);
    setWindowTitle(programNameVersion + QStringLiteral(" Help"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    ui->textBrowser->setHtml(readManual(QStringLiteral(":/new/resources/help.htm")));
}

HelpDialog::~HelpDialog()
{
    delete ui;
}

QString HelpDialog::readManual(const QString& path)
{
    QFile file(path);
    // With an unreadable file the window still opens, but its text area is blank.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QByteArray bytes = file.readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    return QString::fromLatin1(bytes);
}
