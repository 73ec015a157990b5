#include <QApplication>

#include "Startup.h"
#include "UnitMain.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pourvex-Data-logger"));
    // Only the main window ends the program; closing the others hides them. The application's own
    // quit would close the graph window too, which would then save its settings.
    QApplication::setQuitOnLastWindowClosed(false);

    CreateForms();
    QObject::connect(FormMain, &TFormMain::Closed, &app, [] { QCoreApplication::exit(0); });
    FormMain->show();
    const int result = QApplication::exec();

    DestroyForms();
    return result;
}
