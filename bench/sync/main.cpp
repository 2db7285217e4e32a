// Synchronisation of an account with 5,000 history records in 50 pages
// against the fake HTTPS service: the whole run, the network part alone and
// the merge-and-save part alone, with the peak memory; then the history page
// over those records: the first render and the refresh after a selection
// change. Prints medians; run through `make bench`.

#include "AccountHarness.h"

#include "account/HistoryPage.h"
#include "account/SessionCache.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <vector>

using namespace korvel;
using namespace korvel::test;

namespace {
constexpr int records = 5000;
constexpr int perPage = 100;

double medianMs(int runs, const std::function<void()> &once)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        once();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void signIn(Harness &h, const QString &folder)
{
    h.state.account = Account(QStringLiteral("ann"), 300, 120, {}, Timestamp{});
    h.state.library = std::make_shared<Library>(h.root + QStringLiteral("/") + folder);
    h.state.cachedAccount.reset();
    h.state.cachedCookieDigest.reset();
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FakeService::configureEnvironment();
    FakeService fake;
    fake.install();
    ManualClock clock;
    API api(API::primary(), clock);
    AccountServer server(fake);
    server.setHistory(records, perPage);
    Harness h(api, clock);
    const int runs = 5;

    // The network alone: the same 50 page requests, nothing kept.
    QList<ImageTask> collected;
    const double network = medianMs(runs, [&] {
        collected.clear();
        std::optional<QString> time, id;
        for (;;) {
            ProfileResponse page = await(api.profile(time, id));
            collected.append(page.tasks);
            if (!page.nextTime || !page.nextID)
                break;
            time = page.nextTime;
            id = page.nextID;
        }
    });

    // Merge and save alone, into a fresh library each time, with the snapshot and the session files.
    int fresh = 0;
    const double mergeAndSave = medianMs(runs, [&] {
        signIn(h, QStringLiteral("merge-%1").arg(++fresh));
        h.state.library->merge(collected);
        QStringList ids;
        for (const ImageTask &task : collected)
            ids << *task.serverID;
        h.state.remoteHistory.replace(ids);
        h.feature->sessionCache().cacheSession(h.state.account);
    });

    // The whole synchronisation, as the application runs it.
    const double total = medianMs(runs, [&] {
        signIn(h, QStringLiteral("sync-%1").arg(++fresh));
        await(h.feature->refreshOnlineHistory());
    });
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("sync of %d records in %d pages: total %.1f ms, network alone %.1f ms, merge+save alone %.1f ms "
                "(%.1f%% of total; goal <= 10%%), peak RSS %.1f MiB (load average %.1f)\n",
                records, records / perPage, total, network, mergeAndSave, 100.0 * mergeAndSave / total, peakMiB(),
                load[0]);

    // Where the page's time goes.
    {
        QElapsedTimer t;
        t.start();
        const QList<ImageTask> list = h.state.remoteHistory.records(*h.state.library);
        const double recordsMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        for (const ImageTask &task : list)
            (void)HistoryPage::dayText(task);
        const double daysMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        signIn(h, QStringLiteral("parts"));
        h.state.library->merge(collected);
        const double mergeMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        h.feature->sessionCache().cacheSession(h.state.account);
        const double cacheMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("parts: records() %.2f ms, day texts %.2f ms, merge %.2f ms, cacheSession %.2f ms\n", recordsMs, daysMs,
                    mergeMs, cacheMs);
        await(h.feature->refreshOnlineHistory());
    }

    // The history page over the same records.
    h.pages.window()->show();
    h.state.page = QStringLiteral("history");
    const double render = medianMs(9, [&] {
        h.pages.render();
        QCoreApplication::processEvents();
    });
    HistoryPage &page = h.feature->historyPage();
    const QList<ImageTask> all = h.state.remoteHistory.records(*h.state.library);
    int flip = 0;
    const double refresh = medianMs(21, [&] {
        const QString id = all[flip++ % 40].id;
        if (h.state.selected.contains(id))
            h.state.selected.remove(id);
        else
            h.state.selected.insert(id);
        page.fillHistory();
        QCoreApplication::processEvents();
    });
    std::printf("history page with %lld records: render %.2f ms, refresh after a selection change %.2f ms "
                "(goal <= 16 ms), %d task rows built in all\n",
                static_cast<long long>(all.size()), render, refresh, h.rows.built);
    return 0;
}
