#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace korvel::test {

// The source tree, for fixtures and the real translation catalog.
QString sourcePath(const QString &relative);
// The build tree's bin/ and resources/ folders.
QString binPath(const QString &name);
QString resourcesPath(const QString &relative = {});

// Writes bytes to a file, creating parent folders; fails the test on error.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// The message of the korvel::Error that `work` throws, or "(no error)".
QString messageOf(const std::function<void()> &work);

} // namespace korvel::test
