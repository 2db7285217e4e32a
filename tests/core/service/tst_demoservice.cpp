/*
 * Starts the fake-service program once for the whole case, on a port it picks, and reads that port
 * back from a port file. Every HTTP exchange in the process then goes through it as the
 * application proxy, with its authority and engine manifest supplied through environment
 * variables. The slots check the instructions it prints, its exit when the port is already held,
 * and the engine archive and install named by the manifest. They also run a full sign-in, upload,
 * task and poll round whose result must be a filtered enlargement. All slots share the one running
 * process, temporary folder and port, so initTestCase must succeed before any of them means
 * anything.
 */
#include "Await.h"
#include "TestSupport.h"
#include "engine/EngineInstaller.h"
#include "engine/EngineManifest.h"
#include "service/HttpSession.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;

// The standalone fake-service program as the demo runs it: on a port of its
// choosing, with its test authority trusted through KORVEL_EXTRA_CA_FILE and
// its engine manifest read through KORVEL_ENGINE_MANIFEST.
class DemoServiceTest : public QObject
{
    Q_OBJECT

private:
    // Holds the port file, the fake's state folder, engine.json and the engine install destination
    // for the whole run.
    QTemporaryDir m_dir;
    QProcess m_program;
    // Zero until initTestCase parses the port file; the proxy setting and the expected output
    // lines are built from it.
    quint16 m_port = 0;
    // Accumulates the fake's merged output across polls, because each readAll returns only what
    // has arrived since the last read.
    QString m_output;

    // Passing "0" as the port lets the fake choose one; it then reports its choice through the
    // port file rather than on the command line.
    QStringList arguments(const QString &port) const
    {
        return {QStringLiteral("--port"),
                port,
                QStringLiteral("--port-file"),
                m_dir.filePath("port"),
                QStringLiteral("--state"),
                m_dir.filePath("state"),
                QStringLiteral("--engine-manifest"),
                m_dir.filePath("engine.json")};
    }

    // One exchange with the fake; the session keeps no cookies, so the
    // caller passes the sign-in's.
    HttpResponse exchange(const QByteArray &method, const QString &address, const QByteArray &body = {},
                          const QByteArray &cookie = {})
    {
        HttpRequest request;
        request.url = QUrl(address);
        request.method = method;
        request.body = body;
        // A Cookie header is sent only when the caller supplies one, so sign-in and upload calls
        // go out without it.
        if (!cookie.isEmpty())
            request.setHeader("Cookie", cookie);
        // Only POST bodies are marked as form data; the PUT upload sends raw image bytes with no
        // content type set here.
        if (!body.isEmpty() && method == "POST")
            request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        // A new session per call, refusing redirects, so a 3xx comes back as the status instead of
        // being followed.
        HttpSession session(HttpSession::Redirects::refuse);
        return await(session.perform(request));
    }

    // Percent-encodes each name and value and joins the pairs with '&' in the order given, keeping
    // duplicates; for example {{"a","b c"}} gives "a=b%20c".
    static QByteArray form(const QList<QPair<QString, QString>> &fields)
    {
        QByteArrayList pairs;
        for (const auto &[name, value] : fields)
            pairs.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
        return pairs.join('&');
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_program.setProgram(binPath(QStringLiteral("fake-service")));
        m_program.setArguments(arguments(QStringLiteral("0")));
        // Merged channels put the fake's messages and errors on one stream, which
        // reportsItsPortAndSettings reads as a whole.
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        m_program.start();
        QVERIFY2(m_program.waitForStarted(), qPrintable(m_program.errorString()));
        // The port file is written last, once the fake listens.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(m_dir.filePath("port")) || m_program.state() == QProcess::NotRunning, 60000);
        // If the wait ended because the program exited, the test fails here rather than reading a
        // port file that was never written.
        QCOMPARE(m_program.state(), QProcess::Running);
        // The port file's text is trimmed and parsed; text that is not a number parses as 0 and is
        // rejected by the next check.
        m_port = quint16(readFile(m_dir.filePath("port")).trimmed().toUInt());
        QVERIFY(m_port != 0);

        // Points the client code at the authority file inside the folder given to the fake as
        // --state, before any slot makes an HTTPS exchange.
        qputenv("KORVEL_EXTRA_CA_FILE", QFile::encodeName(m_dir.filePath("state/authority.crt")));
        qputenv("KORVEL_ENGINE_MANIFEST", QFile::encodeName(m_dir.filePath("engine.json")));
        // Routing the process's requests through the fake as an HTTP proxy is how names such as
        // site.korvel.test reach it.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port));
    }

