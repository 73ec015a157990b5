#pragma once

#include <QMainWindow>
#include <QString>

#include "QCustomPlotHeader.h"
#include "persistence/CsvLogReader.h"

class QLabel;

// A past log's net weight, row by row against the row's line in the file. The mouse wheel zooms,
// dragging moves, a double click shows the whole log again; the keys +, -, Left, Right and Home do
// the same. Only what the plotting area's pixels can show of the visible stretch is handed to the
// chart, so a log of millions of rows zooms and moves smoothly. It is not modal and is deleted
// when closed.
class TFormLogView : public QMainWindow
{
    Q_OBJECT

public:
    // The rows of log, read from fileName (a log without its error).
    TFormLogView(const QString& fileName, CsvLogReader::Log log, QWidget* parent = nullptr);
    ~TFormLogView() override;

    QCustomPlot* Chart() const { return Plot; }
    QCPGraph* Series() const { return Line; }
    const CsvLogReader::Log& Log() const { return Rows; }
    QString StatusText() const;

    // Every row again: the x axis from the first row's line to the last, the y axis over all net
    // weights with a little room above and below.
    void ShowWholeLog();
    void ZoomIn();
    void ZoomOut();
    void MoveLeft();
    void MoveRight();

private:
    void SetupChart(const QString& unit);
    void AddKeys();
    void ChartLaidOut();
    int AxisRectColumns() const;
    void ShowStatus(size_t rowsInView);
    void ZoomBy(double factor);
    void MoveBy(double share);

    CsvLogReader::Log Rows;
    QCPRange WholeLines;
    QCPRange WholeWeights;
    QCustomPlot* Plot = nullptr;
    QCPGraph* Line = nullptr;
    QLabel* StatusPanel = nullptr;
    // What the graph's copy of the points was made for.
    QCPRange ShownRange;
    int ShownColumns = 0;
};
