#include "UnitGraph.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QLayout>
#include <QShowEvent>
#include <QToolButton>

#include "ChartFollow.h"
#include "OpenPastLog.h"
#include "PresentationSlots.h"
#include "Resources.h"
#include "SelectSaveFile.h"
#include "ShowMessage.h"
#include "UnitMain.h"
#include "persistence/FileStamp.h"
#include "persistence/IniError.h"
#include "persistence/IniFile.h"
#include "persistence/SettingsKeys.h"
#include "persistence/SettingsReader.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

TFormGraph* FormGraph = nullptr;

namespace {

const QString CaptionFolded = QStringLiteral("Show settings");
const QString CaptionOpen = QStringLiteral("Hide settings");
constexpr int MinHeightOpen = 240;
constexpr int MinHeightFolded = 170;
constexpr int PanelSettingsOpen = 70;
// A steady chart, redrawn at most about ten times a second however fast points come.
constexpr int64_t MinFrameGap = TFormMain::MinPresentGap; // ms

const QString StateFollowing = QStringLiteral("Following");
const QString StateExploring = QStringLiteral("Exploring");
const QString ChartFollowingDescription =
    QStringLiteral("Follows the newest points. The mouse wheel zooms, dragging pans.");
const QString ChartExploringDescription =
    QStringLiteral("Exploring: the view stays where it was put while new points are kept. "
                   "Double-click the chart or press Follow to follow the newest points again.");

// The line is drawn with a 2-pixel pen. Where the points in view are so dense that every pixel
// column holds a vertical run of them, a cosmetic 1-pixel pen draws the same picture (the runs
// touch their neighbours either way; the bands' edges differ by a pixel) in a fraction of the time,
// while sparser points drawn with it look visibly thinner.
const QPen SparsePen(Qt::blue, 2);
const QPen DensePen(Qt::blue, 0);
constexpr int DensePointsPerColumn = 64;

void SetPixelFont(QWidget* widget, int pixelSize, bool bold)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

TFormGraph::TFormGraph(QWidget* parent) : QMainWindow(parent), Form(std::make_unique<Ui::TFormGraph>())
{
    InitResources();
    Form->setupUi(this);
    SetupControls();
    ConnectHandlers();
    FormCreate();
}

TFormGraph::~TFormGraph() = default;

void TFormGraph::SetupControls()
{
    Ui::TFormGraph& c = *Form;
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // The minimum height is the window's own setting (saved and restored), never the layout's.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);

    for (QWidget* button : {c.ButtonSaveBMP, c.ButtonClearGraph, c.BitBtnToggleSettings, c.ButtonSavePicture})
        SetPixelFont(button, 19, true);
    SetPixelFont(c.GroupBoxSettings, 16, false);

    ChartPlot* chart = c.Chart;
    chart->setBackground(Qt::white);
    chart->setAccessibleDescription(ChartFollowingDescription);
    Follow = new ChartFollow(chart);
    // A 2-pixel line through QPainter's stroker takes seconds for a million points; drawn as
    // segments it takes milliseconds.
    chart->setPlottingHint(QCP::phFastPolylines, true);
    chart->xAxis->setVisible(true);
    chart->yAxis->setVisible(true);
    // The legend is never shown, yet every layout measured the text of its items.
    chart->setAutoAddPlottableToLegend(false);
    Series = chart->addGraph(chart->xAxis, chart->yAxis);
    Series->setName(QStringLiteral("ChartLineSeries1"));
    // On a layer of its own: while the axes stay, a redraw draws the line alone.
    Series->setLayer(chart->PointsLayer());
    Series->setPen(SparsePen);
    // A plain line, as a data logger's chart is usually drawn: antialiasing the 2-pixel line took
    // about a third of every redraw.
    Series->setAntialiased(false);
    Series->setLineStyle(QCPGraph::lsLine);
    // Still pays on the decimated copy: where several of its points share a pixel, QCustomPlot
    // thins them further (about 15% off a redraw of a million smooth points).
    Series->setAdaptiveSampling(true);

    ReplotTimer.setSingleShot(true);

    StatusPanel = new QLabel(QStringLiteral("Graph status"), c.StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel->setTextFormat(Qt::PlainText);
    c.StatusBar->addWidget(StatusPanel, 1);

    // Whether the chart follows the newest points, and the way back to them while it does not.
    FollowStatePanel = new QLabel(StateFollowing, c.StatusBar);
    FollowStatePanel->setObjectName(QStringLiteral("StatusPanelFollow"));
    FollowStatePanel->setTextFormat(Qt::PlainText);
    FollowStatePanel->setToolTip(QStringLiteral("Whether the chart follows the newest points"));
    c.StatusBar->addPermanentWidget(FollowStatePanel);
    ButtonFollow = new QToolButton(c.StatusBar);
    ButtonFollow->setObjectName(QStringLiteral("ButtonFollow"));
    ButtonFollow->setText(QStringLiteral("Follow"));
    ButtonFollow->setAccessibleName(QStringLiteral("Follow"));
    ButtonFollow->setToolTip(QStringLiteral("Follow the newest points again (or double-click the chart)"));
    ButtonFollow->setAccessibleDescription(
        QStringLiteral("Returns the chart to the newest points after a zoom or a pan"));
    ButtonFollow->setIcon(QIcon(QStringLiteral(":/icons/start.svg")));
    ButtonFollow->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ButtonFollow->setAutoRaise(true);
    ButtonFollow->setEnabled(false);
    c.StatusBar->addPermanentWidget(ButtonFollow);
}

void TFormGraph::ConnectHandlers()
{
    Ui::TFormGraph& c = *Form;
    connect(c.ButtonSaveBMP, &QPushButton::clicked, this, &TFormGraph::ButtonSaveBMPClick);
    connect(c.ButtonSavePicture, &QPushButton::clicked, this, &TFormGraph::ButtonSavePictureClick);
    connect(c.ButtonOpenLog, &QPushButton::clicked, this, &TFormGraph::ButtonOpenLogClick);
    connect(ButtonFollow, &QToolButton::clicked, Follow, &ChartFollow::Follow);
    connect(Follow, &ChartFollow::FollowingChanged, this, &TFormGraph::FollowingChanged);
    connect(c.ButtonClearGraph, &QPushButton::clicked, this, &TFormGraph::ButtonClearGraphClick);
    connect(c.BitBtnToggleSettings, &QPushButton::clicked, this, &TFormGraph::BitBtnToggleSettingsClick);
    connect(c.SpinEditMaxXValues, &QSpinBox::valueChanged, this, &TFormGraph::SpinEditMaxXValuesChange);
    connect(&ReplotTimer, &QTimer::timeout, this, &TFormGraph::Replot);
    connect(c.Chart, &QCustomPlot::afterLayout, this, &TFormGraph::ChartLaidOut);
}

void TFormGraph::FormCreate()
{
    try {
        LoadSettings(QString::fromLatin1(SettingsKeys::FileName));
    } catch (const IniError& error) {
        ReportSettingsNotLoaded(error.Message());
    }
}

void TFormGraph::SetPanelSettingsHeight(int height)
{
    Form->PanelSettings->setFixedHeight(std::max(height, 0));
}

void TFormGraph::AppendPoint(double y)
{
    Points.Append(y);
    if (Points.Count() > Form->SpinEditMaxXValues->value())
        Points.RemoveFirst();
    ReplotPending = true;
    // A hidden or minimized chart waits for nothing: showing or restoring it draws it.
    if (!isVisible() || isMinimized() || ReplotTimer.isActive())
        return;
    // Points come in the link's batches, and the batch's end draws them once the frame is due (see
    // BatchHandled), in the pass that handled them; the timer only catches up when no batch follows.
    const int64_t wait = std::clamp<int64_t>(FrameDueMs() - PresentationSlots::NowMs(), 0, 60000);
    ReplotTimer.start(int(wait) + BatchCatchUp);
}

// The main window presents the same batch in the same pass: one wake-up of the GUI thread draws
// both windows.
void TFormGraph::BatchHandled()
{
    if (ReplotPending && ReplotTimer.isActive() && PresentationSlots::NowMs() >= FrameDueMs())
        Replot();
}

int64_t TFormGraph::FrameDueMs() const
{
    return std::max(LastReplotMs + MinFrameGap, NextReplotMs);
}

int TFormGraph::PointCount() const
{
    return Points.Count();
}

double TFormGraph::PointX(int index) const
{
    return Points.X(index);
}

double TFormGraph::PointY(int index) const
{
    return Points.Y(index);
}

void TFormGraph::ScheduleReplot()
{
    ReplotPending = true;
    if (!ReplotTimer.isActive())
        ReplotTimer.start(int(std::clamp<int64_t>(FrameDueMs() - PresentationSlots::NowMs(), 1, 60000)));
}

void TFormGraph::Replot()
{
    // A hidden or minimized chart is not drawn; showing or restoring the window draws it.
    if (!isVisible() || isMinimized())
        return;
    FlushReplot();
}

void TFormGraph::FlushReplot()
{
    ReplotTimer.stop();
    ReplotPending = false;
    QElapsedTimer clock;
    clock.start();
    LastReplotMs = PresentationSlots::NowMs();
    ShowPoints();
    if (Follow->Following())
        Follow->FitAxes();
    Form->Chart->Redraw();
    // With many points a redraw may cost more than a frame: wait at least twice as long as it took,
    // so the chart never takes more than about a third of the GUI thread from the records.
    NextReplotMs = PresentationSlots::NowMs() + 2 * clock.elapsed();
}

// The width of the plotting area in device pixels, as the last layout left it.
int TFormGraph::AxisRectColumns() const
{
    const QCustomPlot* chart = Form->Chart;
    return int(std::ceil(chart->axisRect()->width() * chart->bufferDevicePixelRatio()));
}

// The graph draws a copy of the points, decimated to what the plotting area's pixels can show:
// walking a million points through QCustomPlot's container at every redraw costs tens of
// milliseconds, the copy a few thousand points at most. While exploring, the copy is of the
// stretch in view: a copy of all the points would leave a zoomed view a few of them.
void TFormGraph::ShowPoints()
{
    ShownColumns = AxisRectColumns();
    std::vector<ChartPoint> points;
    double inView = Points.Count();
    if (Follow->Following()) {
        ShownRange.reset();
        points = Points.Decimated(ShownColumns);
    } else {
        ShownRange = Form->Chart->xAxis->range();
        points = Points.DecimatedBetween(ShownColumns, ShownRange->lower, ShownRange->upper);
        if (!points.empty())
            inView = points.back().X - points.front().X + 1; // consecutive x
    }
    const bool dense = ShownColumns > 0 && inView >= double(DensePointsPerColumn) * ShownColumns;
    Series->setPen(dense ? DensePen : SparsePen);
    QVector<QCPGraphData> data;
    data.reserve(qsizetype(points.size()));
    for (const ChartPoint& point : points)
        data.append(QCPGraphData(point.X, point.Y));
    Series->data()->set(data, true);
}

// A redraw whose layout changed the plotting area's width (the first one, a resize, wider tick
// labels) makes the copy again for the new width before anything is drawn; the axes' ranges stay,
// as every copy keeps the first and last x and the extremes. Points that came since the last
// redraw wait for the next one, which rescales the axes for them. While exploring, a zoom or a pan
// makes the copy again for the stretch now in view; the axes stay anyway, so it takes every point.
void TFormGraph::ChartLaidOut()
{
    if (Follow->Following()) {
        if (!ReplotPending && AxisRectColumns() != ShownColumns)
            ShowPoints();
    } else if (AxisRectColumns() != ShownColumns || ShownRange != Form->Chart->xAxis->range()) {
        ShowPoints();
    }
}

// Redraws now if shown, else once the window is.
void TFormGraph::RedrawNow()
{
    ScheduleReplot();
    Replot();
}

void TFormGraph::FollowingChanged(bool following)
{
    ButtonFollow->setEnabled(!following);
    FollowStatePanel->setText(following ? StateFollowing : StateExploring);
    Form->Chart->setAccessibleDescription(following ? ChartFollowingDescription : ChartExploringDescription);
    // Exploring: the zoom or pan that started it repaints the chart.
    if (following)
        RedrawNow();
}

bool TFormGraph::Following() const
{
    return Follow->Following();
}

QAbstractButton* TFormGraph::FollowButton() const
{
    return ButtonFollow;
}

QString TFormGraph::FollowStateText() const
{
    return FollowStatePanel->text();
}

void TFormGraph::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (ReplotPending)
        FlushReplot();
}

QString TFormGraph::StatusText() const
{
    return StatusPanel->text();
}

void TFormGraph::SetStatusText(const QString& text)
{
    StatusPanel->setText(text);
}

void TFormGraph::LoadSettings(const QString& fileName)
{
    namespace K = SettingsKeys;
    Ui::TFormGraph& c = *Form;
    SettingsReader ini(fileName);

    resize(ini.Read(K::GraphWidth), height());
    resize(width(), ini.Read(K::GraphHeight));
    move(x(), ini.Read(K::GraphTop));
    move(ini.Read(K::GraphLeft), y());
    c.BitBtnToggleSettings->setText(ini.Read(K::GraphSettingsCaption));
    setMinimumHeight(std::max(ini.Read(K::GraphMinHeight), 0));
    SetPanelSettingsHeight(ini.Read(K::GraphPanelSettingsHeight));
    c.SpinEditMaxXValues->setValue(ini.Read(K::GraphMaxXValues));

    if (!ini.Problems().isEmpty())
        throw IniError(ini.Problems().join(u'\n'));
}

void TFormGraph::SaveSettings(const QString& fileName) const
{
    namespace K = SettingsKeys;
    const Ui::TFormGraph& c = *Form;
    IniFile ini(fileName);

    ini.Write(K::GraphWidth, width());
    ini.Write(K::GraphHeight, height());
    ini.Write(K::GraphTop, y());
    ini.Write(K::GraphLeft, x());
    ini.Write(K::GraphSettingsCaption, c.BitBtnToggleSettings->text());
    ini.Write(K::GraphMinHeight, minimumHeight());
    ini.Write(K::GraphPanelSettingsHeight, c.PanelSettings->maximumHeight());
    ini.Write(K::GraphMaxXValues, c.SpinEditMaxXValues->value());

    ini.UpdateFile();
}

QString TFormGraph::SaveChartBmp(const QString& fileName)
{
    FlushReplot();
    QCustomPlot* chart = Form->Chart;
    const QImage image =
        chart->toPixmap(chart->width(), chart->height()).toImage().convertToFormat(QImage::Format_RGB32);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Cannot save the chart to \"%1\": %2.").arg(fileName, file.errorString());
    QImageWriter writer(&file, "bmp");
    if (!writer.write(image))
        return QStringLiteral("Cannot save the chart to \"%1\": %2.").arg(fileName, writer.errorString());
    if (!file.flush())
        return QStringLiteral("Cannot save the chart to \"%1\": %2.").arg(fileName, file.errorString());
    return QString();
}

