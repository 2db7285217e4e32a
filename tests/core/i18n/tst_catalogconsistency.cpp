/*
 * Checks the catalog file against itself and against the sources. Every entry must have every
 * language of Localization::languages(), translations must keep their key's placeholders and must
 * not be copies of the source or the English text, and each string literal with ideographs under
 * src/ must be translatable. Lexer extracts literals from C++ text, withCatalogPlaceholders turns
 * %N into {N-1}, and Translatability tries exact keys and then placeholder patterns recursively.
 * initTestCase fills m_catalog, which every later slot dereferences. Each check collects its
 * problems and passes them to report, which logs them and fails once.
 */
#include "i18n/Catalog.h"
#include "i18n/Localization.h"
#include "i18n/PatternTranslator.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <array>

using namespace korvel;
using namespace korvel::i18n;

namespace {

// The string literals of a C++ source text: comments and character literals
// skipped, raw strings and encoding prefixes understood, escapes decoded and
// adjacent literals joined.
struct SourceLiteral
{
    QString text;  // the literal's characters, escapes decoded, adjacent literals joined
    QString where; // "path:line" of its first part
};



// Makes one pass over the text, with m_i as the position, and hands each construct to its own
// reader. m_joinable is true only while white space and comments follow the last literal, and it
// decides whether the next literal is appended to that one.
class Lexer
{
public:
    // Only a reference to source is kept, so the text must outlive the Lexer.
    Lexer(const QString &source, const QString &path) : m_s(source), m_path(path) {}

    QList<SourceLiteral> run()
    {
        // Newlines are counted here, in block comments and in raw literals, and the count becomes
        // the line in where. A line comment stops before its newline, which is then counted by
        // this loop.
        while (m_i < m_s.size()) {
            const QChar c = m_s.at(m_i);
            if (c == u'/' && peek(1) == u'/') {
                skipLineComment();
            } else if (c == u'/' && peek(1) == u'*') {
                skipBlockComment();
            } else if (c == u'"') {
                literal(false);
            } else if (c == u'\'') {
                skipCharLiteral();
            } else if (c.isLetter() || c == u'_') {
                identifier();
            } else if (c.isDigit()) {
                number();
            } else {
                if (c == u'\n')
                    ++m_line;
                // Any other non-space character, such as a comma or a parenthesis, ends joining,
                // so f("a", "b") gives two literals.
                if (!c.isSpace())
                    m_joinable = false;
                ++m_i;
            }
        }
        return m_out;
    }

private:
    QChar peek(qsizetype ahead) const
    {
        // Returns a null QChar past the end, which equals none of the characters the callers
        // compare against.
        return m_i + ahead < m_s.size() ? m_s.at(m_i + ahead) : QChar();
    }

    void skipLineComment()
    {
        while (m_i < m_s.size() && m_s.at(m_i) != u'\n')
            ++m_i;
    }

    void skipBlockComment()
    {
        m_i += 2;
        while (m_i < m_s.size() && !(m_s.at(m_i) == u'*' && peek(1) == u'/')) {
            if (m_s.at(m_i) == u'\n')
                ++m_line;
            ++m_i;
        }
        m_i += 2;
    }

    void skipCharLiteral()
    {
        ++m_i;
        // A backslash skips the next character so that an escaped quote does not end the literal.
        // A newline also stops the scan.
        while (m_i < m_s.size() && m_s.at(m_i) != u'\'' && m_s.at(m_i) != u'\n') {
            if (m_s.at(m_i) == u'\\')
                ++m_i;
            ++m_i;
        }
        ++m_i;
        m_joinable = false;
    }

    void identifier()
    {
        const qsizetype start = m_i;
        while (m_i < m_s.size() && (m_s.at(m_i).isLetterOrNumber() || m_s.at(m_i) == u'_'))
            ++m_i;
        const QStringView word = QStringView(m_s).mid(start, m_i - start);
        // A prefix counts only when the quote follows directly. Any other identifier ends joining.
        const bool prefix = word == u"u8" || word == u"u" || word == u"U" || word == u"L";
        const bool rawPrefix = word == u"R" || word == u"u8R" || word == u"uR" || word == u"UR" || word == u"LR";
        if ((prefix || rawPrefix) && peek(0) == u'"') {
            literal(rawPrefix);
        } else if (prefix && peek(0) == u'\'') {
            skipCharLiteral();
        } else {
            m_joinable = false;
        }
    }

