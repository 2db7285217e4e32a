#include "StandInEngine.h"

#include "TestSupport.h"
#include "engine/LocalEngine.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace korvel::test {

StandInEngine::StandInEngine(const QString &folder) : m_folder(folder)
{
    QDir().mkpath(folder);
    for (const QString &name : programNames()) {
        const QString target = folder + QLatin1Char('/') + name;
        // QFile::copy refuses to overwrite an existing file, so an earlier copy is removed first,
        // which lets the constructor reuse a folder.
        QFile::remove(target);
        if (!QFile::copy(programPath(), target))
            throw std::runtime_error("cannot install the stand-in engine into " + folder.toStdString());
        // Owner gets read, write and execute; group and others get read and execute, so the copy
        // can be run as a program.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    for (const QString &model : LocalEngine::requiredModels())
        writeFile(folder + QLatin1Char('/') + model, "model");
}

void StandInEngine::setMode(const QString &mode) const
{
    writeFile(m_folder + QStringLiteral("/stand-in-mode"), mode.toUtf8());
}

void StandInEngine::setLog(const QByteArray &text) const
{
    writeFile(m_folder + QStringLiteral("/stand-in-log"), text);
}

QList<StandInEngine::Call> StandInEngine::calls() const
{
    QFile file(m_folder + QStringLiteral("/stand-in-calls.txt"));
    QList<Call> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    // Each non-empty line is one start: the pid, the working directory, then the arguments,
    // separated by tabs. For example, "42\t/tmp/w\t-i\ta.png" gives pid 42, folder /tmp/w and the
    // arguments -i and a.png. A missing file means no start yet and yields an empty list.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        Call call;
        call.pid = static_cast<pid_t>(fields.value(0).toLongLong());
        call.workingDirectory = QString::fromUtf8(fields.value(1));
        for (qsizetype i = 2; i < fields.size(); ++i)
            call.arguments << QString::fromUtf8(fields[i]);
        calls << call;
    }
    return calls;
}

QStringList StandInEngine::programNames()
{
    return {QStringLiteral("waifu2x-ncnn-vulkan"), QStringLiteral("realesrgan-ncnn-vulkan")};
}

QString StandInEngine::programPath()
{
    return binPath(QStringLiteral("stand-in-engine"));
}

bool processExists(pid_t pid)
{
    // Signal 0 only probes. A failure with EPERM still means the process exists, so only ESRCH
    // counts as gone.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace korvel::test
