#include "report/ReportPdf.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

#include "report/ReportText.h"

namespace {

// The page is drawn in points (1/72 inch) whatever the writer's resolution.
constexpr int Resolution = 72;

// DejaVu Sans, without ligatures: a text copied from the PDF reads "fills", not "ﬁlls".
QFont ReportFont(int pointSize, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"), pointSize, bold ? QFont::Bold : QFont::Normal);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

struct Line
{
    QString Caption;
    std::optional<double> Value; // in the fills' unit
    QColor Colour;
};

// The chart's limits lines: the nominal quantity, T1 and T2.
std::vector<Line> LimitLines(const FillsReport& report)
{
    std::vector<Line> lines;
    if (report.Nominal)
        lines.push_back({QStringLiteral("nominal"), double(*report.Nominal), QColor(0, 128, 0)});
    if (const auto& limits = report.Verdict.Limits) {
        lines.push_back(
            {QStringLiteral("T1"), ReportText::InUnit(limits->T1, report.Unit), QColor(230, 140, 0)});
        lines.push_back(
            {QStringLiteral("T2"), ReportText::InUnit(limits->T2, report.Unit), QColor(200, 0, 0)});
    }
    return lines;
}

class Chart
{
public:
    Chart(QPainter& painter, const QRectF& area, double low, double high)
        : P(painter), Area(area), Low(low), High(high)
    {
        if (High <= Low) {
            Low -= 1;
            High += 1;
        }
        const double margin = (High - Low) * 0.05;
        Low -= margin;
        High += margin;
    }

    double Y(double value) const { return Area.bottom() - (value - Low) / (High - Low) * Area.height(); }

    void Frame(const QString& title, const QString& unit)
    {
        P.setPen(QPen(Qt::black, 0.8));
        P.setBrush(Qt::NoBrush);
        P.drawRect(Area);
        P.setFont(ReportFont(11, true));
        P.drawText(QPointF(Area.left(), Area.top() - 8), title);
        P.setFont(ReportFont(7));
        for (int i = 0; i <= 4; ++i) {
            const double value = Low + (High - Low) * i / 4.0;
            P.drawText(QRectF(Area.left() - 62, Y(value) - 6, 58, 12), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(value, 'f', 1) + u' ' + unit);
        }
    }

    void Limits(const std::vector<Line>& lines)
    {
        P.setFont(ReportFont(7));
        for (const Line& line : lines) {
            if (!line.Value || *line.Value < Low || *line.Value > High)
                continue;
            P.setPen(QPen(line.Colour, 1.0, Qt::DashLine));
            P.drawLine(QPointF(Area.left(), Y(*line.Value)), QPointF(Area.right(), Y(*line.Value)));
            P.drawText(QPointF(Area.right() + 3, Y(*line.Value) + 3), line.Caption);
        }
    }

private:
    QPainter& P;
    QRectF Area;
    double Low;
    double High;
};

// Net weight by fill, in reading order; each column of points shows the lowest and the highest of
// its fills, so a year of fills draws as quickly as a day's and its extremes stay visible.
void RunChart(QPainter& painter, const QRectF& area, const FillsReport& report)
{
    const std::vector<int64_t>& weights = report.Selection.NetWeights();
    const std::vector<Line> limits = LimitLines(report);
    double low = weights.empty() ? 0 : double(*std::min_element(weights.begin(), weights.end()));
    double high = weights.empty() ? 1 : double(*std::max_element(weights.begin(), weights.end()));
    for (const Line& line : limits) {
        if (line.Value) {
            low = std::min(low, *line.Value);
            high = std::max(high, *line.Value);
        }
    }
    Chart chart(painter, area, low, high);
    chart.Frame(QStringLiteral("Net weight by fill (%1 fills)").arg(weights.size()), report.Unit);
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 12), Qt::AlignLeft,
                     QStringLiteral("1"));
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 12), Qt::AlignRight,
                     QString::number(weights.size()));
    chart.Limits(limits);
    if (weights.empty())
        return;
    const int columns = std::max(1, int(area.width() * 2));
    const size_t count = weights.size();
    const auto xOf = [&](size_t i) {
        return count == 1 ? area.center().x() : area.left() + area.width() * double(i) / double(count - 1);
    };
    QPainterPath path;
    if (count <= size_t(columns)) {
        // Few enough to draw each fill: a line through them all.
        path.moveTo(xOf(0), chart.Y(double(weights[0])));
        for (size_t i = 1; i < count; ++i)
            path.lineTo(xOf(i), chart.Y(double(weights[i])));
        painter.setPen(QPen(QColor(0, 0, 200), 0.6));
        painter.drawPath(path);
        return;
    }
    for (int c = 0; c < columns; ++c) {
        const size_t first = size_t(double(count) * c / columns);
        const size_t end = std::max(first + 1, size_t(double(count) * (c + 1) / columns));
        if (first >= count)
            break;
        const auto [lo, hi] = std::minmax_element(weights.begin() + qsizetype(first),
                                                  weights.begin() + qsizetype(std::min(end, count)));
        const double x = xOf(first);
        path.moveTo(x, chart.Y(double(*lo)));
        path.lineTo(x, chart.Y(double(*hi)) - 0.3);
    }
    painter.setPen(QPen(QColor(0, 0, 200), 0.6));
    painter.drawPath(path);
}

