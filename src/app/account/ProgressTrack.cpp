/*
 * Draws a thin rounded progress bar and presents it to assistive technologies as a progress bar
 * with a whole-percent value. setValue clamps its input to 0 to 1, repaints, and raises an
 * accessibility value-change event. A custom accessible factory, installed once per process,
 * supplies the interface that reports the same percent.
 */
#include "ProgressTrack.h"

#include "toolkit/AccessibleReading.h"
#include "toolkit/UITheme.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// To assistive technologies the track is a progress bar with its value in
// whole percent, read as it changes.
class TrackAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit TrackAccessible(ProgressTrack *track) : QAccessibleWidget(track, QAccessible::ProgressBar) {}

    // Hands out the value interface so screen readers can query the current, minimum and maximum
    // values; other interface types fall through to the widget default.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QStringLiteral("%1%").arg(percent());
        return QAccessibleWidget::text(t);
    }

    // The small epsilon stops products that land just under a whole number from losing a point. In
    // double, 0.29 * 100 is 28.999999999999996, which floors to 28 without the epsilon and to 29
    // with it.
    int percent() const { return int(std::floor(static_cast<const ProgressTrack *>(widget())->value() * 100 + 1e-9)); }
    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant &) override {} // shows progress, takes none
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface *trackAccessible(const QString &className, QObject *object)
{
    // Qt offers every accessible object to each installed factory; returning null for anything
    // else leaves those objects to other factories.
    if (className == QLatin1String("korvel::ProgressTrack") && object && object->isWidgetType())
        return new TrackAccessible(static_cast<ProgressTrack *>(object));
    return nullptr;
}
} // namespace

ProgressTrack::ProgressTrack(int width, QWidget *parent) : QWidget(parent), m_width(width)
{
    setFixedHeight(6);
    setMinimumWidth(std::min(width, 60));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A function-local static, so the factory is installed on the first construction and once for
    // all tracks.
    static const bool factoryInstalled = (QAccessible::installFactory(trackAccessible), true);
    Q_UNUSED(factoryInstalled);
    claimAccessibleReading<TrackAccessible>(this);
}

void ProgressTrack::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    // A value that is equal after clamping returns early, with no repaint and no repeated
    // announcement.
    if (value == m_value)
        return;
    m_value = value;
    update();
    QAccessibleValueChangeEvent event(this, int(std::floor(value * 100 + 1e-9)));
    QAccessible::updateAccessibility(&event);
}

void ProgressTrack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    const double radius = height() / 2.0;
    painter.setBrush(UITheme::surface2().resolved());
    painter.drawRoundedRect(track, radius, radius);
    if (m_value > 0) {
        QRectF filled = track;
        // A non-zero fill is never narrower than the track is tall, so it shows as a full rounded
        // cap. On a 200-wide track, 1% would be 2 wide and is drawn 6 wide.
        filled.setWidth(std::max(track.height(), track.width() * m_value));
        painter.setBrush(UITheme::accent().resolved());
        painter.drawRoundedRect(filled, radius, radius);
    }
}

} // namespace korvel
