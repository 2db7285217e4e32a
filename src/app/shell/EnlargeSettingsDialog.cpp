/*
 * Builds the modal dialog that sets how a ready home task, or its batch, is enlarged, and hands
 * the result to the scheduler. openConfiguration finds the task and fills a shared Working state
 * from configurationDefaults. It then builds the style, scale, noise and output controls, whose
 * callbacks write into that state. A refresh closure retitles both start buttons with the cost
 * suffix. Through the callback that outputControls registered, it also tells the output block
 * whether WebP is still allowed. Pressing a start button enqueues either the single id or the
 * batch ids; the dialog itself keeps only a weak reference to the state.
 */
#include "EnlargeSettingsDialog.h"

#include "PlainLabels.h"
#include "i18n/Localization.h"
#include "library/Library.h"
#include "model/ImageTask.h"
#include "model/OutputFormat.h"
#include "model/OutputLimits.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/Segments.h"
#include "toolkit/StackView.h"
#include "toolkit/TextLine.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "toolkit/WrappingRow.h"

#include <QPointer>

#include <array>
#include <memory>

namespace korvel {

namespace {

// The scale segments in display order: segment i stands for scales[i], and scaleIndex maps back,
// so the two stay in step only while this array is their single source; for example, segment 2
// means 8×.
constexpr std::array<qint64, 4> scales{2, 4, 8, 16};

// A blank view of fixed height, used as vertical spacing between rows of the content stack; the
// stack it is put in takes ownership.
QWidget *gap(int height)
{
    auto *view = new QWidget;
    view->setFixedHeight(height);
    return view;
}

// Expands horizontally, so in a horizontal stack it pushes the views after it to the trailing
// edge, as with the header's close button.
QWidget *flexibleSpace()
{
    auto *view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

// Selects segment 0 (2×) for a scale that is not one of the four. For example, a stored 3 shows 2×
// selected, while Working keeps 3 until the user picks a segment.
int scaleIndex(qint64 scale)
{
    for (size_t i = 0; i < scales.size(); ++i)
        if (scales[i] == scale)
            return int(i);
    return 0;
}

// The format's position in allCases, which is also the segment order built in outputControls; a
// format not found there selects the first segment.
int formatIndex(OutputFormat format)
{
    const qsizetype at = allCases<OutputFormat>().indexOf(format);
    return at < 0 ? 0 : int(at);
}

// What the dialog's controls share while it is open. The controls' callbacks
// hold it through a shared pointer, so it lives exactly as long as the views
// do. It holds a callback of its own (the output block's WebP switch), and
// whatever that callback reaches may hold it only weakly: a strong reference
// from inside would be a cycle that keeps the state, and every task it
// copied, after the dialog has closed.
struct Working
{
    // Rebuilt whole on every segment change, from the current scale, style and noise with one of
    // them replaced.
    Parameters parameters;
    OutputSettings output;
    // A no-op until outputControls registers the output block's switch, so refresh may call it at
    // any time.
    std::function<void(bool)> webPState = [](bool) {};
    // The task the dialog was opened for; the single start button enqueues only this id.
    QString id;
    // The ids from Library::batchIDs for this task; the batch button enqueues all of them.
    QStringList batch;
    // Copies of the batch tasks the library still finds; refresh checks their sizes against the
    // WebP limit.
    QList<ImageTask> batchTasks;
    // Guarded pointers become null once their views are destroyed, so refresh skips views that are
    // gone.
    QPointer<ActionButton> start;
    QPointer<ActionButton> batchButton;
    QPointer<QWidget> costNote;
};

} // namespace

// The context is held by reference, so it must outlive the dialog.
EnlargeSettingsDialog::EnlargeSettingsDialog(AppContext &context, QObject *parent) : QObject(parent), m_context(context)
{
}

// With a library open, the fallback takes its preferred parameters and its last output; with none,
// it is a default-constructed TaskSettings. The settings file under the data root is read with
// that fallback, and any exception from reading it yields the fallback unchanged.
TaskSettings EnlargeSettingsDialog::configurationDefaults(const AppContext &context)
{
    TaskSettings fallback;
    if (const auto &library = context.state.library) {
        const Preferences &preferences = library->preferences();
        fallback.parameters = preferences.parameters;
        // With no last output recorded, the preferred format and quality are used with the 300-DPI
        // mark off.
        fallback.output = preferences.lastOutput.value_or(OutputSettings{preferences.format, preferences.quality, false});
    }
    try {
        return TaskSettings::load(context.root, fallback);
    } catch (...) {
        // An unreadable or invalid settings file must not stop anyone from
        // adding or enlarging images; the library's own settings stand in.
        return fallback;
    }
}

TaskSettings EnlargeSettingsDialog::configurationDefaults() const { return configurationDefaults(m_context); }

// False when there is no scheduler, so without one the cost is shown as for online work.
bool EnlargeSettingsDialog::routeLocal() const { return m_context.scheduler && m_context.scheduler->routeLocal(); }

namespace {
// The start buttons' titles with a cost are whole catalog keys, so that they
// translate as one text; the cost suffix is what follows the plain title.
const QString startTitle = QStringLiteral("开始放大");
// Must start with exactly startTitle, because cost cuts off that many characters from the front to
// keep only the suffix.
const QString startWithCost = QStringLiteral("开始放大 ({0} 积分)");
const QString batchTitle = QStringLiteral("批量放大下面的照片");
} // namespace

// Returns empty unless the scale is 16 and work is not routed locally; the charge is two credits
// per image.
QString EnlargeSettingsDialog::cost(const Parameters &parameters, qsizetype count) const
{
    if (parameters.scale() != 16 || routeLocal())
        return {};
    // With count 3, the substitution gives startTitle followed by " (6 …)", and
    // mid(startTitle.size()) leaves " (6 …)" to be appended to either button's plain title.
    return Localization::substitute(startWithCost, {QString::number(count * 2)}).mid(startTitle.size());
}

QWidget *EnlargeSettingsDialog::outputControls(const OutputSettings &start,
                                               const std::function<void(std::function<void(bool)>)> &registerWebPState,
                                               std::function<void(const OutputSettings &)> change)
{
    // One settings cell shared by the format callback, the DPI handler and the WebP switch, so
    // each change starts from the latest values of the others.
    auto cell = std::make_shared<OutputSettings>(start);
    // The change callback is shared through a pointer so that all three callbacks call the same
    // single copy.
    auto notify = std::make_shared<std::function<void(const OutputSettings &)>>(std::move(change));

    ThemedLabel *caption = readingAligned(label(QStringLiteral("输出格式"), 12, true, UITheme::text()));

    QStringList titles;
    // Titles are built in allCases order, so a segment index equals formatIndex of its format.
    for (OutputFormat format : allCases<OutputFormat>()) {
        switch (format) {
        case OutputFormat::original: titles << QStringLiteral("默认"); break;
        case OutputFormat::webp: titles << QStringLiteral("WebP"); break;
        case OutputFormat::jpg: titles << QStringLiteral("JPG"); break;
        case OutputFormat::png: titles << QStringLiteral("PNG"); break;
        }
    }
    auto *formats = new Segments(titles, formatIndex(start.format), Segments::Style::track, {},
                                 QStringLiteral("输出格式"), [cell, notify](int index) {
                                     // An index outside the list falls back to the original
                                     // format.
                                     cell->format = allCases<OutputFormat>().value(index, OutputFormat::original);
                                     (*notify)(*cell);
                                     return true;
                                 });
    formats->setObjectName(QStringLiteral("configuration.format"));

    ThemedLabel *warning = label(QStringLiteral("WebP 最大支持 16383 像素，请选择 PNG 或 JPG"), 12, false, UITheme::danger());
    warning->setWraps(true);
    alignToReadingEdge(warning);
    warning->setObjectName(QStringLiteral("configuration.webpWarning"));
    // Hidden until the WebP switch reports that WebP is not allowed.
    warning->setVisible(false);

    auto *dpi = new ActionButton(QStringLiteral("300 DPI"), {}, false, ActionButton::Style::checkLabel, 24.0);
    dpi->setObjectName(QStringLiteral("configuration.dpi300"));
    dpi->setButtonType(ActionButton::ButtonType::toggle);
    dpi->setAccessibilityLabel(QStringLiteral("300 DPI"));
    dpi->setState(start.dpi300);
    // Set without animation, since the block is only being built.
    dpi->selection().moveTo(start.dpi300 ? 1 : 0, false);
    QPointer<ActionButton> dpiButton(dpi);
    // Flips the cell's own flag rather than reading the button, then mirrors it on the button if
    // that still exists; it animates only where UIMotion allows.
    dpi->setHandler([cell, notify, dpiButton] {
        cell->dpi300 = !cell->dpi300;
        if (dpiButton) {
            dpiButton->setState(cell->dpi300);
            dpiButton->selection().moveTo(cell->dpi300 ? 1 : 0, UIMotion::canAnimate(dpiButton));
        }
        (*notify)(*cell);
    });

    // The DPI box sits in a horizontal row followed by flexible space, which keeps it at its
    // natural width at the leading edge.
    StackView *block = stack({caption, formats, warning, stack({dpi, flexibleSpace()}, false, 12)}, true, 10);
    block->setAlignment(StackView::Alignment::fill);
    block->setMinimumWidth(320);

    QPointer<Segments> formatChoice(formats);
    QPointer<ThemedLabel> warningLabel(warning);
    // Called once, right here, before the block is returned. When WebP is disallowed while
    // selected, the format switches to original and notify runs. In the dialog this leads back
    // through refresh to this switch with the same flag, but the format is no longer WebP, so
    // there is no second notify.
    registerWebPState([cell, notify, formatChoice, warningLabel](bool allowed) {
        if (formatChoice)
            formatChoice->buttons()[formatIndex(OutputFormat::webp)]->setEnabled(allowed);
        if (warningLabel)
            warningLabel->setVisible(!allowed);
        if (!allowed && cell->format == OutputFormat::webp) {
            cell->format = OutputFormat::original;
            if (formatChoice)
                formatChoice->setSelectedSegment(formatIndex(OutputFormat::original));
            (*notify)(*cell);
        }
    });
    return block;
}

// Returns silently during an account change, without an open library or modal host, or when the id
// is not a ready task of the home list.
void EnlargeSettingsDialog::openConfiguration(const QString &id)
{
    if (m_context.sessionGate.changing())
        return;
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!library || !m_context.modal)
        return;
    // A local copy of the home list: task points into it, so task is valid only within this call.
    const QList<ImageTask> home = library->home();
    const ImageTask *task = nullptr;
    for (const ImageTask &candidate : home)
        if (candidate.id == id && candidate.status == TaskStatus::ready) {
            task = &candidate;
            break;
        }
    if (!task)
        return;

