// bench_codecs FERROX AVIFDEC VELLUP CWEBP
//
// Makes photo-like pictures (fractal texture with edges, like a landscape
// photograph rather than a flat test card), stores them as PNG and as lossy
// AVIF in a temporary folder, then runs each program several times on them and
// prints the median wall time, the peak resident memory (from wait4), the
// output sizes and the ratios against the reference tools:
//   - ferrox against avifdec at avifdec's own PNG compression and at ferrox's
//     zlib level (3), opaque and with alpha, 12 megapixels;
//   - vellup against cwebp -q 90 at 1, 12 and 48 megapixels.
// The reference runs alternate with ours so that drift in the machine's state
// affects both alike, and the load average is printed beside every figure: a
// loaded machine hides differences.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <avif/avif.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr const char *kQuality = "90";

struct Sample
{
    double milliseconds = 0;
    double cpuMilliseconds = 0;
    long peakKiB = 0;
    int status = -1;
};

Sample run(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One octave of value noise: a random lattice every `cell` pixels,
// interpolated smoothly in between.
class Lattice
{
public:
    Lattice(int width, int height, int cell, quint32 seed)
        : m_cell(cell), m_columns(width / cell + 2), m_rows(height / cell + 2)
    {
        QRandomGenerator random(seed);
        m_values.resize(std::size_t(m_columns) * std::size_t(m_rows));
        for (float &v : m_values)
            v = float(random.generateDouble()) - 0.5f;
    }
    float at(int x, int y) const
    {
        const int cx = x / m_cell, cy = y / m_cell;
        const float fx = smooth(float(x % m_cell) / float(m_cell)), fy = smooth(float(y % m_cell) / float(m_cell));
        const float a = value(cx, cy), b = value(cx + 1, cy), c = value(cx, cy + 1), d = value(cx + 1, cy + 1);
        return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
    }

private:
    static float smooth(float t) { return t * t * (3 - 2 * t); }
    float value(int x, int y) const { return m_values[std::size_t(y) * std::size_t(m_columns) + std::size_t(x)]; }
    int m_cell, m_columns, m_rows;
    std::vector<float> m_values;
};

// A photo-like picture: fractal texture (octaves of value noise from coarse to
// single-pixel grain) shading a sky-to-ground colour ramp, with a horizon and
// shapes whose edges are sharp, as in a landscape photograph. With `alpha`, the
// alpha follows a soft fractal mask with fully clear and fully opaque regions.
QImage photoLikePicture(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::vector<Lattice> octaves;
    int cell = std::max(width, height) / 3;
    for (quint32 seed = 1; cell >= 2; ++seed, cell /= 2)
        octaves.emplace_back(width, height, cell, seed);
    const Lattice mask(width, height, std::max(8, width / 6), 99);
    QRandomGenerator grain(20240601);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double fy = double(y) / height;
        for (int x = 0; x < width; ++x) {
            float texture = 0, weight = 1;
            for (const Lattice &octave : octaves) {
                texture += octave.at(x, y) * weight;
                weight *= 0.6f;
            }
            const double fx = double(x) / width;
            const bool ground = fy > 0.55 + 0.08 * std::sin(fx * 9.0) + texture * 0.05;
            double r, g, b;
            if (ground) {
                r = 90 + 160 * texture, g = 110 + 150 * texture, b = 60 + 90 * texture;
            } else {
                r = 120 + 70 * fy + 60 * texture, g = 160 + 50 * fy + 60 * texture, b = 230 - 30 * fy + 40 * texture;
            }
            const double dx = fx - 0.3, dy = fy - 0.4;
            if (dx * dx + dy * dy < 0.01) // a bright disc with a hard edge
                r = 250, g = 235 + 20 * texture, b = 200;
            const int noise = int(grain.bounded(9)) - 4;
            auto clamp = [](double v) { return std::clamp(int(v), 0, 255); };
            int a = 255;
            if (alpha)
                a = clamp((mask.at(x, y) + 0.1) * 900 + 128);
            row[x] = qRgba(clamp(r + noise), clamp(g + noise), clamp(b + noise), a);
        }
    }
    return image;
}

bool writeAvif(const QImage &picture, const QString &path)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    avifImage *image = avifImageCreate(uint32_t(picture.width()), uint32_t(picture.height()), 8, AVIF_PIXEL_FORMAT_YUV420);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = const_cast<uint8_t *>(rgba.constBits());
    rgb.rowBytes = uint32_t(rgba.bytesPerLine());
    bool ok = avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK;
    avifEncoder *encoder = avifEncoderCreate();
    encoder->speed = 9;
    encoder->maxThreads = 8;
    encoder->minQuantizer = 10;
    encoder->maxQuantizer = 30;
    avifRWData output = AVIF_DATA_EMPTY;
    ok = ok && avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK;
    if (ok) {
        QFile file(path);
        ok = file.open(QIODevice::WriteOnly) &&
             file.write(reinterpret_cast<const char *>(output.data), qint64(output.size)) == qint64(output.size);
    }
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return ok;
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? (fields[0] + ' ' + fields[1] + ' ' + fields[2]).toStdString() : "unknown";
}

struct Comparison
{
    std::string title;
    std::vector<std::string> ours;
    std::vector<std::string> reference;
    std::string oursOutput;
    std::string referenceOutput;
    int runs = kRuns;
};

std::string programName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

