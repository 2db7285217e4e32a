/*
 * Plays the remote service in memory, answering recorded requests. handle routes each request by
 * host and path to helpers that read and change the shared account state. Signing in sets the
 * single session id that later requests must present in a cookie. Uploads are stored by name, and
 * each task refers to an upload by the last segment of its input URL. Polling advances a task
 * until its result, the upload enlarged through libvips, can be fetched from storage. Requests for
 * hosts it does not play get no reply.
 */
#include "ScriptedAccount.h"

#include "images/VipsRuntime.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <vips/vips8>

namespace korvel::test {

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString api = QString::fromLatin1(FakeService::apiHost);
const QString storage = QString::fromLatin1(FakeService::storageHost);

// The service writes zone-less dates in Beijing time.
QString beijing(const QDateTime &time)
{
    // The offset is 8 × 3600 = 28800 seconds. The string carries no zone, so midnight UTC prints
    // as 08:00:00 on the same day.
    return time.toOffsetFromUtc(8 * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

FakeReply status(const QString &value)
{
    return FakeReply::json(QJsonObject{{"status", value}});
}

QString sessionOf(const RecordedRequest &request)
{
    // Cookie pairs are split on ';' and trimmed. The first korvel_sid entry wins, and its value is
    // what follows the 11-character prefix. No such cookie gives an empty string.
    for (const QByteArray &pair : request.header("Cookie").split(';')) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith("korvel_sid="))
            return QString::fromUtf8(trimmed.mid(11));
    }
    return {};
}

QJsonArray cells(const QJsonValue &first)
{
    // The nine values are one per feature column; only the first differs between plans.
    return QJsonArray{first, true, true, false, QStringLiteral("2×/4×"), QStringLiteral("8×/16×"), false, true, true};
}

QJsonObject block(const QJsonArray &features, const QStringList &titles, const QString &free, const QString &month)
{
    // titles must not be empty. The first title is the free plan and gets `free` in its first
    // cell; every other plan gets `month`.
    QJsonArray plans{QJsonObject{{"title", titles.at(0)}, {"cells", cells(free)}}};
    for (int i = 1; i < titles.size(); ++i)
        plans.append(QJsonObject{{"title", titles.at(i)}, {"cells", cells(month)}});
    return QJsonObject{{"features", features}, {"plans", plans}};
}
} // namespace

ScriptedAccount::ScriptedAccount(QString username, QString password)
{
    m_passwords.insert(username, password);
}

bool ScriptedAccount::signedIn(const RecordedRequest &request) const
{
    // An empty session means nobody is signed in, so an empty cookie value can never match it.
    return !m_session.isEmpty() && sessionOf(request) == m_session;
}

