#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace korvel::test {

// Certificates made at test time with the openssl command: a trusted test
// authority and an untrusted one, each with a server certificate for
// "*.korvel.test" (every host the fake service plays). Made once per process.
class TestCertificates
{
public:
    struct Identity
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    // Generates into a private temporary folder on first use; fails the
    // process with a clear message when openssl is missing.
    static const TestCertificates &instance();
    // Generates into `folder` (kept), for the standalone fake service.
    static TestCertificates generate(const QString &folder);
    // Reads what generate() left in `folder`, or generates when anything is missing.
    static TestCertificates loadOrGenerate(const QString &folder);

    // Adds the trusted test authority to the default TLS configuration, so
    // clients verify the fake's certificates as usual (verification stays on).
    static void trustTestAuthority();

    QSslCertificate authority;
    QString authorityFile;
    Identity trusted;   // signed by `authority`
    Identity untrusted; // signed by an authority nobody trusts
};

} // namespace korvel::test
