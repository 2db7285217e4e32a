/*
 * Renders each widget kind for every row that addLookRows supplies (a dark flag and a language),
 * saves the pictures, and checks a few pixels and positions per kind. kinds() returns named
 * builders that make fresh widget trees, most of them wrapped by onBackground in a padded
 * background view of fixed size. The test slot applies the look, builds each kind, grabs it while
 * shown, saves the image under the kind's name, and probes colours at points mapped from child
 * widgets found by object name or type. button() gives each button the object name the checks
 * later search for. initTestCase must prepare the renderings before any row runs, and
 * cleanupTestCase restores the look afterwards.
 */
#include "Renderings.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Appearance.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/DropArea.h"
#include "toolkit/Layout.h"
#include "toolkit/LoginInput.h"
#include "toolkit/ModalBackdrop.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/NoticeBanner.h"
#include "toolkit/Picker.h"
#include "toolkit/Segments.h"
#include "toolkit/StackView.h"
#include "toolkit/SymbolImageView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/Thumbnail.h"
#include "toolkit/ToastCard.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "toolkit/WindowShell.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace korvel;
using namespace korvel::test;
using Style = ActionButton::Style;

namespace {
// Each widget kind on a plain background, built fresh for every appearance and language.
struct Kind
{
    // Used as the saved image's name and as the failure message when the grab comes back empty.
    QString name;
    // Returns a new parentless widget that the caller owns. It is called again for each row, so
    // theme colours are read after that row's look is applied.
    std::function<QWidget *()> build;
};

// Pins content inside a PaintedView filled with the current background colour, with 16 points on
// every side, then sizes the frame. For example, 640×250 leaves 608×218 for the content.
QWidget *onBackground(QWidget *content, QSize size)
{
    auto *frame = new PaintedView(UITheme::background(), std::nullopt, 0);
    pin(content, frame, EdgeInsets{16, 16, 16, 16});
    frame->resize(size);
    return frame;
}

// Names the button "style", then int(style), then "on" when on. The checks look up "style0",
// "style1", "style4on" and "style9on". Names can repeat, such as the two unselected navigation
// buttons, and findChild then returns the first match.
ActionButton *button(const QString &title, const QString &symbol, Style style, bool on = false)
{
    auto *b = new ActionButton(title, symbol, false, style);
    // Called even when on is false, so every button gets an explicit state.
    b->setState(on);
    b->setObjectName(QStringLiteral("style%1%2").arg(int(style)).arg(on ? QStringLiteral("on") : QString()));
    return b;
}

// Builders run lazily, so nothing is created until a row calls build().
QList<Kind> kinds()
{
    return {
        {QStringLiteral("buttons"),
         [] {
             auto *column = new StackView(Qt::Vertical);
             column->setSpacing(10);
             column->setAlignment(StackView::Alignment::leading);
             column->addArrangedSubview(stack({button(QStringLiteral("开始放大"), QStringLiteral("viewfinder"), Style::primary),
                                               button(QStringLiteral("清除队列"), QStringLiteral("trash"), Style::standard),
                                               button(QStringLiteral("批量放大下面的照片"), {}, Style::link),
                                               button(QStringLiteral("×"), {}, Style::icon)},
                                              false, 10));
             column->addArrangedSubview(stack({button(QStringLiteral("图片放大"), QStringLiteral("viewfinder"), Style::navigation, true),
                                               button(QStringLiteral("放大记录"), QStringLiteral("clock.arrow.circlepath"), Style::navigation),
                                               button(QStringLiteral("账户"), {}, Style::tab, true),
                                               button(QStringLiteral("设置"), {}, Style::tab)},
                                              false, 10));
             // The choice, check, checkLabel and toggle buttons share one row; the toggle check
             // finds the on switch here by its name "style9on".
             auto *choiceOff = button(QStringLiteral("照片"), QStringLiteral("photo"), Style::choice);
             auto *choiceOn = button(QStringLiteral("插画"), {}, Style::choice, true);
             auto *checkOn = button({}, {}, Style::check, true);
             auto *checkOff = button({}, {}, Style::check);
             auto *labelOn = button(QStringLiteral("300 DPI"), {}, Style::checkLabel, true);
             auto *toggleOn = button({}, {}, Style::toggle, true);
             auto *toggleOff = button({}, {}, Style::toggle);
             column->addArrangedSubview(stack({choiceOff, choiceOn, checkOn, checkOff, labelOn, toggleOn, toggleOff}, false, 10));
             // Busy, disabled and badged are set after construction so each state is drawn on an
             // otherwise ordinary button.
             auto *busy = button(QStringLiteral("下载"), {}, Style::standard);
             busy->setBusy(true);
             auto *disabled = button(QStringLiteral("重试"), QStringLiteral("arrow.counterclockwise"), Style::standard);
             disabled->setEnabled(false);
             auto *badged = button(QStringLiteral("套餐购买"), QStringLiteral("creditcard"), Style::navigation);
             badged->setBadge(QStringLiteral("Pro"));
             // 184 is the same width the shell check expects of the sidebar.
             badged->setFixedWidth(184);
             column->addArrangedSubview(stack({busy, disabled, badged}, false, 10));
             return onBackground(column, QSize(640, 250));
         }},
        {QStringLiteral("segments"),
         [] {
             auto *column = new StackView(Qt::Vertical);
             column->setSpacing(12);
             // Selected index 1. The check indexes buttons 0 and 3 of the first Segments it finds,
             // so this one needs its four segments.
             column->addArrangedSubview(new Segments({QStringLiteral("2×"), QStringLiteral("4×"), QStringLiteral("8×"), QStringLiteral("16×")}, 1));
             column->addArrangedSubview(new Segments({QStringLiteral("照片"), QStringLiteral("插画")}, 0, Segments::Style::large,
                                                     {QStringLiteral("photo"), QStringLiteral("photo.on.rectangle.angled")}));
             column->addArrangedSubview(new Segments({QStringLiteral("在线"), QStringLiteral("本机")}, 1, Segments::Style::compact));
             // The callback ignores the choice; only the drawing matters here.
             column->addArrangedSubview(new Picker({QStringLiteral("保留两者"), QStringLiteral("覆盖")}, 0, true, [](int) {}));
             return onBackground(column, QSize(420, 230));
         }},
        {QStringLiteral("notices"),
         [] {
             auto *column = new StackView(Qt::Vertical);
             column->setSpacing(10);
             column->setAlignment(StackView::Alignment::fill);
             column->addArrangedSubview(new NoticeBanner({QStringLiteral("购买已完成，套餐已生效。"), PageNotice::Kind::success}, [] {}));
             column->addArrangedSubview(new NoticeBanner({QStringLiteral("正在切换账户，请稍后再试"), PageNotice::Kind::info}, [] {}));
             // The check takes the last NoticeBanner, which is this error one; its markup and long
             // text test plain-text display and wrapping.
             column->addArrangedSubview(new NoticeBanner({QStringLiteral("<b>服务暂时不可用</b>，请稍后重试。这是一条很长的消息，用来检查换行是否按词进行，并且没有行数限制。"),
                                                          PageNotice::Kind::error}, [] {}));
             // Toasts are placed by hand in a plain widget rather than laid out by the column.
             auto *toasts = new QWidget;
             int y = 0;
             for (auto kind : {PageNotice::Kind::info, PageNotice::Kind::success, PageNotice::Kind::error}) {
                 auto *toast = new ToastCard(QStringLiteral("已保存到下载文件夹"), kind, toasts);
                 // Each toast gets its natural card size plus the shadow margin on both sides, so
                 // the shadow is not clipped.
                 toast->setGeometry(0, y, toast->naturalCardWidth() + 2 * ToastCard::shadowMargin,
                                    toast->cardHeight() + 2 * ToastCard::shadowMargin);
                 // y accumulates heights, so the toasts sit one under the next without overlap.
                 y += toast->height();
             }
             // A fixed height equal to the stacked toasts makes the column reserve room for them.
             toasts->setFixedHeight(y);
             column->addArrangedSubview(toasts);
             return onBackground(column, QSize(460, 400));
         }},
        {QStringLiteral("inputs"),
         [] {
             auto *column = new StackView(Qt::Vertical);
             column->setSpacing(12);
             column->setAlignment(StackView::Alignment::fill);
             auto *mail = new LoginInput(QStringLiteral("邮箱"), QStringLiteral("邮箱地址"), false);
             auto *password = new LoginInput(QStringLiteral("密码"), QStringLiteral("密码"), true);
             // The password field holds text so the drawing of its entered state is captured; the
             // mail field stays empty.
             password->field()->setText(QStringLiteral("secret"));
             column->addArrangedSubview(mail);
             column->addArrangedSubview(password);
             auto *drop = new DropArea(UITheme::surface(), UITheme::line(), 12);
             drop->setDashed(true);
             drop->setFixedHeight(80);
             // Dashed and highlighted together show the drop area's active look.
             drop->setDropHighlighted(true);
             column->addArrangedSubview(drop);
             return onBackground(column, QSize(360, 220));
         }},
        {QStringLiteral("empty-state"),
         [] {
             auto *empty = emptyState(QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("登录后查看放大记录"),
                                      new ActionButton(QStringLiteral("登录"), {}, true), 2);
             return onBackground(empty, QSize(420, 320));
         }},
        {QStringLiteral("shell"),
         [] {
             // The sidebar and main area are built separately and handed to WindowShell, which
             // positions them.
             auto *side = new PaintedView(UITheme::sidebar(), std::nullopt, 0);
             auto *nav = stack({button(QStringLiteral("图片放大"), QStringLiteral("viewfinder"), Style::navigation, true),
                                button(QStringLiteral("放大记录"), QStringLiteral("clock.arrow.circlepath"), Style::navigation),
                                button(QStringLiteral("套餐购买"), QStringLiteral("creditcard"), Style::navigation),
                                button(QStringLiteral("账户信息"), QStringLiteral("person"), Style::navigation)},
                               true, 4);
             nav->setAlignment(StackView::Alignment::fill);
             for (QWidget *entry : nav->arrangedSubviews())
                 entry->setFixedWidth(184 - 20); // as wide as the sidebar, as the shell makes them
             // The large bottom inset leaves the lower sidebar empty, so the entries keep their
             // own heights.
             pin(nav, side, EdgeInsets{40, 10, 200, 10});
             auto *main = new PaintedView(UITheme::background(), std::nullopt, 0);
             auto *row = new QWidget;
             auto *rowStack = stack({new Thumbnail(QUrl(QStringLiteral("https://files.example/a.png")), 62, nullptr),
                                     label(QStringLiteral("IMG_2041.jpg"), 13, true, UITheme::text()),
                                     label(QStringLiteral("待处理"), 12, false, UITheme::muted()),
                                     new ActionButton(QStringLiteral("放大"), QStringLiteral("viewfinder"), false, std::nullopt, 32.0)},
                                    false, 12);
             pin(rowStack, row, EdgeInsets{0, 0, 0, 0});
             pin(row, main, EdgeInsets{30, 24, 330, 24});
             auto *shell = new WindowShell(side, main);
             // Mirroring follows the current language, so the check expects the sidebar on the
             // right in Arabic.
             shell->setMirrors(Localization::isRightToLeft(Localization::current()));
             shell->resize(720, 440);
             return shell;
         }},
        {QStringLiteral("modal"),
         [] {
             // Every geometry below is absolute inside 560×360. The modal check reads fixed pixel
             // coordinates that depend on these numbers.
             auto *window = new PaintedView(UITheme::background(), std::nullopt, 0);
             window->resize(560, 360);
             auto *page = new PaintedView(UITheme::background(), std::nullopt, 0, window);
             page->setGeometry(window->rect());
             // The upgrade-coloured strip at 20,20, 520×40 is what the check at (280, 40) expects
             // to see through the veil.
             auto *strip = new PaintedView(UITheme::upgrade(), std::nullopt, 6, page);
             strip->setGeometry(20, 20, 520, 40);
             // The backdrop covers the whole window and receives page as its first argument. The
             // card is its child, so the card sits above the veil.
             auto *backdrop = new ModalBackdrop(page, window);
             backdrop->setGeometry(window->rect());
             auto *card = new PaintedView(UITheme::background(), std::nullopt, 12, backdrop);
             // 130 + 300 + 130 = 560 and 90 + 180 + 90 = 360, so the card is centred. The
             // veil-only probe at (10, 340) lies outside both card and strip.
             card->setGeometry(130, 90, 300, 180);
             auto *content = stack({label(QStringLiteral("退出 Korvel？"), 16, true, UITheme::text()),
                                    new ActionButton(QStringLiteral("退出"), {}, true)},
                                   true, 16);
             pin(content, card, EdgeInsets{24, 24, 24, 24});
             return window;
         }},
        {QStringLiteral("icons"),
         [] {
             QList<QWidget *> icons;
             for (const char *name : {"checkmark", "photo", "sidebar.left", "gearshape", "clock", "viewfinder",
                                      "checkmark.circle", "exclamationmark.triangle", "xmark", "plus",
                                      "photo.on.rectangle.angled", "trash", "folder", "arrow.counterclockwise",
                                      "clock.arrow.circlepath", "arrow.down.to.line", "globe", "arrow.down.doc",
                                      "creditcard", "person"}) {
                 auto *icon = new SymbolImageView(QString::fromLatin1(name), UITheme::text(), 24);
                 icon->setFixedSize(28, 28);
                 // The symbol name doubles as the object name, so a single icon can be found in
                 // the rendering.
                 icon->setObjectName(QString::fromLatin1(name));
                 icons << icon;
             }
             // mid(0, 10) and mid(10) split the twenty icons into two rows of ten.
             auto *grid = stack({stack(icons.mid(0, 10), false, 8), stack(icons.mid(10), false, 8)}, true, 8);
             return onBackground(grid, QSize(400, 110));
         }},
    };
}

// Prepends '#' so QColor parses six-digit hex.
QColor hex(const char *text) { return QColor(QString::fromLatin1("#") + QString::fromLatin1(text)); }

// Default tolerance 3 per colour channel; the modal check allows 4 and the shell scan 40.
bool near(const QColor &a, const QColor &b, int tolerance = 3) { return colorsNear(a, b, tolerance); }
} // namespace

