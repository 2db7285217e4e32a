#include "LocalEngine.h"

#include "EngineImages.h"
#include "foundation/Background.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {

namespace {

const QString kPhotoProgram = QStringLiteral("waifu2x-ncnn-vulkan");
const QString kArtProgram = QStringLiteral("realesrgan-ncnn-vulkan");
constexpr qint64 kLogTailBytes = 2000;

bool isExecutableFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

// The last bytes of a failed attempt's log, decoded leniently: the cut may
// fall inside a character, which then shows as U+FFFD.
QString logTail(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("无法读取文件"), path, errno ? errno : EIO);
    const qint64 length = log.size();
    if (!log.seek(length >= kLogTailBytes ? length - kLogTailBytes : 0))
        throw FileSystemError(QStringLiteral("无法读取文件"), path, EIO);
    const QByteArray tail = log.read(kLogTailBytes);
    if (log.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("无法读取文件"), path, EIO);
    return QString::fromUtf8(tail);
}

// Deletes a run folder and clears an engine's active entry on every way out.
class RunScope
{
public:
    explicit RunScope(std::function<void()> cleanUp) : m_cleanUp(std::move(cleanUp)) {}
    ~RunScope() { m_cleanUp(); }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

private:
    std::function<void()> m_cleanUp;
};

// Inside a run folder: locked by the run for as long as it lasts.
const QString kRunLock = QStringLiteral("run.lock");

// A run's working folder, made with its lock taken, and removed (before the
// lock is let go) on every way out of the run.
class RunFolder
{
public:
    explicit RunFolder(QString path) : m_path(std::move(path))
    {
        files::makeFolders(m_path);
        m_lock = ::open(QFile::encodeName(m_path + QLatin1Char('/') + kRunLock).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock < 0) {
            const int error = errno;
            QDir(m_path).removeRecursively();
            throw FileSystemError(QStringLiteral("无法写入文件"), m_path, error);
        }
        // Nobody else knows the fresh name, so the lock is free. Where the
        // file system has no locks the run goes on without one.
        ::flock(m_lock, LOCK_EX | LOCK_NB);
    }
    ~RunFolder()
    {
        QDir(m_path).removeRecursively();
        ::close(m_lock);
    }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_lock = -1;
};

} // namespace

// ---- Cancellation ---------------------------------------------------------

void LocalEngine::Cancellation::cancel()
{
    std::optional<Running> running;
    {
        const QMutexLocker locker(&m_mutex);
        m_cancelled = true;
        running = m_running;
    }
    if (running)
        stop(*running);
}

void LocalEngine::Cancellation::checkCancellation() const
{
    if (isCancelled())
        throw CancelledError();
}

bool LocalEngine::Cancellation::isCancelled() const
{
    const QMutexLocker locker(&m_mutex);
    return m_cancelled;
}

std::shared_ptr<ChildProcess> LocalEngine::Cancellation::launch(const ChildProcess::Options &options,
                                                                const std::shared_ptr<JobTimer> &timer,
                                                                std::chrono::milliseconds killDelay)
{
    const QMutexLocker locker(&m_mutex);
    if (m_cancelled)
        throw CancelledError();
    auto process = std::make_shared<ChildProcess>(options);
    m_running = Running{process, timer, killDelay};
    return process;
}

void LocalEngine::Cancellation::finished(const ChildProcess *process)
{
    const QMutexLocker locker(&m_mutex);
    if (m_running && m_running->process.get() == process)
        m_running.reset();
}

// ---- LocalEngine ----------------------------------------------------------

LocalEngine::LocalEngine(QString directory) : LocalEngine(std::move(directory), Options{}) {}

LocalEngine::LocalEngine(QString directory, Options options)
    : m_directory(std::move(directory)), m_options(std::move(options))
{
    if (!m_options.timer)
        m_options.timer = JobTimer::system();
}

const QStringList &LocalEngine::requiredModels()
{
    static const QStringList models = {
        QStringLiteral("models-upconv_7_photo/scale2.0x_model.bin"),
        QStringLiteral("models-upconv_7_photo/scale2.0x_model.param"),
        QStringLiteral("models/realesr-animevideov3-x2.bin"),
        QStringLiteral("models/realesr-animevideov3-x2.param"),
        QStringLiteral("models/realesrgan-x4plus-anime.bin"),
        QStringLiteral("models/realesrgan-x4plus-anime.param"),
    };
    return models;
}

