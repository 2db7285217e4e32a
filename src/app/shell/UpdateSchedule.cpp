/*
 * Runs the application's update checks. startUpdateChecks launches one detached coroutine that
 * waits a randomised first delay and then loops a check and a randomised sleep until the object is
 * destroyed or stopped, while checkForUpdates and check start single checks. Every check goes
 * through runCheck, which uses m_busy so that only one check is under way at a time. runCheck
 * fetches the manifest through UpdateChecker, records the time of each answer in the library's
 * preferences, and hands a newer build to presentUpdate. The coroutines hold the schedule through
 * a QPointer and test it again after each suspension, because the schedule may be destroyed while
 * they wait.
 */
#include "UpdateSchedule.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "library/Library.h"
#include "model/AppVersion.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Layout.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"
#include "toolkit/WrappingRow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QRandomGenerator>
#include <QWidget>

namespace korvel {

UpdateSchedule::UpdateSchedule(AppContext &context) : UpdateSchedule(context, Options()) {}

UpdateSchedule::UpdateSchedule(AppContext &context, Options options)
    : m_context(context), m_options(std::move(options))
{
    // Each hook left empty gets the platform behaviour, so runCheck and presentUpdate can call the
    // hooks without testing them for null.
    if (!m_options.openUrl)
        m_options.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_options.applicationActive)
        m_options.applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    if (!m_options.random)
        m_options.random = [](int bound) { return int(QRandomGenerator::global()->bounded(bound + 1)); };
    // The fetch always reads time from the context's clock, whatever clock the given options held.
    m_options.checker.clock = &m_context.clock;
}

UpdateSchedule::~UpdateSchedule() = default;

void UpdateSchedule::startUpdateChecks()
{
    // A second start would run a second schedule loop, and a start after stop would check after
    // shutdown.
    if (m_started || m_stopped)
        return;
    m_started = true;
    // The spread counts in seconds: 5 s plus 0 to 900 s puts the first check between 5 s and 905 s
    // after the start.
    const auto first = std::chrono::milliseconds(firstDelay) + std::chrono::seconds(m_options.random(firstDelaySpread));
    // The coroutine outlives this call; the QPointer is how it notices that the schedule is gone.
    detach(runSchedule(QPointer<UpdateSchedule>(this), &m_context.clock, first));
}

void UpdateSchedule::stop()
{
    // A check under way is cancelled too: its answer, arriving after the
    // shutdown, changes and shows nothing.
    m_stopped = true;
}

std::chrono::milliseconds UpdateSchedule::nextPeriod() const
{
    // 86400 s plus 0 to 7200 s puts the next check 24 to 26 hours after the last one ended.
    return std::chrono::milliseconds(period) + std::chrono::seconds(m_options.random(periodSpread));
}

QCoro::Task<void> UpdateSchedule::runSchedule(QPointer<UpdateSchedule> self, Clock *clock,
                                              std::chrono::milliseconds firstWait)
{
    // The clock outlives the schedule (the hub owns both); the schedule itself
    // may be gone at every wake-up.
    co_await clock->sleep(firstWait);
    while (self && !self->m_stopped) {
        co_await runCheck(self, false);
        // The check's await may have spanned a stop or the destruction of the schedule; sleeping
        // first would only delay the exit by a day.
        if (!self || self->m_stopped)
            co_return;
        co_await clock->sleep(self->nextPeriod());
    }
}

void UpdateSchedule::checkForUpdates(bool manual) { detach(runCheck(QPointer<UpdateSchedule>(this), manual)); }

QCoro::Task<void> UpdateSchedule::check(bool manual) { return runCheck(QPointer<UpdateSchedule>(this), manual); }

QCoro::Task<void> UpdateSchedule::runCheck(QPointer<UpdateSchedule> self, bool manual)
{
    // A check asked for while another is under way is dropped, not queued; for example, a settings
    // click during an automatic check does nothing.
    if (!self || self->m_busy || self->m_stopped)
        co_return;
    const double now = self->m_context.clock.now().unixSeconds();
    // A manual check skips the age test and needs no library to start.
    if (!manual) {
        const auto &library = self->m_context.state.library;
        if (!library)
            co_return;
        // A last check in the future (a clock moved back) does not hold checks off.
        if (const auto last = library->preferences().lastUpdateCheck) {
            const double age = now - *last;
            // minimumAge is 72000 s, or 20 hours. A last check 10 hours ago (age 36000) holds this
            // check off. A last check 2 hours in the future gives a negative age, so the check
            // goes ahead.
            if (age >= 0 && age < minimumAge)
                co_return;
        }
    }

    self->m_busy = true;
    self->m_busyManual = manual;
    // The QPointer reads null when no button is registered or the button was destroyed.
    if (ActionButton *button = self->m_settingsButton) {
        if (manual)
            button->setBusy(true);
        button->setEnabled(false);
    }

    std::optional<UpdateAvailability> answer;
    try {
        answer = co_await UpdateChecker::check(QString::fromLatin1(UpdateChecker::platformKey), AppVersion::build,
                                               self ? self->m_options.checker : UpdateChecker::Options{});
    } catch (...) {
        answer.reset();
    }

    // The schedule was destroyed during the fetch, so there is no state left to reset.
    if (!self)
        co_return;
    // After stop the answer is ignored, but the busy state below is still cleared.
    if (!self->m_stopped) {
        // A failed automatic check is silent; only a manual one reports it.
        if (!answer) {
            if (manual)
                self->toast(QStringLiteral("操作出错，请重试"), PageNotice::Kind::error);
        } else if (const auto library = self->m_context.state.library) {
            // The time is read again because the fetch took time. Only a check that got an answer
            // is recorded, so a failed check does not delay the next automatic one.
            library->preferences().lastUpdateCheck = self->m_context.clock.now().unixSeconds();
            try {
                library->save();
            } catch (const Error &error) {
                self->toast(error.message(), PageNotice::Kind::error);
            }
            if (answer->available) {
                // skippedUpdate holds the key that presentUpdate last offered. An automatic check
                // does not offer that version again, but a manual check shows it anyway.
                const bool skipped = library->preferences().skippedUpdate == answer->available->key();
                if (manual || !skipped)
                    self->presentUpdate(*answer->available, manual);
            } else if (manual) {
                self->toast(QStringLiteral("已是最新版本"), PageNotice::Kind::success);
            }
        }
    }
    self->m_busy = false;
    self->m_busyManual = false;
    // The button on screen now: the settings page may have been rebuilt
    // during the check, and its new button was disabled when it registered.
    if (ActionButton *button = self->m_settingsButton) {
        button->setBusy(false);
        button->setEnabled(true);
    }
}

