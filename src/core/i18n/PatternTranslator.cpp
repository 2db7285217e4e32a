/*
 * Turns catalog keys with numbered placeholders into anchored regular expressions and uses them to
 * translate texts that are filled-in templates. The constructor builds one Pattern per key holding
 * "{0}", sorted by visible length with the longest first, and each Pattern keeps the key's literal
 * head and tail as a cheap pre-check. matchPattern tries the patterns in that order, takes the
 * entry's text for the language or for English, and fills each placeholder with its captured text.
 * Each capture is first passed through translateCapture, which tries a direct catalog lookup and
 * then the patterns again, one level deeper.
 */
#include "PatternTranslator.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace korvel::i18n {

namespace {

QString placeholder(int index)
{
    return QLatin1Char('{') + QString::number(index) + QLatin1Char('}');
}

// The literal text around the placeholders that become groups.
std::pair<QString, QString> literalEnds(const QString &key)
{
    // Example: for "Saved {0} of {1}." the prefix is "Saved " and the suffix is ".". Numbering
    // stops at the first missing index, so a "{2}" in a key without "{1}" counts as literal text.
    qsizetype first = key.size();
    qsizetype last = 0;
    for (int i = 0;; ++i) {
        const QString mark = placeholder(i);
        qsizetype at = key.indexOf(mark);
        if (at < 0)
            break;
        first = std::min(first, at);
        for (; at >= 0; at = key.indexOf(mark, at + 1))
            last = std::max(last, at + mark.size());
    }
    return {key.left(first), key.mid(last)};
}

qsizetype characterCount(const QString &text)
{
    // Counts grapheme clusters, so a surrogate pair or a combining sequence counts once; keys are
    // therefore ranked by visible length, not by UTF-16 units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

bool PatternTranslator::containsCJK(QStringView text)
{
    // A UTF-16 unit at or above U+2E80 is either such a character itself or
    // a surrogate of one above U+FFFF.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x2E80; });
}

std::optional<QRegularExpression> PatternTranslator::patternOf(const QString &key)
{
    if (!key.contains(placeholder(0)))
        return std::nullopt;
    // Escaping turns each brace into "\{" or "\}", which is why the loop below looks for the
    // escaped form of each placeholder.
    QString body = QRegularExpression::escape(key);
    // Only the numbered placeholders become groups; every other brace stays
    // escaped, so a leftover "{2}" can never act as a repetition count.
    for (int i = 0;; ++i) {
        const QString escaped = QStringLiteral("\\{") + QString::number(i) + QStringLiteral("\\}");
        if (!body.contains(escaped))
            break;
        // Groups are lazy, but the anchored end makes the last one reach the end: with "{0}：{1}"
        // and the text "a：b：c", {0} takes "a" and {1} takes "b：c".
        body.replace(escaped, QStringLiteral("(.+?)"));
    }
    // The whole text must fit, and a captured part may span lines (an error's
    // text often does).
    QRegularExpression regex(QRegularExpression::anchoredPattern(body),
                             QRegularExpression::DotMatchesEverythingOption);
    // The constructor skips any key whose escaped text does not compile.
    if (!regex.isValid())
        return std::nullopt;
    // Compiles the expression now, once, rather than on its first match.
    regex.optimize();
    return regex;
}

PatternTranslator::PatternTranslator(const Catalog *catalog) : m_catalog(catalog)
{
    if (!m_catalog)
        return;
    struct Candidate
    {
        Pattern pattern;
        qsizetype length;
        qsizetype braces;
    };
    QList<Candidate> candidates;
    for (const QString &key : m_catalog->keys()) {
        // A cheap filter applied before building an expression; patternOf still rejects any key
        // that has no "{0}".
        if (!key.contains(QLatin1Char('{')))
            continue;
        std::optional<QRegularExpression> regex = patternOf(key);
        if (!regex)
            continue;
        auto [prefix, suffix] = literalEnds(key);
        // values points into the catalog's hash, so it stays valid only while the catalog lives,
        // as the header requires.
        candidates.append({Pattern{key, std::move(*regex), m_catalog->entry(key), std::move(prefix), std::move(suffix)},
                           characterCount(key), key.count(QLatin1Char('{'))});
    }
    // Longer keys come first, so a specific template beats a shorter one that also fits:
    // "下载失败：{0}" (8 characters) is tried before "{0}：{1}" (7). Ties go to the key with more
    // braces, and stable_sort keeps catalog key order among full ties.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.length != b.length)
            return a.length > b.length;
        return a.braces > b.braces;
    });
    m_patterns.reserve(candidates.size());
    for (Candidate &candidate : candidates)
        m_patterns.append(std::move(candidate.pattern));
}

std::optional<QString> PatternTranslator::translate(const QString &text, const QString &language) const
{
    // A text with no CJK character cannot be a Chinese source template, so it skips every
    // expression.
    if (!containsCJK(text))
        return std::nullopt;
    return matchPattern(text, language, 0);
}

std::optional<PatternTranslator::Match> PatternTranslator::firstMatch(const QString &text) const
{
    for (const Pattern &pattern : m_patterns) {
        if (!pattern.couldMatch(text))
            continue;
        const QRegularExpressionMatch match = pattern.regex.match(text);
        if (!match.hasMatch())
            continue;
        Match result{pattern.key, {}};
        // Captures are listed by group number, that is, in the order the groups appear in the
        // key's text.
        for (int j = 1; j <= match.lastCapturedIndex(); ++j)
            result.captures.append(match.captured(j));
        return result;
    }
    return std::nullopt;
}

QStringList PatternTranslator::keys() const
{
    QStringList list;
    list.reserve(m_patterns.size());
    for (const Pattern &pattern : m_patterns)
        list.append(pattern.key);
    return list;
}

std::optional<QString> PatternTranslator::matchPattern(const QString &text, const QString &language,
                                                       int depth) const
{
    for (const Pattern &pattern : m_patterns) {
        if (!pattern.couldMatch(text))
            continue;
        const QRegularExpressionMatch match = pattern.regex.match(text);
        if (!match.hasMatch())
            continue;
        // Tries the language, then English. A pattern whose entry has neither is passed over and
        // the next pattern is tried.
        auto it = pattern.values->constFind(language);
        if (it == pattern.values->constEnd())
            it = pattern.values->constFind(QStringLiteral("en"));
        if (it == pattern.values->constEnd())
            continue;
        QString result = *it;
        for (int j = 1; j <= pattern.regex.captureCount(); ++j)
            result.replace(placeholder(j - 1), translateCapture(match.captured(j), language, depth));
        return result;
    }
    return std::nullopt;
}

QString PatternTranslator::translateCapture(const QString &text, const QString &language, int depth) const
{
    // Past maximumDepth, or for Chinese, whose texts are the source strings themselves, a capture
    // is returned unchanged.
    if (depth > maximumDepth || language == QLatin1String("zh"))
        return text;
    // A capture that is itself a key gets its catalog text. Otherwise the patterns are tried
    // again, and a capture that fits none stays as captured. m_catalog is non-null here, because
    // patterns exist only when there is a catalog.
    if (std::optional<QString> found = m_catalog->text(text, language))
        return *found;
    return matchPattern(text, language, depth + 1).value_or(text);
}

} // namespace korvel::i18n
