#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pourvex Data logger - Made By Keldane Vomburg"));
    window.resize(1264, 580);
    window.show();
    return app.exec();
}
