/*
 * Exercises the parser that turns the service's account answer into a ProfileResponse, and the
 * profile request that feeds it. The helpers in the anonymous namespace build a valid baseline
 * answer or history row, and each test bends it one member at a time. Each case thus shows whether
 * one ill-typed, out-of-range or missing value is defaulted, dropped or rejected.
 * ProfileParser::parse and historyRow are called directly with a fixed base URL and a fixed now.
 * The last test goes through API against FakeService and a ManualClock, whose time then plays the
 * part of now.
 */
#include "Await.h"
#include "FakeService.h"
#include "model/ServerDate.h"
#include "service/API.h"
#include "service/ProfileParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

using Fields = QMap<QString, QString>;
// Both types are registered so they can pass through QVariant; QJsonValue is the data column of
// nextCursor_data.
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(QJsonValue)

namespace {
const QUrl base(QStringLiteral("https://site.korvel.test"));
// Passed as the parse time: verifiedAt takes it, and a history row whose date cannot be read is
// dated to it.
const Timestamp now{800000000.0};
// The default description's input, which historyRow accepts because it is https and carries no
// user info.
const QString input = QStringLiteral("https://storage.korvel.test/in/a.png");

// Builds a complete, valid description, so a test names only the members it changes; rows such as
// "missing input" rely on removing a member rather than setting it to null.
QJsonObject description(const QJsonObject &extra = {})
{
    QJsonObject object{{"input", input}, {"file_name", "a.png"}, {"file_width", 400}, {"file_height", 300}, {"files_size", 5000}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) {
        if (it.value().isNull()) // null: leave the member out
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

// The slot order matters: historyRow reads description, result, creation date, state and id from
// these five positions, and a four-element row is rejected. The defaults give a complete,
// successful row with server id f1.
QJsonArray row(const QJsonValue &desc, const QJsonValue &result = QStringLiteral("https://storage.korvel.test/out/a.png"),
               const QJsonValue &created = QStringLiteral("2024-03-01 16:30:00"), const QJsonValue &state = QStringLiteral("success"),
               const QJsonValue &id = QStringLiteral("f1"))
{
    return QJsonArray{desc, result, created, state, id};
}

// Members of rest are inserted over the baseline, so passing "user" replaces the whole user
// object, not just some of its fields; without it the answer still has the username the parser
// insists on.
QJsonObject withUser(const QJsonObject &rest = {})
{
    QJsonObject answer{{"status", "ok"}, {"user", QJsonObject{{"username", "ann"}}}};
    for (auto it = rest.constBegin(); it != rest.constEnd(); ++it)
        answer.insert(it.key(), it.value());
    return answer;
}

// Dereferences the parse result unchecked, so only texts that ServerDate::parse accepts may be
// passed here.
Timestamp date(const char *text)
{
    return *ServerDate::parse(QString::fromLatin1(text));
}
} // namespace

class ProfileParsingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void account()
    {
        const QJsonObject answer = withUser({
            {"user", QJsonObject{
                         {"username", "ann"},
                         {"total", 30.9},
                         {"remain", "12"},
                         {"plans", QJsonArray{
                                       QJsonObject{{"id", "p1"}, {"goods", "pro"}, {"monthly_quota", 500}, {"current_remain", 120.7},
                                                   {"start_date", "2024-03-01"}, {"end_date", "2025-03-01"},
                                                   {"next_reset_time", "2024-04-01 00:00:00"}},
                                       QJsonObject{{"goods", "basic"}, {"start_date", "2024-03-01"}},
                                       QJsonObject{{"goods", "std"}, {"start_date", "2024-03-01"}, {"end_date", "soon"}},
                                       QJsonObject{{"goods", 7}, {"monthly_quota", 1e300}, {"current_remain", "NaN"},
                                                   {"start_date", "2024-03-01"}, {"end_date", "2024-04-01"}, {"next_reset_time", 5}},
                                   }},
                     }},
            {"orders", QJsonArray{
                           QJsonObject{{"oid", 1024}, {"goods", "pro"}, {"pay_time", "2024-03-01 16:30"}, {"receipt_url", "/receipt/1024"}},
                           QJsonObject{{"oid", "A-7"}, {"receipt_url", "https://pay.example/r?id=7"}},
                           QJsonObject{{"receipt_url", 5}},
                       }},
        });
        const ProfileResponse response = ProfileParser::parse(answer, base, now);
        const Account &account = response.account;
        QCOMPARE(account.username, QStringLiteral("ann"));
        // 30.9 is truncated to 30, not rounded.
        QCOMPARE(account.total, 30);
        QCOMPARE(account.remain, 0); // a text, even of digits, is not a number
        // The account records the now passed to parse as the time it was checked.
        QCOMPARE(account.verifiedAt, now);
        // Two of four plans survive: "basic" has no end_date and "std" has the unreadable "soon",
        // so a plan needs readable start and end dates. The second kept plan is the fourth, whose
        // other members are all ill-typed or out of range.
        QCOMPARE(account.plans.size(), 2);
        QCOMPARE(account.plans[0].id, QStringLiteral("p1"));
        QCOMPARE(account.plans[0].name, QStringLiteral("pro"));
        QCOMPARE(account.plans[0].quota, 500);
        // 120.7 is truncated to 120, as total is.
        QCOMPARE(account.plans[0].remaining, 120);
        QCOMPARE(account.plans[0].start, date("2024-03-01"));
        QCOMPARE(account.plans[0].end, date("2025-03-01"));
        // nextReset is optional; the fourth plan's numeric 5 gives none rather than a default
        // time.
        QCOMPARE(account.plans[0].nextReset, std::optional<Timestamp>(date("2024-04-01 00:00:00")));
        // Out of range and ill-typed numbers and texts take their defaults.
        QCOMPARE(account.plans[1].id, QString());
        QCOMPARE(account.plans[1].name, QString());
        QCOMPARE(account.plans[1].quota, 0);
        QCOMPARE(account.plans[1].remaining, 0);
        QCOMPARE(account.plans[1].nextReset, std::nullopt);

        // All three orders are kept, even the last one, whose only member is ill-typed; it becomes
        // a default Purchase.
        QCOMPARE(account.purchases.size(), 3);
        // A numeric oid becomes its decimal text, while a text oid such as "A-7" is kept as it is.
        QCOMPARE(account.purchases[0].id, QStringLiteral("1024"));
        QCOMPARE(account.purchases[0].name, QStringLiteral("pro"));
        // The payment time stays the server's text and is not parsed into a Timestamp.
        QCOMPARE(account.purchases[0].paid, QStringLiteral("2024-03-01 16:30"));
        QCOMPARE(account.purchases[0].receipt, std::optional<QUrl>(QUrl(QStringLiteral("https://site.korvel.test/receipt/1024"))));
        QCOMPARE(account.purchases[1].id, QStringLiteral("A-7"));
        // An absolute receipt address on another host is kept unchanged.
        QCOMPARE(account.purchases[1].receipt, std::optional<QUrl>(QUrl(QStringLiteral("https://pay.example/r?id=7"))));
        QCOMPARE(account.purchases[2], Purchase());
    }

    void sparseAccount()
    {
        // Plans or orders with one element of another type are dropped whole.
        const QJsonObject answer = withUser({
            {"user", QJsonObject{{"username", "ann"}, {"plans", QJsonArray{QJsonObject{{"start_date", "2024-03-01"}, {"end_date", "2024-04-01"}}, 3}}}},
            {"orders", QJsonArray{QJsonObject{{"oid", 1}}, "x"}},
            {"logs", QJsonArray{row(description()), QJsonObject{}}},
        });
        const ProfileResponse response = ProfileParser::parse(answer, base, now);
        // A missing total defaults to 0.
        QCOMPARE(response.account.total, 0);
        QVERIFY(response.account.plans.isEmpty());
        QVERIFY(response.account.purchases.isEmpty());
        // The logs hold one valid row, yet the object beside it empties the task list too, unlike
        // rowsInOrder, where a well-shaped row with a bad input is skipped alone.
        QVERIFY(response.tasks.isEmpty());
        // Without has_next the cursor is absent.
        QCOMPARE(response.nextTime, std::nullopt);
    }

    // Four shapes in which the username is absent or not text; each must make parse throw rather
    // than return an account with an empty name.
    void missingUserName_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("no user") << QJsonObject{{"status", "ok"}};
        QTest::newRow("user not an object") << QJsonObject{{"user", "ann"}};
        QTest::newRow("no username") << QJsonObject{{"user", QJsonObject{{"total", 3}}}};
        QTest::newRow("username not text") << QJsonObject{{"user", QJsonObject{{"username", 7}}}};
    }
    void missingUserName()
    {
        QFETCH(QJsonObject, answer);
        try {
            ProfileParser::parse(answer, base, now);
            QFAIL("parsed");
        } catch (const KorvelError &error) {
            // One fixed message is expected for all four shapes.
            QCOMPARE(error.message(), QStringLiteral("账户响应缺少用户名"));
        }
    }

