#include "UIFont.h"

#include "i18n/Localization.h"

#include <QGuiApplication>

#include <cmath>

namespace korvel::UIFont {

QStringList languageFamilies(const QString &languageCode)
{
    // The UI cuts of the Arabic, Thai and Devanagari faces keep the line
    // height of the Latin face; the plain cuts (nearly twice as tall for
    // Arabic) stand in where the UI cuts are not installed.
    static const QHash<QString, QStringList> faces{
        {QStringLiteral("zh"), {QStringLiteral("Noto Sans CJK SC")}},
        {QStringLiteral("tw"), {QStringLiteral("Noto Sans CJK TC")}},
        {QStringLiteral("jp"), {QStringLiteral("Noto Sans CJK JP")}},
        {QStringLiteral("ko"), {QStringLiteral("Noto Sans CJK KR")}},
        {QStringLiteral("ar"), {QStringLiteral("Noto Sans Arabic UI"), QStringLiteral("Noto Sans Arabic")}},
        {QStringLiteral("th"), {QStringLiteral("Noto Sans Thai UI"), QStringLiteral("Noto Sans Thai")}},
        {QStringLiteral("hi"), {QStringLiteral("Noto Sans Devanagari UI"), QStringLiteral("Noto Sans Devanagari")}},
    };
    return faces.value(Localization::normalize(languageCode));
}

QStringList families()
{
    QStringList result = languageFamilies(Localization::current());
    const QFont base = QGuiApplication::font();
    const QStringList baseFamilies = base.families().isEmpty() ? QStringList{base.family()} : base.families();
    for (const QString &family : baseFamilies)
        if (!family.isEmpty() && !result.contains(family))
            result.append(family);
    return result;
}

QFont system(double size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setFamilies(families());
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

} // namespace korvel::UIFont