    // Numbers may hold digit separators (1'000), which are not char literals.
    void number()
    {
        // An apostrophe is consumed only when a letter or digit follows it, so in 1'000 it acts as
        // a separator instead of opening a character literal.
        while (m_i < m_s.size()) {
            const QChar c = m_s.at(m_i);
            if (c.isLetterOrNumber() || c == u'_' || c == u'.'
                || (c == u'\'' && peek(1).isLetterOrNumber()))
                ++m_i;
            else
                break;
        }
        m_joinable = false;
    }

    void literal(bool raw)
    {
        const int line = m_line;
        QString text;
        ++m_i; // opening quote
        if (raw) {
            // For R"x(…)x" the delimiter is the text between the quote and the first parenthesis.
            // The literal ends at the first ")" followed by that delimiter and a quote, and its
            // content is kept without escape processing.
            const qsizetype open = m_s.indexOf(u'(', m_i);
            const QString closing = u')' + m_s.mid(m_i, open - m_i) + u'"';
            const qsizetype end = m_s.indexOf(closing, open);
            text = m_s.mid(open + 1, end - open - 1);
            m_line += int(text.count(u'\n'));
            m_i = end + closing.size();
        } else {
            // An ordinary literal stops at its closing quote or at a newline, and its escapes are
            // decoded as it goes.
            while (m_i < m_s.size() && m_s.at(m_i) != u'"' && m_s.at(m_i) != u'\n') {
                if (m_s.at(m_i) == u'\\')
                    escape(text);
                else
                    text += m_s.at(m_i++);
            }
            ++m_i; // closing quote
        }
        // Literals with only white space and comments between them are one.
        if (m_joinable && !m_out.isEmpty())
            m_out.last().text += text;
        else
            m_out.append({text, m_path + u':' + QString::number(line)});
        m_joinable = true;
    }

    void escape(QString &text)
    {
        ++m_i; // backslash
        const QChar c = peek(0);
        auto digits = [this](int max, auto accept, int base) {
            qsizetype n = 0;
            while (n < max && m_i + n < m_s.size() && accept(m_s.at(m_i + n)))
                ++n;
            const uint value = QStringView(m_s).mid(m_i, n).toUInt(nullptr, base);
            m_i += n;
            return value;
        };
        auto isHex = [](QChar h) { return h.isDigit() || QStringView(u"abcdefABCDEF").contains(h); };
        switch (c.unicode()) {
        case u'n': text += u'\n'; ++m_i; return;
        case u't': text += u'\t'; ++m_i; return;
        case u'r': text += u'\r'; ++m_i; return;
        case u'a': text += QChar(7); ++m_i; return;
        case u'b': text += QChar(8); ++m_i; return;
        case u'f': text += QChar(12); ++m_i; return;
        case u'v': text += QChar(11); ++m_i; return;
        case u'x': ++m_i; text += QChar(char16_t(digits(8, isHex, 16))); return;
        case u'u': ++m_i; text += QString::fromUcs4(std::array<char32_t, 1>{char32_t(digits(4, isHex, 16))}.data(), 1); return;
        case u'U': ++m_i; text += QString::fromUcs4(std::array<char32_t, 1>{char32_t(digits(8, isHex, 16))}.data(), 1); return;
        default:
            if (c >= u'0' && c <= u'7') {
                text += QChar(char16_t(digits(3, [](QChar o) { return o >= u'0' && o <= u'7'; }, 8)));
                return;
            }
            text += c; // \\ \" \' \?
            ++m_i;
        }
    }

