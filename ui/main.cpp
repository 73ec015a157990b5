#include <QApplication>

#include "ShutdownHandling.h"
#include "Startup.h"
#include "UnitMain.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pourvex-Data-logger"));
    QApplication::setApplicationVersion(QStringLiteral(POURVEX_VERSION));
    // Only the main window ends the program; closing the others hides them. The application's own
    // quit would close the graph window too, which would then save its settings.
    QApplication::setQuitOnLastWindowClosed(false);

    CreateForms();
    // From here on a termination signal or the session's end closes the windows in order; the
    // program ends with status 0 once the main window has closed, whichever way.
    InstallShutdownHandling(app);
    FormMain->show();
    const int result = QApplication::exec();

    DestroyForms();
    return result;
}
