/*
 * Shows a finished log as a line chart of net weight against file line. The constructor works out
 * the ranges that cover the whole log, builds the chart and its shortcuts, then draws it all.
 * Zooming and moving only change axis ranges and ask for a replot. During that replot the layout
 * signal reaches ChartLaidOut, which refills the graph for the visible x range and updates the
 * status text. ShownRange and ShownColumns remember what the graph was last filled for.
 */
#include "UnitLogView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QStatusBar>

#include "model/RangeDecimation.h"

namespace {

constexpr double ZoomStep = 1.5;
constexpr double MoveStep = 0.1;    // of the visible stretch
constexpr double WeightRoom = 0.05; // of the weights' spread, above and below

// The range from low to high; a single value gets room on either side, as a range must be wider
// than nothing to be shown.
QCPRange Spread(double low, double high, double room)
{
    // Equal ends take this branch: 5 and 5 give 4 to 6, whatever the room.
    if (!(low < high))
        return QCPRange(low - 1, high + 1);
    // Weights from 10 to 30 with a room of 0.05 get a margin of 1, so the range is 9 to 31. A room
    // of 0 keeps the ends exact.
    const double margin = (high - low) * room;
    return QCPRange(low - margin, high + margin);
}

} // namespace

TFormLogView::TFormLogView(const QString& fileName, CsvLogReader::Log log, QWidget* parent)
    : QMainWindow(parent), Rows(std::move(log))
{
    // Closing deletes the window, so it must be created with new, and a pointer to it is dead
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString span = Rows.TimeSpanText();
    setWindowTitle(QFileInfo(fileName).fileName() + QStringLiteral(" \u2014 ") +
                   (span.isEmpty() ? QStringLiteral("no rows") : span));
    resize(900, 500);

    const QString unit = CsvLogReader::UnitOfFileName(fileName);
    QString summary = QStringLiteral("No rows.");
    // front, back and the dereferenced minimum and maximum need at least one row. The first and
    // last lines serve as the ends of the x range, which relies on the rows being in line order.
    if (Rows.RowCount() > 0) {
        const auto [low, high] = std::minmax_element(Rows.NetWeights.begin(), Rows.NetWeights.end());
        WholeLines = Spread(double(Rows.Lines.front()), double(Rows.Lines.back()), 0);
        WholeWeights = Spread(*low, *high, WeightRoom);
        summary = QStringLiteral("%1 rows, %2; net weight from %3 to %4%5.")
                      .arg(QString::number(Rows.RowCount()), span, QString::number(*low),
                           QString::number(*high), unit.isEmpty() ? QString() : u' ' + unit);
    } else {
        // An empty log still needs ranges of some width for its axes.
        WholeLines = QCPRange(0, 1);
        WholeWeights = QCPRange(0, 1);
    }

    StatusPanel = new QLabel(statusBar());
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setTextFormat(Qt::PlainText);
    // A label is read out by its text; this says what the text is about.
    StatusPanel->setAccessibleDescription(QStringLiteral("Rows shown and lines skipped"));
    statusBar()->addWidget(StatusPanel, 1);
    // The order matters: SetupChart creates Plot, which the description and ShowWholeLog use, and
    // the first replot writes to StatusPanel through ChartLaidOut, so the label has to exist by
    // then.
    SetupChart(unit);
    Plot->setAccessibleDescription(
        summary + QStringLiteral(" The mouse wheel or + and - zoom, dragging or Left and Right "
                                 "move, a double click or Home shows the whole log."));
    AddKeys();
    ShowWholeLog();
}

TFormLogView::~TFormLogView() = default;

void TFormLogView::SetupChart(const QString& unit)
{
    Plot = new QCustomPlot(this);
    Plot->setObjectName(QStringLiteral("Chart"));
    setCentralWidget(Plot);
    Plot->setFocusPolicy(Qt::StrongFocus);
    Plot->setAccessibleName(QStringLiteral("Net weight chart"));

    Plot->setBackground(Qt::white);
    Plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // As in the live chart: a 2-pixel line drawn as segments, not through QPainter's stroker.
    Plot->setPlottingHint(QCP::phFastPolylines, true);
    Plot->setAutoAddPlottableToLegend(false);
    Plot->xAxis->setLabel(QStringLiteral("Line in the file"));
    Plot->yAxis->setLabel(unit.isEmpty() ? QStringLiteral("Net weight")
                                         : QStringLiteral("Net weight [%1]").arg(unit));
    // Lines are whole numbers, written out in full however far the chart is zoomed.
    QSharedPointer<QCPAxisTickerFixed> lines(new QCPAxisTickerFixed);
    lines->setTickStep(1.0);
    // The step grows only to whole multiples of 1 when zoomed out, so labels do not crowd, and it
    // does not drop below one line when zoomed in.
    lines->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    Plot->xAxis->setTicker(lines);
    Plot->xAxis->setNumberFormat(QStringLiteral("f"));
    Plot->xAxis->setNumberPrecision(0);

    Line = Plot->addGraph(Plot->xAxis, Plot->yAxis);
    Line->setName(QStringLiteral("NetWeight"));
    Line->setPen(QPen(Qt::blue, 2));
    Line->setAntialiased(false);
    Line->setLineStyle(QCPGraph::lsLine);
    Line->setAdaptiveSampling(true);

    // This signal comes inside a replot, after the axis rect has its size and before drawing, so
    // the points set there appear in the same picture.
    connect(Plot, &QCustomPlot::afterLayout, this, &TFormLogView::ChartLaidOut);
    connect(Plot, &QCustomPlot::mouseDoubleClick, this, &TFormLogView::ShowWholeLog);
}

