#pragma once

#include <cstdint>
#include <optional>

#include <QColor>
#include <QGroupBox>
#include <QString>

#include "FillBatch.h"
#include "FillPanelText.h"
#include "model/Fill.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

// The window's fill panel: the statistics of the current batch, its average-quantity check with
// the verdict in words and colour (green pass, red fail, neutral without a verdict), and the last
// fills, and the button that makes a PDF report of the batch (its action is the window's; it starts
// disabled). Every figure is a label whose description names it, so a screen reader reads both.
class FillPanel : public QGroupBox
{
    Q_OBJECT

public:
    explicit FillPanel(QWidget* parent = nullptr);

    // The machine's weight unit for this run ("gr" or "dg"); starts an empty batch.
    void SetUnit(const QString& unitText);
    // A new batch: its figures start empty.
    void StartBatch(const QString& batch);
    // The nominal quantity in the machine's unit; none: the fills' target. The batch is checked again.
    void SetNominal(std::optional<int64_t> nominal);
    void AddFill(const Fill& fill);

    const FillBatch& Batch() const { return Fills; }
    const QString& BatchName() const { return Name; }
    const FillPanelText::Texts& Shown() const { return Texts; }
    QLabel* VerdictLabel() const { return Verdict; }
    QTableWidget* LastFillsTable() const { return LastFills; }
    QTabWidget* Pages() const { return Tabs; }
    QPushButton* ReportButton() const { return Report; }

    // The verdict label's background for each tone (the style's own for Neutral).
    static QColor VerdictColour(FillPanelText::Tone tone);

private:
    QLabel* AddFigure(QGridLayout* grid, int row, int column, const QString& caption);
    void Show();

    QString Unit;
    QString Name;
    std::optional<int64_t> Nominal;
    FillBatch Fills{std::nullopt};
    FillPanelText::Texts Texts;
    QTabWidget* Tabs = nullptr;
    QLabel* Verdict = nullptr;
    QLabel* Count = nullptr;
    QLabel* Aborted = nullptr;
    QLabel* Mean = nullptr;
    QLabel* StandardDeviation = nullptr;
    QLabel* Lowest = nullptr;
    QLabel* Highest = nullptr;
    QLabel* Giveaway = nullptr;
    QLabel* Unfinished = nullptr;
    QLabel* Under = nullptr;
    QLabel* Over = nullptr;
    QLabel* NominalShown = nullptr;
    QLabel* Tne = nullptr;
    QLabel* T1 = nullptr;
    QLabel* T2 = nullptr;
    QLabel* MeanRule = nullptr;
    QLabel* T1Rule = nullptr;
    QLabel* T2Rule = nullptr;
    QTableWidget* LastFills = nullptr;
    QPushButton* Report = nullptr;
};
