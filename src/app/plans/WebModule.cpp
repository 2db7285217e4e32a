#include "WebModule.h"

#include "WebContent.h"

#include "foundation/Resources.h"
#include "service/ServiceSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QPluginLoader>
#include <QSslConfiguration>

#include <unistd.h>

namespace korvel::WebModule {

namespace {
QString &chosenLocation()
{
    static QString path;
    return path;
}

// One loader per path tried; a loaded module is never unloaded (the web
// engine cannot be started twice in one process).
QHash<QString, QPluginLoader *> &loaders()
{
    static QHash<QString, QPluginLoader *> all;
    return all;
}
} // namespace

QString location()
{
    return QDir::cleanPath(resources::executableDirectory() + QStringLiteral("/../lib/korvel-web.so"));
}

void setLocation(const QString &path)
{
    chosenLocation() = path;
}

bool sandboxRefusesToStart(bool root, const QProcessEnvironment &environment, const QStringList &arguments)
{
    if (!root)
        return false;
    if (environment.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
        return false;
    const QString noSandbox = QStringLiteral("--no-sandbox");
    const QStringList flags =
        environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return !flags.contains(noSandbox) && !arguments.contains(noSandbox);
}

WebEngine *engine(QString *why)
{
    // As root the engine would not just fail: it ends the process. Say so
    // before anything of it is loaded.
    if (sandboxRefusesToStart(::geteuid() == 0, QProcessEnvironment::systemEnvironment(), QCoreApplication::arguments())) {
        *why = QStringLiteral("以 root 身份运行时无法打开网页窗口，请以普通用户身份重新启动");
        return nullptr;
    }
    const QString path = chosenLocation().isEmpty() ? location() : chosenLocation();
    QPluginLoader *&loader = loaders()[path];
    if (!loader) {
        // Screen readers see the pages' content only when the engine builds
        // its accessibility tree, which on Linux it does only when asked
        // before it starts. It then builds it only while an assistive
        // technology is active.
        if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
            qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
        // Kept for the life of the application (the module is never unloaded).
        loader = new QPluginLoader(path, QCoreApplication::instance());
    }
    auto *found = qobject_cast<WebEngine *>(loader->instance());
    if (!found) {
        qWarning("Korvel: the web engine module %s cannot be loaded: %s", qPrintable(path),
                 qPrintable(loader->errorString()));
        *why = QStringLiteral("网页组件缺失，请使用完整客户端");
    }
    return found;
}

bool trustedByExtraAuthorities(const QList<QSslCertificate> &chain, const QString &host)
{
    if (chain.isEmpty())
        return false;
    const QSslConfiguration usual = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration extended = ServiceSettings::tlsConfiguration();
    if (extended.caCertificates() == usual.caCertificates())
        return false; // no extra authorities
    // QSslCertificate::verify trusts the default configuration's authorities;
    // it is swapped for the one test only, on the main thread, and back.
    QSslConfiguration::setDefaultConfiguration(extended);
    const bool withExtra = QSslCertificate::verify(chain, host).isEmpty();
    QSslConfiguration::setDefaultConfiguration(usual);
    if (!withExtra)
        return false;
    return !QSslCertificate::verify(chain, host).isEmpty();
}

} // namespace korvel::WebModule
