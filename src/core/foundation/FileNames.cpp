/*
 * Path-name helpers: lastComponent trims trailing slashes and takes the text after the last slash,
 * and both extension functions find their dot through extensionDot, which ignores a leading or a
 * trailing dot.
 */
#include "FileNames.h"

namespace korvel::filenames {

QString lastComponent(const QString &path)
{
    qsizetype end = path.size();
    // Stopping at 1 keeps one slash of "///", which is returned as "/"; "a/b/" becomes "a/b", then
    // "b".
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

namespace {
// Index of the dot that starts the extension, or -1.
qsizetype extensionDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return -1;
    return dot;
}
} // namespace

QString extension(const QString &name)
{
    const QString last = lastComponent(name);
    const qsizetype dot = extensionDot(last);
    return dot < 0 ? QString() : last.mid(dot + 1);
}

QString deletingExtension(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    // A dot followed later by a slash belongs to a folder name, so "a.b/c" comes back unchanged.
    if (dot < 0 || name.indexOf(QLatin1Char('/'), dot) >= 0)
        return name;
    return name.left(dot);
}

} // namespace korvel::filenames
