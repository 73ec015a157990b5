#include "ChartPlot.h"

#include <utility>

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QSvgGenerator>

namespace {

// Each writer draws the chart onto the open file and returns the error text, empty on success.

QString WritePng(QCustomPlot& chart, QIODevice& file)
{
    const QImage image = chart.toPixmap(chart.width(), chart.height()).toImage();
    QImageWriter writer(&file, "png");
    return writer.write(image) ? QString() : writer.errorString();
}

QString WriteSvg(QCustomPlot& chart, QIODevice& file)
{
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(chart.size());
    svg.setViewBox(chart.rect());
    svg.setTitle(chart.accessibleName());
    QCPPainter painter;
    if (!painter.begin(&svg))
        return QStringLiteral("the drawing could not be started");
    painter.setMode(QCPPainter::pmVectorized);
    chart.toPainter(&painter, chart.width(), chart.height());
    painter.end();
    return QString();
}

// As QCustomPlot's own savePdf: a page of the chart's size in points at the screen's resolution,
// so lines and texts keep their proportions.
QString WritePdf(QCustomPlot& chart, QIODevice& file)
{
    QPdfWriter pdf(&file);
    pdf.setCreator(QGuiApplication::applicationDisplayName());
    pdf.setTitle(chart.accessibleName());
    pdf.setResolution(chart.logicalDpiX());
    QPageLayout page(QPageSize(chart.size(), QPageSize::Point, QString(), QPageSize::ExactMatch),
                     QPageLayout::Portrait, QMarginsF());
    page.setMode(QPageLayout::FullPageMode);
    pdf.setPageLayout(page);
    QCPPainter painter;
    if (!painter.begin(&pdf))
        return QStringLiteral("the document could not be started");
    painter.setMode(QCPPainter::pmVectorized);
    painter.setWindow(chart.rect());
    chart.toPainter(&painter, chart.width(), chart.height());
    painter.end();
    return QString();
}

// QCPLayer draws its layerables onto a painter in a protected method, which QCustomPlot::draw calls
// for every layer after laying the chart out; the points' layer is drawn through it alone.
struct LayerDrawing : QCPLayer
{
    using QCPLayer::draw;
};
constexpr void (QCPLayer::*DrawLayer)(QCPPainter*) = &LayerDrawing::draw;

const QString PointsLayerName = QStringLiteral("points");

} // namespace

ChartPlot::ChartPlot(QWidget* parent) : QCustomPlot(parent)
{
    addLayer(PointsLayerName, layer(QStringLiteral("axes")), limAbove);
    Points = layer(PointsLayerName);
}

void ChartPlot::Redraw()
{
    repaint();
}

void ChartPlot::paintEvent(QPaintEvent*)
{
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    const Frame frame = CurrentFrame();
    if (frame != DrawnFrame) {
        FramePicture = QPixmap();
        DrawWhole(painter);
    } else {
        if (FramePicture.isNull())
            KeepFramePicture();
        painter.drawPixmap(0, 0, FramePicture);
        for (QCPLayer* each : std::as_const(mLayers))
            if (each->index() >= Points->index())
                (each->*DrawLayer)(&painter);
    }
    DrawnFrame = frame;
}

void ChartPlot::DrawWhole(QCPPainter& painter)
{
    if (mBackgroundBrush.style() != Qt::NoBrush)
        painter.fillRect(mViewport, mBackgroundBrush);
    draw(&painter); // lays out, then draws the background picture and every visible layer
}

// Draws the layers below the points into FramePicture. Opaque when the background is, so that
// showing it is a copy rather than a blend.
void ChartPlot::KeepFramePicture()
{
    const qreal ratio = devicePixelRatioF();
    FramePicture = QPixmap(size() * ratio);
    FramePicture.setDevicePixelRatio(ratio);
    const bool opaque = mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.isOpaque();
    FramePicture.fill(opaque ? mBackgroundBrush.color() : QColor(Qt::transparent));
    QCPPainter painter(&FramePicture);
    QList<QCPLayer*> hidden;
    for (QCPLayer* each : std::as_const(mLayers))
        if (each->index() >= Points->index() && each->visible()) {
            each->setVisible(false);
            hidden.append(each);
        }
    DrawWhole(painter);
    for (QCPLayer* each : hidden)
        each->setVisible(true);
}

ChartPlot::Frame ChartPlot::CurrentFrame() const
{
    return Frame{size(), devicePixelRatioF(), AxisRanges()};
}

// replot() returns at once while mReplotting is set, and replot(rpQueuedReplot) queues nothing while
// mReplotQueued is; both are restored after the handler.
template <typename Handler> void ChartPlot::WithoutReplot(Handler handler)
{
    {
        const QScopedValueRollback replotting(mReplotting, true);
        const QScopedValueRollback queued(mReplotQueued, true);
        handler();
    }
    // Something the handler set off may have drawn already (a double click that returns to
    // following redraws at once); a drag's moves between two frames are painted together.
    if (!DrawnFrame || AxisRanges() != DrawnFrame->Ranges)
        update();
}

void ChartPlot::resizeEvent(QResizeEvent* event)
{
    WithoutReplot([&] { QCustomPlot::resizeEvent(event); });
    update();
}

void ChartPlot::mousePressEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mousePressEvent(event); });
}

void ChartPlot::mouseMoveEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mouseMoveEvent(event); });
}

void ChartPlot::mouseReleaseEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mouseReleaseEvent(event); });
}

void ChartPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    WithoutReplot([&] { QCustomPlot::mouseDoubleClickEvent(event); });
}

void ChartPlot::wheelEvent(QWheelEvent* event)
{
    WithoutReplot([&] { QCustomPlot::wheelEvent(event); });
}

QList<QCPRange> ChartPlot::AxisRanges() const
{
    QList<QCPRange> ranges;
    for (const QCPAxisRect* axisRect : axisRects())
        for (const QCPAxis* axis : axisRect->axes())
            ranges.append(axis->range());
    return ranges;
}

QString ChartPlot::SavePicture(const QString& fileName)
{
    const auto failed = [&](const QString& reason) {
        return QStringLiteral("Cannot save the chart to \"%1\": %2.").arg(fileName, reason);
    };
    const QString type = QFileInfo(fileName).suffix().toLower();
    QString (*write)(QCustomPlot&, QIODevice&) = nullptr;
    if (type == u"png")
        write = &WritePng;
    else if (type == u"svg")
        write = &WriteSvg;
    else if (type == u"pdf")
        write = &WritePdf;
    else
        return failed(QStringLiteral("the name must end in .png, .svg or .pdf"));

    // Written beside the target and renamed onto it once complete.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    const QString error = write(*this, file);
    if (!error.isEmpty()) {
        file.cancelWriting();
        return failed(error);
    }
    if (!file.commit())
        return failed(file.errorString());
    return QString();
}
