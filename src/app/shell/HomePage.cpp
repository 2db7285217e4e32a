/*
 * Builds and refreshes the home page: a toolbar above the task list inside a drop area, or, when
 * no task is in the home list, an empty page that invites an import. It also builds the task rows
 * shared with the history page. The constructor wires each row action to a guarded callback that
 * forwards to the settings dialog, scheduler, intake, reveal function or history actions. render
 * rebuilds the page from scratch. refreshRows updates it in place: it rebuilds the toolbar only
 * when the completed home tasks change, and asks for a full render when the page must switch
 * between the list and the empty page. parameterLine caches row summaries per language.
 */
#include "HomePage.h"

#include "EnlargeSettingsDialog.h"
#include "HistoryRowActions.h"
#include "HomeTaskList.h"
#include "ImageIntake.h"
#include "commerce/WebCopy.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "library/Library.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/DropArea.h"
#include "toolkit/Layout.h"
#include "toolkit/StackView.h"
#include "toolkit/UITheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QScrollArea>

#include <algorithm>

namespace korvel {

namespace {

// Expanding space that pushes the choose button to the toolbar's trailing edge.
QWidget *flexibleSpace()
{
    auto *view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

// Keeps the empty page's drop area as tall as the scroll area's visible part.
class ViewportHeight : public QObject
{
public:
    // Parented to the target, so it is destroyed with the drop area; the guarded pointers cover a
    // viewport destroyed first. apply runs once at once, so the height is right before any resize.
    ViewportHeight(QWidget *viewport, QWidget *target) : QObject(target), m_viewport(viewport), m_target(target)
    {
        viewport->installEventFilter(this);
        apply();
    }

protected:
    // Returns false, so the resize event still reaches the viewport itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_viewport && event->type() == QEvent::Resize)
            apply();
        return false;
    }

private:
    // The height is never below 1 pixel, even when the viewport reports 0.
    void apply()
    {
        if (m_viewport && m_target)
            m_target->setFixedHeight(std::max(m_viewport->height(), 1));
    }

    QPointer<QWidget> m_viewport;
    QPointer<QWidget> m_target;
};

} // namespace

// An empty reveal function is replaced by revealInFileManager, so m_reveal is always callable.
HomePage::HomePage(AppContext &context, ImageIntake &intake, EnlargeSettingsDialog &settings, Reveal reveal,
                   QObject *parent)
    : QObject(parent), m_context(context), m_intake(intake), m_settings(settings),
      m_reveal(reveal ? std::move(reveal) : Reveal(&HomePage::revealInFileManager))
{
    // Every callback finds the page through a guarded pointer: a row that
    // outlives the page (a click during shutdown) does nothing.
    QPointer<HomePage> self(this);
    m_actions.configure = [self](const QString &id) {
        if (self)
            self->m_settings.openConfiguration(id);
    };
    // The id is ignored: the action only switches to the history page.
    m_actions.check = [self](const QString &) {
        // Navigating to the history page starts its synchronisation, which
        // settles the uncertain task one way or the other.
        if (self && self->m_context.pages)
            self->m_context.pages->show(QStringLiteral("history"));
    };
    m_actions.saveOne = [self](const QString &id) {
        if (self && self->m_context.scheduler)
            self->m_context.scheduler->saveOne(id);
    };
    m_actions.retry = [self](const QString &id) {
        if (self && self->m_context.scheduler)
            self->m_context.scheduler->retry({id});
    };
    m_actions.addAgain = [self] {
        if (self)
            self->m_intake.chooseImages();
    };
    // Removes one task through the same scheduler path as clearing the queue, as a one-id list.
    m_actions.remove = [self](const QString &id) {
        if (self && self->m_context.scheduler)
            self->m_context.scheduler->removeHomeTasks({id});
    };
    m_actions.reveal = [self](const QUrl &file) {
        if (self)
            self->m_reveal(file);
    };
    // Does nothing until the history actions have been set.
    m_actions.toggleSelection = [self](const QString &id) {
        if (self && self->m_historyActions)
            self->m_historyActions->toggleSelection(id);
    };
    m_actions.deleteHistory = [self](const QString &id) {
        if (self && self->m_historyActions)
            self->m_historyActions->deleteHistory(id);
    };
}

HomePage::~HomePage() = default;

void HomePage::revealInFileManager(const QUrl &file)
{
    // The desktop's file manager selects the file when it offers the
    // freedesktop interface; otherwise its folder is opened.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes the list of file URIs and a startup id, which is left empty here.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, the folder opens at once.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The call is asynchronous; the watcher has no parent and deletes itself later from its
    // finished handler, after opening the folder on an error reply.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        if (watcher->isError())
            QDesktopServices::openUrl(folder);
        watcher->deleteLater();
    });
}

