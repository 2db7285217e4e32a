/*
 * Builds the settings page from the library's preferences and applies each change the user makes.
 * render lays out cards for file saving, application settings and the local engine, plus a footer,
 * in a column centred at up to 800 points. Each control calls a choose method that writes the
 * preference, saves the library and usually re-renders the whole page. Changes that reach the
 * service or a native dialog run as coroutines holding a session-gate token, and they store their
 * result only if the same library is still loaded. applyAppearance pushes the colour mode and
 * right-to-left mirroring to the window.
 */
#include "SettingsPage.h"

#include "AccountLayout.h"
#include "EngineInstallDialog.h"

#include "commerce/PriceCatalog.h"
#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "model/AppVersion.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Appearance.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Picker.h"
#include "toolkit/Segments.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIFont.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UITheme.h"
#include "toolkit/WindowShell.h"

#include <QBoxLayout>
#include <QDir>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScrollArea>

namespace korvel {

using AccountLayout::flexibleSpacer;

namespace {
// The stored appearance values, in the same order as the appearance picker's entries; the index is
// what links the two.
const QStringList appearances{QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};

// The page column: as wide as the page, at most 800 points, centred. (A
// centring alignment in the layout would give the column its natural width
// instead: a narrow strip in the middle of a wide page.)
class CentredColumn : public QWidget
{
public:
    static constexpr int maximumWidth = 800;