// How many fills fall in each span of net weights.
void Histogram(QPainter& painter, const QRectF& area, const FillsReport& report)
{
    const std::vector<int64_t>& weights = report.Selection.NetWeights();
    if (weights.empty()) {
        Chart(painter, area, 0, 1)
            .Frame(QStringLiteral("Histogram of the net weights (no fills)"), QString());
        return;
    }
    const int64_t low = *std::min_element(weights.begin(), weights.end());
    const int64_t high = *std::max_element(weights.begin(), weights.end());
    constexpr int64_t MaxBins = 40;
    const int64_t width = std::max<int64_t>(1, (high - low + MaxBins) / MaxBins);
    const int64_t bins = (high - low) / width + 1;
    std::vector<int64_t> counts(size_t(bins), 0);
    for (const int64_t weight : weights)
        ++counts[size_t((weight - low) / width)];
    const int64_t most = *std::max_element(counts.begin(), counts.end());

    painter.setPen(QPen(Qt::black, 0.8));
    painter.drawRect(area);
    painter.setFont(ReportFont(11, true));
    painter.drawText(
        QPointF(area.left(), area.top() - 8),
        QStringLiteral("Histogram of the net weights (%1 %2 a bar)").arg(width).arg(report.Unit));
    painter.setFont(ReportFont(7));
    const double barWidth = area.width() / double(bins);
    painter.setPen(QPen(Qt::white, 0.3));
    painter.setBrush(QColor(70, 110, 200));
    for (int64_t i = 0; i < bins; ++i) {
        const double h = area.height() * 0.95 * double(counts[size_t(i)]) / double(most);
        painter.drawRect(QRectF(area.left() + barWidth * double(i), area.bottom() - h, barWidth, h));
    }
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 12), Qt::AlignLeft,
                     QString::number(low) + u' ' + report.Unit);
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 12), Qt::AlignRight,
                     QString::number(low + bins * width) + u' ' + report.Unit);
    painter.drawText(QRectF(area.left() - 62, area.top() - 6, 58, 12), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(most));
    // The limits, where they fall within the bars' span.
    const double span = double(bins * width);
    for (const Line& line : LimitLines(report)) {
        if (!line.Value || *line.Value < double(low) || *line.Value > double(low) + span)
            continue;
        const double x = area.left() + area.width() * (*line.Value - double(low)) / span;
        painter.setPen(QPen(line.Colour, 1.0, Qt::DashLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.drawText(QPointF(x + 2, area.top() + 9), line.Caption);
    }
}

// The first page: the title and the report's lines, the verdict last and large.
void SummaryPage(QPainter& painter, const QRectF& page, const FillsReport& report)
{
    painter.setPen(Qt::black);
    painter.setFont(ReportFont(18, true));
    painter.drawText(QRectF(page.left(), page.top(), page.width(), 30), Qt::AlignLeft,
                     QStringLiteral("Fills report"));
    const QFont captionFont = ReportFont(10, true);
    const QFont valueFont = ReportFont(10);
    const double captionWidth = 110;
    double y = page.top() + 50;
    const auto lines = ReportText::Lines(report);
    for (const auto& [caption, value] : lines) {
        if (caption == QStringLiteral("Verdict"))
            break;
        painter.setFont(captionFont);
        painter.drawText(QRectF(page.left(), y, captionWidth, 200), Qt::AlignLeft | Qt::TextWordWrap,
                         caption);
        painter.setFont(valueFont);
        const QRectF valueArea(page.left() + captionWidth, y, page.width() - captionWidth, 200);
        const QRectF used = painter.boundingRect(valueArea, Qt::AlignLeft | Qt::TextWordWrap, value);
        painter.drawText(valueArea, Qt::AlignLeft | Qt::TextWordWrap, value);
        y += std::max(used.height(), 14.0) + 4;
    }
    const QString verdict = lines.back().second;
    const QString outcome = ReportText::VerdictText(report.Verdict);
    painter.setPen(outcome == QStringLiteral("pass")   ? QColor(0, 128, 0)
                   : outcome == QStringLiteral("fail") ? QColor(200, 0, 0)
                                                       : QColor(Qt::black));
    painter.setFont(ReportFont(16, true));
    painter.drawText(QRectF(page.left(), y + 16, page.width(), 60), Qt::AlignLeft | Qt::TextWordWrap,
                     QStringLiteral("Verdict: ") + verdict);
}

} // namespace

std::optional<QString> WriteReportPdf(const QString& fileName, const FillsReport& report)
{
    const auto cannot = [&fileName](const QString& reason) {
        return QStringLiteral("Cannot write \"%1\": %2.").arg(fileName, reason);
    };
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return cannot(file.errorString());
    {
        QPdfWriter writer(&file);
        writer.setResolution(Resolution);
        writer.setTitle(QStringLiteral("Fills report"));
        writer.setCreator(QStringLiteral("pourvex-report"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(40, 40, 40, 40), QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer))
            return cannot(QStringLiteral("the PDF could not be started"));
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF page(0, 0, writer.width(), writer.height());
        SummaryPage(painter, page, report);
        writer.newPage();
        const double left = page.left() + 66;
        const double width = page.width() - 66 - 40;
        RunChart(painter, QRectF(left, page.top() + 30, width, page.height() * 0.4), report);
        Histogram(painter, QRectF(left, page.top() + page.height() * 0.5 + 30, width, page.height() * 0.4),
                  report);
        painter.end();
    }
    if (!file.commit())
        return cannot(file.errorString());
    return std::nullopt;
}
