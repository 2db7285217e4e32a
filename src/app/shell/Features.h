#pragma once

// The narrow interfaces through which the window's features reach each other.
// AppController (the hub) owns one object per feature and hands every feature
// an AppContext; tests hand them doubles instead. All of it is main-thread only.

#include "AppState.h"
#include "toolkit/PageNotice.h"

#include "engine/EngineManifest.h"
#include "model/OutputSettings.h"
#include "model/Parameters.h"

#include <QCoroTask>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QWidget;

namespace korvel {

class API;
class ActionButton;
class Clock;
class DocumentStack;
class EngineInstaller;
struct ImageTask;
class Library;
class LocalEngine;
class SessionGate;
class SessionStore;
class ThumbnailCache;

// Window, routing and task rows (MainWindow, HomePage).
class Pages
{
public:
    virtual ~Pages() = default;
    // The main window: parent of dialogs and choosers; null before it is built.
    virtual QWidget *window() const = 0;
    // Rebuilds the main pane for AppState::page (keeps the scroll position when
    // the page is the one already shown).
    virtual void render() = 0;
    // Makes `page` current with the navigation's side effects and renders it.
    virtual void show(const QString &page) = 0;
    // Redraws the task rows of the visible page; nothing while a modal is open.
    virtual void refreshTaskRows() = 0;
    // Records a task's error text in its library (keeping an uncertain task's
    // note) and saves; a failed save shows a toast.
    virtual void taskError(const QString &id, const QString &message, Library &library) = 0;
    // Rebuilds the main menu in the current language.
    virtual void installMenu() = 0;
    virtual void saveWindowSize() = 0;
};

// A page of the main pane. `render` appends the page's views to the page
// stack; `refreshRows` redraws task rows in place where the page has any.
class PageRenderer
{
public:
    virtual ~PageRenderer() = default;
    virtual void render(DocumentStack *stack, QScrollArea *scroll) = 0;
    virtual void refreshRows() {}
};

// The task rows shared by the home and history pages (HomePage).
class TaskRows
{
public:
    virtual ~TaskRows() = default;
    virtual QWidget *taskRow(const ImageTask &task, bool history) = 0;
    virtual QString parameterLine(const ImageTask &task) const = 0;
    // A check box drawn as an ActionButton of style `check`.
    virtual ActionButton *selectionBox(bool selected, const QString &accessibilityLabel,
                                       std::function<void()> action) = 0;
};

// The modal card over the window (ModalHost).
class Modal
{
public:
    virtual ~Modal() = default;
    // Shows `view` as the modal, replacing any modal on screen.
    virtual void showModal(QWidget *view, int width) = 0;
    // Removes the modal (if any) and ends a purchase in progress.
    virtual void closeModal(bool animated) = 0;
    virtual bool isOpen() const = 0;
    // The view shown in the current modal, or null.
    virtual QWidget *modalView() const = 0;
    // Asks a question in a modal; true when `button` was pressed. Never runs a
    // nested event loop: the caller's coroutine resumes when the user answers.
    // Asked while a dialog is open, the question goes above it: "no" leaves
    // the dialog (and a purchase under way) as it was, "yes" closes it too.
    virtual QCoro::Task<bool> confirm(QString title, QString detail, QString button) = 0;
};

// Toasts and page notices (NoticeCenter behind the hub).
class Notices
{
public:
    virtual ~Notices() = default;
    // `message` is a source text; it is translated when shown.
    virtual void showToast(const QString &message, PageNotice::Kind kind) = 0;
    virtual const std::optional<PageNotice> &notice() const = 0;
    virtual void setNotice(std::optional<PageNotice> notice) = 0;
    virtual void updateNotices() = 0;
};

// Queue, pipeline, polling, local runs, retry, saving, export and the
// automatic-save switch (scheduler classes).
class Scheduler
{
public:
    virtual ~Scheduler() = default;
    // A user operation's token; shows "正在切换账户，请稍后再试" and gives
    // nothing while an account change runs. Return it to the session gate.
    virtual std::optional<QString> operation() = 0;
    // True when new tasks run on the local engine.
    virtual bool routeLocal() const = 0;
    virtual void enqueue(QStringList ids, Parameters parameters, std::optional<OutputSettings> output) = 0;
    virtual void retry(QStringList ids) = 0;
    virtual void removeHomeTasks(QStringList ids) = 0;
    virtual void saveOne(QString id) = 0;
    virtual void saveMany(QStringList ids, QString scope) = 0;
    virtual ActionButton *batchDownloadButton(QString scope, QString caption, QStringList ids) = 0;
    virtual void setAutosave(bool on) = 0;
    virtual void reconcileAutosaves() = 0;
    virtual void startPolling() = 0;
    // A drain is in progress / a polling request is in flight.
    virtual bool running() const = 0;
    virtual bool pollBusy() const = 0;
    // True while the task's automatic save or retry is in flight.
    virtual bool busyWith(const QString &id) const = 0;
    // Account changes empty the queue.
    virtual void clearQueue() = 0;
    // Quit: cancels every local run, the engine and the polling loop.
    virtual void shutdown() = 0;
    // True until every cancelled engine run has really ended.
    virtual bool localRunsActive() const { return false; }
};

// Sign-in state, synchronisation, settings and the engine download (account classes).
class AccountService
{
public:
    virtual ~AccountService() = default;
    // Starts a synchronisation of the account and its online history.
    virtual void syncAccount() = 0;
    // One synchronisation, awaited; never throws.
    virtual QCoro::Task<void> refreshOnlineHistory() = 0;
    // Runs `done` once no synchronisation runs any more: at once when none
    // does, else when the running one (with any it was asked to repeat) ends.
    virtual void whenSynchronised(std::function<void()> done) { done(); }
    // Writes the session files whose content changed; throws when writing fails.
    virtual void cacheSession(std::optional<Account> account) = 0;
    virtual void applyAppearance() = 0;
    // Runs `then` at once when the engine is available, else offers its download
    // and runs `then` after a successful installation.
    virtual void showEngineDownload(std::function<void()> then) = 0;
};

// Price catalog, purchases and receipts (plans classes).
class Purchases
{
public:
    virtual ~Purchases() = default;
    // Makes sure a catalog is shown and fresh.
    virtual void loadPrices(bool force) = 0;
    virtual void showPurchase(const QString &goods, PaymentMethod method) = 0;
    // Ends a purchase in progress; the modal host calls it on every close.
    virtual void closePurchase() = 0;
    virtual void openReceipt(const QUrl &address) = 0;
};

// The update schedule and prompt (UpdateSchedule).
class Updates
{
public:
    virtual ~Updates() = default;
    virtual void startUpdateChecks() = 0;
    // One check now; `manual` for the settings page's button.
    virtual void checkForUpdates(bool manual) = 0;
    virtual bool checking() const = 0;
    // The settings page registers its check button so its busy state follows.
    virtual void setSettingsButton(ActionButton *button) = 0;
};

// Platform choosers, replaced by scripted ones in tests. Every answer comes
// back through the coroutine; a cancelled chooser gives nothing.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    // Files and folders to import.
    virtual QCoro::Task<QList<QUrl>> chooseImages(QWidget *parent) = 0;
    // One folder; `prompt` (a source text) is the accept button's text.
    virtual QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *parent, QString prompt) = 0;
    // A path to save one file under, proposing `proposedPath` (a bare name
    // opens where the last chooser was). With a `requiredSuffix` ("pdf") only
    // that type is offered and the answer always ends in it, so the question
    // about replacing an existing file was asked about that very name.
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *parent, QString proposedPath,
                                                               QString requiredSuffix) = 0;
};

