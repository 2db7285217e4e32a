/*
 * Makes test TLS material by running the openssl command: two self-signed authorities, and for
 * each a server key and certificate signed by it, read back as Qt certificate and key objects.
 * generate writes everything into a folder, and loadOrGenerate reuses a folder that is complete.
 * instance keeps one generated set per process in a temporary folder, and trustTestAuthority adds
 * that set's authority to the default TLS configuration. Any failure prints a message and aborts
 * the process instead of throwing.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace korvel::test {

namespace {
[[noreturn]] void die(const QString &message)
{
    // Prints the reason to stderr and aborts, so a failure ends the test process at once.
    std::fprintf(stderr, "test certificates: %s\n", qPrintable(message));
    std::abort();
}

void openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merging stderr into stdout lets the failure message carry whatever openssl printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Waits at most 60 seconds. A timeout, a crash or a non-zero exit each end the process with
    // the command line and its output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(QStringLiteral("openssl %1 failed: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll())));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure, just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        die(QStringLiteral("cannot write %1").arg(path));
}

// Options shared by every key: a new elliptic-curve key on the P-256 curve (prime256v1), written
// without a passphrase (-nodes) so QSslKey can read it with no password.
const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// Writes name.key and a self-signed name.crt valid for 3650 days. The certificate is marked as an
// authority that may sign certificates and revocation lists.
void makeAuthority(const QString &folder, const QString &name, const QString &commonName)
{
    openssl(folder, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                        + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                      name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("3650"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

TestCertificates::Identity makeServer(const QString &folder, const QString &name, const QString &authority)
{
    openssl(folder, QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey
                        + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                                      name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                                      QStringLiteral("/CN=korvel.test")});
    write(folder + QStringLiteral("/") + name + QStringLiteral(".ext"),
          "subjectAltName=DNS:*.korvel.test,DNS:korvel.test\n"
          "basicConstraints=critical,CA:FALSE\n"
          "keyUsage=critical,digitalSignature,keyEncipherment\n"
          "extendedKeyUsage=serverAuth\n");
    // -CAcreateserial makes the authority's serial file on its first signing, so no serial file
    // has to exist beforehand.
    openssl(folder, QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                                name + QStringLiteral(".csr"), QStringLiteral("-CA"), authority + QStringLiteral(".crt"),
                                QStringLiteral("-CAkey"), authority + QStringLiteral(".key"),
                                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                QStringLiteral("-days"), QStringLiteral("825"), QStringLiteral("-extfile"),
                                name + QStringLiteral(".ext")});
    TestCertificates::Identity identity;
    identity.certificate = QSslCertificate(read(folder + QStringLiteral("/") + name + QStringLiteral(".crt")), QSsl::Pem);
    // The key is parsed as EC because ecKey made it so; a key that cannot be parsed comes out null
    // and ends the process below.
    identity.key = QSslKey(read(folder + QStringLiteral("/") + name + QStringLiteral(".key")), QSsl::Ec, QSsl::Pem);
    if (identity.certificate.isNull() || identity.key.isNull())
        die(QStringLiteral("openssl made an unreadable certificate or key for %1").arg(name));
    return identity;
}
} // namespace

TestCertificates TestCertificates::generate(const QString &folder)
{
    if (!QDir().mkpath(folder))
        die(QStringLiteral("cannot create %1").arg(folder));
    // The authority's key can sign for any host a machine trusts it for.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        die(QStringLiteral("the openssl command is needed to make test certificates"));
    // Both authorities must exist before makeServer runs, because it signs with their files.
    makeAuthority(folder, QStringLiteral("authority"), QStringLiteral("Korvel Test Authority"));
    makeAuthority(folder, QStringLiteral("stranger"), QStringLiteral("Untrusted Test Authority"));

    TestCertificates certificates;
    certificates.authorityFile = folder + QStringLiteral("/authority.crt");
    certificates.authority = QSslCertificate(read(certificates.authorityFile), QSsl::Pem);
    // trusted is signed by the authority that trustTestAuthority adds. untrusted is signed by
    // "stranger", which nothing adds, for tests that expect a certificate to be rejected.
    certificates.trusted = makeServer(folder, QStringLiteral("server"), QStringLiteral("authority"));
    certificates.untrusted = makeServer(folder, QStringLiteral("stranger-server"), QStringLiteral("stranger"));
    return certificates;
}

TestCertificates TestCertificates::loadOrGenerate(const QString &folder)
{
    // If any of these files is missing, the whole set is regenerated rather than patched, so the
    // authorities and server certificates come from the same run.
    const QStringList needed{QStringLiteral("authority.crt"), QStringLiteral("server.crt"), QStringLiteral("server.key"),
                             QStringLiteral("stranger-server.crt"), QStringLiteral("stranger-server.key")};
    for (const QString &name : needed) {
        if (!QFile::exists(folder + u'/' + name))
            return generate(folder);
    }
    // Reads name.crt and name.key as makeServer does, ending the process on an unreadable pair.
    const auto identity = [&folder](const QString &name) {
        Identity loaded;
        loaded.certificate = QSslCertificate(read(folder + u'/' + name + QStringLiteral(".crt")), QSsl::Pem);
        loaded.key = QSslKey(read(folder + u'/' + name + QStringLiteral(".key")), QSsl::Ec, QSsl::Pem);
        if (loaded.certificate.isNull() || loaded.key.isNull())
            die(QStringLiteral("unreadable certificate or key %1 in %2").arg(name, folder));
        return loaded;
    };
    TestCertificates certificates;
    certificates.authorityFile = folder + QStringLiteral("/authority.crt");
    certificates.authority = QSslCertificate(read(certificates.authorityFile), QSsl::Pem);
    certificates.trusted = identity(QStringLiteral("server"));
    certificates.untrusted = identity(QStringLiteral("stranger-server"));
    return certificates;
}

const TestCertificates &TestCertificates::instance()
{
    // Function-local statics: the folder is constructed first and so destroyed after the
    // certificates, which removes the generated files at exit. C++ guarantees a single
    // initialisation even when several threads call this.
    static QTemporaryDir folder;
    static const TestCertificates certificates = generate(folder.path());
    return certificates;
}

void TestCertificates::trustTestAuthority()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QSslCertificate authority = instance().authority;
    // Checking first means repeated calls do not add the authority again.
    if (configuration.caCertificates().contains(authority))
        return;
    configuration.addCaCertificate(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace korvel::test
