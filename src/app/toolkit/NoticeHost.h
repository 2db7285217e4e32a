#pragma once

#include <QString>

class QWidget;

namespace korvel {

class StackView;

// What the notices and toasts need of the window that shows them. The
// application controller implements it; every answer may be absent (before the
// window is built, on a page without a notice slot, with no modal open).
class NoticeHost
{
public:
    virtual ~NoticeHost() = default;

    // The window's content widget; toasts are added to it above everything else.
    virtual QWidget *windowContent() const = 0;
    // The main page area; toasts are centred on it, 26 points below its top.
    virtual QWidget *contentArea() const = 0;
    // The id of the current page ("home", "history", …).
    virtual QString currentPage() const = 0;
    // The notice slot at the top of the current page and of an open modal.
    virtual StackView *pageNoticeSlot() const = 0;
    virtual StackView *modalNoticeSlot() const = 0;
};

} // namespace korvel
