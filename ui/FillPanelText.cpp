#include "FillPanelText.h"

#include <QStringList>

#include "model/AverageQuantity.h"

namespace {

const QString None = QStringLiteral("-");

QString Decimal(const std::optional<double>& value, const QString& unit)
{
    return value ? QString::number(*value, 'f', 2) + u' ' + unit : None;
}

QString Whole(const std::optional<int64_t>& value, const QString& unit)
{
    return value ? QString::number(*value) + u' ' + unit : None;
}

// A difference with its sign, so a giveaway and a shortfall read apart.
QString Signed(double value, int decimals)
{
    const QString digits = QString::number(value, 'f', decimals);
    return value > 0 ? u'+' + digits : digits;
}

QString Grams(int64_t tenths)
{
    return QString::number(double(tenths) / 10.0, 'f', 1) + QStringLiteral(" g");
}

QString Fills(int64_t count)
{
    return count == 1 ? QStringLiteral("1 fill") : QStringLiteral("%1 fills").arg(count);
}

QString RuleText(RuleState state, const QString& detail)
{
    switch (state) {
    case RuleState::Met:
        return QStringLiteral("met (") + detail + u')';
    case RuleState::NotMet:
        return QStringLiteral("not met (") + detail + u')';
    case RuleState::NotChecked:
        break;
    }
    return QStringLiteral("not checked");
}

QString NominalText(const FillBatch::Check& check, const QString& unitText)
{
    if (check.MixedTargets)
        return QStringLiteral("not set, targets differ");
    if (!check.Nominal)
        return QStringLiteral("the fills' target");
    QString text = QString::number(*check.Nominal) + u' ' + unitText;
    const std::optional<WeightUnit> unit = AverageQuantity::UnitFromText(unitText);
    if (unit == WeightUnit::Decigram)
        text += QStringLiteral(" = ") + Grams(AverageQuantity::TenthsOfGram(*check.Nominal, *unit));
    if (check.NominalIsTarget)
        text += QStringLiteral(", the target");
    return text;
}

} // namespace

QString FillPanelText::Title(const QString& batch)
{
    return batch.isEmpty() ? QStringLiteral("Fills (no batch)") : QStringLiteral("Fills of batch ") + batch;
}

FillPanelText::Row FillPanelText::LastFill(const Fill& fill)
{
    QString result = fill.Result == FillResult::None ? None : Name(fill.Result).toString();
    if (fill.Unfinished)
        result = QStringLiteral("unfinished");
    else if (fill.Kind == FillKind::AutoAborted)
        result = fill.Result == FillResult::None ? QStringLiteral("aborted")
                                                 : QStringLiteral("aborted, ") + result;
    return {QString::number(fill.ContainerNumber), QString::number(fill.NetWeight),
            Signed(double(fill.Deviation), 0), result,
            fill.Settled ? QStringLiteral("yes") : QStringLiteral("no")};
}

QString FillPanelText::Verdict(const FillBatch::Check& check, const QString& unitText)
{
    const QuantityVerdict& verdict = check.Verdict;
    if (check.MixedTargets)
        return QStringLiteral("No verdict: the fills have different targets; set the nominal quantity");
    switch (verdict.Outcome) {
    case QuantityOutcome::Pass:
        return QStringLiteral("Pass: all three rules are met");
    case QuantityOutcome::Fail: {
        QStringList failed;
        if (verdict.MeanRule == RuleState::NotMet)
            failed.append(QStringLiteral("the mean is below the nominal quantity"));
        if (verdict.T1Rule == RuleState::NotMet)
            failed.append(QStringLiteral("%1 below T1, %2 allowed")
                              .arg(Fills(verdict.BelowT1))
                              .arg(verdict.AllowedBelowT1));
        if (verdict.T2Rule == RuleState::NotMet)
            failed.append(Fills(verdict.BelowT2) + QStringLiteral(" below T2, none allowed"));
        return QStringLiteral("Fail: ") + failed.join(QStringLiteral("; "));
    }
    case QuantityOutcome::NoPackages:
        break;
    case QuantityOutcome::OutsideDirective: {
        const std::optional<WeightUnit> unit = AverageQuantity::UnitFromText(unitText);
        if (!unit)
            return QStringLiteral("No verdict: the unit \"%1\" is neither gr nor dg").arg(unitText);
        return QStringLiteral("No verdict: the nominal quantity %1 lies outside 5 g to 10 kg")
            .arg(Grams(AverageQuantity::TenthsOfGram(check.Nominal.value_or(0), *unit)));
    }
    }
    return QStringLiteral("No verdict: no fill has ended normally yet");
}

FillPanelText::Texts FillPanelText::Compose(const QString& batch, const FillBatch& fills,
                                            const QString& unitText)
{
    const FillStatistics& stats = fills.Statistics();
    const FillBatch::Check check = fills.Checked();
    const QuantityVerdict& verdict = check.Verdict;
    Texts texts;
    texts.Title = Title(batch);
    texts.Count = QString::number(stats.Count());
    texts.Aborted = QString::number(stats.AbortedCount());
    texts.Mean = Decimal(stats.Mean(), unitText);
    texts.StandardDeviation = Decimal(stats.StandardDeviation(), unitText);
    texts.Lowest = Whole(stats.Min(), unitText);
    texts.Highest = Whole(stats.Max(), unitText);
    texts.Giveaway = stats.MeanDeviation() ? Signed(*stats.MeanDeviation(), 2) + u' ' + unitText : None;
    texts.Unfinished = QString::number(stats.UnfinishedCount());
    texts.Under = QString::number(stats.UnderCount());
    texts.Over = QString::number(stats.OverCount());

    texts.Nominal = NominalText(check, unitText);
    texts.Tne = verdict.Limits ? Grams(verdict.Limits->Tne) : None;
    texts.T1 =
        verdict.Limits ? Grams(verdict.Limits->T1) + QStringLiteral(", %1 below").arg(verdict.BelowT1) : None;
    texts.T2 =
        verdict.Limits ? Grams(verdict.Limits->T2) + QStringLiteral(", %1 below").arg(verdict.BelowT2) : None;
    texts.MeanRule = RuleText(
        verdict.MeanRule,
        verdict.MeanGrams ? QStringLiteral("mean %1 g").arg(*verdict.MeanGrams, 0, 'f', 2) : QString());
    texts.T1Rule =
        RuleText(verdict.T1Rule,
                 QStringLiteral("%1 below, %2 allowed").arg(verdict.BelowT1).arg(verdict.AllowedBelowT1));
    texts.T2Rule = RuleText(verdict.T2Rule, QStringLiteral("%1 below").arg(verdict.BelowT2));
    texts.Verdict = Verdict(check, unitText);
    texts.VerdictTone = verdict.Outcome == QuantityOutcome::Pass   ? Tone::Pass
                        : verdict.Outcome == QuantityOutcome::Fail ? Tone::Fail
                                                                   : Tone::Neutral;

    const auto& last = stats.LastFills();
    for (auto fill = last.rbegin(); fill != last.rend(); ++fill)
        texts.LastFills.push_back(LastFill(*fill));
    return texts;
}
