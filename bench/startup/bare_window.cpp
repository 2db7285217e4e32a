// The reference of the start-up benchmark: the least a Qt Widgets program does
// to show a window of Korvel's default size.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1060, 768);
    window.show();
    return QApplication::exec();
}
