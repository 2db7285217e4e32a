// Home page refresh benchmark.
//
//   bench_home            runs every size in a child process and prints a table
//   bench_home one N      one size in this process (used by the above)
//   bench_home compare [--runs R] NAME=BINARY...
//                         runs `BINARY one N` of each named build of this
//                         benchmark (say the one before a change and the one
//                         after), alternating, R times per size, and prints the
//                         median of every figure side by side
//
// A refresh is what the scheduler asks for after a task changed: the page
// compares the home list with what it shows and rebuilds the rows that
// changed. Three cases are timed: nothing changed, one visible task changed
// (the common case during polling), and every task changed. Each time covers
// the call and the event processing that lays out and paints the window
// (median and worst of 60 rounds). The first build is the refresh that turns
// the empty page into the list, with the event processing up to its first
// frame; work the page leaves for after that frame is done before the rounds.

#include "FeatureDoubles.h"
#include "shell/EnlargeSettingsDialog.h"
#include "shell/Features.h"
#include "shell/HomePage.h"
#include "shell/HomeTaskList.h"
#include "shell/ImageIntake.h"

#include "foundation/Clock.h"
#include "library/Library.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace korvel;

namespace {

// Resident and peak resident memory of this process, in KiB.
qint64 statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct NoStore : SessionStore
{
    std::optional<QByteArray> load(const QString &) const override { return std::nullopt; }
    void save(const QByteArray &, const QString &) override {}
    void remove(const QString &) override {}
};

struct Window : Pages
{
    QScrollArea scroll;
    HomePage *page = nullptr;

    QWidget *window() const override { return const_cast<QScrollArea *>(&scroll); }
    void render() override
    {
        auto *document = new DocumentStack;
        document->setAlignment(StackView::Alignment::fill);
        page->render(document, &scroll);
        scroll.setWidget(document);
    }
    void show(const QString &) override {}
    void refreshTaskRows() override { page->refreshTaskRows(); }
    void taskError(const QString &id, const QString &message, Library &library) override
    {
        page->taskError(id, message, library);
    }
    void installMenu() override {}
    void saveWindowSize() override {}
};

struct NoModal : Modal
{
    void showModal(QWidget *view, int) override { delete view; }
    void closeModal(bool) override {}
    bool isOpen() const override { return false; }
    QWidget *modalView() const override { return nullptr; }
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return false; }
};

// The page lays out its batch button, so this one hands out real buttons.
struct IdleScheduler : korvel::test::IdleScheduler
{
    ActionButton *batchDownloadButton(QString, QString caption, QStringList) override { return new ActionButton(caption); }
};

struct Times
{
    double median = 0;
    double worst = 0;
};

Times summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

