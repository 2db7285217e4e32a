/*
 * Builds and runs the application's main window: a sidebar panel of navigation buttons beside a
 * content pane where registered page renderers draw, plus a sidebar toggle, a menu bar and a
 * native-event watch for the window's loss. buildWindow must run before render, window() or the
 * size saving do anything, and it is guarded so calling it twice is harmless. show() records the
 * chosen page in the shared AppState and calls render(), which rebuilds the sidebar only when the
 * language or collapsed state changed, then throws away the old page and gives its renderer a
 * fresh scroll area and document. The window size is written to the library's preferences once
 * resizing settles, and closing the window is routed to the quit action. Engine, installer and
 * thumbnail objects are made lazily on first request and kept.
 */
#include "MainWindow.h"

#include "AppInfo.h"
#include "HomePage.h"
#include "commerce/PriceCatalog.h"
#include "engine/EngineInstaller.h"
#include "engine/LocalEngine.h"
#include "foundation/Errors.h"
#include "foundation/Resources.h"
#include "i18n/Localization.h"
#include "images/ThumbnailCache.h"
#include "library/Library.h"
#include "model/AppVersion.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/DropArea.h"
#include "toolkit/Layout.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/ToastCard.h"
#include "toolkit/PaintedView.h"
#include "toolkit/StackView.h"
#include "toolkit/TextLine.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "toolkit/WindowShell.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

#include <xcb/xcb.h>

