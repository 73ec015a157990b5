// The fill panel's texts from a batch of fills: the figures, the average-quantity check with its
// verdict in words, and the rows of the last fills.

#include <vector>

#include <QTest>

#include "FillBatch.h"
#include "FillPanelText.h"

namespace {

struct Weighed
{
    int32_t Target;
    int64_t Net;
    FillKind Kind = FillKind::Auto;
    bool Unfinished = false;
};

Fill MakeFill(const Weighed& weighed, int64_t container)
{
    Fill fill;
    fill.ContainerNumber = container;
    fill.Kind = weighed.Kind;
    fill.Target = weighed.Target;
    fill.NetWeight = weighed.Net;
    fill.Deviation = weighed.Net - weighed.Target;
    fill.Settled = !weighed.Unfinished;
    fill.Unfinished = weighed.Unfinished;
    return fill;
}

// count fills of one net weight on one target.
std::vector<Weighed> Same(int count, int32_t target, int64_t net)
{
    return std::vector<Weighed>(size_t(count), Weighed{target, net});
}

std::vector<Weighed> operator+(std::vector<Weighed> a, const std::vector<Weighed>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

using Fills = std::vector<Weighed>;
Q_DECLARE_METATYPE(Fills)
Q_DECLARE_METATYPE(FillPanelText::Tone)

class TestFillPanelText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void CheckAndVerdict_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("nominal"); // 0: the fills' target
        QTest::addColumn<Fills>("fills");
        QTest::addColumn<QString>("nominalText");
        QTest::addColumn<QString>("t1");
        QTest::addColumn<QString>("t2");
        QTest::addColumn<QString>("rules"); // the three rules' texts, joined by " | "
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<FillPanelText::Tone>("tone");
        using T = FillPanelText::Tone;
        // 500 g: TNE 15 g, T1 485 g, T2 470 g.
        QTest::newRow("pass") << "gr" << 0 << Same(39, 500, 502) + Fills{{500, 486}} << "500 gr, the target"
                              << "485.0 g, 0 below"
                              << "470.0 g, 0 below"
                              << "met (mean 501.60 g) | met (0 below, 1 allowed) | met (0 below)"
                              << "Pass: all three rules are met" << T::Pass;
        QTest::newRow("mean below the nominal")
            << "gr" << 0 << Same(10, 500, 499) << "500 gr, the target"
            << "485.0 g, 0 below"
            << "470.0 g, 0 below"
            << "not met (mean 499.00 g) | met (0 below, 0 allowed) | met (0 below)"
            << "Fail: the mean is below the nominal quantity" << T::Fail;
        QTest::newRow("too many below T1: two of 79, one allowed")
            << "gr" << 0 << Same(77, 500, 505) + Same(2, 500, 484) << "500 gr, the target"
            << "485.0 g, 2 below"
            << "470.0 g, 0 below"
            << "met (mean 504.47 g) | not met (2 below, 1 allowed) | met (0 below)"
            << "Fail: 2 fills below T1, 1 allowed" << T::Fail;
        QTest::newRow("one below T2, in a batch of 80 that allows two below T1")
            << "gr" << 0 << Same(79, 500, 510) + Same(1, 500, 469) << "500 gr, the target"
            << "485.0 g, 1 below"
            << "470.0 g, 1 below"
            << "met (mean 509.49 g) | met (1 below, 2 allowed) | not met (1 below)"
            << "Fail: 1 fill below T2, none allowed" << T::Fail;
        QTest::newRow("exactly at T1 and T2 is not below")
            << "gr" << 0 << Same(40, 500, 520) + Fills{{500, 470}} << "500 gr, the target"
            << "485.0 g, 1 below"
            << "470.0 g, 0 below"
            << "met (mean 518.78 g) | met (1 below, 1 allowed) | met (0 below)"
            << "Pass: all three rules are met" << T::Pass;
        QTest::newRow("no fills yet") << "gr" << 0 << Fills{} << "the fills' target"
                                      << "-"
                                      << "-"
                                      << "not checked | not checked | not checked"
                                      << "No verdict: no fill has ended normally yet" << T::Neutral;
        QTest::newRow("only aborted and unfinished fills")
            << "gr" << 500 << Fills{{500, 300, FillKind::AutoAborted}, {500, 200, FillKind::Auto, true}}
            << "500 gr"
            << "485.0 g, 0 below"
            << "470.0 g, 0 below"
            << "not checked | not checked | not checked"
            << "No verdict: no fill has ended normally yet" << T::Neutral;
        QTest::newRow("nominal below 5 g")
            << "gr" << 0 << Same(3, 4, 4) << "4 gr, the target"
            << "-"
            << "-"
            << "not checked | not checked | not checked"
            << "No verdict: the nominal quantity 4.0 g lies outside 5 g to 10 kg" << T::Neutral;
        QTest::newRow("nominal above 10 kg, in dg")
            << "dg" << 100001 << Same(3, 100001, 100001) << "100001 dg = 10000.1 g"
            << "-"
            << "-"
            << "not checked | not checked | not checked"
            << "No verdict: the nominal quantity 10000.1 g lies outside 5 g to 10 kg" << T::Neutral;
        // 5000 dg is 500 g: the same limits in grams.
        QTest::newRow("dg converted to grams")
            << "dg" << 0 << Same(5, 5000, 5010) << "5000 dg = 500.0 g, the target"
            << "485.0 g, 0 below"
            << "470.0 g, 0 below"
            << "met (mean 501.00 g) | met (0 below, 0 allowed) | met (0 below)"
            << "Pass: all three rules are met" << T::Pass;
        QTest::newRow("different targets and no nominal")
            << "gr" << 0 << Same(2, 500, 505) + Same(2, 520, 525) << "not set, targets differ"
            << "-"
            << "-"
            << "not checked | not checked | not checked"
            << "No verdict: the fills have different targets; set the nominal quantity" << T::Neutral;
        QTest::newRow("different targets, the operator's nominal")
            << "gr" << 510 << Same(2, 500, 505) + Same(2, 520, 525) << "510 gr"
            << "495.0 g, 0 below"
            << "480.0 g, 0 below"
            << "met (mean 515.00 g) | met (0 below, 0 allowed) | met (0 below)"
            << "Pass: all three rules are met" << T::Pass;
        QTest::newRow("unknown unit") << "kg" << 0 << Same(2, 500, 505) << "500 kg, the target"
                                      << "-"
                                      << "-"
                                      << "not checked | not checked | not checked"
                                      << "No verdict: the unit \"kg\" is neither gr nor dg" << T::Neutral;
    }
    void CheckAndVerdict()
    {
        QFETCH(QString, unit);
        QFETCH(int, nominal);
        QFETCH(Fills, fills);
        QFETCH(QString, nominalText);
        QFETCH(QString, t1);
        QFETCH(QString, t2);
        QFETCH(QString, rules);
        QFETCH(QString, verdict);
        QFETCH(FillPanelText::Tone, tone);
        FillBatch batch(AverageQuantity::UnitFromText(unit));
        if (nominal > 0)
            batch.SetNominal(nominal);
        int64_t container = 1;
        for (const Weighed& fill : fills)
            batch.Add(MakeFill(fill, container++));
        const FillPanelText::Texts texts = FillPanelText::Compose(QStringLiteral("L1"), batch, unit);
        QCOMPARE(texts.Nominal, nominalText);
        QCOMPARE(texts.T1, t1);
        QCOMPARE(texts.T2, t2);
        QCOMPARE(texts.MeanRule + " | " + texts.T1Rule + " | " + texts.T2Rule, rules);
        QCOMPARE(texts.Verdict, verdict);
        QCOMPARE(texts.VerdictTone, tone);
    }

