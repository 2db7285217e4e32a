#pragma once

#include "PaintedView.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace korvel {

class ActionButton;

// A row of choice buttons of which exactly one is selected. The owner's
// handler is asked on every click and may refuse the change (answer false);
// the selection then stays where it was.
class Segments : public PaintedView
{
    Q_OBJECT

public:
    enum class Style { track, large, compact };
    using Handler = std::function<bool(int)>;

    Segments(const QStringList &items, int selected, Style style = Style::track,
             const QStringList &symbols = {}, const QString &label = {}, Handler handler = {},
             QWidget *parent = nullptr);

    const QList<ActionButton *> &buttons() const { return m_buttons; }
    int selectedSegment() const { return m_selected; }
    // Selects a segment from code; the handler is not asked.
    void setSelectedSegment(int index);

private:
    void applySelection();

    QList<ActionButton *> m_buttons;
    int m_selected;
};

} // namespace korvel
