/*
 * Tests the vellup converter by running it as a separate process, and also calls two of its
 * library functions, parseQuality and unpremultiplyRGBA, directly. Each test writes its inputs
 * into the shared temporary folder m_dir and runs the program with an input path, an output path
 * and a quality text. It then checks three things: the exit status, the WebP read back through
 * libwebp, and what was left on the file system. The statuses these tests expect are 0 on success,
 * 2 for refused arguments, 3 for an unreadable input, 4 for an oversized side and 7 when the
 * output cannot be written.
 */
#include "Quality.h"
#include "TestSupport.h"
#include "Unpremultiply.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <webp/decode.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace korvel;

namespace {

int runVellup(const QStringList &arguments, QByteArray *streams = nullptr)
{
    QProcess process;
    // Merging the two channels lets callers check with one isEmpty that the program printed
    // nothing at all.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(test::resourcesPath(QStringLiteral("WebP/vellup")), arguments);
    // A run that takes longer than two minutes or crashes gives -1, which no exit status the tests
    // expect can equal.
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (streams)
        *streams = process.readAll();
    return process.exitCode();
}

// Decodes WebP bytes to straight RGBA; a null image when they are not one.
QImage decodeWebPBytes(const QByteArray &bytes)
{
    int width = 0;
    int height = 0;
    uint8_t *rgba =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), &width, &height);
    if (!rgba)
        return {};
    // The QImage only wraps libwebp's buffer with a stride of four bytes per pixel, so copy() must
    // take the pixels before WebPFree releases that buffer.
    QImage image = QImage(rgba, width, height, width * 4, QImage::Format_RGBA8888).copy();
    WebPFree(rgba);
    return image;
}

QImage decodeWebP(const QString &path)
{
    return decodeWebPBytes(test::readFile(path));
}

