#pragma once

// Doubles of the window's features for tests that exercise one feature and
// need the others only to be there. Each does nothing (or records what it is
// told); a test folder derives from them to watch or script the calls its
// tests look at.

#include "shell/Features.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace korvel::test {

// Hands doubles to a context, each in the slot of the interface it
// implements: useDoubles(context, pages, modal, notices).
inline void useDouble(AppContext &context, Pages &pages) { context.pages = &pages; }
inline void useDouble(AppContext &context, TaskRows &rows) { context.taskRows = &rows; }
inline void useDouble(AppContext &context, Modal &modal) { context.modal = &modal; }
inline void useDouble(AppContext &context, Notices &notices) { context.notices = &notices; }
inline void useDouble(AppContext &context, Scheduler &scheduler) { context.scheduler = &scheduler; }
inline void useDouble(AppContext &context, AccountService &account) { context.account = &account; }
inline void useDouble(AppContext &context, Purchases &purchases) { context.purchases = &purchases; }
inline void useDouble(AppContext &context, Updates &updates) { context.updates = &updates; }
inline void useDouble(AppContext &context, FileDialogs &dialogs) { context.dialogs = &dialogs; }
inline void useDouble(AppContext &context, EngineAccess &engines) { context.engines = &engines; }
template<typename... Doubles>
void useDoubles(AppContext &context, Doubles &...doubles)
{
    (useDouble(context, doubles), ...);
}

// Keeps every toast in order and the page notice as set.
class RecordingNotices : public Notices
{
public:
    struct Toast
    {
        QString message;
        PageNotice::Kind kind;
    };

    void showToast(const QString &message, PageNotice::Kind kind) override { toasts.append({message, kind}); }
    const std::optional<PageNotice> &notice() const override { return m_notice; }
    void setNotice(std::optional<PageNotice> notice) override { m_notice = std::move(notice); }
    void updateNotices() override { ++updates; }

    QString last() const { return toasts.isEmpty() ? QString() : toasts.last().message; }
    QStringList messages() const
    {
        QStringList list;
        for (const Toast &toast : toasts)
            list << toast.message;
        return list;
    }

    QList<Toast> toasts;
    int updates = 0;

private:
    std::optional<PageNotice> m_notice;
};

// A window without pages: renders nothing, shows nothing.
class IdlePages : public Pages
{
public:
    QWidget *window() const override { return nullptr; }
    void render() override {}
    void show(const QString &) override {}
    void refreshTaskRows() override {}
    void taskError(const QString &, const QString &, Library &) override {}
    void installMenu() override {}
    void saveWindowSize() override {}
};

// A scheduler with no work: refuses operations and hands out no buttons.
class IdleScheduler : public Scheduler
{
public:
    std::optional<QString> operation() override { return std::nullopt; }
    bool routeLocal() const override { return false; }
    void enqueue(QStringList, Parameters, std::optional<OutputSettings>) override {}
    void retry(QStringList) override {}
    void removeHomeTasks(QStringList) override {}
    void saveOne(QString) override {}
    void saveMany(QStringList, QString) override {}
    ActionButton *batchDownloadButton(QString, QString, QStringList) override { return nullptr; }
    void setAutosave(bool) override {}
    void reconcileAutosaves() override {}
    void startPolling() override {}
    bool running() const override { return false; }
    bool pollBusy() const override { return false; }
    bool busyWith(const QString &) const override { return false; }
    void clearQueue() override {}
    void shutdown() override {}
};

// An account feature that is never signed in to anything.
class IdleAccount : public AccountService
{
public:
    void syncAccount() override {}
    QCoro::Task<void> refreshOnlineHistory() override { co_return; }
    void cacheSession(std::optional<Account>) override {}
    void applyAppearance() override {}
    void showEngineDownload(std::function<void()>) override {}
};

// Purchases that open nothing.
class IdlePurchases : public Purchases
{
public:
    void loadPrices(bool) override {}
    void showPurchase(const QString &, PaymentMethod) override {}
    void closePurchase() override {}
    void openReceipt(const QUrl &) override {}
};

// Choosers that the person always cancels.
class IdleFileDialogs : public FileDialogs
{
public:
    QCoro::Task<QList<QUrl>> chooseImages(QWidget *) override { co_return QList<QUrl>{}; }
    QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *, QString, QString) override { co_return std::nullopt; }
};

} // namespace korvel::test
