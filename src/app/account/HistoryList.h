#pragma once

#include "model/ImageTask.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace korvel {

// The history's rows, grouped under day headers, of which only those near
// the visible part of the page exist as widgets. The list is as tall as all
// its rows; rows scrolled far away are deleted and made again on return, so
// an account with thousands of records renders and refreshes in the time of
// the few rows on screen.
class HistoryList : public QWidget
{
    Q_OBJECT

public:
    struct Builders
    {
        // The header above the first record of a day.
        std::function<QWidget *(const ImageTask &record)> header;
        // One record's row, separator included.
        std::function<QWidget *(const ImageTask &record)> row;
        // The day a record belongs to; a header starts where it changes.
        std::function<QDate(const ImageTask &record)> day;
    };

    HistoryList(QList<ImageTask> records, Builders builders, QScrollArea *scroll, QWidget *parent = nullptr);

    // The row widgets that exist now (for tests and the benchmark).
    int materialisedCount() const { return int(m_live.size()); }
    QWidget *rowFor(const QString &taskID) const;
    // Builds what the visible part of the page needs now.
    void updateVisible();
    // Makes the existing rows again (their selection changed); the records,
    // and so every position, stay.
    void rebuildRows();
    const QList<ImageTask> &records() const { return m_records; }

    QSize sizeHint() const override { return QSize(400, m_total); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Item
    {
        int record;  // index into m_records
        bool header; // a day header, else the record's row
        int height;
        int measured; // 0 until the widget was made once
    };

    QWidget *make(const Item &item);
    void relayout();
    int heightOf(QWidget *widget) const;

    QList<ImageTask> m_records;
    Builders m_builders;
    QPointer<QScrollArea> m_scroll;
    std::vector<Item> m_items;
    std::vector<int> m_offsets;
    QHash<int, QWidget *> m_live; // item index → widget
    int m_total = 0;
    int m_rowEstimate = 0;
    int m_headerEstimate = 0;
    bool m_updating = false;
};

} // namespace korvel
