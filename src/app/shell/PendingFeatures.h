#pragma once

// Minimal stand-ins for the features that are not wired into the hub yet: the
// scheduler, the account service, purchases, the task rows, the home page and
// the image intake. They keep the window usable (navigation, appearance,
// quitting) and do nothing else. Each is replaced by the real feature when it
// is wired in.

#include "Features.h"

#include "i18n/Localization.h"
#include "library/Library.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Appearance.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QList>
#include <QUrl>

namespace korvel {

class PendingScheduler final : public Scheduler
{
public:
    explicit PendingScheduler(AppContext &context) : m_context(context) {}

    std::optional<QString> operation() override
    {
        if (m_context.sessionGate.changing()) {
            if (m_context.notices)
                m_context.notices->showToast(QStringLiteral("正在切换账户，请稍后再试"), PageNotice::Kind::info);
            return std::nullopt;
        }
        return m_context.sessionGate.beginOperation();
    }
    bool routeLocal() const override { return false; }
    void enqueue(QStringList, Parameters, std::optional<OutputSettings>) override {}
    void retry(QStringList) override {}
    void removeHomeTasks(QStringList) override {}
    void saveOne(QString) override {}
    void saveMany(QStringList, QString) override {}
    ActionButton *batchDownloadButton(QString, QString caption, QStringList) override
    {
        return new ActionButton(caption);
    }
    void setAutosave(bool) override {}
    void reconcileAutosaves() override {}
    void startPolling() override {}
    bool running() const override { return false; }
    bool pollBusy() const override { return false; }
    bool busyWith(const QString &) const override { return false; }
    void clearQueue() override {}
    void shutdown() override {}

private:
    AppContext &m_context;
};

class PendingAccountService final : public AccountService
{
public:
    explicit PendingAccountService(AppContext &context) : m_context(context) {}

    void syncAccount() override {}
    QCoro::Task<void> refreshOnlineHistory() override { co_return; }
    void cacheSession(std::optional<Account>) override {}
    // The appearance is needed from the first frame, so it is applied here already.
    void applyAppearance() override
    {
        if (!m_context.state.library)
            return;
        const QString &choice = m_context.state.library->preferences().appearance;
        Appearance::instance().setMode(choice == QLatin1String("light")  ? Appearance::Mode::light
                                       : choice == QLatin1String("dark") ? Appearance::Mode::dark
                                                                         : Appearance::Mode::system);
    }
    void showEngineDownload(std::function<void()>) override {}

private:
    AppContext &m_context;
};

class PendingPurchases final : public Purchases
{
public:
    explicit PendingPurchases(AppContext &) {}
    void loadPrices(bool) override {}
    void showPurchase(const QString &, PaymentMethod) override {}
    void closePurchase() override {}
    void openReceipt(const QUrl &) override {}
};

class PendingTaskRows final : public TaskRows
{
public:
    explicit PendingTaskRows(AppContext &) {}
    QWidget *taskRow(const ImageTask &task, bool) override
    {
        return label(task.name, 13, false, UITheme::text());
    }
    QString parameterLine(const ImageTask &) const override { return {}; }
    ActionButton *selectionBox(bool selected, const QString &accessibilityLabel, std::function<void()> action) override
    {
        auto *box = new ActionButton({}, {}, false, ActionButton::Style::check, 18.0, std::move(action));
        box->setButtonType(ActionButton::ButtonType::toggle);
        box->setState(selected);
        box->setAccessibilityLabel(L(accessibilityLabel));
        return box;
    }
};

// The home page until the real one is wired in: its title and an empty list
// with the chooser button.
class PendingHomePage final : public PageRenderer
{
public:
    PendingHomePage(AppContext &context, std::function<void()> chooseImages)
        : m_context(context), m_chooseImages(std::move(chooseImages))
    {
    }
    void render(DocumentStack *stack, QScrollArea *) override
    {
        stack->addArrangedSubview(label(QStringLiteral("图片放大"), 24, true, UITheme::text()));
        auto *spacer = new QWidget;
        spacer->setFixedHeight(24);
        stack->addArrangedSubview(spacer);
        auto *drop = new PaintedView(UITheme::surface(), UITheme::line(), 12);
        drop->setDashed(true);
        drop->setMinimumHeight(260);
        auto choose = m_chooseImages;
        pin(emptyState(QStringLiteral("photo.on.rectangle.angled"), {},
                       new ActionButton(QStringLiteral("选择图片…"), QStringLiteral("plus"), true, std::nullopt,
                                        std::nullopt, [choose] {
                                            if (choose)
                                                choose();
                                        })),
            drop);
        stack->addArrangedSubview(drop);
    }
    void refreshRows() override
    {
        if (m_context.pages)
            m_context.pages->render();
    }

private:
    AppContext &m_context;
    std::function<void()> m_chooseImages;
};

// Chosen and dropped files are accepted and dropped until the import is wired in.
class PendingImageIntake final
{
public:
    explicit PendingImageIntake(AppContext &) {}
    void chooseImages() {}
    void importURLs(const QList<QUrl> &) {}
};

} // namespace korvel
