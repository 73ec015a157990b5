#include "FillReportAction.h"

#include <optional>

#include <QPushButton>

#include "FillPanel.h"
#include "SelectSaveFile.h"
#include "ShowMessage.h"
#include "persistence/FillsCsv.h"
#include "report/FillsReport.h"
#include "report/ReportCommandLine.h"
#include "report/ReportPdf.h"
#include "session/LinkSession.h"

FillReportAction::FillReportAction(LinkSession& session, FillPanel& panel, const QString& unitText,
                                   QWidget* dialogParent)
    : Panel(panel), DialogParent(dialogParent), Connection(unitText)
{
    connect(Panel.ReportButton(), &QPushButton::clicked, this, &FillReportAction::Run);
    connect(&session, &LinkSession::FillRegistered, this, &FillReportAction::Registered);
    connect(&session, &LinkSession::ConnectionEnded, this, &FillReportAction::RefreshButtonSoon);
    RefreshButton();
}

void FillReportAction::ConnectionStarted(const LinkOptions& options, const QString& connectStamp)
{
    Connection.Start(options, connectStamp);
    RefreshButton();
}

void FillReportAction::Registered(const RegisteredFill& fill)
{
    Connection.Add(fill);
    RefreshButtonSoon();
}

void FillReportAction::RefreshButtonSoon()
{
    // The session writes a fill's line after telling of it: its file is looked for once that is done.
    QMetaObject::invokeMethod(this, &FillReportAction::RefreshButton, Qt::QueuedConnection);
}

void FillReportAction::RefreshButton()
{
    Panel.ReportButton()->setEnabled(!Connection.Existing().isEmpty());
}

void FillReportAction::Run()
{
    ReportCommandLine options;
    options.Files = Connection.Existing();
    if (options.Files.isEmpty()) {
        RefreshButton();
        return;
    }
    QString directory = Connection.Directory();
    if (!directory.isEmpty() && !directory.endsWith(u'/') && !directory.endsWith(u'\\'))
        directory += u'/';
    options.PdfFile = SelectSaveFile(
        DialogParent, QStringLiteral("Fill report"),
        directory + Connection.ConnectStamp() + u'-' + Connection.UnitText() + QStringLiteral("-fill-report.pdf"),
        QStringLiteral("PDF document (*.pdf)"));
    if (options.PdfFile.isEmpty())
        return;
    // The files hold the batch as it can stand in them.
    options.Batch = FillsCsv::SafeBatch(Panel.BatchName());
    options.Nominal = Panel.Batch().Checked().Nominal;

    const ReportLoad load = LoadFillsReport(options);
    if (!load.Report) {
        ShowMessage(QStringLiteral("No fill report was written to \"%1\": %2").arg(options.PdfFile, load.Error));
        return;
    }
    if (const std::optional<QString> error = WriteReportPdf(options.PdfFile, *load.Report)) {
        ShowMessage(*error);
        return;
    }
    if (!load.Warnings.isEmpty())
        ShowMessage(QStringLiteral("The fill report was written to \"%1\", but:\n").arg(options.PdfFile) +
                    load.Warnings.join(u'\n'));
}
