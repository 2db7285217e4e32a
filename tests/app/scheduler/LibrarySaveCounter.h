#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

// Counts the library files put in place in a folder: every save renames a
// completely written (and synced) copy, under a name of its own, onto
// "library.json". (The kernel merges repeated events for one name, so the
// copies are counted.)
class LibrarySaveCounter
{
public:
    explicit LibrarySaveCounter(const QString &folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_FROM);
    }
    ~LibrarySaveCounter() { ::close(m_fd); }
    LibrarySaveCounter(const LibrarySaveCounter &) = delete;
    LibrarySaveCounter &operator=(const LibrarySaveCounter &) = delete;

    // Call often enough that the kernel's queue does not overflow.
    int count()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_count;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QByteArray(event->name).startsWith(".library.json."))
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_count = 0;
};