    auto working = std::make_shared<Working>();
    const TaskSettings defaults = configurationDefaults();
    working->parameters = defaults.parameters;
    working->output = defaults.output;
    working->id = id;
    // Batch ids the library no longer finds are left out of batchTasks but stay in batch, so they
    // are still enqueued.
    working->batch = Library::batchIDs(home, id);
    for (const QString &batchID : working->batch)
        if (const ImageTask *member = library->task(batchID))
            working->batchTasks.append(*member);

    QPointer<EnlargeSettingsDialog> self(this);
    // Worked out from the defaults before any control exists; the scale callback keeps it current
    // afterwards.
    const bool costShown = working->parameters.scale() == 16 && !routeLocal();

    // Runs after a change of scale or output: retitles both start buttons and
    // tells the output block whether WebP is still possible.
    auto refresh = [self](Working &working) {
        if (!self)
            return;
        if (working.start)
            working.start->setTitle(startTitle + self->cost(working.parameters, 1));
        if (working.batchButton)
            working.batchButton->setTitle(batchTitle + self->cost(working.parameters, working.batch.size()));
        bool allowed = true;
        // The WebP limit is checked only for local work; online work leaves WebP allowed.
        if (self->routeLocal())
            for (const ImageTask &member : working.batchTasks)
                if (OutputLimits::exceedsWebP(member.width, member.height, working.parameters.scale())) {
                    allowed = false;
                    break;
                }
        working.webPState(allowed);
    };

