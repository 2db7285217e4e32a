// Every text the toolkit draws fits the box it gets, in all 19 interface
// languages, at the window's default size and at its minimum size: the screens
// of the real window are built one after another and every drawn text is
// measured as it is painted. A text may be cut with an ellipsis only where the
// widget says so (a file name in a row); nothing may be cut without one, and
// no glyph may reach past what its widget and the widgets around it show.
//
// KORVEL_FIT_LANGUAGES (comma-separated codes) picks the languages of a run,
// so that CTest can spread them; KORVEL_FIT_RENDERINGS=1 also writes each
// screen to build/renderings/ for a person to look at.

#include "AccountFixtures.h"
#include "AppHarness.h"
#include "Renderings.h"
#include "TestSupport.h"

#include "account/AccountFeature.h"
#include "account/PasswordDialogs.h"
#include "commerce/PriceCatalog.h"
#include "i18n/Localization.h"
#include "library/TaskSettings.h"
#include "plans/PlansFeature.h"
#include "plans/PurchaseSheet.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "shell/TaskRow.h"
#include "toolkit/ActionButton.h"
#include "toolkit/ModalBackdrop.h"
#include "toolkit/NoticeBanner.h"
#include "toolkit/TextLine.h"

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);

bool elidesOnPurpose(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->property(TextLine::elidesOnPurpose).toBool())
            return true;
    return false;
}

// What of `widget` (its own coordinates) is on screen: its rectangle cut by
// every ancestor's. A scroll area's viewport cuts only at its sides: what lies
// above or below it is scrolled to, not lost.
QRectF shownArea(const QWidget *widget)
{
    QRectF area = widget->rect();
    bool scrolls = false;
    for (const QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        const QRectF parentRect(QPointF(widget->mapFrom(parent, QPoint(0, 0))), QSizeF(parent->size()));
        const auto *scroll = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
        // Inside a scroll area, what is above or below the viewport is
        // scrolled to, not lost; its sides still cut.
        scrolls = scrolls || (scroll && scroll->viewport() == parent);
        if (scrolls) {
            area.setLeft(std::max(area.left(), parentRect.left()));
            area.setRight(std::min(area.right(), parentRect.right()));
        } else {
            area = area.intersected(parentRect);
        }
        if (parent->isWindow())
            break;
    }
    return area;
}

QString describe(const QWidget *widget)
{
    QStringList names;
    for (const QWidget *w = widget; w && names.size() < 3; w = w->parentWidget())
        names << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                            : w->objectName());
    return names.join(QStringLiteral(" < "));
}

QString rect(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

// Loose by a little under a pixel: anti-aliasing of a fractional edge is no cut.
constexpr double slack = 0.75;

// Why the drawn text does not fit, or nothing.
QString fault(const TextLine::Drawn &drawn, const QWidget *widget)
{
    // A list is scanned by its rows' states: a state breaks between words at
    // a space, never between the characters of a word ("失/败", "完/了").
    if (widget->objectName() == QLatin1String("row.status"))
        for (qsizetype i = 1; i < drawn.lines.size(); ++i) {
            const QString &before = drawn.lines[i - 1];
            const QString &after = drawn.lines[i];
            if (!before.isEmpty() && !after.isEmpty() && !before.back().isSpace() && !after.front().isSpace())
                return QStringLiteral("breaks the state between \"%1\" and \"%2\" in %3")
                    .arg(before, after, rect(drawn.box));
        }
    if (drawn.elided && !elidesOnPurpose(widget))
        return QStringLiteral("cut with an ellipsis in %1").arg(rect(drawn.box));
    // Wrapping breaks between words: a word broken inside itself ("Prê/t")
    // had a box too narrow for it, by however little.
    if (!drawn.brokenWord.isEmpty())
        return QStringLiteral("breaks \"%1\" inside the word in %2").arg(drawn.brokenWord, rect(drawn.box));
    // A wrapped text needs its lines' whole height; a single line's height
    // holds the font's line gap, which no glyph reaches: there its ink counts.
    const bool tooTall = drawn.wrapped && drawn.laid.height() > drawn.box.height() + slack;
    if (drawn.laid.width() > drawn.box.width() + slack || tooTall)
        return QStringLiteral("needs %1, box %2").arg(rect(drawn.laid), rect(drawn.box));
    const QRectF shown = shownArea(widget);
    const QRectF &ink = drawn.ink;
    if (ink.left() < shown.left() - slack || ink.right() > shown.right() + slack ||
        ink.top() < shown.top() - slack || ink.bottom() > shown.bottom() + slack)
        return QStringLiteral("drawn at %1, shown %2").arg(rect(ink), rect(shown));
    return {};
}

QStringList chosenLanguages()
{
    const QString wanted = qEnvironmentVariable("KORVEL_FIT_LANGUAGES");
    QStringList codes;
    for (const Localization::Language &language : Localization::languages())
        if (wanted.isEmpty() || wanted.split(QLatin1Char(',')).contains(language.code))
            codes << language.code;
    return codes;
}

ImageTask task(const QString &name, TaskStatus status, int n)
{
    ImageTask result(name, QUrl::fromLocalFile(QStringLiteral("/nonexistent/%1").arg(name)), 4032, 3024,
                     2500000 + n * 1000, at(2024, 3, 10 - n / 4, 11 - n % 4));
    result.status = status;
    result.parameters = Parameters(n % 2 ? 4 : 16, n % 3 ? ImageStyle::photo : ImageStyle::art, n % 4 - 1);
    result.output = OutputSettings{n % 2 ? OutputFormat::webp : OutputFormat::jpg, 0.9, n % 3 == 0};
    return result;
}
} // namespace