std::optional<FakeReply> ScriptedAccount::handle(const RecordedRequest &request)
{
    const QString &path = request.path;
    // Storage paths carry the object name after the prefix: "/upload/" is 8 characters, "/files/"
    // 7 and "/results/" 9, hence the offsets passed to mid. A PUT replaces any earlier upload of
    // the same name.
    if (request.host == storage) {
        if (request.method == "PUT" && path.startsWith(QLatin1String("/upload/"))) {
            m_uploads.insert(path.mid(8), request.body);
            return FakeReply::withStatus(200);
        }
        if (request.method == "GET" && path.startsWith(QLatin1String("/files/")) && m_uploads.contains(path.mid(7))) {
            FakeReply reply = FakeReply::withStatus(200);
            reply.body = m_uploads.value(path.mid(7));
            return reply;
        }
        if (request.method == "GET" && path.startsWith(QLatin1String("/results/")))
            return result(path.mid(9));
        return FakeReply::withStatus(404);
    }
    // Either update host answers only the manifest path; every other path gets 404.
    if (request.host == QLatin1String(FakeService::updateHost1) || request.host == QLatin1String(FakeService::updateHost2))
        return path == QLatin1String("/model/update.json") ? updateManifest() : FakeReply::withStatus(404);
    if (request.host != site && request.host != api)
        return std::nullopt;

    // These four paths work without a session. Everything below them requires the current session
    // cookie.
    if (path == QLatin1String("/conf"))
        return catalog();
    if (path == QLatin1String("/login") && request.method == "POST")
        return login(request);
    if (path == QLatin1String("/reset"))
        return status(QStringLiteral("ok"));
    if (path == QLatin1String("/logout")) {
        if (signedIn(request))
            m_session.clear();
        // The cookie is expired in every case, even when the request held no valid session.
        return status(QStringLiteral("ok")).setCookie("korvel_sid=; Path=/; Max-Age=0");
    }
    if (!signedIn(request))
        return status(QStringLiteral("no_login"));
    if (path == QLatin1String("/user"))
        return request.method == "GET" ? profile() : changeUser(request);
    if (path == QLatin1String("/api/sign_upload"))
        return signUpload(request);
    if (path == QLatin1String("/task") && request.method == "POST")
        return createTask(request);
    if (path == QLatin1String("/free") && request.method == "GET")
        return poll(request);
    // fids is a JSON array inside the form. Task ids are stored as strings, so ids match only when
    // sent as strings. Missing or malformed fids gives an empty array, and nothing changes.
    const QJsonArray ids = QJsonDocument::fromJson(request.form().value("fids").toUtf8()).array();
    if (path == QLatin1String("/free") && request.method == "DELETE") {
        for (Task &task : m_tasks)
            task.deleted = task.deleted || ids.contains(task.id);
        return status(QStringLiteral("ok"));
    }
    if (path == QLatin1String("/retry")) {
        for (Task &task : m_tasks) {
            if (ids.contains(task.id))
                task.polls = 0;
        }
        return status(QStringLiteral("ok"));
    }
    return status(QStringLiteral("unknown_path"));
}

FakeReply ScriptedAccount::login(const RecordedRequest &request)
{
    const QMap<QString, QString> form = request.form();
    const QString name = form.value("username");
    const QString password = form.value("password");
    // The absence of not_reg means sign-up; its value is never read.
    const bool signUp = !form.contains("not_reg");
    if (signUp) {
        if (m_passwords.contains(name))
            return status(QStringLiteral("user_exist"));
        m_passwords.insert(name, password);
    } else if (!m_passwords.contains(name)) {
        return status(QStringLiteral("not_exist"));
    } else if (m_passwords.value(name) != password) {
        return status(QStringLiteral("password_error"));
    }
    // Each successful sign-in or sign-up replaces the one session, so a cookie from an earlier
    // sign-in stops working.
    m_username = name;
    m_session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return status(QStringLiteral("ok")).setCookie("korvel_sid=" + m_session.toUtf8() + "; Path=/; Secure; HttpOnly");
}

FakeReply ScriptedAccount::profile() const
{
    const QString today = beijing(QDateTime::currentDateTimeUtc());
    const QString nextYear = beijing(QDateTime::currentDateTimeUtc().addYears(1));
    QJsonObject user{{"username", m_username},
                     {"total", 30},
                     {"remain", m_remain},
                     {"oss_us", m_usRegion},
                     {"plans", QJsonArray{QJsonObject{{"id", "p1"}, {"goods", "pro"}, {"monthly_quota", 300},
                                                      {"current_remain", 280}, {"start_date", today},
                                                      {"end_date", nextYear}}}}};
    QJsonArray history;
    for (const Task &task : m_tasks) {
        if (task.deleted)
            continue;
        // Deleted tasks are left out. A task counts as done in the history once it has been polled
        // twice. Each row is [conf, result URL or empty, creation time in UTC+8, state, id].
        const bool done = task.polls >= 2;
        history.append(QJsonArray{task.conf,
                                  done ? QStringLiteral("https://storage.korvel.test/results/") + task.id : QString(),
                                  beijing(QDateTime::fromSecsSinceEpoch(qint64(task.created))),
                                  done ? QStringLiteral("success") : QStringLiteral("process"), task.id});
    }
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"user", user}, {"orders", QJsonArray{}}, {"logs", history},
                                       {"has_next", false}});
}