    const QString &m_s;
    QString m_path;
    qsizetype m_i = 0;
    // Lines are numbered from 1, so the first line of a file is reported as path:1.
    int m_line = 1;
    bool m_joinable = false;
    QList<SourceLiteral> m_out;
};


// Texts written in src/ that the catalog cannot translate yet. They are
// waiting for their translations; remove each as soon as the catalog has it
// (the test reports entries here that have become translatable).
// Texts known to be missing from the catalog, while someone adds them.
const QStringList pending = {};

// Names and words that stay the same in every language: a text made only of
// these, numbers, placeholders and punctuation may equal its source or its
// English text.
const QStringList kSameEverywhere = {
    QStringLiteral("WeChat Pay"), QStringLiteral("Alipay"), QStringLiteral("Stripe"),
    QStringLiteral("PayPal"),     QStringLiteral("WebP"),   QStringLiteral("PNG"),
    QStringLiteral("JPG"),        QStringLiteral("Korvel"), QStringLiteral("WeChat"),
    // Unit symbols of file sizes.
    QStringLiteral("KB"),         QStringLiteral("MB"),     QStringLiteral("GB"),
    QStringLiteral("TB"),         QStringLiteral("PB"),     QStringLiteral("EB"),
};

// Translations that rightly equal the Chinese source (language, text).
const QList<std::pair<QString, QString>> kSameAsSource = {
};

// Translations that rightly equal the English text (language, text).
const QList<std::pair<QString, QString>> kSameAsEnglish = {
    {QStringLiteral("es"), QStringLiteral("{0} bytes")},
    {QStringLiteral("pt"), QStringLiteral("{0} bytes")},
    {QStringLiteral("fr"), QStringLiteral("{0} images")},
};

// Tests each UTF-16 unit against 0x3400 through 0x9FFF. Surrogate halves and full-width
// punctuation fall outside that range, so a literal made only of such characters is not flagged.
bool hasIdeograph(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF; });
}

// Returns the distinct {N} tokens in sorted order, so position and repetition do not matter: "{1}
// / {0} / {0}" gives {0}, {1}.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{[0-9]+\\}"));
    QStringList found;
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
        found.append(match.captured());
    found.sort();
    found.removeDuplicates();
    return found;
}

// Nothing left to translate once the fixed names, placeholders, numbers and
// punctuation are taken away.
bool sameEverywhere(QString text)
{
    QStringList names = kSameEverywhere; // longer names first: "WeChat Pay" before "WeChat"
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &name : names)
        text.remove(name);
    // Once names and {N} tokens are gone, any remaining letter means the text needs translating.
    // For example, "{0} MB" leaves only a space and passes, while "{0} bytes" keeps letters.
    text.remove(QRegularExpression(QStringLiteral("\\{[0-9]+\\}")));
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

// Qt's "%1" … "%9" become the catalog's "{0}" … "{8}".
QString withCatalogPlaceholders(const QString &literal)
{
    // Each % followed by a single digit from 1 to 9 becomes {N-1}, so %2 becomes {1}. The text
    // between matches is copied unchanged.
    static const QRegularExpression qtArgument(QStringLiteral("%([1-9])"));
    QString result;
    qsizetype last = 0;
    for (const QRegularExpressionMatch &match : qtArgument.globalMatch(literal)) {
        result += QStringView(literal).mid(last, match.capturedStart() - last);
        result += QLatin1Char('{') + QString::number(match.captured(1).toInt() - 1) + QLatin1Char('}');
        last = match.capturedEnd();
    }
    return result + literal.mid(last);
}

// Keeps references to both arguments, so the catalog and the translator must outlive the checker.
// Its result is empty when a text can be translated and a reason otherwise.
class Translatability
{
public:
    Translatability(const Catalog &catalog, const PatternTranslator &patterns)
        : m_catalog(catalog), m_patterns(patterns)
    {
    }

    // Empty when the text reaches every language: it is a key, or it fits a
    // placeholder key's pattern and every captured part with Chinese in it
    // is translated in turn, exactly as the lookup does at run time.
    QString problem(const QString &text, bool lookedUpWithArguments) const
    {
        // An exact key is enough, whether or not the text has arguments.
        if (m_catalog.entry(text))
            return {};
        // A text with {N} placeholders is looked up together with its
        // arguments, and such lookups never try patterns.
        if (lookedUpWithArguments)
            return QStringLiteral("not a catalog key (texts with {N} are looked up with their arguments, "
                                  "which only ever finds exact keys)");
        // -1 marks the top level. The ideograph test and the second key test below apply only to
        // captured parts.
        return captureProblem(text, -1);
    }

private:
    QString captureProblem(const QString &text, int depth) const
    {
        // A captured part with no ideographs needs no translation, for example a number.
        if (depth >= 0 && !hasIdeograph(text))
            return {};
        if (depth > PatternTranslator::maximumDepth)
            return QStringLiteral("nested too deep to be translated");
        if (depth >= 0 && m_catalog.entry(text))
            return {};
        // Only the match that firstMatch returns is examined. No other key is tried for this text.
        const std::optional<PatternTranslator::Match> match = m_patterns.firstMatch(text);
        if (!match)
            return depth < 0 ? QStringLiteral("not a key and fits no placeholder key")
                             : QStringLiteral("part \"%1\" is not a key and fits no placeholder key").arg(text);
        // Each capture is checked one level deeper. The reason from the first capture that fails
        // is wrapped with the key it fits.
        for (const QString &capture : match->captures) {
            const QString inner = captureProblem(capture, depth + 1);
            if (!inner.isEmpty())
                return QStringLiteral("fits \"%1\", but %2").arg(match->key, inner);
        }
        return {};
    }

