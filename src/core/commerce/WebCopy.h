#pragma once

#include <QString>

// Short texts of the service's vocabulary (noise levels, image types, payment
// buttons, the service's refusals) by lower-case key. The texts are source
// strings: callers pass them through Localization::text where they are shown.
namespace korvel::WebCopy {

// The text stored for the key (compared exactly), or the key itself when the
// table has none. Callable from any thread.
QString text(const QString &key);

} // namespace korvel::WebCopy
