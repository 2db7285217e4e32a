// The reference of the start-up benchmark: the least a Qt Widgets program does
// to show a window of Korvel's default size with one line of Chinese text
// (which loads the CJK fonts, as Korvel's first page does).

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1060, 768);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("拖入图片，开始放大")));
    window.show();
    return QApplication::exec();
}
