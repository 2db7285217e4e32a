#include "AccountLayout.h"

#include "toolkit/PaintedView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIFont.h"
#include "toolkit/UITheme.h"

#include <QSizePolicy>

#include <algorithm>

namespace korvel::AccountLayout {

PaintedView *container(QWidget *view, const EdgeInsets &insets)
{
    auto *box = new PaintedView(UITheme::clear(), std::nullopt, 0);
    pin(view, box, insets);
    return box;
}

QWidget *flexibleSpacer()
{
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setMinimumWidth(0);
    return spacer;
}

QWidget *verticalGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

ThemedLabel *plainLabel(const QString &text, double size, bool bold, const ThemeColor &color)
{
    auto *result = new ThemedLabel(text);
    result->setFont(UIFont::system(std::max(size, 12.0), bold ? QFont::DemiBold : QFont::Normal));
    result->setColor(color);
    return result;
}

QString planTitle(const QString &code)
{
    if (code == QLatin1String("pro"))
        return QStringLiteral("高级版");
    if (code == QLatin1String("std"))
        return QStringLiteral("标准版");
    if (code == QLatin1String("basic"))
        return QStringLiteral("基础版");
    if (code == QLatin1String("free"))
        return QStringLiteral("免费版");
    return code;
}

QString sampleAddress()
{
    return QStringLiteral("name@example.com");
}

} // namespace korvel::AccountLayout