    void cleanupTestCase()
    {
        // Asks the fake to exit, then waits for it so the temporary folder is not removed while it
        // still writes there.
        m_program.terminate();
        m_program.waitForFinished();
    }

    void reportsItsPortAndSettings()
    {
        // QTRY_VERIFY re-evaluates this until it holds or times out, appending any new output each
        // time; the https_proxy line marks that the settings have been printed.
        QTRY_VERIFY(
            m_output.append(QString::fromUtf8(m_program.readAll())).contains(QLatin1String("https_proxy")));
        QVERIFY(m_output.contains(QStringLiteral("listening as a proxy on 127.0.0.1:%1\n").arg(m_port)));
        QVERIFY(m_output.contains(QStringLiteral("export https_proxy=http://127.0.0.1:%1\n").arg(m_port)));
        QVERIFY(m_output.contains(
            QStringLiteral("export KORVEL_EXTRA_CA_FILE=%1\n").arg(m_dir.filePath("state/authority.crt"))));
        // These are the credentials the sign-in in resultsAreFilteredEnlargements uses.
        QVERIFY(m_output.contains(QStringLiteral("account: demo@korvel.test / demo1234\n")));
    }

    void refusesAPortInUse()
    {
        // A second instance asked for the port the first one holds, with its own state folder so
        // the two share no files.
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        QTemporaryDir other;
        second.start(
            binPath(QStringLiteral("fake-service")),
            {QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--state"), other.path()});
        // The second instance must exit on its own within 60 seconds instead of waiting on the
        // port.
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 2, not a crash, is what marks the refusal.
        QCOMPARE(second.exitCode(), 2);
        QVERIFY2(second.readAll().contains("cannot listen on 127.0.0.1:" + QByteArray::number(m_port)),
                 "no clear message for a port in use");
    }

    // The manifest names the fake's mirror with the exact digest and size of
    // the archive it serves, and the real installer installs from it.
    void servesTheEngineTheManifestNames()
    {
        const EngineManifest manifest = EngineManifest::bundled();
        // Exactly one download URL is expected, and it must be served by the fake through the
        // proxy.
        QCOMPARE(manifest.downloadURLs().size(), 1);
        const HttpResponse archive = exchange("GET", manifest.downloadURLs().constFirst().toString());
        QCOMPARE(archive.status, 200);
        // Size and SHA-256 hex are compared with the manifest's fields before installing, so an
        // archive that disagrees fails here rather than inside the installer.
        QCOMPARE(archive.body.size(), manifest.size);
        QCOMPARE(
            QString::fromLatin1(QCryptographicHash::hash(archive.body, QCryptographicHash::Sha256).toHex()),
            manifest.sha256);

        // Installs under data/Engine/<version> in the temporary folder; the progress callback is
        // ignored.
        EngineInstaller installer(m_dir.filePath("data/Engine/") + manifest.version, manifest);
        await(installer.install([](double) {}));
        QVERIFY(installer.installed());
        // Both upscaler executables must exist and be executable after the install.
        for (const QString &name :
             {QStringLiteral("waifu2x-ncnn-vulkan"), QStringLiteral("realesrgan-ncnn-vulkan")})
            QVERIFY(QFileInfo(installer.destination() + QLatin1Char('/') + name).isExecutable());
    }

    // A finished task's result is the upload enlarged by the task's factor
    // with a smoothing filter, in the upload's format.
    void resultsAreFilteredEnlargements_data()
    {
        // format is both the QImage::save format and the upload's file extension; passes is sent
        // as the task's x2 value.
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("passes");
        QTest::newRow("PNG, 2×") << QByteArray("png") << 1;
        // Two passes give a factor of 4, checked through 1 << passes.
        QTest::newRow("JPEG, 4×") << QByteArray("jpg") << 2;
    }

    void resultsAreFilteredEnlargements()
    {
        QFETCH(QByteArray, format);
        QFETCH(int, passes);

        // Black and white in an irregular pattern: an enlargement that repeats
        // pixels keeps only those two values, a filtered one has many greys.
        QImage source(8, 6, QImage::Format_RGB32);
        // Colour rule traced: (0,0) gives 0 % 3 = 0, so black; (1,0) gives 7 % 3 = 1, so white.
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y, (x * 7 + y * 13 + x * y) % 3 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Quality 100 keeps JPEG artifacts in the upload small; the grey comparison below
            // still measures the upload as decoded, not the source pixels.
            QVERIFY(source.save(&buffer, format.constData(), 100));
        }

        const HttpResponse login =
            exchange("POST", QStringLiteral("https://site.korvel.test/login"),
                     form({{"username", "demo@korvel.test"}, {"password", "demo1234"}, {"not_reg", "1"}}));
        QCOMPARE(login.status, 200);
        QByteArray cookie;
        // Keeps only the name=value part before the first ';' of the last Set-Cookie header,
        // dropping its attributes.
        for (const auto &[name, value] : login.headers) {
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                cookie = value.left(value.indexOf(';'));
        }
        QVERIFY(!cookie.isEmpty());

        const QString name = QStringLiteral("board.") + QString::fromLatin1(format);
        // The signature gives a url to PUT the bytes to and a fileurl that the task refers to as
        // its input.
        const QJsonObject signature =
            QJsonDocument::fromJson(exchange("POST",
                                             QStringLiteral("https://site.korvel.test/api/sign_upload"),
                                             form({{"filename", name}}), cookie)
                                        .body)
                .object();
        QCOMPARE(exchange("PUT", signature.value("url").toString(), bytes).status, 200);
        // The dimensions sent match the 8×6 source.
        const QJsonObject conf{
            {"x2", passes}, {"input", signature.value("fileurl")}, {"file_width", 8}, {"file_height", 6}};
        const QJsonObject created =
            QJsonDocument::fromJson(
                exchange(
                    "POST", QStringLiteral("https://site.korvel.test/task"),
                    form({{"conf", QString::fromUtf8(QJsonDocument(conf).toJson(QJsonDocument::Compact))}}),
                    cookie)
                    .body)
                .object();
        // The task id comes back in info; if it is empty, the whole answer is shown in the
        // failure.
        const QString id = created.value("info").toString();
        QVERIFY2(!id.isEmpty(), QJsonDocument(created).toJson().constData());
        QJsonArray state;
        // Polls three times with no delay and keeps only the last answer; the test expects success
        // by the third poll.
        for (int poll = 0; poll < 3; ++poll) {
            const QJsonObject answer =
                QJsonDocument::fromJson(exchange("GET",
                                                 QStringLiteral("https://site.korvel.test/free?") +
                                                     QString::fromUtf8(form({{"fids", "[\"" + id + "\"]"}})),
                                                 {}, cookie)
                                            .body)
                    .object();
            // The task's entry is read as an array of [state, result URL].
            state = answer.value(id).toArray();
        }
        QCOMPARE(state.at(0).toString(), QStringLiteral("success"));

        const HttpResponse result = exchange("GET", state.at(1).toString());
        QCOMPARE(result.status, 200);
        QImage enlarged;
        QVERIFY(enlarged.loadFromData(result.body));
        // The Content-Type must follow the upload's format: image/jpeg for jpg and image/png
        // otherwise.
        const QByteArray expectedType = format == "jpg" ? QByteArray("image/jpeg") : QByteArray("image/png");
        QCOMPARE(result.header("Content-Type"), expectedType);
        // One pass gives 2 (16×12) and two passes give 4 (32×24).
        const int factor = 1 << passes;
        QCOMPARE(enlarged.size(), source.size() * factor);
        // Repeating pixels brings no value the upload does not have.
        QImage uploaded;
        QVERIFY(uploaded.loadFromData(bytes));
        QSet<int> before;
        QSet<int> after;
        // Compares the distinct grey levels in row 2 of the decoded upload with those in row 2 ×
        // factor of the result, the first output row drawn from that same source row.
        for (int x = 0; x < uploaded.width(); ++x)
            before.insert(qGray(uploaded.pixel(x, 2)));
        for (int x = 0; x < enlarged.width(); ++x)
            after.insert(qGray(enlarged.pixel(x, 2 * factor)));
        // Requires at least five more distinct levels than the upload row has; repeating pixels
        // would leave the two sets equal.
        QVERIFY2(after.size() > before.size() + 4, "the result looks pixel-repeated, not filtered");
    }
};

QTEST_GUILESS_MAIN(DemoServiceTest)
#include "tst_demoservice.moc"
