/*
 * Sends a request to the installed handler, or to Qt's dialog when there is none. The handler
 * lives in a function-local static, created at first use.
 */
#include "SelectDirectory.h"

#include <utility>

#include <QFileDialog>

namespace {

SelectDirectoryHandler& Handler()
{
    static SelectDirectoryHandler handler;
    return handler;
}

} // namespace

QString SelectDirectory(QWidget* parent, const QString& title)
{
    if (Handler())
        return Handler()(title);
    return QFileDialog::getExistingDirectory(parent, title);
}

SelectDirectoryHandler SetSelectDirectoryHandler(SelectDirectoryHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}
