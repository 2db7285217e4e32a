/*
 * Builds counting doubles of the scheduler, account and purchases features and a page of fixed
 * height, plus a helper that stamps each recorded call with the window's state. Doubles::install
 * puts factories into the harness's feature table. Each factory makes its double, keeps a raw
 * pointer to it for the test and hands ownership to the caller as a unique_ptr of the feature's
 * type. The scheduler and account doubles append a moment() line to the one shared events list, so
 * a test can read both the order of the hub's calls and the state of the window at each call.
 */
#pragma once

// Doubles of the features the window tests do not exercise: they count what
// the hub asks of them and can be told that work is running.

#include "shell/Features.h"
#include "shell/MainWindow.h"
#include "shell/UpdateSchedule.h"

#include "AppHarness.h"
#include "FeatureDoubles.h"
#include "library/Library.h"
#include "session/SessionGate.h"
#include "toolkit/Appearance.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UITheme.h"

#include <QScrollArea>

namespace korvel::test {

// What the hub asked of the doubles, in order, with what the window looked
// like at that moment ("appearance built=1 rendered=0 shown=0").
inline QString moment(AppContext &context, const char *what)
{
    // Both casts assume the context's pages are a MainWindow and its updates an UpdateSchedule, as
    // the app harness builds them; any other type there is undefined behaviour. The values are
    // read at the moment of the call, so the line shows the window as it was just before the
    // double acted.
    auto *window = static_cast<MainWindow *>(context.pages);
    return QStringLiteral("%1 built=%2 rendered=%3 shown=%4 updates=%5")
        .arg(QString::fromLatin1(what))
        .arg(window->isBuilt())
        .arg(window->renderCount())
        .arg(window->isVisible())
        .arg(static_cast<UpdateSchedule *>(context.updates)->started());
}

// Every call the test cares about is counted, and the reconcile and polling calls are also logged.
// running() and localRunsActive() answer from public flags that the test sets, so it can make the
// hub see work in progress.
class CountingScheduler final : public IdleScheduler
{
public:
    CountingScheduler(AppContext &context, QStringList *events) : m_context(context), m_events(events) {}

    bool drainRunning = false;
    int pollingStarts = 0;
    int reconciles = 0;
    int shutdowns = 0;

    // The answer comes from the real session gate in the context, not from the double, so the
    // gate's own state decides whether an operation may begin.
    std::optional<QString> operation() override { return m_context.sessionGate.beginOperation(); }
    void reconcileAutosaves() override
    {
        ++reconciles;
        m_events->append(moment(m_context, "reconcile"));
    }
    void startPolling() override
    {
        ++pollingStarts;
        m_events->append(moment(m_context, "polling"));
    }
    bool running() const override { return drainRunning; }
    // Counted but not logged, so shutdowns never appear in the events list.
    void shutdown() override { ++shutdowns; }
    bool localRunsActive() const override { return runsActive; }
    bool runsActive = false;

private:
    AppContext &m_context;
    // The list belongs to the Doubles that made this double, so it must outlive the double.
    QStringList *m_events;
};

class CountingAccount final : public IdleAccount
{
public:
    CountingAccount(AppContext &context, QStringList *events) : m_context(context), m_events(events) {}

    int syncs = 0;
    int appearances = 0;

    void syncAccount() override
    {
        ++syncs;
        m_events->append(moment(m_context, "sync"));
    }
    void applyAppearance() override
    {
        ++appearances;
        m_events->append(moment(m_context, "appearance"));
        // The preferences are read when the call is made, so state.library must already be set.
        // Any value but "dark", including an empty one, selects light.
        const QString &choice = m_context.state.library->preferences().appearance;
        // The mode is set on the shared Appearance instance, so it stays after this double is
        // gone.
        Appearance::instance().setMode(choice == QLatin1String("dark") ? Appearance::Mode::dark
                                                                       : Appearance::Mode::light);
    }

private:
    AppContext &m_context;
    QStringList *m_events;
};

class CountingPurchases final : public IdlePurchases
{
public:
    // The context is ignored, and the calls below are only counted, never logged.
    explicit CountingPurchases(AppContext &) {}

    int closes = 0;
    int priceLoads = 0;

    void loadPrices(bool) override { ++priceLoads; }
    void closePurchase() override { ++closes; }
};

// A page of a given height that counts how often it is built and refreshed.
class TallPage final : public PageRenderer
{
public:
    // The height in pixels of the body that each render adds.
    explicit TallPage(int height = 3000) : m_height(height) {}

    int renders = 0;
    int refreshes = 0;

    // The scroll area is unused. Each call appends one more painted view to the stack, and the
    // double never removes the earlier ones.
    void render(DocumentStack *stack, QScrollArea *) override
    {
        ++renders;
        auto *body = new PaintedView(UITheme::surface(), UITheme::line(), 12);
        body->setFixedHeight(m_height);
        stack->addArrangedSubview(body);
    }
    void refreshRows() override { ++refreshes; }

private:
    int m_height;
};

// The doubles a harness is given, reachable by the test once it started.
struct Doubles
{
    // These stay null until the harness calls the matching factory, so they are readable only
    // after the harness has built its features.
    CountingScheduler *scheduler = nullptr;
    CountingAccount *account = nullptr;
    CountingPurchases *purchases = nullptr;
    QStringList events;

    // Must run before the harness builds its features. The factories capture this, so the Doubles
    // must outlive every double they make, which also write into events.
    void install(AppHarness &app)
    {
        app.features.scheduler = [this](AppContext &c) {
            auto made = std::make_unique<CountingScheduler>(c, &events);
            // A raw copy for the test; the unique_ptr returned below owns the double, so the
            // pointer is valid only while the feature lives.
            scheduler = made.get();
            return std::unique_ptr<Scheduler>(std::move(made));
        };
        app.features.account = [this](AppContext &c) {
            auto made = std::make_unique<CountingAccount>(c, &events);
            account = made.get();
            return std::unique_ptr<AccountService>(std::move(made));
        };
        app.features.purchases = [this](AppContext &c) {
            auto made = std::make_unique<CountingPurchases>(c);
            purchases = made.get();
            return std::unique_ptr<Purchases>(std::move(made));
        };
    }
};

// A task of the library in a given state.
inline ImageTask taskIn(const QString &id, TaskStatus status, TaskOrigin origin, bool inHome = true)
{
    // Each task has the same 100×80 size; its name is the id plus ".png", and its source is a path
    // under /tmp that need not exist.
    ImageTask task;
    task.id = id;
    task.name = id + QStringLiteral(".png");
    task.source = QUrl::fromLocalFile(QStringLiteral("/tmp/") + task.name);
    task.width = 100;
    task.height = 80;
    task.status = status;
    task.origin = origin;
    task.inHome = inHome;
    return task;
}

} // namespace korvel::test
