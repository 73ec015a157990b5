#pragma once

#include <QObject>
#include <QString>

#include "FillReportFiles.h"
#include "session/LinkOptions.h"
#include "session/RegisteredFill.h"

class FillPanel;
class LinkSession;
class QWidget;

// "Fill report...": the fill panel's batch as the report program makes it with --pdf, from the
// fills files of the current connection (or of the last one, once it has ended), with the panel's
// batch and the nominal quantity it checks against. The button is enabled while one of those
// files is on the disk. The operator chooses where the PDF goes; a report that cannot be made or
// written is told with the file and the reason.
class FillReportAction : public QObject
{
    Q_OBJECT

public:
    // unitText: the session's weight unit; dialogParent: the window the chooser belongs to.
    FillReportAction(LinkSession& session, FillPanel& panel, const QString& unitText, QWidget* dialogParent);

    // A connection has been made with these options and this stamp: its files replace the last one's.
    void ConnectionStarted(const LinkOptions& options, const QString& connectStamp);
    // Asks where to write the report and writes it.
    void Run();

    const FillReportFiles& Files() const { return Connection; }

private:
    void Registered(const RegisteredFill& fill);
    void RefreshButton();
    void RefreshButtonSoon();

    FillPanel& Panel;
    QWidget* DialogParent;
    FillReportFiles Connection;
};