    // Header: the task's name (a file name, shown as it is), cut in the middle
    // so both its start and its extension stay readable.
    ThemedLabel *name = plainLabel(task->name, 16, true, UITheme::text(), Qt::ElideMiddle);
    name->setToolTip(task->name);
    name->setProperty(TextLine::elidesOnPurpose, true);
    // Closing the modal enqueues nothing; the choices made are simply dropped.
    auto *close = new ActionButton(QStringLiteral("×"), {}, false, ActionButton::Style::icon, 28.0, [self] {
        if (self && self->m_context.modal)
            self->m_context.modal->closeModal(true);
    });
    close->setObjectName(QStringLiteral("configuration.close"));
    close->setAccessibilityLabel(L(QStringLiteral("关闭")));
    StackView *header = stack({name, flexibleSpace(), close}, false, 12);

    // Segment 0 is the art style and 1 is photo; any stored style other than photo selects 0.
    auto *style = new Segments({QStringLiteral("卡通 / 插画"), QStringLiteral("照片")},
                               working->parameters.style() == ImageStyle::photo ? 1 : 0, Segments::Style::track, {},
                               QStringLiteral("图片类型"), [working](int index) {
                                   const Parameters &p = working->parameters;
                                   // Style changes call no refresh, since the cost and the WebP
                                   // check depend only on scale and output.
                                   working->parameters = Parameters(p.scale(), index == 0 ? ImageStyle::art : ImageStyle::photo, p.noise());
                                   return true;
                               });
    style->setObjectName(QStringLiteral("configuration.style"));