FakeReply ScriptedAccount::changeUser(const RecordedRequest &request)
{
    const QMap<QString, QString> form = request.form();
    if (form.contains("oss_us")) {
        // The value sent is ignored: each request carrying oss_us flips the region and reports the
        // new setting.
        m_usRegion = !m_usRegion;
        return FakeReply::json(QJsonObject{{"status", "ok"}, {"info", m_usRegion}});
    }
    if (form.contains("delete")) {
        // Deleting removes the password and ends the session; m_username keeps its value.
        m_passwords.remove(m_username);
        m_session.clear();
    } else if (form.contains("new")) {
        m_passwords.insert(m_username, form.value("new"));
    }
    return status(QStringLiteral("ok"));
}

FakeReply ScriptedAccount::signUpload(const RecordedRequest &request)
{
    const QMap<QString, QString> form = request.form();
    // The random prefix keeps two uploads of the same filename apart. The upload and file URLs
    // share the name, so bytes PUT to the first are served from the second. Storage defaults to r2
    // and is echoed back unchanged.
    const QString name = QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('-') + form.value("filename");
    const QString chosen = form.value("storage", QStringLiteral("r2"));
    return FakeReply::json(QJsonObject{{"status", "ok"},
                                       {"url", QStringLiteral("https://storage.korvel.test/upload/") + name},
                                       {"fileurl", QStringLiteral("https://storage.korvel.test/files/") + name},
                                       {"storage", chosen}});
}

FakeReply ScriptedAccount::createTask(const RecordedRequest &request)
{
    const QJsonObject conf = QJsonDocument::fromJson(request.form().value("conf").toUtf8()).object();
    const QString input = conf.value("input").toString();
    const qsizetype slash = input.lastIndexOf(u'/');
    // The last path segment of the input URL must name a stored upload; an input ending in
    // /abc-photo.png needs the key "abc-photo.png". Validation comes before the quota check, so a
    // bad request uses no quota.
    if (conf.isEmpty() || slash < 0 || !m_uploads.contains(input.mid(slash + 1)))
        return status(QStringLiteral("param_error"));
    if (m_remain <= 0)
        return status(QStringLiteral("month_limit"));
    // The quota counts down from 30 and is never refilled. Ids count up from 1000.
    --m_remain;
    Task task;
    task.id = QString::number(m_nextId++);
    task.conf = conf;
    task.inputName = input.mid(slash + 1);
    task.created = double(QDateTime::currentSecsSinceEpoch());
    m_tasks.append(task);
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"info", task.id}});
}

// A task is "new" at its first poll, "process" at the second and "success" after.
FakeReply ScriptedAccount::poll(const RecordedRequest &request)
{
    const QJsonArray ids = QJsonDocument::fromJson(request.form().value("fids").toUtf8()).array();
    QJsonObject answer{{"status", "ok"}};
    for (Task &task : m_tasks) {
        if (task.deleted || !ids.contains(task.id))
            continue;
        // The post-increment means the state reported comes from the count before this poll. Three
        // polls give new, process and success. The third poll leaves the count at 3, which result
        // requires.
        const int polls = task.polls++;
        if (polls == 0)
            answer.insert(task.id, QJsonArray{"new", ""});
        else if (polls == 1)
            answer.insert(task.id, QJsonArray{"process", ""});
        else
            answer.insert(task.id, QJsonArray{"success", QStringLiteral("https://storage.korvel.test/results/") + task.id});
    }
    return FakeReply::json(answer);
}

FakeReply ScriptedAccount::result(const QString &id) const
{
    for (const Task &task : m_tasks) {
        // A result is served only after the third poll. Earlier requests and unknown ids get 404.
        if (task.id != id || task.polls < 3)
            continue;
        // x2 picks a power of two, clamped to 1..4. Missing or 1 gives 2×, 3 gives 8×, and 9 is
        // clamped to 4 and gives 16×.
        const int factor = 1 << qBound(1, int(task.conf.value("x2").toInt(1)), 4);
        const std::optional<Enlarged> enlarged = enlarge(m_uploads.value(task.inputName), factor);
        if (!enlarged)
            return FakeReply::withStatus(404);
        FakeReply reply = FakeReply::withStatus(200);
        reply.body = enlarged->bytes;
        reply.header("Content-Type", enlarged->type);
        return reply;
    }
    return FakeReply::withStatus(404);
}

