#pragma once

#include "Features.h"

#include "foundation/Clock.h"

#include <QHash>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QScrollArea>

#include "toolkit/StackView.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAbstractNativeEventFilter;
class QScrollArea;

namespace korvel {

class ActionButton;
class DropArea;
class PaintedView;
class StackView;
class WindowShell;

// The application's one window: the sidebar with the page navigation, the
// page pane that render() rebuilds for the current page, the main menu and
// the remembered size. It also makes the engine objects and the thumbnail
// cache on first use.
class MainWindow : public QMainWindow, public Pages, public EngineAccess
{
    Q_OBJECT

public:
    // What the window asks of the rest of the application.
    struct Actions
    {
        std::function<void()> quit;
        // The window system destroyed the window without asking it to close
        // (a window manager, `xdotool windowclose`): nobody can answer a
        // question in it any more.
        std::function<void()> lost;
        std::function<void()> chooseImages;
        std::function<void(const QList<QUrl> &)> importURLs;
    };

    static constexpr QSize minimumWindowSize{900, 640};
    static constexpr QSize defaultWindowSize{1060, 768};
    static constexpr QSize sizeWithoutScreen{1400, 860};
    static constexpr int screenMargin = 40;
    static constexpr int expandedSidebarWidth = 184;
    static constexpr int collapsedSidebarWidth = 82;

    MainWindow(AppContext &context, Actions actions);
    ~MainWindow() override;

    // Pages
    QWidget *window() const override;
    void render() override;
    void show(const QString &page) override;
    using QMainWindow::show;
    void refreshTaskRows() override;
    void taskError(const QString &id, const QString &message, Library &library) override;
    void installMenu() override;
    void saveWindowSize() override;

    // EngineAccess
    const std::optional<EngineManifest> &engineManifest() override;
    std::shared_ptr<LocalEngine> engine() override;
    EngineInstaller *engineInstaller() override;
    bool localEngineSupported() const override;
    ThumbnailCache *thumbnails() override;

    // The renderer of a page id; a page without one falls back to "settings".
    void registerPage(const QString &id, PageRenderer *renderer);

    // Creates the shell, sidebar, divider and sidebar toggle. Once.
    void buildWindow();
    bool isBuilt() const { return m_built; }
    // Sizes, centres, shows and activates the window.
    void present();
    // Shows the window as it was (restored when minimised) above the others.
    void bringToFront();
    // Once quitting is decided a close is accepted instead of starting a quit.
    void allowClose() { m_closeAllowed = true; }
    // The page shown when not even the guest library opens: the message and a
    // button that quits.
    void showStartFailure(const QString &message);

    QSize restoredWindowSize() const;
    // The size for a screen area (absent without a screen) and the stored size
    // (absent without a library): at least the minimum, at most the screen
    // minus its margin, unless the screen is smaller than the minimum.
    static QSize restoredWindowSize(std::optional<QSize> screenArea, std::optional<double> savedWidth,
                                    std::optional<double> savedHeight);
    void toggleSidebar();
    bool sidebarCollapsed() const { return m_collapsed; }

    // For the notices and the modal host.
    QWidget *windowContent() const;
    QWidget *contentArea() const;
    StackView *pageNoticeSlot() const { return m_pageNoticeSlot; }

    // What is on screen (for tests and the notices).
    QScrollArea *pageScroll() const { return m_pageScroll; }
    StackView *sidebar() const { return m_sidebar; }
    ActionButton *sidebarToggle() const { return m_toggle; }
    WindowShell *shell() const { return m_shell; }
    const QMap<QString, ActionButton *> &navigationButtons() const { return m_navigationButtons; }
    std::optional<QString> renderedPage() const { return m_renderedPage; }
    int renderCount() const { return m_renderCount; }
    int sidebarBuilds() const { return m_sidebarBuilds; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateSidebar();
    void addNavigationButton(const QString &id, const QString &title, const QString &symbol);
    void navigate(const QString &id);
    void placeToggle();
    void placeDivider();
    void keepScroll(QScrollArea *scroll, int value);
    void removePage();
    void showAbout();
    void editAction(const char *method);

    AppContext &m_context;
    Actions m_actions;
    bool m_built = false;
    bool m_closeAllowed = false;

    WindowShell *m_shell = nullptr;
    PaintedView *m_sidebarPanel = nullptr;
    PaintedView *m_divider = nullptr;
    DropArea *m_content = nullptr;
    StackView *m_sidebar = nullptr;
    ActionButton *m_toggle = nullptr;
    bool m_collapsed = false;
    std::optional<std::pair<QString, bool>> m_sidebarConfiguration;
    QMap<QString, ActionButton *> m_navigationButtons;

    std::optional<QString> m_renderedPage;
    QPointer<QScrollArea> m_pageScroll;
    QPointer<StackView> m_pageNoticeSlot;
    QHash<QString, PageRenderer *> m_pages;
    int m_renderCount = 0;
    int m_sidebarBuilds = 0;

    // Resizes save the size once they have stopped for a moment.
    std::unique_ptr<ClockTimer> m_resizeSettled;
    std::unique_ptr<QAbstractNativeEventFilter> m_lossWatch;

    bool m_manifestRead = false;
    std::optional<EngineManifest> m_manifest;
    std::shared_ptr<LocalEngine> m_engine;
    bool m_installerMade = false;
    std::unique_ptr<EngineInstaller> m_installer;
    std::unique_ptr<ThumbnailCache> m_thumbnails;
    QString m_thumbnailDirectory;
    // Caches of earlier libraries stay alive: thumbnails on their way may still use them.
    std::vector<std::unique_ptr<ThumbnailCache>> m_retiredThumbnails;
};

} // namespace korvel