    // x2 counts doublings: 2 gives scale 4, 3 gives 8, and 7 gives 16, the largest; 0 and -5 give
    // 2, and 2.9 is truncated to 2, giving 4. A text of digits is read, sign included ("3", "+2"),
    // but letters, true, 1e300 and a twenty-digit text count as missing and leave the default
    // scale 2.
    void historyRows_data()
    {
        QTest::addColumn<QJsonArray>("row");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<qint64>("scale");
        QTest::addColumn<bool>("art");
        QTest::addColumn<qint64>("noise");

        QTest::newRow("complete row") << row(description({{"x2", 2}, {"style", "art"}, {"noise", 3}})) << true << qint64(4) << true << qint64(3);
        // All five slots are required.
        QTest::newRow("four elements") << QJsonArray{description(), "", "", "success"} << false << qint64(0) << false << qint64(0);
        QTest::newRow("description not an object") << row(QJsonValue(input)) << false << qint64(0) << false << qint64(0);
        QTest::newRow("id not text") << row(description(), "", "", "new", 17) << false << qint64(0) << false << qint64(0);
        QTest::newRow("missing input") << row(description({{"input", QJsonValue::Null}})) << false << qint64(0) << false << qint64(0);
        // The input must be https and carry no user info, or the whole row is rejected.
        QTest::newRow("http input") << row(description({{"input", "http://storage.korvel.test/a.png"}})) << false << qint64(0) << false << qint64(0);
        QTest::newRow("input with user") << row(description({{"input", "https://u@storage.korvel.test/a.png"}})) << false << qint64(0) << false << qint64(0);
        QTest::newRow("x2 text 3") << row(description({{"x2", "3"}})) << true << qint64(8) << false << qint64(0);
        QTest::newRow("x2 text +2") << row(description({{"x2", "+2"}})) << true << qint64(4) << false << qint64(0);
        QTest::newRow("x2 7") << row(description({{"x2", 7}})) << true << qint64(16) << false << qint64(0);
        QTest::newRow("x2 0") << row(description({{"x2", 0}})) << true << qint64(2) << false << qint64(0);
        QTest::newRow("x2 -5") << row(description({{"x2", -5}})) << true << qint64(2) << false << qint64(0);
        QTest::newRow("x2 2.9") << row(description({{"x2", 2.9}})) << true << qint64(4) << false << qint64(0);
        QTest::newRow("x2 letters") << row(description({{"x2", "four"}})) << true << qint64(2) << false << qint64(0);
        QTest::newRow("x2 huge number") << row(description({{"x2", 1e300}})) << true << qint64(2) << false << qint64(0);
        QTest::newRow("x2 huge text") << row(description({{"x2", "99999999999999999999"}})) << true << qint64(2) << false << qint64(0);
        QTest::newRow("x2 true") << row(description({{"x2", true}})) << true << qint64(2) << false << qint64(0);
        // Only the exact lowercase "art" selects art; anything else is photo.
        QTest::newRow("style other") << row(description({{"style", "Art"}})) << true << qint64(2) << false << qint64(0);
        // noise reads a digit text, sign included.
        QTest::newRow("noise text") << row(description({{"noise", "-1"}})) << true << qint64(2) << false << qint64(-1);
        QTest::newRow("noise letters") << row(description({{"noise", "high"}})) << true << qint64(2) << false << qint64(0);
        // An out-of-range noise also discards x2 and style, returning all three to their defaults.
        QTest::newRow("noise 5 resets all") << row(description({{"noise", 5}, {"x2", 3}, {"style", "art"}})) << true << qint64(2) << false << qint64(0);
        // A noise beyond any integer only defaults noise itself; x2 2 still yields scale 4.
        QTest::newRow("noise -1e300") << row(description({{"noise", -1e300}, {"x2", 2}})) << true << qint64(4) << false << qint64(0);
    }
    void historyRows()
    {
        QFETCH(QJsonArray, row);
        QFETCH(bool, kept);
        QFETCH(qint64, scale);
        QFETCH(bool, art);
        QFETCH(qint64, noise);
        // historyRow is called on a bare row, without a surrounding answer.
        const std::optional<ImageTask> task = ProfileParser::historyRow(row, now);
        QCOMPARE(task.has_value(), kept);
        if (!task)
            return;
        QCOMPARE(task->parameters.scale(), scale);
        QCOMPARE(task->parameters.style(), art ? ImageStyle::art : ImageStyle::photo);
        QCOMPARE(task->parameters.noise(), noise);
    }

