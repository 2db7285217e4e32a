// Measures result preparation and import (1,000 JPEGs used in place, 100 BMPs
// converted to PNG copies) in child processes (one per run) so that each
// figure has its own peak memory, read from wait4's rusage. `run-bmps` measures
// only the BMP import.
#include "images/ImageFiles.h"
#include "images/VipsRuntime.h"

#include <vips/vips8>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// The POSIX environment, passed to posix_spawn so children inherit variables such as those that
// configure libvips.
extern char **environ;

using namespace korvel;

namespace {

// One child run: wall seconds from spawn to reaped exit, and peak resident memory in MiB.
struct Sample
{
    double seconds = 0;
    double peakMiB = 0;
};

Sample runChild(const QStringList &arguments)
{
    // storage owns the encoded bytes so that the char* pointers in argv stay valid through
    // posix_spawn. argv ends with the null pointer the call requires. posix_spawn does no PATH
    // search, so arguments[0] must be a path.
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The clock starts before the spawn, so seconds include process start, library loading and
    // exit.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the child's resource usage. On Linux ru_maxrss is in kilobytes, so dividing by
    // 1024 gives MiB.
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A nonzero exit or a death by signal ends the whole benchmark with status 1, so a failed run
    // never becomes a figure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(arguments.join(' ')));
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss / 1024.0};
}

// Time and memory take separate medians, so the result can join figures from different runs. Take
// runs of (1.0 s, 300), (1.2 s, 150) and (0.9 s, 200): the time comes from the first run (1.0 s)
// and the peak from the third (200 MiB). samples must not be empty.
Sample median(QList<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](auto a, auto b) { return a.seconds < b.seconds; });
    Sample result = samples[samples.size() / 2];
    std::sort(samples.begin(), samples.end(), [](auto a, auto b) { return a.peakMiB < b.peakMiB; });
    result.peakMiB = samples[samples.size() / 2].peakMiB;
    return result;
}

// between runs after each child, such as clearing the output folder so that the next run writes
// its file anew.
Sample measure(const QStringList &arguments, int runs, const std::function<void()> &between = {})
{
    QList<Sample> samples;
    for (int i = 0; i < runs; ++i) {
        samples << runChild(arguments);
        if (between)
            between();
    }
    return median(samples);
}

// An enlarged-looking picture: smooth gradients with mild noise, as upscaled
// photos compress.
void makeImage(const QString &path, int width, int height)
{
    // libvips is set up through VipsRuntime before any image call.
    VipsRuntime::ensure();
    // xyz yields two bands holding each pixel's x and y. Red scales x and green scales y into
    // 0..255, and blue scales x + y by 254/(width + height), giving smooth gradients.
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage r = (xy[0] * (255.0 / width));
    vips::VImage g = (xy[1] * (255.0 / height));
    vips::VImage b = ((xy[0] + xy[1]) * (254.0 / (width + height)));
    // Gaussian noise with mean 0 and sigma 6 is added before the cast to 8-bit. The copy tags the
    // result as sRGB.
    vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
    vips::VImage image = (r.bandjoin(g).bandjoin(b) + noise).cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // libvips picks the file format from the path's extension, so .png and .bmp paths give those
    // formats.
    image.write_to_file(path.toUtf8().constData());
}

void clearFolder(const QString &folder)
{
    QDir dir(folder);
    // Only files, hidden ones included, are removed; subfolders stay.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        dir.remove(name);
}

// 1732 × 1155 = 2,000,460 pixels, about 2 megapixels.
constexpr int bmpCount = 100;
constexpr int bmpWidth = 1732;
constexpr int bmpHeight = 1155;

