/*
 * Checks how the toolkit draws each interface language. It covers the font family picked per
 * language, right-to-left sentences holding a Latin word, the mirrored placement of ActionButton
 * parts in Arabic and the side where a closed Picker draws its chevron. The helpers in the
 * anonymous namespace render a widget onto white, mirror a rectangle across a width and find the
 * columns holding anything but the background colour. initTestCase fixes the clock, reduced
 * motion, a light appearance and the application font. cleanup sets the language back to Chinese
 * after each test, since every test switches it.
 */
#include "toolkit/ActionButton.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/Layout.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/Picker.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/ToastCard.h"
#include "toolkit/UIFont.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QTextLayout>
#include <QTest>

#include <functional>

using namespace korvel;
using Style = ActionButton::Style;

namespace {
QImage rendered(QWidget *widget)
{
    // The image is filled white and only children are added to the flags, so nothing paints a
    // window background. Two renders that paint the same pixels therefore compare equal.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

QRectF mirrored(const QRectF &rect, double width)
{
    // A null rectangle stays null, so parts a button lacks compare equal in both languages.
    // Example: x = 10, width 20 in 140 gives 140 − 30 = 110.
    return rect.isNull() ? rect : QRectF(width - rect.right(), rect.y(), rect.width(), rect.height());
}

// The columns holding anything but the colour at `paper`, inside `area`.
std::pair<int, int> inkColumns(const QImage &image, const QRect &area, QPoint paper)
{
    // The colour at paper counts as background; every other colour in area is ink.
    const QColor background = image.pixelColor(paper);
    // The start values are crossed, so an area with no ink returns left > right. For example, area
    // columns 4..95 give (96, 3).
    int left = area.right() + 1;
    int right = area.left() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

using Build = std::function<QWidget *(const QString &)>;

// One row's look, passed to ActionButton's constructor and setters in
// buttonPartsTradeSidesInArabic.
struct ButtonLook
{
    Style style;
    QString symbol;
    QString subtitle;
    QString badge;
    bool iconColumn;
    bool on;
};
} // namespace

// Both types are declared as metatypes so QTest data columns can hold them.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(ButtonLook)

// How the toolkit writes the interface languages: the face of each script,
// right-to-left text and the sides of painted parts.
class LanguagesTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    void initTestCase()
    {
        UIMotion::setClock(&m_clock);
        MotionTicker::instance().setManual(true);
        DesktopSettings::instance().overrideReduceMotion(true);
        DesktopSettings::instance().overridePrefersDark(false);
        // The English and Russian rows expect this same family.
        QApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    }
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    void fontFollowsTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("sample");
        QTest::newRow("simplified Chinese") << "zh" << "Noto Sans CJK SC" << QStringLiteral("图片放大");
        QTest::newRow("traditional Chinese") << "tw" << "Noto Sans CJK TC" << QStringLiteral("圖片放大");
        QTest::newRow("Japanese") << "jp" << "Noto Sans CJK JP" << QStringLiteral("画像の拡大");
        QTest::newRow("Korean") << "ko" << "Noto Sans CJK KR" << QStringLiteral("이미지 확대");
        QTest::newRow("Arabic") << "ar" << "Noto Sans Arabic UI" << QStringLiteral("تكبير الصور");
        QTest::newRow("Thai") << "th" << "Noto Sans Thai UI" << QStringLiteral("ขยายภาพ");
        QTest::newRow("Hindi") << "hi" << "Noto Sans Devanagari UI" << QStringLiteral("छवि बड़ा करें");
        QTest::newRow("English") << "en" << "Noto Sans" << QStringLiteral("Enlarge");
        QTest::newRow("Russian") << "ru" << "Noto Sans" << QStringLiteral("Увеличить");
    }
    void fontFollowsTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, family);
        QFETCH(QString, sample);
        Localization::setLanguage(language);
        const QFont font = UIFont::system(13, QFont::Medium);
        // The requested family is checked first; QFontInfo then checks the family actually
        // resolved.
        QCOMPARE(font.families().constFirst(), family);
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(font.weight(), QFont::Medium);
        // The face is installed and is the one the language's text is drawn with.
        QCOMPARE(QFontInfo(font).family(), family);
        QTextLayout layout(sample, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        // The glyphs of the sample must come from that family, not from a fallback.
        QCOMPARE(runs.constFirst().rawFont().familyName(), family);
        // The text paths of the toolkit take it: labels, buttons, pickers.
        std::unique_ptr<ThemedLabel> plain(new ThemedLabel(sample));
        QCOMPARE(plain->font().families().constFirst(), family);
        std::unique_ptr<ThemedLabel> made(label(sample, 13, true, UITheme::text()));
        QCOMPARE(made->font().families().constFirst(), family);
        ActionButton button(sample);
        QCOMPARE(button.font().families().constFirst(), family);
        Picker picker({sample}, 0, false, {});
        QCOMPARE(picker.font().families().constFirst(), family);
    }

    // An Arabic sentence holding a Latin word reads right to left on one line:
    // drawn as it is, it must look exactly like the same sentence isolated
    // right to left by Unicode marks.
    void rightToLeftTextKeepsItsWordOrder_data()
    {
        QTest::addColumn<Build>("build");
        QTest::newRow("label") << Build([](const QString &t) -> QWidget * { return label(t, 13, false, UITheme::text()); });
        QTest::newRow("title") << Build([](const QString &t) -> QWidget * { return label(t, 16, true, UITheme::text()); });
        QTest::newRow("toast") << Build([](const QString &t) -> QWidget * {
            auto *toast = new ToastCard(t, PageNotice::Kind::info);
            toast->resize(toast->naturalCardWidth() + 2 * ToastCard::shadowMargin,
                          toast->cardHeight() + 2 * ToastCard::shadowMargin);
            return toast;
        });
        QTest::newRow("button") << Build([](const QString &t) -> QWidget * { return new ActionButton(t); });
        QTest::newRow("primary with icon") << Build([](const QString &t) -> QWidget * {
            return new ActionButton(t, QStringLiteral("viewfinder"), true);
        });
        QTest::newRow("navigation") << Build([](const QString &t) -> QWidget * {
            return new ActionButton(t, QStringLiteral("person"), false, Style::navigation);
        });
        QTest::newRow("labelled check box") << Build([](const QString &t) -> QWidget * {
            return new ActionButton(t, {}, false, Style::checkLabel);
        });
        QTest::newRow("picker") << Build([](const QString &t) -> QWidget * { return new Picker({t}, 0, false, {}); });
    }
    void rightToLeftTextKeepsItsWordOrder()
    {
        QFETCH(Build, build);
        // English is run too: the sentence must keep its right-to-left order whatever the
        // interface language.
        for (const char *language : {"ar", "en"}) {
            Localization::setLanguage(QString::fromLatin1(language));
            const QString sentence = QStringLiteral("هل تريد إنهاء Korvel؟");
            // U+2067 opens the right-to-left isolate and U+2069 closes it.
            const QString isolated = QChar(0x2067) + sentence + QChar(0x2069); // right-to-left isolate
            std::unique_ptr<QWidget> plain(build(sentence));
            std::unique_ptr<QWidget> marked(build(isolated));
            // Rows that size themselves, such as the toast, keep their size; the others take their
            // size hint.
            for (QWidget *w : {plain.get(), marked.get()})
                if (!w->testAttribute(Qt::WA_Resized))
                    w->resize(w->sizeHint());
            // A label wider than its text: the sentence goes to the right end.
            if (auto *l = qobject_cast<ThemedLabel *>(plain.get())) {
                l->resize(l->width() + 40, l->height());
                auto *reference = static_cast<ThemedLabel *>(marked.get());
                reference->resize(l->size());
                // The reference is aligned right in absolute terms, so in both languages the plain
                // label must put the sentence at the right end.
                reference->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
            }
            QCOMPARE(plain->size(), marked->size());
            // Pixel equality of the two renders is the whole check; the language names the failing
            // pass.
            QVERIFY2(rendered(plain.get()) == rendered(marked.get()), language);
        }
    }

    // In Arabic the parts of a button trade sides: laid out in Arabic, each
    // sits where its mirror image sits in English.
    void buttonPartsTradeSidesInArabic_data()
    {
        QTest::addColumn<ButtonLook>("look");
        QTest::addColumn<int>("width");
        const QString none;
        // Each row names a look and the button width it is laid out at.
        QTest::newRow("icon and title") << ButtonLook{Style::standard, "trash", none, none, false, false} << 140;
        QTest::newRow("navigation") << ButtonLook{Style::navigation, "person", none, none, false, true} << 184;
        QTest::newRow("navigation with badge") << ButtonLook{Style::navigation, "creditcard", none, "Pro", false, false} << 184;
        QTest::newRow("icon column and subtitle") << ButtonLook{Style::choice, "photo", "Photos", none, true, false} << 220;
        QTest::newRow("labelled check box") << ButtonLook{Style::checkLabel, none, none, none, false, true} << 160;
        QTest::newRow("switch on") << ButtonLook{Style::toggle, none, none, none, false, true} << 34;
        QTest::newRow("switch off") << ButtonLook{Style::toggle, none, none, none, false, false} << 34;
    }
    void buttonPartsTradeSidesInArabic()
    {
        QFETCH(ButtonLook, look);
        QFETCH(int, width);
        const auto partsIn = [&](const char *language) {
            Localization::setLanguage(QString::fromLatin1(language));
            // A toggle has no title; the other styles get the same Latin title.
            ActionButton button(look.style == Style::toggle ? QString() : QStringLiteral("Export"), look.symbol, false, look.style);
            button.setSubtitle(look.subtitle);
            button.setBadge(look.badge);
            button.setAlignsIconColumn(look.iconColumn);
            button.setState(look.on);
            // The width is fixed and the height left as the button chose, so both languages lay
            // out in the same box.
            button.resize(width, button.height());
            return button.parts();
        };
        const ActionButton::Parts en = partsIn("en");
        const ActionButton::Parts ar = partsIn("ar");
        // Each Arabic part must be the English part mirrored across the button width, and absent
        // parts stay null on both sides.
        QCOMPARE(ar.icon, mirrored(en.icon, width));
        QCOMPARE(ar.title, mirrored(en.title, width));
        QCOMPARE(ar.subtitle, mirrored(en.subtitle, width));
        QCOMPARE(ar.badge, mirrored(en.badge, width));
        QCOMPARE(ar.mark, mirrored(en.mark, width));
        // In Arabic the icon stands to the right of the title, on the leading side.
        if (!ar.icon.isNull())
            QVERIFY(ar.icon.left() >= ar.title.right());
        if (look.style == Style::navigation)
            QCOMPARE(ar.icon.right(), width - 13.0);
    }

    // The chevron of a closed picker sits at the trailing end: the right, or the left in Arabic.
    void pickerChevronAtTheTrailingEnd()
    {
        for (const char *language : {"en", "ar"}) {
            Localization::setLanguage(QString::fromLatin1(language));
            // An empty picker with no current item, so the chevron is the only ink expected in the
            // area checked.
            Picker picker({}, -1, false, {});
            const QImage image = rendered(&picker);
            // The area is inset by 4 pixels, and the background is sampled at the picker's centre.
            const auto [left, right] = inkColumns(image, picker.rect().adjusted(4, 4, -4, -4), picker.rect().center());
            // The centre of the ink columns: ink at 170..179 gives (170 + 179 + 1) / 2 = 175.
            const double centre = (left + right + 1) / 2.0;
            // The chevron's centre is expected 14 pixels in from the trailing edge.
            const double expected = language == QByteArray("ar") ? 14 : picker.width() - 14;
            // The ink must be less than 12 columns wide, so only the chevron is found.
            QVERIFY2(right - left < 12, language);
            QVERIFY2(std::abs(centre - expected) <= 1, qPrintable(QStringLiteral("%1: %2").arg(language).arg(centre)));
        }
    }
};

QTEST_MAIN(LanguagesTest)
#include "tst_languages.moc"
