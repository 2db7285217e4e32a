#include "Await.h"
#include "ImageFixtures.h"
#include "TestSupport.h"
#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "images/ThumbnailCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroFuture>

using namespace korvel;

namespace {

// A download that waits until the test answers it.
struct FakeServer
{
    struct Call
    {
        QUrl url;
        std::shared_ptr<QPromise<ThumbnailCache::Answer>> answer;
    };
    QList<Call> calls;

    void answer(int index, int status, const QByteArray &body)
    {
        calls[index].answer->addResult(ThumbnailCache::Answer{status, body});
        calls[index].answer->finish();
    }
    void fail(int index)
    {
        calls[index].answer->setException(std::make_exception_ptr(
            TransportError(TransportError::Code::cannotConnectToHost, QStringLiteral("connection refused"))));
        calls[index].answer->finish();
    }
};

QCoro::Task<ThumbnailCache::Answer> fakeFetch(FakeServer *server, QUrl url)
{
    auto answer = std::make_shared<QPromise<ThumbnailCache::Answer>>();
    answer->start();
    server->calls.append({url, answer});
    co_return co_await answer->future();
}

using Outcome = test::RecordedOutcome;
using test::record;

QByteArray jpeg(int width, int height)
{
    return test::images::jpegBytes(width, height, Qt::darkCyan);
}

QSize sizeOf(const QByteArray &png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    return image.size();
}

} // namespace

class ThumbnailCacheTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    FakeServer m_server;
    std::unique_ptr<ThumbnailCache> m_cache;
    QString m_folder;

    std::shared_ptr<Outcome> ask(const QString &url, std::optional<QString> identity = std::nullopt)
    {
        auto outcome = std::make_shared<Outcome>();
        detach(record(m_cache->data(QUrl(url), identity), outcome));
        return outcome;
    }
    void newCache()
    {
        m_cache = std::make_unique<ThumbnailCache>(
            m_folder, [server = &m_server](QUrl url) { return fakeFetch(server, std::move(url)); });
    }