QList<int> LocalEngine::passes(qint64 scale)
{
    switch (scale) {
    case 2:
        return {2};
    case 4:
        return {4};
    case 8:
        return {4, 2};
    case 16:
        return {4, 4};
    default:
        return {};
    }
}

bool LocalEngine::supported()
{
#if defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
    return true;
#else
    return false;
#endif
}

QString LocalEngine::unavailableReason()
{
    return supported() ? QStringLiteral("本机引擎尚未下载，请先在设置中下载")
                       : QStringLiteral("本机引擎需要 macOS 13 或更新版本");
}

bool LocalEngine::available() const
{
    if (!supported())
        return false;
    if (!isExecutableFile(m_directory + QLatin1Char('/') + kPhotoProgram))
        return false;
    if (!isExecutableFile(m_directory + QLatin1Char('/') + kArtProgram))
        return false;
    for (const QString &model : requiredModels()) {
        if (!files::exists(m_directory + QLatin1Char('/') + model))
            return false;
    }
    return true;
}

void LocalEngine::cancel()
{
    std::vector<std::shared_ptr<Cancellation>> tokens;
    {
        const QMutexLocker locker(&m_mutex);
        for (const auto &entry : m_active)
            tokens.push_back(entry.second);
    }
    for (const auto &token : tokens)
        token->cancel();
}

void LocalEngine::stop(const Cancellation::Running &running)
{
    // SIGTERM now; SIGKILL later if the engine is still there. terminate()
    // is false when the process has already ended, and then nothing follows.
    if (!running.process->terminate())
        return;
    const std::shared_ptr<ChildProcess> process = running.process;
    running.timer->schedule(running.killDelay, [process] { process->kill(); });
}

QThreadPool &LocalEngine::threadPool()
{
    // One thread per run the scheduler may start at once (at most 10).
    static QThreadPool *pool = newDedicatedPool(10);
    return *pool;
}

QCoro::Task<void> LocalEngine::enlargeInBackground(std::shared_ptr<LocalEngine> engine, QString input, QString output,
                                                   Parameters parameters, std::shared_ptr<Cancellation> cancellation)
{
    auto run = [engine, input, output, parameters, cancellation] {
        engine->enlarge(input, output, parameters, cancellation);
    };
    co_await runInPool(threadPool(), std::move(run));
}

void LocalEngine::enlarge(const QString &input, const QString &output, const Parameters &parameters,
                          const std::shared_ptr<Cancellation> &cancellation)
{
    cancellation->checkCancellation();
    if (!available())
        throw KorvelError(unavailableReason());
    if (passes(parameters.scale()).isEmpty() || parameters.noise() < -1 || parameters.noise() > 3)
        throw KorvelError(QStringLiteral("本地引擎不支持当前参数"));

    {
        const QMutexLocker locker(&m_mutex);
        m_active[cancellation.get()] = cancellation;
    }
    const RunScope leaveActive([this, token = cancellation.get()] {
        const QMutexLocker locker(&m_mutex);
        m_active.erase(token);
    });

    const RunFolder runFolder(QFileInfo(output).absolutePath() + QLatin1Char('/') + newUuidText());
    runPasses(runFolder.path(), input, output, parameters, *cancellation);
}