void TFormGraph::ButtonSaveBMPClick()
{
    const QString stamp = QDateTime::currentDateTime().toString(FileStampFormat);
    const BitmapPlace place = BitmapPlaceOf ? BitmapPlaceOf() : BitmapPlace{};
    QString directory = place.Directory;
    if (!directory.endsWith(u'/') && !directory.endsWith(u'\\'))
        directory += u'/';
    const QString error = SaveChartBmp(directory + stamp + u'-' + place.UnitText + QStringLiteral(".bmp"));
    if (!error.isEmpty()) {
        ShowMessage(error);
        return;
    }
    SetStatusText(QStringLiteral("Graph status : ") + stamp + QStringLiteral(" photo saved."));
}

QString TFormGraph::SaveChartPicture(const QString& fileName)
{
    FlushReplot();
    return Form->Chart->SavePicture(fileName);
}

void TFormGraph::ButtonOpenLogClick()
{
    // The chooser starts where the logs are written.
    OpenPastLog(this, BitmapPlaceOf ? BitmapPlaceOf().Directory : QString());
}

void TFormGraph::ButtonSavePictureClick()
{
    const QString stamp = QDateTime::currentDateTime().toString(FileStampFormat);
    const BitmapPlace place = BitmapPlaceOf ? BitmapPlaceOf() : BitmapPlace{};
    QString directory = PictureDirectory.isEmpty() ? place.Directory : PictureDirectory;
    if (!directory.isEmpty() && !directory.endsWith(u'/') && !directory.endsWith(u'\\'))
        directory += u'/';
    const QString fileName =
        SelectSaveFile(this, QStringLiteral("Save picture"),
                       directory + stamp + u'-' + place.UnitText + QStringLiteral(".png"),
                       QStringLiteral("Pictures (*.png *.svg *.pdf);;PNG picture (*.png);;"
                                      "SVG drawing (*.svg);;PDF document (*.pdf)"));
    if (fileName.isEmpty())
        return;
    const QString error = SaveChartPicture(fileName);
    if (!error.isEmpty()) {
        ShowMessage(error);
        return;
    }
    const QFileInfo saved(fileName);
    PictureDirectory = saved.absolutePath();
    SetStatusText(QStringLiteral("Graph status : picture saved as ") + saved.fileName() + u'.');
}