// 100 BMPs of 2 megapixels imported as a folder: each becomes a PNG copy in
// the import folder, written, flushed and given its name, then the folder is
// flushed once. The copies go before each run, so every run writes them anew.
void measureBmpImport(const QString &self, const QString &root, int runs, bool eachRun)
{
    const QString scans = QDir(root).filePath(QStringLiteral("scans"));
    const QString imports = QDir(root).filePath(QStringLiteral("bmp-imports"));
    QDir().mkpath(scans);
    QDir().mkpath(imports);
    // The BMPs are made by a child, as main does with its inputs, and are not part of any sample.
    runChild({self, QStringLiteral("bmps"), scans});
    QList<Sample> samples;
    for (int i = 0; i < runs; ++i) {
        // The import child exits 0 only when it returns exactly bmpCount ready tasks. Anything
        // else stops the benchmark inside runChild.
        samples << runChild({self, QStringLiteral("import"), scans, imports, QString::number(bmpCount)});
        clearFolder(imports);
        if (eachRun)
            std::printf("  run %d: %.3f s, peak %.1f MiB\n", i + 1, samples.last().seconds, samples.last().peakMiB);
    }
    // minmax_element orders by seconds only, so low and high are the fastest and slowest wall
    // times. The median comes separately from median().
    const auto [fastest, slowest] = std::minmax_element(samples.begin(), samples.end(),
                                                        [](auto a, auto b) { return a.seconds < b.seconds; });
    const double low = fastest->seconds;
    const double high = slowest->seconds;
    const Sample middle = median(samples);
    std::printf("import of %d BMPs of %d x %d (PNG copies): %.3f s (%.3f to %.3f), %.1f files/s, peak %.1f MiB\n",
                bmpCount, bmpWidth, bmpHeight, middle.seconds, low, high, bmpCount / middle.seconds, middle.peakMiB);
    std::fflush(stdout);
    // Both folders are removed so that a later measurement starts without them.
    QDir(scans).removeRecursively();
    QDir(imports).removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString self = app.applicationFilePath();
    // The child modes take positional arguments. prepare expects <input> <output> <format> <1|0
    // for 300 DPI>. The format must parse as an OutputFormat, since its result is dereferenced
    // directly. Quality is fixed at 0.9.
    if (arguments.value(1) == QLatin1String("prepare")) {
        OutputSettings options;
        options.format = *fromRawValue<OutputFormat>(arguments[4]);
        options.dpi300 = arguments[5] == QLatin1String("1");
        options.quality = 0.9;
        ImageFiles::prepareResult(arguments[2], arguments[3], options);
        return 0;
    }
    if (arguments.value(1) == QLatin1String("make")) {
        // make <path> <width> [<height>]: square unless a height is given
        makeImage(arguments[2], arguments[3].toInt(), arguments.value(4, arguments[3]).toInt());
        return 0;
    }
    if (arguments.value(1) == QLatin1String("bmps")) {
        // bmps <folder>: 100 BMPs of 1732 × 1155 (2 megapixels)
        const QString first = QDir(arguments[2]).filePath(QStringLiteral("SCAN_000.bmp"));
        makeImage(first, bmpWidth, bmpHeight);
        // The other 99 files are byte copies of the first, numbered with three zero-padded digits:
        // SCAN_001 … SCAN_099.
        for (int i = 1; i < bmpCount; ++i)
            QFile::copy(first, QDir(arguments[2]).filePath(QStringLiteral("SCAN_%1.bmp").arg(i, 3, 10, QChar('0'))));
        return 0;
    }
    if (arguments.value(1) == QLatin1String("photos")) {
        // photos <source> <folder>: 1,000 JPEGs of 1600 × 1200
        VipsRuntime::ensure();
        const QString first = QDir(arguments[3]).filePath(QStringLiteral("IMG_0000.jpg"));
        // The top-left 1600 × 1200 of the source image is cropped and written as JPEG by
        // extension. Its 999 copies are numbered IMG_0001 … IMG_0999.
        vips::VImage::new_from_file(arguments[2].toUtf8().constData()).crop(0, 0, 1600, 1200).write_to_file(first.toUtf8().constData());
        for (int i = 1; i < 1000; ++i)
            QFile::copy(first, QDir(arguments[3]).filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QChar('0'))));
        return 0;
    }
    if (arguments.value(1) == QLatin1String("import")) {
        // The whole folder is passed as one URL. The exit status is 0 only if the task count
        // equals arguments[4] and every task is ready.
        const QList<ImageTask> tasks = ImageFiles::importURLs({QUrl::fromLocalFile(arguments[2])}, arguments[3]);
        const bool allReady = std::all_of(tasks.begin(), tasks.end(), [](const ImageTask &t) { return t.status == TaskStatus::ready; });
        return tasks.size() == arguments[4].toInt() && allReady ? 0 : 1;
    }
    if (arguments.value(1) == QLatin1String("run-bmps")) {
        // run-bmps [<runs>]: only the import of the BMPs, each run's figure shown
        QTemporaryDir root(QDir::temp().filePath(QStringLiteral("bench-results-XXXXXX")));
        // The run count defaults to 5 and is raised to at least 1, so median never sees an empty
        // list.
        measureBmpImport(self, root.path(), std::max(1, arguments.value(2, QStringLiteral("5")).toInt()), true);
        return 0;
    }
    // Any other first argument, or run without a vips path, prints usage and exits 2.
    if (arguments.value(1) != QLatin1String("run") || arguments.size() < 3) {
        std::fprintf(stderr, "usage: bench_results run <vips> | run-bmps [<runs>]\n");
        return 2;
    }
    const QString vips = arguments[2];
    // The XXXXXX in the template is replaced by a unique suffix. The folder and everything in it
    // go away when root is destroyed at return.
    QTemporaryDir root(QDir::temp().filePath(QStringLiteral("bench-results-XXXXXX")));
    const QString input = root.filePath(QStringLiteral("result-8192.png"));
    const QString out = root.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    std::printf("making inputs...\n");
    std::fflush(stdout);
    // Inputs are made by a child: a spawned child starts with its parent's
    // memory high-water mark, so the measuring process must stay small.
    runChild({self, QStringLiteral("make"), input, QStringLiteral("8192")});
    const auto clear = [&] { clearFolder(out); };
    // Each case gets three runs per tool, reported as medians, with the output folder cleared
    // after every run.
    constexpr int runs = 3;

    // The columns hold our seconds and MiB, vips' seconds and MiB, then the time and memory ratios
    // (ours / vips).
    std::printf("\n%-34s %9s %9s   %9s %9s   %6s %6s\n", "8192 x 8192 PNG result", "ours s", "ours MiB",
                "vips s", "vips MiB", "time", "memory");
    // Each case names a format for prepare, a DPI flag and a vips target. The target's extension,
    // and [Q=90] where given, set vips' output format and quality.
    const struct
    {
        const char *label;
        QString format;
        bool dpi;
        QString vipsTarget;
    } cases[] = {
        {"to PNG", QStringLiteral("png"), false, QStringLiteral("copy.png")},
        {"to PNG, 300 DPI", QStringLiteral("png"), true, QStringLiteral("copy.png")},
        {"to JPEG (Q 90)", QStringLiteral("jpg"), false, QStringLiteral("copy.jpg[Q=90]")},
        {"to JPEG (Q 90), 300 DPI", QStringLiteral("jpg"), true, QStringLiteral("copy.jpg[Q=90]")},
        {"original, 300 DPI (PNG rewrite)", QStringLiteral("original"), true, QStringLiteral("copy.png")},
    };
    for (const auto &entry : cases) {
        // Our output is always named o.png whatever the format, because clear empties the folder
        // between runs.
        const Sample ours = measure({self, QStringLiteral("prepare"), input, QDir(out).filePath(QStringLiteral("o.png")),
                                     entry.format, entry.dpi ? QStringLiteral("1") : QStringLiteral("0")},
                                    runs, clear);
        // libvips' command line reads with random access unless told; the same
        // streaming read as ours makes it the same work.
        const Sample theirs = measure({vips, QStringLiteral("copy"), input + QStringLiteral("[access=sequential]"),
                                       QDir(out).filePath(entry.vipsTarget)},
                                      runs, clear);
        // A ratio above 1 means ours took longer or peaked higher than vips copy.
        std::printf("%-34s %9.2f %9.1f   %9.2f %9.1f   %5.2fx %5.2fx\n", entry.label, ours.seconds, ours.peakMiB,
                    theirs.seconds, theirs.peakMiB, ours.seconds / theirs.seconds, ours.peakMiB / theirs.peakMiB);
        std::fflush(stdout);
    }

    // The 16384-pixel input is also made by a child and measured once per tool.
    const QString big = root.filePath(QStringLiteral("result-16384.png"));
    runChild({self, QStringLiteral("make"), big, QStringLiteral("16384")});
    const Sample huge = measure({self, QStringLiteral("prepare"), big, QDir(out).filePath(QStringLiteral("o.png")),
                                 QStringLiteral("png"), QStringLiteral("0")},
                                1, clear);
    const Sample hugeVips = measure({vips, QStringLiteral("copy"), big + QStringLiteral("[access=sequential]"),
                                     QDir(out).filePath(QStringLiteral("copy.png"))},
                                    1, clear);
    // 16384 × 16384 × 3 bytes / 1,048,576 = 768 MiB, the size of a whole 8-bit RGB bitmap, set
    // against the measured peaks.
    std::printf("\n16384 x 16384 PNG to PNG: %.2f s, peak %.1f MiB (a whole bitmap would be %.0f MiB); vips copy %.2f s, %.1f MiB\n",
                huge.seconds, huge.peakMiB, 16384.0 * 16384 * 3 / 1048576, hugeVips.seconds, hugeVips.peakMiB);
    // The large input is removed once it is measured.
    QFile::remove(big);

    // 1,000 JPEGs of 1600 × 1200 with EXIF, imported in place (headers only).
    const QString photos = root.filePath(QStringLiteral("photos"));
    QDir().mkpath(photos);
    // The photos come from the 8192-pixel input made earlier.
    runChild({self, QStringLiteral("photos"), input, photos});
    // No between function is passed, so nothing is cleared between the three import runs.
    const Sample imported = measure({self, QStringLiteral("import"), photos, root.filePath(QStringLiteral("imports")),
                                     QStringLiteral("1000")},
                                    runs);
    std::printf("import of 1,000 JPEGs: %.3f s, %.0f files/s, peak %.1f MiB\n", imported.seconds,
                1000 / imported.seconds, imported.peakMiB);
    std::fflush(stdout);
    QDir(photos).removeRecursively();

    // The BMP import runs last with the same three runs, printing only its summary line.
    measureBmpImport(self, root.path(), runs, false);
    return 0;
}
