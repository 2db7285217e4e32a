// fake-service: the test fake of the enlarging service as a program, serving
// one scripted account and a demo engine archive, so Korvel can be tried end
// to end on one machine. See README.md.

#include "DemoEngine.h"
#include "FakeService.h"
#include "ScriptedAccount.h"
#include "TestCertificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace korvel::test;

namespace {
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "fake-service: %s\n", qPrintable(message));
    std::exit(2);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fake enlarging service behind an HTTPS CONNECT proxy on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Proxy port; 0 picks a free one (default 8888)."),
                                  QStringLiteral("port"), QStringLiteral("8888"));
    const QCommandLineOption portFile(QStringLiteral("port-file"),
                                      QStringLiteral("Write the port to this file once listening."),
                                      QStringLiteral("file"));
    const QCommandLineOption state(
        QStringLiteral("state"),
        QStringLiteral("Folder for the certificates and the engine archive (default ./fake-service-state)."),
        QStringLiteral("folder"), QStringLiteral("fake-service-state"));
    const QCommandLineOption engineManifest(QStringLiteral("engine-manifest"),
                                            QStringLiteral("Write the demo engine's manifest to this file."),
                                            QStringLiteral("file"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Account name (default demo@korvel.test)."),
                                  QStringLiteral("name"), QStringLiteral("demo@korvel.test"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Account password (default demo1234)."),
                                      QStringLiteral("password"), QStringLiteral("demo1234"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print every request."));
    parser.addOptions({port, portFile, state, engineManifest, user, password, verbose});
    parser.process(app);

    bool portValid = false;
    const uint portNumber = parser.value(port).toUInt(&portValid);
    if (!portValid || portNumber > 65535)
        fail(QStringLiteral("--port needs a number from 0 to 65535, not \"%1\"").arg(parser.value(port)));
    // Checked here for a plain message; the fake itself treats it as fatal.
    if (portNumber != 0) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, static_cast<quint16>(portNumber)))
            fail(QStringLiteral("cannot listen on 127.0.0.1:%1 (%2); is another program using that port? "
                                "Use --port 0 to pick a free one.")
                     .arg(portNumber)
                     .arg(probe.errorString()));
    }

    const QString folder = QDir(parser.value(state)).absolutePath();
    static const TestCertificates certificates = TestCertificates::loadOrGenerate(folder);
    std::unique_ptr<DemoEngine> engine;
    try {
        engine = std::make_unique<DemoEngine>(folder + QStringLiteral("/engine"));
    } catch (const std::exception &error) {
        fail(QStringLiteral("cannot build the demo engine archive: %1")
                 .arg(QString::fromStdString(error.what())));
    }
    if (parser.isSet(engineManifest) &&
        !writeAtomically(parser.value(engineManifest), QJsonDocument(engine->manifest()).toJson()))
        fail(QStringLiteral("cannot write the engine manifest to %1").arg(parser.value(engineManifest)));

    FakeService service(nullptr, static_cast<quint16>(portNumber), certificates);
    ScriptedAccount account(parser.value(user), parser.value(password));
    service.setHandler([&account, &engine](const RecordedRequest &request) {
        if (std::optional<FakeReply> reply = engine->handle(request))
            return reply;
        return account.handle(request);
    });
    if (parser.isSet(verbose)) {
        QObject::connect(&service, &FakeService::requestReceived, [](const RecordedRequest &request) {
            QTextStream(stdout) << request.method << ' ' << request.host << request.path
                                << (request.query.isEmpty() ? QString() : QLatin1Char('?') + request.query)
                                << Qt::endl;
        });
    }

    QTextStream out(stdout);
    out << "fake service listening as a proxy on 127.0.0.1:" << service.port() << "\n"
        << "account: " << parser.value(user) << " / " << parser.value(password) << "\n"
        << "test authority: " << certificates.authorityFile << "\n"
        << "engine archive: https://" << DemoEngine::mirrorHost << DemoEngine::mirrorPath
        << engine->manifest().value(QStringLiteral("file")).toString() << "\n";
    if (parser.isSet(engineManifest))
        out << "engine manifest: " << QDir(parser.value(engineManifest)).absolutePath() << "\n";
    out << "\n"
        << "export KORVEL_SITE_URL=https://" << FakeService::siteHost << "\n"
        << "export KORVEL_API_URL=https://" << FakeService::apiHost << "\n"
        << "export KORVEL_UPDATE_URL_1=https://" << FakeService::updateHost1 << "/model/update.json\n"
        << "export KORVEL_UPDATE_URL_2=https://" << FakeService::updateHost2 << "/model/update.json\n"
        << "export KORVEL_EXTRA_CA_FILE=" << certificates.authorityFile << "\n";
    if (parser.isSet(engineManifest))
        out << "export KORVEL_ENGINE_MANIFEST=" << QDir(parser.value(engineManifest)).absolutePath() << "\n";
    out << "export https_proxy=http://127.0.0.1:" << service.port() << "\n" << Qt::endl;

    // Last: whoever waits for this file may connect at once.
    if (parser.isSet(portFile) &&
        !writeAtomically(parser.value(portFile), QByteArray::number(service.port()) + '\n'))
        fail(QStringLiteral("cannot write the port to %1").arg(parser.value(portFile)));
    return app.exec();
}
