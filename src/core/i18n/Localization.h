#pragma once

#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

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

QString current();
void setLanguage(const QString &code);
QString normalize(const QString &code);
bool isRightToLeft(const QString &code);
// The locale of the current language ("ja_JP" for "jp", …).
QLocale locale();
// The first of the system's preferred languages that maps to an interface
// language, else "en".
QString defaultLanguage();

// The text of a source string in the current language, with {0}, {1}, …
// replaced by the arguments.
QString text(const QString &source, const QStringList &args = {});

// Tests replace the system's preferred language list (BCP 47 or POSIX
// identifiers, most preferred first); nullptr restores the real one.
void setPreferredLanguagesProvider(std::function<QStringList()> provider);

} // namespace korvel::Localization

namespace korvel {
// Shorthand for Localization::text.
template<typename... Args>
QString L(const QString &source, const Args &...args)
{
    return Localization::text(source, QStringList{QString(args)...});
}
} // namespace korvel
