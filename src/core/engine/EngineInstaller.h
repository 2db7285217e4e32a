#pragma once

#include "EngineManifest.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QThreadPool;

namespace korvel {

class CancelToken;

// Downloads the engine archive named by the manifest, verifies it against the
// manifest's digest, unpacks it and puts it at `destination`. Nothing that came
// from a mirror is unpacked before its digest matched, and `destination` is
// only touched once the unpacked engine has passed every check, so a failed or
// cancelled installation leaves a working one as it was.
//
// Lives on the application's main thread, whose event loop runs the
// installation; one installation at a time, and the installer must outlive it.
// The cancel token may be cancelled from any thread.
class EngineInstaller
{
public:
    using Progress = std::function<void(double)>;

    struct Options
    {
        // A transfer that delivers no byte for this long fails (next mirror).
        std::chrono::milliseconds stallTimeout{60000};
    };

    EngineInstaller(QString destination, EngineManifest manifest);
    EngineInstaller(QString destination, EngineManifest manifest, Options options);
    ~EngineInstaller();

    const QString &destination() const { return m_destination; }
    const EngineManifest &manifest() const { return m_manifest; }

    // Whether `destination` holds a usable engine now.
    bool installed() const;
    // The archive's size as a file-size text ("1.2 GB").
    QString downloadSizeText() const;
    // True from the start of install() until it has really ended, cancelled
    // runs included: the digest or the unpacking may still be finishing after
    // a cancel.
    bool busy() const { return m_busy; }

    // Installs the engine. `progress` receives the current download's fraction
    // (0 to 1, restarting with each mirror) on this thread, only while the
    // server announced a length. Throws CancelledError when `cancel` was
    // cancelled, else the error of the last mirror tried, KorvelError,
    // TransportError or FileSystemError.
    QCoro::Task<void> install(Progress progress, std::shared_ptr<CancelToken> cancel = {});

private:
    QCoro::Task<QString> download(const QUrl &url, const QString &folder, const Progress &progress,
                                  const std::shared_ptr<CancelToken> &cancel);
    QCoro::Task<void> installIn(const QString &work, const Progress &progress, const std::shared_ptr<CancelToken> &cancel);

    QString m_destination;
    EngineManifest m_manifest;
    Options m_options;
    bool m_busy = false;
};

} // namespace korvel
