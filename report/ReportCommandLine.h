#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

// The report's command line:
//   FILE...           the fills files to read (one at least)
//   --batch B         only the fills of this batch
//   --from T, --to T  only the fills that started in this period, both ends included: T is a time
//                     in the log's format ("yyyy-MM-dd HH:mm:ss.zzz", the milliseconds or the seconds
//                     may be left out, a "T" may stand for the space) or an ISO date ("yyyy-MM-dd",
//                     the whole day)
//   --nominal Q       the nominal quantity, a whole number in the fills' unit
//   --unit gr|dg      the fills' weight unit
//   --json            one JSON object instead of the text
//   --pdf FILE        also write a PDF report
//   --help, --version
struct ReportCommandLine
{
    enum class Outcome
    {
        Run,
        Exit
    };

    Outcome What = Outcome::Run;
    int ExitStatus = 0;
    QString Output; // for standard output
    QString Error;  // for standard error
    QStringList Files;
    std::optional<QString> Batch;
    // Wall-clock milliseconds as CsvLogReader::WallClock counts them; ToMs is the first one after
    // the period.
    std::optional<int64_t> FromMs;
    std::optional<int64_t> ToMs;
    std::optional<int64_t> Nominal;
    std::optional<QString> Unit;
    bool Json = false;
    QString PdfFile;
};

// The exit statuses of pourvex-report.
namespace ReportStatus {
inline constexpr int Pass = 0;
inline constexpr int Fail = 1;
inline constexpr int Usage = 2; // the command line or the files' contents leave the report undefined
inline constexpr int NoVerdict =
    3; // the report is made, but no verdict: no fills, or outside the rules' range
inline constexpr int FileError = 4; // a file could not be read, or the PDF could not be written
} // namespace ReportStatus

// arguments: argv[0] first.
ReportCommandLine ParseReportCommandLine(const QStringList& arguments);
