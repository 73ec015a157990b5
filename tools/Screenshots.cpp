// Builds the program's real windows and saves a PNG picture of each, for the README.
// Usage: pourvex-screenshots [output directory]   (default docs/screenshots)

#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "ShowMessage.h"
#include "Startup.h"
#include "UnitAbout.h"
#include "UnitGraph.h"
#include "UnitMain.h"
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

    const bool ok = Save(FormMain, output, QStringLiteral("main.png")) &&
                    Save(FormGraph, output, QStringLiteral("graph.png")) &&
                    Save(FormAbout, output, QStringLiteral("about.png"));

    DestroyForms();
    return ok ? 0 : 1;
}
