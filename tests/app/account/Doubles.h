/*
 * Test versions of the window's other features for the account feature's tests. Each records what
 * it was asked in public fields and answers from public settings. TestModal and TestFileDialogs
 * can keep a coroutine suspended until the test resumes it. TestPages rebuilds the page for
 * AppState's current page from the registered renderer, and TestScheduler draws operation tokens
 * from the real SessionGate, so gate rules apply in tests.
 */
#pragma once

// Stand-ins for the window's other features, as the account feature's tests
// need them: they record what they were asked and answer as scripted.

#include "FeatureDoubles.h"
#include "shell/Features.h"

#include "engine/EngineInstaller.h"
#include "engine/LocalEngine.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <coroutine>
#include <utility>
#include <vector>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace korvel::test {

// The main window: renders the registered page into a scroll area, as the
// real window does on every render().
class TestPages : public IdlePages
{
public:
    explicit TestPages(AppState &state) : m_state(state)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_scroll = new QScrollArea;
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        layout->addWidget(m_scroll);
    }

    QWidget *window() const override { return m_window.get(); }
    void render() override
    {
        // renders counts every rebuild, including those done through show().
        ++renders;
        // A page with no registered renderer is drawn as an empty document.
        PageRenderer *renderer = renderers.value(m_state.page);
        auto *page = new DocumentStack;
        if (renderer)
            renderer->render(page, m_scroll);
        auto *background = new PaintedView(UITheme::background(), std::nullopt, 0);
        pin(page, background, EdgeInsets{28, 32, 28, 32});
        // Later, as the window does: render() runs inside click handlers of the page it replaces.
        if (QWidget *old = m_scroll->takeWidget()) {
            // The old page is only hidden and queued for deletion, since deleting it now would
            // destroy the widget whose click handler is still running.
            old->hide();
            old->deleteLater();
        }
        m_scroll->setWidget(background);
    }
    void show(const QString &page) override
    {
        shown << page;
        m_state.page = page;
        render();
    }
    void refreshTaskRows() override
    {
        if (PageRenderer *renderer = renderers.value(m_state.page))
            renderer->refreshRows();
    }
    void installMenu() override { ++menus; }

    QScrollArea *scroll() const { return m_scroll; }
    QWidget *content() const
    {
        // Posted deferred deletions are run first, so replaced pages are really gone before the
        // current one is returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_scroll->widget();
    }

    QHash<QString, PageRenderer *> renderers;
    int renders = 0;
    int menus = 0;
    QStringList shown;

private:
    AppState &m_state;
    std::unique_ptr<QWidget> m_window;
    QScrollArea *m_scroll;
};

// The modal card: holds the view; confirm() waits for answer() unless an
// automatic answer is set.
class TestModal : public Modal
{
    // Suspends confirm() until answer(); resumed from inside answer().
    struct Answer
    {
        TestModal *modal;
        // Never ready, so confirm() always suspends here; the answer is read only when answer()
        // resumes it.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { modal->m_waiting.push_back(handle); }
        bool await_resume() const noexcept { return modal->m_answer; }
    };

public:
    void showModal(QWidget *view, int width) override
    {
        // Opening a modal first closes any open one, which counts in closes.
        closeModal(false);
        m_view = view;
        m_holder = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_holder.get());
        layout->addWidget(view);
        m_holder->resize(width, 300);
        ++shows;
    }
    void closeModal(bool) override
    {
        // closes counts only real closings; closing with nothing open is not counted.
        if (m_holder)
            ++closes;
        m_holder.reset();
        m_view = nullptr;
    }
    bool isOpen() const override { return m_view != nullptr; }
    QWidget *modalView() const override { return m_view; }
    QCoro::Task<bool> confirm(QString title, QString detail, QString button) override
    {
        questions << (title + QLatin1Char('|') + detail + QLatin1Char('|') + button);
        // autoAnswer is true by default, so confirm() finishes at once; setting it to nullopt
        // makes it wait for answer().
        if (autoAnswer)
            co_return *autoAnswer;
        const bool yes = co_await Answer{this};
        co_return yes;
    }
    // Answers every question that waits.
    void answer(bool yes)
    {
        m_answer = yes;
        // The list is emptied before resuming, so a resumed coroutine that asks again waits for
        // the next answer() instead of being resumed in this loop.
        const std::vector<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
        for (std::coroutine_handle<> handle : waiting)
            handle.resume();
    }
    int waiting() const { return int(m_waiting.size()); }

    std::optional<bool> autoAnswer = true;
    QStringList questions;
    int shows = 0;
    int closes = 0;

private:
    std::vector<std::coroutine_handle<>> m_waiting;
    bool m_answer = false;
    std::unique_ptr<QWidget> m_holder;
    // QPointer empties itself when the view is destroyed elsewhere, and isOpen() then reports
    // false.
    QPointer<QWidget> m_view;
};

class TestScheduler : public IdleScheduler
{
public:
    TestScheduler(SessionGate &gate, AppState &state, Notices &notices) : m_gate(gate), m_state(state), m_notices(notices) {}

