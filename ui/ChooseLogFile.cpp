#include "ChooseLogFile.h"

#include <utility>

#include <QFileDialog>

namespace {

ChooseLogFileHandler& Handler()
{
    static ChooseLogFileHandler handler;
    return handler;
}

} // namespace

QString ChooseLogFile(QWidget* parent, const QString& title, const QString& directory)
{
    if (Handler())
        return Handler()(title, directory);
    return QFileDialog::getOpenFileName(parent, title, directory, QStringLiteral("CSV logs (*.csv)"));
}

ChooseLogFileHandler SetChooseLogFileHandler(ChooseLogFileHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}
