/*
 * Scripts the service side of an account over FakeService and bundles one window's worth of state.
 * AccountServer answers each request by method and path: profile pages come from `pages` by
 * cursor, overrides from pageReplies and replies, and built-in answers cover the rest. Harness
 * builds a data root in a temporary folder, the store, gate, state and feature, and registers the
 * feature's page renderers with TestPages. Tests set AccountServer fields before acting and count
 * recorded requests afterwards.
 */
#pragma once

// The account feature over a real API talking to the fake HTTPS service, a
// real data root in a temporary folder and the doubles of Doubles.h.

#include "Doubles.h"

#include "Await.h"
#include "FakeService.h"

#include "account/AccountFeature.h"
#include "foundation/Clock.h"
#include "library/Library.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace korvel::test {

// The service side of an account: profile pages by cursor, sign-in, the
// account changes and the history deletion. Answers for both service hosts.
class AccountServer
{
public:
    explicit AccountServer(FakeService &fake) : m_fake(fake)
    {
        // The handler captures this, so the fake must not call it after this server is gone.
        m_fake.setHandler([this](const RecordedRequest &request) { return answer(request); });
    }

    // A history record as the service lists it.
    static QJsonArray record(const QString &serverID, const QString &state = QStringLiteral("success"),
                             const QString &created = QStringLiteral("2024-03-01 16:30:00"))
    {
        // Every field is derived from serverID, so each record's input, output and file name are
        // distinct.
        QJsonObject description{{"input", QStringLiteral("https://storage.korvel.test/in/%1.png").arg(serverID)},
                                {"file_name", serverID + QStringLiteral(".png")},
                                {"file_width", 400},
                                {"file_height", 300},
                                {"files_size", 5000}};
        // The record is a positional array: description, output address, creation time, state,
        // server id.
        return QJsonArray{description, QStringLiteral("https://storage.korvel.test/out/%1.png").arg(serverID), created,
                          state, serverID};
    }

    // `count` records spread over pages of `perPage`.
    void setHistory(int count, int perPage, const QString &prefix = QStringLiteral("f"))
    {
        pages.clear();
        // Example: count 5, perPage 2 gives pages [f0,f1], [f2,f3], [f4]; count 0 leaves no pages,
        // so page(0) lists no logs.
        for (int i = 0; i < count; ++i) {
            if (i % perPage == 0)
                pages.append(QJsonArray());
            pages.last().append(record(prefix + QString::number(i)));
        }
    }

    QJsonObject user() const
    {
        QJsonObject object{{"username", username}, {"total", total}, {"remain", remain}, {"plans", plans}};
        return object;
    }

    QJsonObject page(int index) const
    {
        QJsonObject answer{{"status", "ok"}, {"user", user()}, {"orders", orders}};
        // An index past the last page gives an empty log list rather than an error.
        answer.insert("logs", index < pages.size() ? pages[index] : QJsonArray());
        // With three pages, page 0 points to cursor c1 and page 1 to c2, while page 2 has no
        // has_next. endlessCursors keeps offering more pages; repeatCursor always points to 1, so
        // a client that follows it keeps asking for page 1.
        if (index + 1 < pages.size() || endlessCursors) {
            answer.insert("has_next", true);
            answer.insert("next_cursor_time", QStringLiteral("t%1").arg(repeatCursor ? 1 : index + 1));
            answer.insert("next_cursor_fid", QStringLiteral("c%1").arg(repeatCursor ? 1 : index + 1));
        }
        return answer;
    }

    int profileRequests() const
    {
        // Only GET /user with page_size 100 counts, the same test answer() uses to tell profile
        // pages from other /user reads.
        int count = 0;
        for (const RecordedRequest &request : m_fake.requests()) {
            if (request.method == "GET" && request.path == QLatin1String("/user") &&
                request.form().value(QStringLiteral("page_size")) == QLatin1String("100"))
                ++count;
        }
        return count;
    }

    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int count = 0;
        for (const RecordedRequest &request : m_fake.requests()) {
            if (request.method == method && request.path == path)
                ++count;
        }
        return count;
    }

    QString username = QStringLiteral("ann");
    qint64 total = 300;
    qint64 remain = 120;
    QJsonArray plans;
    QJsonArray orders;
    QList<QJsonArray> pages;
    bool endlessCursors = false;
    bool repeatCursor = false;
    // Replaces the answer of the profile page with this index.
    QHash<int, FakeReply> pageReplies;
    // Replaces the answer of these paths ("POST /login", "POST /user", "POST /reset", "DELETE /free").
    QHash<QString, FakeReply> replies;
    // Called with every profile page request (index) before it is answered.
    std::function<void(int)> onPage;
    int sessionSerial = 0;