    // The column stretches to any width up to the maximum; beyond that, resizeEvent adds side
    // margins that centre it.
    explicit CentredColumn(QWidget *column)
    {
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        column->setMaximumWidth(maximumWidth);
        column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_layout->addWidget(column, 1, Qt::AlignTop);
        setObjectName(QStringLiteral("settings.page"));
        column->setObjectName(QStringLiteral("settings.column"));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The room beside a full-width column is split evenly between its sides.
        const int spare = std::max(0, width() - maximumWidth);
        // An odd remainder goes to the right. At 1001 wide, spare is 201 and the margins are 100
        // and 101; at 700 wide, both are 0.
        const QMargins margins(spare / 2, 0, spare - spare / 2, 0);
        // Margins are set only when they change, which avoids a relayout on every resize that
        // keeps them the same.
        if (m_layout->contentsMargins() != margins)
            m_layout->setContentsMargins(margins);
    }

private:
    QHBoxLayout *m_layout;
};
} // namespace

SettingsPage::SettingsPage(AppContext &context, EngineInstallDialog &engine, QObject *parent)
    : QObject(parent), m_context(context), m_engine(engine)
{
}

// Saves the whole library. A failure is shown as a toast and returned as false, so callers can
// skip their success messages.
bool SettingsPage::save()
{
    try {
        m_context.state.library->save();
        return true;
    } catch (...) {
        if (m_context.notices)
            m_context.notices->showToast(errorMessage(std::current_exception()), PageNotice::Kind::error);
        return false;
    }
}

void SettingsPage::rerender()
{
    if (m_context.pages)
        m_context.pages->render();
}

QWidget *SettingsPage::heading(const QString &title, bool first)
{
    // Headings after the first get 27 points above them to separate the cards; the first sits
    // flush at the top.
    return AccountLayout::container(AccountLayout::leading(label(title, 13, true, UITheme::text())),
                                    EdgeInsets{first ? 0.0 : 27.0, 0, 13, 0});
}

QWidget *SettingsPage::row(const QString &title, QWidget *control)
{
    // The accessible name is the translated title, while the object name uses the untranslated
    // title as a stable key.
    control->setAccessibleName(L(title));
    control->setObjectName(QStringLiteral("settings.") + title);
    ThemedLabel *caption = label(title, 13, false, UITheme::text());
    // The row's title labels its control (a "labelled by" relation for
    // assistive technologies).
    caption->setBuddy(control);
    auto *line = stack({caption, flexibleSpacer(), control}, false, 20);
    auto *box = new PaintedView(UITheme::clear(), std::nullopt, 0);
    box->setHoverable(true);
    pin(line, box, EdgeInsets{12, 19, 12, 19});
    return box;
}

// Null rows are skipped and a 1-point line goes between the remaining ones: three rows give two
// separators, and a single row gets none.
StackView *SettingsPage::card(const QList<QWidget *> &rows)
{
    auto *column = new StackView(Qt::Vertical);
    column->setAlignment(StackView::Alignment::fill);
    column->setSpacing(0);
    bool first = true;
    for (QWidget *r : rows) {
        if (!r)
            continue;
        if (!first) {
            auto *separator = new PaintedView(UITheme::line(), std::nullopt, 0);
            separator->setFixedHeight(1);
            column->addArrangedSubview(separator);
        }
        column->addArrangedSubview(r);
        first = false;
    }
    auto *box = new PaintedView(UITheme::surface(), UITheme::line(), 12);
    pin(column, box);
    auto *wrapper = new StackView(Qt::Vertical);
    wrapper->setAlignment(StackView::Alignment::fill);
    wrapper->addArrangedSubview(box);
    return wrapper;
}

QWidget *SettingsPage::autosaveFolderLine()
{
    const Preferences &preferences = m_context.state.library->preferences();
    const std::optional<QUrl> &folder = preferences.outputDirectory;
    ThemedLabel *path;
    if (folder) {
        const QString full = QDir::toNativeSeparators(folder->toLocalFile());
        path = AccountLayout::plainLabel(full, 12, false, UITheme::muted());
        // Long paths are shortened in the middle to 560 pixels, keeping both ends visible; the
        // tooltip carries the full path.
        path->setText(path->fontMetrics().elidedText(full, Qt::ElideMiddle, 560));
        path->setToolTip(full);
    } else {
        path = label(QStringLiteral("尚未选择保存目录"), 12, false, UITheme::muted());
    }
    path->setObjectName(QStringLiteral("settings.outputDirectory"));
    auto *choose = new ActionButton(QStringLiteral("选择目录"), {}, false, ActionButton::Style::link, 24.0,
                                    [this] { detach(chooseOutputFolder()); });
    choose->setObjectName(QStringLiteral("settings.chooseDirectory"));
    auto *line = stack({path, flexibleSpacer(), choose}, false, 12);
    return AccountLayout::container(line, EdgeInsets{0, 19, 12, 19});
}

void SettingsPage::render(DocumentStack *page, QScrollArea *)
{
    AppState &state = m_context.state;
    if (!state.library)
        return;
    const Preferences &preferences = state.library->preferences();
    const bool supported = m_context.engines && m_context.engines->localEngineSupported();

    auto *column = new StackView(Qt::Vertical);
    column->setAlignment(StackView::Alignment::fill);
    column->setSpacing(0);

    // File saving.
    column->addArrangedSubview(heading(QStringLiteral("文件保存"), true));
    // The toggle inverts the preference as stored at click time, through the scheduler, not the
    // state it was drawn with.
    auto *autosave = new ActionButton(QString(), {}, false, ActionButton::Style::toggle, 20.0, [this] {
        if (m_context.scheduler && m_context.state.library)
            m_context.scheduler->setAutosave(!m_context.state.library->preferences().autosave);
    });
    autosave->setFixedWidth(34);
    autosave->setState(preferences.autosave);
    QWidget *autosaveRow = row(QStringLiteral("完成后自动保存"), autosave);
    // The folder line appears only while autosave is on, stacked under its toggle so both share
    // one card row.
    if (preferences.autosave) {
        auto *both = stack({autosaveRow, autosaveFolderLine()}, true, 0);
        both->setAlignment(StackView::Alignment::fill);
        autosaveRow = both;
    }
    const bool overwrite = preferences.collisionPolicy == FileCollisionPolicy::overwrite;
    // Index 1 is overwrite and index 0 keeps both files, matching chooseCollisionPolicy.
    auto *collision = new Picker({QStringLiteral("保留两个文件"), QStringLiteral("覆盖")}, overwrite ? 1 : 0, true,
                                 [this](int index) { chooseCollisionPolicy(index); });
    collision->setFixedWidth(190);
    column->addArrangedSubview(card({autosaveRow, row(QStringLiteral("文件重名时"), collision)}));

    // Application settings.
    column->addArrangedSubview(heading(QStringLiteral("应用设置"), false));
    QList<QWidget *> appRows;
    // The mode row exists only where the local engine is supported, and the parallelism row only
    // in offline mode.
    if (supported) {
        const bool offline = preferences.mode == ProcessingMode::offline;
        auto *mode = new Segments({QStringLiteral("在线"), QStringLiteral("离线")}, offline ? 1 : 0,
                                  Segments::Style::compact, {}, QStringLiteral("处理模式"), [this](int index) {
                                      chooseMode(index);
                                      return true;
                                  });
        mode->setFixedWidth(190);
        mode->setToolTip(L(offline ? QStringLiteral("不消耗账户处理次数") : QStringLiteral("使用账户处理次数")));
        appRows << row(QStringLiteral("处理模式"), mode);
        if (offline) {
            QStringList numbers;
            for (int n = 1; n <= 10; ++n)
                numbers << QString::number(n);
            // The entries are 1 to 10, so the index is the value minus 1. A parallelism of 2
            // selects index 1, and the callback adds the 1 back.
            auto *parallel = new Picker(numbers, int(preferences.offlineParallelismValue()) - 1, false,
                                        [this](int index) { chooseParallelism(index + 1); });
            parallel->setFixedWidth(190);
            parallel->setToolTip(L(QStringLiteral("同时运行的离线任务，默认 2 个。并行越多，占用内存与显卡越高。")));
            appRows << row(QStringLiteral("并行处理数量"), parallel);
        }
    }
    QStringList names;
    int selectedLanguage = 0;
    // If the normalised language matches no listed code, the first language stays selected.
    const QString current = Localization::normalize(preferences.language);
    const QList<Localization::Language> &languages = Localization::languages();
    for (int i = 0; i < languages.size(); ++i) {
        names << languages[i].name;
        if (languages[i].code == current)
            selectedLanguage = i;
    }
    auto *language = new Picker(names, selectedLanguage, false, [this](int index) {
        const QList<Localization::Language> &all = Localization::languages();
        if (index >= 0 && index < all.size())
            chooseLanguage(all[index].code);
    });
    language->setFixedWidth(190);
    // Each language's name in its own script's face: without it, Chinese
    // names fall back to whichever CJK face comes first and are drawn with
    // Japanese shapes.
    const QFont base = QGuiApplication::font();
    for (int i = 0; i < languages.size(); ++i) {
        QFont face = language->font();
        QStringList families = UIFont::languageFamilies(languages[i].code);
        // The language's own families come first, followed by the application's families not
        // already listed, so other text still falls back to the usual faces.
        for (const QString &family : base.families().isEmpty() ? QStringList{base.family()} : base.families())
            if (!families.contains(family))
                families << family;
        face.setFamilies(families);
        language->setItemData(i, face, Qt::FontRole);
    }
    appRows << row(QStringLiteral("语言"), language);
    auto *appearance = new Picker({QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")},
                                  std::max<int>(0, int(appearances.indexOf(preferences.appearance))), true,
                                  [this](int index) { chooseAppearance(index); });
    appearance->setFixedWidth(190);
    appRows << row(QStringLiteral("外观"), appearance);
    // The region picker is offered only while an account is signed in.
    if (state.account) {
        auto *region = new Picker({QStringLiteral("中国"), QStringLiteral("美国")}, preferences.regionUS ? 1 : 0, true,
                                  [this](int index) { chooseRegion(index == 1); });
        region->setFixedWidth(190);
        appRows << row(QStringLiteral("服务器区域"), region);
    }
    column->addArrangedSubview(card(appRows));

    // The local engine.
    column->addArrangedSubview(heading(QStringLiteral("本机放大"), false));
    // Unsupported machines get a fixed row in place of the engine controls.
    column->addArrangedSubview(card({supported ? m_engine.engineRow() : EngineInstallDialog::engineUnsupportedRow()}));

    // Footer.
    auto *check = new ActionButton(QStringLiteral("检查更新"), {}, false, ActionButton::Style::link, 32.0, [this] {
        if (m_context.updates)
            m_context.updates->checkForUpdates(true);
    });
    check->setObjectName(QStringLiteral("settings.checkUpdate"));
    // The update checker is handed this button, which is recreated on each render.
    if (m_context.updates)
        m_context.updates->setSettingsButton(check);
    // Reads as AppVersion::value followed by " (Build N)", where N is the build number.
    const QString version = QString(AppVersion::value) + QStringLiteral(" (Build ") + QString::number(AppVersion::build) +
                            QLatin1Char(')');
    auto *footer = stack({label(QStringLiteral("Korvel Desktop"), 12, false, UITheme::muted()), flexibleSpacer(),
                          AccountLayout::plainLabel(version, 12, false, UITheme::muted()), check},
                         false, 12);
    column->addArrangedSubview(AccountLayout::container(footer, EdgeInsets{24, 0, 0, 0}));

    page->addArrangedSubview(new CentredColumn(column));
}

void SettingsPage::chooseCollisionPolicy(int index)
{
    if (!m_context.state.library)
        return;
    m_context.state.library->preferences().collisionPolicy =
        index == 1 ? FileCollisionPolicy::overwrite : FileCollisionPolicy::keepBoth;
    save();
    rerender();
}

void SettingsPage::chooseMode(int index)
{
    if (!m_context.state.library)
        return;
    const bool offline = index == 1;
    m_context.state.library->preferences().mode = offline ? ProcessingMode::offline : ProcessingMode::online;
    save();
    rerender();
    // Switching to offline without an available engine starts its installation at once; the
    // preference is already saved either way.
    if (offline && !m_engine.engineAvailable())
        m_engine.startEngineInstall();
}

void SettingsPage::chooseParallelism(int value)
{
    if (!m_context.state.library)
        return;
    // Saved without re-rendering, so the page is not rebuilt.
    m_context.state.library->preferences().offlineParallelism = value;
    save();
}

void SettingsPage::chooseLanguage(const QString &code)
{
    AppState &state = m_context.state;
    if (!state.library)
        return;
    // The language is applied to the interface even if the save that follows fails.
    state.library->preferences().language = code;
    Localization::setLanguage(code);
    save();
    // Only an already loaded price catalogue is reloaded for the new language.
    if (state.priceCatalog)
        state.priceCatalog = PriceCatalogCache::load(m_context.root + QLatin1Char('/') +
                                                         QString::fromLatin1(PriceCatalogCache::fileName),
                                                     Localization::current());
    // Appearance is reapplied so that right-to-left mirroring follows the new language, and the
    // menu is installed again before the page is redrawn.
    applyAppearance();
    if (m_context.pages)
        m_context.pages->installMenu();
    rerender();
}

void SettingsPage::chooseAppearance(int index)
{
    // Out-of-range indices are ignored, leaving the preference as it was.
    if (!m_context.state.library || index < 0 || index >= appearances.size())
        return;
    m_context.state.library->preferences().appearance = appearances[index];
    save();
    applyAppearance();
}

void SettingsPage::chooseRegion(bool us)
{
    if (!m_context.scheduler)
        return;
    const std::optional<QString> token = m_context.scheduler->operation();
    // Without a token nothing is sent and the preference stays as stored.
    if (!token)
        return;
    detach(changeRegion(us, *token));
}

QCoro::Task<void> SettingsPage::changeRegion(bool us, QString token)
{
    QPointer<SettingsPage> self(this);
    AppContext &context = m_context;
    const std::shared_ptr<Library> library = context.state.library;
    std::exception_ptr failure;
    try {
        co_await context.api.setRegion(us);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure the page is redrawn from the unchanged preference, so the region picker
    // returns to the stored value.
    if (self) {
        if (failure) {
            rerender();
            if (context.notices)
                context.notices->showToast(errorMessage(failure), PageNotice::Kind::error);
        } else if (library && library == context.state.library) {
            library->preferences().regionUS = us;
            const bool saved = save();
            rerender();
            // The success toast is withheld when saving failed, because save already showed its
            // error.
            if (saved && context.notices)
                context.notices->showToast(QStringLiteral("服务器区域已保存"), PageNotice::Kind::success);
        }
    }
    context.sessionGate.endOperation(token);
}

QCoro::Task<void> SettingsPage::chooseOutputFolder()
{
    QPointer<SettingsPage> self(this);
    AppContext &context = m_context;
    // One folder chooser at a time, and none during an account change: the
    // token keeps the change out until the answer is stored in the library
    // it was asked for.
    if (!context.dialogs || !context.scheduler || m_choosingFolder || context.state.choosingAutosave)
        co_return;
    const std::optional<QString> token = context.scheduler->operation();
    if (!token)
        co_return;
    // Set only after a token was granted, so a refused token leaves no flag set.
    m_choosingFolder = true;
    const std::shared_ptr<Library> library = context.state.library;
    QWidget *parent = context.pages ? context.pages->window() : nullptr;
    const QString title = QStringLiteral("选择目录");
    const std::optional<QString> folder = co_await context.dialogs->chooseDirectory(parent, title);
    if (self) {
        m_choosingFolder = false;
        // A cancelled or empty answer stores nothing, as does an answer arriving after the library
        // changed.
        if (folder && !folder->isEmpty() && library && library == context.state.library) {
            library->preferences().outputDirectory = QUrl::fromLocalFile(*folder);
            save();
            rerender();
        }
    }
    // Reached whether or not this page survived the dialog, so the token always ends.
    context.sessionGate.endOperation(*token);
}

void SettingsPage::applyAppearance()
{
    const std::shared_ptr<Library> &library = m_context.state.library;
    const QString stored = library ? library->preferences().appearance : QStringLiteral("system");
    // Any stored value other than system or dark selects light; without a library the system
    // setting is used.
    Appearance::Mode mode = Appearance::Mode::light;
    if (stored == QLatin1String("system"))
        mode = Appearance::Mode::system;
    else if (stored == QLatin1String("dark"))
        mode = Appearance::Mode::dark;
    Appearance::instance().setMode(mode);

    // Right-to-left is the toolkit's reversal of horizontal stacks plus the
    // mirrored window shell; Qt's own layout direction stays left to right.
    const bool rightToLeft = Localization::normalize(Localization::current()) == QLatin1String("ar");
    QWidget *window = m_context.pages ? m_context.pages->window() : nullptr;
    if (!window)
        return;
    if (auto *shell = window->findChild<WindowShell *>()) {
        shell->setMirrors(rightToLeft);
        shell->layoutPanes();
    }
    // Activating the top layout makes the mirrored pane arrangement take effect now.
    if (window->layout())
        window->layout()->activate();
}

} // namespace korvel
