#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvel {

// Keyed storage of the signed-in session ("account" and "cookies").
class SessionStore
{
public:
    virtual ~SessionStore() = default;
    // The stored bytes, or nothing; never fails (unreadable counts as missing).
    virtual std::optional<QByteArray> load(const QString &key) const = 0;
    // Throws when the bytes cannot be stored.
    virtual void save(const QByteArray &bytes, const QString &key) = 0;
    // Never fails; a missing entry is fine.
    virtual void remove(const QString &key) = 0;
};

// The session files "session-<key>.bin" directly in one folder (the data root).
// The files hold the service's session cookie, so they are private to the user
// from the moment they exist: 0600 files in a folder that is 0700 when this
// store is the one that creates it.
class FileSessionStore final : public SessionStore
{
public:
    explicit FileSessionStore(QString directory);

    const QString &directory() const { return m_directory; }
    QString pathFor(const QString &key) const;

    std::optional<QByteArray> load(const QString &key) const override;
    void save(const QByteArray &bytes, const QString &key) override;
    void remove(const QString &key) override;

private:
    QString m_directory;
};

} // namespace korvel
