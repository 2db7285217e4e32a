#include "Await.h"
#include "ImageFixtures.h"
#include "FakeService.h"
#include "TestSupport.h"
#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "images/ThumbnailCache.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {

using Outcome = test::RecordedOutcome;
using test::record;

QByteArray jpeg(int width, int height)
{
    return test::images::jpegBytes(width, height, Qt::darkRed);
}

} // namespace

// The cache's own downloads against the fake HTTPS service: cookie-less, and
// redirects followed only to HTTPS addresses.
class ThumbnailFetchTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_fake;
    QTemporaryDir m_folder;

    std::shared_ptr<Outcome> ask(ThumbnailCache &cache, const QString &url)
    {
        auto outcome = std::make_shared<Outcome>();
        detach(record(cache.data(QUrl(url)), outcome));
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        FakeService::configureEnvironment();
        m_fake = std::make_unique<FakeService>();
        m_fake->install();
    }

    void downloadsWithoutCookiesAndVetsRedirects()
    {
        const QString storage = QString::fromLatin1(FakeService::storageHost);
        const QString files = QString::fromLatin1(FakeService::otherStorageHost);
        m_fake->route(storage, "GET", "/a.jpg",
                      FakeReply::text(jpeg(300, 200)).header("Content-Type", "image/jpeg").setCookie("track=1; Path=/"));
        m_fake->route(storage, "GET", "/b.jpg", FakeReply::text(jpeg(200, 300)));
        m_fake->route(storage, "GET", "/to-https", FakeReply::redirect(302, "https://files.korvel.test/c.jpg"));
        m_fake->route(files, "GET", "/c.jpg", FakeReply::text(jpeg(100, 50)));
        m_fake->route(storage, "GET", "/to-http", FakeReply::redirect(302, "http://files.korvel.test/c.jpg"));
        m_fake->route(storage, "GET", "/missing", FakeReply::withStatus(404));

        ThumbnailCache cache(m_folder.path());
        const auto a = ask(cache, "https://storage.korvel.test/a.jpg");
        QTRY_VERIFY_WITH_TIMEOUT(a->done, 30000);
        QCOMPARE(a->error, QString());
        QImage image;
        QVERIFY(image.loadFromData(a->bytes, "PNG"));
        QCOMPARE(image.size(), QSize(128, 85));
        const auto b = ask(cache, "https://storage.korvel.test/b.jpg");
        QTRY_VERIFY_WITH_TIMEOUT(b->done, 30000);
        QCOMPARE(b->error, QString());
        for (const RecordedRequest &request : m_fake->requestsTo(storage)) {
            QVERIFY(!request.hasHeader("Cookie"));
            QVERIFY(!request.hasHeader("Authorization"));
        }

        const auto followed = ask(cache, "https://storage.korvel.test/to-https");
        QTRY_VERIFY_WITH_TIMEOUT(followed->done, 30000);
        QCOMPARE(followed->error, QString());
        QCOMPARE(m_fake->requestsTo(files, "/c.jpg").size(), 1);

        for (const QString &refused : {QStringLiteral("https://storage.korvel.test/to-http"),
                                       QStringLiteral("https://storage.korvel.test/missing")}) {
            const auto outcome = ask(cache, refused);
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
            QCOMPARE(outcome->error, QStringLiteral("服务器响应无效"));
        }
        QCOMPARE(m_fake->requestsTo(files, "/c.jpg").size(), 1); // the plain-HTTP hop never happened
    }
};

QTEST_GUILESS_MAIN(ThumbnailFetchTest)
#include "tst_thumbnailfetch.moc"
