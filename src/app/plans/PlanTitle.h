#pragma once

#include <QString>

namespace korvel {

// The source-language title of a plan code ("pro" 高级版, "std" 标准版,
// "basic" 基础版, "free" 免费版); any other code is its own title. Callers
// translate it where it is shown.
QString planTitle(const QString &goods);

} // namespace korvel
