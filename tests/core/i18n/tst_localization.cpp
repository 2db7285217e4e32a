/*
 * Tests Localization against a small catalog written to a temporary folder. It covers the language
 * table and locales, the default language chosen from the system's preferred languages, code
 * normalizing, right-to-left detection, and text lookup with arguments and patterns. initTestCase
 * must run before anything touches Localization, because the catalog path and the current language
 * are fixed on first use. It also installs a provider that returns g_preferred, so tests steer the
 * system language by assigning that list. Tests that change the list put ko-KR back, because
 * fallbacks in normalize and isRightToLeft use the system language.
 */
#include "i18n/Localization.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;

namespace {

// The system's preferred languages as the test sets them.
QStringList g_preferred;

QJsonObject entry(std::initializer_list<std::pair<const char *, const char *>> texts)
{
    // Maps each language code to its text, taking the texts as UTF-8 literals.
    QJsonObject object;
    for (const auto &[language, text] : texts)
        object.insert(QLatin1String(language), QString::fromUtf8(text));
    return object;
}

// A small catalog with the shapes that matter: plain keys, a key with only
// English, placeholder keys of different lengths and brace counts, and keys
// that nest inside each other.
QByteArray fixtureCatalog()
{
    QJsonObject strings;
    strings.insert(QStringLiteral("照片"), entry({{"en", "Photo"}, {"fr", "Photo (fr)"}}));
    strings.insert(QStringLiteral("仅英文"), entry({{"en", "English only"}}));
    // The fixture's zh text differs from the key, so sourceLanguageOnlySubstitutes can tell that
    // zh never uses it.
    strings.insert(QStringLiteral("{0} 张"), entry({{"zh", "{0} 件"}, {"en", "{0} images"}, {"fr", "{0} images (fr)"}}));
    strings.insert(QStringLiteral("下载失败：{0}"),
                   entry({{"en", "Download failed: {0}"}, {"fr", "Échec du téléchargement : {0}"}}));
    strings.insert(QStringLiteral("网络错误"), entry({{"en", "Network error"}, {"fr", "Erreur réseau"}}));
    strings.insert(QStringLiteral("文件 {0} 已存在"), entry({{"en", "File {0} exists"}, {"fr", "Le fichier {0} existe"}}));
    // The depth-limit row nests this bracket-only key to test recursive translation of captures.
    strings.insert(QStringLiteral("（{0}）"), entry({{"en", "({0})"}}));
    strings.insert(QStringLiteral("已保存 {0}"), entry({{"en", "Saved {0}"}}));
    // This key begins the same way as the shorter one above. The "longer key first" row turns 已保存
    // a 到 b into Saved a to b, not Saved a 到 b.
    strings.insert(QStringLiteral("已保存 {0} 到 {1}"), entry({{"en", "Saved {0} to {1}"}}));
    // Same length; the one with fewer placeholders comes first in key order.
    strings.insert(QStringLiteral("{0}和abc"), entry({{"en", "{0} with ABC"}}));
    // It is tried before the key above despite the key order: 甲和abc becomes 甲 and abc, not 甲 with
    // ABC.
    strings.insert(QStringLiteral("{0}和{1}"), entry({{"en", "{0} and {1}"}}));
    // The English text swaps the captures, so groups are filled by number, not by position.
    strings.insert(QStringLiteral("{0} - {1}"), entry({{"en", "{1} / {0}"}}));
    // A key without a text for any language in use gives way to the next pattern.
    strings.insert(QStringLiteral("已保存 {0} 到桌面"), entry({{"de", "{0} auf dem Schreibtisch gespeichert"}}));

    QJsonObject root;
    // Only en is listed here, yet languageTable expects 19 codes with native names, so the table
    // is not read from this object alone.
    root.insert(QStringLiteral("languages"), QJsonObject{{QStringLiteral("en"), QStringLiteral("English")}});
    root.insert(QStringLiteral("order"), QJsonArray{QStringLiteral("zh"), QStringLiteral("en")});
    root.insert(QStringLiteral("strings"), strings);
    return QJsonDocument(root).toJson();
}

} // namespace

class LocalizationTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        // The catalog and the current language are made once per process, on
        // first use: point both at the fixture before anything looks.
        QVERIFY(m_folder.isValid());
        const QString path = m_folder.filePath(QStringLiteral("strings.json"));
        test::writeFile(path, fixtureCatalog());
        qputenv("KORVEL_I18N_PATH", path.toUtf8());
        // ko-KR makes ko the starting language, and normalize returns it for codes it cannot map.
        g_preferred = {QStringLiteral("ko-KR")};
        // The lambda reads g_preferred on every call, so later assignments take effect without
        // installing a new provider.
        Localization::setPreferredLanguagesProvider([] { return g_preferred; });
    }

    void startsInTheSystemLanguage()
    {
        // No setLanguage has run yet, so this is still the language picked from ko-KR on first
        // use.
        QCOMPARE(Localization::current(), QStringLiteral("ko"));
    }

    void languageTable()
    {
        const QList<Localization::Language> &list = Localization::languages();
        QStringList codes;
        for (const auto &language : list)
            codes << language.code;
        QCOMPARE(codes.join(QLatin1Char(' ')),
                 QStringLiteral("zh tw en jp ru tr de id ar es pt vi fr ms hi ko it pl th"));
        // There is one supported code per row of the table.
        QCOMPARE(Localization::supported().size(), 19);
        // Language compares by code and name. Index 1 is tw.
        QCOMPARE(list.at(1), (Localization::Language{QStringLiteral("tw"), QStringLiteral("繁體中文")}));
        QCOMPARE(list.at(14).name, QStringLiteral("हिन्दी"));
    }

    void locales_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("identifier");
        // The interface codes are the project's own: jp maps to ja_JP, tw to zh_TW and ar to
        // ar_AE.
        const char *rows[][2] = {{"zh", "zh_CN"}, {"tw", "zh_TW"}, {"en", "en_US"}, {"jp", "ja_JP"}, {"ru", "ru_RU"},
                                 {"tr", "tr_TR"}, {"de", "de_DE"}, {"id", "id_ID"}, {"ar", "ar_AE"}, {"es", "es_ES"},
                                 {"pt", "pt_BR"}, {"vi", "vi_VN"}, {"fr", "fr_FR"}, {"ms", "ms_MY"}, {"hi", "hi_IN"},
                                 {"ko", "ko_KR"}, {"it", "it_IT"}, {"pl", "pl_PL"}, {"th", "th_TH"}};
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
    }
    void locales()
    {
        QFETCH(QString, code);
        QFETCH(QString, identifier);
        Localization::setLanguage(code);
        QCOMPARE(Localization::current(), code);
        // name() is QLocale's language_REGION form.
        QCOMPARE(Localization::locale().name(), identifier);
    }

    void defaultLanguage_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        // Script or region chooses between zh and tw: Hant, HK and MO give tw, and Hans gives zh.
        // Both hyphen and underscore separators are read.
        QTest::newRow("zh-Hant-TW first") << QStringList{"zh-Hant-TW", "en"} << "tw";
        QTest::newRow("zh-Hans-CN") << QStringList{"zh-Hans-CN", "en"} << "zh";
        QTest::newRow("zh-HK") << QStringList{"zh-HK"} << "tw";
        QTest::newRow("zh_MO posix") << QStringList{"zh_MO"} << "tw";
        QTest::newRow("ja-JP") << QStringList{"ja-JP"} << "jp";
        QTest::newRow("pt-BR") << QStringList{"pt-BR"} << "pt";
        // A language with no interface code gives en, and so does an empty list.
        QTest::newRow("only sv-SE") << QStringList{"sv-SE"} << "en";
        QTest::newRow("nothing") << QStringList{} << "en";
        // Entries are tried in turn until one maps. Case does not matter, as DE_at shows.
        QTest::newRow("first that maps") << QStringList{"sv-SE", "he", "DE_at"} << "de";
        // A leading separator is skipped.
        QTest::newRow("leading dash") << QStringList{"-fr-CA"} << "fr";
        QTest::newRow("our own code jp is not ISO") << QStringList{"jp"} << "jp";
    }
    void defaultLanguage()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        g_preferred = preferred;
        QCOMPARE(Localization::defaultLanguage(), expected);
        g_preferred = {QStringLiteral("ko-KR")};
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        // Blanks are trimmed and case is folded, and JA maps to the interface code jp.
        QTest::newRow("JA with blanks") << " JA \n" << "jp";
        QTest::newRow("TW") << "TW" << "tw";
        QTest::newRow("ar") << "ar" << "ar";
        // Anything with no interface code falls back to the system language, ko here.
        QTest::newRow("unknown") << "xx" << "ko";
        QTest::newRow("empty") << "" << "ko";
        // Region-qualified codes are not mapped: the system decides.
        QTest::newRow("zh-Hant") << "zh-Hant" << "ko";
        QTest::newRow("en-US") << "en-US" << "ko";
    }
    void normalize()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(Localization::normalize(code), expected);
    }

    void rightToLeft()
    {
        QVERIFY(Localization::isRightToLeft(QStringLiteral("AR")));
        QVERIFY(Localization::isRightToLeft(QStringLiteral(" ar ")));
        // he is no interface language, so the system language ko-KR replaces it before the check.
        QVERIFY(!Localization::isRightToLeft(QStringLiteral("he")));
        QVERIFY(!Localization::isRightToLeft(QStringLiteral("en")));
        g_preferred = {QStringLiteral("ar-EG")};
        QVERIFY(Localization::isRightToLeft(QStringLiteral("he"))); // falls back to the system's Arabic
        g_preferred = {QStringLiteral("ko-KR")};
    }

    void realSystemLanguages_data()
    {
        QTest::addColumn<QString>("languageVariable");
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        // LANGUAGE is a colon-separated chain. sv maps to nothing, so zh_TW decides, and the chain
        // wins over LANG.
        QTest::newRow("LANGUAGE chain") << "sv:zh_TW.UTF-8:fr" << "" << "" << "de_DE.UTF-8" << "tw";
        // LC_ALL wins over both LC_MESSAGES and LANG.
        QTest::newRow("LC_ALL over LANG") << "" << "it_IT.UTF-8" << "fr_FR.UTF-8" << "de_DE.UTF-8" << "it";
        // The eucJP encoding is dropped and ja maps to jp.
        QTest::newRow("LC_MESSAGES over LANG") << "" << "" << "ja_JP.eucJP" << "de_DE.UTF-8" << "jp";
        // The encoding is cut off before mapping: "big5-hkscs" is no region.
        QTest::newRow("encoding stripped") << "" << "" << "" << "zh_CN.BIG5-HKSCS" << "zh";
        QTest::newRow("modifier stripped") << "" << "" << "" << "pl_PL@euro" << "pl";
    }
    void realSystemLanguages()
    {
        QFETCH(QString, languageVariable);
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        const QByteArray names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        QByteArray saved[4];
        for (int i = 0; i < 4; ++i)
            saved[i] = qgetenv(names[i].constData());
        const QString values[] = {languageVariable, lcAll, lcMessages, lang};
        // An empty value is set as empty rather than unset.
        for (int i = 0; i < 4; ++i)
            qputenv(names[i].constData(), values[i].toUtf8());
        const QStringList preferred = Localization::systemPreferredLanguages();
        // A null provider makes defaultLanguage read the real environment instead of g_preferred.
        Localization::setPreferredLanguagesProvider(nullptr);
        const QString result = Localization::defaultLanguage();
        // The provider and the environment are restored before any QCOMPARE, so a failing row
        // leaves later tests unchanged.
        Localization::setPreferredLanguagesProvider([] { return g_preferred; });
        for (int i = 0; i < 4; ++i)
            qputenv(names[i].constData(), saved[i]);
        QCOMPARE(result, expected);
        // Each identifier must already have its encoding and modifier cut off.
        for (const QString &identifier : preferred) {
            QVERIFY2(!identifier.contains(QLatin1Char('.')) && !identifier.contains(QLatin1Char('@')),
                     qPrintable(identifier));
        }
    }

    void sourceLanguageOnlySubstitutes()
    {
        Localization::setLanguage(QStringLiteral("zh"));
        // In the source language only placeholders are filled. The fixture's zh text {0} 件 is
        // ignored, and a text matching a pattern is not rewritten.
        QCOMPARE(L(QStringLiteral("{0} 张"), 3), QStringLiteral("3 张"));
        QCOMPARE(Localization::text(QStringLiteral("下载失败：网络错误")), QStringLiteral("下载失败：网络错误"));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own language") << "fr" << "照片" << QStringList{} << "Photo (fr)";
        // tw has no text for this key, so the English text is used.
        QTest::newRow("tw without entry falls to en") << "tw" << "照片" << QStringList{} << "Photo";
        QTest::newRow("only English") << "fr" << "仅英文" << QStringList{} << "English only";
        // A text that is no key and matches no pattern comes back as it is.
        QTest::newRow("unknown stays") << "fr" << "未收录的文字" << QStringList{} << "未收录的文字";
        QTest::newRow("key with argument") << "fr" << "{0} 张" << QStringList{"3"} << "3 images (fr)";
        // With arguments, patterns are never tried: a non-key only gets its
        // placeholders filled.
        QTest::newRow("non-key with argument") << "fr" << "下载失败：网络错误 {0}" << QStringList{"x"}
                                               << "下载失败：网络错误 x";
        // Arguments go in turn: {0} becomes {1}, and the second argument then replaces that,
        // giving x.
        QTest::newRow("arguments in turn") << "fr" << "{0}" << QStringList{"{1}", "x"} << "x";
        // A placeholder with no argument stays as written.
        QTest::newRow("missing argument stays") << "en" << "未收录 {0} {1}" << QStringList{"a"} << "未收录 a {1}";
        // text makes no plural choice: 1 gives 1 images, and the second argument is dropped.
        QTest::newRow("extra arguments ignored") << "en" << "{0} 张" << QStringList{"1", "2"} << "1 images";
    }
    void lookup()
    {
        QFETCH(QString, language);
        QFETCH(QString, source);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        Localization::setLanguage(language);
        QCOMPARE(Localization::text(source, args), expected);
    }

    void patterns_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // The template key 下载失败：{0} matches, and its capture 网络错误 is itself a key, so both parts
        // are translated.
        QTest::newRow("capture from catalog") << "fr" << "下载失败：网络错误" << "Échec du téléchargement : Erreur réseau";
        // A capture that is no key stays as it was inside the translated template.
        QTest::newRow("capture without entry") << "fr" << "下载失败：磁盘已满" << "Échec du téléchargement : 磁盘已满";
        QTest::newRow("capture across lines") << "fr" << "下载失败：第一行\n第二行"
                                              << "Échec du téléchargement : 第一行\n第二行";
        // The capture matches the 文件 {0} 已存在 pattern and is translated through it.
        QTest::newRow("capture through a pattern") << "fr" << "下载失败：文件 a.png 已存在"
                                                   << "Échec du téléchargement : Le fichier a.png existe";
        // it has no text for either key, so English is used for the template and the capture.
        QTest::newRow("template falls to en") << "it" << "下载失败：网络错误" << "Download failed: Network error";
        QTest::newRow("longer key first") << "en" << "已保存 a 到 b" << "Saved a to b";
        QTest::newRow("more placeholders first") << "en" << "甲和abc" << "甲 and abc";
        // With en the desktop key has no text, so the shorter 已保存 {0} key matches and captures x
        // 到桌面 whole.
        QTest::newRow("key without a usable text skipped") << "en" << "已保存 x 到桌面" << "Saved x 到桌面";
        QTest::newRow("two groups") << "en" << "甲 - 乙" << "乙 / 甲";
        // Latin text shaped like the {0} - {1} key is not matched.
        QTest::newRow("Latin text never matched") << "en" << "a - b" << "a - b";
        // Captures are translated again four levels deep; the fifth stays.
        QTest::newRow("depth limit") << "en" << "下载失败：（（（（（（（x）））））））"
                                     << "Download failed: (((((（（x））)))))";
    }
    void patterns()
    {
        QFETCH(QString, language);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        Localization::setLanguage(language);
        QCOMPARE(Localization::text(source), expected);
    }

    void numbersBecomeDecimalText()
    {
        Localization::setLanguage(QStringLiteral("zh"));
        // 65 comes out as the text 65, not as the character with that code.
        QCOMPARE(L(QStringLiteral("{0}/{1}/{2}"), 65, qint64(7), QStringLiteral("x")), QStringLiteral("65/7/x"));
    }
};

// A QCoreApplication is enough for these lookups, with no display needed.
QTEST_GUILESS_MAIN(LocalizationTest)
#include "tst_localization.moc"
