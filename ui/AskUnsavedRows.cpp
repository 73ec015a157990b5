#include "AskUnsavedRows.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

AskUnsavedRowsHandler& Handler()
{
    static AskUnsavedRowsHandler handler;
    return handler;
}

} // namespace

UnsavedRowsChoice AskUnsavedRows(size_t rowCount, const QString& error)
{
    const QString text =
        (rowCount == 1 ? QStringLiteral("1 row of the log could not be saved:\n")
                       : QStringLiteral("%1 rows of the log could not be saved:\n").arg(rowCount)) +
        error +
        QStringLiteral("\n\nTry again, save them to another directory, or discard them? "
                       "Discarded rows are lost.");
    if (Handler())
        return Handler()(text);

    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton* retry = box.addButton(QStringLiteral("Try again"), QMessageBox::AcceptRole);
    QPushButton* elsewhere = box.addButton(QStringLiteral("Save elsewhere..."), QMessageBox::ActionRole);
    QPushButton* discard = box.addButton(QStringLiteral("Discard rows"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == retry)
        return UnsavedRowsChoice::Retry;
    if (box.clickedButton() == elsewhere)
        return UnsavedRowsChoice::SaveElsewhere;
    if (box.clickedButton() == discard)
        return UnsavedRowsChoice::Discard;
    return UnsavedRowsChoice::Cancel;
}

AskUnsavedRowsHandler SetAskUnsavedRowsHandler(AskUnsavedRowsHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}
