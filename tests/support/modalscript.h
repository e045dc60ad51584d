#ifndef TINDREL_TESTS_SUPPORT_MODALSCRIPT_H
#define TINDREL_TESTS_SUPPORT_MODALSCRIPT_H

#include "widgets/modalcalls.h"

#include <QAbstractButton>
#include <QDialog>
#include <QQueue>
#include <QStringList>
#include <QVector>

#include <functional>

// Answers the modal calls of the window and its dialogs in a test, in the order they come, and records
// each one. Installed while it lives. A call whose kind is not the next answer's is answered as if the
// user had cancelled (no button, no name, an invalid colour, Rejected) and counted as unexpected:
//
//     ModalScript script;
//     script.answerMessage(QMessageBox::Yes);
//     script.pressInDialog("okButton");
//     window.openFile();
//     QVERIFY2(script.done(), qPrintable(script.report()));
class ModalScript : public ModalCalls
{
public:
    // kind: "message", "open", "save", "color" or "exec". For a message: its title and text; for a file
    // dialog: its caption and start folder; for a dialog: its window title and class name.
    struct Call
    {
        QString kind;
        QString title;
        QString text;
    };

    using DialogHandler = std::function<int(QDialog*)>;

    ModalScript() { ModalCalls::install(this); }
    ~ModalScript() override { ModalCalls::install(nullptr); }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void answerMessage(QMessageBox::StandardButton button) { answers.enqueue({"message", button, {}, {}, {}}); }
    // An empty name is a cancelled file dialog.
    void answerOpen(const QString& name) { answers.enqueue({"open", QMessageBox::NoButton, name, {}, {}}); }
    void answerSave(const QString& name) { answers.enqueue({"save", QMessageBox::NoButton, name, {}, {}}); }
    void answerColor(const QColor& color) { answers.enqueue({"color", QMessageBox::NoButton, {}, color, {}}); }
    // The handler gets the dialog before it would be shown, may work its controls, and returns its result.
    void answerDialog(const DialogHandler& handler) { answers.enqueue({"exec", QMessageBox::NoButton, {}, {}, handler}); }
    // Clicks the dialog's button of that object name (its own slot then accepts or rejects) and returns
    // the dialog's result.
    void pressInDialog(const QString& buttonName)
    {
        answerDialog([buttonName](QDialog* dialog) {
            auto* button = dialog->findChild<QAbstractButton*>(buttonName);
            if (!button)
                return int(QDialog::Rejected);
            button->click();
            return dialog->result();
        });
    }
    void rejectDialog()
    {
        answerDialog([](QDialog*) { return int(QDialog::Rejected); });
    }

    // Every answer was used and no call came unexpected.
    bool done() const { return answers.isEmpty() && unexpected.isEmpty(); }
    QString report() const
    {
        QStringList lines;
        for (const Call& call : calls)
            lines << QStringLiteral("%1 '%2' '%3'").arg(call.kind, call.title, call.text);
        return QStringLiteral("calls: [%1]; unexpected: [%2]; answers left: %3")
            .arg(lines.join(QStringLiteral(", ")), unexpected.join(QStringLiteral(", ")))
            .arg(answers.size());
    }
    // The calls of a kind, in order.
    QVector<Call> callsOf(const QString& kind) const
    {
        QVector<Call> found;
        for (const Call& call : calls)
            if (call.kind == kind)
                found << call;
        return found;
    }

    QVector<Call> calls;
    QStringList unexpected;

    QMessageBox::StandardButton message(QWidget*, const Message& message) override
    {
        calls << Call{"message", message.title, message.text};
        const Answer answer = next("message", message.title + ": " + message.text);
        return answer.kind.isEmpty() ? QMessageBox::NoButton : answer.button;
    }
    QString fileName(QWidget*, const FileQuestion& question, QString*) override
    {
        const QString kind = question.save ? QStringLiteral("save") : QStringLiteral("open");
        calls << Call{kind, question.caption, question.folder};
        return next(kind, question.caption).name;
    }
    QColor color(QWidget*, const QColor& initial) override
    {
        calls << Call{"color", initial.name(), QString()};
        return next("color", initial.name()).color;
    }
    int exec(QDialog* dialog) override
    {
        const QString className = QString::fromLatin1(dialog->metaObject()->className());
        calls << Call{"exec", dialog->windowTitle(), className};
        const Answer answer = next("exec", className);
        return answer.handler ? answer.handler(dialog) : int(QDialog::Rejected);
    }

private:
    struct Answer
    {
        QString kind;
        QMessageBox::StandardButton button;
        QString name;
        QColor color;
        DialogHandler handler;
    };

    // Taken off the queue before it is used, so a dialog handler can meet nested calls of its own.
    Answer next(const QString& kind, const QString& what)
    {
        if (answers.isEmpty() || answers.head().kind != kind) {
            unexpected << QStringLiteral("%1 %2").arg(kind, what);
            return {};
        }
        return answers.dequeue();
    }

    QQueue<Answer> answers;
};

#endif
