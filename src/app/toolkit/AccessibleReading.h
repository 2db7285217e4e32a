#pragma once

#include <QAccessible>

namespace korvel {

// Makes sure assistive technologies get a widget's own reading. With a screen
// reader running, Qt may already have made and kept a reading of the widget
// while it was still being built, when only its base class (a plain combo
// box, a plain widget) was known; that reading is dropped so that the next
// question gets `Reading`. Call at the end of the widget's constructor.
template<typename Reading>
void claimAccessibleReading(QObject *widget)
{
    if (!QAccessible::isActive())
        return; // nothing was read early: readings are made on demand
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(widget);
    if (reading && !dynamic_cast<Reading *>(reading))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(reading));
}

} // namespace korvel
