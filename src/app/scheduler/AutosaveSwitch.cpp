/*
 * Switches automatic saving while holding an operation token from the task queue. Turning it off
 * saves the flag at once. Turning it on first awaits a folder choice in a detached coroutine, then
 * writes the folder and the flag in one save. While the switch still exists, every path gives the
 * token back and emits settled().
 */
#include "AutosaveSwitch.h"

#include "ResultSaver.h"
#include "SchedulerSupport.h"
#include "TaskQueue.h"

#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "library/Library.h"
#include "session/SessionGate.h"

#include <QPointer>

namespace korvel {

using namespace schedulerSupport;

namespace {
// Turns automatic saving on with the chosen folder. Results that finished
// before this moment stay out of automatic saving. On a failed save only the
// two fields changed here go back: other writes made while the chooser was
// open are kept.
void switchOn(AppContext &context, Library &library, const QString &folder)
{
    for (ImageTask &task : library.tasks())
        if (task.status == TaskStatus::complete && !task.savedURL && !task.autosaveEligible)
            task.autosaveEligible = false;
    Preferences &preferences = library.preferences();
    const bool keptAutosave = preferences.autosave;
    const std::optional<QUrl> keptDirectory = preferences.outputDirectory;
    preferences.outputDirectory = QUrl::fromLocalFile(folder);
    preferences.autosave = true;
    try {
        library.save();
    } catch (const std::exception &error) {
        preferences.autosave = keptAutosave;
        preferences.outputDirectory = keptDirectory;
        toast(context, errorMessage(error));
        // Rethrown so that chooseFolder skips its render and reconcile; the toast above has
        // already reported the error.
        throw;
    }
}
} // namespace

AutosaveSwitch::AutosaveSwitch(AppContext &context, TaskQueue &queue, ResultSaver &saver)
    : m_context(context), m_queue(queue), m_saver(saver)
{
}

void AutosaveSwitch::setAutosave(bool on)
{
    // Ignored while a folder chooser is already open or no library is loaded, and likewise when
    // the queue gives no token.
    if (m_context.state.choosingAutosave || !m_context.state.library)
        return;
    const std::optional<QString> token = m_queue.operation();
    if (!token)
        return;
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!on) {
        const bool kept = library->preferences().autosave;
        // Changed first and put back if the save fails, so memory keeps no value the file lacks;
        // the pages re-render only after a successful save.
        library->preferences().autosave = false;
        try {
            library->save();
            if (m_context.pages)
                m_context.pages->render();
        } catch (const std::exception &error) {
            library->preferences().autosave = kept;
            toast(m_context, errorMessage(error));
        }
        m_context.sessionGate.endOperation(*token);
        Q_EMIT settled();
        return;
    }
    // Set before the coroutine starts, so further calls return early until the choice ends.
    m_context.state.choosingAutosave = true;
    detach(chooseFolder(library, *token));
}

QCoro::Task<void> AutosaveSwitch::chooseFolder(std::shared_ptr<Library> library, QString token)
{
    QPointer<AutosaveSwitch> self(this);
    const std::optional<QString> folder = co_await schedulerSupport::chooseFolder(m_context);
    // The switch was destroyed while the chooser was open, so none of its members may be touched.
    if (!self)
        co_return;
    m_context.state.choosingAutosave = false;
    bool switched = false;
    // Applied only to the library that was current when the chooser opened; a cancelled chooser or
    // a different library leaves the preferences unchanged.
    if (folder && m_context.state.library == library) {
        try {
            switchOn(m_context, *library, *folder);
            switched = true;
        } catch (const std::exception &) {
            // Shown by switchOn.
        }
    }
    if (switched) {
        if (m_context.pages)
            m_context.pages->render();
        m_saver.reconcileAutosaves();
    } else if (!folder && m_context.pages) {
        m_context.pages->render();
    }
    m_context.sessionGate.endOperation(token);
    Q_EMIT settled();
}

} // namespace korvel
