#pragma once

// Web view tests: the views verify the fake service's certificates against the
// test authority, which is added to a private NSS database in the test's own
// HOME (where Chromium looks on Linux). Certificate checks stay on.
//
// The tests reach the web engine as the program does: through the module
// loaded by WebModule, never by linking QtWebEngine themselves.

#include "FakeService.h"
#include "TestCertificates.h"

#include "plans/WebContent.h"
#include "plans/WebModule.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace korvel::test {

// False when the database could not be made; `why` then says why.
inline bool trustTestAuthorityInWebViews(QString *why)
{
    const QString home = QDir::homePath();
    // Never touch a real user's certificate store: tests run with a scratch
    // HOME made by tests/run-test.
    if (!home.contains(QLatin1String("korvel-test."))) {
        *why = QStringLiteral("run through ctest: the web view tests need the private HOME of tests/run-test");
        return false;
    }
    const QString database = QDir(home).filePath(QStringLiteral(".pki/nssdb"));
    QDir().mkpath(database);
    auto certutil = [why](const QStringList &arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("certutil"), arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            *why = QStringLiteral("certutil %1 failed (install libnss3-tools): %2")
                       .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        return true;
    };
    const QString store = QStringLiteral("sql:") + database;
    if (!QFile::exists(QDir(database).filePath(QStringLiteral("cert9.db"))) &&
        !certutil({QStringLiteral("-N"), QStringLiteral("-d"), store, QStringLiteral("--empty-password")}))
        return false;
    return certutil({QStringLiteral("-A"), QStringLiteral("-d"), store, QStringLiteral("-n"),
                     QStringLiteral("Korvel test authority"), QStringLiteral("-t"), QStringLiteral("C,,"),
                     QStringLiteral("-i"), TestCertificates::instance().authorityFile});
}

inline FakeReply htmlPage(const QByteArray &body, int status = 200)
{
    FakeReply reply = FakeReply::text(body, status);
    reply.headers.clear();
    reply.header("Content-Type", "text/html; charset=utf-8");
    return reply;
}

// The web engine of the module, as the program loads it.
inline WebEngine *webEngine()
{
    QString why;
    return WebModule::engine(&why);
}

// The authority that signs the fake's "untrusted" certificate: trusted by
// nothing, neither the web views' store nor the program's.
inline QString strangerAuthorityFile()
{
    return QFileInfo(TestCertificates::instance().authorityFile).dir().filePath(QStringLiteral("stranger.crt"));
}

// Files named `name` anywhere below `folder`.
inline QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList found;
    QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace korvel::test
