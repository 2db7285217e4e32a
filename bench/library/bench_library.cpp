// Library save cost against the cost of writing its bytes. Every task change
// rewrites the whole library, so one update-by-id should cost little more than
// the write itself. Prints medians; run through `make bench`.

#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "library/Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace korvel;

namespace {
// Runs once `runs` times and times each call in milliseconds (nanoseconds / 1e6). It sorts the
// samples and returns the one at index size/2; for 41 runs that is the 21st fastest. runs must be
// at least 1, because an empty vector would be indexed.
double medianMs(int runs, const std::function<void()> &once)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        once();
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Tasks shaped like real ones: imported files, some finished online with
// addresses and server ids, a few with error texts.
void fill(Library &library, int count)
{
    // Tasks go straight into the library's list, and nothing reaches disk until the caller saves.
    QList<ImageTask> &tasks = library.tasks();
    tasks.reserve(count);
    for (int i = 0; i < count; ++i) {
        ImageTask task(QStringLiteral("IMG_%1 假期照片.jpg").arg(i),
                       QUrl::fromLocalFile(QStringLiteral("/home/user/Pictures/2024 旅行/IMG_%1.jpg").arg(i)), 4032, 3024,
                       2'500'000 + i, Timestamp{756'000'000.0 + i * 13.37});
        // The scale is 4 when i is a multiple of 3 and 2 otherwise. The last argument runs from -1
        // to 3: for i = 3 the call is Parameters(4, art, 2).
        task.parameters = Parameters(i % 3 == 0 ? 4 : 2, i % 2 ? ImageStyle::art : ImageStyle::photo, i % 5 - 1);
        task.output = OutputSettings{OutputFormat::jpg, 0.9, i % 4 == 0};
        task.inHome = i % 10 == 0;
        // Even i gives an online completed task. Odd multiples of 7 give failed tasks, and the
        // rest are local completed tasks. For 1,000 tasks that is 500 online, 71 failed (7, 21, …
        // 987) and 429 local.
        if (i % 2 == 0) {
            task.status = TaskStatus::complete;
            task.origin = TaskOrigin::online;
            task.serverID = QStringLiteral("task_%1").arg(100000 + i);
            // newUuidText makes each result address distinct, so no two tasks serialize to the
            // same text.
            task.remoteResult = QUrl(QStringLiteral("https://storage.korvel.example/result/%1.png?sign=abcdef0123456789&t=%2")
                                         .arg(newUuidText())
                                         .arg(i));
            task.savedURL = QUrl::fromLocalFile(QStringLiteral("/home/user/Korvel/IMG_%1_2x.jpg").arg(i));
        } else if (i % 7 == 0) {
            task.status = TaskStatus::failed;
            task.error = QStringLiteral("上次处理已中断，可用原参数重试");
        } else {
            task.status = TaskStatus::complete;
            task.result = QUrl::fromLocalFile(QStringLiteral("/data/results/%1.png").arg(newUuidText()));
            task.autosaveEligible = false;
        }
        tasks.append(task);
    }
}

// Writes the bytes to a new file beside the target and renames it over the
// target; `sync` adds the fsync that the library's atomic write does.
void writeAndRename(const QString &path, const QByteArray &bytes, bool sync)
{
    // The temporary file sits beside the target as path + ".tmp", so the rename stays within one
    // folder.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take only part of the buffer, so the loop advances by what was written. It stops
    // at an error or at a zero-byte write.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
    if (sync)
        ::fsync(fd);
    ::close(fd);
    ::rename(temporary.constData(), QFile::encodeName(path).constData());
}

// The same change as an update, appended to the journal instead, as a polling
// pass records a completed task, its result and its saved file until its one write.
double journaledChange(Library &library, const QStringList &ids)
{
    // round is shared with the lambda, and the 7919 stride matches the update measurement in run.
    int round = 0;
    const double journaled = medianMs(41, [&] {
        // round++ runs before the journal callback, which therefore sees the incremented round.
        // With 1,000 ids the picks are 0, 919, 838, … (7919 mod 1000 = 919), and the status
        // alternates, processing first.
        const QString &id = ids[(round++ * 7919) % ids.size()];
        library.journal(id, [&](ImageTask &task) {
            task.status = round % 2 ? TaskStatus::processing : TaskStatus::complete;
            task.error = QStringLiteral("journaled %1").arg(round);
        });
    });
    // This save comes after the median is taken. It writes the journaled changes into the library
    // file without counting toward the journaled figure.
    library.save();
    return journaled;
}

void run(int count)
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("library"));
    {
        Library library(folder);
        fill(library, count);
        library.save();
    }
    // These bytes are the saved library.json, the payload for the raw-write floors below.
    const QByteArray bytes = files::readAll(QDir(folder).filePath(QStringLiteral("library.json")));

    // Each run constructs a Library from the folder and destroys it, so only opening is timed.
    const double open = medianMs(5, [&] { Library library(folder); });
    // The first save after opening serializes every task once.
    std::vector<double> coldSamples;
    // A new Library each round makes every timed save a first save. Opening happens before the
    // timer starts, which medianMs could not separate.
    for (int i = 0; i < 5; ++i) {
        Library library(folder);
        QElapsedTimer timer;
        timer.start();
        library.save();
        coldSamples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(coldSamples.begin(), coldSamples.end());
    const double firstSave = coldSamples[coldSamples.size() / 2];

    Library library(folder);
    // This untimed save means the timed updates below are not first saves.
    library.save();
    const QStringList ids = [&] {
        QStringList list;
        for (const ImageTask &task : library.tasks())
            list << task.id;
        return list;
    }();
    int round = 0;
    // Each update changes one task by id and, as the file's header says, rewrites the whole
    // library.
    const double update = medianMs(41, [&] {
        const QString &id = ids[(round++ * 7919) % ids.size()];
        library.update(id, [&](ImageTask &task) {
            task.status = round % 2 ? TaskStatus::processing : TaskStatus::complete;
            task.error = QStringLiteral("round %1").arg(round);
        });
    });

    const double journaled = journaledChange(library, ids);

    const QString floorPath = temp.filePath(QStringLiteral("floor.json"));
    // The floors write the same bytes to floor.json, first with fsync and then without, followed
    // by the library's own files::writeAtomically.
    const double floorSynced = medianMs(41, [&] { writeAndRename(floorPath, bytes, true); });
    const double floorPlain = medianMs(41, [&] { writeAndRename(floorPath, bytes, false); });
    const double atomic = medianMs(41, [&] { files::writeAtomically(floorPath, bytes); });

    // What the same save costs when the whole document goes through QJsonDocument.
    const double viaQJsonDocument = medianMs(11, [&] {
        QJsonArray tasks;
        for (const ImageTask &task : library.tasks())
            tasks.append(task.toJson());
        // This mirrors the library's document with version 1, the tasks, the preferences and an
        // empty hiddenServerIDs. It is written indented through the same atomic write.
        const QJsonObject document{{"version", 1},
                                   {"tasks", tasks},
                                   {"preferences", library.preferences().toJson()},
                                   {"hiddenServerIDs", QJsonArray()}};
        files::writeAtomically(floorPath, QJsonDocument(document).toJson(QJsonDocument::Indented));
    });

    // The size is in decimal megabytes (bytes / 1e6).
    std::printf("library of %d tasks, %.1f MB\n", count, bytes.size() / 1e6);
    std::printf("  open                                  %8.2f ms\n", open);
    std::printf("  first save after opening              %8.2f ms\n", firstSave);
    std::printf("  one update-by-id (median of 41)       %8.2f ms\n", update);
    std::printf("  one change journaled (median of 41)   %8.2f ms\n", journaled);
    // Each ratio divides the update median by a floor, so a value near 1 means an update costs
    // about as much as writing its bytes. The QJsonDocument row is instead divided by the synced
    // floor.
    std::printf("  floor: write + fsync + rename         %8.2f ms   ratio %.2f\n", floorSynced, update / floorSynced);
    std::printf("  floor: files::writeAtomically         %8.2f ms   ratio %.2f\n", atomic, update / atomic);
    std::printf("  write + rename without fsync          %8.2f ms   ratio %.2f\n", floorPlain, update / floorPlain);
    std::printf("  same save through QJsonDocument       %8.2f ms   ratio %.2f\n", viaQJsonDocument,
                viaQJsonDocument / floorSynced);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Each size runs in its own temporary folder, which run removes when it returns.
    for (int count : {1000, 10000})
        run(count);
    return 0;
}