// The output comes from the task, else from the library's last output or its preferred format and
// quality, else from OutputSettings defaults.
QString HomePage::parameterLine(const ImageTask &task) const
{
    OutputSettings output;
    if (task.output) {
        output = *task.output;
    } else if (const auto &library = m_context.state.library) {
        const Preferences &preferences = library->preferences();
        output = preferences.lastOutput.value_or(OutputSettings{preferences.format, preferences.quality, false});
    }
    static const char *const noiseKeys[] = {"none", "low", "mid", "high", "highest"};
    // Clamped so it always indexes noiseKeys: noise -1 gives 0, and a noise of 7 gives 4.
    const qint64 noise = std::clamp<qint64>(task.parameters.noise() + 1, 0, 4);
    // The list asks for every row on screen at every refresh; the lines are
    // few (a style, a noise level, a format and a mark) and the texts they
    // are made of never change while the program runs, but for the language.
    const QString language = Localization::current();
    // A language change empties the cache, since the cached lines are translated text.
    if (language != m_parameterLanguage) {
        m_parameterLines.clear();
        m_parameterLanguage = language;
    }
    // Bit 0 is the art style, bits 1–3 the noise index, bits 4–7 the format value and bit 8 the
    // mark. For example, art, noise index 2, format value 2 and the mark give 1 + 4 + 32 + 256 =
    // 293.
    const quint32 key = quint32(task.parameters.style() == ImageStyle::art) | quint32(noise) << 1 |
                        quint32(output.format) << 4 | quint32(output.dpi300) << 8;
    if (auto it = m_parameterLines.constFind(key); it != m_parameterLines.cend())
        return *it;
    QStringList parts;
    parts << L(WebCopy::text(task.parameters.style() == ImageStyle::art ? QStringLiteral("carton") : QStringLiteral("photo")));
    parts << L(QStringLiteral("降噪 {0}"), L(WebCopy::text(QString::fromLatin1(noiseKeys[noise]))));
    switch (output.format) {
    case OutputFormat::original: parts << L(WebCopy::text(QStringLiteral("default"))); break;
    case OutputFormat::webp: parts << QStringLiteral("WebP"); break;
    case OutputFormat::jpg: parts << QStringLiteral("JPG"); break;
    case OutputFormat::png: parts << QStringLiteral("PNG"); break;
    }
    if (output.dpi300)
        parts << QStringLiteral("300 DPI");
    const QString line = parts.join(QStringLiteral(" · "));
    m_parameterLines.insert(key, line);
    return line;
}

ActionButton *HomePage::selectionBox(bool selected, const QString &accessibilityLabel, std::function<void()> action)
{
    return TaskRow::selectionBox(selected, accessibilityLabel, std::move(action));
}

// Selection and the delete switch are filled in only for history rows; deleting is disabled while
// a deletion or a synchronisation runs.
TaskRowInputs HomePage::inputs(const ImageTask &task, bool history) const
{
    TaskRowInputs result;
    result.parameterLine = parameterLine(task);
    result.thumbnails = m_context.engines ? m_context.engines->thumbnails() : nullptr;
    if (history) {
        result.selected = m_context.state.selected.contains(task.id);
        result.deleteEnabled = !m_context.state.deletingHistory && !m_context.state.syncing;
    }
    return result;
}

QWidget *HomePage::taskRow(const ImageTask &task, bool history)
{
    return new TaskRow(task, history, inputs(task, history), m_actions);
}

// Ids in library order; completeChanged compares against this same order.
QStringList HomePage::completeIDs() const
{
    QStringList ids;
    if (const auto &library = m_context.state.library)
        for (const ImageTask &task : std::as_const(library->tasks()))
            if (task.inHome && task.status == TaskStatus::complete)
                ids << task.id;
    return ids;
}

