#include "toolkit/ModalBackdrop.h"

#include <QApplication>
#include <QTest>

using namespace korvel;

// On a window of pixel ratio 2 the snapshot has twice the pixels, and the blur
// radius doubles with it so the backdrop looks the same.
class BackdropScaleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blurRadiusFollowsThePixelRatio()
    {
        QWidget window;
        window.resize(300, 200);
        auto *page = new QWidget(&window);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.devicePixelRatioF(), 2.0);
        ModalBackdrop backdrop(page);
        QCOMPARE(backdrop.appliedBlurRadius(), 12.0);
        QCOMPARE(backdrop.backdrop().size(), QSize(600, 400));
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    BackdropScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backdrop_scale.moc"