void compare(const Comparison &c)
{
    std::vector<double> oursTimes, referenceTimes, oursCpu, referenceCpu, oursPeaks, referencePeaks;
    const std::string loadBefore = loadAverage();
    for (int i = 0; i < c.runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            const bool oursFirst = i % 2 == 0;
            const bool isOurs = (which == 0) == oursFirst;
            const Sample s = run(isOurs ? c.ours : c.reference);
            if (s.status != 0) {
                std::printf("%s: %s exited with %d\n", c.title.c_str(), isOurs ? "ours" : "reference", s.status);
                std::exit(1);
            }
            (isOurs ? oursTimes : referenceTimes).push_back(s.milliseconds);
            (isOurs ? oursCpu : referenceCpu).push_back(s.cpuMilliseconds);
            (isOurs ? oursPeaks : referencePeaks).push_back(double(s.peakKiB));
        }
    }
    const double ot = median(oursTimes), rt = median(referenceTimes);
    const double oc = median(oursCpu), rc = median(referenceCpu);
    const double op = median(oursPeaks) / 1024, rp = median(referencePeaks) / 1024;
    const qint64 oursSize = QFileInfo(QString::fromStdString(c.oursOutput)).size();
    const qint64 referenceSize = QFileInfo(QString::fromStdString(c.referenceOutput)).size();
    std::printf("%s  (load %s -> %s, %d runs each, medians)\n", c.title.c_str(), loadBefore.c_str(),
                loadAverage().c_str(), c.runs);
    std::printf("  %-16s %10s    %10s    %9s    %12s\n", "", "wall time", "CPU time", "peak", "output");
    std::printf("  %-16s %10.1f ms %10.1f ms %9.1f MiB %12lld B\n", programName(c.ours[0]).c_str(), ot, oc, op,
                oursSize);
    std::printf("  %-16s %10.1f ms %10.1f ms %9.1f MiB %12lld B\n", programName(c.reference[0]).c_str(), rt, rc, rp,
                referenceSize);
    std::printf("  %-16s %10.2f x  %10.2f x  %9.2f x   %11.3f x\n\n", "ratio", ot / rt, oc / rc, op / rp,
                double(oursSize) / double(referenceSize));
}

// Makes the inputs in a child process: a child's peak memory as wait4 reports
// it includes what it inherited from this process at fork time, so this
// process stays small.
bool makeInputs(int width, int height, bool alpha, const QString &png, const QString &avif)
{
    const pid_t maker = fork();
    if (maker == 0) {
        const QImage picture = photoLikePicture(width, height, alpha);
        const bool ok = (png.isEmpty() || picture.save(png, "PNG")) && (avif.isEmpty() || writeAvif(picture, avif));
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FERROX AVIFDEC VELLUP CWEBP\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    auto at = [&](const QString &name) { return dir.filePath(name).toStdString(); };
    std::printf("machine: %ld processors online, load %s\n\n", sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str());

    // AVIF to PNG, 12 megapixels, opaque and with alpha.
    for (const bool alpha : {false, true}) {
        const QString tag = alpha ? QStringLiteral("alpha") : QStringLiteral("opaque");
        const QString avif = dir.filePath(tag + QStringLiteral(".avif"));
        if (!makeInputs(4000, 3000, alpha, {}, avif)) {
            std::fprintf(stderr, "cannot make the AVIF input\n");
            return 1;
        }
        const std::string in = avif.toStdString();
        const std::string ours = at(tag + QStringLiteral("-ferrox.png"));
        std::printf("== AVIF to PNG, 4000 x 3000, %s (AVIF %lld B); both decoders with 2 threads\n\n",
                    alpha ? "with alpha" : "opaque", QFileInfo(avif).size());
        compare({"ferrox vs avifdec at its own PNG compression", {argv[1], in, ours},
                 {argv[2], "--jobs", "2", in, at(tag + QStringLiteral("-avifdec.png"))}, ours,
                 at(tag + QStringLiteral("-avifdec.png"))});
        compare({"ferrox vs avifdec at ferrox's zlib level 3", {argv[1], in, ours},
                 {argv[2], "--jobs", "2", "--png-compress", "3", in, at(tag + QStringLiteral("-avifdec3.png"))}, ours,
                 at(tag + QStringLiteral("-avifdec3.png"))});
        QFile::remove(avif);
    }

    // PNG to WebP at 1, 12 and 48 megapixels.
    const struct
    {
        int width, height, runs;
    } sizes[] = {{1155, 866, kRuns}, {4000, 3000, kRuns}, {8000, 6000, 3}};
    for (const auto &size : sizes) {
        const QString png = dir.filePath(QStringLiteral("input-%1.png").arg(size.width));
        if (!makeInputs(size.width, size.height, false, png, {})) {
            std::fprintf(stderr, "cannot make the PNG input\n");
            return 1;
        }
        const std::string in = png.toStdString();
        std::printf("== PNG to WebP at quality %s, %d x %d (%.1f megapixels, PNG %lld B)\n\n", kQuality, size.width,
                    size.height, size.width * double(size.height) / 1e6, QFileInfo(png).size());
        const std::string ours = at(QStringLiteral("vellup.webp")), reference = at(QStringLiteral("cwebp.webp"));
        compare({"vellup vs cwebp", {argv[3], in, ours, kQuality}, {argv[4], "-q", kQuality, in, "-o", reference},
                 ours, reference, size.runs});
        QFile a(QString::fromStdString(ours)), b(QString::fromStdString(reference));
        const bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
        std::printf("  output bytes %s\n\n", same ? "identical" : "DIFFER");
        QFile::remove(png);
    }
    return 0;
}
