#include "DemoEngine.h"

#include "ZipWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>

#include <stdexcept>

namespace korvel::test {

namespace {
const QString version = QStringLiteral("demo-1");
} // namespace

DemoEngine::DemoEngine(const QString &folder) : m_file(QStringLiteral("korvel-engine-%1.zip").arg(version))
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create " + folder.toStdString());
    const QString path = folder + QLatin1Char('/') + m_file;
    // Any archive left at this path by an earlier run is removed before a fresh one is written.
    QFile::remove(path);
    writeZip(path, engineEntries());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    // The archive is read back from disk, so the bytes served and hashed are exactly those
    // written.
    m_archive = file.readAll();
}

QJsonObject DemoEngine::manifest() const
{
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(m_archive, QCryptographicHash::Sha256).toHex());
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("file"), m_file},
        {QStringLiteral("sha256"), digest},
        {QStringLiteral("size"), m_archive.size()},
        {QStringLiteral("mirrors"),
         QJsonArray{QStringLiteral("https://") + QLatin1String(mirrorHost) + QLatin1String(mirrorPath)}},
    };
}

std::optional<FakeReply> DemoEngine::handle(const RecordedRequest &request) const
{
    if (request.host != QLatin1String(mirrorHost))
        return std::nullopt;
    if ((request.method == "GET" || request.method == "HEAD") &&
        request.path == QLatin1String(mirrorPath) + m_file) {
        FakeReply reply = FakeReply::withStatus(200);
        reply.body = m_archive;
        reply.header("Content-Type", "application/zip");
        return reply;
    }
    // HEAD gets the body too. Any other path or method on the mirror host gets 404, not nullopt.
    return FakeReply::withStatus(404);
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // A short write fails before commit, so the file at path is left as it was. QSaveFile discards
    // its temporary file when it is never committed.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace korvel::test