// The lazily made engine objects and the thumbnail cache of the open library (MainWindow).
class EngineAccess
{
public:
    virtual ~EngineAccess() = default;
    // Absent when the manifest among the resources cannot be read.
    virtual const std::optional<EngineManifest> &engineManifest() = 0;
    virtual std::shared_ptr<LocalEngine> engine() = 0;
    // Null without a manifest.
    virtual EngineInstaller *engineInstaller() = 0;
    // The one answer to "can the local engine run on this machine".
    virtual bool localEngineSupported() const = 0;
    virtual ThumbnailCache *thumbnails() = 0;
};

// What every feature is handed. The hub fills every pointer before any feature
// runs; a test fills the ones the feature under test uses.
struct AppContext
{
    API &api;
    QString root; // the data root
    // Where the import puts the PNG copies it makes of other formats: files of
    // our own, which the tasks made from them name as their sources.
    QString importFolder() const { return QDir(root).filePath(QStringLiteral("imports")); }
    SessionStore &sessionStore;
    SessionGate &sessionGate;
    Clock &clock;
    AppState &state;

    Pages *pages = nullptr;
    TaskRows *taskRows = nullptr;
    Modal *modal = nullptr;
    Notices *notices = nullptr;
    Scheduler *scheduler = nullptr;
    AccountService *account = nullptr;
    Purchases *purchases = nullptr;
    Updates *updates = nullptr;
    FileDialogs *dialogs = nullptr;
    EngineAccess *engines = nullptr;
};

} // namespace korvel
