#include "FillPanel.h"

#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

FillPanel::FillPanel(QWidget* parent) : QGroupBox(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // The verdict stays in view whichever page is open.
    Verdict = PlainLabel(QString(), this);
    Verdict->setObjectName(QStringLiteral("LabelVerdict"));
    Verdict->setAccessibleDescription(QStringLiteral("Average-quantity verdict"));
    Verdict->setAutoFillBackground(true);
    Verdict->setWordWrap(true);
    Verdict->setMargin(3);
    QFont bold = Verdict->font();
    bold.setBold(true);
    Verdict->setFont(bold);
    layout->addWidget(Verdict);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("TabsFills"));
    layout->addWidget(Tabs, 1);

    // The batch's figures in two columns of pairs, the check below them in one.
    auto* figures = new QWidget(Tabs);
    auto* page = new QVBoxLayout(figures);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(4);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    Count = AddFigure(grid, 0, 0, QStringLiteral("Fills"));
    Aborted = AddFigure(grid, 0, 2, QStringLiteral("Aborted"));
    Mean = AddFigure(grid, 1, 0, QStringLiteral("Mean"));
    StandardDeviation = AddFigure(grid, 1, 2, QStringLiteral("Std deviation"));
    Lowest = AddFigure(grid, 2, 0, QStringLiteral("Lowest"));
    Highest = AddFigure(grid, 2, 2, QStringLiteral("Highest"));
    Giveaway = AddFigure(grid, 3, 0, QStringLiteral("Giveaway"));
    Unfinished = AddFigure(grid, 3, 2, QStringLiteral("Unfinished"));
    Under = AddFigure(grid, 4, 0, QStringLiteral("Under"));
    Over = AddFigure(grid, 4, 2, QStringLiteral("Over"));
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    page->addLayout(grid);
    auto* line = new QFrame(figures);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    page->addWidget(line);
    auto* check = new QGridLayout;
    check->setHorizontalSpacing(8);
    check->setVerticalSpacing(2);
    NominalShown = AddFigure(check, 0, 0, QStringLiteral("Nominal"));
    Tne = AddFigure(check, 1, 0, QStringLiteral("TNE"));
    T1 = AddFigure(check, 2, 0, QStringLiteral("T1"));
    T2 = AddFigure(check, 3, 0, QStringLiteral("T2"));
    MeanRule = AddFigure(check, 4, 0, QStringLiteral("Mean at least nominal"));
    T1Rule = AddFigure(check, 5, 0, QStringLiteral("At most 2.5 % below T1"));
    T2Rule = AddFigure(check, 6, 0, QStringLiteral("None below T2"));
    check->setColumnStretch(1, 1);
    page->addLayout(check);
    page->addStretch(1);
    Tabs->addTab(figures, QStringLiteral("Figures"));

    LastFills = new QTableWidget(0, 5, Tabs);
    LastFills->setObjectName(QStringLiteral("TableLastFills"));
    LastFills->setAccessibleName(QStringLiteral("Last fills"));
    LastFills->setHorizontalHeaderLabels({QStringLiteral("CONTAINER"), QStringLiteral("NET WEIGHT"),
                                          QStringLiteral("DEVIATION"), QStringLiteral("RESULT"),
                                          QStringLiteral("SETTLED")});
    LastFills->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LastFills->setSelectionMode(QAbstractItemView::NoSelection);
    LastFills->setShowGrid(false);
    LastFills->setWordWrap(false);
    LastFills->verticalHeader()->setVisible(false);
    LastFills->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    LastFills->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    LastFills->horizontalHeader()->setHighlightSections(false);
    Tabs->addTab(LastFills, QStringLiteral("Last fills"));

    Report = new QPushButton(QStringLiteral("Fill report..."), this);
    Report->setObjectName(QStringLiteral("ButtonFillReport"));
    Report->setAccessibleName(QStringLiteral("Fill report"));
    Report->setAccessibleDescription(QStringLiteral("Saves a PDF report of the batch's fills"));
    Report->setEnabled(false);
    // Beside the page tabs, where it takes no height from the figures.
    Tabs->setCornerWidget(Report, Qt::TopRightCorner);

    Show();
}

QLabel* FillPanel::AddFigure(QGridLayout* grid, int row, int column, const QString& caption)
{
    QLabel* captionLabel = PlainLabel(caption, this);
    QLabel* value = PlainLabel(QString(), this);
    // The value reads as its text, its caption is said with it.
    value->setObjectName(caption);
    value->setAccessibleDescription(caption);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(captionLabel, row, column);
    grid->addWidget(value, row, column + 1);
    return value;
}

QColor FillPanel::VerdictColour(FillPanelText::Tone tone)
{
    switch (tone) {
    case FillPanelText::Tone::Pass:
        return QColor(0xc6, 0xef, 0xce);
    case FillPanelText::Tone::Fail:
        return QColor(0xff, 0xc7, 0xce);
    case FillPanelText::Tone::Neutral:
        break;
    }
    return QPalette().color(QPalette::Window);
}

void FillPanel::SetUnit(const QString& unitText)
{
    Unit = unitText;
    StartBatch(Name);
}

void FillPanel::StartBatch(const QString& batch)
{
    Name = batch;
    Fills = FillBatch(AverageQuantity::UnitFromText(Unit));
    Fills.SetNominal(Nominal);
    Show();
}

void FillPanel::SetNominal(std::optional<int64_t> nominal)
{
    Nominal = nominal;
    Fills.SetNominal(nominal);
    Show();
}

void FillPanel::AddFill(const Fill& fill)
{
    Fills.Add(fill);
    Show();
}

void FillPanel::Show()
{
    Texts = FillPanelText::Compose(Name, Fills, Unit);
    setTitle(Texts.Title);
    Verdict->setText(Texts.Verdict);
    QPalette palette;
    if (Texts.VerdictTone != FillPanelText::Tone::Neutral) {
        palette.setColor(QPalette::Window, VerdictColour(Texts.VerdictTone));
        palette.setColor(QPalette::WindowText, Qt::black);
    }
    Verdict->setPalette(palette);
    const std::pair<QLabel*, const QString*> figures[] = {
        {Count, &Texts.Count},
        {Aborted, &Texts.Aborted},
        {Mean, &Texts.Mean},
        {StandardDeviation, &Texts.StandardDeviation},
        {Lowest, &Texts.Lowest},
        {Highest, &Texts.Highest},
        {Giveaway, &Texts.Giveaway},
        {Unfinished, &Texts.Unfinished},
        {Under, &Texts.Under},
        {Over, &Texts.Over},
        {NominalShown, &Texts.Nominal},
        {Tne, &Texts.Tne},
        {T1, &Texts.T1},
        {T2, &Texts.T2},
        {MeanRule, &Texts.MeanRule},
        {T1Rule, &Texts.T1Rule},
        {T2Rule, &Texts.T2Rule},
    };
    for (const auto& [label, text] : figures)
        label->setText(*text);

    LastFills->setRowCount(int(Texts.LastFills.size()));
    for (int row = 0; row < LastFills->rowCount(); ++row)
        for (int column = 0; column < LastFills->columnCount(); ++column) {
            auto* item = new QTableWidgetItem(Texts.LastFills[size_t(row)][size_t(column)]);
            item->setTextAlignment(column < 3 ? Qt::AlignRight | Qt::AlignVCenter
                                              : Qt::AlignLeft | Qt::AlignVCenter);
            LastFills->setItem(row, column, item);
        }
}
