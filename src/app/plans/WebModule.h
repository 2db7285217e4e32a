#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace korvel {
class WebEngine;
}

// The web engine module "korvel-web", loaded when the first web window (a
// payment page, a receipt) opens, so that starting the program never loads
// QtWebEngine. Main thread only.
namespace korvel::WebModule {

// The module's engine, loaded on the first call. Null when no web window can
// open in this process; `why` then has the reason as a source text for the
// user (details go to stderr).
WebEngine *engine(QString *why);

// Where the module is looked for: "../lib/korvel-web.so" from the folder of
// the running executable, in the build tree as installed.
QString location();
// Looks for the module at `path` from now on; an empty path restores
// location(). A module already loaded stays loaded.
void setLocation(const QString &path);

// True when the web engine would refuse to start and end the whole process:
// it does so as root unless its sandbox is explicitly off
// (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox among
// QTWEBENGINE_CHROMIUM_FLAGS or the program's arguments). The sandbox is
// never turned off here.
bool sandboxRefusesToStart(bool root, const QProcessEnvironment &environment, const QStringList &arguments);

// True when a chain the web engine refused verifies for `host` only thanks
// to the extra certificate authorities of KORVEL_EXTRA_CA_FILE (as the
// program's own connections trust them). False without that setting, and for
// a chain that verifies (or fails) the same without them: the engine refused
// that one for a reason of its own.
bool trustedByExtraAuthorities(const QList<QSslCertificate> &chain, const QString &host);

} // namespace korvel::WebModule
