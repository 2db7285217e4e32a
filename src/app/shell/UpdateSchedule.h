#pragma once

#include "Features.h"

#include "service/UpdateChecker.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace korvel {

// Looks for a newer build of the application: a few minutes after launch and
// then about once a day on a randomised schedule, and at once when the
// settings page asks. A newer build is offered in a modal with the download
// buttons; an automatic check offers each version at most once.
class UpdateSchedule : public QObject, public Updates
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds firstDelay{5};
    static constexpr int firstDelaySpread = 900;
    static constexpr std::chrono::seconds period{86400};
    static constexpr int periodSpread = 7200;
    // An automatic check is skipped when the last successful one is younger.
    static constexpr double minimumAge = 72000;
    static constexpr int promptWidth = 430;

    struct Options
    {
        // Opens a download address in the user's browser; false when it could not.
        std::function<bool(const QUrl &)> openUrl;
        // Whether the application is the active one (automatic offers wait otherwise).
        std::function<bool()> applicationActive;
        // A uniformly random whole number from 0 to `bound`, both included.
        std::function<int(int bound)> random;
        // Endpoints and time-out of the manifest fetch; the clock is the context's.
        UpdateChecker::Options checker;
    };

    explicit UpdateSchedule(AppContext &context);
    UpdateSchedule(AppContext &context, Options options);
    ~UpdateSchedule() override;

    void startUpdateChecks() override;
    void checkForUpdates(bool manual) override;
    bool checking() const override { return m_busy; }
    void setSettingsButton(ActionButton *button) override;

    // Quit: the schedule ends at its next wake-up and checks nothing more; a
    // check under way ends without a toast, a save or a prompt.
    void stop();
    bool started() const { return m_started; }
    bool stopped() const { return m_stopped; }

    // One check, awaited.
    QCoro::Task<void> check(bool manual);
    // Shows the offer of `info` unless something else is in the way.
    void presentUpdate(const UpdateInfo &info, bool manual);

private:
    static QCoro::Task<void> runSchedule(QPointer<UpdateSchedule> self, Clock *clock,
                                         std::chrono::milliseconds firstWait);
    static QCoro::Task<void> runCheck(QPointer<UpdateSchedule> self, bool manual);
    std::chrono::milliseconds nextPeriod() const;
    void openDownload(const UpdateInfo &info, int index);
    void toast(const QString &message, PageNotice::Kind kind);

    AppContext &m_context;
    Options m_options;
    bool m_started = false;
    bool m_stopped = false;
    bool m_busy = false;
    // The check under way is the settings button's (its busy indicator shows).
    bool m_busyManual = false;
    QPointer<ActionButton> m_settingsButton;
};

} // namespace korvel
