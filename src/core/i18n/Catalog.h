#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvel::i18n {

// The translation catalog "strings.json": source string → (language code →
// text). The file must hold "languages" (object of texts), "order" (array of
// texts) and "strings" (object of objects of texts); only "strings" is used.
class Catalog
{
public:
    using Entry = QHash<QString, QString>;

    // Throws DecodingError when a member is missing or has the wrong type.
    static Catalog decode(const QByteArray &bytes);
    // The first candidate that can be read and decoded; unreadable or
    // malformed candidates are skipped silently.
    static std::optional<Catalog> loadFirst(const QStringList &candidates);
    // Where the application looks, in order: KORVEL_I18N_PATH when set, the
    // resources folder, the executable's folder, then the development copy
    // under the working directory.
    static QStringList candidates();

    // nullptr when the source string has no entry.
    const Entry *entry(const QString &source) const;
    // The text in the language, else in English.
    std::optional<QString> text(const QString &source, const QString &language) const;
    // Every source string, in the file's key order.
    const QStringList &keys() const { return m_keys; }

private:
    QHash<QString, Entry> m_strings;
    QStringList m_keys;
};

} // namespace korvel::i18n
