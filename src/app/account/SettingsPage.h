#pragma once

#include "shell/Features.h"

#include <QObject>
#include <QPointer>

namespace korvel {

class EngineInstallDialog;
class StackView;

// The settings page: every preference of the open library, the local-engine
// section and the version footer. Each control writes its preference and
// saves the library at once; a failed save keeps the new value in memory (a
// later save writes it) and says why.
class SettingsPage : public QObject, public PageRenderer
{
    Q_OBJECT

public:
    SettingsPage(AppContext &context, EngineInstallDialog &engine, QObject *parent = nullptr);

    void render(DocumentStack *stack, QScrollArea *scroll) override;

    // The appearance and the reading direction of the interface language.
    void applyAppearance();

    // The handlers of the rows, as the controls call them.
    void chooseCollisionPolicy(int index);
    void chooseMode(int index);
    void chooseParallelism(int value);
    void chooseLanguage(const QString &code);
    void chooseAppearance(int index);
    void chooseRegion(bool us);
    QCoro::Task<void> changeRegion(bool us, QString token);
    QCoro::Task<void> chooseOutputFolder();

private:
    // Saves the library; false (after the toast) when it could not be written.
    bool save();
    void rerender();
    QWidget *row(const QString &title, QWidget *control);
    StackView *card(const QList<QWidget *> &rows);
    QWidget *heading(const QString &title, bool first);
    QWidget *autosaveFolderLine();

    AppContext &m_context;
    EngineInstallDialog &m_engine;
    bool m_choosingFolder = false; // the folder link's chooser is open
};

} // namespace korvel