    // A nominal quantity set after the fills checks the whole batch again, and taking it back
    // returns to the fills' target.
    void NewNominalChecksTheBatchAgain()
    {
        FillBatch batch(WeightUnit::Gram);
        int64_t container = 1;
        for (const Weighed& fill : Same(10, 500, 504))
            batch.Add(MakeFill(fill, container++));
        QCOMPARE(FillPanelText::Compose({}, batch, "gr").Verdict,
                 QStringLiteral("Pass: all three rules are met"));
        batch.SetNominal(520);
        FillPanelText::Texts texts = FillPanelText::Compose({}, batch, "gr");
        QCOMPARE(
            texts.Verdict,
            QStringLiteral("Fail: the mean is below the nominal quantity; 10 fills below T1, 0 allowed"));
        QCOMPARE(texts.T1, QStringLiteral("505.0 g, 10 below"));
        batch.SetNominal(std::nullopt);
        batch.Add(MakeFill({500, 505}, container++));
        texts = FillPanelText::Compose({}, batch, "gr");
        QCOMPARE(texts.Nominal, QStringLiteral("500 gr, the target"));
        QCOMPARE(texts.MeanRule, QStringLiteral("met (mean 504.09 g)"));
        QCOMPARE(texts.Verdict, QStringLiteral("Pass: all three rules are met"));
    }