// A JPEG of image whose EXIF orientation tag (6) asks viewers for a quarter turn.
QByteArray jpegWithOrientation(const QImage &image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG"))
        return {};
    // TIFF header (big-endian), one IFD entry: 0x0112 SHORT 1 = 6, no next IFD.
    const QByteArray tiff = QByteArray::fromHex("4d4d002a00000008"
                                                "0001"
                                                "011200030000000100060000"
                                                "00000000");
    // The APP1 payload is the Exif identifier followed by two zero bytes, and then the TIFF data.
    const QByteArray payload = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
    QByteArray segment = QByteArray::fromHex("ffe1");
    // The big-endian length field counts its own two bytes plus the payload, but not the marker.
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    // The first two bytes are the JPEG start-of-image marker, so the EXIF segment is placed right
    // after it.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A character device like /dev/null (1, 3) or /dev/full (1, 7), made in
// `folder` where the system allows it, so that a program that wrongly replaces
// its output destroys only this copy. Where a node cannot be made or opened
// there, the system's own device.
QString deviceNode(const QString &folder, const QString &name, unsigned minor)
{
    const QString copy = folder + QLatin1Char('/') + name;
    // Making a character device usually needs privilege, so this commonly fails and the system
    // device is used instead.
    if (::mknod(QFile::encodeName(copy).constData(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
        QFile probe(copy);
        // A node can be made yet still fail to open, for example on a nodev mount, so an unusable
        // copy is removed again.
        if (probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return copy;
        QFile::remove(copy);
    }
    return QStringLiteral("/dev/") + name;
}

bool isCharacterDevice(const QString &path)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link to a device does not count; the name itself
    // must still be the device node.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

} // namespace

class VellupTest : public QObject
{
    Q_OBJECT

private:
    // This folder is shared by every test function and row and lives as long as the test object,
    // so names reused across rows are overwritten.
    QTemporaryDir m_dir;

    QString writePng(const QString &name, const QImage &image)
    {
        const QString path = m_dir.filePath(name);
        // A failed save stops the whole run, because every later check would otherwise test a
        // missing input.
        if (!image.save(path, "PNG"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString output(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // Removing any file left by an earlier row means the existence checks reflect only the
        // coming run.
        QFile::remove(path);
        return path;
    }

private Q_SLOTS:
    void qualityMustBeADecimalFrom0To100_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected"); // -1: refused
        // Accepted texts must be plain decimals from 0 to 100, optionally with a fraction or
        // exponent; 9.5e1 gives 95.
        QTest::newRow("0") << "0" << 0.0;
        QTest::newRow("100") << "100" << 100.0;
        QTest::newRow("100.0") << "100.0" << 100.0;
        QTest::newRow("92.0, as the application sends it") << "92.0" << 92.0;
        QTest::newRow("exponent") << "9.5e1" << 95.0;
        // Refused are trailing or leading characters, including spaces, along with nan, inf,
        // hexadecimal, empty text and values outside 0 to 100.
        QTest::newRow("letter after the number") << "90x" << -1.0;
        QTest::newRow("nan") << "nan" << -1.0;
        QTest::newRow("inf") << "inf" << -1.0;
        QTest::newRow("-1") << "-1" << -1.0;
        QTest::newRow("100.5") << "100.5" << -1.0;
        QTest::newRow("word") << "high" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
        QTest::newRow("space before") << " 90" << -1.0;
        QTest::newRow("space after") << "90 " << -1.0;
        QTest::newRow("hexadecimal") << "0x10" << -1.0;
    }

    void qualityMustBeADecimalFrom0To100()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        // The text goes in as a UTF-8 C string, which is the form the program receives its third
        // argument in.
        const std::optional<float> quality = vellup::parseQuality(text.toUtf8().constData());
        QCOMPARE(quality.has_value(), expected >= 0);
        if (quality)
            QCOMPARE(double(*quality), expected);

        // The program refuses the same texts before it reads anything.
        const QString input = writePng(QStringLiteral("q.png"), QImage(4, 4, QImage::Format_RGB32));
        const QString target = output(QStringLiteral("q.webp"));
        QByteArray streams;
        const int status = runVellup({input, target, text}, &streams);
        // The same text run through the program must give status 2 when refused and 0 when
        // accepted, so the program and parseQuality agree.
        QCOMPARE(status, expected >= 0 ? 0 : 2);
        QCOMPARE(QFile::exists(target), expected >= 0);
        // Neither an accepted nor a refused quality may print anything to stdout or stderr.
        QVERIFY(streams.isEmpty());
    }

    void unpremultipliesByTheRoundedQuotient_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("expected");
        QTest::newRow("transparent keeps its zero colour") << 0 << 0 << 0;
        // With alpha 0 there is nothing to divide by, so the colour is left as it is, here 17.
        QTest::newRow("transparent keeps any colour") << 17 << 0 << 17;
        QTest::newRow("opaque unchanged") << 200 << 255 << 200;
        // 64 × 255 / 128 = 127.5, which rounds to 128.
        QTest::newRow("half transparent") << 64 << 128 << 128;
        // 127 × 255 / 254 = 127.5, which also rounds up to 128.
        QTest::newRow("rounds to nearest") << 127 << 254 << 128;
        // 1 × 255 / 1 = 255, the largest result alpha 1 allows.
        QTest::newRow("smallest alpha") << 1 << 1 << 255;
        // 200 × 255 / 10 = 5100, which is clamped to 255.
        QTest::newRow("limited to 255") << 200 << 10 << 255;
        QTest::newRow("zero colour") << 0 << 77 << 0;
    }

    void unpremultipliesByTheRoundedQuotient()
    {
        QFETCH(int, value);
        QFETCH(int, alpha);
        QFETCH(int, expected);
        // The second pixel is opaque with channels of 9; it must come out unchanged while the
        // first pixel is converted.
        std::uint8_t pixels[8] = {std::uint8_t(value), std::uint8_t(value), std::uint8_t(value), std::uint8_t(alpha),
                                  9, 9, 9, 255};
        vellup::unpremultiplyRGBA(pixels, 2, 1, sizeof pixels);
        QCOMPARE(int(pixels[0]), expected);
        QCOMPARE(int(pixels[1]), expected);
        QCOMPARE(int(pixels[2]), expected);
        // Only colour channels change; alpha is kept exactly.
        QCOMPARE(int(pixels[3]), alpha);
        QCOMPARE(int(pixels[4]), 9);
    }

    void sidesAreLimitedTo16383_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("status");
        // 16383 is the largest side a WebP image can have; one row per direction tests width and
        // height separately.
        QTest::newRow("16383 wide") << QSize(16383, 1) << 0;
        QTest::newRow("16383 tall") << QSize(2, 16383) << 0;
        QTest::newRow("16384 wide") << QSize(16384, 1) << 4;
        QTest::newRow("16384 tall") << QSize(1, 16384) << 4;
    }

    void sidesAreLimitedTo16383()
    {
        QFETCH(QSize, size);
        QFETCH(int, status);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString input = writePng(QStringLiteral("side.png"), image);
        const QString target = output(QStringLiteral("side.webp"));
        QCOMPARE(runVellup({input, target, QStringLiteral("80.0")}), status);
        // An accepted image must decode at exactly its input size, and a refused one (status 4)
        // must leave no output file behind.
        if (status == 0)
            QCOMPARE(decodeWebP(target).size(), size);
        else
            QVERIFY(!QFile::exists(target));
    }

    void encodesTheStoredPixels_data()
    {
        QTest::addColumn<QString>("quality");
        QTest::newRow("quality 0") << "0";
        QTest::newRow("quality 100") << "100";
    }

    void encodesTheStoredPixels()
    {
        // Qualities 0 and 100 cover both ends of the range, and either one must keep the stored
        // orientation.
        QFETCH(QString, quality);
        // A JPEG whose orientation tag asks for a quarter turn: the pixels are
        // encoded as stored, not turned.
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(QColor(30, 140, 200));
        const QString input = m_dir.filePath(QStringLiteral("turned.jpg"));
        test::writeFile(input, jpegWithOrientation(image));
        QImageReader viewer(input);
        viewer.setAutoTransform(true);
        // Qt's reader, told to apply the transform, turns 40 × 20 into 20 × 40, which proves the
        // tag is present and readable.
        QCOMPARE(viewer.read().size(), QSize(20, 40)); // the tag is there
        const QString target = output(QStringLiteral("turned.webp"));

        QCOMPARE(runVellup({input, target, quality}), 0);
        const QImage written = decodeWebP(target);
        // The program's output stays 40 × 20, so it ignores the orientation tag.
        QCOMPARE(written.size(), QSize(40, 20));
        const QColor centre = written.pixelColor(20, 10);
        // A tolerance of 16 per channel leaves room for JPEG loss followed by WebP loss at quality
        // 0.
        QVERIFY2(qAbs(centre.red() - 30) < 16 && qAbs(centre.green() - 140) < 16 && qAbs(centre.blue() - 200) < 16,
                 qPrintable(centre.name()));
    }

    // Opaque PNGs of every layout give exactly the bytes of the reference
    // encoder at the same quality (cwebp -q 90, from the webp package).
    void opaquePngsEncodeAsTheReferenceEncoder_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("8-bit RGB") << int(QImage::Format_RGB32);
        QTest::newRow("grey") << int(QImage::Format_Grayscale8);
        QTest::newRow("16-bit RGB") << int(QImage::Format_RGBX64);
        QTest::newRow("palette") << int(QImage::Format_Indexed8);
    }
    void opaquePngsEncodeAsTheReferenceEncoder()
    {
        QFETCH(int, format);
        const QString cwebp = QStandardPaths::findExecutable(QStringLiteral("cwebp"));
        // Without the reference encoder there is nothing to compare against, so the row is skipped
        // rather than failed.
        if (cwebp.isEmpty())
            QSKIP("cwebp is not installed");
        QImage picture(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 2 + y, (x * y) % 256, 255 - y * 3));
        const QImage image = format == QImage::Format_Indexed8
            ? picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
            : picture.convertToFormat(QImage::Format(format));
        const QString input = writePng(QStringLiteral("layout.png"), image);
        const QString ours = output(QStringLiteral("ours.webp"));
        const QString reference = output(QStringLiteral("reference.webp"));
        QCOMPARE(runVellup({input, ours, QStringLiteral("90")}), 0);
        QCOMPARE(QProcess::execute(cwebp, {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("90"), input,
                                           QStringLiteral("-o"), reference}),
                 0);
        // The comparison is byte for byte, so any difference in encoder settings or pixel
        // conversion fails it.
        QVERIFY(test::readFile(ours) == test::readFile(reference));
    }

    void keepsTranslucency_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::newRow("32-bit pixels") << false;
        QTest::newRow("palette with alpha") << true;
    }

    void keepsTranslucency()
    {
        QFETCH(bool, indexed);
        QImage image(16, 16, indexed ? QImage::Format_Indexed8 : QImage::Format_RGBA8888);
        if (indexed) {
            // A one-entry palette whose colour has alpha 128 makes the PNG store translucency in
            // its palette rather than per pixel.
            image.setColorTable({qRgba(255, 0, 0, 128)});
            image.fill(0);
        } else {
            // A tolerance of 2 on alpha allows for rounding during premultiplication and its
            // reverse.
            image.fill(QColor(255, 0, 0, 128));
        }
        const QString input = writePng(QStringLiteral("translucent.png"), image);
        const QString target = output(QStringLiteral("translucent.webp"));
        QCOMPARE(runVellup({input, target, QStringLiteral("100")}), 0);
        const QColor centre = decodeWebP(target).pixelColor(8, 8);
        // Straight colour again after the round trip through premultiplied alpha.
        QVERIFY2(centre.red() > 240 && centre.green() < 16 && qAbs(centre.alpha() - 128) <= 2,
                 qPrintable(centre.name(QColor::HexArgb)));
    }

    void convertsColoursToSRGB()
    {
        const QColor p3Colour(200, 100, 50);
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(p3Colour);
        // Tagging the image as Display P3 makes the PNG carry that colour space, so the program
        // must convert rather than copy the values.
        image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        const QString input = writePng(QStringLiteral("p3.png"), image);
        // The expected sRGB colour is computed by Qt's own conversion of the same pixels.
        const QColor srgb = image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb)).pixelColor(0, 0);
        // This guards against a pass that only means P3 and sRGB happened to agree for this
        // colour.
        QVERIFY(qAbs(srgb.red() - p3Colour.red()) > 10); // the two really differ

        const QString target = output(QStringLiteral("p3.webp"));
        QCOMPARE(runVellup({input, target, QStringLiteral("100")}), 0);
        const QColor centre = decodeWebP(target).pixelColor(16, 16);
        // A tolerance of 4 per channel allows for differences between Qt's conversion and the
        // program's.
        QVERIFY2(qAbs(centre.red() - srgb.red()) <= 4 && qAbs(centre.green() - srgb.green()) <= 4 &&
                     qAbs(centre.blue() - srgb.blue()) <= 4,
                 qPrintable(centre.name() + QLatin1Char(' ') + srgb.name()));
    }

    // The output is written where its name leads: through a symbolic link
    // (which stays a link), into an existing file (which keeps its mode), and
    // into a device as it is, never replaced by a regular file.
    void outputIsWrittenWhereItsNameLeads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("link to an existing file") << "link" << 0;
        QTest::newRow("relative link to nothing yet") << "dangling link" << 0;
        QTest::newRow("existing file of mode 0640") << "file" << 0;
        QTest::newRow("null device") << "null" << 0;
        // Writes to the full device fail for lack of space, so that row expects status 7 and the
        // device must still exist afterwards.
        QTest::newRow("full device") << "full" << 7;
    }
    void outputIsWrittenWhereItsNameLeads()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor(200, 60, 20));
        const QString input = writePng(QStringLiteral("where.png"), image);
        // Each row gets its own folder, so the scan for hidden leftovers sees only what this run
        // made.
        QTemporaryDir dir;
        const QString folder = dir.path();
        QString output = folder + QStringLiteral("/out.webp");
        QString written; // the file that must end up holding the WebP
        if (kind == QLatin1String("link")) {
            written = folder + QStringLiteral("/target.webp");
            test::writeFile(written, "old bytes");
            // QFile::link(target, name) makes the output name a link to written, which already
            // holds other bytes.
            QVERIFY(QFile::link(written, output));
        } else if (kind == QLatin1String("dangling link")) {
            QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
            written = folder + QStringLiteral("/sub/new.webp");
            // The link target is relative and does not exist yet, so it resolves against the
            // link's folder, to sub/new.webp.
            QCOMPARE(::symlink("sub/new.webp", QFile::encodeName(output).constData()), 0);
        } else if (kind == QLatin1String("file")) {
            written = output;
            test::writeFile(output, "old bytes");
            // The mode 0640 set here must survive the write; a replaced file would get a new mode.
            QCOMPARE(::chmod(QFile::encodeName(output).constData(), 0640), 0);
        } else {
            // Minor 7 is the full device and minor 3 the null device.
            output = deviceNode(folder, kind, kind == QLatin1String("full") ? 7 : 3);
        }

        QCOMPARE(runVellup({input, output, QStringLiteral("90")}), status);

        // For device rows written stays empty, since there is no file to decode.
        if (!written.isEmpty())
            QCOMPARE(decodeWebP(written).size(), QSize(8, 8));
        if (kind.endsWith(QLatin1String("link"))) {
            QVERIFY(QFileInfo(output).isSymLink());
            // symLinkTarget returns the resolved absolute path, which is why even the relative
            // link compares equal to written.
            QCOMPARE(QFileInfo(output).symLinkTarget(), written);
        }
        if (kind == QLatin1String("file")) {
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(output).constData(), &info), 0);
            // Only the permission bits are compared; the file-type bits are masked off.
            QCOMPARE(info.st_mode & 07777, mode_t(0640));
        }
        if (kind == QLatin1String("null") || kind == QLatin1String("full"))
            QVERIFY(isCharacterDevice(output));
        // No hidden replacement is left anywhere it could have been made.
        for (const QString &place : {folder, folder + QStringLiteral("/sub")})
            for (const QString &name : QDir(place).entryList(QDir::Files | QDir::Hidden | QDir::System))
                QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    // A name that stands for one of the caller's descriptors (/dev/stdout,
    // /dev/fd/N, /proc/self/fd/N) leads where that descriptor does, also
    // when a non-PNG input is handed over to vellup-general: into the file
    // the stream was redirected to, into a pipe, into a file that only the
    // descriptor still reaches.
    // A name that stands for a caller's descriptor is written through that
    // descriptor, whatever it leads to: the caller finds the bytes where the
    // descriptor points (after what it appends to), never a file replaced
    // under it.
    void outputMayNameACallersDescriptor_data()
    {
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("input");
        QTest::newRow("stdout to a file") << "stdout file" << "/dev/stdout" << "png";
        QTest::newRow("fd 1 to a file") << "stdout file" << "/dev/fd/1" << "png";
        QTest::newRow("proc fd 1 to a file") << "stdout file" << "/proc/self/fd/1" << "png";
        QTest::newRow("stderr to a file") << "stderr file" << "/dev/stderr" << "png";
        QTest::newRow("stdout to a file, general reader") << "stdout file" << "/dev/stdout" << "jpeg";
        QTest::newRow("stdout to a pipe") << "stdout pipe" << "/dev/stdout" << "png";
        QTest::newRow("stdout to a pipe, general reader") << "stdout pipe" << "/dev/stdout" << "jpeg";
        QTest::newRow("fd 3 to a file") << "fd 3 file" << "/dev/fd/3" << "png";
        QTest::newRow("fd 3 to a removed file") << "fd 3 removed" << "/dev/fd/3" << "png";
        QTest::newRow("stdout appended to a file") << "stdout appended file" << "/dev/stdout" << "png";
        QTest::newRow("stdout appended to a file, general reader") << "stdout appended file" << "/dev/stdout" << "jpeg";
        QTest::newRow("proc fd 3 appended to a file") << "fd 3 appended file" << "/proc/self/fd/3" << "png";
        QTest::newRow("a link to stdout, appended") << "stdout appended file" << "link" << "png";
        QTest::newRow("fd 3 read back by the caller") << "fd 3 read back" << "/dev/fd/3" << "png";
        QTest::newRow("fd 3 read back, general reader") << "fd 3 read back" << "/dev/fd/3" << "jpeg";
    }
    void outputMayNameACallersDescriptor()
    {
        QFETCH(QString, redirect);
        QFETCH(QString, output);
        QFETCH(QString, input);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor(30, 160, 90));
        const QString source = m_dir.filePath(QStringLiteral("descriptor.") + input);
        // The input column is both the file suffix and the format name handed to Qt, so the jpeg
        // rows send a non-PNG input.
        QVERIFY(image.save(source, input.toLatin1().constData()));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("redirected.webp"));
        const QString vellup = test::resourcesPath(QStringLiteral("WebP/vellup"));
        QStringList expectedEntries;
        if (output == QLatin1String("link")) {
            // A link of the user's that leads to a descriptor's name.
            output = dir.filePath(QStringLiteral("link.webp"));
            // This link leads to /dev/stdout, so the program must follow it and still reach the
            // caller's redirected stream.
            QVERIFY(QFile::link(QStringLiteral("/dev/stdout"), output));
            expectedEntries << QStringLiteral("link.webp");
        }
        const bool appends = redirect.contains(QLatin1String("appended"));
        // In appending rows the earlier bytes must remain in front, with the WebP right after
        // them.
        const QByteArray earlier = appends ? QByteArray("earlier content\n") : QByteArray();
        if (appends)
            test::writeFile(file, earlier);

        QProcess process;
        if (redirect == QLatin1String("stdout file") || redirect == QLatin1String("stdout appended file")) {
            // Append mode opens the file for appending, so bytes written through stdout land after
            // the earlier content.
            process.setStandardOutputFile(file, appends ? QIODevice::Append : QIODevice::Truncate);
            process.start(vellup, {source, output, QStringLiteral("80")});
        } else if (redirect == QLatin1String("stderr file")) {
            process.setStandardErrorFile(file);
            process.start(vellup, {source, output, QStringLiteral("80")});
        } else if (redirect == QLatin1String("stdout pipe")) {
            process.start(vellup, {source, output, QStringLiteral("80")});
        } else if (redirect == QLatin1String("fd 3 file") || redirect == QLatin1String("fd 3 appended file")) {
            const QString open = appends ? QStringLiteral("3>>") : QStringLiteral("3>");
            // Inside sh -c the positionals are $0 vellup, $1 source, $2 file and $3 output; exec
            // makes vellup inherit the fd 3 that the redirection opens.
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\" \"$3\" 80 ") + open + QStringLiteral("\"$2\""),
                           vellup, source, file, output});
        } else if (redirect == QLatin1String("fd 3 read back")) {
            // The caller reads the file back through the descriptor it passed.
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec 3<>\"$2\"; \"$0\" \"$1\" /dev/fd/3 80 || exit $?; cat /dev/fd/3"),
                           vellup, source, file});
        } else {
            // The file is removed while the shell holds it open; what vellup
            // wrote is read back through the descriptor.
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec 3<>\"$2\"; rm \"$2\"; \"$0\" \"$1\" /dev/fd/3 80 || exit $?; cat /dev/fd/3"),
                           vellup, source, file});
        }
        QVERIFY(process.waitForFinished(120'000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Rows whose redirect ends in file are read from the file; pipe, read-back and removed
        // rows are read from the captured stdout.
        const bool inFile = redirect.endsWith(QLatin1String("file"));
        const QByteArray written = inFile ? test::readFile(file) : process.readAllStandardOutput();
        QVERIFY2(written.startsWith(earlier), written.left(40).constData());
        // The bytes after the earlier content must decode on their own as the 8 × 8 image, so
        // nothing extra was written.
        QCOMPARE(decodeWebPBytes(written.mid(earlier.size())).size(), QSize(8, 8));
        // Nothing else was left in the folder of a redirected file.
        if (inFile || redirect == QLatin1String("fd 3 read back"))
            expectedEntries << QStringLiteral("redirected.webp");
        // The expected list is sorted because entryList returns names sorted by name by default.
        expectedEntries.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 expectedEntries);
    }

    void failuresLeaveNoOutput()
    {
        const QString good = writePng(QStringLiteral("good.png"), QImage(8, 8, QImage::Format_RGB32));
        const QString garbage = m_dir.filePath(QStringLiteral("garbage.png"));
        test::writeFile(garbage, QByteArray("this is not an image"));
        const QString truncated = m_dir.filePath(QStringLiteral("truncated.png"));
        // The first 60 bytes of a valid PNG give a file that starts out as a PNG but ends early.
        test::writeFile(truncated, test::readFile(good).left(60));
        // A regular file used as a folder makes its child path impossible to create, which gives
        // status 7.
        const QString blocker = m_dir.filePath(QStringLiteral("a-file"));
        test::writeFile(blocker, "not a folder");
        const QString target = m_dir.filePath(QStringLiteral("failed.webp"));

        struct Case
        {
            const char *name;
            QStringList arguments;
            int status;
        };
        const QList<Case> cases = {
            {"no arguments", {}, 2},
            {"two arguments", {good, target}, 2},
            {"four arguments", {good, target, QStringLiteral("90"), QStringLiteral("90")}, 2},
            {"missing input", {m_dir.filePath(QStringLiteral("missing.png")), target, QStringLiteral("90")}, 3},
            {"unreadable input", {garbage, target, QStringLiteral("90")}, 3},
            {"truncated input", {truncated, target, QStringLiteral("90")}, 3},
        };
        for (const Case &c : cases) {
            // Removing the target before each case lets every case prove on its own that it
            // created no output.
            QFile::remove(target);
            QByteArray streams;
            // Wrong argument counts give 2 and inputs that cannot be read give 3, and every case
            // must stay silent.
            QVERIFY2(runVellup(c.arguments, &streams) == c.status, c.name);
            QVERIFY2(streams.isEmpty(), c.name);
            QVERIFY2(!QFile::exists(target), c.name);
        }
        QCOMPARE(runVellup({good, blocker + QStringLiteral("/out.webp"), QStringLiteral("90")}), 7);

        // The bytes are written beside the output under a hidden name that is
        // gone once the run ends, whatever its outcome.
        const QString folder = m_dir.filePath(QStringLiteral("streamed"));
        QVERIFY(QDir().mkpath(folder));
        // The failed run comes first, so the listing below also shows that a failure leaves no
        // hidden file behind.
        QCOMPARE(runVellup({garbage, folder + QStringLiteral("/out.webp"), QStringLiteral("90")}), 3);
        QCOMPARE(runVellup({good, folder + QStringLiteral("/out.webp"), QStringLiteral("90")}), 0);
        // After both runs the folder holds only the finished output, so the hidden name used while
        // writing is gone either way.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("out.webp")});
        // The finished file must be readable by others and must not keep a mode that allows only
        // its owner.
        QCOMPARE(QFileInfo(folder + QStringLiteral("/out.webp")).permissions() & QFileDevice::ReadOther,
                 QFileDevice::ReadOther);
    }
};

// No GUI application is needed, because the image reading, writing and colour conversion used here
// all work without one.
QTEST_GUILESS_MAIN(VellupTest)
#include "tst_vellup.moc"
