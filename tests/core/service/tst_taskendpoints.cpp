/*
 * Drives API's task endpoints against FakeService: signing an upload, putting the file to storage,
 * creating a task, polling, retrying, deleting history and downloading results. ServiceTestCase
 * supplies m_fake and m_api, and the fake service starts once per class. Before each test the
 * service is reset and the site's GET /user is routed to a minimal account, which createTask needs
 * as its preflight. Each test routes replies, calls one API method through await or failureOf,
 * then checks the outcome and the recorded requests, often that a state change went out exactly
 * once and never to the API host. Download tests also check that a failure leaves no file behind.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"
#include "service/API.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <memory>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

using Fields = QMap<QString, QString>;
// Registering FakeReply lets whole scripted replies serve as data columns in
// createTaskAnswers_data and downloadFailuresLeaveNothing_data.
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(korvel::test::FakeReply)

namespace {
// Host names come from FakeService, so routes and request counts use the hosts API contacts.
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString storage = QString::fromLatin1(FakeService::storageHost);

// The smallest answer the account check accepts: status ok and a username.
FakeReply account()
{
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonObject{{"username", "ann"}}}});
}

// The sizes 400 by 300 and 123456 bytes reappear in createTaskDescription's expected description;
// the source is a local file URL whose extension sets the upload's type, as signingFields shows.
ImageTask task(const QString &name, const QString &sourcePath)
{
    ImageTask t(name, QUrl::fromLocalFile(sourcePath), 400, 300, 123456);
    return t;
}

// The path must begin with a slash, as in "/in/abc.png".
QUrl storageURL(const QString &path)
{
    return QUrl(QStringLiteral("https://storage.korvel.test") + path);
}

// Everything in a folder, hidden files included.
QStringList entries(const QString &folder)
{
    // A partial file left by a failed download would be listed here even if hidden, while . and ..
    // are not.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

class TaskEndpointsTest : public ServiceTestCase
{
    Q_OBJECT

private:

private Q_SLOTS:
    void initTestCase()
    {
        // One fake service serves every test of the class; init resets it between tests.
        startFakeService();
    }

    void init()
    {
        resetService(121s); // past both time-outs (60 s, 120 s)
        // createTask checks the account first; this route lets it go on unless a test overrides
        // it, as createTaskPreflightFails does.
        m_fake->route(site, "GET", QStringLiteral("/user"), account());
    }

    // Releases any reply held by a stall row, so an open connection does not reach into the next
    // test.
    void cleanup() { m_fake->releaseStalled(); }

    void statusWords()
    {
        // Only the exact lowercase words map to a live state.
        QCOMPARE(API::status(QStringLiteral("new")), TaskStatus::waiting);
        QCOMPARE(API::status(QStringLiteral("process")), TaskStatus::processing);
        QCOMPARE(API::status(QStringLiteral("success")), TaskStatus::complete);
        // Everything else, a changed case or an empty word included, is failed.
        for (const char *word : {"error", "failed", "Success", "NEW", ""})
            QCOMPARE(API::status(QString::fromLatin1(word)), TaskStatus::failed);
    }

    // The filename sent is the task name's last path part with its extension replaced by the
    // source's, lowercased: "holiday.jpeg" with "abc.PNG" gives "holiday.png", "dir/holiday" with
    // "abc.Jpeg" gives "holiday.jpeg", and a source without an extension leaves a bare dot. Only
    // the last extension is replaced, so "a.b.png" becomes "a.b.webp". filetype follows the
    // source's extension and falls back to image/png for heic.
    void signingFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("storageName"); // "-": none
        QTest::addColumn<Fields>("fields");
        QTest::newRow("name and source differ") << "holiday.jpeg" << "/in/abc.PNG" << "-"
                                                << Fields{{"filename", "holiday.png"}, {"filetype", "image/png"}};
        QTest::newRow("source without extension") << "holiday.jpeg" << "/in/abc" << "-"
                                                  << Fields{{"filename", "holiday."}, {"filetype", "image/png"}};
        QTest::newRow("name without extension") << "dir/holiday" << "/in/abc.Jpeg" << "-"
                                                << Fields{{"filename", "holiday.jpeg"}, {"filetype", "image/jpeg"}};
        QTest::newRow("webp, other storage") << "a.b.png" << "/in/x.webp" << "oss_acc"
                                             << Fields{{"filename", "a.b.webp"}, {"filetype", "image/webp"}, {"storage", "oss_acc"}};
        QTest::newRow("unknown type, empty storage") << "a.png" << "/in/x.heic" << ""
                                                     << Fields{{"filename", "a.heic"}, {"filetype", "image/png"}, {"storage", ""}};
    }
    void signingFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QFETCH(QString, storageName);
        QFETCH(Fields, fields);
        m_fake->route(site, "POST", QStringLiteral("/api/sign_upload"),
                      FakeReply::json(QJsonObject{{"status", "ok"},
                                                  {"url", "https://storage.korvel.test/put?sig=1"},
                                                  {"fileurl", "https://storage.korvel.test/in/x"},
                                                  {"storage", "r2"}}));
        // The "-" marker becomes no storage argument, and then the request has no storage field;
        // an empty name is still sent.
        const std::optional<QString> storageArgument =
            storageName == QLatin1String("-") ? std::nullopt : std::optional<QString>(storageName);
        const UploadSignature signature = await(m_api->signUpload(task(name, source), storageArgument));
        // The signature is taken from the answer, storage r2 included, whatever storage was asked
        // for.
        QCOMPARE(signature.url, QUrl(QStringLiteral("https://storage.korvel.test/put?sig=1")));
        QCOMPARE(signature.input, QUrl(QStringLiteral("https://storage.korvel.test/in/x")));
        QCOMPARE(signature.storage, QStringLiteral("r2"));
        const QList<RecordedRequest> signs = m_fake->requestsTo(site, QStringLiteral("/api/sign_upload"));
        QCOMPARE(signs.size(), 1);
        QCOMPARE(signs.first().method, QByteArray("POST"));
        // The form is compared whole, so an extra field would fail.
        QCOMPARE(signs.first().form(), fields);
    }

    // An empty storage is accepted, but a missing one, or a url that is not text, makes the answer
    // incomplete; an address that is plain http or carries user info is refused with a second
    // message.
    void signingAnswers_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error"); // empty: success
        const QString incomplete = QStringLiteral("上传签名响应不完整");
        const QString badAddress = QStringLiteral("服务器返回了无效的 HTTPS 文件地址");
        const QJsonObject good{{"url", "https://storage.korvel.test/p"}, {"fileurl", "https://storage.korvel.test/f"}, {"storage", ""}};
        QTest::newRow("empty storage") << good << "";
        QJsonObject noStorage = good;
        noStorage.remove("storage");
        QTest::newRow("no storage") << noStorage << incomplete;
        QJsonObject numberURL = good;
        numberURL["url"] = 1;
        QTest::newRow("url not text") << numberURL << incomplete;
        QJsonObject plain = good;
        plain["url"] = "http://storage.korvel.test/p";
        QTest::newRow("plain http url") << plain << badAddress;
        QJsonObject credentials = good;
        credentials["fileurl"] = "https://user:pw@storage.korvel.test/f";
        QTest::newRow("file address with user") << credentials << badAddress;
    }
    void signingAnswers()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        m_fake->route(site, "POST", QStringLiteral("/api/sign_upload"), FakeReply::json(answer));
        const std::exception_ptr failure = failureOf(m_api->signUpload(task("a.png", "/in/a.png"), std::nullopt));
        if (error.isEmpty())
            QVERIFY(!failure);
        else
            QCOMPARE(errorMessage(failure), error);
    }

    // The file is streamed as the body with one Content-Type of its own type,
    // without cookies or our headers; only a 2xx answer is a success.
    void upload()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("source.JPG"));
        // The i*7 pattern wraps every 256 bytes and no two neighbouring bytes are equal, so a
        // reordered, shortened or zero-filled body fails the comparison.
        QByteArray bytes(300000, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        writeFile(file, bytes);
        // A session cookie is put in the jar, so the PUT is checked while cookies are present.
        m_api->restoreCookies("[{\"name\":\"korvel_sid\",\"value\":\"v\",\"domain\":\"site.korvel.test\",\"path\":\"/\",\"secure\":true}]");
        UploadSignature signature{storageURL(QStringLiteral("/put?sig=1")), storageURL(QStringLiteral("/in")), QStringLiteral("r2")};

        // 204 has no body but counts as success, being 2xx.
        m_fake->routeOnce(storage, "PUT", QStringLiteral("/put"), FakeReply::withStatus(204));
        await(m_api->upload(QUrl::fromLocalFile(file), signature));
        QCOMPARE(m_fake->requests().size(), 1);
        const RecordedRequest put = m_fake->requests().first();
        QCOMPARE(put.method, QByteArray("PUT"));
        // The signature's query reaches storage unchanged.
        QCOMPARE(put.query, QStringLiteral("sig=1"));
        QCOMPARE(put.body, bytes);
        int contentTypes = 0;
        for (const auto &[name, value] : put.headers) {
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
                ++contentTypes;
                // The upper-case .JPG extension still gives image/jpeg.
                QCOMPARE(value, QByteArray("image/jpeg"));
            }
        }
        QCOMPARE(contentTypes, 1);
        QVERIFY(!put.hasHeader("Cookie"));
        QVERIFY(!put.hasHeader("Referer"));
        QVERIFY(!put.header("User-Agent").contains("KorvelDesktop"));

        m_fake->routeOnce(storage, "PUT", QStringLiteral("/put"), FakeReply::withStatus(403));
        // A 403 from storage fails with a fixed message, and the request count rises to 2.
        QCOMPARE(errorMessage(failureOf(m_api->upload(QUrl::fromLocalFile(file), signature))), QStringLiteral("上传图片失败"));
        QCOMPARE(m_fake->requests().size(), 2);

        // An http signature url is refused before anything is sent, as the count still being 2
        // shows.
        signature.url = QUrl(QStringLiteral("http://storage.korvel.test/put"));
        QCOMPARE(errorMessage(failureOf(m_api->upload(QUrl::fromLocalFile(file), signature))),
                 QStringLiteral("服务器返回了无效的 HTTPS 文件地址"));
        QCOMPARE(m_fake->requests().size(), 2);
    }

    // The description is byte for byte what the service's other clients send.
    void createTaskDescription()
    {
        // The name holds a slash, quotes and non-ASCII text, so the description's escaping is
        // checked.
        ImageTask t = task(QStringLiteral("假期/\"照片\".png"), QStringLiteral("/in/a.png"));
        // Scale 16 is written as x2 4, the reverse of the doublings historyRow reads.
        t.parameters = Parameters(16, ImageStyle::photo, -1);
        m_fake->route(site, "POST", QStringLiteral("/task"), FakeReply::json(QJsonObject{{"status", "ok"}, {"info", "t-42"}}));
        const QString id = await(m_api->createTask(t, storageURL(QStringLiteral("/in/abc.png")), QStringLiteral("r2")));
        QCOMPARE(id, QStringLiteral("t-42"));
        const QList<RecordedRequest> posts = m_fake->requestsTo(site, QStringLiteral("/task"));
        QCOMPARE(posts.size(), 1);
        // Keys come in alphabetical order with no spaces; slashes are written as \/ and quotes as
        // \", while non-ASCII characters stay as they are.
        const QString expected = QStringLiteral(
            "{\"file_height\":300,\"file_name\":\"假期\\/\\\"照片\\\".png\",\"file_width\":400,\"files_size\":123456,"
            "\"input\":\"https:\\/\\/storage.korvel.test\\/in\\/abc.png\",\"noise\":-1,\"storage\":\"r2\","
            "\"style\":\"photo\",\"x2\":4}");
        // The whole description travels as the single form field conf.
        QCOMPARE(posts.first().form(), (Fields{{"conf", expected}}));

        t.parameters = Parameters(4, ImageStyle::art, 3);
        // Scale 4 becomes x2 2, and an empty storage is still written as "".
        QVERIFY(API::taskDescription(t, storageURL(QStringLiteral("/i")), QString()).endsWith(
            "\"noise\":3,\"storage\":\"\",\"style\":\"art\",\"x2\":2}"));
    }

    // info must be a non-empty text; a number, an empty text or no info at all end in one fixed
    // message. A status other than ok is a rejection carrying that status, while a drop, a stall
    // or a 503 leave the outcome unknown.
    void createTaskAnswers_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<QString>("kind"); // "ok", "message", "rejection", "unknown"
        QTest::newRow("id") << FakeReply::json(QJsonObject{{"status", "ok"}, {"info", "t-1"}}) << "ok";
        QTest::newRow("numeric id") << FakeReply::json(QJsonObject{{"status", "ok"}, {"info", 42}}) << "message";
        QTest::newRow("empty id") << FakeReply::json(QJsonObject{{"status", "ok"}, {"info", ""}}) << "message";
        QTest::newRow("no id") << FakeReply::json(QJsonObject{{"status", "ok"}}) << "message";
        QTest::newRow("refused") << FakeReply::json(QJsonObject{{"status", "month_limit"}}) << "rejection";
        QTest::newRow("dropped after reading") << FakeReply::drop() << "unknown";
        QTest::newRow("no answer") << FakeReply::stall() << "unknown";
        QTest::newRow("server error") << FakeReply::withStatus(503) << "unknown";
    }
    // Whatever the answer, the task is sent exactly once.
    void createTaskAnswers()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, kind);
        m_fake->route(site, "POST", QStringLiteral("/task"), reply);
        const std::exception_ptr failure =
            failureOf(m_api->createTask(task("a.png", "/a.png"), storageURL(QStringLiteral("/i")), QStringLiteral("r2")));
        // Exactly one POST even after a drop, a stall or a 503, and none to the API host.
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/task")).size(), 1);
        QCOMPARE(m_fake->requestsTo(QString::fromLatin1(FakeService::apiHost)).size(), 0);
        // The unknown kind must pose neither as a rejection nor as a preflight failure.
        if (kind == QLatin1String("ok"))
            QVERIFY(!failure);
        else if (kind == QLatin1String("message"))
            QCOMPARE(errorMessage(failure), QStringLiteral("任务响应缺少编号，请在放大记录中核对"));
        else if (kind == QLatin1String("rejection"))
            QCOMPARE(as<APIRejection>(failure)->code(), QStringLiteral("month_limit"));
        else
            QVERIFY(failure && !as<APIRejection>(failure) && !as<MutationPreflightFailure>(failure));
    }

    void createTaskPreflightFails()
    {
        // A 401 on the account check stops createTask before /task is posted.
        m_fake->route(site, "GET", QStringLiteral("/user"), FakeReply::withStatus(401));
        const std::exception_ptr failure =
            failureOf(m_api->createTask(task("a.png", "/a.png"), storageURL(QStringLiteral("/i")), QStringLiteral("r2")));
        // A MutationPreflightFailure tells this case apart from a failure after the task was sent.
        QVERIFY(as<MutationPreflightFailure>(failure));
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/task")).size(), 0);
    }

    void poll()
    {
        m_fake->route(site, "GET", QStringLiteral("/free"),
                      FakeReply::json(QJsonObject{
                          {"status", "ok"},
                          {"a", QJsonArray{"success", "https://storage.korvel.test/out/a.png", "extra"}},
                          {"b", QJsonArray{"process", ""}},
                          {"c", QJsonArray{"new"}},
                          {"d", QJsonArray{7, "http://storage.korvel.test/out/d.png"}},
                          {"e", QJsonArray{"new", 5}},
                          {"f", "success"},
                      }));
        // The ids asked for are "a", "b/1" and "z", yet the result is keyed by the answer's
        // members: a, b, d and e come back, and z, which the answer lacks, does not.
        const QHash<QString, RemoteState> states = await(m_api->poll({QStringLiteral("a"), QStringLiteral("b/1"), QStringLiteral("z")}));
        // c, with one element, and f, which is not an array, are dropped; a's third element is
        // ignored.
        QCOMPARE(states.size(), 4);
        QCOMPARE(states.value("a"), (RemoteState{TaskStatus::complete, storageURL(QStringLiteral("/out/a.png"))}));
        // An empty address gives no result URL.
        QCOMPARE(states.value("b"), (RemoteState{TaskStatus::processing, std::nullopt}));
        // d's numeric status is failed, and its result is none.
        QCOMPARE(states.value("d"), (RemoteState{TaskStatus::failed, std::nullopt}));
        // e's second element is a number, which leaves the state waiting with no address.
        QCOMPARE(states.value("e"), (RemoteState{TaskStatus::waiting, std::nullopt}));
        const QList<RecordedRequest> polls = m_fake->requestsTo(site, QStringLiteral("/free"));
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first().method, QByteArray("GET"));
        // The ids go as one JSON array text with slashes escaped, together with refresh 1.
        QCOMPARE(polls.first().form(), (Fields{{"fids", "[\"a\",\"b\\/1\",\"z\"]"}, {"refresh", "1"}}));
    }

    void retryAndDeleteHistory()
    {
        m_fake->route(site, "GET", QStringLiteral("/retry"), FakeReply::json(QJsonObject{{"status", "ok"}}));
        // Both ids go in a single GET.
        await(m_api->retry({QStringLiteral("s1"), QStringLiteral("s2")}));
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/retry")).size(), 1);
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/retry")).first().form(), (Fields{{"fids", "[\"s1\",\"s2\"]"}}));

        m_fake->routeOnce(site, "DELETE", QStringLiteral("/free"), FakeReply::json(QJsonObject{{"status", "ok"}}));
        // An empty list is still sent, as "[]".
        await(m_api->deleteHistory({}));
        QList<RecordedRequest> deletes = m_fake->requestsTo(site, QStringLiteral("/free"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().method, QByteArray("DELETE"));
        QCOMPARE(deletes.first().form(), (Fields{{"fids", "[]"}}));
        // The ids travel as fields outside the body, which stays empty for the DELETE.
        QVERIFY(deletes.first().body.isEmpty());

        // A deletion must be confirmed with "ok" itself.
        m_fake->routeOnce(site, "DELETE", QStringLiteral("/free"), FakeReply::json(QJsonObject{{"deleted", 1}}));
        // Only status ok confirms a deletion: an answer without status gives one message, and
        // status busy another that names it.
        QCOMPARE(errorMessage(failureOf(m_api->deleteHistory({QStringLiteral("s1")}))), QStringLiteral("服务器响应格式无效"));
        m_fake->routeOnce(site, "DELETE", QStringLiteral("/free"), FakeReply::json(QJsonObject{{"status", "busy"}}));
        QCOMPARE(errorMessage(failureOf(m_api->deleteHistory({QStringLiteral("s1")}))), QStringLiteral("操作未完成：busy"));
        // Each of the three deletions was sent once.
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/free")).size(), 3);
    }

    // A dropped connection after the request was read is reported, never
    // answered by sending the request again.
    void stateChangesSentOnce()
    {
        m_fake->route(site, "GET", QStringLiteral("/retry"), FakeReply::drop());
        m_fake->route(site, "DELETE", QStringLiteral("/free"), FakeReply::drop());
        std::exception_ptr failure = failureOf(m_api->retry({QStringLiteral("s1")}));
        // A dropped state change is an error other than a preflight failure, and it is not sent
        // again: one request each, none to the API host.
        QVERIFY(failure && !as<MutationPreflightFailure>(failure));
        failure = failureOf(m_api->deleteHistory({QStringLiteral("s1")}));
        QVERIFY(failure && !as<MutationPreflightFailure>(failure));
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/retry")).size(), 1);
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/free")).size(), 1);
        QCOMPARE(m_fake->requestsTo(QString::fromLatin1(FakeService::apiHost)).size(), 0);
    }

    // A file that is not there, or an empty one, is never sent.
    void uploadOfAMissingOrEmptyFile()
    {
        QTemporaryDir dir;
        const UploadSignature signature{storageURL(QStringLiteral("/put")), storageURL(QStringLiteral("/in")), QStringLiteral("r2")};
        // A missing file is a FileSystemError.
        QVERIFY(as<FileSystemError>(failureOf(m_api->upload(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))), signature))));
        writeFile(dir.filePath(QStringLiteral("empty.png")), QByteArray());
        // An empty file fails with the same message as a refused upload.
        QCOMPARE(errorMessage(failureOf(m_api->upload(QUrl::fromLocalFile(dir.filePath(QStringLiteral("empty.png"))), signature))),
                 QStringLiteral("上传图片失败"));
        // Neither case reaches storage.
        QVERIFY(m_fake->requests().isEmpty());
    }

    void download()
    {
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("result.png"));
        // Chunked framing checks that the body is put back together; the route for the bare path
        // also answers the signed URL with its query.
        m_fake->route(storage, "GET", QStringLiteral("/out/r.png"), FakeReply::text("result bytes").framed(FakeReply::Framing::chunked));
        await(m_api->download(storageURL(QStringLiteral("/out/r.png?sig=1")), QUrl::fromLocalFile(destination)));
        QCOMPARE(readFile(destination), QByteArray("result bytes"));
        // Only the final file remains, with nothing temporary beside it.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("result.png")});
        // Cookies are not sent to storage.
        QVERIFY(!m_fake->requests().first().hasHeader("Cookie"));
    }

    // A 404 and a redirect to http expect one fixed message; a stall, a drop and a body shorter
    // than its Content-Length only need to fail.
    void downloadFailuresLeaveNothing_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<QString>("error"); // empty: any failure
        QTest::newRow("expired") << FakeReply::text("gone", 404) << "结果已到期或下载失败";
        QTest::newRow("redirect to http") << FakeReply::redirect(302, "http://storage.korvel.test/x") << "结果已到期或下载失败";
        QTest::newRow("time-out") << FakeReply::stall() << "";
        QTest::newRow("dropped") << FakeReply::drop() << "";
        FakeReply truncated = FakeReply::text("short");
        truncated.header("Content-Length", "100000");
        // The close-delimited body ends after 5 of the 100000 announced bytes.
        QTest::newRow("cut short") << truncated.framed(FakeReply::Framing::closeDelimited) << "";
    }
    void downloadFailuresLeaveNothing()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, error);
        QTemporaryDir dir;
        m_fake->route(storage, "GET", QStringLiteral("/out/r.png"), reply);
        const std::exception_ptr failure = failureOf(
            m_api->download(storageURL(QStringLiteral("/out/r.png")), QUrl::fromLocalFile(dir.filePath(QStringLiteral("r.png")))));
        QVERIFY(failure);
        if (!error.isEmpty())
            QCOMPARE(errorMessage(failure), error);
        // No partial or temporary file is left behind.
        QCOMPARE(entries(dir.path()), QStringList());
    }

    // The file's own failure, with the system's reason, not a network failure
    // that would invite a retry that cannot succeed.
    void downloadIntoAnUnusableFolder_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("errnoValue");
        QTest::newRow("missing folder") << "gone/r.png" << ENOENT;
        // A regular file named taken.png sits where a folder is expected.
        QTest::newRow("file in the way") << "taken.png/r.png" << ENOTDIR;
    }
    void downloadIntoAnUnusableFolder()
    {
        QFETCH(QString, target);
        QFETCH(int, errnoValue);
        QTemporaryDir dir;
        // Creates that file for the second row; the first row's "gone" folder is never made.
        writeFile(dir.filePath(QStringLiteral("taken.png")), "mine");
        // The transfer itself would succeed, so any failure comes from the file system.
        m_fake->route(storage, "GET", QStringLiteral("/out/r.png"), FakeReply::text("theirs"));
        const std::exception_ptr failure =
            failureOf(m_api->download(storageURL(QStringLiteral("/out/r.png")), QUrl::fromLocalFile(dir.filePath(target))));
        const std::optional<FileSystemError> error = as<FileSystemError>(failure);
        // On failure, the message of whatever was thrown is printed.
        QVERIFY2(error, qPrintable(errorMessage(failure)));
        QCOMPARE(error->errnoValue(), errnoValue);
        // The message embeds the system's text for the same errno.
        QVERIFY(error->message().contains(QString::fromLocal8Bit(std::strerror(errnoValue))));
    }

    void downloadRefusesBadTargets()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("taken.png"));
        writeFile(existing, "mine");
        m_fake->route(storage, "GET", QStringLiteral("/out/r.png"), FakeReply::text("theirs"));
        // An existing file is not overwritten: the call fails and the file keeps its bytes.
        QVERIFY(as<FileSystemError>(failureOf(m_api->download(storageURL(QStringLiteral("/out/r.png")), QUrl::fromLocalFile(existing)))));
        QCOMPARE(readFile(existing), QByteArray("mine"));

        // A folder that cannot be written into: a regular file stands in its way.
        const QString blocked = dir.filePath(QStringLiteral("taken.png/r.png"));
        QVERIFY(as<FileSystemError>(failureOf(m_api->download(storageURL(QStringLiteral("/out/r.png")), QUrl::fromLocalFile(blocked)))));

        // An http source fails with the invalid-address message.
        QCOMPARE(errorMessage(failureOf(m_api->download(QUrl(QStringLiteral("http://storage.korvel.test/out/r.png")),
                                                        QUrl::fromLocalFile(dir.filePath(QStringLiteral("n.png")))))),
                 QStringLiteral("服务器返回了无效的 HTTPS 文件地址"));
        // None of the three refusals creates anything.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("taken.png")});
        QCOMPARE(m_fake->requests().size(), 1); // only the blocked folder got as far as the transfer
    }
};

// Runs the tests under a QCoreApplication.
QTEST_GUILESS_MAIN(TaskEndpointsTest)
#include "tst_taskendpoints.moc"