    QStringList scaleTitles;
    for (qint64 scale : scales)
        scaleTitles << QString::number(scale) + QStringLiteral("×");
    // Besides storing the scale, this callback shows or hides the cost note and runs refresh,
    // because 16× online work is charged and a larger scale can exceed the WebP limit.
    auto *scale = new Segments(scaleTitles, scaleIndex(working->parameters.scale()), Segments::Style::track, {},
                               QStringLiteral("放大倍数"), [self, working, refresh](int index) {
                                   const Parameters &p = working->parameters;
                                   working->parameters = Parameters(scales[size_t(index)], p.style(), p.noise());
                                   if (working->costNote && self)
                                       working->costNote->setVisible(working->parameters.scale() == 16 && !self->routeLocal());
                                   refresh(*working);
                                   return true;
                               });
    scale->setObjectName(QStringLiteral("configuration.scale"));

    // The note's text is the fixed charge for one image; only its visibility changes with the
    // scale.
    auto *costNote = new PaintedView(UITheme::clear(), std::nullopt, 0);
    costNote->setObjectName(QStringLiteral("configuration.cost"));
    ThemedLabel *costLabel = label(QStringLiteral("消耗 2 积分"), 12, false, UITheme::muted());
    costLabel->setFixedHeight(18);
    alignToReadingEdge(costLabel);
    pin(costLabel, costNote, EdgeInsets{8, 0, 0, 0});
    working->costNote = costNote;

