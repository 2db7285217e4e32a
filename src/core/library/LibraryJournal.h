#pragma once

#include "model/ImageTask.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvel {

// A file that a change names before the step that puts it in place (a rename):
// the change counts after a kill only if the file at `path` is this very file.
struct FileClaim
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;

    // The file now at `path`, which will keep its identity when it is renamed.
    // Throws FileSystemError.
    static FileClaim of(const QString &path, const QString &finalPath);
};

// Changes of single tasks made since the library file was last written,
// appended to "library.journal" beside it. Appending a task costs a few
// hundred bytes; rewriting the library costs the whole document and a wait for
// the disk. A kill leaves the appended records in the page cache, so after one
// the next opening takes them in: a task done within a polling pass (its
// result, its saved file) is not done a second time.
//
// The journal belongs to one state of the library file: its first line names
// that file by device, inode, size and modification time. Every write of the
// library makes a new file (a rename), so once the library has been written
// the journal is out of date and is ignored, whether or not its removal
// happened. Records are single lines, each written whole with one write; a
// record cut short by a kill, or anything else that is not a record, is skipped.
// Nothing here waits for the disk: after a power cut the journal may be lost,
// as may the files its records name.
class LibraryJournal
{
public:
    explicit LibraryJournal(QString libraryFile);

    // The tasks the journal records for the library file as it is now, in the
    // order written (a later record of a task replaces an earlier one).
    // Records whose claimed file is not there are left out. Later appends
    // continue this journal. Never throws; changes nothing on disk.
    QList<ImageTask> read();

    // Appends the task's stored form. The library file must exist as a regular
    // file, the one the journal follows. Throws FileSystemError (a partial
    // record is skipped when read).
    void append(const ImageTask &task, const std::optional<FileClaim> &claim = std::nullopt);

    // The library file has been written: the journal is out of date and goes.
    void discard();

    QString path() const { return m_path; }

private:
    QByteArray header() const;

    QString m_library;
    QString m_path;
    // The first line of the journal now on disk that appends continue; empty
    // when the next append starts a new journal.
    QByteArray m_header;
    bool m_mayExist = true;
};

} // namespace korvel
