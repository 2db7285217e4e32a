#pragma once

#include "LibraryJournal.h"
#include "model/ImageTask.h"
#include "model/Preferences.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace korvel {

// The tasks and settings of one account (or of the guest), stored as one JSON
// document, "library.json", in a folder of its own under the data root.
//
// A library is shared by everyone who holds it (hold it through a shared pointer)
// and is used from the main thread only. Every operation that changes it saves it
// before returning; an owner that changes tasks() or preferences() directly calls
// save() itself. When a save fails, the change stays in memory and reaches the file
// with the next successful save; the file on disk is never left half-written.
class Library
{
public:
    // Opens the library in `directory`, creating the folder (and its parents) when
    // missing. Without a "library.json" the library starts empty and nothing is
    // written until the first save. The changes journaled since the file was
    // last written are taken in (see journal()). Work that was interrupted by
    // the last exit is repaired in memory (see the .cpp), and what it left in
    // the results folder (partial downloads and conversions, results no task
    // names) is removed.
    // Throws FileSystemError, DecodingError or KorvelError; the file is never
    // changed by opening.
    explicit Library(QString directory);
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // root/<sha256 hex of "guest" or "account:" + lower-cased user name>. Creates nothing.
    static QString accountDirectory(const QString &root, const std::optional<QString> &username);

    const QString &directory() const { return m_directory; }
    QString filePath() const;

    QList<ImageTask> &tasks() { return m_tasks; }
    const QList<ImageTask> &tasks() const { return m_tasks; }
    Preferences &preferences() { return m_preferences; }
    const Preferences &preferences() const { return m_preferences; }

    // Writes the whole document atomically, pretty-printed with sorted keys. Fills
    // every task's absent output with the default first. Throws KorvelError
    // "输出质量无效" (nothing written) or the write's FileSystemError.
    void save();

    // Queries: nothing changes, nothing is written.
    QList<ImageTask> home() const;
    // Not ready, not hidden; newest first, ties in library order.
    QList<ImageTask> history() const;
    OutputSettings defaultOutputSettings() const;
    OutputSettings outputSettings(const ImageTask &task) const;
    // Complete, never saved, with a file on this machine as source.
    QList<ImageTask> pendingAutosaves() const;
    // Those of pendingAutosaves() whose autosaveEligible is absent or true.
    QList<ImageTask> autosaveQueue() const;
    // The ids of the ready tasks from the first task with `startingAt` to the end.
    static QStringList batchIDs(const QList<ImageTask> &tasks, const QString &startingAt);
    // The first task with the id, if any.
    const ImageTask *task(const QString &id) const;

    // Changes; each saves and throws what saving throws.
    // Changes the first task with the id in place and saves; an unknown id does
    // nothing and saves nothing. `change` must not touch the library itself.
    void update(const QString &id, const std::function<void(ImageTask &)> &change);

    // As update(), without saving: the change reaches the file with the next
    // save() or flush(). Each save rewrites the whole file and waits for the
    // disk, so a pass over many tasks gathers the changes whose loss in a crash
    // costs no more than doing the step again, and flushes once at its end.
    void change(const QString &id, const std::function<void(ImageTask &)> &change);
    // Saves when a change() is not in the file yet; throws what saving throws.
    void flush();
    bool hasUnsavedChanges() const { return m_unsaved; }
    // How many saves have failed since the library was opened.
    quint64 failedSaves() const { return m_failedSaves; }

    // As change(), and the task's new form is appended to the journal beside
    // the file, so that it survives a kill without a rewrite of the whole
    // file; the next save() takes it into the file. With a `claim`, the change
    // names a file about to be renamed into place: after a kill the change
    // counts only if that file is there. When the journal cannot be written
    // the library is saved instead; throws what saving throws (the change
    // stays in memory). An unknown id does nothing.
    void journal(const QString &id, const std::function<void(ImageTask &)> &change,
                 const std::optional<FileClaim> &claim = std::nullopt);
    // Takes in the tasks of a history fetch, matched by server id.
    void merge(const QList<ImageTask> &incoming);
    // Takes every task off the home list (they stay in the history).
    void clearHome();
    // Moves the ready tasks of `giver`'s home list here (sign-in after working as
    // guest): this library is saved first, then the giver.
    void transferReady(Library &giver);
    void hideHistory(const QStringList &ids);
    // results/<new UUID>.png; creates the results folder, no file, saves nothing.
    QUrl newResultURL(const QString &taskID);

private:
    void takeInJournal();
    void repairAfterOpening();
    void removeStrayResults();
    void fillOutputs();
    QByteArray taskText(qsizetype index);
    void refreshTaskTexts();

    QString m_directory;
    QList<ImageTask> m_tasks;
    Preferences m_preferences;
    QSet<QString> m_hiddenServerIDs;

    // The text of each task as last serialized, with the task it was made from:
    // a save re-serializes only tasks that differ from their snapshot.
    QList<ImageTask> m_cachedTasks;
    QList<QByteArray> m_cachedTexts;
    std::optional<QHash<QString, qsizetype>> m_cachedIndex; // id → position, built on demand
    // The document's bytes, kept between saves so that its memory is reused.
    QByteArray m_document;
    // Memory holds changes the file does not (change(), or a save that failed).
    bool m_unsaved = false;
    quint64 m_failedSaves = 0;
    LibraryJournal m_journal;
};

} // namespace korvel