    void historyRowFields()
    {
        std::optional<ImageTask> task = ProfileParser::historyRow(row(description()), now);
        QVERIFY(task);
        // The local id is the server id with the prefix "server-", and the server id is also kept
        // on its own.
        QCOMPARE(task->id, QStringLiteral("server-f1"));
        QCOMPARE(task->name, QStringLiteral("a.png"));
        QCOMPARE(task->source, QUrl(input));
        QCOMPARE(task->width, 400);
        QCOMPARE(task->height, 300);
        QCOMPARE(task->bytes, 5000);
        // "success" maps to complete.
        QCOMPARE(task->status, TaskStatus::complete);
        QCOMPARE(task->origin, TaskOrigin::online);
        QCOMPARE(task->serverID, std::optional<QString>(QStringLiteral("f1")));
        QCOMPARE(task->remoteResult, std::optional<QUrl>(QUrl(QStringLiteral("https://storage.korvel.test/out/a.png"))));
        QCOMPARE(task->created, date("2024-03-01 16:30:00"));
        // Imported rows start outside home and visible in history, with no local output, result or
        // error.
        QVERIFY(!task->inHome);
        QVERIFY(!task->hiddenHistory);
        QCOMPARE(task->output, std::nullopt);
        QCOMPARE(task->result, std::nullopt);
        QCOMPARE(task->error, std::nullopt);

        // Missing name, empty result, unreadable date, state of another type,
        // sizes out of range.
        task = ProfileParser::historyRow(
            row(description({{"file_name", QJsonValue::Null}, {"file_width", "400"}, {"files_size", 1e30},
                             {"file_height", std::numeric_limits<double>::infinity()}}),
                "", "yesterday", 3, "f2"),
            now);
        QVERIFY(task);
        QCOMPARE(task->id, QStringLiteral("server-f2"));
        // With no file_name, the task is named by its server id.
        QCOMPARE(task->name, QStringLiteral("f2"));
        // A digit text for a width is not read, unlike x2 and noise; 1e30 bytes and an infinite
        // height are out of range; all three become 0.
        QCOMPARE(task->width, 0);
        QCOMPARE(task->height, 0);
        QCOMPARE(task->bytes, 0);
        QCOMPARE(task->remoteResult, std::nullopt);
        // "yesterday" cannot be read, so the creation time falls back to now.
        QCOMPARE(task->created, now);
        // A state that is not text counts as failed.
        QCOMPARE(task->status, TaskStatus::failed);

        // An http result is discarded, a numeric date falls back to now, and "process" maps to
        // processing.
        task = ProfileParser::historyRow(row(description(), "http://storage.korvel.test/out", 800, "process"), now);
        QCOMPARE(task->remoteResult, std::nullopt);
        QCOMPARE(task->created, now);
        QCOMPARE(task->status, TaskStatus::processing);
    }

