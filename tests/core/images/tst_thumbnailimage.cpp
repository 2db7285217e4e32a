// Small pictures of local files for the task rows: shrunk to fit, upright,
// and true to the picture whatever the file's pixel format.

#include "ImageFixtures.h"

#include "images/ThumbnailImage.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;

namespace {

// A checkerboard of two colours in 50-pixel squares.
QImage checkerboard(int width, int height, QImage::Format format, QRgb first, QRgb second)
{
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable({first, second});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / 50) + (y / 50)) % 2);
    return image.convertToFormat(format);
}

// Mean difference per pixel of two pictures of equal size, over R, G and B.
double difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (x.width() * x.height());
}

} // namespace

class ThumbnailImageTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Every file is shrunk to fit and looks like the picture shrunk in true
    // colour. 1-bit files were dithered into noise by the scaled read.
    void looksLikeThePicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("expected");
        const auto mono = int(QImage::Format_Mono);
        QTest::newRow("1-bit palette PNG") << "mono.png" << 600 << 400 << mono << QSize(128, 85);
        QTest::newRow("1-bit palette PNG, odd size") << "odd.png" << 333 << 777 << mono << QSize(54, 128);
        QTest::newRow("1-bit BMP") << "mono.bmp" << 600 << 400 << mono << QSize(128, 85);
        QTest::newRow("8-bit palette PNG") << "indexed.png" << 600 << 400 << int(QImage::Format_Indexed8) << QSize(128, 85);
        QTest::newRow("true colour PNG") << "rgb.png" << 600 << 400 << int(QImage::Format_RGB32) << QSize(128, 85);
        QTest::newRow("small 1-bit PNG, kept") << "small.png" << 100 << 60 << mono << QSize(100, 60);
    }
    void looksLikeThePicture()
    {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, format);
        QFETCH(QSize, expected);
        const QString path = m_dir.filePath(file);
        const QImage picture =
            checkerboard(width, height, QImage::Format(format), qRgb(20, 40, 200), qRgb(250, 200, 10));
        QVERIFY(picture.save(path));

        const QImage thumbnail = ThumbnailImage::fromFile(path, 128);
        QCOMPARE(thumbnail.size(), expected);
        const QImage reference = picture.convertToFormat(QImage::Format_RGB32)
                                     .scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double off = difference(thumbnail, reference);
        QVERIFY2(off < 6, qPrintable(QString::number(off)));
    }

    void uprightAndUnreadable()
    {
        const QString rotated = m_dir.filePath(QStringLiteral("rotated.jpg"));
        test::images::writeJpeg(rotated, 400, 200, 6); // stored landscape, shown portrait
        QCOMPARE(ThumbnailImage::fromFile(rotated, 128).size(), QSize(64, 128));

        const QString broken = m_dir.filePath(QStringLiteral("broken.png"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();
        QVERIFY(ThumbnailImage::fromFile(broken, 128).isNull());
        QVERIFY(ThumbnailImage::fromFile(m_dir.filePath(QStringLiteral("missing.png")), 128).isNull());
    }
};

QTEST_MAIN(ThumbnailImageTest)
#include "tst_thumbnailimage.moc"
