#pragma once

#include "PageNotice.h"

#include <QImage>
#include <QWidget>

namespace korvel {

class PaintedView;
class ThemedLabel;

// The card of a toast: one line of text on the kind's fill, with a soft
// shadow. The widget is larger than the card by the shadow's margin on every
// side; cardRect() is the card itself.
class ToastCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int shadowMargin = 14;

    ToastCard(const QString &text, PageNotice::Kind kind, QWidget *parent = nullptr);

    QString text() const;
    PageNotice::Kind kind() const { return m_kind; }
    ThemedLabel *label() const { return m_label; }
    QRect cardRect() const { return rect().marginsRemoved(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin)); }
    // The card's width when nothing limits it.
    int naturalCardWidth() const;
    int cardHeight() const;
    // The height of a card `width` wide; the text wraps when that is narrower than its natural width.
    int cardHeight(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PageNotice::Kind m_kind;
    PaintedView *m_card;
    ThemedLabel *m_label;
    QImage m_shadow;
};

} // namespace korvel
