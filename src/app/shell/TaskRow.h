#pragma once

#include "model/ImageTask.h"

#include <QUrl>
#include <QWidget>

#include <functional>

namespace korvel {

class ActionButton;
class ThemedLabel;
class ThumbnailCache;

// What the buttons of a row do; each receives the row's task id (or file).
// A row keeps no state of its own: the callbacks reach the features that do.
struct TaskRowActions
{
    std::function<void(const QString &)> configure;     // "放大": the enlarge-settings dialog
    std::function<void(const QString &)> check;         // "核对记录": the history page and a synchronisation
    std::function<void(const QString &)> saveOne;       // "下载"
    std::function<void(const QString &)> retry;         // "重试"
    std::function<void()> addAgain;                     // "重新添加": the file chooser
    std::function<void(const QString &)> remove;        // home delete button
    std::function<void(const QUrl &)> reveal;           // folder button: shows the saved file
    std::function<void(const QString &)> toggleSelection; // history check box
    std::function<void(const QString &)> deleteHistory; // history delete button
};

// What a row shows besides its task.
struct TaskRowInputs
{
    QString parameterLine;
    ThumbnailCache *thumbnails = nullptr;
    bool selected = false;      // history: ticked
    bool deleteEnabled = true;  // history: no deletion or synchronisation running
};

// One task as a row of the home or history list: thumbnail, name, sizes
// before and after, file size and parameters, the state with its icon, and
// the buttons of that state in a fixed column grid so that the rows of a list
// line up whatever buttons each one has.
class TaskRow : public QWidget
{
    Q_OBJECT

public:
    TaskRow(const ImageTask &task, bool history, const TaskRowInputs &inputs, const TaskRowActions &actions,
            QWidget *parent = nullptr);

    const ImageTask &task() const { return m_task; }
    const QString &parameterLine() const { return m_parameterLine; }

    // The state's title as shown, the detail line, and the buttons in grid order.
    ThemedLabel *statusLabel() const { return m_statusLabel; }
    ThemedLabel *detailLabel() const { return m_detailLabel; }
    ThemedLabel *errorLabel() const { return m_errorLabel; }
    QList<ActionButton *> buttons() const;

    // The width of the main button column: the widest of the five action
    // titles in the current language, never below 88.
    static int actionColumnWidth();
    // A check box drawn as an ActionButton of style `check`; the label is
    // translated and becomes its accessible name.
    static ActionButton *selectionBox(bool selected, const QString &accessibilityLabel, std::function<void()> action);
    // "1,234 × 567  →  2,468 × 1,134" without grouping: the size before and after enlarging.
    static QString sizeLine(const ImageTask &task);

private:
    ImageTask m_task;
    QString m_parameterLine;
    ThemedLabel *m_statusLabel = nullptr;
    ThemedLabel *m_detailLabel = nullptr;
    ThemedLabel *m_errorLabel = nullptr;
    QWidget *m_actions = nullptr;
};

} // namespace korvel