void UpdateSchedule::setSettingsButton(ActionButton *button)
{
    m_settingsButton = button;
    // A button registered during a check, such as one on a rebuilt settings page, takes on the
    // current state. It shows the busy indicator only when the check is a manual one.
    if (button && m_busy) {
        if (m_busyManual)
            button->setBusy(true);
        button->setEnabled(false);
    }
}

void UpdateSchedule::toast(const QString &message, PageNotice::Kind kind)
{
    if (m_context.notices)
        m_context.notices->showToast(message, kind);
}

void UpdateSchedule::presentUpdate(const UpdateInfo &info, bool manual)
{
    Modal *modal = m_context.modal;
    QWidget *window = m_context.pages ? m_context.pages->window() : nullptr;
    // The offer is dropped, not postponed, when the modal or window is missing or another modal is
    // already open.
    if (!modal || !window || modal->isOpen() || QApplication::activeModalWidget())
        return;
    // An automatic offer waits for nothing: if the application is not active, the offer is lost
    // until a later check.
    if (!manual && !m_options.applicationActive())
        return;
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window->raise();
    window->activateWindow();

    // Recorded when offered, so an automatic check offers a version only once.
    if (const auto library = m_context.state.library) {
        // The key is written before the modal shows, so the version counts as offered however the
        // modal is dismissed.
        library->preferences().skippedUpdate = info.key();
        try {
            library->save();
        } catch (const Error &error) {
            toast(error.message(), PageNotice::Kind::error);
        }
    }

    ThemedLabel *title = label(QStringLiteral("有新版本下载"), 20, true, UITheme::text());
    // One multi-argument arg(): the version comes from the manifest, and a
    // chained arg() would fill a "%4" inside it with the build number.
    ThemedLabel *versions = label(QStringLiteral("%1 (Build %2) → %3 (Build %4)")
                                      .arg(QString(AppVersion::value), QString::number(AppVersion::build),
                                           info.version, QString::number(info.build)),
                                  12, false, UITheme::muted());
    versions->setObjectName(QStringLiteral("update.versions"));
    const auto gap = [](int height) {
        auto *space = new QWidget;
        space->setFixedHeight(height);
        return space;
    };

    QPointer<UpdateSchedule> self(this);
    // closeThen wraps each button's action: it closes the modal and then runs the action, and it
    // does nothing once the schedule is gone.
    const auto closeThen = [self](std::function<void(UpdateSchedule &)> then) {
        return [self, then] {
            if (!self)
                return;
            if (self->m_context.modal)
                self->m_context.modal->closeModal(true);
            if (then)
                then(*self);
        };
    };
    // The skip button only closes the modal, because the version was already recorded as skipped
    // above.
    auto *skip = new ActionButton(QStringLiteral("不再提示"), {}, false, ActionButton::Style::link, 32.0, closeThen({}));
    skip->setObjectName(QStringLiteral("update.skip"));
    auto *alternate = new ActionButton(QStringLiteral("备用地址"), {}, false, ActionButton::Style::link, 32.0,
                                       closeThen([info](UpdateSchedule &s) { s.openDownload(info, 1); }));
    alternate->setObjectName(QStringLiteral("update.alternate"));
    // The alternate button opens downloads[1], so it is disabled when the manifest lists fewer
    // than two addresses.
    alternate->setEnabled(info.downloads.size() >= 2);
    auto *download = new ActionButton(QStringLiteral("下载"), {}, true, std::nullopt, 40.0,
                                      closeThen([info](UpdateSchedule &s) { s.openDownload(info, 0); }));
    download->setObjectName(QStringLiteral("update.download"));
    // Breaks into lines where the three titles are longer than the card is wide.
    QWidget *buttons = wrappingRow({skip}, {alternate, download}, 8, 4);
    buttons->setObjectName(QStringLiteral("update.buttons"));

    StackView *prompt = stack({title, gap(6), versions, gap(22), buttons}, true, 0);
    prompt->setAlignment(StackView::Alignment::fill);
    prompt->setObjectName(QStringLiteral("update"));
    modal->showModal(prompt, promptWidth);
}

void UpdateSchedule::openDownload(const UpdateInfo &info, int index)
{
    // Both an index past the list and an openUrl that returns false show the same error toast.
    if (index >= info.downloads.size() || !m_options.openUrl(info.downloads[index]))
        toast(QStringLiteral("操作出错，请重试"), PageNotice::Kind::error);
}

} // namespace korvel
