#pragma once

#include <QList>

class QWidget;

namespace korvel {

// What a screen reader needs of a grid the pages build from stacks of
// widgets: a table with rows, columns and header cells, so that it can say
// "row 3, column Basic" instead of reading loose labels.
//
// `table` becomes the table; `rows` are its row widgets from top to bottom and
// `cells` the cell widgets of each row, in column order (the logical order,
// also where a right-to-left language shows the row reversed). With
// `headerRow` the first row holds the column headers; with `headerColumn` the
// first cell of every row is that row's header. Call it once the widgets
// exist and before the table is shown. The table's own accessible name, when
// it has one, is its caption.
namespace AccessibleTable {
void describe(QWidget *table, const QList<QWidget *> &rows, const QList<QList<QWidget *>> &cells, bool headerRow,
              bool headerColumn);
} // namespace AccessibleTable

} // namespace korvel
