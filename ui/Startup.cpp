#include "Startup.h"

#include "UnitAbout.h"
#include "UnitGraph.h"
#include "UnitMain.h"

void CreateForms()
{
    // The main window's creation must not reach the other two: they do not exist yet.
    FormMain = new TFormMain;
    FormGraph = new TFormGraph;
    FormAbout = new TFormAbout;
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
