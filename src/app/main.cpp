#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvel"));
    // The window shell replaces this placeholder.
    QLabel label(QStringLiteral("Korvel"));
    label.setTextFormat(Qt::PlainText);
    label.resize(480, 320);
    label.show();
    return QApplication::exec();
}
