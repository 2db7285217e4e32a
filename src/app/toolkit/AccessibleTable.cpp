/*
 * Gives assistive technologies a table made of ordinary widgets. describe records the rows and
 * cells in a Structure owned by the table widget, and tags every widget with dynamic properties
 * naming its part, its table, and its row and column. It also installs tableAccessible as an
 * accessibility factory once per process, and drops any reading already made. When Qt later asks
 * about a tagged widget, the factory builds a TableAccessible, RowAccessible or CellAccessible.
 * These answer every structural question through the Structure and the properties, not the widget
 * tree, so readers see table, rows, cells whatever nests them on screen. Nothing is selectable;
 * two flags mark row 0 and column 0 as headers.
 */
#include "AccessibleTable.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace korvel {

namespace {

// What a widget is in its table, kept as dynamic properties so that the
// accessibility factory can tell at first sight.
constexpr const char *partProperty = "korvelTablePart";
// Rows and cells carry their table widget in tableProperty; rowProperty and columnProperty hold
// the indices that describe assigned.
constexpr const char *tableProperty = "korvelTable";
constexpr const char *rowProperty = "korvelTableRow";
constexpr const char *columnProperty = "korvelTableColumn";

// The values start at 1 so that an untagged widget, whose property converts to 0, falls to the
// factory's default branch.
enum Part { tablePart = 1, rowPart, cellPart };

// The table's shape, owned by the table widget.
class Structure : public QObject
{
public:
    using QObject::QObject;

