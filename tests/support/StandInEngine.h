#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace korvel::test {

// A temporary engine folder with the stand-in program installed under both
// engine names and the six model files, as a real installation would have.
class StandInEngine
{
public:
    struct Call
    {
        pid_t pid = 0;
        QString workingDirectory;
        QStringList arguments;
    };

    // Installs into `folder` (created if missing).
    explicit StandInEngine(const QString &folder);

    const QString &folder() const { return m_folder; }
    // "ok", "fail", "fail-first", "hang", "ignore-term", "no-output", "wrong-size".
    void setMode(const QString &mode) const;
    // What a failing run writes to its log.
    void setLog(const QByteArray &text) const;
    // Every start so far, in order.
    QList<Call> calls() const;

    // The files a usable engine folder must hold, for building archives.
    static QStringList programNames();
    static QString programPath(); // the built stand-in program

private:
    QString m_folder;
};

// Whether a process with this pid still exists (zombies count as gone only
// once reaped).
bool processExists(pid_t pid);

} // namespace korvel::test