    std::optional<QString> operation() override
    {
        // Tokens come from the real gate; while a change runs the gate refuses, and the refusal is
        // shown as a toast, as the window would show it.
        std::optional<QString> token = m_gate.beginOperation();
        if (!token)
            m_notices.showToast(QStringLiteral("正在切换账户，请稍后再试"), PageNotice::Kind::info);
        return token;
    }
    void enqueue(QStringList ids, Parameters, std::optional<OutputSettings>) override { enqueued << ids; }
    void retry(QStringList ids) override { retried << ids; }
    ActionButton *batchDownloadButton(QString scope, QString caption, QStringList ids) override
    {
        auto *button = new ActionButton(caption, QStringLiteral("arrow.down.to.line"), false, std::nullopt, 32.0);
        button->setObjectName(QStringLiteral("batchDownload"));
        button->setProperty("scope", scope);
        button->setProperty("ids", ids);
        return button;
    }
    void setAutosave(bool on) override
    {
        autosaveCalls << on;
        // Unlike the other calls, this one writes the preference into the current library and
        // saves it, so it needs state.library set.
        m_state.library->preferences().autosave = on;
        m_state.library->save();
    }
    void reconcileAutosaves() override { ++reconciles; }
    bool running() const override { return isRunning; }
    bool pollBusy() const override { return isPolling; }
    void clearQueue() override { ++queueClears; }

    bool isRunning = false;
    bool isPolling = false;
    QList<QStringList> enqueued;
    QList<QStringList> retried;
    QList<bool> autosaveCalls;
    int reconciles = 0;
    int queueClears = 0;

private:
    SessionGate &m_gate;
    AppState &m_state;
    Notices &m_notices;
};

// Task rows of a fixed height, named after their task.
class TestTaskRows : public TaskRows
{
public:
    QWidget *taskRow(const ImageTask &task, bool history) override
    {
        ++built;
        auto *row = new QWidget;
        // Rows are named "row:" plus the task id, so tests can find a task's row with findChild.
        row->setObjectName(QStringLiteral("row:") + task.id);
        row->setProperty("history", history);
        auto *text = new ThemedLabel(task.name + QStringLiteral(" · ") + rawValue(task.status));
        text->setColor(UITheme::text());
        pin(text, row, EdgeInsets{20, 80, 20, 0});
        // A fixed height gives every row the same size, so layouts are predictable in tests.
        row->setFixedHeight(62);
        return row;
    }
    QString parameterLine(const ImageTask &) const override { return {}; }
    ActionButton *selectionBox(bool selected, const QString &label, std::function<void()> action) override
    {
        auto *box = new ActionButton(QString(), {}, false, ActionButton::Style::check, std::nullopt, std::move(action));
        box->setState(selected);
        box->setAccessibilityLabel(label);
        return box;
    }

    int built = 0;
};

class TestPurchases : public IdlePurchases
{
public:
    void openReceipt(const QUrl &address) override { receipts << address; }

    QList<QUrl> receipts;
};

class TestUpdates : public Updates
{
public:
    void startUpdateChecks() override {}
    void checkForUpdates(bool manual) override { checks << manual; }
    bool checking() const override { return false; }
    void setSettingsButton(ActionButton *button) override { this->button = button; }

    QList<bool> checks;
    QPointer<ActionButton> button;
};

class TestFileDialogs : public IdleFileDialogs
{
public:
    QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *, QString title) override
    {
        titles << title;
        // With hold set the chooser suspends; the answer is read after release(), so `directory`
        // may still be changed while it is held.
        if (hold)
            co_await Held{*this};
        const std::optional<QString> answer = directory;
        co_return answer;
    }

    // Answers the chooser held open (with `directory`).
    void release()
    {
        if (m_held)
            std::exchange(m_held, {}).resume();
    }

    std::optional<QString> directory;
    QStringList titles;
    bool hold = false; // choosers stay open until release()

private:
    struct Held
    {
        TestFileDialogs &dialogs;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { dialogs.m_held = handle; }
        void await_resume() const noexcept {}
    };
    std::coroutine_handle<> m_held;
};

// The engine objects over a folder of the test's own.
class TestEngines : public EngineAccess
{
public:
    explicit TestEngines(QString destination) : m_destination(std::move(destination)) {}

    void setManifest(std::optional<EngineManifest> manifest)
    {
        m_manifest = std::move(manifest);
        // The old installer is dropped first; with no manifest there is no installer and
        // engineInstaller() returns null.
        m_installer.reset();
        if (m_manifest)
            m_installer = std::make_unique<EngineInstaller>(m_destination, *m_manifest);
    }
    const std::optional<EngineManifest> &engineManifest() override { return m_manifest; }
    std::shared_ptr<LocalEngine> engine() override
    {
        // The engine is created on first use and the same shared instance is returned afterwards.
        if (!m_engine)
            m_engine = std::make_shared<LocalEngine>(m_destination);
        return m_engine;
    }
    EngineInstaller *engineInstaller() override { return m_installer.get(); }
    bool localEngineSupported() const override { return supported; }
    ThumbnailCache *thumbnails() override { return nullptr; }

    bool supported = true;

private:
    QString m_destination;
    std::optional<EngineManifest> m_manifest;
    std::unique_ptr<EngineInstaller> m_installer;
    std::shared_ptr<LocalEngine> m_engine;
};

} // namespace korvel::test
