/*
 * Chooses, reads and shows a log in that order, and leaves with nullptr at the first step that
 * yields nothing. The log is moved into its window, so it must not be used here afterwards.
 */
#include "OpenPastLog.h"

#include <utility>

#include <QGuiApplication>

#include "ChooseLogFile.h"
#include "ShowMessage.h"
#include "UnitLogView.h"
#include "persistence/CsvLogReader.h"

namespace {

// The busy cursor while a long log is read, restored however the reading ends.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    // Override cursors form a stack, so a copy would restore one more than was set.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A function of its own, so that the normal cursor is back before a message or the window appears.
CsvLogReader::Log ReadLog(const QString& fileName)
{
    const BusyCursor busy;
    return CsvLogReader::Read(fileName);
}

} // namespace

TFormLogView* OpenPastLog(QWidget* parent, const QString& directory)
{
    const QString fileName = ChooseLogFile(parent, QStringLiteral("Open log"), directory);
    if (fileName.isEmpty())
        return nullptr;
    CsvLogReader::Log log = ReadLog(fileName);
    if (!log.Error.isEmpty()) {
        ShowMessage(log.Error);
        return nullptr;
    }
    auto* view = new TFormLogView(fileName, std::move(log), parent);
    view->show();
    return view;
}
