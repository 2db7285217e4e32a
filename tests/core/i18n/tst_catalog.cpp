/*
 * Tests the translation catalog and the pattern translator: decoding of the catalog JSON,
 * rejection of malformed files, and picking the first loadable file from a candidate list. It also
 * covers the candidate order with and without an environment override, the regular expression
 * built from a placeholder key, and the check for ideograph characters. catalogText builds catalog
 * documents from optional parts, so each row can leave out or break one member.
 */
#include "foundation/Errors.h"
#include "foundation/Resources.h"
#include "i18n/Catalog.h"
#include "i18n/PatternTranslator.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using namespace korvel::i18n;

namespace {

// Joins the given members into a JSON object. A null QByteArray (the {} argument) leaves that
// member out, while an empty but non-null one would be kept. For example, catalogText(kLanguages,
// {}, kStrings) gives an object with only languages and strings.
QByteArray catalogText(const QByteArray &languages, const QByteArray &order, const QByteArray &strings)
{
    QByteArray text = "{";
    QList<QByteArray> members;
    if (!languages.isNull())
        members << "\"languages\":" + languages;
    if (!order.isNull())
        members << "\"order\":" + order;
    if (!strings.isNull())
        members << "\"strings\":" + strings;
    return text + members.join(',') + "}";
}

// These three parts together form the smallest catalog that decodes.
const QByteArray kLanguages = "{\"en\":\"English\"}";
const QByteArray kOrder = "[\"zh\",\"en\"]";
const QByteArray kStrings = "{\"照片\":{\"en\":\"Photo\"}}";

} // namespace

class CatalogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesEntries()
    {
        const Catalog catalog = Catalog::decode(catalogText(
            kLanguages, kOrder, "{\"照片\":{\"en\":\"Photo\",\"fr\":\"Photo FR\"},\"仅英文\":{\"en\":\"Only\"}}"));
        QCOMPARE(catalog.text(QStringLiteral("照片"), QStringLiteral("fr")), QStringLiteral("Photo FR"));
        // The second key has no French text, so the lookup falls back to its English text.
        QCOMPARE(catalog.text(QStringLiteral("仅英文"), QStringLiteral("fr")), QStringLiteral("Only"));
        // An unknown key gives nullopt rather than the key itself.
        QCOMPARE(catalog.text(QStringLiteral("无"), QStringLiteral("en")), std::nullopt);
        QCOMPARE(catalog.keys().size(), 2);
    }

    void rejectsMalformedFiles_data()
    {
        // Each row leaves out or mistypes one required piece, or is not a JSON object at all.
        // Every row must throw DecodingError.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no order") << catalogText(kLanguages, {}, kStrings);
        QTest::newRow("no languages") << catalogText({}, kOrder, kStrings);
        QTest::newRow("no strings") << catalogText(kLanguages, kOrder, {});
        QTest::newRow("order not an array") << catalogText(kLanguages, "\"zh\"", kStrings);
        QTest::newRow("order with a number") << catalogText(kLanguages, "[\"zh\",3]", kStrings);
        QTest::newRow("language name not a text") << catalogText("{\"en\":1}", kOrder, kStrings);
        QTest::newRow("entry not an object") << catalogText(kLanguages, kOrder, "{\"照片\":\"Photo\"}");
        QTest::newRow("translation not a text") << catalogText(kLanguages, kOrder, "{\"照片\":{\"en\":null}}");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"languages\":");
    }
    void rejectsMalformedFiles()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DecodingError, Catalog::decode(bytes));
    }

    void ignoresOtherMembers()
    {
        // Drops the opening brace of the normal text to put an extra member in front. Unknown
        // members must not cause a failure.
        const QByteArray bytes = "{\"version\":2," + catalogText(kLanguages, kOrder, kStrings).mid(1);
        QCOMPARE(Catalog::decode(bytes).text(QStringLiteral("照片"), QStringLiteral("en")), QStringLiteral("Photo"));
    }

    void firstUsableCandidateWins()
    {
        QTemporaryDir folder;
        const QString missing = folder.filePath(QStringLiteral("missing.json"));
        const QString noOrder = folder.filePath(QStringLiteral("no-order.json"));
        const QString good = folder.filePath(QStringLiteral("good.json"));
        const QString later = folder.filePath(QStringLiteral("later.json"));
        test::writeFile(noOrder, catalogText(kLanguages, {}, "{\"照片\":{\"en\":\"Wrong\"}}"));
        test::writeFile(good, catalogText(kLanguages, kOrder, kStrings));
        test::writeFile(later, catalogText(kLanguages, kOrder, "{\"照片\":{\"en\":\"Later\"}}"));

        // Candidates are tried in order. A missing path, a folder and a file without order are
        // skipped, so good.json wins over later.json.
        const std::optional<Catalog> catalog = Catalog::loadFirst({missing, folder.path(), noOrder, good, later});
        QVERIFY(catalog);
        QCOMPARE(catalog->text(QStringLiteral("照片"), QStringLiteral("en")), QStringLiteral("Photo"));
        // When no candidate decodes, loadFirst returns nullopt instead of throwing.
        QVERIFY(!Catalog::loadFirst({missing, noOrder}));
    }

    void candidatesInOrder()
    {
        const QString cwd = QDir::currentPath();
        const QStringList fixed = {resources::path(QStringLiteral("strings.json")),
                                   resources::executableDirectory() + QStringLiteral("/strings.json"),
                                   cwd + QStringLiteral("/native/i18n/strings.json")};
        // Without the variable the list is the three fixed places. With it set, the variable's
        // path comes first. It is cleared again at the end so that later tests see the default
        // list.
        qunsetenv("KORVEL_I18N_PATH");
        QCOMPARE(Catalog::candidates(), fixed);
        qputenv("KORVEL_I18N_PATH", "/nowhere/strings.json");
        QCOMPARE(Catalog::candidates(), QStringList{QStringLiteral("/nowhere/strings.json")} + fixed);
        qunsetenv("KORVEL_I18N_PATH");
    }

    void patternsOfKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("captures"); // empty: no match; null row: no pattern
        QTest::addColumn<bool>("hasPattern");
        // A key without {0} yields no pattern. Numbering stops at the first gap, so in "{0} 与 {2}"
        // the {2} stays literal text. Regex metacharacters in a key are matched as plain
        // characters, and the match must cover the whole text.
        QTest::newRow("plain key") << "照片" << "照片" << QStringList{} << false;
        QTest::newRow("no {0}") << "仅有 {1}" << "仅有 x" << QStringList{} << false;
        QTest::newRow("special characters are literal") << "共 {0} 项 (.*) [a]+ $^|?"
                                                        << "共 3 项 (.*) [a]+ $^|?" << QStringList{"3"} << true;
        QTest::newRow("special characters do not act") << "共 {0} 项 (.*)" << "共 3 项 xyz" << QStringList{} << true;
        // Captures are lazy, so the first takes as little as possible: a：b：c splits into a and
        // b：c. A repeated {0} gives two separate captures.
        QTest::newRow("groups are lazy") << "{0}：{1}" << "a：b：c" << QStringList{"a", "b：c"} << true;
        QTest::newRow("group needs a character") << "下载失败：{0}" << "下载失败：" << QStringList{} << true;
        QTest::newRow("whole text only") << "下载失败：{0}" << "前缀 下载失败：x" << QStringList{} << true;
        QTest::newRow("gap stops numbering") << "{0} 与 {2}" << "a 与 {2}" << QStringList{"a"} << true;
        QTest::newRow("leftover braces stay literal") << "{0}x{2}" << "axx" << QStringList{} << true;
        QTest::newRow("repeated placeholder") << "{0}={0}" << "a=b" << QStringList{"a", "b"} << true;
    }
    void patternsOfKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QStringList, captures);
        QFETCH(bool, hasPattern);
        const std::optional<QRegularExpression> regex = PatternTranslator::patternOf(key);
        QCOMPARE(regex.has_value(), hasPattern);
        if (!regex)
            return;
        const QRegularExpressionMatch match = regex->match(text);
        // An empty captures list means the text must not match. Otherwise, the groups after the
        // whole match must equal the list.
        QCOMPARE(match.hasMatch(), !captures.isEmpty());
        if (match.hasMatch())
            QCOMPARE(match.capturedTexts().mid(1), captures);
    }

    void cjkTest()
    {
        // The boundary is checked on both sides: 0x2E7F is not counted and 0x2E80 is. A full-width
        // colon counts, and so does a character outside the 16-bit range, which fromUcs4 stores as
        // a surrogate pair.
        QVERIFY(!PatternTranslator::containsCJK(u"Latin, Ελληνικά, Русский, ١٢٣"));
        QVERIFY(!PatternTranslator::containsCJK(QString(QChar(0x2E7F))));
        QVERIFY(PatternTranslator::containsCJK(QString(QChar(0x2E80))));
        QVERIFY(PatternTranslator::containsCJK(u"a：b")); // full-width colon
        QVERIFY(PatternTranslator::containsCJK(QString::fromUcs4(U"\U00020000")));
    }
};

QTEST_GUILESS_MAIN(CatalogTest)
#include "tst_catalog.moc"
