/*
 * Tests Thumbnail against a real ThumbnailCache whose download step is replaced by slowDownload.
 * slowDownload records each requested address and answers after 50 ms of the test's manual clock.
 * Local file URLs are read directly without asking for a download. Service URLs go through the
 * cache, and the view shows a placeholder until the answer arrives. The tests release answers by
 * advancing the clock and wait on the loaded signal; one test deletes the view while its answer is
 * pending.
 */
#include "toolkit/Thumbnail.h"
#include "images/ThumbnailCache.h"
#include "foundation/Clock.h"

#include <QBuffer>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using namespace std::chrono_literals;

namespace {
// Encodes a solid-colour image as PNG in memory, both for local files and for service answers.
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

// Selects which of the three service answers slowDownload gives.
enum class Reply { png, notAnImage, missing };

// The download behind the real cache: answers 50 ms later on the test's clock.
QCoro::Task<ThumbnailCache::Answer> slowDownload(ManualClock *clock, QList<QUrl> *asked, Reply reply, QUrl address)
{
    // Recorded before sleeping, so a test can see the request while its answer is still pending.
    asked->append(address);
    co_await clock->sleep(50ms);
    switch (reply) {
    case Reply::png: co_return ThumbnailCache::Answer{200, pngBytes(QSize(128, 64), Qt::red)};
    case Reply::notAnImage: co_return ThumbnailCache::Answer{200, QByteArray("<html>not found</html>")};
    // Falls out of the switch to the 404 answer with an empty body.
    case Reply::missing: break;
    }
    co_return ThumbnailCache::Answer{404, QByteArray()};
}

// Members are built in declaration order, so dir exists before cache takes its path. The lambda
// keeps pointers to clock and asked, so both must outlive any pending download.
struct Cache
{
    Cache(ManualClock &clock, Reply reply)
        : cache(dir.filePath(QStringLiteral("thumbnails")),
                [c = &clock, a = &asked, reply](QUrl address) { return slowDownload(c, a, reply, address); })
    {
    }
    QTemporaryDir dir;
    QList<QUrl> asked;
    ThumbnailCache cache;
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
        Cache source(m_clock, Reply::png);
        Thumbnail thumb(QUrl::fromLocalFile(path), 62, &source.cache);
        // The view is 62×62 whatever the image's shape.
        QCOMPARE(thumb.size(), QSize(62, 62));
        QSignalSpy loaded(&thumb, &Thumbnail::loaded);
        QVERIFY(loaded.wait());
        QVERIFY(source.asked.isEmpty());
        QVERIFY(!thumb.showsPlaceholder());
        // Decoded at twice the view's size, keeping the aspect.
        QCOMPARE(thumb.image().size(), QSize(124, 62));

        // A missing local file still emits loaded, with a null image and no placeholder, and never
        // falls back to the download.
        Thumbnail missing(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))), 45, &source.cache);
        QSignalSpy missingLoaded(&missing, &Thumbnail::loaded);
        QVERIFY(missingLoaded.wait());
        QVERIFY(missing.image().isNull());
        QVERIFY(!missing.showsPlaceholder());
        QVERIFY(source.asked.isEmpty());
    }

    void serviceImagesComeThroughTheCache_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("placeholderAfter");
        QTest::newRow("thumbnail") << int(Reply::png) << false;
        // The cache refuses what is not an image; the placeholder stays.
        QTest::newRow("not an image") << int(Reply::notAnImage) << true;
        // A 404 with an empty body, like the non-image answer, leaves the placeholder.
        QTest::newRow("missing") << int(Reply::missing) << true;
    }
    void serviceImagesComeThroughTheCache()
    {
        QFETCH(int, reply);
        QFETCH(bool, placeholderAfter);
        Cache source(m_clock, Reply(reply));
        const QUrl address(QStringLiteral("https://files.example/u/1/source.jpg"));
        Thumbnail thumb(address, 45, &source.cache, QStringLiteral("server:42:preview128:v1"));
        QSignalSpy loaded(&thumb, &Thumbnail::loaded);
        // The placeholder is shown right after construction, before the cache has answered.
        QVERIFY(thumb.showsPlaceholder());
        // The cache looks in its folder (on a worker thread) before it downloads.
        QTRY_COMPARE(source.asked, QList<QUrl>{address});
        // The "photo" symbol shows meanwhile.
        const QImage placeholder = thumb.grab().toImage();
        // Counts pixels with any opacity; more than 20 means a symbol was actually drawn.
        int inked = 0;
        for (int y = 0; y < placeholder.height(); ++y)
            for (int x = 0; x < placeholder.width(); ++x)
                inked += placeholder.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        QVERIFY(inked > 20);

        // Releases slowDownload's 50 ms sleep. loaded may already have fired during the advance,
        // so its count is checked before waiting.
        m_clock.advance(50ms);
        QVERIFY(loaded.count() > 0 || loaded.wait());
        QCOMPARE(thumb.showsPlaceholder(), placeholderAfter);
        QCOMPARE(thumb.image().isNull(), placeholderAfter);
        if (!placeholderAfter)
            QCOMPARE(thumb.image().size(), QSize(128, 64));
    }

    void aViewGoneBeforeTheAnswerIsLeftAlone()
    {
        Cache source(m_clock, Reply::png);
        // Created on the heap so it can be deleted while its request is pending.
        auto *thumb = new Thumbnail(QUrl(QStringLiteral("https://files.example/a.png")), 45, &source.cache);
        QTRY_COMPARE(source.asked.size(), 1);
        delete thumb;
        m_clock.advance(50ms); // the answer must not touch the deleted view
        // Let the cache finish storing before it goes.
        QTRY_VERIFY(QDir(source.dir.filePath(QStringLiteral("thumbnails"))).entryList(QDir::Files).size() == 1);
    }
};

// Runs ThumbnailTest as its own executable.
QTEST_MAIN(ThumbnailTest)
#include "tst_thumbnail.moc"