void LocalEngine::removeAbandonedRunFolders(const QString &folder)
{
    const QDir parent(folder);
    for (const QString &name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (name.size() != 36 || QUuid::fromString(name).isNull())
            continue;
        const QString path = parent.filePath(name);
        // Taking the lock shows that no run holds it; it is kept while the
        // folder goes. A folder without the file holds no run: a run makes the
        // file as it makes the folder.
        const int lock = ::open(QFile::encodeName(path + QLatin1Char('/') + kRunLock).constData(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(lock);
            continue;
        }
        QDir(path).removeRecursively();
        if (lock >= 0)
            ::close(lock);
    }
}

void LocalEngine::runPasses(const QString &runFolder, const QString &input, const QString &output,
                            const Parameters &parameters, Cancellation &cancellation)
{
    const QString original = runFolder + QStringLiteral("/original.png");
    engineImages::writeUprightCopy(input, original);
    // Measured before any engine starts: an unreadable copy is the run's error.
    const QSize base = engineImages::baseSize(original);

    const bool photo = parameters.style() == ImageStyle::photo;
    const QString program = photo ? kPhotoProgram : kArtProgram;
    const QString models = m_directory + QLatin1Char('/') + (photo ? QStringLiteral("models-upconv_7_photo")
                                                                   : QStringLiteral("models"));
    QString current = original;
    qint64 factor = 1;
    const QList<int> scales = passes(parameters.scale());
    for (int index = 0; index < scales.size(); ++index) {
        cancellation.checkCancellation();
        const int scale = scales[index];
        const QString passOutput = runFolder + QStringLiteral("/pass-%1.png").arg(index);
        const QString noise = photo ? QString::number(parameters.noise())
                                    : (scale == 2 ? QStringLiteral("realesr-animevideov3")
                                                  : QStringLiteral("realesrgan-x4plus-anime"));
        const QStringList base12 = {
            QStringLiteral("-i"), current,
            QStringLiteral("-o"), passOutput,
            QStringLiteral("-s"), QString::number(scale),
            QStringLiteral("-n"), noise,
            QStringLiteral("-m"), models,
            QStringLiteral("-j"), QStringLiteral("1:1:1"),
        };
        try {
            attempt(program, base12 + QStringList{QStringLiteral("-t"), QStringLiteral("0")},
                    runFolder + QStringLiteral("/engine.log"), cancellation);
        } catch (const CancelledError &) {
            throw;
        } catch (const EngineTimeout &) {
            throw;
        } catch (...) {
            if (cancellation.isCancelled())
                throw CancelledError();
            files::removeQuietly(passOutput);
            attempt(program, base12 + QStringList{QStringLiteral("-t"), QStringLiteral("128")},
                    runFolder + QStringLiteral("/engine-retry.log"), cancellation);
        }

        factor *= scale;
        const std::optional<QSize> size = engineImages::outputSize(passOutput);
        if (!size || size->width() != base.width() * factor || size->height() != base.height() * factor)
            throw KorvelError(QStringLiteral("本地引擎输出尺寸不正确"));
        current = passOutput;
    }
    cancellation.checkCancellation();
    // The engine's data is on disk before it takes the result's name, and
    // the name before the caller records it: after a power cut the library
    // never names an empty result.
    files::flushFile(current);
    // Never replaces: an existing output stays as it was and the run fails.
    files::moveWithoutReplacing(current, output);
    try {
        files::flushFolder(QFileInfo(output).absolutePath());
    } catch (...) {
        files::removeQuietly(output);
        throw;
    }
}

void LocalEngine::attempt(const QString &program, const QStringList &arguments, const QString &log,
                          Cancellation &cancellation)
{
    ChildProcess::Options options;
    options.program = m_directory + QLatin1Char('/') + program;
    options.arguments = arguments;
    options.workingDirectory = m_directory;
    options.logPath = log;
    const std::shared_ptr<ChildProcess> process = cancellation.launch(options, m_options.timer, m_options.killDelay);

    // The time-out: a flag with its own lock, set by the timer job that also
    // stops the process.
    struct TimeoutState
    {
        QMutex mutex;
        bool fired = false;
    };
    const auto timeout = std::make_shared<TimeoutState>();
    const Cancellation::Running running{process, m_options.timer, m_options.killDelay};
    const JobTimer::Id job = m_options.timer->schedule(m_options.attemptTimeout, [timeout, running] {
        {
            const QMutexLocker locker(&timeout->mutex);
            timeout->fired = true;
        }
        stop(running);
    });

    const ChildProcess::Exit exit = process->wait();
    m_options.timer->cancel(job);
    bool timedOut = false;
    {
        const QMutexLocker locker(&timeout->mutex);
        timedOut = timeout->fired;
    }
    const bool cancelled = cancellation.isCancelled();
    cancellation.finished(process.get());

    if (cancelled)
        throw CancelledError();
    if (timedOut)
        throw EngineTimeout();
    if (exit.succeeded())
        return;
    // One pass over both arguments, so a "%1" in the log stays as it is.
    throw KorvelError(QStringLiteral("本地放大失败（%1）：%2").arg(QString::number(exit.code), logTail(log)));
}

} // namespace korvel