private:
    // The order matters: GET /user is handled first, so `replies` cannot override it; then come
    // the overrides, then the built-in answers.
    std::optional<FakeReply> answer(const RecordedRequest &request)
    {
        const QString key = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        if (request.method == "GET" && request.path == QLatin1String("/user")) {
            const QMap<QString, QString> form = request.form();
            int index = 0;
            // A cursor such as "c3" loses its first character and gives index 3; no cursor means
            // page 0.
            if (form.contains(QStringLiteral("cursor_fid")))
                index = form.value(QStringLiteral("cursor_fid")).mid(1).toInt();
            const bool profile = form.value(QStringLiteral("page_size")) == QLatin1String("100");
            if (profile && onPage)
                onPage(index);
            // Page overrides and onPage apply only to profile requests; other GET /user reads
            // always get page(index).
            if (profile && pageReplies.contains(index))
                return pageReplies.value(index);
            return FakeReply::json(page(index));
        }
        if (replies.contains(key))
            return replies.value(key);
        // Sign-in and sign-up (POST /user with "new") each set a fresh cookie: the first is
        // session-1, the next session-2, so tests can tell sessions apart.
        if (key == QLatin1String("POST /login") || (key == QLatin1String("POST /user") && request.form().contains(QStringLiteral("new")))) {
            FakeReply reply = FakeReply::json(QJsonObject{{"status", "ok"}});
            reply.setCookie(QStringLiteral("korvel_sid=session-%1; Path=/; Secure; HttpOnly").arg(++sessionSerial).toLatin1());
            return reply;
        }
        if (key == QLatin1String("POST /user") && request.form().contains(QStringLiteral("oss_us"))) {
            // The region flips on every call and reports the new value, so the first call answers
            // true and the second false.
            m_regionUS = !m_regionUS;
            return FakeReply::json(QJsonObject{{"status", "ok"}, {"info", m_regionUS}});
        }
        if (key == QLatin1String("POST /user") || key == QLatin1String("POST /reset") ||
            key == QLatin1String("GET /logout") || key == QLatin1String("DELETE /free"))
            return FakeReply::json(QJsonObject{{"status", "ok"}});
        // Unmatched requests get no answer from here; what is sent then is up to FakeService.
        return std::nullopt;
    }

    FakeService &m_fake;
    bool m_regionUS = false;
};

// One window's worth of state around the account feature.
struct Harness
{
    // Members are built in declaration order: dir before root, root before store, gate and state
    // before pages and scheduler, context last. Reordering the fields would pass unbuilt objects.
    Harness(API &api, Clock &clock)
        : root(dir.path() + QStringLiteral("/data")), store(root), pages(state), scheduler(gate, state, notices),
          engines(root + QStringLiteral("/Engine/1.0")), context{api, root, store, gate, clock, state}
    {
        useDoubles(context, pages, rows, modal, notices, scheduler, purchases, updates, dialogs, engines);
        // A guest library is in place before the feature is built.
        state.library = std::make_shared<Library>(Library::accountDirectory(root, std::nullopt));
        feature = std::make_unique<AccountFeature>(context);
        // The feature becomes reachable through the context only after its own constructor has
        // run.
        context.account = feature.get();
        // Registering the renderers lets show() and TestPages::render() draw the feature's pages.
        for (const auto &[id, renderer] : feature->pages())
            pages.renderers.insert(id, renderer);
    }

    // This builds the same name FileSessionStore::pathFor gives, so tests can inspect the files
    // directly.
    QString sessionFile(const QString &key) const { return root + QStringLiteral("/session-") + key + QStringLiteral(".bin"); }
    void show(const QString &page)
    {
        state.page = page;
        pages.render();
    }
    template<typename T>
    T *find(const QString &name) const
    {
        // content() flushes pending deletions first; with no page shown, this returns nullptr.
        return pages.content() ? pages.content()->findChild<T *>(name) : nullptr;
    }

    QTemporaryDir dir;
    QString root;
    FileSessionStore store;
    SessionGate gate;
    AppState state;
    RecordingNotices notices;
    TestPages pages;
    TestModal modal;
    TestScheduler scheduler;
    TestTaskRows rows;
    TestPurchases purchases;
    TestUpdates updates;
    TestFileDialogs dialogs;
    TestEngines engines;
    AppContext context;
    std::unique_ptr<AccountFeature> feature;
};

} // namespace korvel::test
