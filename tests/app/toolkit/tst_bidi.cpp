// Right-to-left layout: composed lines keep each part's order, texts sit at
// the reading edge, and scroll bars and menus follow the interface.
#include "shell/PlainLabels.h"
#include "toolkit/Layout.h"
#include "toolkit/StackView.h"
#include "toolkit/TextLine.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"
#include "i18n/Localization.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QGlyphRun>
#include <QTest>
#include <QTextLayout>

#include <memory>

using namespace korvel;

namespace {
// Where the character at `part`'s first position is drawn (its left edge),
// laid out the way the toolkit lays a line out: its direction and its
// isolated parts.
double visualX(const QString &text, const QString &part, int offset = 0)
{
    const QString shown = TextLine::isolatedParts(text);
    QTextLayout layout(shown, QFont());
    QTextOption option;
    option.setTextDirection(TextLine::direction(text));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(2000);
    layout.endLayout();
    const int at = shown.indexOf(part);
    Q_ASSERT(at >= 0);
    QRectF box;
    for (const QGlyphRun &run : layout.glyphRuns(at + offset, 1))
        box |= run.boundingRect();
    return box.left();
}

QImage rendered(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

// The leftmost and rightmost columns with ink.
std::pair<int, int> ink(const QImage &image)
{
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}
} // namespace

class TestBidi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    void lineDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        const QString size = QStringLiteral("٤ كيلوبايت · 2×");
        QTest::newRow("ar, Arabic first") << "ar" << size << true;
        QTest::newRow("ar, Latin first") << "ar" << QStringLiteral("PNG · ٤ كيلوبايت") << true;
        QTest::newRow("ar, no Arabic letter") << "ar" << QStringLiteral("2024-03-10 12:00") << false;
        QTest::newRow("ar, digits only") << "ar" << QStringLiteral("300 DPI") << false;
        QTest::newRow("en, Latin") << "en" << QStringLiteral("4 KB · 2×") << false;
        QTest::newRow("en, Arabic sentence") << "en" << QStringLiteral("هل تريد إنهاء Korvel؟") << true;
    }
    void lineDirection()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        Localization::setLanguage(language);
        QCOMPARE(TextLine::direction(text) == Qt::RightToLeft, rightToLeft);
    }

    // "٤ كيلوبايت · 2×" reads from the right: the size first, then "2×" at
    // the left, its digit before its sign; a trailing format name stays at
    // the line's end (the left), not at its start.
    void composedLineKeepsEachPartInOrder()
    {
        Localization::setLanguage(QStringLiteral("ar"));
        const QString line = QStringLiteral("٤ كيلوبايت · 2× · صورة فوتوغرافية · PNG");
        const double size = visualX(line, QStringLiteral("كيلوبايت"));
        const double two = visualX(line, QStringLiteral("2×"));
        const double times = visualX(line, QStringLiteral("2×"), 1);
        const double photo = visualX(line, QStringLiteral("صورة"));
        const double format = visualX(line, QStringLiteral("PNG"));
        QVERIFY2(two < times, "the scale reads 2×, not ×2");
        QVERIFY2(size > two && two > photo && photo > format, "the parts follow each other from the right");
        // Without the isolation the sign ran off to the far end of the line.
        QVERIFY(TextLine::isolatedParts(line) != line);
        QCOMPARE(TextLine::isolatedParts(QStringLiteral("no parts")), QStringLiteral("no parts"));
    }

    // In an Arabic interface every text starts at the right edge, Latin ones
    // too, and a label aligned to the reading edge stays there (it used to be
    // flipped back to the left for Arabic text).
    void textsStartAtTheReadingEdge_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readingAligned");
        QTest::addColumn<bool>("atRight");
        QTest::newRow("ar, Arabic heading") << "ar" << QStringLiteral("نوع الصورة") << false << true;
        QTest::newRow("ar, Arabic heading aligned to the reading edge") << "ar" << QStringLiteral("نوع الصورة") << true << true;
        QTest::newRow("ar, Latin text") << "ar" << QStringLiteral("300 DPI") << false << true;
        QTest::newRow("ar, Latin text aligned to the reading edge") << "ar" << QStringLiteral("300 DPI") << true << true;
        QTest::newRow("en, heading") << "en" << QStringLiteral("Image type") << false << false;
        QTest::newRow("en, heading aligned to the reading edge") << "en" << QStringLiteral("Image type") << true << false;
    }
    void textsStartAtTheReadingEdge()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(bool, readingAligned);
        QFETCH(bool, atRight);
        Localization::setLanguage(language);
        std::unique_ptr<ThemedLabel> themed(label(text, 13, false, UITheme::text()));
        std::unique_ptr<ThemedLabel> outside(plainLabel(text, 13, false, UITheme::text()));
        for (ThemedLabel *l : {themed.get(), outside.get()}) {
            if (readingAligned || l == outside.get())
                alignToReadingEdge(l);
            l->resize(l->sizeHint().width() + 120, l->sizeHint().height());
            const auto [left, right] = ink(rendered(l));
            QVERIFY2(right > left, qPrintable(text));
            const bool right_ = (l->width() - 1 - right) < left;
            QVERIFY2(right_ == atRight, qPrintable(QStringLiteral("%1 %2").arg(l->metaObject()->className(), text)));
        }
    }

    // Vertical stacks put their items at the reading edge.
    void stacksLeadFromTheReadingEdge()
    {
        for (const char *language : {"ar", "en"}) {
            Localization::setLanguage(QString::fromLatin1(language));
            auto *item = new QWidget;
            item->setFixedSize(40, 10);
            std::unique_ptr<StackView> column(stack({item}, true, 0));
            column->resize(200, 10);
            column->layout()->activate();
            const bool mirrored = qstrcmp(language, "ar") == 0;
            QCOMPARE(item->geometry().x(), mirrored ? 160 : 0);
        }
    }

    // The scroll bar stands at the left in Arabic, and the document inside
    // keeps the toolkit's single mirroring (its direction stays left to right).
    void scrollBarAtTheLeftInArabic()
    {
        for (const char *language : {"ar", "en"}) {
            Localization::setLanguage(QString::fromLatin1(language));
            QScrollArea scroll;
            scroll.setWidgetResizable(true);
            auto *document = new QWidget;
            document->setMinimumHeight(1000);
            scroll.setWidget(document);
            mirrorScrollBar(&scroll, document);
            scroll.resize(300, 200);
            scroll.show();
            QVERIFY(QTest::qWaitForWindowExposed(&scroll));
            const bool mirrored = qstrcmp(language, "ar") == 0;
            QScrollBar *bar = scroll.verticalScrollBar();
            QVERIFY(bar->isVisible());
            // The bar sits in a container of its own: compare in the scroll area's coordinates.
            const int barX = bar->mapTo(&scroll, QPoint(0, 0)).x();
            const int viewportX = scroll.viewport()->mapTo(&scroll, QPoint(0, 0)).x();
            QVERIFY2((barX < viewportX) == mirrored,
                     qPrintable(QStringLiteral("%1: bar at %2, viewport at %3")
                                    .arg(QString::fromLatin1(language))
                                    .arg(barX)
                                    .arg(viewportX)));
            QCOMPARE(document->layoutDirection(), Qt::LeftToRight);
            auto *child = new QWidget(document);
            QCOMPARE(child->layoutDirection(), Qt::LeftToRight);
        }
    }
};

QTEST_MAIN(TestBidi)
#include "tst_bidi.moc"
