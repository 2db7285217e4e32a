#pragma once

#include "Features.h"
#include "HomeTaskList.h"
#include "TaskRow.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class QScrollArea;

namespace korvel {

class DocumentStack;
class DropArea;
class EnlargeSettingsDialog;
class HistoryRowActions;

class ImageIntake;
class Library;
class StackView;

// The home page: the images on the home list as task rows under a toolbar,
// all inside a drop area that takes dropped files, or a large invitation to
// add images when the list is empty. Also the row builder the history page
// shares, the parameter summary, and the two operations the scheduler calls
// whenever a task changes: refreshTaskRows() and taskError().
class HomePage : public QObject, public PageRenderer, public TaskRows
{
    Q_OBJECT

public:
    // Shows a saved file in the desktop's file manager.
    using Reveal = std::function<void(const QUrl &)>;

    HomePage(AppContext &context, ImageIntake &intake, EnlargeSettingsDialog &settings, Reveal reveal = {},
             QObject *parent = nullptr);
    ~HomePage() override;

    // PageRenderer ("home").
    void render(DocumentStack *stack, QScrollArea *scroll) override;
    // Redraws the rows in place: cards whose task did not change are kept.
    void refreshRows() override;

    // Appends the home page's views to the page stack.
    void renderHome(StackView *stack);

    // TaskRows.
    QWidget *taskRow(const ImageTask &task, bool history) override;
    QString parameterLine(const ImageTask &task) const override;
    ActionButton *selectionBox(bool selected, const QString &accessibilityLabel, std::function<void()> action) override;

    // The window's row refresh on the home page: nothing without a window or
    // while a modal is open; the rows in place when the page is shown (the
    // whole page when it has not been built yet or changed between empty and
    // not). Other pages refresh their own rows.
    void refreshTaskRows();
    // Records an error text on a task (an uncertain task keeps the note it
    // already shows) and saves; a failed save shows a toast. The window's
    // taskError() is this one too.
    void taskError(const QString &id, const QString &message, Library &library);
    static void recordTaskError(Notices *notices, const QString &id, const QString &message, Library &library);

    // The history page answers its rows' check boxes and delete buttons.
    void setHistoryActions(HistoryRowActions *actions) { m_historyActions = actions; }

    // The list of the page on screen (null while the home list is empty or
    // the page is not shown).
    HomeTaskList *list() const { return m_list; }

    // The file manager call used by the folder buttons.
    static void revealInFileManager(const QUrl &file);

private:
    QWidget *buildToolbar();
    QWidget *emptyPage();
    // The page's drop target: dropped files go to the intake.
    DropArea *dropArea();
    TaskRowInputs inputs(const ImageTask &task, bool history) const;
    // The open library's complete home tasks, and whether any task is on the home list.
    QStringList completeIDs() const;
    // Whether those differ from the ones the toolbar was built with.
    bool completeChanged() const;
    bool homeEmpty() const;

    AppContext &m_context;
    ImageIntake &m_intake;
    EnlargeSettingsDialog &m_settings;
    Reveal m_reveal;
    HistoryRowActions *m_historyActions = nullptr;
    TaskRowActions m_actions;

    // The page on screen.
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_toolbarHolder;
    QPointer<QWidget> m_toolbar;
    QPointer<HomeTaskList> m_list;
    QPointer<QWidget> m_empty;
    QStringList m_toolbarComplete;
    // Parameter lines made, by their parts, in m_parameterLanguage.
    mutable QHash<quint32, QString> m_parameterLines;
    mutable QString m_parameterLanguage;
};

} // namespace korvel