    void rowsInOrder()
    {
        const QJsonObject answer = withUser({{"logs", QJsonArray{
                                                          row(description(), "", "", "new", "b"),
                                                          row(description({{"input", 5}}), "", "", "new", "x"),
                                                          row(description(), "", "", "new", "a"),
                                                      }}});
        const ProfileResponse response = ProfileParser::parse(answer, base, now);
        // The middle row's numeric input rejects it alone; the others keep the server's order, b
        // before a, and are not sorted by id.
        QCOMPARE(response.tasks.size(), 2);
        QCOMPARE(response.tasks[0].serverID, std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(response.tasks[1].serverID, std::optional<QString>(QStringLiteral("a")));
    }

    // Only JSON true or the number 1 announce another page; 2 and the texts "true" and "1" do not.
    void nextCursor_data()
    {
        QTest::addColumn<QJsonValue>("hasNext");
        QTest::addColumn<bool>("paged");
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("1") << QJsonValue(1) << true;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("0") << QJsonValue(0) << false;
        QTest::newRow("2") << QJsonValue(2) << false;
        QTest::newRow("text true") << QJsonValue("true") << false;
        QTest::newRow("text 1") << QJsonValue("1") << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void nextCursor()
    {
        QFETCH(QJsonValue, hasNext);
        QFETCH(bool, paged);
        QJsonObject answer = withUser({{"next_cursor_time", "2024-03-01 16:30:00"}, {"next_cursor_fid", "f9"}});
        // Undefined marks the row in which has_next is left out of the answer entirely.
        if (!hasNext.isUndefined())
            answer.insert("has_next", hasNext);
        const ProfileResponse response = ProfileParser::parse(answer, base, now);
        // Both halves of the cursor are reported only when has_next allows it.
        QCOMPARE(response.nextTime, paged ? std::optional<QString>(QStringLiteral("2024-03-01 16:30:00")) : std::nullopt);
        QCOMPARE(response.nextID, paged ? std::optional<QString>(QStringLiteral("f9")) : std::nullopt);

        // A numeric cursor id is refused in every row, whatever has_next says.
        answer.insert("next_cursor_fid", 9);
        QCOMPARE(ProfileParser::parse(answer, base, now).nextID, std::nullopt);
    }

    // The request: one replay-safe GET "user" with the page size and, only
    // when both are known, the cursor.
    void requestFields()
    {
        FakeService::configureEnvironment();
        FakeService fake;
        fake.install();
        ManualClock clock;
        API api(API::primary(), clock);
        const QString site = QString::fromLatin1(FakeService::siteHost);
        const QString apiHost = QString::fromLatin1(FakeService::apiHost);
        // With the site answering 503, only the API host holds a usable answer, and the three
        // requests are counted there.
        fake.route(site, "GET", QStringLiteral("/user"), FakeReply::withStatus(503));
        fake.route(apiHost, "GET", QStringLiteral("/user"), FakeReply::json(withUser({{"logs", QJsonArray{row(description())}}})));

        const ProfileResponse first = await(api.profile(std::nullopt, std::nullopt));
        QCOMPARE(first.account.username, QStringLiteral("ann"));
        // The clock's time, not wall time, becomes verifiedAt.
        QCOMPARE(first.account.verifiedAt, clock.now());
        QCOMPARE(first.tasks.size(), 1);
        // A cursor time without an id adds no cursor fields, as the second recorded form shows.
        await(api.profile(QStringLiteral("2024-03-01 16:30:00"), std::nullopt));
        await(api.profile(QStringLiteral("2024-03-01 16:30:00"), QStringLiteral("f9")));

        const QList<RecordedRequest> asked = fake.requestsTo(apiHost, QStringLiteral("/user"));
        QCOMPARE(asked.size(), 3);
        // Each of the three requests carries page_size 100.
        QCOMPARE(asked[0].form(), (Fields{{"page_size", "100"}}));
        QCOMPARE(asked[1].form(), (Fields{{"page_size", "100"}}));
        // Once both halves are known, the request also asks for the next direction.
        QCOMPARE(asked[2].form(),
                 (Fields{{"page_size", "100"}, {"cursor_time", "2024-03-01 16:30:00"}, {"cursor_fid", "f9"}, {"direction", "next"}}));

        fake.route(apiHost, "GET", QStringLiteral("/user"), FakeReply::json(QJsonObject{{"status", "no_login"}}));
        // A status other than ok surfaces as an APIRejection whose code is that status.
        QCOMPARE(as<APIRejection>(failureOf(api.profile(std::nullopt, std::nullopt)))->code(), QStringLiteral("no_login"));
        fake.route(apiHost, "GET", QStringLiteral("/user"), FakeReply::json(QJsonObject{{"status", "ok"}}));
        // An ok answer without a user fails with the same message as missingUserName.
        QCOMPARE(errorMessage(failureOf(api.profile(std::nullopt, std::nullopt))), QStringLiteral("账户响应缺少用户名"));
    }
};

// Runs the tests under a QCoreApplication.
QTEST_GUILESS_MAIN(ProfileParsingTest)
#include "tst_profileparsing.moc"
