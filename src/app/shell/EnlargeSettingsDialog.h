#pragma once

#include "Features.h"
#include "library/TaskSettings.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace korvel {

class ActionButton;

// The dialog in which the user chooses how ready images are enlarged: image
// type, scale, noise reduction, output format and the 300-DPI mark, for one
// task or for the ready tasks from it to the end of the home list. Starting
// hands the choice to the scheduler; closing discards it.
//
// Controls of the dialog carry object names so that the window's automation
// (and the tests) can find them: "configuration" (the content),
// "configuration.style", ".scale", ".noise", ".format" (the choices),
// ".cost" (the credit note), ".webpWarning", ".dpi300", ".start", ".batch".
class EnlargeSettingsDialog : public QObject
{
    Q_OBJECT

public:
    explicit EnlargeSettingsDialog(AppContext &context, QObject *parent = nullptr);

    // The settings a new choice starts from: the last-used settings file of the
    // data root, or, when it is missing or unusable, the open library's
    // preferences. Never fails.
    TaskSettings configurationDefaults() const;
    static TaskSettings configurationDefaults(const AppContext &context);

    // Opens the dialog for a ready task of the home list; does nothing (and
    // says nothing) during an account change or for any other id.
    void openConfiguration(const QString &id);

    // The credit suffix of the start buttons: " (n 积分)" for 16× online work,
    // else empty. Not translated by itself: the buttons translate whole titles.
    QString cost(const Parameters &parameters, qsizetype count) const;

    // The output block: format choice, WebP warning and 300-DPI box.
    // `registerWebPState` receives, once and at once, the callback that
    // switches the block between "WebP allowed" and "WebP not allowed";
    // `change` receives the whole settings after every change the user makes.
    QWidget *outputControls(const OutputSettings &start,
                            const std::function<void(std::function<void(bool)>)> &registerWebPState,
                            std::function<void(const OutputSettings &)> change);

    // The working state of the dialog opened last, weakly. Only the dialog's
    // views hold it, so it is gone once they are: anything else that kept it
    // would keep it (and the tasks it copied) for the rest of the run.
    std::weak_ptr<const void> openState() const { return m_openState; }

private:
    bool routeLocal() const;

    AppContext &m_context;
    std::weak_ptr<const void> m_openState;
};

} // namespace korvel
