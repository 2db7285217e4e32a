#pragma once

// Web view tests: the views verify the fake service's certificates against the
// test authority, which is added to a private NSS database in the test's own
// HOME (where Chromium looks on Linux). Certificate checks stay on.

#include "FakeService.h"
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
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

inline FakeReply htmlPage(const QByteArray &body)
{
    FakeReply reply = FakeReply::text(body);
    reply.headers.clear();
    reply.header("Content-Type", "text/html; charset=utf-8");
    return reply;
}

} // namespace korvel::test
