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

// A rename is not a flush: on a file system that allocates late (ext4), a
// file moved into place whose data never reached the disk comes back empty
// after a power cut, under its new name. So a file that a durable record will
// name is flushed before it takes that name (flushFile), and its folder after
// it (flushFolder), before the record is written. Both wait for the disk:
// call them on worker threads (see Flushes.h), never on the main thread.
//
// Waits until the file's data and size are on disk. Throws FileSystemError.
void flushFile(const QString &path);
// Waits until the folder's entries (names moved into or out of it) are on
// disk. A folder that cannot be opened for it (one that may be written and
// entered but not listed), or a file system that cannot sync a folder at all
// (EINVAL), has nothing more that can be done: it returns. Throws
// FileSystemError only when the flush itself fails (EIO, say).
void flushFolder(const QString &path);

// Files we write before they are complete have hidden names of our own, so
// that what a killed process leaves behind can be told apart from everything
// else in a folder (a user's own files above all) and removed later. Every
// writer takes its names from these two functions, and the sweeps below
// recognise exactly what they give.
//
// A new file that gets its final name (or is removed) once it is complete:
// "." + a new upper-case UUID + `suffix` (".png", ".tmp", …) in `folder`.
QString newTemporary(const QString &folder, const QString &suffix);
// A copy that will replace `path`: "." + its name + "." + a new UUID +
// `suffix` (".tmp", ".download"), beside it.
QString newReplacement(const QString &path, const QString &suffix);

// Whether `name` is one newTemporary() gives, or the hidden copy that a writer
// (ours or a program we run) makes of such a file to replace it: "." + that
// name + "." + anything.
bool isTemporaryName(const QString &name);
// Removes the regular files in `folder` whose names isTemporaryName()
// accepts; nothing else, and nothing in subfolders. Meant for a start, when
// nothing of ours writes there. Failures are ignored.
void removeTemporaries(const QString &folder);

// writeAtomically's temporary files are the replacements ".tmp" of the files
// they are written for. A process that ends between creating and renaming one
// leaves it behind for good; this removes the replacements with `suffix`
// belonging to the files in `folder` whose whole names match `namePattern` (a
// regular expression). Meant for the moment a store is opened, before it
// writes. Failures are ignored.
void removeStaleTemporaries(const QString &folder, const QString &namePattern,
                            const QString &suffix = QStringLiteral(".tmp"));

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes. False with errno set when a write fails.
bool writeAll(int fd, const QByteArray &bytes);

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