void TFormGraph::ButtonClearGraphClick()
{
    Points.Clear();
    // An emptied chart has nothing left to explore: it follows again, which redraws it.
    if (Follow->Following())
        RedrawNow();
    else
        Follow->Follow();
    SetStatusText(QStringLiteral("Graph status : Cleared."));
}

void TFormGraph::BitBtnToggleSettingsClick()
{
    Ui::TFormGraph& c = *Form;
    // The caption is the state: anything but "Show settings" counts as open.
    if (c.BitBtnToggleSettings->text() == CaptionFolded) {
        setMinimumHeight(MinHeightOpen);
        if (height() < MinHeightOpen)
            resize(width(), MinHeightOpen);
        SetPanelSettingsHeight(PanelSettingsOpen);
        c.BitBtnToggleSettings->setText(CaptionOpen);
    } else {
        setMinimumHeight(MinHeightFolded);
        SetPanelSettingsHeight(0);
        c.BitBtnToggleSettings->setText(CaptionFolded);
    }
}

void TFormGraph::SpinEditMaxXValuesChange()
{
    // The limit takes effect as points are appended.
}

void TFormGraph::FormClose()
{
    try {
        SaveSettings(QString::fromLatin1(SettingsKeys::FileName));
    } catch (const IniError& error) {
        ShowMessage(QStringLiteral("The graph window's settings were not saved.\n\n") + error.Message());
    }
}

void TFormGraph::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept(); // a closed graph window is only hidden and keeps its points
}
