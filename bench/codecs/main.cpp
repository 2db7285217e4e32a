// bench_codecs FERROX AVIFDEC VELLUP CWEBP
//
// Makes a 12-megapixel photo-like picture, stores it as PNG and as lossy AVIF in
// a temporary folder, then runs each program several times on it and prints the
// median wall time, the peak resident memory (from wait4) and the ratios against
// the reference tools. The reference runs alternate with ours so that drift in
// the machine's state affects both alike.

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

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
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

// Smooth gradients, soft shapes with edges and fine noise: compresses like a
// photograph rather than like a flat test card.
QImage photoLikePicture()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator random(20240601);
    for (int y = 0; y < kHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double fx = double(x) / kWidth;
            const double fy = double(y) / kHeight;
            double r = 120 + 90 * std::sin(fx * 6.1 + fy * 2.3);
            double g = 110 + 80 * std::cos(fy * 5.3 - fx * 1.7);
            double b = 100 + 70 * std::sin((fx + fy) * 4.7);
            const double dx = fx - 0.5;
            const double dy = fy - 0.45;
            if (dx * dx + dy * dy < 0.04)
                r = 255 - r, g = 200 - g * 0.5;
            if (int(x / 250 + y / 250) % 7 == 0)
                b = 255 - b;
            const int noise = int(random.bounded(17)) - 8;
            auto clamp = [](double v) { return std::clamp(int(v), 0, 255); };
            row[x] = qRgb(clamp(r + noise), clamp(g + noise), clamp(b + noise));
        }
    }
    return image;
}

bool writeAvif(const QImage &picture, const QString &path)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    avifImage *image = avifImageCreate(kWidth, kHeight, 8, AVIF_PIXEL_FORMAT_YUV420);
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

struct Comparison
{
    const char *name;
    std::vector<std::string> ours;
    std::vector<std::string> reference;
    std::string oursOutput;
    std::string referenceOutput;
};

void compare(const Comparison &c)
{
    std::vector<double> oursTimes, referenceTimes, oursCpu, referenceCpu, oursPeaks, referencePeaks;
    for (int i = 0; i < kRuns; ++i) {
        for (int which = 0; which < 2; ++which) {
            const bool oursFirst = i % 2 == 0;
            const bool isOurs = (which == 0) == oursFirst;
            const Sample s = run(isOurs ? c.ours : c.reference);
            if (s.status != 0) {
                std::printf("%s: %s exited with %d\n", c.name, isOurs ? "ours" : "reference", s.status);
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
    std::printf("%-18s %10s    %10s    %9s\n", "", "wall time", "CPU time", "peak");
    std::printf("%-18s %10.1f ms %10.1f ms %9.1f MiB\n", c.ours[0].substr(c.ours[0].rfind('/') + 1).c_str(), ot,
                oc, op);
    std::printf("%-18s %10.1f ms %10.1f ms %9.1f MiB\n",
                c.reference[0].substr(c.reference[0].rfind('/') + 1).c_str(), rt, rc, rp);
    std::printf("%-18s %10.2f x  %10.2f x  %9.2f x\n", "ratio", ot / rt, oc / rc, op / rp);
    const qint64 oursSize = QFileInfo(QString::fromStdString(c.oursOutput)).size();
    const qint64 referenceSize = QFileInfo(QString::fromStdString(c.referenceOutput)).size();
    std::printf("%-18s %10lld B  vs %lld B (%.2f x)\n\n", "output size", oursSize, referenceSize,
                double(oursSize) / double(referenceSize));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FERROX AVIFDEC VELLUP CWEBP\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("input.png"));
    const QString avif = dir.filePath(QStringLiteral("input.avif"));
    // The inputs are made in a child process. A child's peak memory as wait4
    // reports it includes what it inherited from this process at fork time, so
    // this process stays small.
    const pid_t maker = fork();
    if (maker == 0) {
        const QImage picture = photoLikePicture();
        _exit(picture.save(png, "PNG") && writeAvif(picture, avif) ? 0 : 1);
    }
    int makerStatus = 0;
    waitpid(maker, &makerStatus, 0);
    if (!WIFEXITED(makerStatus) || WEXITSTATUS(makerStatus) != 0) {
        std::fprintf(stderr, "cannot make the inputs\n");
        return 1;
    }
    auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)).toStdString(); };
    std::printf("inputs: %d x %d (%.1f megapixels); PNG %lld B, AVIF %lld B; %d runs each, medians\n\n", kWidth,
                kHeight, kWidth * kHeight / 1e6, QFileInfo(png).size(), QFileInfo(avif).size(), kRuns);

    std::printf("AVIF to PNG (both decoders with 2 threads)\n");
    compare({"ferrox",
             {argv[1], avif.toStdString(), at("ferrox.png")},
             {argv[2], "--jobs", "2", avif.toStdString(), at("avifdec.png")},
             at("ferrox.png"),
             at("avifdec.png")});

    std::printf("PNG to WebP at quality %s\n", kQuality);
    compare({"vellup",
             {argv[3], png.toStdString(), at("vellup.webp"), kQuality},
             {argv[4], "-q", kQuality, png.toStdString(), "-o", at("cwebp.webp")},
             at("vellup.webp"),
             at("cwebp.webp")});
    return 0;
}
