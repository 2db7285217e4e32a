#include "toolkit/Thumbnail.h"
#include "toolkit/ThumbnailSource.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using namespace std::chrono_literals;

namespace {
QByteArray pngBytes(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class FakeSource : public ThumbnailSource
{
public:
    enum class Answer { png, notAnImage, failure };

    explicit FakeSource(ManualClock &clock) : m_clock(clock) {}

    QCoro::Task<QByteArray> data(QUrl address, std::optional<QString> identity) override
    {
        requests.append({address, identity});
        co_await m_clock.sleep(50ms);
        switch (answer) {
        case Answer::png: co_return pngBytes(QSize(128, 64), Qt::red);
        case Answer::notAnImage: co_return QByteArray("<html>not found</html>");
        case Answer::failure: break;
        }
        throw HTTPFailure(404);
    }

    Answer answer = Answer::png;
    QList<QPair<QUrl, std::optional<QString>>> requests;

private:
    ManualClock &m_clock;
};
} // namespace

class ThumbnailTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    void localFilesAreReadDirectly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("wide.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(QSize(2000, 1000), Qt::blue));
        file.close();
        FakeSource source(m_clock);
        Thumbnail thumb(QUrl::fromLocalFile(path), 62, &source);
        QCOMPARE(thumb.size(), QSize(62, 62));
        QSignalSpy loaded(&thumb, &Thumbnail::loaded);
        QVERIFY(loaded.wait());
        QVERIFY(source.requests.isEmpty());
        QVERIFY(!thumb.showsPlaceholder());
        // Decoded at twice the view's size, keeping the aspect.
        QCOMPARE(thumb.image().size(), QSize(124, 62));

        Thumbnail missing(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))), 45, &source);
        QSignalSpy missingLoaded(&missing, &Thumbnail::loaded);
        QVERIFY(missingLoaded.wait());
        QVERIFY(missing.image().isNull());
        QVERIFY(!missing.showsPlaceholder());
        QVERIFY(source.requests.isEmpty());
    }

    void serviceImagesComeFromTheSource_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("placeholderAfter");
        QTest::addColumn<bool>("imageAfter");
        QTest::newRow("thumbnail") << int(FakeSource::Answer::png) << false << true;
        QTest::newRow("not an image") << int(FakeSource::Answer::notAnImage) << false << false;
        QTest::newRow("failure") << int(FakeSource::Answer::failure) << true << false;
    }
    void serviceImagesComeFromTheSource()
    {
        QFETCH(int, answer);
        QFETCH(bool, placeholderAfter);
        QFETCH(bool, imageAfter);
        FakeSource source(m_clock);
        source.answer = FakeSource::Answer(answer);
        const QUrl address(QStringLiteral("https://files.example/u/1/source.jpg"));
        const QString identity = QStringLiteral("server:42:preview128:v1");
        Thumbnail thumb(address, 45, &source, identity);
        QVERIFY(thumb.showsPlaceholder());
        QCOMPARE(source.requests.size(), 1);
        QCOMPARE(source.requests[0].first, address);
        QCOMPARE(source.requests[0].second, std::optional<QString>(identity));
        // The "photo" symbol shows meanwhile.
        const QImage placeholder = thumb.grab().toImage();
        QVERIFY(placeholder.pixelColor(22, 22).alpha() > 0 || placeholder.pixelColor(16, 22).alpha() > 0);

        m_clock.advance(50ms);
        QCOMPARE(thumb.showsPlaceholder(), placeholderAfter);
        QCOMPARE(!thumb.image().isNull(), imageAfter);
    }

    void aViewGoneBeforeTheAnswerIsLeftAlone()
    {
        FakeSource source(m_clock);
        auto *thumb = new Thumbnail(QUrl(QStringLiteral("https://files.example/a.png")), 45, &source);
        delete thumb;
        m_clock.advance(50ms); // must not touch the deleted view
        QCOMPARE(source.requests.size(), 1);
    }
};

QTEST_MAIN(ThumbnailTest)
#include "tst_thumbnail.moc"
