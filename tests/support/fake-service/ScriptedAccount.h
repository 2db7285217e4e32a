#pragma once

#include "FakeService.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace korvel::test {

// A scripted service account for the standalone fake: sign-in and sign-up,
// the profile, upload signatures and storage, tasks that finish after a few
// polls (the result is the uploaded image enlarged with a smoothing filter),
// history deletion, the price catalog and an update manifest. Everything is
// kept in memory.
class ScriptedAccount
{
public:
    ScriptedAccount(QString username, QString password);

    // The fake service's handler.
    std::optional<FakeReply> handle(const RecordedRequest &request);

private:
    struct Task
    {
        QString id;
        QJsonObject conf;
        QString inputName;
        int polls = 0;
        bool deleted = false;
        double created = 0;
    };

    bool signedIn(const RecordedRequest &request) const;
    FakeReply login(const RecordedRequest &request);
    FakeReply profile() const;
    FakeReply changeUser(const RecordedRequest &request);
    FakeReply signUpload(const RecordedRequest &request);
    FakeReply createTask(const RecordedRequest &request);
    FakeReply poll(const RecordedRequest &request);
    FakeReply result(const QString &id) const;
    struct Enlarged
    {
        QByteArray bytes;
        QByteArray type;
    };
    static std::optional<Enlarged> enlarge(const QByteArray &source, int factor);
    static FakeReply catalog();
    static FakeReply updateManifest();

    QHash<QString, QString> m_passwords;
    QString m_username;
    QString m_session;
    bool m_usRegion = false;
    qint64 m_remain = 30;
    QHash<QString, QByteArray> m_uploads;
    QList<Task> m_tasks;
    int m_nextId = 1000;
};

} // namespace korvel::test
