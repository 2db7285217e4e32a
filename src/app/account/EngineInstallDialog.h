#pragma once

#include "shell/Features.h"
#include "ProgressTrack.h"
#include "toolkit/ActionButton.h"
#include "toolkit/ThemedLabel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace korvel {

class CancelToken;
class ProgressTrack;
class ThemedLabel;

// Drives the one installation of the local engine: the settings page's
// engine row, the download dialog offered before the first offline task,
// their progress and their messages.
//
// Every start gets a generation of its own; a cancel or a newer start moves
// the generation on, so late progress and the end of an older run change
// nothing. A cancelled run may still be finishing (its digest or unpacking)
// when the user starts again: the new run waits for it to really end, since
// the installer runs one installation at a time.
class EngineInstallDialog : public QObject
{
    Q_OBJECT

public:
    explicit EngineInstallDialog(AppContext &context, QObject *parent = nullptr);
    ~EngineInstallDialog() override;

    QString engineStatusText() const;
    QWidget *engineRow();
    static QWidget *engineUnsupportedRow();
    void updateEngineRow();

    // Starts an installation unless one runs; `then` runs after it succeeded.
    void startEngineInstall(std::function<void()> then = {});
    void cancelEngineInstall();
    // Runs `then` at once when the engine is there, else offers the download.
    void showEngineDownload(std::function<void()> then);

    bool engineAvailable() const;
    bool installing() const { return m_running; }
    std::optional<double> downloadFraction() const { return m_download; }
    // The last whole percentage shown (it stays after the run).
    int lastPercent() const { return m_percent; }
    const std::optional<QString> &engineError() const { return m_error; }

Q_SIGNALS:
    // An installation run has returned, whichever generation it belonged to.
    void runEnded();

private:
    QCoro::Task<void> run(quint64 generation, std::shared_ptr<CancelToken> cancel, std::function<void()> then);
    void progress(quint64 generation, double fraction);
    void toast(const QString &message, PageNotice::Kind kind);
    EngineInstaller *installer() const;

    AppContext &m_context;
    std::optional<double> m_download;
    int m_percent = 0;
    std::optional<QString> m_error;
    bool m_running = false;
    quint64 m_generation = 0;
    std::shared_ptr<CancelToken> m_cancel;
    QPointer<ThemedLabel> m_statusLabel;
    QPointer<ProgressTrack> m_progressBar;
    QPointer<ActionButton> m_rowButton;
};

} // namespace korvel
