#include "FillReportFiles.h"

#include <utility>

#include <QFileInfo>

#include "model/LogRow.h"
#include "persistence/DailyLogFiles.h"
#include "persistence/FillsCsv.h"

FillReportFiles::FillReportFiles(QString unitText) : Unit(std::move(unitText)) {}

void FillReportFiles::Start(const LinkOptions& options, const QString& connectStamp)
{
    Stamp = connectStamp;
    OutputDirectory = options.OutputDirectory;
    Logging = options.Logging;
    NewFileAtMidnight = options.NewFileAtMidnight;
    Files.clear();
}

void FillReportFiles::Add(const RegisteredFill& fill)
{
    if (!Logging || Stamp.isEmpty())
        return;
    // The session's own rule: the file beside the log file of the fill's end row.
    const QString stamp = DailyLogFiles::StampFor(Stamp, LogRow::TimeText(fill.End), NewFileAtMidnight);
    const QString file = FillsCsv::FileName(OutputDirectory, stamp, Unit);
    if (!Files.contains(file))
        Files.append(file);
}

QStringList FillReportFiles::Existing() const
{
    QStringList existing;
    for (const QString& file : Files)
        if (QFileInfo(file).isFile())
            existing.append(file);
    return existing;
}
