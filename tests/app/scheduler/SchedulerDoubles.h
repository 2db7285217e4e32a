#pragma once

// Doubles of the window's features for scheduler tests, and a fixture that
// builds the scheduler over a temporary data root, the real API against the
// fake service and the stand-in engine.

#include "FakeService.h"
#include "FeatureDoubles.h"
#include "StandInEngine.h"
#include "TestSupport.h"

#include "scheduler/SchedulerFeature.h"
#include "shell/Features.h"

#include "engine/LocalEngine.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "foundation/JobTimer.h"
#include "library/Library.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace korvel::test {

class PagesDouble : public IdlePages
{
public:
    void render() override
    {
        ++renders;
        if (onRender)
            onRender();
    }
    void refreshTaskRows() override
    {
        ++refreshes;
        if (onRender)
            onRender();
    }
    // As the home page records it: an uncertain task keeps its note.
    void taskError(const QString &id, const QString &message, Library &library) override
    {
        const ImageTask *task = library.task(id);
        if (task && task->status == TaskStatus::uncertain && task->error)
            return;
        try {
            library.update(id, [message](ImageTask &t) { t.error = message; });
        } catch (const Error &error) {
            toasts.append(error.message());
        }
    }

    int renders = 0;
    int refreshes = 0;
    std::function<void()> onRender;
    QStringList toasts;
};

class ModalDouble : public Modal
{
public:
    void showModal(QWidget *, int) override { open = true; }
    void closeModal(bool) override
    {
        open = false;
        ++closes;
    }
    bool isOpen() const override { return open; }
    QWidget *modalView() const override { return nullptr; }
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return true; }

    bool open = false;
    int closes = 0;
};

class AccountDouble : public IdleAccount
{
public:
    void showEngineDownload(std::function<void()> then) override { pendingDownload = std::move(then); }

    std::function<void()> pendingDownload;
};

// Choosers answered by the test: an answer queued beforehand is given at
// once; without one the chooser stays open until answer() is called.
class DialogsDouble : public IdleFileDialogs
{
public:
    QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *, QString) override { return next(); }
    QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *, QString proposed, QString) override
    {
        proposals.append(proposed);
        return next();
    }

    void queue(std::optional<QString> answer) { m_answers.push_back(std::move(answer)); }
    bool waiting() const { return static_cast<bool>(m_waiter); }
    // Answers the chooser that is open.
    void answer(std::optional<QString> value)
    {
        m_pending = std::move(value);
        if (m_waiter)
            std::exchange(m_waiter, {}).resume();
    }
    int opened = 0;
    QStringList proposals;

private:
    struct Open
    {
        DialogsDouble &dialogs;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { dialogs.m_waiter = handle; }
        void await_resume() const noexcept {}
    };

    QCoro::Task<std::optional<QString>> next()
    {
        ++opened;
        if (!m_answers.empty()) {
            std::optional<QString> value = m_answers.front();
            m_answers.pop_front();
            co_return value;
        }
        co_await Open{*this};
        co_return m_pending;
    }

    std::deque<std::optional<QString>> m_answers;
    std::optional<QString> m_pending;
    std::coroutine_handle<> m_waiter;
};

class EnginesDouble : public EngineAccess
{
public:
    const std::optional<EngineManifest> &engineManifest() override { return m_manifest; }
    std::shared_ptr<LocalEngine> engine() override { return localEngine; }
    EngineInstaller *engineInstaller() override { return nullptr; }
    bool localEngineSupported() const override { return true; }
    ThumbnailCache *thumbnails() override { return nullptr; }

    std::shared_ptr<LocalEngine> localEngine;

private:
    std::optional<EngineManifest> m_manifest;
};

// Runs the event loop until `done` holds; fails the test after `limit`
// of real time (a bound on a loaded machine, never a duration under test).
inline bool spinUntil(const std::function<bool()> &done, int limit = 30000)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// One data root with its library, the doubles and the scheduler.
class ServiceScript;