int runOne(int count)
{
    QTemporaryDir folder;
    ManualClock clock;
    API api(API::primary(), clock);
    NoStore store;
    SessionGate gate;
    AppState state;
    state.library = std::make_shared<Library>(folder.filePath(QStringLiteral("library")));
    Window window;
    NoModal modal;
    IdleScheduler scheduler;
    AppContext context{api, folder.filePath(QStringLiteral("root")), store, gate, clock, state};
    context.pages = &window;
    context.modal = &modal;
    context.scheduler = &scheduler;
    ImageIntake intake(context);
    EnlargeSettingsDialog settings(context);
    HomePage page(context, intake, settings, [](const QUrl &) {});
    window.page = &page;
    context.taskRows = &page;

    // Every row shows the same small picture, decoded off the main thread as in the application.
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(picture);

    window.scroll.setWidgetResizable(true);
    window.scroll.resize(1060 - 184 - 52, 768 - 56);
    window.scroll.show();
    window.render();
    QCoreApplication::processEvents();
    const qint64 emptyRSS = statusField("VmRSS:");

    static const TaskStatus states[] = {TaskStatus::ready,    TaskStatus::waiting,   TaskStatus::uploading,
                                        TaskStatus::submitting, TaskStatus::uncertain, TaskStatus::processing,
                                        TaskStatus::complete, TaskStatus::failed,    TaskStatus::interrupted,
                                        TaskStatus::cancelled};
    QList<ImageTask> &tasks = state.library->tasks();
    for (int i = 0; i < count; ++i) {
        ImageTask task(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')), QUrl::fromLocalFile(picture), 1600, 1200,
                       450000 + i);
        task.status = states[i % 10];
        if (task.status == TaskStatus::failed)
            task.error = QStringLiteral("无法读取图片，请重新选择文件");
        if (task.status == TaskStatus::complete && i % 20 == 6)
            task.savedURL = QUrl::fromLocalFile(folder.filePath(QStringLiteral("out.png")));
        tasks.append(task);
    }

    QElapsedTimer timer;
    timer.start();
    page.refreshTaskRows(); // empty → list: the whole page is rebuilt
    QCoreApplication::processEvents();
    const double firstMs = timer.nsecsElapsed() / 1e6;
    // Scrolled to the middle, where the rows of every state are.
    window.scroll.verticalScrollBar()->setValue(window.scroll.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    // Settled: what was left for after a frame is done (the event loop runs a while).
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    const int rounds = 60;
    auto timed = [&](auto change) {
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            change(r);
            timer.restart();
            page.refreshTaskRows();
            QCoreApplication::processEvents();
            // The event loop deletes the replaced rows between events.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        return summarise(ms);
    };
    const Times unchanged = timed([](int) {});
    const QList<int> shown = page.list()->materialised();
    const Times one = timed([&](int r) {
        ImageTask &task = tasks[shown[shown.size() / 2]];
        task.status = states[r % 10];
    });
    const Times every = timed([&](int r) {
        for (ImageTask &task : tasks)
            task.bytes = 450000 + r;
    });
    const qint64 peakRSS = statusField("VmHWM:");
    std::printf("%6d tasks  first build %7.2f ms  refresh: unchanged %6.2f ms (worst %6.2f)  one row %6.2f ms (worst %6.2f)"
                "  every row %6.2f ms (worst %6.2f)  rows built %3lld  RSS empty page %6.1f MiB, peak %6.1f MiB, growth %5.1f MiB\n",
                count, firstMs, unchanged.median, unchanged.worst, one.median, one.worst, every.median, every.worst,
                qlonglong(page.list()->materialised().size()), emptyRSS / 1024.0, peakRSS / 1024.0,
                (peakRSS - emptyRSS) / 1024.0);
    return 0;
}

// The figures of one `one N` line, by name; absent ones are missing.
QList<QPair<QString, double>> figures(const QString &line)
{
    static const QList<QPair<QString, QRegularExpression>> patterns = {
        {QStringLiteral("first build ms"), QRegularExpression(QStringLiteral("first build +([0-9.]+)"))},
        {QStringLiteral("unchanged ms"), QRegularExpression(QStringLiteral("unchanged +([0-9.]+)"))},
        {QStringLiteral("unchanged worst ms"), QRegularExpression(QStringLiteral("unchanged +[0-9.]+ ms \\(worst +([0-9.]+)"))},
        {QStringLiteral("one row ms"), QRegularExpression(QStringLiteral("one row +([0-9.]+)"))},
        {QStringLiteral("one row worst ms"), QRegularExpression(QStringLiteral("one row +[0-9.]+ ms \\(worst +([0-9.]+)"))},
        {QStringLiteral("every row ms"), QRegularExpression(QStringLiteral("every row +([0-9.]+)"))},
        {QStringLiteral("every row worst ms"), QRegularExpression(QStringLiteral("every row +[0-9.]+ ms \\(worst +([0-9.]+)"))},
        {QStringLiteral("rows built"), QRegularExpression(QStringLiteral("rows built +([0-9]+)"))},
        {QStringLiteral("peak RSS MiB"), QRegularExpression(QStringLiteral("peak +([0-9.]+) MiB"))},
    };
    QList<QPair<QString, double>> result;
    for (const auto &[name, pattern] : patterns) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            result.append({name, match.captured(1).toDouble()});
    }
    return result;
}

int compare(const QStringList &arguments)
{
    int runs = 7;
    QList<QPair<QString, QString>> builds;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (arguments[i].contains(QLatin1Char('=')))
            builds.append({arguments[i].section(QLatin1Char('='), 0, 0), arguments[i].section(QLatin1Char('='), 1)});
    }
    if (builds.isEmpty()) {
        std::fprintf(stderr, "bench_home compare [--runs R] NAME=BINARY...\n");
        return 2;
    }
    std::printf("Each build runs `BINARY one N` in a process of its own, the builds alternating, %d times per size;\n"
                "a figure is the median of those runs (each run's own figure being a median of 60 refreshes,\n"
                "or its worst one, or one first build). Ratios are to the first build named.\n",
                runs);
    for (int count : {1000, 10000}) {
        // figure -> build -> values
        QMap<QString, QList<QList<double>>> values;
        QStringList order;
        for (int run = 0; run < runs; ++run)
            for (qsizetype b = 0; b < builds.size(); ++b) {
                QProcess child;
                child.setProcessChannelMode(QProcess::SeparateChannels);
                child.start(builds[b].second, {QStringLiteral("one"), QString::number(count)});
                if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                    std::fprintf(stderr, "%s failed\n", qPrintable(builds[b].second));
                    return 1;
                }
                const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
                for (const auto &[name, value] : figures(out)) {
                    if (!order.contains(name))
                        order << name;
                    auto &perBuild = values[name];
                    perBuild.resize(builds.size());
                    perBuild[b].append(value);
                }
            }
        std::printf("\n%d tasks%*s", count, 14, "");
        for (const auto &build : builds)
            std::printf("%16s", qPrintable(build.first));
        std::printf("\n");
        for (const QString &name : std::as_const(order)) {
            std::printf("  %-22s", qPrintable(name));
            double first = 0;
            for (qsizetype b = 0; b < builds.size(); ++b) {
                QList<double> v = values[name].value(b);
                if (v.isEmpty()) {
                    std::printf("%16s", "-");
                    continue;
                }
                std::sort(v.begin(), v.end());
                const double median = v[v.size() / 2];
                if (b == 0)
                    first = median;
                if (b == 0 || first <= 0)
                    std::printf("%16.2f", median);
                else
                    std::printf("%9.2f %5.2fx", median, median / first);
            }
            std::printf("\n");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("one"))
        return runOne(arguments[2].toInt());
    if (arguments.size() >= 2 && arguments[1] == QLatin1String("compare"))
        return compare(arguments.mid(2));
    for (int count : {1000, 10000}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("one"), QString::number(count)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return 1;
    }
    return 0;
}
