/*
 * Tests UpdateChecker::check against a fake service that serves the update manifest from two
 * hosts, with one routed reply per host, and inspects the requests it recorded. Every check runs
 * with current build 3 and a manual clock through await, which rethrows the coroutine's exception
 * so the test can sort it by type with as<>. The data-driven case pairs a reply for each host with
 * the expected outcome and the number of hosts contacted. The remaining cases pin download
 * filtering, the request address and headers, and which connection failure gets reported.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "service/UpdateChecker.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;

// Registers FakeReply as a metatype so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(korvel::test::FakeReply)

namespace {
// The two hosts the checker tries in order; the rows below show the second is asked only when the
// first gives no usable manifest.
const QString host1 = QString::fromLatin1(FakeService::updateHost1);
const QString host2 = QString::fromLatin1(FakeService::updateHost2);
// The same path is routed on both hosts, so only the host tells the two replies apart.
const QString manifestPath = QStringLiteral("/model/update.json");

// One platform's manifest entry with version 0.3; the default single https download is exactly
// what the "available" branch of manifests compares against.
QJsonObject entry(qint64 build, const QStringList &downloads = {QStringLiteral("https://dl.korvel.test/k.deb")})
{
    return QJsonObject{{"version", "0.3"}, {"build", build}, {"downloads", QJsonArray::fromStringList(downloads)}};
}

// The extra "notes" field is in every manifest, including the ones that succeed, so unknown
// top-level keys must not make a manifest fail.
FakeReply manifest(const QJsonObject &platforms, int schema = 1)
{
    return FakeReply::json(QJsonObject{{"schema", schema}, {"platforms", platforms}, {"notes", "ignored"}});
}
} // namespace

class UpdateCheckerTest : public ServiceTestCase
{
    Q_OBJECT

private:
    // A fractional time that is not on a five-minute boundary: 1700000123.75 rounds down to
    // 1700000100, which is 300 × 5666667, the t value fetchAddressAndHeaders expects.
    ManualClock m_clock{Timestamp::fromUnix(1700000123.75)};

    // The clock is passed by address, so an advance() on m_clock in a test is seen by every later
    // check.
    UpdateChecker::Options options() const
    {
        UpdateChecker::Options options;
        options.clock = &m_clock;
        return options;
    }

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
    }

    // Routes and recorded requests must start empty for each test, since the request counts below
    // count everything the fake has seen.
    void init() { resetService(); }

    // The number in "available N" and "transport N" is read from offset 10, just past the word and
    // its space. Rows with hostsAsked 1 show that a usable first answer, including up to date,
    // ends the check without touching the second host.
    void manifests_data()
    {
        QTest::addColumn<FakeReply>("first");
        QTest::addColumn<FakeReply>("second");
        QTest::addColumn<QString>("outcome");  // "available 4", "upToDate", "invalid", "decoding", "transport N"
        QTest::addColumn<int>("hostsAsked");
        // The result is 4 and not macos's 9, so only the entry under the platform key is used, not
        // the highest build overall.
        const FakeReply newer = manifest({{"linux", entry(4)}, {"macos", entry(9)}});
        QTest::newRow("newer build at the first host") << newer << FakeReply::withStatus(500) << "available 4" << 1;
        QTest::newRow("same build") << manifest({{"linux", entry(3)}}) << newer << "upToDate" << 1;
        QTest::newRow("older build") << manifest({{"linux", entry(2)}}) << newer << "upToDate" << 1;
        // A server error or a dropped connection at the first host falls back to the second, whose
        // manifest is used.
        QTest::newRow("503, then a good manifest") << FakeReply::withStatus(503) << newer << "available 4" << 2;
        QTest::newRow("dropped, then a good manifest") << FakeReply::drop() << newer << "available 4" << 2;
        // When both hosts drop the connection, the transport error is the one reported, with the
        // code listed in the row.
        QTest::newRow("dropped at both") << FakeReply::drop() << FakeReply::drop() << "transport 3" << 2;
        // Two hosts are recorded after the 302, and the result comes from the manifest served at
        // the second host.
        QTest::newRow("redirect followed") << FakeReply::redirect(302, "https://update2.korvel.test/model/update.json")
                                           << newer << "available 4" << 2;
        // An unsupported schema is an UpdateCheckError rather than a decoding error, and the
        // checker still tries the other host before giving up.
        QTest::newRow("schema 2 at both") << manifest({{"linux", entry(4)}}, 2) << manifest({{"linux", entry(4)}}, 2)
                                          << "invalid" << 2;
        QTest::newRow("no entry for linux") << manifest({{"macos", entry(4)}}) << manifest({{"windows", entry(4)}})
                                            << "invalid" << 2;
        // No download in either manifest passes the https check, so an entry with no usable
        // download counts as invalid.
        QTest::newRow("only http downloads") << manifest({{"linux", entry(4, {"http://dl.korvel.test/k.deb"})}})
                                             << manifest({{"linux", entry(4, {"ftp://dl.korvel.test/k.deb", "HTTPS://dl.korvel.test/k"})}})
                                             << "invalid" << 2;
        // Text that is not JSON and JSON that is not an object both end as a DecodingError.
        QTest::newRow("not JSON, then a JSON array") << FakeReply::text("<html>") << FakeReply::rawJson("[]")
                                                     << "decoding" << 2;
        // A build given as a string or as a fraction is rejected, not converted, so the build must
        // be a JSON integer.
        QTest::newRow("build as text") << manifest({{"linux", QJsonObject{{"version", "0.3"}, {"build", "4"}, {"downloads", QJsonArray{"https://a.test/k"}}}}})
                                       << manifest({{"linux", QJsonObject{{"version", "0.3"}, {"build", 4.5}, {"downloads", QJsonArray{"https://a.test/k"}}}}})
                                       << "decoding" << 2;
        // The first host's decoding failure is not the one reported: when the second host then
        // fails, its transport error wins.
        QTest::newRow("download that is not text") << manifest({{"linux", QJsonObject{{"version", "0.3"}, {"build", 4}, {"downloads", QJsonArray{1}}}}})
                                                   << FakeReply::withStatus(404) << "transport 7" << 2;
        // A damaged entry for another platform still rejects the whole first manifest, which is
        // why the second host is asked.
        QTest::newRow("malformed entry of another platform") << manifest({{"linux", entry(4)}, {"macos", QJsonObject{}}})
                                                             << manifest({{"linux", entry(4)}}) << "available 4" << 2;
    }
    void manifests()
    {
        QFETCH(FakeReply, first);
        QFETCH(FakeReply, second);
        QFETCH(QString, outcome);
        QFETCH(int, hostsAsked);
        m_fake->route(host1, "GET", manifestPath, first);
        m_fake->route(host2, "GET", manifestPath, second);

        // The result or the exception is kept so that the request counts can be checked first,
        // whatever the outcome.
        std::optional<UpdateAvailability> result;
        std::exception_ptr failure;
        try {
            result = await(UpdateChecker::check(QString::fromLatin1(UpdateChecker::platformKey), 3, options()));
        } catch (...) {
            failure = std::current_exception();
        }
        // Each host is asked once, even when it drops the connection unanswered.
        QSet<QString> hosts;
        for (const RecordedRequest &request : m_fake->requests())
            hosts.insert(request.host);
        QCOMPARE(hosts.size(), hostsAsked);
        // Equal to the number of distinct hosts, so no host was asked twice.
        QCOMPARE(m_fake->requests().size(), hostsAsked);
        if (outcome.startsWith(QLatin1String("available"))) {
            QVERIFY(result && result->isAvailable());
            QCOMPARE(result->available->build, outcome.mid(10).toLongLong());
            // key() joins the version and the build with '#'.
            QCOMPARE(result->available->key(), QStringLiteral("0.3#4"));
            QCOMPARE(result->available->downloads, QList<QUrl>{QUrl("https://dl.korvel.test/k.deb")});
        } else if (outcome == QLatin1String("upToDate")) {
            QVERIFY(result);
            QCOMPARE(*result, UpdateAvailability::upToDate());
        } else if (outcome == QLatin1String("invalid")) {
            QVERIFY(as<UpdateCheckError>(failure));
        } else if (outcome == QLatin1String("decoding")) {
            QVERIFY(as<DecodingError>(failure));
        } else {
            QCOMPARE(int(as<TransportError>(failure)->code()), outcome.mid(10).toInt());
        }
    }

    void httpsDownloadsAreKeptInOrder()
    {
        // Plain http, an unparsable address and https entries are mixed so that both the filtering
        // and the order are checked.
        m_fake->route(host1, "GET", manifestPath,
                      manifest({{"linux", entry(5, {"http://a.test/1", "https://b.test/2", "not an address", "https://c.test/3"})}}));
        const UpdateAvailability result =
            await(UpdateChecker::check(QString::fromLatin1(UpdateChecker::platformKey), 3, options()));
        // Only the https downloads survive, in manifest order.
        QCOMPARE(result.available->downloads, (QList<QUrl>{QUrl("https://b.test/2"), QUrl("https://c.test/3")}));
    }

    void fetchAddressAndHeaders()
    {
        m_fake->route(host1, "GET", manifestPath, manifest({{"linux", entry(3)}}));
        await(UpdateChecker::check(QStringLiteral("linux"), 3, options()));
        // 1700000123.75 + 170 = 1700000293.75, still below the next boundary at 1700000400, so
        // both requests carry the same t.
        m_clock.advance(std::chrono::seconds(170)); // still the same five minutes
        await(UpdateChecker::check(QStringLiteral("linux"), 3, options()));
        QCOMPARE(m_fake->requests().size(), 2);
        for (const RecordedRequest &request : m_fake->requests()) {
            // The cache-busting query is the clock floored to five minutes, giving identical
            // addresses within each window.
            QCOMPARE(request.query, QStringLiteral("t=1700000100"));
            QCOMPARE(request.header("User-Agent"), QByteArray("KorvelDesktop/0.2"));
            // No cookie is sent to the update hosts.
            QVERIFY(!request.hasHeader("Cookie"));
        }
        // An address that already has a query keeps it, and t is appended after it with '&'.
        QCOMPARE(UpdateChecker::endpointURL(QUrl("https://u.test/model/update.json?channel=beta"), m_clock),
                 QUrl("https://u.test/model/update.json?channel=beta&t=1700000100"));
    }

    void bothHostsUnreachable()
    {
        // The first host fails its TLS check and the second refuses the connection, two different
        // failure kinds.
        m_fake->useUntrustedCertificate(host1);
        m_fake->refuseConnections(host2);
        const std::exception_ptr failure = failureOf(UpdateChecker::check(QStringLiteral("linux"), 3, options()));
        // The second host's failure is the one reported.
        QCOMPARE(as<TransportError>(failure)->code(), TransportError::Code::cannotConnectToHost);
        // Exactly one tunnel per host, so a certificate failure is not retried.
        QCOMPARE(m_fake->tunnelsTo(host1), 1);
        QCOMPARE(m_fake->tunnelsTo(host2), 1);
    }
};

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"
