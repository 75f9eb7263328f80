// What any Qt Widgets program pays to put a window on the screen: one empty window of the tool's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(610, 410);
    window.show();
    return QApplication::exec();
}