    // QPointer turns a destroyed row or cell into null instead of a dangling pointer, and
    // interfaceOf then returns nullptr.
    QList<QPointer<QWidget>> rows;
    // cells[r] lists row r's cells from left to right; rows need not have the same length.
    QList<QList<QPointer<QWidget>>> cells;
    bool headerRow = false;
    bool headerColumn = false;
};

constexpr const char *structureProperty = "korvelTableStructure";

Structure *structureOf(const QObject *table)
{
    // A table never passed to describe has no such property, and the conversion then yields
    // nullptr.
    return table ? static_cast<Structure *>(table->property(structureProperty).value<QObject *>()) : nullptr;
}

QObject *tableOf(const QObject *part)
{
    // part must not be null; the cell and row readings pass their own object.
    return part->property(tableProperty).value<QObject *>();
}

QAccessibleInterface *interfaceOf(QObject *object)
{
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TableAccessible(QWidget *table) : QAccessibleWidget(table, QAccessible::Table) {}

    // Exposing the table interface lets assistive tools ask for cells by row and column as well as
    // walking children.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    Structure *structure() const { return structureOf(object()); }

    // The rows are the table's children, whatever holds them on screen.
    int childCount() const override { return structure() ? int(structure()->rows.size()) : 0; }
    QAccessibleInterface *child(int index) const override
    {
        const Structure *shape = structure();
        return shape && index >= 0 && index < shape->rows.size() ? interfaceOf(shape->rows[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const Structure *shape = structure();
        if (!shape || !child)
            return -1;
        // Rows are matched by widget, since each interface stands for exactly one object.
        for (int i = 0; i < shape->rows.size(); ++i)
            if (shape->rows[i] == child->object())
                return i;
        return -1;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        const Structure *shape = structure();
        // The column bound is checked against that row, because rows can differ in length.
        if (!shape || row < 0 || row >= shape->cells.size() || column < 0 || column >= shape->cells[row].size())
            return nullptr;
        return interfaceOf(shape->cells[row][column]);
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override
    {
        const Structure *shape = structure();
        // With a header row, a column is described by the name of its cell in row 0; for example,
        // headers "Name" and "Size" make columnDescription(1) "Size".
        if (!shape || !shape->headerRow || shape->cells.isEmpty())
            return QString();
        QAccessibleInterface *header = cellAt(0, column);
        return header ? header->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int row) const override
    {
        const Structure *shape = structure();
        if (!shape || !shape->headerColumn)
            return QString();
        QAccessibleInterface *header = cellAt(row, 0);
        return header ? header->text(QAccessible::Name) : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override
    {
        const Structure *shape = structure();
        // The column count is taken from the first row alone.
        return shape && !shape->cells.isEmpty() ? int(shape->cells.first().size()) : 0;
    }
    int rowCount() const override { return structure() ? int(structure()->cells.size()) : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // Nothing in these tables is selectable.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}
};

class RowAccessible : public QAccessibleWidget
{
public:
    explicit RowAccessible(QWidget *row) : QAccessibleWidget(row, QAccessible::Row) {}

    // A missing property converts to 0, which is why the index is range-checked wherever it is
    // used.
    int rowIndex() const { return object()->property(rowProperty).toInt(); }
    QList<QPointer<QWidget>> cells() const
    {
        const Structure *shape = structureOf(tableOf(object()));
        const int row = rowIndex();
        return shape && row >= 0 && row < shape->cells.size() ? shape->cells[row] : QList<QPointer<QWidget>>{};
    }

    // The parent is the table from the properties, not the widget that holds the row on screen.
    QAccessibleInterface *parent() const override { return interfaceOf(tableOf(object())); }
    int childCount() const override { return int(cells().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QPointer<QWidget>> all = cells();
        return index >= 0 && index < all.size() ? interfaceOf(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<QPointer<QWidget>> all = cells();
        for (int i = 0; child && i < all.size(); ++i)
            if (all[i] == child->object())
                return i;
        return -1;
    }
};

class CellAccessible : public QAccessibleWidget, public QAccessibleTableCellInterface
{
public:
    CellAccessible(QWidget *cell, QAccessible::Role role) : QAccessibleWidget(cell, role) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    Structure *structure() const { return structureOf(tableOf(object())); }

    QAccessibleInterface *parent() const override
    {
        const Structure *shape = structure();
        const int row = rowIndex();
        // The row is looked up by the cell's row index, matching RowAccessible::child, so walking
        // up and down gives the same tree.
        return shape && row >= 0 && row < shape->rows.size() ? interfaceOf(shape->rows[row]) : nullptr;
    }

    // A cell reads as the texts it shows (a yes/no mark by its name); its
    // buttons speak for themselves.
    QString text(QAccessible::Text t) const override
    {
        // An explicit accessible name and every other kind of text come from the base class.
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        QStringList parts;
        // findChildren searches all descendants, so labels nested in inner layouts are included,
        // in child order.
        for (const QWidget *child : widget()->findChildren<QWidget *>()) {
            // Hidden widgets and anything inside a button are left out; for example, a cell with
            // the label "photo.png" and a delete button reads "photo.png".
            if (!child->isVisibleTo(widget()) || insideButton(child))
                continue;
            // A label's text is preferred; a widget without text, such as a yes/no mark,
            // contributes its accessible name.
            if (const auto *label = qobject_cast<const QLabel *>(child); label && !label->text().isEmpty())
                parts << label->text();
            else if (!child->accessibleName().isEmpty())
                parts << child->accessibleName();
        }
        return parts.join(QLatin1Char(' '));
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        const Structure *shape = structure();
        // Cells of row 0 are the headers themselves and get none.
        if (!shape || !shape->headerRow || rowIndex() == 0)
            return {};
        if (QAccessibleInterface *header = interfaceOf(cellOf(*shape, 0, columnIndex())))
            return {header};
        return {};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override
    {
        const Structure *shape = structure();
        if (!shape || !shape->headerColumn || columnIndex() == 0)
            return {};
        if (QAccessibleInterface *header = interfaceOf(cellOf(*shape, rowIndex(), 0)))
            return {header};
        return {};
    }
    int columnIndex() const override { return object()->property(columnProperty).toInt(); }
    int rowIndex() const override { return object()->property(rowProperty).toInt(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return interfaceOf(tableOf(object())); }

private:
    bool insideButton(const QWidget *child) const
    {
        // The walk stops at the cell, so only buttons inside it count, not the cell itself.
        for (const QWidget *w = child; w && w != widget(); w = w->parentWidget())
            if (qobject_cast<const QAbstractButton *>(w))
                return true;
        return false;
    }

    static QWidget *cellOf(const Structure &shape, int row, int column)
    {
        return row >= 0 && row < shape.cells.size() && column >= 0 && column < shape.cells[row].size()
                   ? shape.cells[row][column].data()
                   : nullptr;
    }
};

QAccessibleInterface *tableAccessible(const QString &, QObject *object)
{
    // Qt asks this factory about every object; non-widgets and untagged widgets get nullptr so
    // that Qt makes its usual reading.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    switch (object->property(partProperty).toInt()) {
    case tablePart: return new TableAccessible(widget);
    case rowPart: return new RowAccessible(widget);
    case cellPart: {
        const Structure *shape = structureOf(tableOf(object));
        // With both flags set, the corner cell at row 0, column 0 reads as a column header,
        // because that test comes first.
        const bool columnHeader = shape && shape->headerRow && object->property(rowProperty).toInt() == 0;
        const bool rowHeader = shape && shape->headerColumn && object->property(columnProperty).toInt() == 0;
        return new CellAccessible(widget, columnHeader ? QAccessible::ColumnHeader
                                          : rowHeader  ? QAccessible::RowHeader
                                                       : QAccessible::Cell);
    }
    default: return nullptr;
    }
}

// Widgets say they were added or renamed as they are built, and a screen
// reader may have been handed a plain reading of them already: that reading is
// dropped so that the next question gets the table's.
void forgetReading(QWidget *widget)
{
    if (QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(reading));
}

} // namespace

void AccessibleTable::describe(QWidget *table, const QList<QWidget *> &rows, const QList<QList<QWidget *>> &cells,
                               bool headerRow, bool headerColumn)
{
    // The comma expression installs the factory once per process, at the first call, through
    // static initialisation.
    static const bool factoryInstalled = (QAccessible::installFactory(tableAccessible), true);
    Q_UNUSED(factoryInstalled);
    if (!table)
        return;
    // Calling describe again replaces the old shape; the new Structure is parented to the table
    // and is deleted with it.
    delete structureOf(table);
    auto *shape = new Structure(table);
    table->setProperty(structureProperty, QVariant::fromValue<QObject *>(shape));
    shape->headerRow = headerRow;
    shape->headerColumn = headerColumn;
    table->setProperty(partProperty, int(tablePart));
    const QVariant owner = QVariant::fromValue<QObject *>(table);
    for (int r = 0; r < rows.size(); ++r) {
        shape->rows << rows[r];
        rows[r]->setProperty(partProperty, int(rowPart));
        rows[r]->setProperty(tableProperty, owner);
        rows[r]->setProperty(rowProperty, r);
        QList<QPointer<QWidget>> line;
        // A row with no matching list of cells gets an empty one, so cells stays index-aligned
        // with rows.
        const QList<QWidget *> rowCells = r < cells.size() ? cells[r] : QList<QWidget *>{};
        for (int c = 0; c < rowCells.size(); ++c) {
            QWidget *cell = rowCells[c];
            cell->setProperty(partProperty, int(cellPart));
            cell->setProperty(tableProperty, owner);
            cell->setProperty(rowProperty, r);
            cell->setProperty(columnProperty, c);
            line << cell;
        }
        shape->cells << line;
    }
    // Readings are dropped only after the tagging, so the next question reaches the factory with
    // all properties in place.
    forgetReading(table);
    for (QWidget *row : rows)
        forgetReading(row);
    for (const QList<QWidget *> &line : cells)
        for (QWidget *cell : line)
            forgetReading(cell);
}

} // namespace korvel