struct SchedulerRig
{
    SchedulerRig(API &api, ManualClock &clock)
        : api(api), clock(clock), sessionStore(root.path()),
          context{api, root.path(), sessionStore, gate, clock, state}
    {
        openLibrary();
        useDoubles(context, pages, modal, notices, account, dialogs, engines);
        engineFolder = root.filePath(QStringLiteral("engine"));
        standIn = std::make_unique<StandInEngine>(engineFolder);
        // The engine's time-outs and SIGKILL follow-ups wait for the test:
        // an engine process that ends did so on SIGTERM.
        engines.localEngine = std::make_shared<LocalEngine>(
            engineFolder, LocalEngine::Options{std::chrono::seconds(1800), std::chrono::seconds(1), engineTimer});
        scheduler = std::make_unique<SchedulerFeature>(context);
        context.scheduler = scheduler.get();
    }

    ~SchedulerRig()
    {
        // What the scheduler left sleeping on the clock (the polling loop)
        // wakes once more, finds it gone and ends, rather than staying
        // suspended for good.
        context.scheduler = nullptr;
        scheduler.reset();
        for (int round = 0; round < 16 && clock.sleepers() > 0; ++round) {
            clock.advance(std::chrono::hours(72));
            QCoreApplication::processEvents();
        }
    }
    SchedulerRig(const SchedulerRig &) = delete;
    SchedulerRig &operator=(const SchedulerRig &) = delete;

    // Opens the guest library of the data root again, as a restart does.
    void openLibrary()
    {
        state.library = std::make_shared<Library>(Library::accountDirectory(root.path(), std::nullopt));
    }

    Library &library() { return *state.library; }
    const ImageTask &task(const QString &id) { return *library().task(id); }

    // A ready task over a new PNG of the given size in the data root's "in" folder.
    QString addTask(const QString &name, int width = 24, int height = 16, const QString &folder = QStringLiteral("in"));

    void autosaveInto(const QString &folder)
    {
        library().preferences().autosave = true;
        library().preferences().outputDirectory = QUrl::fromLocalFile(folder);
        library().save();
    }
    void setMode(ProcessingMode mode)
    {
        library().preferences().mode = mode;
        library().save();
    }

    bool waitForDrain() { return spinUntil([this] { return !scheduler->running(); }); }
    // One polling pass against the scripted service, then the loop is stopped.
    bool pollOnce(const ServiceScript &service);

    API &api;
    ManualClock &clock;
    QTemporaryDir root;
    FileSessionStore sessionStore;
    SessionGate gate;
    AppState state;
    AppContext context;
    PagesDouble pages;
    ModalDouble modal;
    RecordingNotices notices;
    AccountDouble account;
    DialogsDouble dialogs;
    EnginesDouble engines;
    QString engineFolder;
    std::shared_ptr<ManualJobTimer> engineTimer = std::make_shared<ManualJobTimer>();
    std::unique_ptr<StandInEngine> standIn;
    std::unique_ptr<SchedulerFeature> scheduler;
};

// The enlarging service as the fake plays it: signatures for two storages,
// uploads, task creation, the state of each created task, result files.
class ServiceScript
{
public:
    explicit ServiceScript(FakeService &fake);

    // The next upload to this storage host fails (500).
    void failNextUpload(const QString &host) { m_failUploads.append(host); }
    // The next creation is read and its connection dropped without an answer.
    void dropNextCreation() { m_dropCreations = true; }
    // The next creation is answered with this refusal status ("month_limit", …).
    void refuseNextCreation(const QString &status) { m_creationRefusal = status; }
    // The state word and output the poll reports for a server id.
    void setState(const QString &serverID, const QString &word, const QString &output = {});
    // The poll's entry for a server id, written as it is.
    void setEntry(const QString &serverID, const QJsonArray &entry) { m_states.insert(serverID, entry); }
    // A poll answer written as it is (malformed answers).
    void setPollAnswer(std::optional<FakeReply> reply) { m_pollReply = std::move(reply); }
    // A result file the service offers at https://storage.korvel.test/out/<name>.
    void offerResult(const QString &name, const QByteArray &bytes) { m_results.insert(name, bytes); }
    // That file has expired: asking for it is answered 404.
    void withdrawResult(const QString &name) { m_results.remove(name); }

    int creations() const;
    int polls() const;
    QStringList createdIDs() const { return m_created; }

private:
    std::optional<FakeReply> reply(const RecordedRequest &request);

