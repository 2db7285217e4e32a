#pragma once

#include "FakeService.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace korvel::test {

// An engine archive for the standalone fake: the stand-in engine program under
// both engine names and the six model files, served from a mirror host the
// fake plays, with the manifest that names it. The stand-in engine only
// resizes; it lets the engine download, installation and local runs be tried
// for real without the real engine.
class DemoEngine
{
public:
    static constexpr const char *mirrorHost = "mirror.korvel.test";
    static constexpr const char *mirrorPath = "/engine/";

    // Builds the archive in `folder` (created if missing). Throws
    // std::runtime_error when the stand-in program cannot be read.
    explicit DemoEngine(const QString &folder);

    const QByteArray &archive() const { return m_archive; }
    // The manifest Korvel reads: version, file, the archive's SHA-256 and
    // size, and the one mirror.
    QJsonObject manifest() const;

    // Answers for the mirror host; std::nullopt for every other host.
    std::optional<FakeReply> handle(const RecordedRequest &request) const;

private:
    QString m_file;
    QByteArray m_archive;
};

// Writes `bytes` to `path` through a temporary file beside it and a rename,
// so a reader never sees a partial file.
bool writeAtomically(const QString &path, const QByteArray &bytes);

} // namespace korvel::test
