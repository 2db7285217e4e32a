/*
 * Maps each notice kind to its theme colours: success and error get their own tint and text
 * colour, while info falls through to the general tint and accent.
 */
#include "PageNotice.h"

#include "UITheme.h"

namespace korvel {

const ThemeColor &PageNotice::fill(Kind kind)
{
    switch (kind) {
    case Kind::success: return UITheme::successTint();
    case Kind::error: return UITheme::dangerTint();
    case Kind::info: break;
    }
    return UITheme::tint();
}

const ThemeColor &PageNotice::textColor(Kind kind)
{
    switch (kind) {
    case Kind::success: return UITheme::successText();
    case Kind::error: return UITheme::danger();
    case Kind::info: break;
    }
    return UITheme::accent();
}

} // namespace korvel
