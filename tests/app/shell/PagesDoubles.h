#pragma once

// Doubles of the window's features for the tests of the home page, the image
// intake and the enlarge-settings dialog, and the small world they share: a
// data root in a temporary folder with an open library, a session gate, a
// manual clock and an API that is never asked anything.

#include "FeatureDoubles.h"
#include "shell/Features.h"

#include "foundation/Clock.h"
#include "library/Library.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"
#include "toolkit/ActionButton.h"

#include <QCoroTask>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace korvel::test {

struct PagesDouble : IdlePages
{
    QWidget *windowWidget = nullptr;
    int renders = 0;
    QStringList shown;
    std::function<void()> onRender;

    QWidget *window() const override { return windowWidget; }
    void render() override
    {
        ++renders;
        if (onRender)
            onRender();
    }
    void show(const QString &page) override { shown << page; }
};

struct ModalDouble : Modal
{
    QPointer<QWidget> view;
    int width = 0;
    int closes = 0;
    std::unique_ptr<QWidget> owner; // keeps the shown view alive for the test

    void showModal(QWidget *shownView, int shownWidth) override
    {
        owner.reset(shownView);
        view = shownView;
        width = shownWidth;
    }
    void closeModal(bool) override
    {
        ++closes;
        // Later, as the real host does: the close button's click is still running.
        if (QWidget *closing = owner.release())
            closing->deleteLater();
    }
    bool isOpen() const override { return view != nullptr; }
    QWidget *modalView() const override { return view; }
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return false; }
};

// Records every call as one line: "retry A", "enqueue A,B 16 art 3 webp".
struct SchedulerDouble : IdleScheduler
{
    QStringList calls;
    bool local = false;
    QList<Parameters> parameters;
    QList<std::optional<OutputSettings>> outputs;

    std::optional<QString> operation() override { return QStringLiteral("token"); }
    bool routeLocal() const override { return local; }
    void enqueue(QStringList ids, Parameters p, std::optional<OutputSettings> output) override
    {
        calls << QStringLiteral("enqueue ") + ids.join(QLatin1Char(','));
        parameters << p;
        outputs << output;
    }
    void retry(QStringList ids) override { calls << QStringLiteral("retry ") + ids.join(QLatin1Char(',')); }
    void removeHomeTasks(QStringList ids) override { calls << QStringLiteral("remove ") + ids.join(QLatin1Char(',')); }
    void saveOne(QString id) override { calls << QStringLiteral("saveOne ") + id; }
    void saveMany(QStringList ids, QString scope) override { calls << QStringLiteral("saveMany ") + scope + ids.join(QLatin1Char(',')); }
    ActionButton *batchDownloadButton(QString scope, QString caption, QStringList ids) override
    {
        calls << QStringLiteral("batchDownloadButton %1 %2 %3").arg(scope, caption, ids.join(QLatin1Char(',')));
        return new ActionButton(caption, QStringLiteral("arrow.down.to.line"));
    }
};

// Answers each chooser with the next scripted list (empty: cancelled).
struct FileDialogsDouble : IdleFileDialogs
{
    QList<QList<QUrl>> answers;
    int asked = 0;

    QCoro::Task<QList<QUrl>> chooseImages(QWidget *) override
    {
        ++asked;
        co_return answers.isEmpty() ? QList<QUrl>{} : answers.takeFirst();
    }
};

struct MemorySessionStore : SessionStore
{
    std::optional<QByteArray> load(const QString &) const override { return std::nullopt; }
    void save(const QByteArray &, const QString &) override {}
    void remove(const QString &) override {}
};

// The world of one test function.
struct PagesWorld
{
    QTemporaryDir folder;
    ManualClock clock;
    API api;
    MemorySessionStore store;
    SessionGate gate;
    AppState state;
    PagesDouble pages;
    ModalDouble modal;
    RecordingNotices notices;
    SchedulerDouble scheduler;
    FileDialogsDouble dialogs;
    AppContext context;
    QWidget window;

    PagesWorld()
        : api(API::primary(), clock),
          context{api, folder.filePath(QStringLiteral("root")), store, gate, clock, state}
    {
        state.library = std::make_shared<Library>(Library::accountDirectory(context.root, std::nullopt));
        pages.windowWidget = &window;
        useDoubles(context, pages, modal, notices, scheduler, dialogs);
    }

    Library &library() { return *state.library; }
    QString path(const QString &name) const { return folder.filePath(name); }
};

// A task of the home list in the given state.
inline ImageTask homeTask(const QString &id, TaskStatus status, qint64 width = 640, qint64 height = 480)
{
    ImageTask task(id + QStringLiteral(".png"), QUrl::fromLocalFile(QStringLiteral("/nonexistent/") + id + QStringLiteral(".png")),
                   width, height, 123456);
    task.id = id;
    task.status = status;
    return task;
}

} // namespace korvel::test