class TextFitTest : public QObject
{
    Q_OBJECT

    QString m_screen;
    bool m_looking = false;
    QStringList m_faults;
    QSet<QString> m_seen;

    void observe(const TextLine::Drawn &drawn)
    {
        const auto *widget = dynamic_cast<const QWidget *>(drawn.device);
        // Only a screen as it stands counts, not the paints of its way there.
        if (!m_looking || !widget || !widget->isVisible())
            return;
        const QString why = fault(drawn, widget);
        if (why.isEmpty())
            return;
        // The page under a dialog is drawn again with it: each fault is told once, on the first screen that
        // shows it.
        const QString line = QStringLiteral("\"%1\" (%2) %3").arg(drawn.text, describe(widget), why);
        if (!m_seen.contains(line)) {
            m_seen.insert(line);
            m_faults << m_screen + QStringLiteral(": ") + line;
        }
    }

    // The parts of every task row on screen (thumbnail, texts, state, buttons)
    // lie inside their row and do not overlap one another: a part that needs
    // more room than the row has would push the others out or over it.
    void checkRows(AppHarness &app, const QString &screen)
    {
        const auto isPart = [](const QWidget *w) {
            return qobject_cast<const QLabel *>(w) || qobject_cast<const ActionButton *>(w) ||
                   w->objectName() == QLatin1String("row.statusIcon") ||
                   QByteArray(w->metaObject()->className()).endsWith("Thumbnail");
        };
        const auto report = [&](const QString &line) {
            if (!m_seen.contains(line)) {
                m_seen.insert(line);
                m_faults << screen + QStringLiteral(": ") + line;
            }
        };
        for (TaskRow *row : app.window().findChildren<TaskRow *>()) {
            if (!row->isVisible() || row->visibleRegion().isEmpty())
                continue;
            const QString name = row->task().name;
            if (QWidget *holder = row->parentWidget()) {
                const QRectF room(QPointF(0, 0), QSizeF(holder->size()));
                if (!room.adjusted(-slack, -slack, slack, slack).contains(QRectF(row->geometry())))
                    report(QStringLiteral("row \"%1\" at %2 leaves its card %3").arg(name, rect(row->geometry()), rect(room)));
            }
            QList<QPair<QWidget *, QRectF>> parts;
            for (QWidget *part : row->findChildren<QWidget *>()) {
                if (!part->isVisible() || !isPart(part))
                    continue;
                const QRectF at(QPointF(part->mapTo(row, QPoint(0, 0))), QSizeF(part->size()));
                if (!QRectF(row->rect()).adjusted(-slack, -slack, slack, slack).contains(at))
                    report(QStringLiteral("%1 of row \"%2\" at %3 leaves the row 0,0 %4x%5")
                               .arg(describe(part), name, rect(at))
                               .arg(row->width())
                               .arg(row->height()));
                for (const auto &[other, otherAt] : std::as_const(parts)) {
                    const QRectF both = at.intersected(otherAt);
                    if (both.width() > slack && both.height() > slack)
                        report(QStringLiteral("%1 and %2 of row \"%3\" overlap at %4")
                                   .arg(describe(other), describe(part), name, rect(both)));
                }
                parts.append({part, at});
            }
        }
    }

