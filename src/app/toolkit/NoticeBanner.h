#pragma once

#include "PageNotice.h"
#include "PaintedView.h"

#include <functional>

namespace korvel {

class ActionButton;
class ThemedLabel;

// The banner of a page notice: the wrapped message and a close button.
class NoticeBanner : public PaintedView
{
    Q_OBJECT

public:
    NoticeBanner(const PageNotice &notice, std::function<void()> dismiss, QWidget *parent = nullptr);

    ThemedLabel *messageLabel() const { return m_label; }
    ActionButton *closeButton() const { return m_close; }

private:
    ThemedLabel *m_label;
    ActionButton *m_close;
};

} // namespace korvel