    // Segment index is noise plus one, so a stored noise of -1 selects segment 0 and noise 3
    // selects segment 4.
    auto *noise = new Segments({QStringLiteral("无"), QStringLiteral("低"), QStringLiteral("中"), QStringLiteral("高"),
                                QStringLiteral("最高")},
                               int(working->parameters.noise() + 1), Segments::Style::track, {},
                               QStringLiteral("降噪程度"), [working](int index) {
                                   const Parameters &p = working->parameters;
                                   // Picking segment 0 stores noise -1.
                                   working->parameters = Parameters(p.scale(), p.style(), index - 1);
                                   return true;
                               });
    noise->setObjectName(QStringLiteral("configuration.noise"));

    // The change callback ends up inside working->webPState: it may hold the
    // state only weakly.
    QWidget *output = outputControls(
        working->output, [working](std::function<void(bool)> state) { working->webPState = std::move(state); },
        [state = std::weak_ptr<Working>(working), refresh](const OutputSettings &settings) {
            // Once the state is gone, a late change from the block is ignored.
            if (const std::shared_ptr<Working> held = state.lock()) {
                held->output = settings;
                refresh(*held);
            }
        });

    // Passes the output settings on every start, together with either the whole batch or only this
    // task's id.
    auto enqueue = [self, working](bool batch) {
        if (!self || !self->m_context.scheduler)
            return;
        self->m_context.scheduler->enqueue(batch ? working->batch : QStringList{working->id}, working->parameters,
                                           working->output);
    };
    // Titled with the cost for one image, the same title refresh would set.
    auto *start = new ActionButton(startTitle + cost(working->parameters, 1),
                                   QStringLiteral("viewfinder"), true, ActionButton::Style::primary, 40.0,
                                   [enqueue] { enqueue(false); });
    start->setObjectName(QStringLiteral("configuration.start"));
    start->setCustomFill(UITheme::success());
    working->start = start;

    // Titled with the cost for the whole batch, for example " (8 …)" for four ids at 16× online.
    auto *batchButton = new ActionButton(batchTitle + cost(working->parameters, working->batch.size()),
                                         {}, false, ActionButton::Style::link, 32.0, [enqueue] { enqueue(true); });
    batchButton->setObjectName(QStringLiteral("configuration.batch"));
    working->batchButton = batchButton;

    // The start button's title grows by the credits of 16× online work; in
    // the longer languages the two buttons then no longer share a line, and
    // the row breaks rather than pushing the dialog past its card.
    QList<QWidget *> footerLeading;
    // The batch button is laid out only when the batch holds at least two ids.
    if (working->batch.size() >= 2)
        footerLeading << batchButton;
    QWidget *footer = wrappingRow(footerLeading, {start}, 12, 8);
    footer->setObjectName(QStringLiteral("configuration.footer"));

    StackView *content = stack({header, gap(22), readingAligned(label(QStringLiteral("图片类型"), 12, true, UITheme::text())), gap(10), style,
                                gap(20), stack({label(QStringLiteral("放大倍数"), 12, true, UITheme::text()), flexibleSpace()}, false, 12),
                                gap(10), scale, costNote, gap(20), readingAligned(label(QStringLiteral("降噪程度"), 12, true, UITheme::text())),
                                gap(10), noise, gap(20), output, gap(20), footer},
                               true, 0);
    content->setObjectName(QStringLiteral("configuration"));
    // After the stack, which shows every view it arranges.
    costNote->setVisible(costShown);
    content->setAlignment(StackView::Alignment::fill);
    if (working->batch.size() < 2) {
        // Kept (hidden) so that retitling it stays harmless; the dialog owns it.
        batchButton->setParent(content);
        batchButton->hide();
    }

    // Running refresh once before showing applies the WebP limit to the defaults; this can switch
    // a WebP default to the original format.
    refresh(*working);
    // Only a weak reference is kept, so the state lives exactly as long as the views' callbacks
    // that hold it.
    m_openState = working;
    // Shows the content 580 wide, replacing any modal already on screen.
    m_context.modal->showModal(content, 580);
}

} // namespace korvel