    const Catalog &m_catalog;
    const PatternTranslator &m_patterns;
};

// Test messages are cut at about a thousand characters, so the whole list goes
// to the log one line each and the failure names the heading and the count.
void report(const QString &heading, const QStringList &problems)
{
    if (problems.isEmpty())
        return;
    qWarning().noquote() << heading;
    for (const QString &problem : problems)
        qWarning().noquote() << "  " + problem;
    // QFAIL returns only from report, not from the calling slot, which is why each caller calls
    // report last.
    QFAIL(qPrintable(QStringLiteral("%1 (%2, listed above)").arg(heading).arg(problems.size())));
}

} // namespace

class CatalogConsistencyTest : public QObject
{
    Q_OBJECT

    std::optional<Catalog> m_catalog;

private Q_SLOTS:
    void initTestCase()
    {
        const QString path = test::sourcePath(QStringLiteral("native/i18n/strings.json"));
        try {
            // Any exception from decoding fails here. A failure in initTestCase stops the run
            // before the slots that dereference m_catalog.
            m_catalog = Catalog::decode(test::readFile(path));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(QStringLiteral("%1 is not a valid catalog: %2").arg(path, QString::fromUtf8(error.what()))));
        }
    }

    // The scan below is only as good as its reading of C++: check it on the
    // shapes that would hide a text or invent one.
    void sourceScanner()
    {
        const QString source = QString::fromUtf8(
            "// 注释里的中文\n"
            "/* 块注释 \"不是文字\" */\n"
            "auto a = QStringLiteral(\"第一\" /* 中间 */ \"部分\");\n"
            "char q = '\"'; int n = 1'000; auto b = u8\"引号\\\"内\";\n"
            "auto c = R\"x(原始 \"文字\")x\"; auto d = u\"\\u4E2D\";\n"
            "auto e = QStringLiteral(\"已选择 %1 条，共 %2 条\").arg(1).arg(2);\n");
        QStringList texts;
        QStringList places;
        for (const SourceLiteral &literal : Lexer(source, QStringLiteral("f.cpp")).run()) {
            texts << literal.text;
            places << literal.where;
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("第一部分"), QStringLiteral("引号\"内"),
                                     QStringLiteral("原始 \"文字\""), QStringLiteral("中"),
                                     QStringLiteral("已选择 %1 条，共 %2 条")}));
        // The joined literal is placed at its first part's line, 3.
        QCOMPARE(places.first(), QStringLiteral("f.cpp:3"));
        QCOMPARE(places.last(), QStringLiteral("f.cpp:6"));
        QCOMPARE(withCatalogPlaceholders(texts.last()), QStringLiteral("已选择 {0} 条，共 {1} 条"));
    }

    void everyEntryHasEveryLanguage()
    {
        QStringList problems;
        for (const QString &key : m_catalog->keys()) {
            const Catalog::Entry &entry = *m_catalog->entry(key);
            QStringList missing;
            for (const Localization::Language &language : Localization::languages()) {
                // A language counts as missing when its text is absent or only white space.
                if (entry.value(language.code).trimmed().isEmpty())
                    missing << language.code;
            }
            if (!missing.isEmpty())
                problems << QStringLiteral("\"%1\" lacks %2").arg(key, missing.join(QLatin1Char(' ')));
        }
        report(QStringLiteral("Catalog entries without every language"), problems);
    }

    void placeholdersAgree()
    {
        QStringList problems;
        for (const QString &key : m_catalog->keys()) {
            const QStringList expected = placeholders(key);
            const Catalog::Entry &entry = *m_catalog->entry(key);
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                // The whole sorted set must match, so a translation that drops, adds or renumbers
                // a placeholder is reported.
                if (placeholders(it.value()) != expected)
                    problems << QStringLiteral("\"%1\" [%2] \"%3\"").arg(key, it.key(), it.value());
            }
        }
        report(QStringLiteral("Translations whose placeholders differ from their key's"), problems);
    }

    void translationsAreTranslated()
    {
        QStringList problems;
        for (const QString &key : m_catalog->keys()) {
            const Catalog::Entry &entry = *m_catalog->entry(key);
            const QString english = entry.value(QStringLiteral("en"));
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                const QString &language = it.key();
                const QString &text = it.value();
                // A text with nothing to translate is skipped in every language.
                if (sameEverywhere(text))
                    continue;
                // Only the codes zh and tw may equal the key. Any other language that does is
                // reported unless kSameAsSource allows it. Otherwise, a non-English text equal to
                // the English one is reported unless kSameAsEnglish allows it, with zh exempt when
                // it equals the key.
                if (language != QLatin1String("zh") && language != QLatin1String("tw") && text == key
                    && !kSameAsSource.contains({language, text}))
                    problems << QStringLiteral("[%1] \"%2\" is the Chinese source").arg(language, text);
                else if (language != QLatin1String("en") && text == english && !kSameAsEnglish.contains({language, text})
                         && !(language == QLatin1String("zh") && text == key))
                    problems << QStringLiteral("[%1] \"%2\" is the English text").arg(language, text);
            }
        }
        report(QStringLiteral("Translations left untranslated"), problems);
    }

    void chineseTextsInSourcesAreTranslatable()
    {
        const PatternTranslator patterns(&*m_catalog);
        const Translatability check(*m_catalog, patterns);
        QSet<QString> ownNames; // the language picker shows each language in its own words
        for (const Localization::Language &language : Localization::languages())
            ownNames.insert(language.name);

        QMap<QString, QStringList> untranslatable; // text → where
        QMap<QString, QString> reasons;
        QSet<QString> seen;
        const QString root = test::sourcePath(QStringLiteral("src"));
        QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // Locations are reported relative to the source root, prefixed with "src/".
            const QString relative = QStringLiteral("src/") + QDir(root).relativeFilePath(path);
            for (const SourceLiteral &literal :
                 Lexer(QString::fromUtf8(test::readFile(path)), relative).run()) {
                // Literals without ideographs are skipped, and so are language names written in
                // their own words.
                if (!hasIdeograph(literal.text) || ownNames.contains(literal.text))
                    continue;
                // %N is rewritten before the lookup so that it compares with the catalog's {N}
                // keys. The arguments flag comes from {N} tokens written in the literal itself, so
                // a %N literal may still be matched through patterns.
                const QString text = withCatalogPlaceholders(literal.text);
                seen.insert(text);
                const QString problem = check.problem(text, !placeholders(literal.text).isEmpty());
                // Texts listed in pending are tolerated, but they are still recorded in seen.
                if (problem.isEmpty() || pending.contains(text))
                    continue;
                untranslatable[text] << literal.where;
                reasons[text] = problem;
            }
        }

        QStringList stale;
        // A pending text is stale when no source contains it anymore or it now translates. Stale
        // entries are only logged, never failed.
        for (const QString &text : pending) {
            if (!seen.contains(text) || check.problem(text, false).isEmpty())
                stale << text;
        }
        if (!stale.isEmpty())
            qInfo().noquote() << "No longer pending (remove from the list):" << stale.join(QStringLiteral(" | "));

        QStringList problems;
        // QMap keeps the report sorted by text, and all the places where a text appears are listed
        // together.
        for (auto it = untranslatable.begin(); it != untranslatable.end(); ++it)
            problems << QStringLiteral("\"%1\" (%2): %3").arg(it.key(), it.value().join(QStringLiteral(", ")), reasons[it.key()]);
        report(QStringLiteral("Chinese texts in src/ that the catalog cannot translate; add them with "
                                           "scripts/i18n-add (all 19 languages)"), problems);
    }
};

QTEST_GUILESS_MAIN(CatalogConsistencyTest)
#include "tst_catalogconsistency.moc"