// The upload scaled by `factor` with libvips' smoothing resize (never by
// repeating pixels), in the upload's own
// format (JPEG, WebP, else PNG), as a service's result would be. Nothing for
// bytes that are no image or a result past 64 megapixels.
std::optional<ScriptedAccount::Enlarged> ScriptedAccount::enlarge(const QByteArray &source, int factor)
{
    try {
        VipsRuntime::ensure();
        // Looking up a loader first turns down bytes that no libvips loader recognises, without
        // throwing.
        const char *loader = vips_foreign_find_load_buffer(source.constData(), size_t(source.size()));
        if (!loader)
            return std::nullopt;
        vips::VImage image = vips::VImage::new_from_buffer(source.constData(), size_t(source.size()), "");
        // The product is taken in 64 bits. A 2000×1500 upload at 4× is 48 megapixels and passes;
        // at 8× it is 192 megapixels and is refused.
        if (qint64(image.width()) * factor * image.height() * factor > 64LL * 1024 * 1024)
            return std::nullopt;
        // Premultiplying and resizing can change the band format, so the original format is kept
        // here and restored before saving.
        const VipsBandFormat format = image.format();
        // Filtering straight colour next to transparent pixels bleeds the
        // colour of invisible pixels into the edges; premultiplied it does not.
        const bool alpha = image.has_alpha();
        if (alpha)
            image = image.premultiply();
        image = image.resize(double(factor), vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (alpha)
            image = image.unpremultiply();
        image = image.cast(format);

        // The loader's class name, such as "VipsForeignLoadJpegBuffer".
        const QByteArray name = QByteArray(loader).toLower();
        // Anything that is not JPEG or WebP is written as PNG.
        const char *suffix = ".png";
        QByteArray type = "image/png";
        if (name.contains("jpeg")) {
            suffix = ".jpg[Q=92]";
            type = "image/jpeg";
        } else if (name.contains("webp")) {
            suffix = ".webp[Q=90]";
            type = "image/webp";
        }
        void *buffer = nullptr;
        size_t size = 0;
        image.write_to_buffer(suffix, &buffer, &size);
        Enlarged enlarged{QByteArray(static_cast<const char *>(buffer), qsizetype(size)), type};
        // The buffer comes from the GLib allocator, so it is freed with g_free once its bytes are
        // copied into the QByteArray.
        g_free(buffer);
        return enlarged;
    } catch (const vips::VError &) {
        return std::nullopt;
    }
}

FakeReply ScriptedAccount::catalog()
{
    QJsonArray zhFeatures{"有效期", "在线放大", "本机放大", "批量导出", "最大倍数", "最大尺寸", "优先处理", "历史记录", "客服"};
    QJsonArray enFeatures{"Duration", "Online", "Offline", "Batch export", "Scale", "Size", "Priority", "History", "Support"};
    const QJsonObject compare{
        {"zh", block(zhFeatures, {"免费版", "基础版 ￥19", "标准版 ￥39", "专业版 ￥99"}, "永久", "1 个月")},
        {"en", block(enFeatures, {"Free", "Basic $2.99 USD", "Standard $5.99 USD", "Pro $14.99 USD"}, "Forever", "1 month")},
    };
    // The same table is given in Chinese and in English under lng_dict.price_compare, with four
    // plans in each.
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"lng_dict", QJsonObject{{"price_compare", compare}}}});
}

FakeReply ScriptedAccount::updateManifest()
{
    // Only a linux entry is offered, with a single download.
    return FakeReply::json(QJsonObject{
        {"schema", 1},
        {"platforms", QJsonObject{{"linux", QJsonObject{{"version", "0.3"}, {"build", 4},
                                                        {"downloads", QJsonArray{"https://update1.korvel.test/korvel-0.3.deb"}}}}}}});
}

} // namespace korvel::test
