/*
 * Decodes the translation catalog from JSON and answers lookups on it. decode checks that
 * "languages", "order" and "strings" have the required shapes, then keeps each source string's
 * language-to-text hash along with the list of keys. loadFirst tries candidate paths in order and
 * keeps the first that both reads and decodes; candidates builds that list. text looks up one
 * language and falls back to English.
 */
#include "Catalog.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Resources.h"

#include <QDir>

namespace korvel::i18n {

namespace {

// Throws at the first member that is not a JSON string; an empty object passes.
void requireTexts(const QJsonObject &object, const QString &path)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw DecodingError(path + QLatin1Char('.') + it.key() + QStringLiteral(": not a text"));
    }
}

} // namespace

Catalog Catalog::decode(const QByteArray &bytes)
{
    const json::ObjectReader root(json::parseObject(bytes));
    // "languages" and "order" are checked and then discarded, so a file with either one missing or
    // ill-typed fails as a whole even though neither is kept.
    requireTexts(root.objectValue(QStringLiteral("languages")), QStringLiteral("languages"));
    json::stringArray(root.array(QStringLiteral("order")), QStringLiteral("order"));
    const QJsonObject strings = root.objectValue(QStringLiteral("strings"));

    Catalog catalog;
    catalog.m_strings.reserve(strings.size());
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        const QString path = QStringLiteral("strings.") + it.key();
        if (!it.value().isObject())
            throw DecodingError(path + QStringLiteral(": not an object"));
        const QJsonObject texts = it.value().toObject();
        requireTexts(texts, path);
        Entry entry;
        entry.reserve(texts.size());
        for (auto t = texts.begin(); t != texts.end(); ++t)
            entry.insert(t.key(), t.value().toString());
        catalog.m_strings.insert(it.key(), std::move(entry));
        // m_keys follows QJsonObject's iteration order, which is also the order in which
        // PatternTranslator meets the keys.
        catalog.m_keys.append(it.key());
    }
    return catalog;
}

std::optional<Catalog> Catalog::loadFirst(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        try {
            // Any Error thrown while reading or decoding moves on to the next candidate;
            // exceptions of other types propagate to the caller.
            return decode(files::readAll(path));
        } catch (const Error &) {
            // Not readable or not a catalog: the next candidate decides.
        }
    }
    return std::nullopt;
}

QStringList Catalog::candidates()
{
    QStringList list;
    const QString override = qEnvironmentVariable("KORVEL_I18N_PATH");
    // An unset or empty variable adds no candidate, so the list then starts at the resources
    // folder.
    if (!override.isEmpty())
        list.append(override);
    list.append(resources::path(QStringLiteral("strings.json")));
    list.append(resources::executableDirectory() + QStringLiteral("/strings.json"));
    list.append(QDir::currentPath() + QStringLiteral("/native/i18n/strings.json"));
    return list;
}

const Catalog::Entry *Catalog::entry(const QString &source) const
{
    const auto it = m_strings.constFind(source);
    return it == m_strings.constEnd() ? nullptr : &it.value();
}

std::optional<QString> Catalog::text(const QString &source, const QString &language) const
{
    const Entry *found = entry(source);
    if (!found)
        return std::nullopt;
    // Example: for "jp" with an entry holding only "en" and "ru", the English text is returned;
    // with neither language present the result is nullopt.
    auto it = found->constFind(language);
    if (it != found->constEnd())
        return *it;
    it = found->constFind(QStringLiteral("en"));
    if (it != found->constEnd())
        return *it;
    return std::nullopt;
}

} // namespace korvel::i18n
