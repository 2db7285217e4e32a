/*
 * Runs the local engine's download and installation and keeps two views of it current: the
 * settings page's engine row and a modal download dialog. startEngineInstall resets the progress
 * state, makes a fresh cancel token and detaches the run coroutine. That coroutine waits while the
 * installer is still busy with an earlier run, then awaits the install and feeds progress back
 * through a generation-checked callback. The row and the dialog share m_statusLabel and
 * m_progressBar, so whichever was built last receives updateEngineRow's refreshes.
 * cancelEngineInstall and every new start move m_generation on, so an older run's progress and
 * ending leave the state alone.
 */
#include "EngineInstallDialog.h"

#include "AccountLayout.h"
#include "ProgressTrack.h"

#include "engine/EngineInstaller.h"
#include "engine/LocalEngine.h"
#include "foundation/Async.h"
#include "foundation/CancelToken.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "toolkit/ActionButton.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIFont.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UITheme.h"

#include <QCoroSignal>

namespace korvel {

using AccountLayout::flexibleSpacer;

EngineInstallDialog::EngineInstallDialog(AppContext &context, QObject *parent) : QObject(parent), m_context(context) {}

EngineInstallDialog::~EngineInstallDialog()
{
    // Cancelling here stops a detached run's installation; the run's self pointer is null by the
    // time it resumes, so it returns without touching this object.
    if (m_cancel)
        m_cancel->cancel();
}

EngineInstaller *EngineInstallDialog::installer() const
{
    // Without an engine service there is no installer; callers treat null as a package without an
    // engine manifest.
    return m_context.engines ? m_context.engines->engineInstaller() : nullptr;
}

void EngineInstallDialog::toast(const QString &message, PageNotice::Kind kind)
{
    if (m_context.notices)
        m_context.notices->showToast(message, kind);
}

bool EngineInstallDialog::engineAvailable() const
{
    // A live engine object answers for itself; otherwise the installer's installed flag decides.
    // Either way the platform must support a local engine.
    if (!m_context.engines)
        return false;
    if (const std::shared_ptr<LocalEngine> engine = m_context.engines->engine())
        return m_context.engines->localEngineSupported() && engine->available();
    const EngineInstaller *current = installer();
    return current && m_context.engines->localEngineSupported() && current->installed();
}

QString EngineInstallDialog::engineStatusText() const
{
    // An active download wins over every other state and truncates the fraction: 0.374 shows 37%.
    // An error shows only while the engine is not available.
    if (m_download)
        return L(QStringLiteral("正在下载本机引擎 {0}%"), int(*m_download * 100));
    if (engineAvailable())
        return L(QStringLiteral("已安装"));
    if (m_error)
        return L(QStringLiteral("下载失败：{0}"), L(*m_error));
    const EngineInstaller *current = installer();
    // Idle and not installed: the row offers the download size, or nothing without an installer.
    return current ? current->downloadSizeText() : QString();
}

QWidget *EngineInstallDialog::engineRow()
{
    const bool available = engineAvailable();
    // Status, bar and button are kept in the shared QPointers below, so updateEngineRow can change
    // them in place without rendering the page again.
    auto *title = label(QStringLiteral("本机引擎"), 13, false, UITheme::text());
    auto *status = AccountLayout::plainLabel(engineStatusText(), 12, false, m_error ? UITheme::danger() : UITheme::muted());
    status->setWraps(true);
    status->setVisible(!available);
    auto *texts = stack({AccountLayout::leading(title), status}, true, 6);
    texts->setAlignment(StackView::Alignment::fill);
    texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *bar = new ProgressTrack(110);
    bar->setFixedWidth(110);
    bar->setAccessibleName(L(QStringLiteral("本机引擎")));
    bar->setValue(m_download.value_or(0));
    bar->setVisible(m_download.has_value());

    auto *button = new ActionButton(available ? QStringLiteral("已安装") : QStringLiteral("下载"), {}, false,
                                    ActionButton::Style::standard, 32.0, [this] { startEngineInstall(); });
    const EngineInstaller *current = installer();
    // Disabled when installed, while this object runs an installation, or while the installer is
    // still busy, e.g. a cancelled run still finishing.
    button->setEnabled(!available && !m_running && !(current && current->busy()));
    button->setObjectName(QStringLiteral("engineButton"));

    auto *row = stack({texts, bar, button}, false, 20);
    auto *inset = AccountLayout::container(row, EdgeInsets{12, 19, 12, 19});
    // Arranging shows every view; what is hidden is decided afterwards.
    status->setVisible(!available);
    bar->setVisible(m_download.has_value());
    // These replace the pointers of any earlier row or dialog; a deleted widget's pointer turns
    // null and updateEngineRow skips it.
    m_statusLabel = status;
    m_progressBar = bar;
    m_rowButton = button;
    return inset;
}

QWidget *EngineInstallDialog::engineUnsupportedRow()
{
    auto *column = stack({AccountLayout::leading(label(QStringLiteral("本机引擎"), 13, false, UITheme::text())),
                          AccountLayout::leading(label(QStringLiteral("本机配置不支持离线放大"), 12, false, UITheme::muted()))},
                         true, 6);
    column->setAlignment(StackView::Alignment::fill);
    return AccountLayout::container(column, EdgeInsets{12, 19, 12, 19});
}

void EngineInstallDialog::updateEngineRow()
{
    // Each part is refreshed only while its widget still exists.
    if (m_statusLabel) {
        m_statusLabel->setText(engineStatusText());
        m_statusLabel->setColor(m_error ? UITheme::danger() : UITheme::muted());
    }
    if (m_progressBar) {
        m_progressBar->setValue(m_download.value_or(0));
        m_progressBar->setVisible(m_download.has_value());
    }
    if (m_rowButton) {
        const bool available = engineAvailable();
        const EngineInstaller *current = installer();
        m_rowButton->setTitle(available ? QStringLiteral("已安装") : QStringLiteral("下载"));
        m_rowButton->setEnabled(!available && !m_running && !(current && current->busy()));
        // Same rule as in engineRow: the status line disappears once the engine is available.
        if (m_statusLabel)
            m_statusLabel->setVisible(!available);
    }
}

void EngineInstallDialog::startEngineInstall(std::function<void()> then)
{
    // Returning before m_running is set leaves nothing to undo.
    if (!installer()) {
        toast(QStringLiteral("安装包缺少引擎清单，请重新下载客户端"), PageNotice::Kind::error);
        return;
    }
    // A second start during a run is ignored, and its `then` is dropped.
    if (m_running)
        return;
    m_running = true;
    // The run keeps this generation; setting the download to 0 makes the bar appear at once,
    // before the first progress report.
    const quint64 generation = ++m_generation;
    m_download = 0;
    m_percent = 0;
    m_error.reset();
    m_cancel = CancelToken::make();
    updateEngineRow();
    detach(run(generation, m_cancel, std::move(then)));
}

QCoro::Task<void> EngineInstallDialog::run(quint64 generation, std::shared_ptr<CancelToken> cancel,
                                           std::function<void()> then)
{
    QPointer<EngineInstallDialog> self(this);
    EngineInstaller *current = installer();
    // An earlier run may still hold the installer. Every run emits runEnded when its install call
    // returns, so this waits for that signal and then looks again.
    while (current->busy()) {
        co_await qCoro(this, &EngineInstallDialog::runEnded);
        if (!self)
            co_return;
        current = installer();
        if (!current)
            co_return;
    }
    // Cancelled (or replaced) while waiting for the previous run: nothing to start.
    if (cancel->isCancelled() || generation != m_generation)
        co_return;

    // Named, not a temporary in the awaited call: GCC 12 destroys such
    // temporaries twice when the coroutine resumes.
    EngineInstaller::Progress report = [self, generation](double fraction) {
        // Progress may arrive after this object is gone; the guard drops it, and progress() drops
        // reports from other generations.
        if (self)
            self->progress(generation, fraction);
    };
    std::exception_ptr failure;
    try {
        // The exception is kept rather than handled here so that the object check and the runEnded
        // signal below happen on success and failure alike.
        co_await current->install(report, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Emitted before the generation check, so a newer run waiting in the loop above resumes
    // whether or not this run was replaced.
    Q_EMIT runEnded();
    if (generation != m_generation) {
        // A cancel or a newer start owns the state; the row may enable its button again.
        updateEngineRow();
        co_return;
    }
    // Only the current generation clears the running flag and the bar.
    m_running = false;
    m_download.reset();
    if (!failure) {
        m_error.reset();
        const bool modalOpen = m_context.modal && m_context.modal->isOpen();
        // With the settings page showing and no modal open, the whole page renders again to show
        // the installed engine; otherwise only the row's widgets change.
        if (!modalOpen && m_context.state.page == QLatin1String("settings") && m_context.pages && m_context.pages->window())
            m_context.pages->render();
        else
            updateEngineRow();
        toast(QStringLiteral("本机引擎下载完成"), PageNotice::Kind::success);
        // Called from showEngineDownload, this closes the dialog and continues the waiting task.
        if (then)
            then();
        co_return;
    }
    // A cancel is recognised by the token or by a CancelledError from the installer; either way
    // there is no message and no toast, only a row refresh.
    bool cancelled = cancel->isCancelled();
    try {
        // Rethrowing is the only way to test the stored exception's type.
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        cancelled = true;
    } catch (...) {
    }
    if (cancelled) {
        updateEngineRow();
        co_return;
    }
    // Any other failure is kept for the status text, which turns the danger colour, and is
    // reported in a toast.
    m_error = errorMessage(failure);
    updateEngineRow();
    toast(Localization::substitute(QStringLiteral("引擎下载失败：{0}"), {*m_error}), PageNotice::Kind::error);
}

void EngineInstallDialog::progress(quint64 generation, double fraction)
{
    // Reports from an older generation, or arriving after a cancel, change nothing.
    if (generation != m_generation || !m_running)
        return;
    m_download = fraction;
    // The row refreshes only when the whole percentage changes: 0.371 and then 0.378 both give 37,
    // so the second report only stores the fraction.
    const int percent = int(fraction * 100);
    if (percent != m_percent) {
        m_percent = percent;
        updateEngineRow();
    }
}

void EngineInstallDialog::cancelEngineInstall()
{
    // The state resets at once, before the cancelled run has really ended. The button still stays
    // disabled while the installer is busy, until that run's end refreshes the row.
    if (m_cancel)
        m_cancel->cancel();
    // The run's own end now belongs to an older generation and changes nothing.
    ++m_generation;
    m_running = false;
    m_download.reset();
    m_error.reset();
    updateEngineRow();
}

void EngineInstallDialog::showEngineDownload(std::function<void()> then)
{
    // Same check as startEngineInstall, made before any dialog is built.
    EngineInstaller *current = installer();
    if (!current) {
        toast(QStringLiteral("安装包缺少引擎清单，请重新下载客户端"), PageNotice::Kind::error);
        return;
    }
    // Installed already: the continuation runs at once and no dialog appears.
    if (engineAvailable()) {
        if (then)
            then();
        return;
    }
    // During a run, or without a modal host, nothing happens and `then` is not called.
    if (m_running || !m_context.modal)
        return;

    auto *title = label(QStringLiteral("下载本机引擎"), 17, true, UITheme::text());
    auto *detail = label(L(QStringLiteral("需要下载引擎文件（约 {0}），只需一次。"), current->downloadSizeText()), 12, false,
                         UITheme::muted());
    detail->setWraps(true);
    auto *status = label(QStringLiteral("准备下载…"), 12, false, UITheme::muted());
    status->setWraps(true);
    auto *bar = new ProgressTrack(360);
    bar->setAccessibleName(L(QStringLiteral("下载本机引擎")));
    auto *dialog = new QWidget;
    // Lets the cancel button and the completion check that the modal on screen is still this
    // dialog.
    QPointer<QWidget> own(dialog);
    auto *cancel = new ActionButton(QStringLiteral("取消"), {}, false, ActionButton::Style::standard, 36.0, [this, own] {
        cancelEngineInstall();
        if (m_context.modal && own && m_context.modal->modalView() == own)
            m_context.modal->closeModal(true);
    });
    cancel->setObjectName(QStringLiteral("engineCancel"));
    auto *column = stack({title, detail, status, bar, stack({flexibleSpacer(), cancel}, false, 12)}, true, 16);
    column->setAlignment(StackView::Alignment::fill);
    pin(column, dialog);
    dialog->setObjectName(QStringLiteral("engineDownload"));
    m_context.modal->showModal(dialog, 440);
    // The dialog takes over the shared status and progress pointers; the row's button pointer
    // stays as it was.
    m_statusLabel = status;
    m_progressBar = bar;

    AppContext &context = m_context;
    // m_running was checked above, so this call really starts a run. Its completion closes this
    // dialog only if it is still the open modal, then continues.
    startEngineInstall([&context, own, then] {
        // Close this run's own dialog only: another modal may have taken its place.
        if (context.modal && own && context.modal->modalView() == own)
            context.modal->closeModal(true);
        if (then)
            then();
    });
}

} // namespace korvel