    FakeService &m_fake;
    QStringList m_failUploads;
    bool m_dropCreations = false;
    QString m_creationRefusal;
    QHash<QString, QJsonArray> m_states;
    std::optional<FakeReply> m_pollReply;
    QHash<QString, QByteArray> m_results;
    QStringList m_created;
    int m_signatures = 0;
};

inline QString SchedulerRig::addTask(const QString &name, int width, int height, const QString &folder)
{
    const QString path = root.filePath(folder + QLatin1Char('/') + name);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    ImageTask task(name, QUrl::fromLocalFile(path), width, height, QFileInfo(path).size(), clock.now());
    library().tasks().append(task);
    library().save();
    return task.id;
}

inline bool SchedulerRig::pollOnce(const ServiceScript &service)
{
    const int before = service.polls();
    scheduler->startPolling();
    scheduler->polling().stop();
    const bool passed = spinUntil([&] { return !scheduler->pollBusy() && service.polls() > before; });
    clock.advance(std::chrono::seconds(5)); // lets the stopped loop end
    return passed;
}

inline ServiceScript::ServiceScript(FakeService &fake) : m_fake(fake)
{
    m_fake.setHandler([this](const RecordedRequest &request) { return reply(request); });
}

inline void ServiceScript::setState(const QString &serverID, const QString &word, const QString &output)
{
    m_states.insert(serverID, QJsonArray{word, output});
}

inline int ServiceScript::creations() const
{
    return static_cast<int>(m_fake.requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/task")).size());
}

inline int ServiceScript::polls() const
{
    return static_cast<int>(m_fake.requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/free")).size());
}

inline std::optional<FakeReply> ServiceScript::reply(const RecordedRequest &request)
{
    const QString site = QString::fromLatin1(FakeService::siteHost);
    const QString storage = QString::fromLatin1(FakeService::storageHost);
    const QString other = QString::fromLatin1(FakeService::otherStorageHost);
    const QJsonObject ok{{"status", "ok"}};
    if (request.host == site && request.path == QLatin1String("/user"))
        return FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonObject{{"username", "ann"}}}});
    if (request.host == site && request.path == QLatin1String("/api/sign_upload")) {
        const QString wanted = request.form().value(QStringLiteral("storage"), QStringLiteral("r2"));
        const QString host = wanted == QLatin1String("oss_acc") ? other : storage;
        const QString n = QString::number(++m_signatures);
        QJsonObject answer = ok;
        answer.insert("url", QStringLiteral("https://%1/put/%2").arg(host, n));
        answer.insert("fileurl", QStringLiteral("https://%1/in/%2").arg(host, n));
        answer.insert("storage", wanted);
        return FakeReply::json(answer);
    }
    if ((request.host == storage || request.host == other) && request.method == "PUT") {
        if (m_failUploads.removeOne(request.host))
            return FakeReply::withStatus(500);
        return FakeReply::withStatus(200);
    }
    if (request.host == site && request.path == QLatin1String("/task")) {
        if (m_dropCreations) {
            m_dropCreations = false;
            return FakeReply::drop();
        }
        if (!m_creationRefusal.isEmpty())
            return FakeReply::json(QJsonObject{{"status", std::exchange(m_creationRefusal, QString())}});
        const QString id = QStringLiteral("srv-") + QString::number(m_created.size() + 1);
        m_created.append(id);
        m_states.insert(id, QJsonArray{"new", ""});
        QJsonObject answer = ok;
        answer.insert("info", id);
        return FakeReply::json(answer);
    }
    if (request.host == site && request.path == QLatin1String("/free") && request.method == "GET") {
        if (m_pollReply)
            return *m_pollReply;
        QJsonObject answer = ok;
        const QJsonArray ids = QJsonDocument::fromJson(request.form().value(QStringLiteral("fids")).toUtf8()).array();
        for (const QJsonValue &id : ids)
            if (m_states.contains(id.toString()))
                answer.insert(id.toString(), m_states.value(id.toString()));
        return FakeReply::json(answer);
    }
    if (request.host == storage && request.path.startsWith(QLatin1String("/out/"))) {
        const QString name = request.path.mid(5);
        if (m_results.contains(name))
            return FakeReply(FakeReply::text(m_results.value(name)));
        return FakeReply::withStatus(404);
    }
    return std::nullopt;
}

} // namespace korvel::test
