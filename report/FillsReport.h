#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "model/AverageQuantity.h"
#include "report/FillSelection.h"
#include "report/ReportCommandLine.h"

// What a report tells: the files it read, the fills it covers and their verdict.
struct FillsReport
{
    QStringList Files;
    QStringList Machines; // the machine ids the collector's file names give, each once
    QString Unit;         // the fills' unit text: "gr", "dg", or the logger's file name's
    FillSelection Selection{FillFilter{}};
    std::optional<int64_t> Nominal; // in the fills' unit; none without counted fills nor --nominal
    QuantityVerdict Verdict;
    int64_t SkippedLines = 0;

    // The exit status the verdict gives: pass, fail or no verdict.
    int Status() const;
};

// A report made from the command line's files, or why none could be made.
struct ReportLoad
{
    std::optional<FillsReport> Report;
    int Status = ReportStatus::Pass; // for a report, its verdict's
    QString Error;                   // for standard error when there is no report
    QStringList Warnings;            // damaged lines passed over, a selection without fills
};

// Reads every file of the command line in turn.
ReportLoad LoadFillsReport(const ReportCommandLine& options);

// The unit part of a logger's fills file name, "<yyyy-MM-dd-HH-mm-ss>-<unit>-fills.csv"; empty for
// any other name.
QString UnitOfFillsFileName(const QString& fileName);
// The machine id of a collector's fills file, "<machine id>/<yyyy-MM-dd>-fills.csv"; empty for any
// other name.
QString MachineOfFillsFileName(const QString& fileName);