// Uses a ManualClock, so anything timed in the widgets does not depend on wall-clock time.
class RenderingsTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    void initTestCase()
    {
        // Must succeed before any row runs; the later steps rely on the preparation done here.
        QVERIFY(prepareRenderings(m_clock));
    }
    // Undoes the look changes applied by each row.
    void cleanupTestCase() { restoreLook(); }

    void everyKindInBothAppearancesAndArabic_data()
    {
        addLookRows();
    }
    void everyKindInBothAppearancesAndArabic()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        // Applied before any build, because the builders read theme colours and the current
        // language when they run.
        applyLook(dark, language);
        const bool arabic = language == QLatin1String("ar");
        for (const Kind &kind : kinds()) {
            // unique_ptr deletes each kind's whole tree before the next one is built.
            std::unique_ptr<QWidget> widget(kind.build());
            // A null image fails the row with the kind's name in the message.
            const QImage image = grabShown(widget.get());
            QVERIFY2(!image.isNull(), qPrintable(kind.name));
            QVERIFY(saveRendering(image, kind.name));

            if (kind.name == QLatin1String("buttons")) {
                // A primary button's fill at its left edge is the accent; a standard one's is the background.
                auto *primary = widget->findChild<ActionButton *>(QStringLiteral("style1"));
                // Probes 4 points in from the left at half height. The fill is sampled there in
                // both directions.
                const QPoint p = primary->mapTo(widget.get(), QPoint(4, primary->height() / 2));
                QVERIFY(near(image.pixelColor(p), dark ? hex("ededf0") : hex("242428")));
                auto *standard = widget->findChild<ActionButton *>(QStringLiteral("style0"));
                const QPoint s = standard->mapTo(widget.get(), QPoint(4, standard->height() / 2));
                QVERIFY(near(image.pixelColor(s), dark ? hex("1c1c1e") : hex("ffffff")));
                // A selected navigation entry sits on the `selected` fill.
                auto *nav = widget->findChild<ActionButton *>(QStringLiteral("style4on"));
                const QPoint n = nav->mapTo(widget.get(), QPoint(4, nav->height() / 2));
                QVERIFY(near(image.pixelColor(n), dark ? hex("303034") : hex("eaeaec")));
                // An on switch: accent track behind the knob (its knob on the right, or on the left in Arabic).
                auto *toggle = widget->findChild<ActionButton *>(QStringLiteral("style9on"));
                // Probes the end away from the knob, 5 points in from that edge and 10 down, so
                // the pixel shows the track rather than the knob.
                const QPoint t = toggle->mapTo(widget.get(), QPoint(arabic ? toggle->width() - 5 : 5, 10));
                QVERIFY(near(image.pixelColor(t), dark ? hex("ededf0") : hex("242428")));
            } else if (kind.name == QLatin1String("segments")) {
                auto *segments = widget->findChild<Segments *>();
                // One point below the top at the horizontal middle, so the probe lands on the
                // track.
                const QPoint track = segments->mapTo(widget.get(), QPoint(segments->width() / 2, 1));
                QVERIFY(near(image.pixelColor(track), dark ? hex("303033") : hex("f0f0f2")));
                // Arabic puts the first segment at the right end.
                const auto &b = segments->buttons();
                // True exactly when the first segment lies right of the fourth, which must happen
                // only for Arabic.
                QCOMPARE(b[0]->mapTo(widget.get(), QPoint()).x() > b[3]->mapTo(widget.get(), QPoint()).x(),
                         language == QLatin1String("ar"));
            } else if (kind.name == QLatin1String("notices")) {
                // findChildren lists the banners in insertion order, so last() is the error
                // banner.
                auto *banner = widget->findChildren<NoticeBanner *>().last();
                const QPoint f = banner->mapTo(widget.get(), QPoint(4, banner->height() / 2));
                QVERIFY(near(image.pixelColor(f), dark ? hex("372b28") : hex("fbefeb")));
                // Service text stays text: the markup is shown, not applied.
                QVERIFY(banner->messageLabel()->text().startsWith(QStringLiteral("<b>")));
                // Together with the check above, the raw "<b>" survives as text instead of being
                // applied as bold.
                QCOMPARE(banner->messageLabel()->textFormat(), Qt::PlainText);
            } else if (kind.name == QLatin1String("modal")) {
                // White page under the 30 % black veil; the blurred blue strip still shows through.
                QVERIFY(near(image.pixelColor(10, 340), dark ? QColor(20, 20, 21) : QColor(178, 178, 178), 4));
                // Under the veil the strip must still read as blue: its blue channel exceeds its
                // red by more than 20.
                const QColor strip = image.pixelColor(280, 40);
                QVERIFY(strip.blue() > strip.red() + 20);
            } else if (kind.name == QLatin1String("shell")) {
                // The shell kind's builder returns the WindowShell itself, not a background frame.
                auto *shell = static_cast<WindowShell *>(widget.get());
                // In Arabic the sidebar moves to the right: x = 720 − 184 = 536.
                QCOMPARE(shell->side()->x(), language == QLatin1String("ar") ? 720 - 184 : 0);
                // The selected entry's icon and title start 13 points from the sidebar's leading edge.
                auto *nav = widget->findChild<ActionButton *>(QStringLiteral("style4on"));
                const QRect area(nav->mapTo(widget.get(), QPoint(0, 0)), nav->size());
                // The reference fill is sampled 3 points below the entry's top at its centre,
                // where no icon or text is drawn.
                const QColor fill = image.pixelColor(area.center().x(), area.top() + 3);
                // Start inverted (left at the right edge, right at the left edge) so any inked
                // pixel narrows them. If nothing is inked, the insets stay large and the check
                // fails.
                int left = area.right();
                int right = area.left();
                // Skips 4 points top and bottom and 2 at the sides to avoid rounded edges. Pixels
                // differing from the fill by more than 40 count as icon or text.
                for (int y = area.top() + 4; y < area.bottom() - 4; ++y)
                    for (int x = area.left() + 2; x < area.right() - 2; ++x)
                        if (!near(image.pixelColor(x, y), fill, 40)) {
                            left = std::min(left, x);
                            right = std::max(right, x);
                        }
                // (The icon's own drawing keeps a point or two inside its square.)
                const int leadingInset = arabic ? area.right() - right : left - area.left();
                const int trailingInset = arabic ? left - area.left() : area.right() - right;
                QVERIFY2(leadingInset >= 13 && leadingInset <= 17, qPrintable(QString::number(leadingInset)));
                // Over 40 points of empty trailing space shows the content is packed to the
                // leading side.
                QVERIFY2(trailingInset > 40, qPrintable(QString::number(trailingInset)));
            }
        }
    }
};

// Runs RenderingsTest as its own executable.
QTEST_MAIN(RenderingsTest)
#include "tst_renderings.moc"
