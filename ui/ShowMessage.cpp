/*
 * Shows messages at once through the handler or a modal box, or queues them for the event loop.
 * ShowPending joins the queued texts and passes them to ShowMessage, so a handler receives them
 * too.
 */
#include "ShowMessage.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace {

MessageHandler& Handler()
{
    static MessageHandler handler;
    return handler;
}

QStringList& Pending()
{
    static QStringList pending;
    return pending;
}

void ShowPending()
{
    // Emptied before showing: the modal box runs an event loop, and a text queued meanwhile must
    // start a new timer.
    const QStringList texts = std::exchange(Pending(), {});
    if (!texts.isEmpty())
        ShowMessage(texts.join(QStringLiteral("\n\n")));
}

} // namespace

void ShowMessage(const QString& text)
{
    if (Handler()) {
        Handler()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Keeps Qt from reading markup in a text as formatting.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowMessageLater(const QString& text)
{
    if (Pending().contains(text))
        return;
    Pending().append(text);
    // Only the first text starts the timer; later ones join the same box.
    if (Pending().size() == 1)
        QTimer::singleShot(0, qApp, &ShowPending);
}

void ReportSettingsNotLoaded(const QString& error)
{
    ShowMessageLater(error +
                     QStringLiteral("\nThe settings that could not be read take their default values."));
}

MessageHandler SetMessageHandler(MessageHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}