// Without a library, this counts as a change only when the toolbar showed completed tasks. Any
// difference in order or membership also counts, and so does a count that differs at the end.
bool HomePage::completeChanged() const
{
    // Walked on every refresh of a list that may hold 10,000 tasks: compared
    // in place, without making the list of ids again.
    const auto &library = m_context.state.library;
    if (!library)
        return !m_toolbarComplete.isEmpty();
    qsizetype at = 0;
    for (const ImageTask &task : std::as_const(library->tasks())) {
        if (!task.inHome || task.status != TaskStatus::complete)
            continue;
        if (at >= m_toolbarComplete.size())
            return true;
        const QString &shown = m_toolbarComplete[at++];
        // When both strings share the same data and size they are equal with no character
        // comparison; otherwise the full comparison decides.
        if (!(shown.constData() == task.id.constData() && shown.size() == task.id.size()) && shown != task.id)
            return true;
    }
    return at != m_toolbarComplete.size();
}

// Also true when no library is open.
bool HomePage::homeEmpty() const
{
    const auto &library = m_context.state.library;
    return !library || std::none_of(library->tasks().cbegin(), library->tasks().cend(),
                                     [](const ImageTask &task) { return task.inHome; });
}

// Records the completed ids the toolbar is built from; completeChanged compares later lists
// against this record.
QWidget *HomePage::buildToolbar()
{
    QPointer<HomePage> self(this);
    auto *clear = new ActionButton(QStringLiteral("清除队列"), QStringLiteral("trash"), false, ActionButton::Style::standard,
                                   std::nullopt, [self] {
                                       // The list as it is when clicked, not as it was drawn.
                                       if (!self || !self->m_context.scheduler || !self->m_context.state.library)
                                           return;
                                       QStringList ids;
                                       for (const ImageTask &task : self->m_context.state.library->home())
                                           ids << task.id;
                                       self->m_context.scheduler->removeHomeTasks(ids);
                                   });
    clear->setObjectName(QStringLiteral("home.clear"));
    QList<QWidget *> items{clear};

    m_toolbarComplete = completeIDs();
    // The batch download button appears only with completed tasks, a scheduler, and a button
    // returned by it.
    if (!m_toolbarComplete.isEmpty() && m_context.scheduler) {
        // The service's "batch_download" text with the count, written as the
        // catalog's whole key so that the button can translate it.
        const QString caption = Localization::substitute(QStringLiteral("批量下载（{0} 张）"),
                                                         {QString::number(m_toolbarComplete.size())});
        if (ActionButton *batch = m_context.scheduler->batchDownloadButton(QStringLiteral("home"), caption, m_toolbarComplete)) {
            batch->setCustomColor(UITheme::success());
            batch->setObjectName(QStringLiteral("home.batchDownload"));
            items << batch;
        }
    }
    items << flexibleSpace();
    auto *choose = new ActionButton(QStringLiteral("选择图片"), QStringLiteral("plus"), true, ActionButton::Style::primary,
                                    std::nullopt, [self] {
                                        if (self)
                                            self->m_intake.chooseImages();
                                    });
    choose->setObjectName(QStringLiteral("home.choose"));
    items << choose;
    StackView *toolbar = stack(items, false, 8);
    toolbar->setObjectName(QStringLiteral("home.toolbar"));
    return toolbar;
}

DropArea *HomePage::dropArea()
{
    QPointer<HomePage> self(this);
    auto *drop = new DropArea(UITheme::clear(), std::nullopt, 0);
    drop->setObjectName(QStringLiteral("home.drop"));
    drop->onDrop = [self](const QList<QUrl> &urls) {
        if (self)
            self->m_intake.beginImport(urls);
    };
    return drop;
}

// The drop area follows the visible height when a scroll area is known, else it is 390 high.
QWidget *HomePage::emptyPage()
{
    QPointer<HomePage> self(this);
    DropArea *drop = dropArea();
    auto *add = new ActionButton(QStringLiteral("添加图片"), QStringLiteral("plus"), true, ActionButton::Style::primary,
                                 std::nullopt, [self] {
                                     if (self)
                                         self->m_intake.chooseImages();
                                 });
    add->setObjectName(QStringLiteral("home.import"));
    pin(emptyState(QStringLiteral("photo.on.rectangle.angled"), {}, add, 2), drop, EdgeInsets{});
    if (m_scroll)
        new ViewportHeight(m_scroll->viewport(), drop);
    else
        drop->setFixedHeight(390);
    return drop;
}