    // Draws the window as it is now and measures every text on it.
    void look(AppHarness &app, const QString &screen)
    {
        m_screen = screen;
        AppHarness::processEvents();
        m_looking = true;
        const QImage image = app.grab();
        m_looking = false;
        checkRows(app, screen);
        // A button is whole on screen, borders included: a row or a dialog
        // that runs past its container cuts the buttons at its far end.
        for (ActionButton *button : app.window().findChildren<ActionButton *>()) {
            // Only what is on screen: a row built below the fold is laid out when it comes into view.
            if (!button->isVisible() || button->visibleRegion().isEmpty())
                continue;
            const QRectF shown = shownArea(button);
            if (shown.isEmpty() || shown.contains(QRectF(button->rect()).adjusted(slack, slack, -slack, -slack)))
                continue;
            const QString line = QStringLiteral("button \"%1\" (%2) is cut: shown %3 of 0,0 %4x%5")
                                     .arg(button->title(), describe(button), rect(shown))
                                     .arg(button->width())
                                     .arg(button->height());
            if (!m_seen.contains(line)) {
                m_seen.insert(line);
                m_faults << screen + QStringLiteral(": ") + line;
            }
        }
        // A dialog's content never grows past its card: never wider than it,
        // and taller (scrolled) only once the card is as tall as the window allows.
        if (QWidget *card = app.controller().modalHost().card()) {
            auto *scroll = card->findChild<QScrollArea *>();
            QWidget *backdrop = card;
            while (backdrop && !qobject_cast<ModalBackdrop *>(backdrop))
                backdrop = backdrop->parentWidget();
            if (scroll && scroll->widget() && backdrop) {
                const QSize content = scroll->widget()->size();
                const QSize shown = scroll->viewport()->size();
                if (content.width() > shown.width())
                    m_faults << QStringLiteral("%1: the dialog's content is %2 wide in a card showing %3")
                                    .arg(screen)
                                    .arg(content.width())
                                    .arg(shown.width());
                if (content.height() > shown.height() && card->height() < backdrop->height() - 40)
                    m_faults
                        << QStringLiteral(
                               "%1: the dialog's content is %2 tall in a card showing %3, with room for more")
                               .arg(screen)
                               .arg(content.height())
                               .arg(shown.height());
            }
        }
        if (qEnvironmentVariableIsSet("KORVEL_FIT_RENDERINGS"))
            QVERIFY(saveRendering(image, QStringLiteral("fit-") + screen));
    }

    void signIn(AppHarness &app)
    {
        AppState &state = app.controller().state();
        Account account = twoPlanAccount(QStringLiteral("ann.longname@example.com"), app.clock().now());
        account.purchases = {Purchase{QStringLiteral("KV2024030116304512345"), QStringLiteral("pro"),
                                      QStringLiteral("2024-03-01 16:30"),
                                      QUrl(QStringLiteral("https://site.korvel.test/receipt/1"))},
                             Purchase{QStringLiteral("A-7"), QStringLiteral("basic"),
                                      QStringLiteral("2023-01-01 09:12"),
                                      QUrl(QStringLiteral("https://site.korvel.test/receipt/2"))}};
        state.account = account;
        QStringList ids;
        for (ImageTask &entry : state.library->tasks())
            if (entry.serverID)
                ids << *entry.serverID;
        state.remoteHistory.replace(ids);
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppHarness::prepareProcess();
        TextLine::setObserver([this](const TextLine::Drawn &drawn) { observe(drawn); });
    }
    void cleanupTestCase()
    {
        TextLine::setObserver({});
        restoreLook();
    }

