#include "Startup.h"

#include <utility>

#include <QPixmapCache>

#include "UnitAbout.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "session/LinkSession.h"
#include "ui_UnitMain.h"

void CreateForms(LinkSeams seams)
{
    // The style keeps a pixmap of every scroll bar handle length it draws, and the log table's
    // handle takes a new length with nearly every batch of rows: Qt's default cache of 10 MB filled
    // up with them in the first minutes of a connection. What the windows draw again and again
    // fits in a fifth of that.
    QPixmapCache::setCacheLimit(2048); // KiB
    // The main window's creation must not reach the other two: they do not exist yet.
    FormMain = new TFormMain(nullptr, std::move(seams));
    FormGraph = new TFormGraph;
    FormAbout = new TFormAbout;
    // The chart gets its points and the place of its pictures from the main window's link and
    // options; neither window reaches into the other.
    QObject::connect(&FormMain->Session(), &LinkSession::ChartPoint, FormGraph,
                     &TFormGraph::AppendPoint);
    QObject::connect(&FormMain->Session(), &LinkSession::BatchHandled, FormGraph, &TFormGraph::BatchHandled);
    FormGraph->BitmapPlaceOf = [main = FormMain] {
        return TFormGraph::BitmapPlace{main->Controls().EditOutputPath->text(), main->UseDgOrGr()};
    };
}

void DestroyForms()
{
    delete FormAbout;
    FormAbout = nullptr;
    delete FormGraph;
    FormGraph = nullptr;
    delete FormMain;
    FormMain = nullptr;
}
