/*
 * Runs against the fake service like the other account tests and checks two things: the font face
 * each entry of the settings language picker carries, and the day heading dayText writes for a
 * record. Each test switches the interface language itself, and cleanup always restores Chinese so
 * later tests do not inherit it.
 */
#include "AccountHarness.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "account/HistoryPage.h"
#include "i18n/Localization.h"
#include "toolkit/Picker.h"
#include "toolkit/UIFont.h"

#include <QTest>

using namespace korvel;
using namespace korvel::test;

// How the account pages write what depends on the language: the names in the
// language list, the day headings of the history.
class LocaleTextsTest : public ServiceTestCase
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startFakeService(); }
    void init() { resetService(); }
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    // In an English interface each language's name still has its own face:
    // both Chinese names their own CJK face, never the first one found.
    void languageNamesInTheirOwnFace()
    {
        Localization::setLanguage(QStringLiteral("en"));
        Harness h(*m_api, m_clock);
        h.state.library->preferences().language = QStringLiteral("en");
        h.show(QStringLiteral("settings"));
        auto *picker = h.find<Picker>(QStringLiteral("settings.语言"));
        QVERIFY(picker);
        const QList<Localization::Language> &languages = Localization::languages();
        QCOMPARE(picker->count(), languages.size());
        for (int i = 0; i < languages.size(); ++i) {
            const QFont face = picker->itemData(i, Qt::FontRole).value<QFont>();
            const QStringList own = UIFont::languageFamilies(languages[i].code);
            // Languages with their own families must start their face with exactly those families
            // in order; all others must name no CJK family at all.
            QVERIFY2(own.isEmpty() ? !face.families().join(u',').contains(QStringLiteral("CJK"))
                                   : face.families().mid(0, own.size()) == own,
                     qPrintable(languages[i].code + QLatin1Char(':') + face.families().join(u',')));
        }
        // The first two entries are the two Chinese languages, and each face starts with its own
        // CJK family rather than whichever CJK face came first.
        QCOMPARE(picker->itemData(0, Qt::FontRole).value<QFont>().families().first(), QStringLiteral("Noto Sans CJK SC"));
        QCOMPARE(picker->itemData(1, Qt::FontRole).value<QFont>().families().first(), QStringLiteral("Noto Sans CJK TC"));
    }

    void dayHeadings_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Indonesian, no padded day") << "id" << "6 November 2026";
        QTest::newRow("Arabic in Latin digits") << "ar" << "6 نوفمبر 2026";
        QTest::newRow("English") << "en" << "November 6, 2026";
    }
    void dayHeadings()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        Localization::setLanguage(language);
        ImageTask record;
        // Built without a time zone, so this is local time; noon keeps the expected date wherever
        // the test runs.
        record.created = Timestamp::fromDateTime(QDateTime(QDate(2026, 11, 6), QTime(12, 0)));
        QCOMPARE(HistoryPage::dayText(record), expected);
    }
};

QTEST_MAIN(LocaleTextsTest)
#include "tst_locale_texts.moc"
