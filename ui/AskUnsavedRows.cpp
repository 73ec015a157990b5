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

UnsavedRowsChoice AskUnsavedRows(size_t rowCount, const QString& error, size_t fillCount)
{
    const QString rows = rowCount == 1 ? QStringLiteral("1 row of the log")
                                       : QStringLiteral("%1 rows of the log").arg(rowCount);
    const QString fills =
        fillCount == 1 ? QStringLiteral("1 fill") : QStringLiteral("%1 fills").arg(fillCount);
    const QString what = fillCount == 0 ? rows : rowCount == 0 ? fills : rows + QStringLiteral(" and ") + fills;
    const QString text =
        what + QStringLiteral(" could not be saved:\n") + error +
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
