#include "AccountHarness.h"
#include "MirrorServer.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include "account/EngineInstallDialog.h"
#include "account/ProgressTrack.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"
#include "toolkit/ThemedLabel.h"

#include <QAccessible>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

class EngineInstallTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;
    std::unique_ptr<API> m_api;
    std::unique_ptr<Harness> m_h;
    std::unique_ptr<MirrorServer> m_mirror;
    QByteArray m_archive;

    EngineInstallDialog &engine() { return m_h->feature->engineInstall(); }

    void serve(MirrorServer::Route route, const QString &digest = {})
    {
        m_mirror->setRoute(QStringLiteral("/m/engine.zip"), route);
        // The installer stays while its manifest does: a run may still be ending.
        const QString wanted = digest.isEmpty() ? sha256Hex(m_archive) : digest;
        if (m_h->engines.engineManifest() && m_h->engines.engineManifest()->sha256 == wanted)
            return;
        EngineManifest manifest;
        manifest.version = QStringLiteral("1.0");
        manifest.file = QStringLiteral("engine.zip");
        manifest.sha256 = digest.isEmpty() ? sha256Hex(m_archive) : digest;
        manifest.size = m_archive.size();
        manifest.mirrors = {m_mirror->origin() + QStringLiteral("/m")};
        m_h->engines.setManifest(manifest);
    }
    // Half the archive, then silence: the download stays in progress.
    MirrorServer::Route stalled() const
    {
        MirrorServer::Route route;
        route.body = m_archive;
        route.stallAfter = m_archive.size() / 2;
        return route;
    }
    MirrorServer::Route whole() const
    {
        MirrorServer::Route route;
        route.body = m_archive;
        return route;
    }
    ThemedLabel *status(QWidget *in) const
    {
        for (ThemedLabel *label : in->findChildren<ThemedLabel *>()) {
            if (label->text().contains(QLatin1Char('%')) || label->text().startsWith(L(QStringLiteral("下载失败：{0}"), QString())) ||
                label->text() == L(QStringLiteral("准备下载…")))
                return label;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QTemporaryDir dir;
        writeZip(dir.filePath(QStringLiteral("e.zip")), engineEntries());
        m_archive = readFile(dir.filePath(QStringLiteral("e.zip")));
    }

    void init()
    {
        m_api = std::make_unique<API>(API::primary(), m_clock);
        m_h = std::make_unique<Harness>(*m_api, m_clock);
        m_mirror = std::make_unique<MirrorServer>();
        Localization::setLanguage(QStringLiteral("zh"));
    }

    void cleanup()
    {
        if (m_h)
            engine().cancelEngineInstall();
        QTRY_VERIFY(!m_h->engines.engineInstaller() || !m_h->engines.engineInstaller()->busy());
        m_h.reset();
        m_mirror.reset();
    }

    // From the settings row: two presses start one download; its progress
    // shows in the row; cancelling and starting again at once installs once
    // the cancelled run has really ended, and the old run's end changes nothing.
    void rowProgressCancelRestart()
    {
        serve(stalled());
        m_h->show(QStringLiteral("settings"));
        auto *button = m_h->find<ActionButton>(QStringLiteral("engineButton"));
        QCOMPARE(button->title(), L(QStringLiteral("下载")));
        button->click();
        button->click();
        QVERIFY(engine().installing());
        QVERIFY(!button->isEnabled());
        auto *bar = m_h->pages.content()->findChild<ProgressTrack *>();
        QVERIFY(bar->isVisibleTo(m_h->pages.window()));
        QCOMPARE(status(m_h->pages.content())->text(), QStringLiteral("正在下载本机引擎 0%"));
        QTRY_COMPARE(m_mirror->hits(QStringLiteral("/m/engine.zip")), 1);
        // A screen reader reads the bar's value as it fills, as the label shows it.
        QAccessibleInterface *progress = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(progress->role(), QAccessible::ProgressBar);
        QCOMPARE(progress->text(QAccessible::Name), L(QStringLiteral("本机引擎")));
        QCOMPARE(progress->valueInterface()->maximumValue().toInt(), 100);
        QCOMPARE(progress->valueInterface()->currentValue().toInt(), 0);
        QCOMPARE(progress->text(QAccessible::Value), QStringLiteral("0%"));
        bar->setValue(0.505); // as the download reports it
        QCOMPARE(progress->valueInterface()->currentValue().toInt(), 50);
        QCOMPARE(progress->text(QAccessible::Value), QStringLiteral("50%"));

        engine().cancelEngineInstall();
        QVERIFY(!engine().installing());
        QVERIFY(!engine().downloadFraction());
        serve(whole());
        engine().startEngineInstall();
        QTRY_VERIFY(engine().engineAvailable());
        QTRY_VERIFY(!engine().installing());
        QCOMPARE(m_mirror->hits(QStringLiteral("/m/engine.zip")), 2);
        QCOMPARE(engine().lastPercent(), 100); // the progress reached the row
        QCOMPARE(m_h->notices.messages(), QStringList{QStringLiteral("本机引擎下载完成")});
        QVERIFY(!engine().engineError());
        // The settings page shown without a modal is rebuilt with the new state.
        auto *installed = m_h->find<ActionButton>(QStringLiteral("engineButton"));
        QCOMPARE(installed->title(), L(QStringLiteral("已安装")));
        QVERIFY(!installed->isEnabled());
    }

    // A digest that does not match: the message, and the button offered again.
    void badDigest()
    {
        serve(whole(), QString(64, QLatin1Char('0')));
        m_h->show(QStringLiteral("settings"));
        m_h->find<ActionButton>(QStringLiteral("engineButton"))->click();
        QTRY_VERIFY(engine().engineError().has_value());
        QVERIFY(!engine().engineAvailable());
        QCOMPARE(m_h->notices.toasts.size(), 1);
        QVERIFY(m_h->notices.last().startsWith(QStringLiteral("引擎下载失败：")));
        QCOMPARE(m_h->notices.toasts[0].kind, PageNotice::Kind::error);
        ThemedLabel *label = status(m_h->pages.content());
        QVERIFY(label);
        QCOMPARE(label->color(), UITheme::danger());
        QVERIFY(m_h->find<ActionButton>(QStringLiteral("engineButton"))->isEnabled());
    }

    // The dialog before the first offline task: shows progress, closes on
    // success and runs what asked for it; a failure keeps it open until "取消".
    void downloadDialog()
    {
        int ran = 0;
        m_h->feature->showEngineDownload([&] { ++ran; });
        QCOMPARE(m_h->notices.last(), QStringLiteral("安装包缺少引擎清单，请重新下载客户端"));
        QVERIFY(!m_h->modal.isOpen());

        serve(whole(), QString(64, QLatin1Char('1')));
        m_h->feature->showEngineDownload([&] { ++ran; });
        QWidget *dialog = m_h->modal.modalView();
        QVERIFY(dialog);
        QTRY_VERIFY(engine().engineError().has_value());
        QVERIFY(m_h->modal.isOpen());
        QVERIFY(status(dialog)->text().startsWith(QStringLiteral("下载失败：")));
        QCOMPARE(ran, 0);
        dialog->findChild<ActionButton *>(QStringLiteral("engineCancel"))->click();
        QVERIFY(!m_h->modal.isOpen());
        QVERIFY(!engine().engineError());

        serve(whole());
        m_h->feature->showEngineDownload([&] { ++ran; });
        QVERIFY(m_h->modal.isOpen());
        // A second request while it runs shows nothing more and is dropped.
        const int shows = m_h->modal.shows;
        m_h->feature->showEngineDownload([&] { ran += 100; });
        QCOMPARE(m_h->modal.shows, shows);
        QTRY_COMPARE(ran, 1);
        QVERIFY(!m_h->modal.isOpen());

        // Once installed, the continuation runs at once.
        m_h->feature->showEngineDownload([&] { ++ran; });
        QCOMPARE(ran, 2);
        QCOMPARE(m_h->modal.shows, shows);
    }

    // An installation that ends while another dialog has taken the modal's
    // place closes nothing but still runs what asked for it.
    void finishesUnderAnotherDialog()
    {
        serve(whole());
        int ran = 0;
        m_h->feature->showEngineDownload([&] { ++ran; });
        auto *other = new QWidget;
        m_h->modal.showModal(other, 300);
        QTRY_COMPARE(ran, 1);
        QCOMPARE(m_h->modal.modalView(), other);
        QVERIFY(m_h->modal.isOpen());
    }
};

QTEST_MAIN(EngineInstallTest)
#include "tst_engineinstall.moc"
