/*
 * Checks Localization's formatting against the shipped catalog: plural categories per language
 * code, count texts built from a source key, byte sizes with localized units and separators,
 * Arabic numbers and dates, and the Qt translation catalogs that setLanguage installs.
 * initTestCase points KORVEL_I18N_PATH at strings.json in the source tree before any test reads
 * the catalog. cleanup puts the language back after each test. Each data-driven test sets the
 * language first and then compares the result of a single call.
 */
#include "i18n/Localization.h"
#include "i18n/QtCatalog.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QTest>

using namespace korvel;

// Numbers, counts and sizes as each interface language writes them, with the
// shipped catalog; and Qt's own texts following the language.
class FormattingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // This has to run before the first Localization call, because the catalog is built once
        // per process on first use.
        qputenv("KORVEL_I18N_PATH", test::sourcePath(QStringLiteral("native/i18n/strings.json")).toUtf8());
    }

    // Restores zh so that a language set by one test never carries into the next.
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    void pluralCategories()
    {
        // Each row gives a language code, a count and the category pluralCategory must return.
        // Russian and Polish follow mod-10 and mod-100 rules: 21 is one in Russian but many in
        // Polish, 11, 12 and 112 are many, and 2, 22 and 24 are few. Arabic 110 is few because 110
        // mod 100 is 10, while 100 falls to other.
        const struct
        {
            const char *language;
            qint64 count;
            const char *category;
        } rows[] = {
            {"en", 1, "one"},     {"en", 0, "other"},   {"en", 2, "other"},   {"de", 1, "one"},
            {"fr", 0, "one"},     {"fr", 1, "one"},     {"fr", 2, "other"},   {"pt", 0, "one"},
            {"ru", 1, "one"},     {"ru", 21, "one"},    {"ru", 11, "many"},   {"ru", 2, "few"},
            {"ru", 24, "few"},    {"ru", 12, "many"},   {"ru", 5, "many"},    {"ru", 0, "many"},
            {"pl", 1, "one"},     {"pl", 21, "many"},   {"pl", 22, "few"},    {"pl", 112, "many"},
            {"ar", 0, "zero"},    {"ar", 1, "one"},     {"ar", 2, "two"},     {"ar", 3, "few"},
            {"ar", 110, "few"},   {"ar", 11, "many"},   {"ar", 100, "other"}, {"jp", 1, "other"},
            {"zh", 1, "other"},   {"ko", 2, "other"},
        };
        for (const auto &row : rows) {
            QCOMPARE(Localization::pluralCategory(QLatin1String(row.language), row.count),
                     QLatin1String(row.category));
        }
    }

    void counts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        // Every row uses a key with the placeholder {0}. countText picks the plural form of the
        // current language for the count and writes the number with that locale's grouping.
        QTest::newRow("en one") << "en" << "{0} 张" << qint64(1) << "1 image";
        // 1000 is other in English and is grouped with a comma.
        QTest::newRow("en grouped") << "en" << "{0} 张" << qint64(1000) << "1,000 images";
        QTest::newRow("de one") << "de" << "{0} 张" << qint64(1) << "1 Bild";
        QTest::newRow("de many") << "de" << "{0} 张" << qint64(300) << "300 Bilder";
        QTest::newRow("fr zero") << "fr" << "{0} 张" << qint64(0) << "0 image";
        QTest::newRow("es") << "es" << "{0} 张" << qint64(2) << "2 imágenes";
        QTest::newRow("pt one") << "pt" << "{0} 张" << qint64(1) << "1 imagem";
        // zh gives the key itself with the number filled in.
        QTest::newRow("zh") << "zh" << "{0} 张" << qint64(3) << "3 张";
        // A separate key with a per-month unit has its own German entry, and both words are
        // translated.
        QTest::newRow("per month") << "de" << "{0} 张 / 月" << qint64(1) << "1 Bild / Monat";
        // 5 in Arabic is few, since it lies in 3 to 10.
        QTest::newRow("ar few") << "ar" << "{0} 张" << qint64(5) << "5 صور";
        // 1200 mod 100 is 0, which puts it in other, so the word differs from the few row. The
        // digits stay Latin with comma grouping.
        QTest::newRow("ar Latin digits") << "ar" << "{0} 张" << qint64(1200) << "1,200 صورة";
    }
    void counts()
    {
        QFETCH(QString, language);
        QFETCH(QString, source);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        Localization::setLanguage(language);
        QCOMPARE(Localization::countText(source, count), expected);
    }

    void fileSizes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        // The rows expect decimal units of 1000, whole numbers for KB, one fraction digit for MB,
        // two for GB, and trailing zeros dropped. A count below 1000 is spelled with the plural
        // rule.
        QTest::newRow("en zero") << "en" << qint64(0) << "0 bytes";
        QTest::newRow("en one byte") << "en" << qint64(1) << "1 byte";
        QTest::newRow("en bytes") << "en" << qint64(999) << "999 bytes";
        QTest::newRow("en kilobytes") << "en" << qint64(592000) << "592 KB";
        // 1234 bytes is 1.234 KB, and kilobytes carry no fraction.
        QTest::newRow("en whole kilobytes") << "en" << qint64(1234) << "1 KB";
        QTest::newRow("en round megabytes") << "en" << qint64(2000000) << "2 MB";
        QTest::newRow("en megabytes") << "en" << qint64(123456789) << "123.5 MB";
        QTest::newRow("en gigabytes") << "en" << qint64(1234567890) << "1.23 GB";
        // 999960000 bytes is 999.96 MB. At one fraction digit that rounds to 1000.0 MB, so the
        // value moves up to the next unit and prints as 1 GB.
        QTest::newRow("en carry") << "en" << qint64(999960000) << "1 GB";
        QTest::newRow("de comma") << "de" << qint64(123456789) << "123,5 MB";
        // French has its own unit letters and a decimal comma.
        QTest::newRow("fr units") << "fr" << qint64(1234567890) << "1,23 Go";
        QTest::newRow("fr one octet") << "fr" << qint64(1) << "1 octet";
        // 0 is many in Russian, which takes a different word from the few row with 3.
        QTest::newRow("ru zero") << "ru" << qint64(0) << "0 байт";
        QTest::newRow("ru few") << "ru" << qint64(3) << "3 байта";
        QTest::newRow("ru megabytes") << "ru" << qint64(2500000) << "2,5 МБ";
        QTest::newRow("pl zero") << "pl" << qint64(0) << "0 bajtów";
        QTest::newRow("pl few") << "pl" << qint64(2) << "2 bajty";
        QTest::newRow("tw zero") << "tw" << qint64(0) << "0 位元組";
        QTest::newRow("zh bytes") << "zh" << qint64(999) << "999 字节";
        QTest::newRow("jp kilobytes") << "jp" << qint64(592000) << "592 KB";
        QTest::newRow("ar kilobytes") << "ar" << qint64(592000) << "592 كيلوبايت";
        // Arabic writes a decimal point, matching the Latin-digit locale that
        // arabicWritesLatinDigits checks.
        QTest::newRow("ar megabytes") << "ar" << qint64(2500000) << "2.5 ميغابايت";
    }
    void fileSizes()
    {
        QFETCH(QString, language);
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        Localization::setLanguage(language);
        QCOMPARE(Localization::fileSize(bytes), expected);
    }

    // Arabic texts of the catalog write Latin digits; the numbers and dates we
    // format in Arabic do too, so one screen never mixes two digit systems.
    void arabicWritesLatinDigits()
    {
        Localization::setLanguage(QStringLiteral("ar"));
        const QLocale locale = Localization::locale();
        // Comma grouping with Latin digits shows that the Arabic locale writes Latin numerals.
        QCOMPARE(locale.toString(1234567), QStringLiteral("1,234,567"));
        QCOMPARE(locale.toString(QDate(2026, 11, 6), QStringLiteral("yyyy/MM/dd")), QStringLiteral("2026/11/06"));
        // Only the leading day number is checked; the month name is left to the locale.
        QVERIFY(locale.toString(QDate(2026, 11, 6), QStringLiteral("d MMMM yyyy")).startsWith(QStringLiteral("6 ")));
        // The catalog's Arabic text for this key must keep the number as the Latin digit 2.
        QVERIFY(L(QStringLiteral("同时运行的离线任务，默认 2 个。并行越多，占用内存与显卡越高。")).contains(QLatin1Char('2')));
    }

    // Every catalog named for a language is installed; the languages Qt ships
    // none for stay English.
    void qtCatalogs()
    {
        QStringList english;
        for (const Localization::Language &language : Localization::languages()) {
            // An empty name means Qt ships no catalog for the code. Every other code needs a .qm
            // file in QtCatalog::folder(), and the catalog name is the failure message.
            const QString name = QtCatalog::name(language.code);
            if (name.isEmpty())
                english << language.code;
            else
                QVERIFY2(QFileInfo::exists(QtCatalog::folder() + QLatin1Char('/') + name + QStringLiteral(".qm")),
                         qPrintable(name));
        }
        // These six codes appear in the order languages() lists them.
        QCOMPARE(english, (QStringList{"en", "id", "vi", "ms", "hi", "th"}));

        // translate returns the source text when no installed catalog has it, and the th check
        // relies on that.
        const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
        Localization::setLanguage(QStringLiteral("de"));
        QCOMPARE(cancel(), QStringLiteral("Abbrechen"));
        Localization::setLanguage(QStringLiteral("jp"));
        QCOMPARE(cancel(), QStringLiteral("キャンセル"));
        Localization::setLanguage(QStringLiteral("th"));
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        Localization::setLanguage(QStringLiteral("tw"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("確定"));
        // The interface turns itself around for Arabic; Qt's catalog must not
        // turn the application a second time.
        Localization::setLanguage(QStringLiteral("ar"));
        // Getting a translated Cancel back shows the Arabic Qt catalog is installed.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("\u0623\u0644\u063A\u0650"));
        // Qt reads QT_LAYOUT_DIRECTION from the QGuiApplication context to set the layout
        // direction. Getting the key back unchanged means no installed catalog sets it.
        QCOMPARE(QCoreApplication::translate("QGuiApplication", "QT_LAYOUT_DIRECTION"), QStringLiteral("QT_LAYOUT_DIRECTION"));
    }
};

// A QCoreApplication is enough for translate and QLocale, with no display needed.
QTEST_GUILESS_MAIN(FormattingTest)
#include "tst_formatting.moc"
