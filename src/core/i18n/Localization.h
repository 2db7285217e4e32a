#pragma once

#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <type_traits>

// Process-wide interface language and text lookup. Every shown text is written
// in the code as a Simplified-Chinese source string and translated here at the
// moment it is shown. Safe to call from any thread.
namespace korvel::Localization {

struct Language
{
    QString code;
    QString name;
    bool operator==(const Language &) const = default;
};

// The 19 interface languages, in picker order.
const QList<Language> &languages();
// Their codes.
const QSet<QString> &supported();
// The locale identifier of an interface language ("ja_JP" for "jp"); empty for
// a code that is not one of the 19.
QString localeIdentifier(const QString &code);

QString current();
// Qt's own texts follow on the application's thread (QtCatalog::apply).
void setLanguage(const QString &code);
// Always one of the 19 codes: "ja" becomes "jp"; anything that is not a code
// (after trimming and lower-casing) gives defaultLanguage().
QString normalize(const QString &code);
bool isRightToLeft(const QString &code);
// The locale of the current language ("ja_JP" for "jp", …).
QLocale locale();
// The first of the system's preferred languages that maps to an interface
// language, else "en".
QString defaultLanguage();
// Maps one system language identifier (BCP 47 or POSIX, "zh-Hant-TW",
// "pt_BR") to an interface language code; empty when none fits.
QString mapSystemLanguage(const QString &identifier);
// The system's preferred languages, most preferred first: LANGUAGE, then the
// effective messages locale (LC_ALL, LC_MESSAGES, LANG), then Qt's list, with
// POSIX encodings and modifiers ("zh_TW.UTF-8", "sr_RS@latin") cut off.
QStringList systemPreferredLanguages();

// The text of a source string in the current language, with {0}, {1}, …
// replaced by the arguments.
QString text(const QString &source, const QStringList &args = {});
// Replaces "{0}", "{1}", … in turn by the arguments; a placeholder brought in by
// an earlier argument is replaced by a later one too.
QString substitute(QString text, const QStringList &args);

// The plural category of a count in a language, by the language's rules for
// whole numbers: "zero", "one", "two", "few", "many" or "other".
QString pluralCategory(const QString &code, qint64 count);
// A count-dependent text such as "{0} 张": {0} becomes the count as the
// language writes numbers, and the catalog entry's form for the count's
// category ("ru.few", "en.one") is used where the entry has one.
QString countText(const QString &source, qint64 count);
// A file size in decimal units as file managers show it (whole kilobytes,
// one decimal for megabytes, two above) with the language's digits,
// separators, unit names and plural forms: "592 KB", "2,5 МБ", "0 байт".
QString fileSize(qint64 bytes);

// Tests replace the system's preferred language list (BCP 47 or POSIX
// identifiers, most preferred first); nullptr restores the real one.
void setPreferredLanguagesProvider(std::function<QStringList()> provider);

namespace detail {
// Numbers become their decimal text; QString(int) would silently make a
// one-character string of that code point.
template<typename T>
QString argumentText(const T &value)
{
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        return QString::number(value);
    else
        return QString(value);
}
} // namespace detail

} // namespace korvel::Localization

namespace korvel {
// Shorthand for Localization::text.
template<typename... Args>
QString L(const QString &source, const Args &...args)
{
    return Localization::text(source, QStringList{Localization::detail::argumentText(args)...});
}
} // namespace korvel
