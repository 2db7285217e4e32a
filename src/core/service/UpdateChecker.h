#pragma once

#include "foundation/Clock.h"
#include "foundation/Errors.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace korvel {

// An update on offer.
struct UpdateInfo
{
    QString version;
    qint64 build = 0;
    QList<QUrl> downloads; // usable https addresses, manifest order, never empty

    // "version#build": the identity a skipped update is remembered by.
    QString key() const { return version + QLatin1Char('#') + QString::number(build); }
    bool operator==(const UpdateInfo &) const = default;
};

// Either an update is available (with its info) or the running build is current.
struct UpdateAvailability
{
    std::optional<UpdateInfo> available;

    static UpdateAvailability upToDate() { return {}; }
    static UpdateAvailability offer(UpdateInfo info) { return {std::move(info)}; }
    bool isAvailable() const { return available.has_value(); }
    bool operator==(const UpdateAvailability &) const = default;
};

// A manifest that cannot be used: wrong schema, no entry for this platform, no
// usable download address, or a fetch address that cannot be made.
class UpdateCheckError : public KorvelError
{
public:
    enum class Kind { invalidManifest };
    UpdateCheckError();
    Kind kind() const { return Kind::invalidManifest; }
};

// Finds out whether a newer build is offered, from the manifest "update.json"
// at two fixed locations tried in turn. Keeps no state and shares no cookies
// with the service client.
namespace UpdateChecker {

// Redirects followed for one manifest address.
inline constexpr int maximumRedirects = 10;

// This platform's key in the manifest.
inline constexpr const char *platformKey = "linux";

struct Options
{
    const Clock *clock = &Clock::system();
    std::chrono::milliseconds timeout{10000};
    // Empty: the deployment's two manifest addresses.
    QList<QUrl> endpoints;
};

// The manifest addresses, in the order they are tried.
QList<QUrl> endpoints();

// The address fetched for a manifest address: its query plus "t" = the current
// time in whole seconds since 1970 rounded down to a multiple of 300, so that
// caches see one address per five minutes. Throws UpdateCheckError.
QUrl endpointURL(const QUrl &manifest, const Clock &clock);

// The first location that gives a usable manifest decides; when none does, the
// failure of the last location tried is thrown.
QCoro::Task<UpdateAvailability> check(QString platform, qint64 currentBuild, Options options = {});

} // namespace UpdateChecker

} // namespace korvel
