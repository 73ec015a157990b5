#pragma once

#include <array>
#include <vector>

#include <QString>

#include "FillBatch.h"
#include "model/Fill.h"

// The texts of the window's fill panel, composed from a batch's statistics and its
// average-quantity check. Weights show in the machine's unit, the check's limits in grams; the
// verdict says in words what its colour shows.
class FillPanelText
{
public:
    enum class Tone
    {
        Neutral, // no verdict
        Pass,
        Fail
    };

    // One of the last fills: container, net weight, deviation, result, settled.
    using Row = std::array<QString, 5>;

    struct Texts
    {
        QString Title;
        QString Count;
        QString Aborted;
        QString Mean;
        QString StandardDeviation;
        QString Lowest;
        QString Highest;
        QString Giveaway; // the mean deviation from the target
        QString Unfinished;
        QString Under;
        QString Over;
        QString Nominal;
        QString Tne;
        QString T1;
        QString T2;
        QString MeanRule;
        QString T1Rule;
        QString T2Rule;
        QString Verdict;
        Tone VerdictTone = Tone::Neutral;
        std::vector<Row> LastFills; // newest first
    };

    static Texts Compose(const QString& batch, const FillBatch& fills, const QString& unitText);
    static Row LastFill(const Fill& fill);
    static QString Title(const QString& batch);
    static QString Verdict(const FillBatch::Check& check, const QString& unitText);
};
