#include "TaskRow.h"

#include "PlainLabels.h"
#include "i18n/Localization.h"
#include "toolkit/ActionButton.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/Layout.h"
#include "toolkit/StackView.h"
#include "toolkit/SymbolImageView.h"
#include "toolkit/TextLine.h"
#include "toolkit/Thumbnail.h"
#include "toolkit/UIFont.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "toolkit/YieldingRow.h"

#include <QFontMetricsF>
#include <QLocale>

#include <cmath>

namespace korvel {

namespace {

struct StatePresentation
{
    QString symbol; // empty for the spinning indicator of active states
    const ThemeColor &color;
};

StatePresentation presentation(TaskStatus status)
{
    switch (status) {
    case TaskStatus::ready: return {QStringLiteral("clock"), UITheme::muted()};
    case TaskStatus::waiting:
    case TaskStatus::uploading:
    case TaskStatus::submitting:
    case TaskStatus::uncertain:
    case TaskStatus::processing: return {QString(), UITheme::accent()};
    case TaskStatus::complete: return {QStringLiteral("checkmark.circle"), UITheme::successText()};
    case TaskStatus::failed: return {QStringLiteral("exclamationmark.triangle"), UITheme::danger()};
    case TaskStatus::interrupted: return {QStringLiteral("clock"), UITheme::muted()};
    case TaskStatus::cancelled: return {QStringLiteral("xmark"), UITheme::muted()};
    }
    return {QStringLiteral("clock"), UITheme::muted()};
}

QWidget *flexibleSpace()
{
    auto *view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

QWidget *fixedSpace(int width)
{
    auto *view = new QWidget;
    view->setFixedSize(width, 1);
    return view;
}

// A line of composed text (already translated where it needs to be).
OutsideTextLabel *infoLabel(const QString &text, double size, bool bold, const ThemeColor &color)
{
    OutsideTextLabel *result = plainLabel(text, size, bold, color);
    result->setToolTip(text);
    alignToReadingEdge(result);
    return result;
}

QString fileSize(qint64 bytes)
{
    return Localization::fileSize(bytes);
}

ActionButton *rowButton(const QString &title, const QString &symbol, std::function<void()> handler)
{
    return new ActionButton(title, symbol, false, ActionButton::Style::standard, 32.0, std::move(handler));
}


} // namespace

int TaskRow::actionColumnWidth()
{
    static QString language;
    static int width = 0;
    const QString current = Localization::current();
    if (width > 0 && language == current)
        return width;
    struct Entry
    {
        const char16_t *title;
        bool icon;
    };
    static const Entry entries[] = {{u"放大", true}, {u"下载", false}, {u"重试", true}, {u"重新添加", false}, {u"核对记录", false}};
    const QFontMetricsF metrics(UIFont::system(13, QFont::Medium));
    int widest = 88;
    for (const Entry &entry : entries) {
        const double text = std::ceil(TextLine::width(metrics, L(QString::fromUtf16(entry.title))));
        widest = std::max(widest, int((entry.icon ? 23 : 0) + text + 28));
    }
    language = current;
    width = widest;
    return width;
}

ActionButton *TaskRow::selectionBox(bool selected, const QString &accessibilityLabel, std::function<void()> action)
{
    auto *box = new ActionButton(QString(), QString(), false, ActionButton::Style::check, 18.0, std::move(action));
    box->setFixedSize(18, 18);
    box->setButtonType(ActionButton::ButtonType::toggle);
    box->setState(selected);
    box->selection().moveTo(selected ? 1 : 0, UIMotion::canAnimate(box));
    box->setAccessibilityLabel(L(accessibilityLabel));
    box->update();
    return box;
}

QString TaskRow::sizeLine(const ImageTask &task)
{
    const qint64 scale = task.parameters.scale();
    return QStringLiteral("%1 × %2  →  %3 × %4")
        .arg(task.width)
        .arg(task.height)
        .arg(task.width * scale)
        .arg(task.height * scale);
}

TaskRow::TaskRow(const ImageTask &task, bool history, const TaskRowInputs &inputs, const TaskRowActions &actions,
                 QWidget *parent)
    : QWidget(parent), m_task(task), m_parameterLine(inputs.parameterLine)
{
    const QString id = task.id;
    QList<QWidget *> items;

    if (history) {
        ActionButton *box = selectionBox(inputs.selected, L(QStringLiteral("选择 {0}"), task.name),
                                         [toggle = actions.toggleSelection, id] {
                                             if (toggle)
                                                 toggle(id);
                                         });
        box->setObjectName(QStringLiteral("row.select"));
        items << box;
    }

    std::optional<QString> identity;
    if (task.serverID)
        identity = QStringLiteral("server:") + *task.serverID + QStringLiteral(":preview128:v1");
    items << new Thumbnail(task.source, history ? 45 : 62, inputs.thumbnails, identity);

    // Information column.
    QString detail = fileSize(task.bytes) + QStringLiteral(" · ") + QString::number(task.parameters.scale()) + QStringLiteral("×");
    if (task.status != TaskStatus::ready)
        detail += QStringLiteral(" · ") + inputs.parameterLine;
    if (history && task.savedURL)
        detail += QStringLiteral(" · ") + L(QStringLiteral("已保存"));
    OutsideTextLabel *name = infoLabel(task.name, 13, true, UITheme::text());
    name->setObjectName(QStringLiteral("row.name"));
    // A long file name is cut with an ellipsis (its tool tip holds it whole).
    name->setProperty(TextLine::elidesOnPurpose, true);
    m_detailLabel = infoLabel(detail, 11, false, UITheme::muted());
    m_detailLabel->setObjectName(QStringLiteral("row.detail"));
    // The information column gives way to the state, the reason and the
    // buttons (on history rows also to the date): the parameters break onto
    // a further line rather than losing the noise level and the format.
    m_detailLabel->setWraps(true);
    OutsideTextLabel *sizes = infoLabel(sizeLine(task), 11, false, UITheme::muted());
    sizes->setWraps(true);
    StackView *info = stack({name, sizes, m_detailLabel}, true, 6);
    info->setAlignment(StackView::Alignment::fill);
    // Gives way when the row is narrow (its lines wrap), and takes the room
    // the row has to spare (the state, the reason and the buttons stay at the
    // trailing side): a spacer of its own would cost the row a further gap,
    // and a narrow row has none to give.
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Its lines wrap, but a column of a word or two a line would make the
    // row as tall as a page; and never narrower than its longest word
    // ("Rauschminderung:"), which would be broken inside.
    info->setMinimumWidth(std::max({100, sizes->minimumSizeHint().width(), m_detailLabel->minimumSizeHint().width()}));
    items << info;

    if (!history && task.error && !task.error->isEmpty()) {
        // Errors are source strings, sometimes followed by a system's own text.
        const QString shown = L(*task.error);
        m_errorLabel = plainLabel(shown, 10, false, UITheme::danger());
        m_errorLabel->setObjectName(QStringLiteral("row.error"));
        m_errorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_errorLabel->setToolTip(shown);
        // A long message breaks into lines (the row grows) rather than
        // pushing the state or the buttons out of the row or being cut: the
        // reason is what the user of a failed row reads first. It is between
        // 90 and 260 points wide (or as wide as its one line, when shorter);
        // a word wider than that (a file's path) is broken where it must be,
        // and the whole text stays in the tool tip.
        m_errorLabel->setWraps(true);
        const int natural = m_errorLabel->sizeHint().width();
        m_errorLabel->setMinimumWidth(std::min(natural, 90));
        m_errorLabel->setMaximumWidth(std::min(natural, 260));
        items << m_errorLabel;
    }

    // State: icon and title.
    const StatePresentation look = presentation(task.status);
    const QString title = L(korvel::title(task.status));
    QWidget *icon = nullptr;
    if (look.symbol.isEmpty()) {
        auto *spinner = new BusySpinner(nullptr, 12);
        spinner->setFixedSize(12, 12);
        spinner->setAccessibleName(title);
        icon = spinner;
    } else {
        auto *symbol = new SymbolImageView(look.symbol, look.color, 12);
        symbol->setFixedSize(12, 12);
        icon = symbol;
    }
    icon->setObjectName(QStringLiteral("row.statusIcon"));
    m_statusLabel = plainLabel(title, 12, false, look.color);
    m_statusLabel->setObjectName(QStringLiteral("row.status"));
    m_statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A list is scanned by its states: a state breaks between its words only
    // where there are spaces, never between the characters of a Chinese or
    // Japanese word ("失/败").
    m_statusLabel->setKeepsWordsWhole(true);
    if (history) {
        // The state column has one width for all languages: a long state
        // ("Agrandissement en cours") takes a second line there.
        m_statusLabel->setWraps(true);
        m_statusLabel->setMaximumWidth(140 - 18);
    } else {
        // Whole while there is room; a long state ("Статус не подтверждён")
        // takes a second line in a narrow window, once the reason beside it
        // has given way, rather than pushing the buttons out.
        m_statusLabel->setWraps(true);
        m_statusLabel->setMaximumWidth(m_statusLabel->sizeHint().width());
    }
    StackView *status = stack({icon, m_statusLabel}, false, 6);
    // Started inside the row: a spinner shown without a parent would open a window of its own.
    if (auto *spinner = qobject_cast<BusySpinner *>(icon))
        spinner->start();

    // Buttons of the state.
    const int column = actionColumnWidth();
    ActionButton *folder = nullptr;
    ActionButton *main = nullptr;
    // Every row has the same buttons: each one's accessible name says which
    // file it is for, as the delete button's does.
    QString mainName;
    switch (task.status) {
    case TaskStatus::ready:
        mainName = QStringLiteral("放大 {0}");
        main = rowButton(QStringLiteral("放大"), QStringLiteral("viewfinder"), [f = actions.configure, id] {
            if (f)
                f(id);
        });
        break;
    case TaskStatus::uncertain:
        mainName = QStringLiteral("核对记录 {0}");
        main = rowButton(QStringLiteral("核对记录"), {}, [f = actions.check, id] {
            if (f)
                f(id);
        });
        break;
    case TaskStatus::complete:
        if (task.savedURL) {
            folder = new ActionButton(QString(), QStringLiteral("folder"), false, ActionButton::Style::icon, 28.0,
                                      [f = actions.reveal, file = *task.savedURL] {
                                          if (f)
                                              f(file);
                                      });
        }
        mainName = QStringLiteral("下载 {0}");
        main = rowButton(QStringLiteral("下载"), {}, [f = actions.saveOne, id] {
            if (f)
                f(id);
        });
        main->setCustomFill(UITheme::successTint());
        main->setCustomColor(UITheme::successText());
        break;
    case TaskStatus::failed:
    case TaskStatus::interrupted:
    case TaskStatus::cancelled:
        if (task.serverID || (task.width > 0 && task.height > 0)) {
            mainName = QStringLiteral("重试 {0}");
            main = rowButton(QStringLiteral("重试"), QStringLiteral("arrow.counterclockwise"), [f = actions.retry, id] {
                if (f)
                    f(id);
            });
        } else {
            mainName = QStringLiteral("重新添加 {0}");
            main = rowButton(QStringLiteral("重新添加"), {}, [f = actions.addAgain] {
                if (f)
                    f();
            });
        }
        main->setCustomFill(UITheme::dangerTint());
        main->setCustomColor(UITheme::danger());
        break;
    default: break;
    }
    auto *remove = new ActionButton(QString(), QStringLiteral("trash"), false, ActionButton::Style::icon, 28.0,
                                    [f = history ? actions.deleteHistory : actions.remove, id] {
                                        if (f)
                                            f(id);
                                    });
    remove->setAccessibilityLabel(L(QStringLiteral("删除 {0}"), task.name));
    remove->setObjectName(QStringLiteral("row.delete"));
    if (history)
        remove->setEnabled(inputs.deleteEnabled);
    if (folder) {
        folder->setObjectName(QStringLiteral("row.folder"));
        folder->setAccessibilityLabel(L(QStringLiteral("显示已保存文件 {0}"), task.name));
    }
    if (main) {
        main->setObjectName(QStringLiteral("row.main"));
        main->setAccessibilityLabel(L(mainName, task.name));
    }

    // The fixed grid: folder, delete, main button, each slot kept when empty
    // so the main buttons of all rows share one column.
    if (folder)
        folder->setFixedWidth(28);
    remove->setFixedWidth(28);
    if (main)
        main->setFixedWidth(column);
    StackView *grid = stack({folder ? static_cast<QWidget *>(folder) : fixedSpace(28), remove,
                             main ? static_cast<QWidget *>(main) : fixedSpace(column)},
                            false, 8);
    grid->setFixedSize(column + 72, 32);
    m_actions = grid;

    if (history) {
        // The date stands under the state, in the state's column: beside it,
        // as a column of its own, it left the longer languages no room for
        // the file's details in a window of the minimum width.
        auto *statusColumn = new QWidget;
        statusColumn->setFixedWidth(140);
        const QString date = Localization::locale().toString(task.created.toDateTime().toLocalTime(),
                                                             QStringLiteral("yyyy/MM/dd HH:mm"));
        OutsideTextLabel *created = plainLabel(date, 10, false, UITheme::muted());
        created->setObjectName(QStringLiteral("row.date"));
        created->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        StackView *statusLine = stack({flexibleSpace(), status}, false, 0);
        StackView *dateLine = stack({flexibleSpace(), created}, false, 0);
        StackView *statusWrap = stack({statusLine, dateLine}, true, 4);
        statusWrap->setAlignment(StackView::Alignment::fill);
        pin(statusWrap, statusColumn, EdgeInsets{});
        items << statusColumn << grid;
        StackView *row = stack(items, false, 12);
        pin(row, this, EdgeInsets{});
    } else {
        // Home rows leave 12 points between their parts, as history rows do:
        // in a window of the minimum width a row in a long language needs
        // every point to keep its reason's words and its buttons whole. When
        // room is short, the information column and the reason wrap first
        // (each down to its widest word), then the state between its words,
        // and only then does the reason break a word too long for it.
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("row.parts"));
        auto *layout = new YieldingRowLayout(row, 12);
        layout->addWidget(items.takeFirst()); // thumbnail
        layout->addWidget(info, {{0, info->minimumWidth()}}, true);
        if (m_errorLabel) {
            const int lowest = m_errorLabel->minimumWidth();
            const int highest = m_errorLabel->maximumWidth();
            const int word = std::clamp(m_errorLabel->minimumSizeHint().width(), lowest, highest);
            layout->addWidget(m_errorLabel, {{0, word}, {2, lowest}});
        }
        const int stateFloor = 12 + 6 + m_statusLabel->minimumSizeHint().width();
        layout->addWidget(status, {{1, std::min(stateFloor, status->sizeHint().width())}});
        layout->addWidget(grid);
        pin(row, this, EdgeInsets{});
    }
    setAccessibleName(task.name);
}

QList<ActionButton *> TaskRow::buttons() const
{
    QList<ActionButton *> result;
    if (auto *grid = qobject_cast<StackView *>(m_actions))
        for (QWidget *view : grid->arrangedSubviews())
            if (auto *button = qobject_cast<ActionButton *>(view))
                result << button;
    return result;
}

} // namespace korvel
