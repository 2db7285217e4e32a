/*
 * Keeps the process-wide interface language and turns Simplified-Chinese source strings into the
 * texts shown on screen. The language lives in a mutex-guarded State that is built lazily,
 * starting from the system's preferred languages or a test provider. The catalog, and the
 * PatternTranslator built on it, are loaded once on first use and never reloaded. text and formOf
 * look source strings up in the catalog, with text falling back to pattern matching, and
 * substitute fills the {n} placeholders. pluralCategory and fileSize choose plural forms and
 * number formatting from the current language and its locale.
 */
#include "Localization.h"

#include "Catalog.h"
#include "PatternTranslator.h"
#include "QtCatalog.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <cmath>
#include <optional>

namespace korvel::Localization {

namespace {

// One row per interface language: our code, the name shown in the picker written in that language,
// and the identifier that locale() hands to QLocale.
struct LanguageRow
{
    const char16_t *code;
    const char16_t *name;
    const char16_t *locale;
};

// The picker order; the codes are our own ("jp", "tw"), not ISO's.
constexpr std::array<LanguageRow, 19> kLanguages = {{
    {u"zh", u"简体中文", u"zh_CN"},
    {u"tw", u"繁體中文", u"zh_TW"},
    {u"en", u"English", u"en_US"},
    {u"jp", u"日本語", u"ja_JP"},
    {u"ru", u"Русский", u"ru_RU"},
    {u"tr", u"Türkçe", u"tr_TR"},
    {u"de", u"Deutsch", u"de_DE"},
    {u"id", u"Bahasa Indonesia", u"id_ID"},
    // The catalog's Arabic writes numbers in Latin digits; Egypt's locale
    // would write the numbers we format in Arabic-Indic ones, and a screen
    // would mix both. The Emirates' Arabic uses Latin digits, with the same
    // month names.
    {u"ar", u"العربية", u"ar_AE"},
    {u"es", u"Español", u"es_ES"},
    {u"pt", u"Português", u"pt_BR"},
    {u"vi", u"Tiếng Việt", u"vi_VN"},
    {u"fr", u"Français", u"fr_FR"},
    {u"ms", u"Melayu", u"ms_MY"},
    {u"hi", u"हिन्दी", u"hi_IN"},
    {u"ko", u"한국어", u"ko_KR"},
    {u"it", u"Italiano", u"it_IT"},
    {u"pl", u"Polski", u"pl_PL"},
    {u"th", u"ไทย", u"th_TH"},
}};

// Holds the test provider behind a mutex, so setting it and reading it may happen on different
// threads.
struct ProviderSlot
{
    QMutex mutex;
    std::function<QStringList()> provider;
};

ProviderSlot &providerSlot()
{
    static ProviderSlot slot;
    return slot;
}

QStringList preferredLanguages()
{
    std::function<QStringList()> provider;
    {
        ProviderSlot &slot = providerSlot();
        const QMutexLocker lock(&slot.mutex);
        // The provider is copied out under the lock and called only after the lock is released, so
        // a slow provider never holds the mutex.
        provider = slot.provider;
    }
    return provider ? provider() : systemPreferredLanguages();
}

struct State
{
    QMutex lock;
    QString language;
};

// Made on first use (the language then starts as the system's choice) and
// never replaced; the language itself changes only under the lock.
State &state()
{
    // defaultLanguage() runs inside this static initialisation, so a provider changes the starting
    // language only when it is set before the first call to current() or setLanguage().
    static State s{{}, defaultLanguage()};
    return s;
}

const std::optional<i18n::Catalog> &catalog()
{
    // Loaded once. When no candidate decodes it stays nullopt for the life of the process, and
    // lookups then return the source string.
    static const std::optional<i18n::Catalog> c = i18n::Catalog::loadFirst(i18n::Catalog::candidates());
    return c;
}

const i18n::PatternTranslator &patterns()
{
    // With no catalog the translator builds no patterns, so translate never finds a match.
    static const i18n::PatternTranslator p(catalog() ? &*catalog() : nullptr);
    return p;
}

// Cuts the identifier at the earliest '.' or '@': "de_DE.UTF-8@euro" becomes "de_DE", because the
// '.' at index 5 comes before the '@'.
QString stripPosixSuffix(const QString &identifier)
{
    qsizetype end = identifier.size();
    for (const QChar mark : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = identifier.indexOf(mark);
        if (at >= 0 && at < end)
            end = at;
    }
    return identifier.left(end);
}

} // namespace

const QList<Language> &languages()
{
    static const QList<Language> list = [] {
        QList<Language> result;
        for (const LanguageRow &row : kLanguages)
            result.append({QString::fromUtf16(row.code), QString::fromUtf16(row.name)});
        return result;
    }();
    return list;
}

const QSet<QString> &supported()
{
    static const QSet<QString> set = [] {
        QSet<QString> result;
        for (const LanguageRow &row : kLanguages)
            result.insert(QString::fromUtf16(row.code));
        return result;
    }();
    return set;
}

QString localeIdentifier(const QString &code)
{
    for (const LanguageRow &row : kLanguages) {
        // A linear search over the 19 rows, comparing exactly; a code that has not been
        // normalised, such as "ja", finds no row and gives an empty string.
        if (code == QStringView(row.code))
            return QString::fromUtf16(row.locale);
    }
    return {};
}

QString current()
{
    State &s = state();
    const QMutexLocker lock(&s.lock);
    return s.language;
}

void setLanguage(const QString &code)
{
    // Normalising first means an unknown code stores defaultLanguage() and never the raw text.
    const QString normalized = normalize(code);
    {
        State &s = state();
        const QMutexLocker lock(&s.lock);
        s.language = normalized;
    }
    // Runs after the lock is released, and by then the stored language is already the new one.
    QtCatalog::apply(normalized);
}

QString normalize(const QString &code)
{
    const QString lowered = code.trimmed().toLower();
    // "ja" is checked before the set is consulted, because the set holds only "jp".
    if (lowered == QLatin1String("ja"))
        return QStringLiteral("jp");
    if (supported().contains(lowered))
        return lowered;
    return defaultLanguage();
}

bool isRightToLeft(const QString &code)
{
    // Arabic is the only right-to-left language among the 19; an unknown code is judged by
    // whatever defaultLanguage() returns.
    return normalize(code) == QLatin1String("ar");
}

QLocale locale()
{
    return QLocale(localeIdentifier(current()));
}

QString mapSystemLanguage(const QString &identifier)
{
    // Example: "zh_Hant_HK" lowers to "zh-hant-hk" with primary "zh" and contains "hant", so it
    // gives "tw"; "pt_BR" gives "pt"; "sr-Latn" gives an empty string.
    const QString lowered = QString(identifier).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    const QStringList parts = lowered.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const QString primary = parts.isEmpty() ? lowered : parts.first();
    if (primary == QLatin1String("zh")) {
        // The Traditional script or the Taiwan, Hong Kong and Macau regions give "tw"; any other
        // Chinese, plain "zh" or "zh-SG" for instance, gives "zh".
        for (const char *mark : {"hant", "-tw", "-hk", "-mo"}) {
            if (lowered.contains(QLatin1String(mark)))
                return QStringLiteral("tw");
        }
        return QStringLiteral("zh");
    }
    if (primary == QLatin1String("ja"))
        return QStringLiteral("jp");
    if (supported().contains(primary))
        return primary;
    return {};
}

QString defaultLanguage()
{
    // Stops at the first identifier that maps: with "fr_CA" listed before "en_US" the result is
    // "fr", and unmappable entries are skipped.
    for (const QString &identifier : preferredLanguages()) {
        const QString code = mapSystemLanguage(identifier);
        if (!code.isEmpty())
            return code;
    }
    return QStringLiteral("en");
}

QStringList systemPreferredLanguages()
{
    QStringList list;
    // Splits LANGUAGE on ':' into the user's ordered chain; empty pieces from "::" or a trailing
    // colon are dropped.
    const QStringList chain = qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &entry : chain)
        list.append(stripPosixSuffix(entry));
    // The messages locale in effect: LC_ALL overrides LC_MESSAGES, which
    // overrides LANG.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // Only the first non-empty variable of the three is added. Repeats of earlier entries do
        // no harm, because defaultLanguage takes the first one that maps.
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            list.append(stripPosixSuffix(value));
            break;
        }
    }
    // Qt's list comes last, so every environment variable outranks it.
    list.append(QLocale::system().uiLanguages());
    return list;
}