    void Figures()
    {
        FillBatch batch(WeightUnit::Gram);
        const Fills fills = {{500, 498},
                             {500, 506},
                             {500, 503},
                             {500, 300, FillKind::AutoAborted},
                             {500, 200, FillKind::Auto, true},
                             {500, 509, FillKind::Manual}};
        int64_t container = 1;
        for (const Weighed& weighed : fills) {
            Fill fill = MakeFill(weighed, container++);
            fill.Result = fill.Unfinished       ? FillResult::None
                          : fill.Deviation < -1 ? FillResult::Under
                          : fill.Deviation > 5  ? FillResult::Over
                                                : FillResult::In;
            batch.Add(fill);
        }
        const FillPanelText::Texts texts = FillPanelText::Compose(QStringLiteral("L 7"), batch, "gr");
        QCOMPARE(texts.Title, QStringLiteral("Fills of batch L 7"));
        QCOMPARE(texts.Count, QStringLiteral("4"));
        QCOMPARE(texts.Aborted, QStringLiteral("1"));
        QCOMPARE(texts.Unfinished, QStringLiteral("1"));
        QCOMPARE(texts.Mean, QStringLiteral("504.00 gr"));
        QCOMPARE(texts.StandardDeviation, QStringLiteral("4.69 gr")); // sqrt(66 / 3)
        QCOMPARE(texts.Lowest, QStringLiteral("498 gr"));
        QCOMPARE(texts.Highest, QStringLiteral("509 gr"));
        QCOMPARE(texts.Giveaway, QStringLiteral("+4.00 gr"));
        QCOMPARE(texts.Under, QStringLiteral("1"));
        QCOMPARE(texts.Over, QStringLiteral("2"));
        QCOMPARE(texts.Tne, QStringLiteral("15.0 g"));
        // Newest first.
        QCOMPARE(texts.LastFills.size(), size_t(6));
        QCOMPARE(texts.LastFills.front()[0], QStringLiteral("6"));
        QCOMPARE(texts.LastFills.back()[0], QStringLiteral("1"));

        const FillPanelText::Texts empty = FillPanelText::Compose({}, FillBatch(WeightUnit::Gram), "gr");
        QCOMPARE(empty.Title, QStringLiteral("Fills (no batch)"));
        QCOMPARE(empty.Count, QStringLiteral("0"));
        for (const QString& text :
             {empty.Mean, empty.StandardDeviation, empty.Lowest, empty.Highest, empty.Giveaway, empty.Tne})
            QCOMPARE(text, QStringLiteral("-"));
        QVERIFY(empty.LastFills.empty());
    }

    void LastFillRow_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("deviation");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<QStringList>("row");
        const auto row = [](const char* name, FillKind kind, int deviation, FillResult result, bool settled,
                            bool unfinished, QStringList cells) {
            QTest::newRow(name) << int(kind) << deviation << int(result) << settled << unfinished << cells;
        };
        row("in, settled", FillKind::Auto, 3, FillResult::In, true, false, {"12", "503", "+3", "In", "yes"});
        row("under, unsettled", FillKind::Manual, -12, FillResult::Under, false, false,
            {"12", "488", "-12", "Under", "no"});
        row("on target, no tolerance", FillKind::Auto, 0, FillResult::None, true, false,
            {"12", "500", "0", "-", "yes"});
        row("aborted with a result", FillKind::AutoAborted, -200, FillResult::Under, true, false,
            {"12", "300", "-200", "aborted, Under", "yes"});
        row("aborted, no tolerance", FillKind::AutoAborted, -200, FillResult::None, false, false,
            {"12", "300", "-200", "aborted", "no"});
        row("unfinished", FillKind::Auto, -250, FillResult::None, false, true,
            {"12", "250", "-250", "unfinished", "no"});
    }
    void LastFillRow()
    {
        QFETCH(int, kind);
        QFETCH(int, deviation);
        QFETCH(int, result);
        QFETCH(bool, settled);
        QFETCH(bool, unfinished);
        QFETCH(QStringList, row);
        Fill fill;
        fill.ContainerNumber = 12;
        fill.Kind = FillKind(kind);
        fill.Target = 500;
        fill.NetWeight = 500 + deviation;
        fill.Deviation = deviation;
        fill.Result = FillResult(result);
        fill.Settled = settled;
        fill.Unfinished = unfinished;
        const FillPanelText::Row cells = FillPanelText::LastFill(fill);
        QCOMPARE(QStringList(cells.begin(), cells.end()), row);
    }
};

QTEST_MAIN(TestFillPanelText)
#include "tst_FillPanelText.moc"
