#pragma once

#include <QString>

namespace korvel {

// What the check box and the delete button of a history row do. The history
// page owns its selection and its deletions; the row builder only reports the
// user's clicks to it. The hub hands the history page to HomePage::setHistoryActions.
class HistoryRowActions
{
public:
    virtual ~HistoryRowActions() = default;
    // Adds the id to the history selection, or removes it when present, and redraws the history list.
    virtual void toggleSelection(const QString &id) = 0;
    // Deletes the task's online history record.
    virtual void deleteHistory(const QString &id) = 0;
};

} // namespace korvel
