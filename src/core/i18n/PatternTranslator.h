#pragma once

#include "Catalog.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvel::i18n {

// Translates texts that fit a catalog key with placeholders without being a
// key themselves, such as "下载失败：" followed by an error's text: the key
// "下载失败：{0}" becomes a pattern whose groups take the variable parts, and
// each captured part is translated again (up to a fixed depth).
class PatternTranslator
{
public:
    // How many levels of captured text are translated again; deeper captures
    // are kept as they are, so nested texts cannot recurse without end.
    static constexpr int maximumDepth = 4;

    struct Match
    {
        QString key;
        QStringList captures;
    };

    // Builds the patterns of every key with "{0}"; the catalog must outlive
    // the translator.
    explicit PatternTranslator(const Catalog *catalog);

    // The translation of a text that contains CJK characters; absent for
    // other texts and when no pattern with a text for the language (or
    // English) fits.
    std::optional<QString> translate(const QString &text, const QString &language) const;

    // The first pattern that fits the text, in trial order, whatever the
    // languages of its entry.
    std::optional<Match> firstMatch(const QString &text) const;

    // The keys of the patterns in trial order: longer keys first, then keys
    // with more placeholders.
    QStringList keys() const;

    // True when the text has a character at or above U+2E80, where the CJK
    // ranges start.
    static bool containsCJK(QStringView text);
    // The pattern of one key; absent when the key has no "{0}" or does not
    // compile.
    static std::optional<QRegularExpression> patternOf(const QString &key);

private:
    struct Pattern
    {
        QString key;
        QRegularExpression regex;
        const Catalog::Entry *values = nullptr;
        // The key's literal text before its first and after its last
        // placeholder: a text that lacks them cannot match, which spares
        // running most expressions.
        QString prefix;
        QString suffix;

        bool couldMatch(const QString &text) const { return text.startsWith(prefix) && text.endsWith(suffix); }
    };

    std::optional<QString> matchPattern(const QString &text, const QString &language, int depth) const;
    QString translateCapture(const QString &text, const QString &language, int depth) const;

    const Catalog *m_catalog = nullptr;
    QList<Pattern> m_patterns;
};

} // namespace korvel::i18n
