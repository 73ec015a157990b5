// Builds the program's real windows and saves a PNG picture of each, for the README.
// Usage: pourvex-screenshots [output directory]   (default docs/screenshots)

#include <cmath>
#include <cstdio>

#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "PortChooser.h"
#include "ShowMessage.h"
#include "Startup.h"
#include "UnitAbout.h"
#include "UnitGraph.h"
#include "UnitLogView.h"
#include "UnitMain.h"
#include "model/LogRow.h"
#include "persistence/CsvLog.h"
#include "persistence/CsvLogReader.h"
#include "session/LinkSession.h"
#include "ui_UnitGraph.h"
#include "ui_UnitMain.h"

namespace {

void Settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(QWidget* window, const QDir& directory, const QString& name)
{
    const QString path = directory.filePath(name);
    if (!window->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The screen around a window and what it has open (a popup list is a window of its own).
bool SaveScreenArea(const QRect& area, const QDir& directory, const QString& name)
{
    const QString path = directory.filePath(name);
    if (!QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Two USB adapters and a built-in port, as the port list shows them.
std::vector<PortCatalog::Entry> SamplePorts()
{
    return {
        {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
         QStringLiteral("A10K3QZ7"), 0x0403, 0x6001,
         QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3QZ7-if00-port0")},
        {QStringLiteral("/dev/ttyACM0"), QStringLiteral("Pourvex filler"), QStringLiteral("Pourvex"),
         QStringLiteral("PVX-0042"), 0x2e8a, 0x000a,
         QStringLiteral("/dev/serial/by-id/usb-Pourvex_filler_PVX-0042-if00")},
        {QStringLiteral("/dev/ttyS0"), QString(), QString(), QString(), std::nullopt, std::nullopt, QString()},
    };
}

// A log of one morning's fills, as the logger writes it.
QString WriteSampleLog(const QDir& directory)
{
    const QString file = directory.filePath(QStringLiteral("2026-12-16-06-00-00-gr.csv"));
    std::vector<LogRow::Row> rows;
    for (int i = 0; i < 2000; ++i) {
        StatusRecord record;
        record.ContainerNumber = i / 95;
        const int step = i % 95;
        record.Weight = step < 60 ? int32_t(750.0 * (1.0 - std::exp(-step / 14.0))) + 40 : (step < 80 ? 790 : 40);
        record.Tare = 40;
        record.WeightLimit = 750;
        const QTime time = QTime(6, 0).addMSecs(i * 5400);
        rows.push_back(LogRow::Build(record, false, {QDate(2026, 12, 16), time}));
    }
    CsvLog::Append(file, LogRow::ColumnCaptions(), rows);
    return file;
}

// Net weight of a few automatic fills: the container fills to its limit, waits, and is replaced.
void PlotSampleFills(TFormGraph& graph)
{
    for (int fill = 0; fill < 4; ++fill) {
        for (int i = 0; i < 60; ++i)
            graph.AppendPoint(750.0 * (1.0 - std::exp(-i / 14.0)));
        for (int i = 0; i < 20; ++i)
            graph.AppendPoint(750.0);
        for (int i = 0; i < 15; ++i)
            graph.AppendPoint(0.0);
    }
}

// A morning's automatic fills of 750 gr containers into the fill panel, one of them aborted.
void RegisterSampleFills(TFormMain& form)
{
    Ui::TFormMain& c = form.Controls();
    c.EditBatch->setText(QStringLiteral("L2612-16A"));
    c.EditBatch->editingFinished();
    c.CheckBoxTolerance->setChecked(true);
    c.SpinEditToleranceBelow->setValue(10);
    c.SpinEditToleranceAbove->setValue(15);
    const int deviations[] = {3, -2, 6, 1, -14, 4, 0, 2, 9, -3, 5, 2, -1, 7, 3, 18, 1, 4};
    int64_t container = 1;
    for (const int deviation : deviations) {
        RegisteredFill registered;
        Fill& fill = registered.Fill;
        fill.ContainerNumber = container++;
        fill.Kind = container == 9 ? FillKind::AutoAborted : FillKind::Auto;
        fill.Target = 750;
        fill.NetWeight = 750 + deviation - (fill.Kind == FillKind::AutoAborted ? 300 : 0);
        fill.Deviation = fill.NetWeight - fill.Target;
        fill.Settled = container != 6;
        fill.Result = fill.Deviation < -10 ? FillResult::Under : fill.Deviation > 15 ? FillResult::Over : FillResult::In;
        Q_EMIT form.Session().FillRegistered(registered);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pourvex-Data-logger"));
    const QDir output(
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots")).absolutePath());
    if (!QDir().mkpath(output.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(output.path()));
        return 1;
    }

    // The windows read and write Settings.ini in the working directory: use an empty one.
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path()))
        return 1;
    SetMessageHandler([](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });

    CreateForms();

    // Start-up state with the settings area unfolded (first click turns ">>" into "<<").
    FormMain->Controls().BitBtnToggleSettings->click();
    FormMain->Controls().BitBtnToggleSettings->click();
    FormMain->resize(1264, 580);
    RegisterSampleFills(*FormMain);
    FormMain->show();

    // The graph's settings panel starts closed without a settings file; open it (fold, then open).
    FormGraph->BitBtnToggleSettingsClick();
    FormGraph->BitBtnToggleSettingsClick();
    FormGraph->resize(800, 450);
    FormGraph->move(40, 40);
    FormGraph->Controls().SpinEditMaxXValues->setValue(1000);
    PlotSampleFills(*FormGraph);
    FormGraph->show();

    FormAbout->move(80, 80);
    FormAbout->show();
    Settle(800);

    bool ok = Save(FormMain, output, QStringLiteral("main.png")) &&
              Save(FormGraph, output, QStringLiteral("graph.png")) &&
              Save(FormAbout, output, QStringLiteral("about.png"));

    // The port list open under the port field.
    FormAbout->hide();
    FormGraph->hide();
    FormMain->move(0, 0);
    FormMain->PortList().SetEnumeration(SamplePorts);
    FormMain->PortList().Open();
    Settle(500);
    const QRect field = QRect(FormMain->Controls().EditPort->mapToGlobal(QPoint(-120, -40)), QSize(1060, 150));
    ok = ok && SaveScreenArea(field, output, QStringLiteral("ports.png"));
    FormMain->PortList().Close();

    // The chart explored: zoomed in on one fill while the points go on coming.
    FormGraph->show();
    ChartPlot* chart = FormGraph->Controls().Chart;
    chart->xAxis->setRange(180, 300);
    chart->replot();
    PlotSampleFills(*FormGraph);
    Settle(500);
    ok = ok && Save(FormGraph, output, QStringLiteral("graph-explored.png"));

    // The default size of a first start, with the settings folded and unfolded.
    FormMain->Controls().BitBtnToggleSettings->click();
    FormMain->resize(800, 600);
    Settle(300);
    ok = ok && Save(FormMain, output, QStringLiteral("main-800-folded.png"));
    FormMain->Controls().BitBtnToggleSettings->click();
    FormMain->resize(800, 600);
    Settle(300);
    ok = ok && Save(FormMain, output, QStringLiteral("main-800-unfolded.png"));

    // A past log in its window.
    const QString log = WriteSampleLog(QDir(work.path()));
    auto* view = new TFormLogView(log, CsvLogReader::Read(log), FormGraph);
    view->resize(800, 400);
    view->show();
    Settle(500);
    ok = ok && Save(view, output, QStringLiteral("past-log.png"));

    DestroyForms();
    return ok ? 0 : 1;
}