namespace korvel {

namespace {

// One sidebar destination. The id keys both m_navigationButtons and the renderer lookup in
// m_pages, and it forms the button's object name "navigation.<id>". The symbol is passed to
// ActionButton as the button's icon name.
struct PageEntry
{
    const char *id;
    const char *title;
    const char *symbol;
};

// The sidebar's pages in display order; settings sits apart at the bottom.
const PageEntry pageTable[] = {
    {"home", "图片放大", "viewfinder"},
    {"history", "放大记录", "clock.arrow.circlepath"},
    {"price", "套餐购买", "creditcard"},
    {"account", "账户信息", "person"},
};
// Added through the same addNavigationButton path as the table entries, but only after the
// expanding spacer.
const PageEntry settingsEntry{"settings", "设置", "gearshape"};

// How long the window's size must stay put before it is stored.
constexpr std::chrono::milliseconds resizeSettleTime{500};

// The brand picture, scaled to fit its box with its proportions kept.
class BrandMark : public QWidget
{
public:
    // The image is read once, here. The fixed box keeps the brand row the same size whether or not
    // the file loaded, and clicks fall through to the row beneath.
    BrandMark()
    {
        m_image = QImage(resources::path(QStringLiteral("brand.png")));
        setFixedSize(29, 34);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A missing or unreadable image paints nothing but still takes up its fixed box.
        if (m_image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The box is slightly smaller than the widget. For a 100×200 image the fitted size is
        // 16.8×33.6, so the drawing starts at ((29−16.8)/2, (34−33.6)/2) = (6.1, 0.2).
        const QSizeF box(28.8, 33.6);
        const QSizeF fitted = QSizeF(m_image.size()).scaled(box, Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// Makes the scroll area for one page; render() calls it every time. A resizable widget stretches
// the document to the viewport's width, and with horizontal scrolling off the page must fit that
// width. The background is left unpainted so the content pane shows through.
QScrollArea *makePageScroll()
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setBackgroundRole(QPalette::NoRole);
    scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of its own for Tab (it has no name to say): the page's
    // controls are, and the scroll area brings the focused one into view;
    // the paging keys pressed on them still reach it.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

// Qt on X11 tells a window nothing when the X server destroys it without a
// close request (a window manager's "force close", `xdotool windowclose`): the
// widget stays "visible" with no window behind it. The X server's DestroyNotify
// for the window's own id is the one sign.
class WindowLossWatch : public QAbstractNativeEventFilter
{
public:
    // Holds a reference to the window, so it must not outlive it; MainWindow owns it through
    // m_lossWatch.
    WindowLossWatch(QWidget &window, std::function<void()> lost) : m_window(window), m_lost(std::move(lost)) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // Only xcb events are examined, so on other platforms, or with an empty callback, the
        // filter does nothing.
        if (!m_lost || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // Masking with 0x7f clears the bit xcb sets on events delivered through SendEvent, so a
        // forwarded DestroyNotify matches as well.
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        // internalWinId is 0 while no native window exists yet, and then there is nothing to
        // compare.
        const WId id = m_window.internalWinId();
        if (id == 0 || destroyed->window != id)
            return false;
        // After Qt has handled the event itself.
        QTimer::singleShot(0, &m_window, m_lost);
        // Returning false in every case lets Qt and any other filters still see the event.
        return false;
    }

private:
    QWidget &m_window;
    std::function<void()> m_lost;
};

} // namespace

// Builds no widgets; buildWindow does that later. The settle timer comes from the context's clock
// and triggers saveWindowSize. The loss watch is installed on the whole application, because
// native events are filtered there.
MainWindow::MainWindow(AppContext &context, Actions actions)
    : m_context(context), m_actions(std::move(actions)), m_resizeSettled(context.clock.createTimer())
{
    // Closing must not delete the object, because it is also the owner of the engine, installer
    // and thumbnail objects.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // resizeEvent restarts this timer on every resize, so only the last resize in a burst leads to
    // a save.
    connect(m_resizeSettled.get(), &ClockTimer::timeout, this, [this] { saveWindowSize(); });
    m_lossWatch = std::make_unique<WindowLossWatch>(*this, m_actions.lost);
    QCoreApplication::instance()->installNativeEventFilter(m_lossWatch.get());
}

MainWindow::~MainWindow() = default;

// Returns null until buildWindow has run, so callers such as refreshTaskRows treat an unbuilt
// window as absent.
QWidget *MainWindow::window() const { return m_built ? const_cast<MainWindow *>(this) : nullptr; }

QWidget *MainWindow::windowContent() const { return m_shell; }

QWidget *MainWindow::contentArea() const { return m_content; }

// render() looks renderers up by AppState.page and falls back to the one registered as "settings".
void MainWindow::registerPage(const QString &id, PageRenderer *renderer) { m_pages.insert(id, renderer); }

// Window -----------------------------------------------------------------

void MainWindow::buildWindow()
{
    // showStartFailure also calls buildWindow, so the widgets are made only once.
    if (m_built)
        return;
    setWindowTitle(QString::fromLatin1(app::applicationName));
    setMinimumSize(minimumWindowSize);

    m_content = new DropArea(UITheme::clear(), std::nullopt, 0);
    m_content->setObjectName(QStringLiteral("content"));
    // Dropped URLs are passed to the importURLs action only while the home page is shown with a
    // library and no modal is open; otherwise they are ignored.
    m_content->onDrop = [this](const QList<QUrl> &urls) {
        // Only the home page takes images, and never under a dialog.
        if (m_context.state.page != QLatin1String("home") || !m_context.state.library)
            return;
        if (m_context.modal && m_context.modal->isOpen())
            return;
        if (m_actions.importURLs)
            m_actions.importURLs(urls);
    };
    // Lets eventFilter move the toggle whenever the content pane is resized or moved.
    m_content->installEventFilter(this);

    m_sidebarPanel = new PaintedView(UITheme::sidebar(), std::nullopt, 0);
    m_sidebarPanel->setObjectName(QStringLiteral("sidebarPanel"));
    // Lets eventFilter keep the divider on the panel's edge as the panel is resized.
    m_sidebarPanel->installEventFilter(this);
    m_shell = new WindowShell(m_sidebarPanel, m_content);
    setCentralWidget(m_shell);

    m_sidebar = new StackView(Qt::Vertical);
    m_sidebar->setSpacing(6);
    m_sidebar->setAlignment(StackView::Alignment::fill);
    // Clearing the cached configuration makes the next updateSidebar do a full rebuild instead of
    // only updating button states.
    m_sidebarConfiguration.reset();
    m_navigationButtons.clear();
    // The sidebar stack fills the panel, inset by 49 at the top and 12 on the other sides.
    pin(m_sidebar, m_sidebarPanel, EdgeInsets{49, 12, 12, 12});

    m_divider = new PaintedView(UITheme::line(), std::nullopt, 0, m_sidebarPanel);
    m_divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeDivider();

    // A guarded pointer: if the window is gone before the button fires, the click does nothing.
    QPointer<MainWindow> self(this);
    m_toggle = new ActionButton({}, QStringLiteral("sidebar.left"), false, ActionButton::Style::icon, 28.0,
                                [self] {
                                    if (self)
                                        self->toggleSidebar();
                                },
                                m_shell);
    m_toggle->setFixedSize(28, 28);
    m_toggle->setObjectName(QStringLiteral("navigation.sidebar"));
    m_toggle->setAccessibilityLabel(L(QStringLiteral("收起侧边栏")));
    // The panes must have their geometry before placeToggle reads the content pane's rectangle.
    m_shell->layoutPanes();
    placeToggle();
    // Set last, because window(), render(), resizeEvent and saveWindowSize all depend on it.
    m_built = true;
}

void MainWindow::present()
{
    // The size is set before show(), so resizeEvent sees the window as not yet visible and does
    // not start a save.
    resize(restoredWindowSize());
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Centres the window on the primary screen's free area. For a 1920×1080 area the centre is
        // (959, 539); a 1000×700 window's centre is (499, 349), so it moves to (460, 190).
        move(available.center() - rect().center());
    }
    QMainWindow::show();
    // Platforms without a window stack (offscreen) only warn about raising.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    activateWindow();
}

void MainWindow::bringToFront()
{
    // A minimized window has to be restored first, or raising and activating it would have no
    // visible effect.
    if (isMinimized())
        showNormal();
    else
        QMainWindow::show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    activateWindow();
}

QSize MainWindow::restoredWindowSize() const
{
    // Stays empty when there is no primary screen; the static overload then uses sizeWithoutScreen
    // as the limit.
    std::optional<QSize> area;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry().size();
    const auto &library = m_context.state.library;
    // Without a library, as on the start-failure screen, there are no saved values, so the
    // defaults apply.
    if (!library)
        return restoredWindowSize(area, std::nullopt, std::nullopt);
    const Preferences &prefs = library->preferences();
    return restoredWindowSize(area, prefs.windowWidth, prefs.windowHeight);
}

QSize MainWindow::restoredWindowSize(std::optional<QSize> screenArea, std::optional<double> savedWidth,
                                     std::optional<double> savedHeight)
{
    // The limit leaves screenMargin free on each axis of the screen's available area.
    const QSize limit = screenArea ? *screenArea - QSize(screenMargin, screenMargin) : sizeWithoutScreen;
    const auto axis = [](const std::optional<double> &value, int fallback) {
        // A missing or non-finite saved value falls back to the default. Any other value is
        // clamped to 0–100000 and rounded, so the int conversion cannot overflow.
        if (!value || !std::isfinite(*value))
            return fallback;
        return int(std::lround(std::clamp(*value, 0.0, 100000.0)));
    };
    const QSize saved(axis(savedWidth, defaultWindowSize.width()), axis(savedHeight, defaultWindowSize.height()));
    // Never below the minimum, never beyond the screen, but the minimum wins
    // over a screen smaller than it.
    const auto fit = [](int limit, int minimum, int saved) {
        // For example, a limit of 1200, a minimum of 800 and a saved 1500 give min(1200, 1500) =
        // 1200. A 600 limit with a saved 700 gives min(800, 800) = 800.
        return std::min(std::max(limit, minimum), std::max(minimum, saved));
    };
    return QSize(fit(limit.width(), minimumWindowSize.width(), saved.width()),
                 fit(limit.height(), minimumWindowSize.height(), saved.height()));
}

void MainWindow::saveWindowSize()
{
    const auto &library = m_context.state.library;
    // A full-screen size is never stored, so it cannot become the restored window size.
    if (!m_built || !library || isFullScreen())
        return;
    const QSize current = size();
    if (current.width() <= 0 || current.height() <= 0)
        return;
    Preferences &prefs = library->preferences();
    // Unchanged values cause no disk write, which matters because the timer fires after every
    // settled resize.
    if (prefs.windowWidth == double(current.width()) && prefs.windowHeight == double(current.height()))
        return;
    prefs.windowWidth = current.width();
    prefs.windowHeight = current.height();
    // If saving fails, the new values stay in the in-memory preferences and the error is shown as
    // a toast; no exception leaves this method.
    try {
        library->save();
    } catch (const Error &error) {
        if (m_context.notices)
            m_context.notices->showToast(error.message(), PageNotice::Kind::error);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window is quitting, with the same question when work would
    // be interrupted; the window only goes away when the application ends,
    // so a declined quit keeps it on screen. Once the quit is decided the
    // close goes through: refusing it then would make Qt abandon its quit.
    if (m_closeAllowed) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Until m_closeAllowed is true, every close request is ignored and turned into a call to the
    // quit action.
    event->ignore();
    if (m_actions.quit)
        m_actions.quit();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The timer only starts once the window is built and shown, so the initial sizing in present()
    // never triggers a save.
    if (m_built && isVisible())
        m_resizeSettled->start(resizeSettleTime);
}

// Keeps the toggle and the divider placed as the panes change. The event is always passed on, so
// the watched widgets still handle it.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (watched == m_content && (type == QEvent::Resize || type == QEvent::Move))
        placeToggle();
    else if (watched == m_sidebarPanel && type == QEvent::Resize)
        placeDivider();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::placeToggle()
{
    if (!m_toggle || !m_content)
        return;
    const QRect main = m_content->geometry();
    const bool mirrored = m_shell && m_shell->mirrors();
    // The toggle sits 6 px in from the content pane's leading edge. With the content at x=220 and
    // 800 wide, right() is 1019, so mirrored x = 1020−6−28 = 986; otherwise x is 226.
    const int x = mirrored ? main.right() + 1 - 6 - m_toggle->width() : main.x() + 6;
    m_toggle->move(x, main.y() + 3);
    // The toggle is a child of the shell and overlaps the content pane, so it is raised to stay
    // above it.
    m_toggle->raise();
}

void MainWindow::placeDivider()
{
    if (!m_divider || !m_sidebarPanel)
        return;
    // Along the edge that faces the page pane.
    const bool mirrored = m_shell && m_shell->mirrors();
    // A 1 px column as tall as the panel. It sits at x=0 when mirrored and at the last column
    // otherwise.
    m_divider->setGeometry(mirrored ? 0 : m_sidebarPanel->width() - 1, 0, 1, m_sidebarPanel->height());
    m_divider->raise();
}

// Shows an error screen without a library. buildWindow is safe to call here, and because
// updateSidebar needs a library, the sidebar stays empty and the mirroring is done here instead.
void MainWindow::showStartFailure(const QString &message)
{
    buildWindow();
    // Without a library there is nothing to collapse the sidebar for.
    m_toggle->hide();
    if (Localization::isRightToLeft(Localization::current())) {
        m_shell->setMirrors(true);
        m_shell->layoutPanes();
        placeDivider();
    }
    ThemedLabel *title = label(QStringLiteral("无法读取本机记录"), 24, true, UITheme::text());
    ThemedLabel *detail = label(message, 14, false, UITheme::danger());
    detail->setWraps(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The button holds its own copy of the quit action, so it does not depend on this window.
    auto quit = m_actions.quit;
    auto *button = new ActionButton(QStringLiteral("退出"), {}, false, std::nullopt, std::nullopt, [quit] {
        if (quit)
            quit();
    });
    button->setObjectName(QStringLiteral("startFailure.quit"));
    // The title, the selectable danger-coloured message and the quit button are stacked with 24 px
    // between them.
    StackView *column = stack({title, detail, button}, true, 24);
    column->setObjectName(QStringLiteral("startFailure"));
    // Full width, so the message wraps at the pane's width rather than at its own guess.
    column->setAlignment(StackView::Alignment::fill);
    column->setPacksToStart(true);
    pin(column, m_content, EdgeInsets{40, 40, 40, 40});
}

// Menu -------------------------------------------------------------------

void MainWindow::installMenu()
{
    QMenuBar *bar = menuBar();
    // Clearing the bar first means that calling this again rebuilds the menus instead of adding
    // duplicates.
    bar->clear();
    QPointer<MainWindow> self(this);

    QMenu *application = bar->addMenu(QString::fromLatin1(app::applicationName));
    QAction *about = application->addAction(L(QStringLiteral("关于 Korvel")));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
    application->addSeparator();
    QAction *quit = application->addAction(L(QStringLiteral("退出 Korvel")));
    quit->setObjectName(QStringLiteral("menu.quit"));
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Each menu handler goes through a guarded pointer and checks that the action is set, so an
    // unset action makes the item do nothing.
    connect(quit, &QAction::triggered, this, [self] {
        if (self && self->m_actions.quit)
            self->m_actions.quit();
    });

    QMenu *file = bar->addMenu(L(QStringLiteral("文件")));
    QAction *choose = file->addAction(L(QStringLiteral("选择图片…")));
    choose->setObjectName(QStringLiteral("menu.chooseImages"));
    choose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(choose, &QAction::triggered, this, [self] {
        if (self && self->m_actions.chooseImages)
            self->m_actions.chooseImages();
    });

    // Editing goes to whichever text field has the focus.
    struct EditEntry
    {
        const char *title;
        const char *method;
        Qt::Key key;
    };
    // Each method name must name an argument-free slot or invokable method; editAction looks it up
    // on the focused widget at trigger time.
    static const EditEntry editEntries[] = {
        {"撤销", "undo", Qt::Key_Z}, {"剪切", "cut", Qt::Key_X},       {"拷贝", "copy", Qt::Key_C},
        {"粘贴", "paste", Qt::Key_V}, {"全选", "selectAll", Qt::Key_A},
    };
    QMenu *edit = bar->addMenu(L(QStringLiteral("编辑")));
    for (const EditEntry &entry : editEntries) {
        QAction *action = edit->addAction(L(QString::fromUtf8(entry.title)));
        action->setObjectName(QStringLiteral("menu.") + QString::fromLatin1(entry.method));
        action->setShortcut(QKeySequence(Qt::CTRL | entry.key));
        // The name points into the static table, so the lambda may keep the pointer for as long as
        // the action exists.
        const char *method = entry.method;
        connect(action, &QAction::triggered, this, [self, method] {
            if (self)
                self->editAction(method);
        });
    }

    // A right-to-left interface reads its menu bar from the right. The menus
    // are windows of their own, which do not inherit the bar's direction.
    const Qt::LayoutDirection direction = TextLine::interfaceDirection();
    bar->setLayoutDirection(direction);
    for (QMenu *menu : {application, file, edit})
        menu->setLayoutDirection(direction);
}

void MainWindow::editAction(const char *method)
{
    // Builds a signature such as "undo()" and calls the method only if the focused widget's
    // meta-object has it, so widgets without it ignore the command.
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return;
    const QByteArray signature = QByteArray(method) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(focus, method);
}

void MainWindow::showAbout()
{
    // The box deletes itself when closed, and open() shows it without blocking this call.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setLayoutDirection(TextLine::interfaceDirection());
    box->setWindowTitle(L(QStringLiteral("关于 Korvel")));
    box->setTextFormat(Qt::PlainText);
    // Fills in the application name, the version and then the build, in that order.
    box->setText(QStringLiteral("%1 %2 (Build %3)")
                     .arg(QString::fromLatin1(app::applicationName), AppVersion::value)
                     .arg(AppVersion::build));
    box->setIconPixmap(QPixmap(resources::path(QStringLiteral("brand.png"))).scaledToHeight(64, Qt::SmoothTransformation));
    box->open();
}

// Sidebar ----------------------------------------------------------------

void MainWindow::updateSidebar()
{
    // Rebuilds the sidebar only when its (language, collapsed) pair differs from the last build.
    // Otherwise it just sets each button's on state to match the current page. m_sidebarBuilds
    // counts the full rebuilds.
    const auto &library = m_context.state.library;
    if (!m_sidebar || !library)
        return;
    const QString language = Localization::normalize(library->preferences().language);
    const std::pair<QString, bool> configuration{language, m_collapsed};
    const QString &page = m_context.state.page;

    if (m_sidebarConfiguration == configuration) {
        for (auto it = m_navigationButtons.cbegin(); it != m_navigationButtons.cend(); ++it) {
            const bool on = it.key() == page;
            if (it.value()->state() != on)
                it.value()->setState(on); // animates when the motion rules allow
        }
        return;
    }
    m_sidebarConfiguration = configuration;
    ++m_sidebarBuilds;
    m_navigationButtons.clear();
    m_sidebar->clearArrangedSubviews();

    const bool rightToLeft = Localization::isRightToLeft(language);
    // The shell is mirrored only when the text direction actually changes, and the divider and
    // toggle are placed again afterwards.
    if (m_shell && m_shell->mirrors() != rightToLeft) {
        m_shell->setMirrors(rightToLeft);
        m_shell->layoutPanes();
        placeDivider();
        placeToggle();
    }
    if (m_toggle)
        m_toggle->setAccessibilityLabel(L(m_collapsed ? QStringLiteral("展开侧边栏") : QStringLiteral("收起侧边栏")));

    // Brand row.
    auto *brand = new PaintedView(UITheme::clear(), std::nullopt, 0);
    brand->setHoverable(false);
    brand->setObjectName(QStringLiteral("brand"));
    auto *mark = new BrandMark;
    QWidget *row = mark;
    // When collapsed, the mark is centred with equal space on both sides. When expanded, the
    // insets swap sides for right-to-left text.
    EdgeInsets insets{8, 14.6, 24, 14.6};
    if (!m_collapsed) {
        ThemedLabel *name = label(QString::fromLatin1(app::applicationName), 19.2, true, UITheme::text());
        // The Ignored width policy stops a long name from widening the sidebar; the stretch factor
        // gives the name the rest of the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        if (rightToLeft)
            name->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        StackView *line = stack({mark, name}, false, 9);
        line->setStretchFactor(name, 1);
        row = line;
        insets = rightToLeft ? EdgeInsets{8, 0, 24, 10} : EdgeInsets{8, 10, 24, 0};
    } else {
        // A margin-free wrapper layout centres the mark in the narrow collapsed column.
        auto *centred = new QWidget;
        auto *box = new QHBoxLayout(centred);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(mark, 0, Qt::AlignCenter);
        row = centred;
    }
    pin(row, brand, insets);
    m_sidebar->addArrangedSubview(brand);

    for (const PageEntry &entry : pageTable)
        addNavigationButton(QString::fromLatin1(entry.id), QString::fromUtf8(entry.title),
                            QString::fromLatin1(entry.symbol));

    // The expanding spacer takes all spare height, which pushes the settings button to the bottom.
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_sidebar->addArrangedSubview(spacer);
    m_sidebar->setStretchFactor(spacer, 1);

    addNavigationButton(QString::fromLatin1(settingsEntry.id), QString::fromUtf8(settingsEntry.title),
                        QString::fromLatin1(settingsEntry.symbol));
}

void MainWindow::addNavigationButton(const QString &id, const QString &title, const QString &symbol)
{
    QPointer<MainWindow> self(this);
    // Collapsed buttons show only their icon; the title is set as the accessibility label instead,
    // so the button still has a name.
    auto *button = new ActionButton(m_collapsed ? QString() : title, symbol, false, ActionButton::Style::navigation,
                                    36.0, [self, id] {
                                        if (self)
                                            self->navigate(id);
                                    });
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setObjectName(QStringLiteral("navigation.") + id);
    if (m_collapsed)
        button->setAccessibilityLabel(L(title));
    const bool on = id == m_context.state.page;
    button->setState(on);
    // The selection value is set without animation, so newly built buttons appear already in their
    // final state.
    button->selection().moveTo(on ? 1.0 : 0.0, false);
    m_navigationButtons.insert(id, button);
    m_sidebar->addArrangedSubview(button);
}

void MainWindow::navigate(const QString &id) { show(id); }

void MainWindow::toggleSidebar()
{
    if (!m_shell || !m_context.state.library)
        return;
    // The collapsed state is part of updateSidebar's configuration, so the render() below rebuilds
    // the sidebar at its new width.
    m_collapsed = !m_collapsed;
    m_shell->setSidebarWidth(m_collapsed ? collapsedSidebarWidth : expandedSidebarWidth);
    if (m_toggle)
        m_toggle->setAccessibilityLabel(L(m_collapsed ? QStringLiteral("展开侧边栏") : QStringLiteral("收起侧边栏")));
    m_shell->layoutPanes();
    render();
    placeToggle();
}

// Routing ----------------------------------------------------------------

void MainWindow::show(const QString &page)
{
    AppState &state = m_context.state;
    if (page == QLatin1String("price")) {
        if (m_context.modal)
            m_context.modal->closeModal(true);
        // The cached catalog is read from the root folder only while AppState has none; loadPrices
        // then refreshes it after the page has rendered.
        if (!state.priceCatalog)
            state.priceCatalog = PriceCatalogCache::load(
                QDir(m_context.root).filePath(QString::fromLatin1(PriceCatalogCache::fileName)),
                Localization::current());
        state.page = page;
        render();
        if (m_context.purchases)
            m_context.purchases->loadPrices(false);
        return;
    }
    if (page == QLatin1String("settings")) {
        state.page = page;
        if (m_context.modal)
            m_context.modal->closeModal(true);
        render();
        return;
    }
    if (m_context.modal)
        m_context.modal->closeModal(true);
    state.page = page;
    render();
    // Only the history and account pages ask for an account sync, and only after they have
    // rendered.
    if ((page == QLatin1String("history") || page == QLatin1String("account")) && m_context.account)
        m_context.account->syncAccount();
}

void MainWindow::removePage()
{
    if (!m_content)
        return;
    // Hiding a page that holds the focus makes Qt pass the focus on as if Tab
    // had been pressed, and the next button of the window would show the
    // keyboard's focus ring; the content area takes it quietly instead.
    if (QWidget *focused = QApplication::focusWidget(); focused && m_content->isAncestorOf(focused))
        m_content->setFocus(Qt::OtherFocusReason);
    // Detaching each child immediately takes it out of the pane's child list before the deferred
    // deletion, so the new page is built alongside nothing.
    const auto children = m_content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        // The page may be running the very handler that asked for this render.
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

void MainWindow::render()
{
    const auto library = m_context.state.library;
    if (!m_built || !library)
        return;
    const QString page = m_context.state.page;
    // On the first render both flags are false, so there is neither the reveal animation nor a
    // restored scroll position.
    const bool changed = m_renderedPage && *m_renderedPage != page;
    const bool samePage = m_renderedPage && *m_renderedPage == page;
    m_renderedPage = page;
    // The language is set before the sidebar and the page build their text.
    Localization::setLanguage(library->preferences().language);
    updateSidebar();

    // The scroll position is kept only when the same page is rendered again, such as after a state
    // refresh.
    const int keptScroll = samePage && m_pageScroll ? m_pageScroll->verticalScrollBar()->value() : 0;
    removePage();

    QScrollArea *scroll = makePageScroll();
    scroll->setObjectName(QStringLiteral("page.") + page);
    auto *document = new DocumentStack;
    document->setSpacing(0);
    document->setAlignment(StackView::Alignment::fill);
    document->setAutoFillBackground(false);
    scroll->setWidget(document);
    mirrorScrollBar(scroll, document);
    pin(scroll, m_content, EdgeInsets{32, 26, 24, 26});
    m_pageScroll = scroll;

    // The notice slot is the document's first row, so notices sit above the page content;
    // updateNotices fills it.
    StackView *slot = NoticeCenter::makeNoticeSlot();
    document->addArrangedSubview(slot);
    m_pageNoticeSlot = slot;
    if (m_context.notices)
        m_context.notices->updateNotices();

    PageRenderer *renderer = m_pages.value(page, nullptr);
    // A page id with no registered renderer falls back to the settings renderer; if that is
    // missing too, the page stays empty.
    if (!renderer)
        renderer = m_pages.value(QStringLiteral("settings"), nullptr);
    if (renderer)
        renderer->render(document, scroll);
    ++m_renderCount;
    placeToggle();

    // Animates only a switch between pages, not a redraw of the same page.
    if (changed)
        UIMotion::reveal(scroll, 0);
    if (keptScroll > 0)
        keepScroll(scroll, keptScroll);
}

void MainWindow::keepScroll(QScrollArea *scroll, int value)
{
    // The new page has its height only once laid out; until the user scrolls,
    // every growth of the range brings the old position back as far as it goes.
    QScrollBar *bar = scroll->verticalScrollBar();
    // Activating both layouts now gives the scroll bar a maximum that reflects the new content
    // before the first setValue.
    if (QLayout *layout = m_content->layout())
        layout->activate();
    if (QLayout *layout = scroll->widget()->layout())
        layout->activate();
    bar->setValue(std::min(value, bar->maximum()));
    if (bar->value() == value)
        return;
    // Both connections live in one shared pair, so either lambda can disconnect both. With a kept
    // 900 and a first maximum of 400, the bar sits at 400 until the range grows to 1200; it then
    // reaches 900 and both connections drop.
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    connections->first = connect(bar, &QScrollBar::rangeChanged, bar, [bar, value, connections](int, int maximum) {
        bar->setValue(std::min(value, maximum));
        if (bar->value() == value) {
            disconnect(connections->first);
            disconnect(connections->second);
        }
    });
    // Any user scroll action ends the restoring, so a later growth of the range cannot pull the
    // view away from the user.
    connections->second = connect(bar, &QScrollBar::actionTriggered, bar, [connections](int) {
        disconnect(connections->first);
        disconnect(connections->second);
    });
}

void MainWindow::refreshTaskRows()
{
    // Nothing is refreshed before the window is built or while a modal is open; otherwise only the
    // current page's renderer refreshes its rows.
    if (!window() || (m_context.modal && m_context.modal->isOpen()))
        return;
    if (PageRenderer *renderer = m_pages.value(m_context.state.page, nullptr))
        renderer->refreshRows();
}

void MainWindow::taskError(const QString &id, const QString &message, Library &library)
{
    HomePage::recordTaskError(m_context.notices, id, message, library);
}

// Engine objects ----------------------------------------------------------

const std::optional<EngineManifest> &MainWindow::engineManifest()
{
    // The manifest is read at most once. A failure is remembered as empty and is not retried.
    if (!m_manifestRead) {
        m_manifestRead = true;
        try {
            m_manifest = EngineManifest::bundled();
        } catch (const Error &) {
            m_manifest.reset();
        }
    }
    return m_manifest;
}

std::shared_ptr<LocalEngine> MainWindow::engine()
{
    if (!m_engine) {
        // The engine folder is <root>/Engine, plus the manifest's version when there is a
        // manifest. It is fixed once the engine is first made.
        QString folder = QDir(m_context.root).filePath(QStringLiteral("Engine"));
        if (const auto &manifest = engineManifest())
            folder = QDir(folder).filePath(manifest->version);
        m_engine = std::make_shared<LocalEngine>(folder);
    }
    return m_engine;
}

EngineInstaller *MainWindow::engineInstaller()
{
    // The installer exists only when there is a manifest. A missing one is remembered, so later
    // calls return null without trying again.
    if (!m_installerMade) {
        m_installerMade = true;
        if (const auto &manifest = engineManifest())
            m_installer = std::make_unique<EngineInstaller>(
                QDir(m_context.root).filePath(QStringLiteral("Engine/") + manifest->version), *manifest);
    }
    return m_installer.get();
}

bool MainWindow::localEngineSupported() const { return LocalEngine::supported(); }

ThumbnailCache *MainWindow::thumbnails()
{
    const auto &library = m_context.state.library;
    if (!library)
        return nullptr;
    const QString folder = QDir(library->directory()).filePath(QStringLiteral("thumbnails"));
    // One cache per library thumbnail folder. When the folder changes, the old cache is moved to
    // m_retiredThumbnails rather than destroyed, so pointers returned earlier stay valid.
    if (m_thumbnails && m_thumbnailDirectory == folder)
        return m_thumbnails.get();
    if (m_thumbnails)
        m_retiredThumbnails.push_back(std::move(m_thumbnails));
    m_thumbnails = std::make_unique<ThumbnailCache>(folder);
    m_thumbnailDirectory = folder;
    return m_thumbnails.get();
}

} // namespace korvel
