#include "report/ReportCommandLine.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

const QString ProgramName = QStringLiteral("pourvex-report");

QString Usage()
{
    return QStringLiteral(
        "Usage: pourvex-report [options] FILE...\n"
        "Reads fills files of the Pourvex data logger (<stamp>-<unit>-fills.csv) or of the collector\n"
        "(<machine id>/<date>-fills.csv) and prints the statistics of the fills and the verdict of the\n"
        "average-quantity rules (mean at least the nominal quantity; at most 2.5 % below T1; none below "
        "T2).\n"
        "\n"
        "Options:\n"
        "  --batch B       only the fills of batch B\n"
        "  --from T        only the fills that started at T or later\n"
        "  --to T          only the fills that started at T or earlier\n"
        "                  T: \"yyyy-MM-dd HH:mm:ss.zzz\" as in the log, or without the milliseconds or the\n"
        "                  seconds' part, or an ISO date yyyy-MM-dd (the whole day)\n"
        "  --nominal Q     the nominal quantity, a whole number in the fills' unit (default: the target\n"
        "                  of the fills when they all share one; otherwise it must be given)\n"
        "  --unit U        the fills' weight unit, gr or dg (default: the unit in the logger's file\n"
        "                  names, else gr)\n"
        "  --json          print one JSON object instead of the text\n"
        "  --pdf FILE      also write a PDF report to FILE\n"
        "  -h, --help      show this text and exit\n"
        "  -v, --version   show the version and exit\n"
        "\n"
        "Exit status: 0 the batch passes, 1 it fails, 2 a usage error, 3 no verdict (no fills, or a\n"
        "nominal quantity outside 5 g to 10 kg), 4 a file could not be read or the PDF not written.\n");
}

ReportCommandLine UsageError(const QString& message)
{
    ReportCommandLine result;
    result.What = ReportCommandLine::Outcome::Exit;
    result.ExitStatus = ReportStatus::Usage;
    result.Error = ProgramName + QStringLiteral(": ") + message + QStringLiteral("\nTry '") + ProgramName +
                   QStringLiteral(" --help'.\n");
    return result;
}

struct Period
{
    int64_t FirstMs = 0;
    int64_t AfterMs = 0; // the first millisecond after it
};

// A time or a date as --from and --to take them: the whole period the text names.
std::optional<Period> ParsePeriod(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\d)(?:[ T](\d\d:\d\d)(?::(\d\d)(?:\.(\d\d\d))?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid() || date.year() < 1)
        return std::nullopt;
    QTime time(0, 0);
    int64_t length = int64_t(24) * 60 * 60 * 1000;
    if (match.hasCaptured(2)) {
        QString clock =
            match.captured(2) + u':' + (match.hasCaptured(3) ? match.captured(3) : QStringLiteral("00"));
        clock += u'.' + (match.hasCaptured(4) ? match.captured(4) : QStringLiteral("000"));
        time = QTime::fromString(clock, QStringLiteral("HH:mm:ss.zzz"));
        if (!time.isValid())
            return std::nullopt;
        length = match.hasCaptured(4) ? 1 : match.hasCaptured(3) ? 1000 : 60'000;
    }
    const int64_t first = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
    return Period{first, first + length};
}

} // namespace

ReportCommandLine ParseReportCommandLine(const QStringList& arguments)
{
    ReportCommandLine result;
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        if (optionsEnd || !name.startsWith(u'-') || name == QStringLiteral("-")) {
            result.Files.append(name);
            continue;
        }
        if (name == QStringLiteral("--")) {
            optionsEnd = true;
            continue;
        }
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QStringLiteral("--")) && eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        const bool help = name == QStringLiteral("--help") || name == QStringLiteral("-h");
        const bool version = name == QStringLiteral("--version") || name == QStringLiteral("-v");
        if (help || version || name == QStringLiteral("--json")) {
            if (inlineValue)
                return UsageError(name + QStringLiteral(" takes no value"));
            if (!help && !version) {
                result.Json = true;
                continue;
            }
            ReportCommandLine done;
            done.What = ReportCommandLine::Outcome::Exit;
            done.Output = help ? Usage() : ProgramName + u' ' + QStringLiteral(POURVEX_VERSION) + u'\n';
            return done;
        }
        static const QStringList valued = {QStringLiteral("--batch"), QStringLiteral("--from"),
                                           QStringLiteral("--to"),    QStringLiteral("--nominal"),
                                           QStringLiteral("--unit"),  QStringLiteral("--pdf")};
        if (!valued.contains(name))
            return UsageError(QStringLiteral("unknown option '%1'").arg(name));
        std::optional<QString> value = inlineValue;
        if (!value && i + 1 < arguments.size())
            value = arguments[++i];
        // A batch may be named empty: the fills written without one.
        if (!value || (value->isEmpty() && name != QStringLiteral("--batch")))
            return UsageError(name + QStringLiteral(" needs a value"));
        if (name == QStringLiteral("--batch")) {
            result.Batch = *value;
        } else if (name == QStringLiteral("--from") || name == QStringLiteral("--to")) {
            const std::optional<Period> period = ParsePeriod(*value);
            if (!period)
                return UsageError(
                    QStringLiteral("%1 '%2' is neither a time as yyyy-MM-dd HH:mm:ss.zzz nor a date "
                                   "as yyyy-MM-dd")
                        .arg(name, *value));
            if (name == QStringLiteral("--from"))
                result.FromMs = period->FirstMs;
            else
                result.ToMs = period->AfterMs;
        } else if (name == QStringLiteral("--nominal")) {
            bool ok = false;
            const qlonglong nominal = value->toLongLong(&ok);
            if (!ok || nominal <= 0 || value->startsWith(u'+') || value->trimmed() != *value)
                return UsageError(
                    QStringLiteral("--nominal '%1' is not a positive whole number").arg(*value));
            result.Nominal = nominal;
        } else if (name == QStringLiteral("--unit")) {
            if (*value != QStringLiteral("gr") && *value != QStringLiteral("dg"))
                return UsageError(QStringLiteral("--unit '%1' is neither gr nor dg").arg(*value));
            result.Unit = *value;
        } else {
            result.PdfFile = *value;
        }
    }
    if (result.Files.isEmpty())
        return UsageError(QStringLiteral("no fills file given"));
    if (result.FromMs && result.ToMs && *result.ToMs <= *result.FromMs)
        return UsageError(QStringLiteral("--to lies before --from"));
    return result;
}
