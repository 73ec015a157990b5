#include "report/FillsReport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "persistence/FillsFileReader.h"

int FillsReport::Status() const
{
    switch (Verdict.Outcome) {
    case QuantityOutcome::Pass:
        return ReportStatus::Pass;
    case QuantityOutcome::Fail:
        return ReportStatus::Fail;
    case QuantityOutcome::NoPackages:
    case QuantityOutcome::OutsideDirective:
        break;
    }
    return ReportStatus::NoVerdict;
}

QString UnitOfFillsFileName(const QString& fileName)
{
    static const QRegularExpression name(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-(.+)-fills\.csv$)"));
    return name.match(QFileInfo(fileName).fileName()).captured(1);
}

QString MachineOfFillsFileName(const QString& fileName)
{
    static const QRegularExpression name(QStringLiteral(R"(^\d{4}-\d\d-\d\d-fills\.csv$)"));
    const QFileInfo info(fileName);
    if (!name.match(info.fileName()).hasMatch())
        return {};
    return info.absoluteDir().dirName();
}

namespace {

ReportLoad Problem(int status, const QString& error)
{
    ReportLoad load;
    load.Status = status;
    load.Error = error;
    return load;
}

} // namespace

ReportLoad LoadFillsReport(const ReportCommandLine& options)
{
    FillsReport report;
    report.Files = options.Files;
    report.Selection = FillSelection(FillFilter{options.Batch, options.FromMs, options.ToMs});

    // The unit: given, else the one all the logger's file names share, else grams.
    QStringList units;
    for (const QString& file : options.Files) {
        const QString unit = UnitOfFillsFileName(file);
        if (!unit.isEmpty() && !units.contains(unit))
            units.append(unit);
        const QString machine = MachineOfFillsFileName(file);
        if (!machine.isEmpty() && !report.Machines.contains(machine))
            report.Machines.append(machine);
    }
    if (options.Unit)
        report.Unit = *options.Unit;
    else if (units.size() > 1)
        return Problem(
            ReportStatus::Usage,
            QStringLiteral("the files' names give different units (%1): give --unit").arg(units.join(u", ")));
    else
        report.Unit = units.isEmpty() ? QStringLiteral("gr") : units.front();

    ReportLoad load;
    FillSelection& selection = report.Selection;
    const auto take = [&selection](const FillsCsv::Row& row) { selection.Add(row); };
    for (const QString& file : options.Files) {
        const FillsFileReader::Summary summary = FillsFileReader::Read(file, take);
        if (!summary.Error.isEmpty())
            return Problem(ReportStatus::FileError, summary.Error);
        if (summary.SkippedLines > 0)
            load.Warnings.append(
                QStringLiteral("%1 damaged line(s) passed over in \"%2\", the first one line %3")
                    .arg(summary.SkippedLines)
                    .arg(file)
                    .arg(summary.FirstSkippedLine));
        report.SkippedLines += summary.SkippedLines;
    }
    if (selection.Selected() == 0)
        load.Warnings.append(QStringLiteral("no fills in the files match the selection"));
    else if (selection.NetWeights().empty())
        load.Warnings.append(QStringLiteral("none of the selected fills ended normally"));

    // The nominal quantity: given, else the target all the counted fills share.
    report.Nominal = options.Nominal;
    if (!report.Nominal && selection.LowestTarget()) {
        if (*selection.LowestTarget() != *selection.HighestTarget())
            return Problem(ReportStatus::Usage,
                           QStringLiteral("the fills have different targets (%1 to %2 %3): give "
                                          "--nominal")
                               .arg(*selection.LowestTarget())
                               .arg(*selection.HighestTarget())
                               .arg(report.Unit));
        report.Nominal = *selection.LowestTarget();
    }
    if (report.Nominal) {
        AverageQuantity check(*report.Nominal, AverageQuantity::UnitFromText(report.Unit));
        for (const int64_t weight : selection.NetWeights())
            check.Add(weight);
        report.Verdict = check.Verdict();
    }
    if (report.Verdict.Outcome == QuantityOutcome::OutsideDirective)
        load.Warnings.append(
            AverageQuantity::UnitFromText(report.Unit)
                ? QStringLiteral(
                      "no verdict: the nominal quantity %1 %2 lies outside the rules' range, 5 g to 10 kg")
                      .arg(*report.Nominal)
                      .arg(report.Unit)
                : QStringLiteral("no verdict: the unit '%1' is neither gr nor dg").arg(report.Unit));
    load.Status = report.Status();
    load.Report = std::move(report);
    return load;
}
