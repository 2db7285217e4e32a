#pragma once

#include <QByteArray>
#include <QString>

namespace korvel::files {

enum class Access {
    standard,   // 0666 less the umask, like any new file
    ownerOnly,  // 0600 from the moment the file exists
};

// Replaces `path` atomically: the bytes go to a new file beside it, which is
// flushed and renamed over the target; the folder is synced after the rename,
// so a save reported done survives a power cut. On failure the old file stays whole and
// the temporary file is removed. Throws FileSystemError.
void writeAtomically(const QString &path, const QByteArray &bytes, Access access = Access::standard);

// writeAtomically's temporary files are named "." + the file's name + "." +
// a UUID + ".tmp", beside the file. A process that ends between creating and
// renaming one leaves it behind for good; this removes those belonging to the
// files in `folder` whose whole names match `namePattern` (a regular
// expression). Meant for the moment a store is opened, before it writes.
// Failures are ignored.
void removeStaleTemporaries(const QString &folder, const QString &namePattern);

// Reads a whole file. Throws FileSystemError.
QByteArray readAll(const QString &path);

// Moves `from` to `to`, failing (EEXIST) rather than replacing an existing `to`.
// Throws FileSystemError.
void moveWithoutReplacing(const QString &from, const QString &to);

// Replaces `to` with `from` in one step (rename(2)). Throws FileSystemError.
void moveReplacing(const QString &from, const QString &to);

// Creates the folder with any missing parents, each new folder with `mode`
// (less the umask); existing folders are left as they are. Throws
// FileSystemError (for instance ENOTDIR when a file is in the way).
void makeFolders(const QString &path, unsigned mode = 0777);

// Removes a file or an empty folder if it exists, ignoring every failure.
void removeQuietly(const QString &path);

bool exists(const QString &path);
bool isDirectory(const QString &path);

} // namespace korvel::files
