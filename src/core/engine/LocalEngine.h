#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/JobTimer.h"
#include "model/Parameters.h"

#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QThreadPool;

namespace korvel {

// Enlarges images on this machine with the downloaded engine programs
// (waifu2x-ncnn-vulkan for photos, realesrgan-ncnn-vulkan for illustrations),
// bound to one engine folder. One enlargement is one or two passes of 2× or
// 4×; each attempt of a pass is a child process with a time-out, an ordinary
// failure is retried once with a fixed tile size, and every pass must produce
// exactly the expected pixel size. Several runs may go on at once on
// different threads.
class LocalEngine
{
public:
    struct Options
    {
        // How long one attempt may run before it is stopped.
        std::chrono::milliseconds attemptTimeout{std::chrono::seconds(1800)};
        // How long a stopped engine has between SIGTERM and SIGKILL.
        std::chrono::milliseconds killDelay{1000};
        // Runs the time-outs and the SIGKILL follow-ups; the system's by default.
        std::shared_ptr<JobTimer> timer;
    };

    // One run's stop switch, made and kept by the caller. Thread-safe.
    class Cancellation
    {
    public:
        Cancellation() = default;
        Cancellation(const Cancellation &) = delete;
        Cancellation &operator=(const Cancellation &) = delete;

        // Marks the run cancelled for good and stops its engine process, if
        // one runs (SIGTERM, SIGKILL after the kill delay). Returns at once.
        void cancel();
        // Throws CancelledError once cancel() was called.
        void checkCancellation() const;
        bool isCancelled() const;

    private:
        friend class LocalEngine;
        struct Running
        {
            std::shared_ptr<ChildProcess> process;
            std::shared_ptr<JobTimer> timer;
            std::chrono::milliseconds killDelay;
        };

        // Starts the process unless cancelled; the check and the start are
        // one step under the lock, so a concurrent cancel() either prevents
        // the start or finds the process and stops it.
        std::shared_ptr<ChildProcess> launch(const ChildProcess::Options &options,
                                             const std::shared_ptr<JobTimer> &timer,
                                             std::chrono::milliseconds killDelay);
        void finished(const ChildProcess *process);

        mutable QMutex m_mutex;
        bool m_cancelled = false;
        std::optional<Running> m_running;
    };

    explicit LocalEngine(QString directory);
    LocalEngine(QString directory, Options options);

    const QString &directory() const { return m_directory; }

    // Both programs are executable files and all six model files exist.
    bool available() const;
    // Whether this system can run the engine at all.
    static bool supported();
    // The text to show when available() is false.
    static QString unavailableReason();

    // Cancels every run now in progress over this engine. Returns at once.
    void cancel();

    // Enlarges `input` into `output` (which must not exist yet) and blocks the
    // calling thread until the run has ended. Throws CancelledError,
    // EngineTimeout, KorvelError or FileSystemError. Whatever the outcome, the
    // run's working folder is gone afterwards and `output` exists only on
    // success, its data and its name then on disk.
    void enlarge(const QString &input, const QString &output, const Parameters &parameters,
                 const std::shared_ptr<Cancellation> &cancellation);

    // Runs enlarge() on the engine's own thread pool and resumes the awaiting
    // coroutine on its thread with the run's outcome.
    static QCoro::Task<void> enlargeInBackground(std::shared_ptr<LocalEngine> engine, QString input, QString output,
                                                 Parameters parameters, std::shared_ptr<Cancellation> cancellation);
    // Engine runs block a thread each for up to half an hour, so they get a
    // pool of their own that is never the global one.
    static QThreadPool &threadPool();

    // Removes the run folders (named by a UUID) in `folder` that no run uses:
    // a run holds a lock on a file inside its folder while it lasts, which
    // the system lets go when the run's process ends, however it ends.
    static void removeAbandonedRunFolders(const QString &folder);

    // The model files that must exist, relative to the engine folder.
    static const QStringList &requiredModels();
    // The pass scales for an enlargement scale: 2 → 2; 4 → 4; 8 → 4, 2; 16 → 4, 4.
    static QList<int> passes(qint64 scale);

private:
    void runPasses(const QString &runFolder, const QString &input, const QString &output, const Parameters &parameters,
                   Cancellation &cancellation);
    void attempt(const QString &program, const QStringList &arguments, const QString &log,
                 Cancellation &cancellation);
    static void stop(const Cancellation::Running &running);

    QString m_directory;
    Options m_options;
    QMutex m_mutex; // guards m_active only
    std::map<const Cancellation *, std::shared_ptr<Cancellation>> m_active;
};

} // namespace korvel