QString substitute(QString text, const QStringList &args)
{
    // Example: with args {"{1}", "x"}, the text "{0}" becomes "{1}" and then "x".
    for (qsizetype i = 0; i < args.size(); ++i)
        text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), args.at(i));
    return text;
}

QString text(const QString &source, const QStringList &args)
{
    const QString language = current();
    // Source strings are already Chinese, so for "zh" the only work is substitution.
    if (language == QLatin1String("zh"))
        return substitute(source, args);
    const std::optional<i18n::Catalog> &table = catalog();
    // With arguments the source is a template key, so only a direct catalog lookup applies; the
    // placeholders are filled after the text is chosen.
    if (!args.isEmpty()) {
        const std::optional<QString> found = table ? table->text(source, language) : std::nullopt;
        return substitute(found.value_or(source), args);
    }
    if (table) {
        if (std::optional<QString> found = table->text(source, language))
            return *found;
    }
    // A text with no arguments that is not a key may be a template already filled in, such as an
    // error message. The pattern translator tries it, and if nothing fits the source is shown
    // unchanged.
    return patterns().translate(source, language).value_or(source);
}

QString pluralCategory(const QString &code, qint64 count)
{
    const QString language = normalize(code);
    // A negative count takes the category of its magnitude.
    const qint64 n = count < 0 ? -count : count;
    const qint64 last = n % 10;
    const qint64 lastTwo = n % 100;
    if (language == QLatin1String("ru") || language == QLatin1String("pl")) {
        // Russian: 21 is "one", 11 is "many", 22 is "few", 12 is "many". Polish gives "one" only
        // to 1, so its 21 is "many".
        if (n == 1 || (language == QLatin1String("ru") && last == 1 && lastTwo != 11))
            return QStringLiteral("one");
        if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
            return QStringLiteral("few");
        return QStringLiteral("many");
    }
    if (language == QLatin1String("ar")) {
        // Arabic: 0, 1 and 2 each have their own form. 103 is "few" (last two 03), 111 is "many",
        // and 100, 101 and 102 are "other".
        if (n <= 2)
            return n == 0 ? QStringLiteral("zero") : n == 1 ? QStringLiteral("one") : QStringLiteral("two");
        if (lastTwo >= 3 && lastTwo <= 10)
            return QStringLiteral("few");
        if (lastTwo >= 11)
            return QStringLiteral("many");
        return QStringLiteral("other");
    }
    // 0 counts as one where a language says "0 image" ("0 image" in French).
    if (language == QLatin1String("fr") || language == QLatin1String("pt") || language == QLatin1String("hi"))
        return n <= 1 ? QStringLiteral("one") : QStringLiteral("other");
    if (language == QLatin1String("en") || language == QLatin1String("de") || language == QLatin1String("es")
        || language == QLatin1String("it") || language == QLatin1String("tr"))
        return n == 1 ? QStringLiteral("one") : QStringLiteral("other");
    // Chinese, Japanese, Korean, Indonesian, Malay, Thai, Vietnamese: one form.
    return QStringLiteral("other");
}

