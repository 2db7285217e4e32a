/*
 * Maps the four known plan codes to source-language titles; an unknown or empty code comes back
 * unchanged.
 */
#include "PlanTitle.h"

namespace korvel {

QString planTitle(const QString &goods)
{
    if (goods == QLatin1String("pro"))
        return QStringLiteral("高级版");
    if (goods == QLatin1String("std"))
        return QStringLiteral("标准版");
    if (goods == QLatin1String("basic"))
        return QStringLiteral("基础版");
    if (goods == QLatin1String("free"))
        return QStringLiteral("免费版");
    return goods;
}

} // namespace korvel