void TFormLogView::AddKeys()
{
    const struct
    {
        QString Text;
        QList<QKeySequence> Keys;
        void (TFormLogView::*Handler)();
    } keys[] = {
        {QStringLiteral("Zoom in"),
         {QKeySequence(Qt::Key_Plus), QKeySequence::ZoomIn},
         &TFormLogView::ZoomIn},
        {QStringLiteral("Zoom out"),
         {QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut},
         &TFormLogView::ZoomOut},
        {QStringLiteral("Move left"), {QKeySequence(Qt::Key_Left)}, &TFormLogView::MoveLeft},
        {QStringLiteral("Move right"), {QKeySequence(Qt::Key_Right)}, &TFormLogView::MoveRight},
        {QStringLiteral("Whole log"), {QKeySequence(Qt::Key_Home)}, &TFormLogView::ShowWholeLog},
    };
    for (const auto& key : keys) {
        auto* action = new QAction(key.Text, this);
        action->setShortcuts(key.Keys);
        connect(action, &QAction::triggered, this, key.Handler);
        // A shortcut works only once its action belongs to a widget; here that is the window, so
        // the chart need not have the focus.
        addAction(action);
    }
}

QString TFormLogView::StatusText() const
{
    return StatusPanel->text();
}

void TFormLogView::ShowWholeLog()
{
    Plot->xAxis->setRange(WholeLines);
    Plot->yAxis->setRange(WholeWeights);
    Plot->replot();
}

void TFormLogView::ZoomIn()
{
    ZoomBy(1 / ZoomStep);
}

void TFormLogView::ZoomOut()
{
    ZoomBy(ZoomStep);
}

void TFormLogView::MoveLeft()
{
    MoveBy(-MoveStep);
}

void TFormLogView::MoveRight()
{
    MoveBy(MoveStep);
}

// Scales the x axis about its centre and leaves the weights alone: 0 to 300 becomes 50 to 250 on
// zooming in and -75 to 375 on zooming out. Nothing holds the range within the log.
void TFormLogView::ZoomBy(double factor)
{
    Plot->xAxis->scaleRange(factor);
    Plot->replot();
}

// The step follows the zoom: with 100 to 300 visible, a share of 0.1 moves the view to 120 to 320,
// and a negative share moves it back.
void TFormLogView::MoveBy(double share)
{
    Plot->xAxis->moveRange(Plot->xAxis->range().size() * share);
    Plot->replot();
}

// The width of the plotting area in device pixels, as the last layout left it.
int TFormLogView::AxisRectColumns() const
{
    return int(std::ceil(Plot->axisRect()->width() * Plot->bufferDevicePixelRatio()));
}

// Every redraw whose visible stretch or plotting width changed (a zoom, a move, a resize) gets a new
// copy of the points for them, before anything is drawn.
void TFormLogView::ChartLaidOut()
{
    const QCPRange range = Plot->xAxis->range();
    const int columns = AxisRectColumns();
    // A change of the y range alone keeps the present points. The first layout gets past this
    // test, as ShownRange starts with no width and the axis range has some.
    if (range == ShownRange && columns == ShownColumns)
        return;
    ShownRange = range;
    ShownColumns = columns;
    const std::vector<ChartPoint> points =
        RangeDecimation::Decimated(Rows.Lines, Rows.NetWeights, range.lower, range.upper, columns);
    QVector<QCPGraphData> data;
    data.reserve(qsizetype(points.size()));
    for (const ChartPoint& point : points)
        data.append(QCPGraphData(point.X, point.Y));
    // The true tells the container that the points are already in ascending x, so it does not sort
    // them.
    Line->data()->set(data, true);
    // Counted from the log's rows, not from the points drawn, which may be fewer. The end is
    // exclusive: 3 and 8 mean five rows.
    const auto [first, end] = RangeDecimation::InRange(Rows.Lines, range.lower, range.upper);
    ShowStatus(end - first);
}

void TFormLogView::ShowStatus(size_t rowsInView)
{
    QString text = QStringLiteral("Rows shown: %1 of %2. Lines skipped: %3")
                       .arg(QString::number(rowsInView), QString::number(Rows.RowCount()),
                            QString::number(Rows.SkippedLines));
    if (Rows.SkippedLines > 0)
        text += QStringLiteral(" (the first is line %1)").arg(Rows.FirstSkippedLine);
    text += u'.';
    if (Rows.Truncated)
        text += QStringLiteral(" The file holds more rows than can be shown: only the first %1 are read.")
                    .arg(Rows.RowCount());
    StatusPanel->setText(text);
}