    void screens_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const QString &code : chosenLanguages()) {
            QTest::newRow(qPrintable(code + QStringLiteral("-default")))
                << code << MainWindow::defaultWindowSize;
            QTest::newRow(qPrintable(code + QStringLiteral("-minimum")))
                << code << MainWindow::minimumWindowSize;
        }
    }
    void screens()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        m_faults.clear();
        m_seen.clear();

        AppHarness app;
        {
            auto library = app.openLibrary();
            library->preferences().language = language;
            library->preferences().windowWidth = size.width();
            library->preferences().windowHeight = size.height();
            library->save();
        }
        // The dialog opens with 16× online work, the case that adds the credits to the start buttons.
        TaskSettings{Parameters(16, ImageStyle::photo, 1), OutputSettings{OutputFormat::webp, 0.9, true}}
            .save(app.root());

        AppController &controller = app.start();
        MainWindow &window = app.window();
        // The offscreen screen is smaller than the default size: set it by hand.
        window.resize(size);
        AppHarness::processEvents();
        QCOMPARE(window.size(), size);

        // Launching takes every task off the home list: the rows are put back afterwards.
        QList<ImageTask> &tasks = controller.state().library->tasks();
        const struct
        {
            const char *name;
            TaskStatus status;
            const char *error;
        } entries[] = {
            {"IMG_2041.jpg", TaskStatus::ready, nullptr},
            {"IMG_2042.jpg", TaskStatus::ready, nullptr},
            {"海边日落.png", TaskStatus::processing, nullptr},
            {"poster-final.png", TaskStatus::complete, nullptr},
            {"scan_0007.png", TaskStatus::uncertain, "任务提交未确认，请核对网页记录。不会自动重发。"},
            {"holiday.png", TaskStatus::failed, "文件尚未成功转换，请修复原文件后重新添加"},
            {"cat.png", TaskStatus::cancelled, "WebP 最大支持 16383 像素，请选择 PNG 或 JPG"},
            // A reason holding a word wider than its column: a path.
            {"IMG_20240630_183512.png", TaskStatus::failed,
             "放大完成，保存失败：无法写入文件：/home/user/Pictures/Korvel/"
             "IMG_20240630_183512_HDR_panorama_stitched_export_fullres_final_2x.png（No space left on device）"},
        };
        int n = 0;
        for (const auto &entry : entries) {
            ImageTask row = task(QString::fromUtf8(entry.name), entry.status, n);
            if (entry.error)
                row.error = QString::fromUtf8(entry.error);
            if (entry.status == TaskStatus::complete)
                row.savedURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/out.png"));
            // A file that was never read offers "重新添加", the longest button title in some languages.
            if (entry.status == TaskStatus::failed && n < 7)
                row.width = row.height = 0;
            tasks << row;
            ++n;
        }
        // The online history: records of the account, off the home list.
        const TaskStatus states[] = {TaskStatus::complete, TaskStatus::failed, TaskStatus::processing};
        for (int i = 0; i < 4; ++i) {
            ImageTask record = task(QStringLiteral("IMG_%1.jpg").arg(3000 + i), states[i % 3], i);
            record.origin = TaskOrigin::online;
            record.serverID = QStringLiteral("f%1").arg(i);
            record.inHome = false;
            if (i == 0)
                record.savedURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/saved.png"));
            tasks << record;
        }
        controller.state().library->save();
        controller.context().pages->render();
        look(app, QStringLiteral("home"));
        // The rows are there to be measured: the first one's name is on screen.
        QWidget *firstName = window.findChild<QWidget *>(QStringLiteral("row.name"));
        QVERIFY(firstName && firstName->isVisible());
        QVERIFY(window.rect().contains(firstName->mapTo(&window, QPoint(0, 0))));
        // The rows below the fold too (the failed row with its reason and button).
        QScrollArea *page = nullptr;
        for (QWidget *w = firstName; w && !page; w = w->parentWidget())
            page = qobject_cast<QScrollArea *>(w);
        QVERIFY(page);
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        look(app, QStringLiteral("home-end"));
        page->verticalScrollBar()->setValue(0);
        AppHarness::processEvents();

        // The enlarge-settings dialog of the first ready task.
        ActionButton *configure = nullptr;
        for (ActionButton *button : window.findChildren<ActionButton *>(QStringLiteral("row.main")))
            if (button->title() == L(QStringLiteral("放大")))
                configure = button;
        QVERIFY(configure);
        configure->click();
        AppHarness::processEvents();
        QVERIFY(controller.modalHost().isOpen());
        look(app, QStringLiteral("enlarge-settings"));
        controller.modalHost().closeModal(false);

        // The update prompt.
        controller.updates().presentUpdate(UpdateInfo{QStringLiteral("0.3.12"),
                                                      4,
                                                      {QUrl(QStringLiteral("https://dl.korvel.test/a")),
                                                       QUrl(QStringLiteral("https://m.korvel.test/a"))}},
                                           true);
        look(app, QStringLiteral("update"));
        controller.modalHost().closeModal(false);

        // The longest toast of the interface.
        controller.showToast(QStringLiteral("请等待当前任务、保存和同步完成后再更改账户。"),
                             PageNotice::Kind::error);
        look(app, QStringLiteral("toast"));

        // Signed out, then signed in.
        controller.context().pages->show(QStringLiteral("account"));
        look(app, QStringLiteral("account-signed-out"));
        signIn(app);
        controller.context().pages->show(QStringLiteral("account"));
        look(app, QStringLiteral("account"));
        controller.context().pages->show(QStringLiteral("history"));
        look(app, QStringLiteral("history"));
        controller.context().pages->show(QStringLiteral("settings"));
        look(app, QStringLiteral("settings"));

        auto *account = dynamic_cast<AccountFeature *>(controller.context().account);
        QVERIFY(account);
        account->passwords().resetPasswordForm();
        look(app, QStringLiteral("reset-password"));
        // Its close button is named in the interface language, as every "×" is.
        QWidget *close = controller.modalHost().card()->findChild<QWidget *>(QStringLiteral("dialog.close"));
        QVERIFY(close);
        QCOMPARE(close->accessibleName(), L(QStringLiteral("关闭")));
        account->passwords().passwordForm();
        look(app, QStringLiteral("change-password"));
        controller.modalHost().closeModal(false);

        // The plans page and the purchase sheet.
        controller.state().priceCatalog = PriceCatalog(
            QJsonDocument::fromJson(
                readFile(sourcePath(QStringLiteral("tests/app/plans/fixtures/price-catalog.json"))))
                .object(),
            language);
        controller.context().pages->show(QStringLiteral("price"));
        look(app, QStringLiteral("price"));
        // Prices of six and seven digits are shown whole too.
        QByteArray large = readFile(sourcePath(QStringLiteral("tests/app/plans/fixtures/price-catalog.json")));
        large.replace("基础版 ￥39", "基础版 ￥100000").replace("标准版 ￥59.9", "标准版 ￥999999.9").replace("高级版 ￥99", "高级版 ￥1000000");
        controller.state().priceCatalog = PriceCatalog(QJsonDocument::fromJson(large).object(), language);
        QVERIFY(controller.state().priceCatalog->plan(QStringLiteral("pro")));
        QCOMPARE(controller.state().priceCatalog->plan(QStringLiteral("pro"))->cny, 1000000.0);
        controller.context().pages->render();
        look(app, QStringLiteral("price-large"));

        auto *plans = dynamic_cast<PlansFeature *>(controller.context().purchases);
        QVERIFY(plans);
        FakeService &service = AppHarness::service();
        service.route(site, "GET", QStringLiteral("/user"),
                      FakeReply::json({{"status", "ok"},
                                       {"user", QJsonObject{{"username", "ann.longname@example.com"}}}}));
        service.route(site, "GET", QStringLiteral("/xorpay_order"),
                      FakeReply::json({{"status", "ok"},
                                       {"qr", "https://storage.korvel.test/qr.png"},
                                       {"qr_url", "weixin://pay"}}));
        QImage code(132, 132, QImage::Format_RGB32);
        code.fill(Qt::white);
        QByteArray picture;
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        code.save(&buffer, "PNG");
        FakeReply qr = FakeReply::text(picture);
        qr.headers.clear();
        qr.header("Content-Type", "image/png");
        service.route(QString::fromLatin1(FakeService::storageHost), "GET", QStringLiteral("/qr.png"), qr);
        PurchaseSheet &sheet = plans->purchaseSheet();
        QSignalSpy pictured(&sheet, &PurchaseSheet::qrLoadFinished);
        QSignalSpy finished(&sheet, &PurchaseSheet::orderFinished);
        sheet.showPurchase(QStringLiteral("pro"), PaymentMethod::wechat);
        QVERIFY(finished.count() > 0 || finished.wait(20000));
        QVERIFY(pictured.count() > 0 || pictured.wait(20000));
        QVERIFY(sheet.orderFailure().isEmpty());
        look(app, QStringLiteral("purchase"));
        // Back from the payment page: the notice joins the sheet, whose buttons stay in view.
        sheet.verifyPurchaseReturn();
        look(app, QStringLiteral("purchase-checking"));
        sheet.showPaymentHelp();
        look(app, QStringLiteral("purchase-help"));
        controller.modalHost().closeModal(false);
        AppHarness::processEvents();
        // The check's notice went with its sheet: the next dialog opens without it.
        controller.updates().presentUpdate(UpdateInfo{QStringLiteral("0.3.12"), 4, {QUrl(QStringLiteral("https://dl.korvel.test/a"))}},
                                           true);
        AppHarness::processEvents();
        QVERIFY(controller.modalHost().card());
        QVERIFY(controller.modalHost().card()->findChildren<NoticeBanner *>().isEmpty());
        controller.modalHost().closeModal(false);

        for (const QString &fault : std::as_const(m_faults))
            qWarning().noquote() << fault;
        QVERIFY2(m_faults.isEmpty(),
                 qPrintable(QStringLiteral("%1 texts do not fit (listed above)").arg(m_faults.size())));
    }
};

QTEST_MAIN(TextFitTest)
#include "tst_textfit.moc"