namespace {
// The text of `source` for a number of the given plural category: the
// entry's form "<language>.<category>" where it has one, else its text.
QString formOf(const QString &source, const QString &category, const QString &number)
{
    const QString language = current();
    if (language == QLatin1String("zh"))
        return substitute(source, {number});
    const std::optional<i18n::Catalog> &table = catalog();
    const i18n::Catalog::Entry *entry = table ? table->entry(source) : nullptr;
    if (entry) {
        // Plural forms sit in the same entry as members such as "ru.few". A missing or empty form
        // falls back to the language's plain text, then English, then the source.
        const QString form = entry->value(language + QLatin1Char('.') + category);
        if (!form.isEmpty())
            return substitute(form, {number});
    }
    const std::optional<QString> plain = table ? table->text(source, language) : std::nullopt;
    return substitute(plain.value_or(source), {number});
}
} // namespace

QString countText(const QString &source, qint64 count)
{
    // The category comes from the raw count and the number text from the current locale: 1234 in
    // German is "other", written "1.234".
    return formOf(source, pluralCategory(current(), count), locale().toString(count));
}

QString fileSize(qint64 bytes)
{
    const QLocale here = locale();
    // Fewer than a thousand bytes use the byte source string with the count's plural category;
    // larger sizes use the unit strings.
    if (bytes > -1000 && bytes < 1000)
        return formOf(QStringLiteral("{0} 字节"), pluralCategory(current(), bytes), here.toString(bytes));
    static const char16_t *const units[] = {u"{0} KB", u"{0} MB", u"{0} GB", u"{0} TB", u"{0} PB", u"{0} EB"};
    double value = double(bytes);
    int unit = -1;
    // Divides by 1000 until the value is below 1000 or the unit is exabytes (index 5): 2,500,000
    // bytes ends as 2.5 with unit 1, megabytes.
    while (std::fabs(value) >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Whole kilobytes, one decimal for megabytes, two above, as file managers
    // show sizes; rounding can carry into the next unit ("999.95 MB" is "1 GB").
    auto decimalsOf = [](int u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    const double scale = std::pow(10.0, decimalsOf(unit));
    // Example: 999,990,000 bytes is 999.99 MB, which rounds at one decimal to 1000.0, so it moves
    // to 0.99999 GB, prints as "1.00" and is trimmed to "1".
    if (unit < 5 && std::fabs(std::round(value * scale) / scale) >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    QString number = here.toString(value, 'f', decimalsOf(unit));
    // Trailing zeros say nothing: "2 MB", not "2.0 MB".
    const QString point = here.decimalPoint();
    if (decimalsOf(unit) > 0 && number.contains(point)) {
        // The zero digit and decimal point come from the locale, so German "2,50" trims to "2,5".
        // The check for a point keeps zeros in whole numbers such as "100".
        while (number.endsWith(here.zeroDigit()))
            number.chop(here.zeroDigit().size());
        if (number.endsWith(point))
            number.chop(point.size());
    }
    // Every unit string uses the fixed category "other", whatever the value.
    return formOf(QString::fromUtf16(units[unit]), QStringLiteral("other"), number);
}

void setPreferredLanguagesProvider(std::function<QStringList()> provider)
{
    ProviderSlot &slot = providerSlot();
    const QMutexLocker lock(&slot.mutex);
    // Affects later calls to defaultLanguage(); the starting language of the state, once made, is
    // never worked out again.
    slot.provider = std::move(provider);
}

} // namespace korvel::Localization
