#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "QCustomPlotHeader.h"
#include "model/ChartPoints.h"

namespace Ui {
class TFormGraph;
}
class ChartFollow;
class QAbstractButton;
class QLabel;
class QToolButton;

// The live chart of the net weight: one line series, a limit on the points kept, Clear, Save BMP,
// Save picture and a foldable settings panel. The operator may zoom and pan (see ChartFollow); the
// status bar tells whether the chart follows the newest points and has Follow to return to them.
// It stays above other windows; closing it only hides it.
class TFormGraph : public QMainWindow
{
    Q_OBJECT

public:
    explicit TFormGraph(QWidget* parent = nullptr);
    ~TFormGraph() override;

    // The controls, by the names of the layout (for the link code and tests).
    Ui::TFormGraph& Controls() { return *Form; }
    QCPGraph* ChartLineSeries1() const { return Series; }

    // Appends the point of one record: x is the last point's x plus 1 (1 on an empty series); then
    // the oldest point goes when more than SpinEditMaxXValues are kept (at most one per call).
    // Cheap enough for tens of thousands of calls a second: the chart is redrawn at most once a frame.
    void AppendPoint(double y);
    // The link has handled a batch of records: their points are drawn now if their frame is due.
    void BatchHandled();
    // The kept points; the graph holds only the copy the last redraw drew.
    int PointCount() const;
    double PointX(int index) const;
    double PointY(int index) const;
    // Runs a pending redraw at once, the axes rescaled while following.
    void FlushReplot();

    // Whether the chart follows the newest points, rather than staying where the operator put it.
    bool Following() const;
    QAbstractButton* FollowButton() const;
    QString FollowStateText() const;

    QString StatusText() const;
    void SetStatusText(const QString& text);

    // The "FormGraph" section of the settings file, loaded and saved as the main window does its own.
    void LoadSettings(const QString& fileName);
    void SaveSettings(const QString& fileName) const;

    // Writes the chart, at its current size, as a BMP file; returns the error text, empty on success.
    QString SaveChartBmp(const QString& fileName);
    // Writes the chart, at its current size, as PNG, SVG or PDF by the name's extension; returns the
    // error text, empty on success.
    QString SaveChartPicture(const QString& fileName);

    // Where "Save BMP" puts its pictures: the output directory and the weight unit for the name.
    // Given at start-up by whoever owns those options (the main window).
    struct BitmapPlace
    {
        QString Directory;
        QString UnitText;
    };
    std::function<BitmapPlace()> BitmapPlaceOf;

    // Handlers of the window's controls.
    void FormClose();
    void SpinEditMaxXValuesChange();
    void ButtonSaveBMPClick();
    void ButtonSavePictureClick();
    void ButtonOpenLogClick();
    void ButtonClearGraphClick();
    void BitBtnToggleSettingsClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SetupControls();
    void ConnectHandlers();
    void FormCreate();
    void SetPanelSettingsHeight(int height);
    void ScheduleReplot();
    void Replot();
    void RedrawNow();
    void FollowingChanged(bool following);
    int AxisRectColumns() const;
    void ShowPoints();
    void ChartLaidOut();
    // Monotonic ms from which new points are drawn.
    int64_t FrameDueMs() const;

    std::unique_ptr<Ui::TFormGraph> Form;
    QCPGraph* Series = nullptr;
    ChartFollow* Follow = nullptr;
    ChartPoints Points;
    int ShownColumns = 0;               // the pixel columns the graph's copy of the points was made for
    std::optional<QCPRange> ShownRange; // the x range it was made for; none: every point
    QTimer ReplotTimer;
    int64_t LastReplotMs = std::numeric_limits<int32_t>::min(); // of the last redraw's start
    int64_t NextReplotMs = 0; // monotonic ms before which no redraw follows the last one
    // How much later than its frame the timer draws points no batch end has drawn.
    static constexpr int BatchCatchUp = 60; // ms
    bool ReplotPending = false;
    QLabel* StatusPanel = nullptr;
    QLabel* FollowStatePanel = nullptr;
    QToolButton* ButtonFollow = nullptr;
    QString PictureDirectory; // where the last picture went; the output directory before that
};

extern TFormGraph* FormGraph;
