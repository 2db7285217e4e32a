// fake-service: the test fake of the enlarging service as a program, serving
// one scripted account, so Korvel can be tried end to end on one machine.
// See README.md.

#include "FakeService.h"
#include "ScriptedAccount.h"
#include "TestCertificates.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

using namespace korvel::test;

int main(int argc, char **argv)
{
    // A GUI application only for QImage's codecs; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake enlarging service behind an HTTPS CONNECT proxy on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Proxy port (default 8888)."), QStringLiteral("port"),
                                  QStringLiteral("8888"));
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("Folder for the certificates (default ./fake-service-state)."),
                                   QStringLiteral("folder"), QStringLiteral("fake-service-state"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Account name (default demo@korvel.test)."),
                                  QStringLiteral("name"), QStringLiteral("demo@korvel.test"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Account password (default demo1234)."),
                                      QStringLiteral("password"), QStringLiteral("demo1234"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print every request."));
    parser.addOptions({port, state, user, password, verbose});
    parser.process(app);

    const QString folder = QDir(parser.value(state)).absolutePath();
    static const TestCertificates certificates = TestCertificates::loadOrGenerate(folder);
    FakeService service(nullptr, static_cast<quint16>(parser.value(port).toUInt()), certificates);
    ScriptedAccount account(parser.value(user), parser.value(password));
    service.setHandler([&account](const RecordedRequest &request) { return account.handle(request); });
    if (parser.isSet(verbose)) {
        QObject::connect(&service, &FakeService::requestReceived, [](const RecordedRequest &request) {
            QTextStream(stdout) << request.method << ' ' << request.host << request.path
                                << (request.query.isEmpty() ? QString() : QLatin1Char('?') + request.query) << Qt::endl;
        });
    }

    QTextStream out(stdout);
    out << "fake service listening as a proxy on 127.0.0.1:" << service.port() << "\n"
        << "account: " << parser.value(user) << " / " << parser.value(password) << "\n"
        << "test authority: " << certificates.authorityFile << "\n\n"
        << "export KORVEL_SITE_URL=https://" << FakeService::siteHost << "\n"
        << "export KORVEL_API_URL=https://" << FakeService::apiHost << "\n"
        << "export KORVEL_UPDATE_URL_1=https://" << FakeService::updateHost1 << "/model/update.json\n"
        << "export KORVEL_UPDATE_URL_2=https://" << FakeService::updateHost2 << "/model/update.json\n"
        << "export https_proxy=http://127.0.0.1:" << service.port() << "\n"
        << Qt::endl;
    return app.exec();
}
