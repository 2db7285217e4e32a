#pragma once

#include "shell/Features.h"
#include "shell/HistoryRowActions.h"
#include "HistoryList.h"
#include "toolkit/StackView.h"

#include <QObject>
#include <QPointer>

namespace korvel {

class SessionCache;
class StackView;

// The signed-in account's online records by day, newest first, with a
// selection bar for acting on ticked records together and the deletion of
// records at the service.
class HistoryPage : public QObject, public PageRenderer, public HistoryRowActions
{
    Q_OBJECT

public:
    HistoryPage(AppContext &context, SessionCache &cache, QObject *parent = nullptr);

    void render(DocumentStack *stack, QScrollArea *scroll) override;
    void refreshRows() override { fillHistory(); }

    // Rebuilds the list in place (selection changes, synchronisation, polling).
    void fillHistory();
    // Asks, then deletes the records at the service.
    void deleteHistory(QStringList ids);

    // A row's check box and delete button.
    void toggleSelection(const QString &id) override;
    void deleteHistory(const QString &id) override { deleteHistory(QStringList{id}); }
    QCoro::Task<void> confirmAndDelete(QStringList ids);
    QCoro::Task<void> deleteHistoryRecords(QStringList ids);

    HistoryList *list() const { return m_list; }
    // The day a record is listed under, in the interface language.
    static QString dayText(const ImageTask &record);

private:
    QList<ImageTask> records() const;
    QWidget *selectionBar(const QList<ImageTask> &ticked);
    QWidget *header(const ImageTask &record) const;
    QWidget *row(const ImageTask &record) const;
    void toast(const QString &message);

    AppContext &m_context;
    SessionCache &m_cache;
    QPointer<StackView> m_results;
    QPointer<HistoryList> m_list;
    QPointer<QScrollArea> m_scroll;
};

} // namespace korvel
