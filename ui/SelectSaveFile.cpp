/*
 * Sends a request to the installed handler, or to Qt's save dialog when there is none. A handler
 * receives neither the parent nor the name filter.
 */
#include "SelectSaveFile.h"

#include <utility>

#include <QFileDialog>

namespace {

SelectSaveFileHandler& Handler()
{
    static SelectSaveFileHandler handler;
    return handler;
}

} // namespace

QString SelectSaveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filter)
{
    if (Handler())
        return Handler()(title, suggested);
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

SelectSaveFileHandler SetSelectSaveFileHandler(SelectSaveFileHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}
