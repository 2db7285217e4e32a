/*
 * Renders the account's upscale history page: a sign-in prompt for guests, otherwise a results
 * column that fillHistory fills from the remote history filtered by the local library. Records go
 * into a HistoryList whose day headers and rows are built here; ticked records add a selection bar
 * offering batch download, retry of failed records, deletion and clearing. The session cache calls
 * fillHistory back when the history refills, and a change of selection alone reuses the existing
 * list. Deletion asks for confirmation through the modal host, then takes a scheduler operation
 * token, deletes on the server, cancels local tasks still waiting on the deleted records and
 * refreshes the history.
 */
#include "HistoryPage.h"

#include "AccountLayout.h"
#include "HistoryList.h"
#include "SessionCache.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/PaintedView.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>

#include <cmath>
#include <ctime>

namespace korvel {

using AccountLayout::flexibleSpacer;

namespace {
// The day of a history header in the interface language: the language's
// long date without the weekday (it only adds noise to a list of days). Qt's
// long formats all name the weekday, and in some languages a word hangs on it
// (Thai "ddddที่ d MMMM yyyy", "Sunday the 10th"): that word goes with it, up
// to the next space or date field, as do the separators around it.
QString dayFormat(const QLocale &locale)
{
    // The pattern is compiled once. "dddd, MMMM d, yyyy" loses "dddd, " to a single space and
    // trims to "MMMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("[,،\\s]*dddd[^\\sdMy']*[,،\\s]*"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(weekday, QStringLiteral(" "));
    // A day spelled out with its month reads "6 November", never "06".
    static const QRegularExpression paddedDay(QStringLiteral("(?<!d)dd(?!d)"));
    // "dd MMMM yyyy" becomes "d MMMM yyyy"; the lookarounds leave "ddd" and "dddd" alone.
    format.replace(paddedDay, QStringLiteral("d"));
    return format.trimmed();
}

// The local calendar day of a moment. Straight from the C library: Qt's
// local-time conversion re-reads the zone on every call, which thousands of
// records cannot afford.
QDate localDay(const Timestamp &moment)
{
    // floor rounds a fractional moment down to its second, also before 1970. If localtime_r fails,
    // Qt's conversion is used instead.
    const time_t seconds = time_t(std::floor(moment.unixSeconds()));
    struct tm local {};
    if (!localtime_r(&seconds, &local))
        return moment.toDateTime().toLocalTime().date();
    // tm_year counts from 1900 and tm_mon from 0.
    return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

QDate localDay(const ImageTask &record)
{
    return localDay(record.created);
}

void fitHeight(QWidget *view, QScrollArea *scroll)
{
    AccountLayout::fillViewport(view, scroll);
}
} // namespace

HistoryPage::HistoryPage(AppContext &context, SessionCache &cache, QObject *parent)
    : QObject(parent), m_context(context), m_cache(cache)
{
    // The cache may call this before any render; fillHistory then returns at once because there is
    // no results column.
    m_cache.setHistoryRefill([this] { fillHistory(); });
}

void HistoryPage::toast(const QString &message)
{
    if (m_context.notices)
        m_context.notices->showToast(message, PageNotice::Kind::error);
}

QString HistoryPage::dayText(const ImageTask &record)
{
    const QLocale locale = Localization::locale();
    return locale.toString(localDay(record), dayFormat(locale));
}

QList<ImageTask> HistoryPage::records() const
{
    if (!m_context.state.account || !m_context.state.library)
        return {};
    return m_context.state.remoteHistory.records(*m_context.state.library);
}

void HistoryPage::render(DocumentStack *page, QScrollArea *scroll)
{
    // Pointers from an earlier render are dropped before building again, so fillHistory never
    // reuses the old list.
    m_scroll = scroll;
    m_results = nullptr;
    m_list = nullptr;
    if (!m_context.state.account) {
        // Signing in switches the page state to the account page and renders again.
        auto *signIn = new ActionButton(QStringLiteral("登录"), {}, true, ActionButton::Style::primary, std::nullopt, [this] {
            m_context.state.page = QStringLiteral("account");
            if (m_context.pages)
                m_context.pages->render();
        });
        signIn->setObjectName(QStringLiteral("historySignIn"));
        QWidget *empty = emptyState(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("登录后查看放大记录"), signIn, 1);
        fitHeight(empty, scroll);
        page->addArrangedSubview(empty);
        return;
    }
    auto *results = new StackView(Qt::Vertical);
    results->setAlignment(StackView::Alignment::fill);
    results->setSpacing(0);
    results->setObjectName(QStringLiteral("historyResults"));
    // Kept so later fillHistory calls refill this same column.
    m_results = results;
    page->addArrangedSubview(results);
    fillHistory();
}

void HistoryPage::fillHistory()
{
    if (!m_results)
        return;
    const QList<ImageTask> all = records();
    // A change of the selection alone keeps the list and its positions and
    // only makes the rows on screen again: the refresh costs what they cost.
    const bool reuse = m_list && m_list->parentWidget() == m_results && !all.isEmpty() && m_list->records() == all;
    // Removes everything except a reused list: the selection bar, its gap, an empty state, or the
    // old list.
    for (QWidget *view : m_results->arrangedSubviews()) {
        if (reuse && view == m_list)
            continue;
        m_results->removeArrangedSubview(view);
        view->hide();
        view->deleteLater();
    }
    // When not reused, the old list has just been deleted with the other views.
    if (!reuse)
        m_list = nullptr;
    if (all.isEmpty()) {
        QWidget *empty = emptyState(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("暂无放大记录"), nullptr, 1);
        fitHeight(empty, m_scroll);
        m_results->addArrangedSubview(empty);
        return;
    }
    QList<ImageTask> ticked;
    for (const ImageTask &record : all) {
        if (m_context.state.selected.contains(record.id))
            ticked << record;
    }
    if (!ticked.isEmpty()) {
        // The bar and its 14 px gap go above the list, whether the list is reused or new.
        m_results->insertArrangedSubview(selectionBar(ticked), 0);
        m_results->insertArrangedSubview(AccountLayout::verticalGap(14), 1);
    }
    if (reuse) {
        // Only the live rows are rebuilt, so their tint follows the new selection.
        m_list->rebuildRows();
        return;
    }
    HistoryList::Builders builders;
    builders.header = [this](const ImageTask &record) { return header(record); };
    builders.row = [this](const ImageTask &record) { return row(record); };
    // Grouping uses the same local day as the headers' text.
    builders.day = [](const ImageTask &record) { return localDay(record); };
    auto *list = new HistoryList(all, std::move(builders), m_scroll);
    list->setObjectName(QStringLiteral("historyList"));
    m_list = list;
    m_results->addArrangedSubview(list);
}

QWidget *HistoryPage::selectionBar(const QList<ImageTask> &ticked)
{
    QStringList all;
    QStringList complete;
    QStringList failed;
    for (const ImageTask &record : ticked) {
        all << record.id;
        // Complete records can be downloaded; failed or interrupted ones retried; any other status
        // is only counted and deletable.
        if (record.status == TaskStatus::complete)
            complete << record.id;
        else if (record.status == TaskStatus::failed || record.status == TaskStatus::interrupted)
            failed << record.id;
    }
    QList<QWidget *> views;
    auto *count = label(Localization::substitute(QStringLiteral("已选择 {0} 条记录"), {QString::number(all.size())}), 12,
                        false, UITheme::accent());
    count->setObjectName(QStringLiteral("selectionCount"));
    views << count << flexibleSpacer();
    if (!complete.isEmpty() && m_context.scheduler) {
        // The scheduler may give no button; then the bar has no download entry.
        if (ActionButton *download = m_context.scheduler->batchDownloadButton(
                QStringLiteral("history"),
                Localization::substitute(QStringLiteral("下载：{0} 张"), {QString::number(complete.size())}), complete))
            views << download;
    }
    if (!failed.isEmpty()) {
        auto *retry = new ActionButton(
            Localization::substitute(QStringLiteral("重试失败 · {0} 张"), {QString::number(failed.size())}),
            QStringLiteral("arrow.counterclockwise"), false, std::nullopt, 32.0, [this, failed] {
                if (m_context.scheduler)
                    m_context.scheduler->retry(failed);
            });
        retry->setObjectName(QStringLiteral("retrySelected"));
        views << retry;
    }
    auto *remove = new ActionButton(QStringLiteral("删除记录"), QStringLiteral("trash"), false, std::nullopt, 32.0,
                                    [this, all] { deleteHistory(all); });
    // Disabled while a deletion or a sync runs; confirmAndDelete checks the same flags.
    remove->setEnabled(!m_context.state.deletingHistory && !m_context.state.syncing);
    remove->setObjectName(QStringLiteral("deleteSelected"));
    auto *clear = new ActionButton(QStringLiteral("取消"), {}, false, std::nullopt, 32.0, [this] {
        m_context.state.selected.clear();
        fillHistory();
    });
    clear->setObjectName(QStringLiteral("clearSelection"));
    views << remove << clear;
    auto *bar = new PaintedView(UITheme::tint(), std::nullopt, 8);
    bar->setObjectName(QStringLiteral("selectionBar"));
    pin(stack(views, false, 10), bar, EdgeInsets{11, 13, 11, 13});
    return bar;
}

QWidget *HistoryPage::header(const ImageTask &record) const
{
    const QDate day = localDay(record);
    const QDate today = localDay(m_context.clock.now());
    const QString date = dayText(record);
    QString first = date;
    QString second;
    // Today and yesterday show the word first and the date after it; other days show the date
    // alone, with an empty second label.
    if (day == today) {
        first = QStringLiteral("今天");
        second = date;
    } else if (day == today.addDays(-1)) {
        first = QStringLiteral("昨天");
        second = date;
    }
    auto *line = stack({label(first, 12, true, UITheme::text()), AccountLayout::plainLabel(second, 12, false, UITheme::muted())},
                       false, 8);
    auto *box = new PaintedView(UITheme::clear(), std::nullopt, 0);
    auto *row = stack({line, flexibleSpacer()}, false, 0);
    pin(row, box, EdgeInsets{23, 0, 8, 0});
    return box;
}

QWidget *HistoryPage::row(const ImageTask &record) const
{
    // Ticked rows are tinted, which is why a selection change rebuilds the rows.
    const bool ticked = m_context.state.selected.contains(record.id);
    auto *card = new PaintedView(ticked ? UITheme::tint() : UITheme::clear(), std::nullopt, 8);
    card->setHoverable(true);
    // Without a task row builder the card stays empty.
    if (m_context.taskRows)
        pin(m_context.taskRows->taskRow(record, true), card, EdgeInsets{16, 0, 16, 0});
    auto *separator = new PaintedView(UITheme::line(), std::nullopt, 0);
    separator->setFixedHeight(1);
    StackView *column = stack({card, separator}, true, 0);
    column->setAlignment(StackView::Alignment::fill);
    return column;
}

void HistoryPage::toggleSelection(const QString &id)
{
    QSet<QString> &selected = m_context.state.selected;
    // remove reports whether the id was there, so this toggles it.
    if (!selected.remove(id))
        selected.insert(id);
    fillHistory();
}

void HistoryPage::deleteHistory(QStringList ids)
{
    detach(confirmAndDelete(std::move(ids)));
}

QCoro::Task<void> HistoryPage::confirmAndDelete(QStringList ids)
{
    QPointer<HistoryPage> self(this);
    // Checked before asking; deleteHistoryRecords checks again after the dialog, since the state
    // may change while it is open.
    if (m_context.state.deletingHistory || m_context.state.syncing || !m_context.modal)
        co_return;
    const QString title = QStringLiteral("删除所选记录？");
    const QString detail = QStringLiteral("将从服务器删除所选放大记录，本机原图和已保存文件会保留。");
    const QString button = QStringLiteral("删除记录");
    const bool confirmed = co_await m_context.modal->confirm(title, detail, button);
    // The page may be gone by the time the dialog answers.
    if (!self || !confirmed)
        co_return;
    co_await deleteHistoryRecords(ids);
}

QCoro::Task<void> HistoryPage::deleteHistoryRecords(QStringList ids)
{
    QPointer<HistoryPage> self(this);
    AppContext &context = m_context;
    AppState &state = context.state;
    if (!state.account || state.deletingHistory || state.syncing)
        co_return;
    // Ids no longer among the current records are dropped; nothing left means no request.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<ImageTask> targets;
    for (const ImageTask &record : records()) {
        if (wanted.contains(record.id))
            targets << record;
    }
    if (targets.isEmpty() || !context.scheduler)
        co_return;
    // No token means no operation is allowed now; a token taken here is always released at the
    // end.
    const std::optional<QString> token = context.scheduler->operation();
    if (!token)
        co_return;

    // The library pointer is held before awaiting so the waiting-task loop below still has it.
    const std::shared_ptr<Library> library = state.library;
    QStringList serverIDs;
    for (const ImageTask &target : targets)
        serverIDs << *target.serverID;
    // Setting the flag and refilling disables the delete button during the request.
    state.deletingHistory = true;
    fillHistory();

    std::exception_ptr failure;
    try {
        co_await context.api.deleteHistory(serverIDs);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        state.remoteHistory.remove(serverIDs);
        for (const ImageTask &target : targets)
            state.selected.remove(target.id);
        const QSet<QString> deleted(serverIDs.cbegin(), serverIDs.cend());
        QStringList waiting;
        // Local waiting tasks tied to a deleted server record are cancelled and leave the home
        // list; the first update failure is reported and stops the rest.
        for (const ImageTask &task : library->tasks()) {
            if (task.status == TaskStatus::waiting && task.serverID && deleted.contains(*task.serverID))
                waiting << task.id;
        }
        for (const QString &id : waiting) {
            try {
                library->update(id, [](ImageTask &task) {
                    task.inHome = false;
                    task.status = TaskStatus::cancelled;
                    task.error.reset();
                });
            } catch (...) {
                if (self)
                    toast(errorMessage(std::current_exception()));
                break;
            }
        }
        // The flag is cleared before awaiting the refresh.
        state.deletingHistory = false;
        if (self)
            co_await m_cache.refreshOnlineHistory();
    } else {
        if (self)
            toast(errorMessage(failure));
        state.deletingHistory = false;
        // After a failure the history is refreshed only if a refresh was pending.
        if (state.refreshPending && self)
            co_await m_cache.refreshOnlineHistory();
    }
    state.deletingHistory = false;
    // The token is released even when the page object is gone.
    context.sessionGate.endOperation(*token);
    // The final refill shows the result only while the page object exists.
    if (self)
        fillHistory();
}

} // namespace korvel
