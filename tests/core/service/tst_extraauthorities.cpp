#include "Await.h"
#include "FakeService.h"
#include "TestCertificates.h"
#include "foundation/Errors.h"
#include "service/HttpSession.h"
#include "service/OneShotExchange.h"
#include "service/ServiceSettings.h"

#include <QFile>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;

// KORVEL_EXTRA_CA_FILE against a fake whose authority nothing else trusts:
// both transports (the one-shot exchange and the QNetworkAccessManager
// session) must fail without it and succeed with it, and a bad file must be
// reported and leave verification as strict as before.
class ExtraAuthoritiesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<FakeService> m_fake;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static HttpRequest request(const QByteArray &method)
    {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("https://site.korvel.test/ping"));
        request.method = method;
        if (method == "POST")
            request.body = "a=1";
        return request;
    }

    // 0 for an answer, else the transport error's code.
    static int outcomeOf(std::exception_ptr failure)
    {
        if (!failure)
            return 0;
        const std::optional<TransportError> transport = as<TransportError>(failure);
        return transport ? int(transport->code()) : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A fresh authority of this test's own: the process default trusts it not.
        m_certificates =
            std::make_unique<TestCertificates>(TestCertificates::generate(m_dir.filePath("authority")));
        m_fake = std::make_unique<FakeService>(nullptr, 0, *m_certificates);
        m_fake->route(QString::fromLatin1(FakeService::siteHost), "", QStringLiteral("/ping"),
                      FakeReply::json(QJsonObject{{"status", "ok"}}));
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_fake->port()));
    }

    void cleanupTestCase() { qunsetenv("KORVEL_EXTRA_CA_FILE"); }

    void authorityFile_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("warning"); // a pattern the message must match; empty: none
        QTest::addColumn<bool>("trusted");

        const QByteArray authority = readFile(m_certificates->authorityFile);
        QVERIFY(!authority.isEmpty());
        const QByteArray other = m_certificates->untrusted.certificate.toPem();

        QTest::newRow("not set") << QString() << QString() << false;
        QTest::newRow("missing file")
            << m_dir.filePath("absent.pem") << "absent\\.pem.*cannot be read" << false;
        QTest::newRow("a folder") << m_dir.path() << "cannot be read" << false;
        QTest::newRow("not PEM") << writeFile("junk.pem", "not a certificate\n")
                                 << "junk\\.pem.*holds no PEM certificate" << false;
        QTest::newRow("another certificate only") << writeFile("other.pem", other) << QString() << false;
        QTest::newRow("the authority") << m_certificates->authorityFile << QString() << true;
        QTest::newRow("in a bundle after others")
            << writeFile("bundle.pem", other + "\n" + authority) << QString() << true;
        // Back to nothing: what was trusted through the setting is trusted no longer.
        QTest::newRow("unset again") << QString() << QString() << false;
    }

    void authorityFile()
    {
        QFETCH(QString, setting);
        QFETCH(QString, warning);
        QFETCH(bool, trusted);

        if (setting.isEmpty())
            qunsetenv("KORVEL_EXTRA_CA_FILE");
        else
            qputenv("KORVEL_EXTRA_CA_FILE", QFile::encodeName(setting));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("KORVEL_EXTRA_CA_FILE.*") +
                                                                  warning + QStringLiteral(".*ignored")));

        const int expected = trusted ? 0 : int(TransportError::Code::secureConnectionFailed);
        QCOMPARE(outcomeOf(failureOf(OneShotExchange::run(request("POST")))), expected);
        HttpSession session(HttpSession::Redirects::refuse);
        QCOMPARE(outcomeOf(failureOf(session.perform(request("GET")))), expected);
        // The file is read once per setting: a second connection says nothing more.
        QCOMPARE(outcomeOf(failureOf(OneShotExchange::run(request("POST")))), expected);
    }

    // Qt loads the system's authorities on demand only while the list is left
    // empty; adding one of ours must not drop them.
    void systemAuthoritiesStayTrusted()
    {
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        if (system.isEmpty())
            QSKIP("this machine has no system certificate authorities");
        qputenv("KORVEL_EXTRA_CA_FILE", QFile::encodeName(m_certificates->authorityFile));
        const QList<QSslCertificate> trusted = ServiceSettings::tlsConfiguration().caCertificates();
        QVERIFY(trusted.contains(m_certificates->authority));
        for (const QSslCertificate &certificate : system)
            QVERIFY(trusted.contains(certificate));
        QCOMPARE(ServiceSettings::tlsConfiguration().peerVerifyMode(),
                 QSslConfiguration::defaultConfiguration().peerVerifyMode());
    }
};

QTEST_GUILESS_MAIN(ExtraAuthoritiesTest)
#include "tst_extraauthorities.moc"