private Q_SLOTS:
    void init()
    {
        m_server.calls.clear();
        m_folder = m_root.filePath(QStringLiteral("thumbs-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        newCache();
    }

    void oneDownloadServesEveryoneThenMemoryAndDisk()
    {
        const QString url = QStringLiteral("https://files.example/a.jpg");
        const auto first = ask(url);
        const auto second = ask(url);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
        QVERIFY(!QDir(m_folder).exists()); // nothing stored before the answer
        m_server.answer(0, 200, jpeg(400, 300));
        QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, 30000);
        QCOMPARE(first->error, QString());
        QCOMPARE(first->bytes, second->bytes);
        QCOMPARE(sizeOf(first->bytes), QSize(128, 96));
        const QString file = m_folder + '/' + ThumbnailCache::key(QUrl(url), std::nullopt) + QStringLiteral(".png");
        QCOMPARE(test::readFile(file), first->bytes);

        const auto fromMemory = ask(url);
        QTRY_VERIFY_WITH_TIMEOUT(fromMemory->done, 30000);
        QCOMPARE(fromMemory->bytes, first->bytes);
        newCache();
        const auto fromDisk = ask(url);
        QTRY_VERIFY_WITH_TIMEOUT(fromDisk->done, 30000);
        QCOMPARE(fromDisk->bytes, first->bytes);
        QCOMPARE(m_server.calls.size(), 1);

        // Small images are kept at their size, never enlarged.
        const auto small = ask(QStringLiteral("https://files.example/small.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 2, 30000);
        m_server.answer(1, 200, jpeg(40, 20));
        QTRY_VERIFY_WITH_TIMEOUT(small->done, 30000);
        QCOMPARE(sizeOf(small->bytes), QSize(40, 20));
    }

    void identityKeysAndTheAddressCheck()
    {
        QCOMPARE(ThumbnailCache::key(QUrl(QStringLiteral("https://x/1")), QStringLiteral("server:7:preview128:v1")),
                 QStringLiteral("%1").arg(QString::fromLatin1(
                     QCryptographicHash::hash("server:7:preview128:v1", QCryptographicHash::Sha256).toHex())));
        const QString identity = QStringLiteral("server:42:preview128:v1");
        const auto first = ask(QStringLiteral("https://cdn.example/old-signature"), identity);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
        m_server.answer(0, 200, jpeg(300, 300));
        QTRY_VERIFY_WITH_TIMEOUT(first->done, 30000);
        // The same task under a newly signed address finds its thumbnail.
        const auto again = ask(QStringLiteral("https://cdn.example/new-signature"), identity);
        QTRY_VERIFY_WITH_TIMEOUT(again->done, 30000);
        QCOMPARE(again->bytes, first->bytes);
        QCOMPARE(m_server.calls.size(), 1);

        // Refused before any lookup, even with the thumbnail in memory.
        for (const QString &bad : {QStringLiteral("http://cdn.example/new-signature"),
                                   QStringLiteral("https://user:secret@cdn.example/x"),
                                   QStringLiteral("ftp://cdn.example/x"), QStringLiteral("/relative/path")}) {
            const auto refused = ask(bad, identity);
            QTRY_VERIFY_WITH_TIMEOUT(refused->done, 30000);
            QCOMPARE(refused->error, QStringLiteral("服务器返回了无效的 HTTPS 文件地址"));
        }
        QCOMPARE(m_server.calls.size(), 1);
    }

    void fourSlotsHandedOnInArrivalOrder()
    {
        QList<std::shared_ptr<Outcome>> outcomes;
        for (int i = 0; i < 7; ++i)
            outcomes << ask(QStringLiteral("https://files.example/%1.jpg").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 4, 30000);
        QTest::qWait(0);
        QCOMPARE(m_server.calls.size(), 4);
        m_server.answer(2, 200, jpeg(10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 5, 30000);
        m_server.fail(0); // a failure hands its slot on as well
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 6, 30000);
        m_server.answer(1, 404, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 7, 30000);
        QStringList order;
        for (const auto &call : m_server.calls)
            order << call.url.fileName();
        QCOMPARE(order, (QStringList{"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"}));
        for (int i : {3, 4, 5, 6})
            m_server.answer(i, 200, jpeg(10, 10));
        for (const auto &outcome : outcomes)
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
    }

    void failuresAreNotKeptAndTryAgain()
    {
        const QString url = QStringLiteral("https://files.example/broken.jpg");
        const struct
        {
            int status;
            QByteArray body;
            QString message;
        } cases[] = {
            {404, {}, QStringLiteral("服务器响应无效")},
            {302, {}, QStringLiteral("服务器响应无效")}, // a refused redirect is the final answer
            {200, "<html>not an image</html>", QStringLiteral("缩略图无法解码")},
            {200, jpeg(300, 300).left(200), QStringLiteral("缩略图无法解码")},
            {-1, {}, QStringLiteral("connection refused")},
        };
        int call = 0;
        for (const auto &entry : cases) {
            const auto first = ask(url);
            const auto second = ask(url);
            QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), call + 1, 30000);
            if (entry.status < 0)
                m_server.fail(call);
            else
                m_server.answer(call, entry.status, entry.body);
            QTRY_VERIFY2_WITH_TIMEOUT(first->done && second->done, qPrintable(entry.message + QString::number(entry.status)), 30000);
            QCOMPARE(first->error, entry.message);
            QCOMPARE(second->error, entry.message);
            ++call;
        }
        QVERIFY(QDir(m_folder).entryList(QDir::Files).isEmpty());
        // Every failure gave its slot back: four new downloads start at once.
        for (int i = 0; i < 4; ++i)
            ask(QStringLiteral("https://files.example/after-%1.jpg").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), call + 4, 30000);
        for (int i = 0; i < 4; ++i)
            m_server.answer(call + i, 200, jpeg(8, 8));
    }

    void oversizedOrDamagedFilesAreReplaced()
    {
        const QString url = QStringLiteral("https://files.example/big.jpg");
        const QString file = m_folder + '/' + ThumbnailCache::key(QUrl(url), std::nullopt) + QStringLiteral(".png");
        for (const QByteArray &stored : {QByteArray(), QByteArray("not a png")}) {
            QDir().mkpath(m_folder);
            if (stored.isEmpty()) {
                QImage(200, 100, QImage::Format_RGB32).save(file, "PNG");
            } else {
                test::writeFile(file, stored);
            }
            newCache();
            m_server.calls.clear();
            const auto outcome = ask(url);
            QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
            m_server.answer(0, 200, jpeg(300, 150));
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
            QCOMPARE(sizeOf(test::readFile(file)), QSize(128, 64));
        }
    }

    void storingPrunesTheOldestAbove64MiB()
    {
        QDir().mkpath(m_folder);
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        // 70 files of 1 MiB, sparse; older files have lower numbers. A non-PNG
        // file is never counted or removed.
        for (int i = 0; i < 70; ++i) {
            QFile file(m_folder + QStringLiteral("/old-%1.png").arg(i, 2, 10, QChar('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(1024 * 1024));
            QVERIFY(file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime));
        }
        test::writeFile(m_folder + QStringLiteral("/notes.txt"), QByteArray(2 * 1024 * 1024, 'x'));
        const auto outcome = ask(QStringLiteral("https://files.example/new.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
        m_server.answer(0, 200, jpeg(64, 64));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QStringList left = QDir(m_folder).entryList({"old-*.png"}, QDir::Files, QDir::Name);
        // 70 MiB + the new thumbnail: the seven oldest go, leaving 63 MiB + it.
        QCOMPARE(left.size(), 63);
        QCOMPARE(left.first(), QStringLiteral("old-07.png"));
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/notes.txt")));
    }

    void aStoreThatCannotBeWrittenStillAnswers()
    {
        test::writeFile(m_folder, "a file where the folder should be");
        const auto outcome = ask(QStringLiteral("https://files.example/x.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
        m_server.answer(0, 200, jpeg(50, 50));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QCOMPARE(outcome->error, QString());
        QCOMPARE(sizeOf(outcome->bytes), QSize(50, 50));
    }
};

QTEST_GUILESS_MAIN(ThumbnailCacheTest)
#include "tst_thumbnailcache.moc"
