#include "report/ReportText.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "model/LogRow.h"
#include "persistence/CsvLogReader.h"

namespace ReportText {
namespace {

QString Number(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

QString RuleText(RuleState state)
{
    switch (state) {
    case RuleState::Met:
        return QStringLiteral("met");
    case RuleState::NotMet:
        return QStringLiteral("not met");
    case RuleState::NotChecked:
        break;
    }
    return QStringLiteral("not checked");
}

// "2026-12-16 08:00:00 to 16:42:10", from the first and the last fill's start.
QString PeriodText(const FillSelection& selection)
{
    if (!selection.FirstStartMs())
        return QStringLiteral("no fills");
    CsvLogReader::Log span;
    span.TimesMs = {*selection.FirstStartMs(), *selection.LastStartMs()};
    return span.TimeSpanText();
}

QString NoVerdictReason(const FillsReport& report)
{
    if (report.Verdict.Outcome == QuantityOutcome::NoPackages)
        return QStringLiteral("no fills that ended normally");
    if (!AverageQuantity::UnitFromText(report.Unit))
        return QStringLiteral("the unit is neither gr nor dg");
    return QStringLiteral("the nominal quantity lies outside 5 g to 10 kg");
}

QJsonValue Optional(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue Optional(const std::optional<int64_t>& value)
{
    return value ? QJsonValue(qint64(*value)) : QJsonValue(QJsonValue::Null);
}

QString WithUnit(const std::optional<double>& value, const QString& unit, int decimals)
{
    return value ? Number(*value, decimals) + u' ' + unit : QStringLiteral("-");
}

} // namespace

std::optional<double> InUnit(int64_t tenths, const QString& unit)
{
    const std::optional<WeightUnit> known = AverageQuantity::UnitFromText(unit);
    if (!known)
        return std::nullopt;
    return *known == WeightUnit::Gram ? double(tenths) / 10.0 : double(tenths);
}

QString VerdictText(const QuantityVerdict& verdict)
{
    switch (verdict.Outcome) {
    case QuantityOutcome::Pass:
        return QStringLiteral("pass");
    case QuantityOutcome::Fail:
        return QStringLiteral("fail");
    case QuantityOutcome::NoPackages:
    case QuantityOutcome::OutsideDirective:
        break;
    }
    return QStringLiteral("none");
}

std::vector<std::pair<QString, QString>> Lines(const FillsReport& report)
{
    const FillSelection& selection = report.Selection;
    const FillStatistics& stats = selection.Statistics();
    const QString& unit = report.Unit;
    const auto minMax = [](const std::optional<int64_t>& value) {
        return value ? std::optional<double>(double(*value)) : std::nullopt;
    };
    // The fills written without a batch show as "(none)".
    QStringList named;
    for (const QString& batch : selection.Batches())
        named.append(batch.isEmpty() ? QStringLiteral("(none)") : batch);
    const QString batches = named.isEmpty() ? QStringLiteral("-") : named.join(QStringLiteral(", "));
    std::vector<std::pair<QString, QString>> lines = {
        {QStringLiteral("Files"), report.Files.join(QStringLiteral(", "))},
        {QStringLiteral("Machine"),
         report.Machines.isEmpty() ? QStringLiteral("-") : report.Machines.join(u", ")},
        {QStringLiteral("Batch"),
         selection.Filter().Batch ? *selection.Filter().Batch : QStringLiteral("all: ") + batches},
        {QStringLiteral("Period"), PeriodText(selection)},
        {QStringLiteral("Fills"),
         QStringLiteral("%1 ended normally (%2 from an unsettled scale), %3 aborted, "
                        "%4 unfinished")
             .arg(stats.Count())
             .arg(stats.NotSettledCount())
             .arg(stats.AbortedCount())
             .arg(stats.UnfinishedCount())},
        {QStringLiteral("Mean"), WithUnit(stats.Mean(), unit, 2)},
        {QStringLiteral("Std deviation"), WithUnit(stats.StandardDeviation(), unit, 2)},
        {QStringLiteral("Min"), WithUnit(minMax(stats.Min()), unit, 0)},
        {QStringLiteral("Max"), WithUnit(minMax(stats.Max()), unit, 0)},
        {QStringLiteral("Mean deviation"), WithUnit(stats.MeanDeviation(), unit, 2)},
        {QStringLiteral("Under"), QString::number(stats.UnderCount())},
        {QStringLiteral("Over"), QString::number(stats.OverCount())},
        {QStringLiteral("Nominal"),
         report.Nominal ? QString::number(*report.Nominal) + u' ' + unit : QStringLiteral("-")},
    };
    const QuantityVerdict& verdict = report.Verdict;
    if (verdict.Limits) {
        lines.emplace_back(QStringLiteral("TNE"), WithUnit(InUnit(verdict.Limits->Tne, unit), unit, 1));
        lines.emplace_back(QStringLiteral("T1"), WithUnit(InUnit(verdict.Limits->T1, unit), unit, 1));
        lines.emplace_back(QStringLiteral("T2"), WithUnit(InUnit(verdict.Limits->T2, unit), unit, 1));
    }
    lines.emplace_back(QStringLiteral("Rule 1"),
                       QStringLiteral("the mean is at least the nominal quantity: ") +
                           RuleText(verdict.MeanRule));
    lines.emplace_back(QStringLiteral("Rule 2"),
                       QStringLiteral("at most 2.5 % lie below T1: %1 (%2 below T1, %3 allowed)")
                           .arg(RuleText(verdict.T1Rule))
                           .arg(verdict.BelowT1)
                           .arg(verdict.AllowedBelowT1));
    lines.emplace_back(QStringLiteral("Rule 3"), QStringLiteral("none lies below T2: %1 (%2 below T2)")
                                                     .arg(RuleText(verdict.T2Rule))
                                                     .arg(verdict.BelowT2));
    const QString verdictText = VerdictText(verdict);
    lines.emplace_back(QStringLiteral("Verdict"), verdictText == QStringLiteral("none")
                                                      ? QStringLiteral("none: ") + NoVerdictReason(report)
                                                      : verdictText);
    return lines;
}

QString Text(const FillsReport& report)
{
    const auto lines = Lines(report);
    qsizetype width = 0;
    for (const auto& [caption, value] : lines)
        width = std::max(width, caption.size());
    QString text;
    for (const auto& [caption, value] : lines)
        text += (caption + u':').leftJustified(width + 2) + value + u'\n';
    return text;
}

QByteArray Json(const FillsReport& report)
{
    const FillSelection& selection = report.Selection;
    const FillStatistics& stats = selection.Statistics();
    const QuantityVerdict& verdict = report.Verdict;
    const auto limit = [&](int64_t QuantityLimits::*field) {
        return verdict.Limits ? Optional(InUnit((*verdict.Limits).*field, report.Unit))
                              : QJsonValue(QJsonValue::Null);
    };
    const auto time = [](const std::optional<int64_t>& ms) {
        if (!ms)
            return QJsonValue(QJsonValue::Null);
        return QJsonValue(LogRow::TimeText(CsvLogReader::WallClock(*ms)));
    };
    const QString verdictText = VerdictText(verdict);
    QJsonObject object{
        {QStringLiteral("files"), QJsonArray::fromStringList(report.Files)},
        {QStringLiteral("machines"), QJsonArray::fromStringList(report.Machines)},
        {QStringLiteral("batch"),
         selection.Filter().Batch ? QJsonValue(*selection.Filter().Batch) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("batches"), QJsonArray::fromStringList(selection.Batches())},
        {QStringLiteral("first"), time(selection.FirstStartMs())},
        {QStringLiteral("last"), time(selection.LastStartMs())},
        {QStringLiteral("unit"), report.Unit},
        {QStringLiteral("selected"), qint64(selection.Selected())},
        {QStringLiteral("fills"), qint64(stats.Count())},
        {QStringLiteral("notSettled"), qint64(stats.NotSettledCount())},
        {QStringLiteral("aborted"), qint64(stats.AbortedCount())},
        {QStringLiteral("unfinished"), qint64(stats.UnfinishedCount())},
        {QStringLiteral("mean"), Optional(stats.Mean())},
        {QStringLiteral("stdDev"), Optional(stats.StandardDeviation())},
        {QStringLiteral("min"), Optional(stats.Min())},
        {QStringLiteral("max"), Optional(stats.Max())},
        {QStringLiteral("meanDeviation"), Optional(stats.MeanDeviation())},
        {QStringLiteral("under"), qint64(stats.UnderCount())},
        {QStringLiteral("over"), qint64(stats.OverCount())},
        {QStringLiteral("nominal"), Optional(report.Nominal)},
        {QStringLiteral("tne"), limit(&QuantityLimits::Tne)},
        {QStringLiteral("t1"), limit(&QuantityLimits::T1)},
        {QStringLiteral("t2"), limit(&QuantityLimits::T2)},
        {QStringLiteral("belowT1"), qint64(verdict.BelowT1)},
        {QStringLiteral("belowT2"), qint64(verdict.BelowT2)},
        {QStringLiteral("allowedBelowT1"), qint64(verdict.AllowedBelowT1)},
        {QStringLiteral("meanRule"), RuleText(verdict.MeanRule)},
        {QStringLiteral("t1Rule"), RuleText(verdict.T1Rule)},
        {QStringLiteral("t2Rule"), RuleText(verdict.T2Rule)},
        {QStringLiteral("verdict"),
         verdictText == QStringLiteral("none") ? QJsonValue(QJsonValue::Null) : QJsonValue(verdictText)},
        {QStringLiteral("skippedLines"), qint64(report.SkippedLines)},
    };
    if (verdictText == QStringLiteral("none"))
        object.insert(QStringLiteral("noVerdict"), NoVerdictReason(report));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace ReportText