void HomePage::render(DocumentStack *stack, QScrollArea *scroll)
{
    m_scroll = scroll;
    renderHome(stack);
}

// The previous render's views are forgotten first, so a refresh after a render without a library
// touches none of them.
void HomePage::renderHome(StackView *page)
{
    m_list = nullptr;
    m_empty = nullptr;
    m_toolbar = nullptr;
    m_toolbarHolder = nullptr;
    if (!m_context.state.library)
        return;
    if (homeEmpty()) {
        m_empty = emptyPage();
        page->addArrangedSubview(m_empty);
        return;
    }

    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("home.toolbarHolder"));
    m_toolbar = buildToolbar();
    pin(m_toolbar, holder, EdgeInsets{});
    m_toolbarHolder = holder;
    page->addArrangedSubview(holder);
    auto *gap = new QWidget;
    gap->setFixedHeight(16);
    page->addArrangedSubview(gap);

    QPointer<HomePage> self(this);
    DropArea *drop = dropArea();
    // Each callback checks the page first; once the page is gone, rows become empty widgets and
    // the task source becomes null.
    m_list = new HomeTaskList(
        [self](const ImageTask &task) -> QWidget * { return self ? self->taskRow(task, false) : new QWidget; },
        [self](const ImageTask &task) { return self ? self->parameterLine(task) : QString(); },
        [self]() -> const QList<ImageTask> * {
            if (!self || !self->m_context.state.library)
                return nullptr;
            // A pointer to the library's own list, read without a copy on every refresh.
            return &std::as_const(*self->m_context.state.library).tasks();
        },
        m_scroll);
    m_list->setObjectName(QStringLiteral("home.list"));
    pin(m_list, drop, EdgeInsets{});
    page->addArrangedSubview(drop);
    m_list->refresh();
}

void HomePage::refreshRows()
{
    if (!m_context.state.library || (!m_list && !m_empty))
        return;
    // The list is shown but the home list is now empty, or the empty page is shown but tasks have
    // arrived: either way the page is rendered again.
    if (homeEmpty() != !m_list) {
        // Between the invitation and the list the page changes shape.
        if (m_context.pages)
            m_context.pages->render();
        return;
    }
    if (!m_list)
        return;
    if (completeChanged() && m_toolbarHolder) {
        if (m_toolbar) {
            m_toolbar->hide();
            // Detached from the holder at once; deletion itself is deferred to the event loop.
            m_toolbar->setParent(nullptr);
            m_toolbar->deleteLater();
        }
        m_toolbar = buildToolbar();
        pin(m_toolbar, m_toolbarHolder, EdgeInsets{});
    }
    m_list->refresh();
}

void HomePage::refreshTaskRows()
{
    if (!m_context.pages || !m_context.pages->window())
        return;
    if (m_context.modal && m_context.modal->isOpen())
        return;
    if (m_context.state.page != QLatin1String("home"))
        return;
    // Nothing has been built yet for this page, so a full render is needed instead of a refresh.
    if (!m_list && !m_empty) {
        m_context.pages->render();
        return;
    }
    refreshRows();
}

void HomePage::taskError(const QString &id, const QString &message, Library &library)
{
    recordTaskError(m_context.notices, id, message, library);
}

// An uncertain task keeps a non-empty error note. A failed update shows a toast when there is a
// notices object, and otherwise passes silently.
void HomePage::recordTaskError(Notices *notices, const QString &id, const QString &message, Library &library)
{
    if (const ImageTask *task = library.task(id))
        if (task->status == TaskStatus::uncertain && task->error && !task->error->isEmpty())
            return; // the note that tells the user what to check stays
    try {
        library.update(id, [&message](ImageTask &task) { task.error = message; });
    } catch (const std::exception &error) {
        if (notices)
            notices->showToast(errorMessage(error), PageNotice::Kind::error);
    }
}

} // namespace korvel
