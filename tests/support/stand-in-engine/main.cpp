// Stand-in for waifu2x-ncnn-vulkan and realesrgan-ncnn-vulkan.
//
// It accepts exactly the argument vector the application passes to the
// program it is installed as (anything else: exit status 2), reads the input
// PNG and writes a PNG of the input's size times "-s" at "-o".
//
// Behaviour is chosen by the file "stand-in-mode" in the program's folder
// (one word; absent means "ok"):
//   ok           write the scaled image, exit 0
//   fail         write the log text, exit 3
//   fail-first   like "fail" with "-t 0", like "ok" with "-t 128"
//   hang         wait until a signal ends the process
//   ignore-term  like "hang", but SIGTERM is ignored (only SIGKILL ends it)
//   no-output    exit 0 without writing anything
//   wrong-size   write an image one pixel wider than asked, exit 0
// The log text for "fail" is the content of "stand-in-log" in the same folder
// when it exists, else one short line.
//
// Every start appends one line to "stand-in-calls.txt" in the same folder,
// after its signal handling is in place: the pid, the working folder and the
// arguments, separated by tab characters.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void record(const QString &folder, const QStringList &arguments)
{
    QByteArray line = QByteArray::number(static_cast<qint64>(::getpid())) + '\t' + QDir::currentPath().toUtf8();
    for (const QString &argument : arguments)
        line += '\t' + argument.toUtf8();
    line += '\n';
    // One write with O_APPEND: lines of concurrent runs do not interleave.
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/stand-in-calls.txt")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
        ::close(fd);
    }
}

// Checks the vector: -i IN -o OUT -s {2|4} -n N -m MODELS -j 1:1:1 -t {0|128}.
bool valid(const QStringList &a, const QString &program, const QString &folder)
{
    if (a.size() != 14)
        return false;
    const QStringList flags = {QStringLiteral("-i"), QStringLiteral("-o"), QStringLiteral("-s"), QStringLiteral("-n"),
                               QStringLiteral("-m"), QStringLiteral("-j"), QStringLiteral("-t")};
    for (int i = 0; i < flags.size(); ++i) {
        if (a[2 * i] != flags[i])
            return false;
    }
    const QString scale = a[5];
    if (scale != QStringLiteral("2") && scale != QStringLiteral("4"))
        return false;
    if (a[11] != QStringLiteral("1:1:1"))
        return false;
    if (a[13] != QStringLiteral("0") && a[13] != QStringLiteral("128"))
        return false;
    if (program == QStringLiteral("waifu2x-ncnn-vulkan")) {
        const QStringList noises = {QStringLiteral("-1"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                    QStringLiteral("3")};
        return noises.contains(a[7]) && a[9] == folder + QStringLiteral("/models-upconv_7_photo");
    }
    if (program == QStringLiteral("realesrgan-ncnn-vulkan")) {
        const QString model = scale == QStringLiteral("2") ? QStringLiteral("realesr-animevideov3")
                                                           : QStringLiteral("realesrgan-x4plus-anime");
        return a[7] == model && a[9] == folder + QStringLiteral("/models");
    }
    return false;
}

void hang()
{
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The application starts the engine by its full path: its folder is the
    // engine folder, exactly as the application names it in "-m".
    const QFileInfo self(QString::fromLocal8Bit(argv[0]));
    const QString folder = self.path();
    const QString program = self.fileName();
    const QString mode = QString::fromUtf8(readText(folder + QStringLiteral("/stand-in-mode"))).trimmed();

    if (mode == QStringLiteral("ignore-term"))
        std::signal(SIGTERM, SIG_IGN);
    record(folder, arguments);

    if (!valid(arguments, program, folder)) {
        std::fprintf(stderr, "stand-in: unexpected arguments\n");
        return 2;
    }
    const QString input = arguments[1];
    const QString output = arguments[3];
    const int scale = arguments[5].toInt();
    const bool retry = arguments[13] == QStringLiteral("128");

    if (mode == QStringLiteral("hang") || mode == QStringLiteral("ignore-term"))
        hang();
    if (mode == QStringLiteral("fail") || (mode == QStringLiteral("fail-first") && !retry)) {
        QByteArray text = readText(folder + QStringLiteral("/stand-in-log"));
        if (text.isEmpty())
            text = "stand-in: failing as asked\n";
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
        return 3;
    }
    if (mode == QStringLiteral("no-output"))
        return 0;

    QImageReader reader(input);
    const QSize size = reader.size();
    if (!size.isValid()) {
        std::fprintf(stderr, "stand-in: cannot read %s\n", qPrintable(input));
        return 4;
    }
    const int extra = mode == QStringLiteral("wrong-size") ? 1 : 0;
    QImage image(size.width() * scale + extra, size.height() * scale, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "stand-in: cannot write %s\n", qPrintable(output));
        return 5;
    }
    std::printf("stand-in: wrote %dx%d\n", image.width(), image.height());
    return 0;
}
