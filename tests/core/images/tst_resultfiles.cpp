/*
 * Tests preparing, committing and checking image results through ImageFiles, using real files in a
 * fresh folder for each test function and data row. init makes a new numbered subfolder of one
 * temporary directory and points KORVEL_TEST_WEBP at the built WebP programs. Tests that point it
 * elsewhere rely on init to set it again before the next slot. leftovers lists the folder, hidden
 * files included, so tests can show that failures and cancellations leave no temporary behind. The
 * namespace helpers read results back: the PNG pHYs values, the JPEG density, and the EXIF chunk
 * of a WebP file.
 */
#include "ImageFixtures.h"
#include "TestSupport.h"
#include "foundation/CancelToken.h"
#include "foundation/Errors.h"
#include "images/EXIFMetadata.h"
#include "images/ImageCodec.h"
#include "images/ImageFiles.h"
#include "images/JPEGMetadata.h"
#include "images/VipsRuntime.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cerrno>
#include <csignal>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips8>

using namespace korvel;

namespace {

using test::messageOf;

// The pHYs of a PNG in pixels per metre, or {0, 0} when it has none.
std::pair<quint32, quint32> phys(const QByteArray &png)
{
    // Takes the first "pHYs" in the file; the two big-endian four-byte values follow the type at
    // +4 and +8.
    const qint64 at = png.indexOf("pHYs");
    if (at < 0)
        return {0, 0};
    return {qFromBigEndian<quint32>(png.constData() + at + 4), qFromBigEndian<quint32>(png.constData() + at + 8)};
}

std::optional<ImageDensity> jpegDensity(const QString &path)
{
    // The open result is not checked; the density read is left to JPEGMetadata::density on the
    // open file.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return JPEGMetadata::density(file);
}

// Walks the RIFF chunks from offset 12, past the 12-byte RIFF header. Each chunk has an 8-byte
// header with a little-endian size, and odd sizes are followed by one pad byte. Returns the first
// EXIF chunk's data, or an empty array when there is none.
QByteArray webpExif(const QByteArray &bytes)
{
    qint64 offset = 12;
    while (offset + 8 <= bytes.size()) {
        const qint64 size = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        if (bytes.mid(offset, 4) == "EXIF")
            return bytes.mid(offset + 8, size);
        offset += 8 + size + size % 2;
    }
    return {};
}

// True only when work throws CancelledError; a normal return or any other exception gives false.
bool endsCancelled(const std::function<void()> &work)
{
    try {
        work();
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
    }
    return false;
}

OutputSettings settings(OutputFormat format, bool dpi300 = false, double quality = 0.9)
{
    OutputSettings options;
    options.format = format;
    options.dpi300 = dpi300;
    options.quality = quality;
    return options;
}

} // namespace

class ResultFilesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_folder;
    QString path(const QString &name) const { return QDir(m_folder).filePath(name); }
    // Hidden files are included so that temporaries whose names start with a dot are counted too.
    QStringList leftovers() const
    {
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init()
    {
        // The static counter gives every slot and data row its own folder, so files from earlier
        // runs never show up in leftovers.
        static int round = 0;
        m_folder = m_root.filePath(QString::number(++round));
        QDir().mkpath(m_folder);
        // The real WebP programs from the build.
        qputenv("KORVEL_TEST_WEBP", test::resourcesPath(QStringLiteral("WebP")).toLocal8Bit());
    }

    void qualityIsChecked()
    {
        test::images::write(path("r.png"), 8, 8);
        // Qualities above 1, below 0, NaN and infinity are all rejected with the same message
        // before anything is written.
        for (double quality : {1.5, -0.1, std::nan(""), HUGE_VAL}) {
            QCOMPARE(messageOf([&] { ImageFiles::prepareResult(path("r.png"), path("o.png"), settings(OutputFormat::png, false, quality)); }),
                     QStringLiteral("输出质量无效"));
        }
        QCOMPARE(leftovers(), QStringList{"r.png"});
        // Both ends of the range, 0 and 1, are accepted.
        for (double quality : {0.0, 1.0})
            QVERIFY(QFile::exists(ImageFiles::prepareResult(path("r.png"), path("o.png"), settings(OutputFormat::jpg, false, quality))));
    }

    void originalFormatCopiesOrMarksWithoutReencoding()
    {
        test::images::write(path("r.png"), 64, 48, true);
        test::images::writeJpeg(path("r.jpg"), 64, 48, 6);
        test::images::write(path("r.webp"), 64, 48);

        // Off: the very same bytes.
        for (const QString name : {"r.png", "r.jpg", "r.webp"}) {
            // With the original format and no mark, the result keeps the source's suffix rather
            // than the proposed ".png", and its bytes are unchanged.
            const QString prepared = ImageFiles::prepareResult(path(name), path("out.png"), settings(OutputFormat::original));
            QCOMPARE(QFileInfo(prepared).suffix(), QFileInfo(name).suffix());
            QCOMPARE(test::readFile(prepared), test::readFile(path(name)));
        }

        // PNG: one pHYs of 300 per inch, the image data untouched.
        const QString png = ImageFiles::prepareResult(path("r.png"), path("out.png"), settings(OutputFormat::original, true));
        QCOMPARE(phys(test::readFile(png)), (std::pair<quint32, quint32>{11811, 11811}));
        // The header reports resolution in pixels per millimetre, so 11811 per metre reads as
        // 11.811.
        QCOMPARE(test::images::header(png).xres, 11811 / 1000.0);
        // The decoded pixels must match the source's.
        QCOMPARE(test::images::pixel(png, 5, 5), test::images::pixel(path("r.png"), 5, 5));

        // JPEG: JFIF and EXIF both say 300; the orientation entry is still there
        // and the compressed image is byte for byte the same.
        const QString jpg = ImageFiles::prepareResult(path("r.jpg"), path("out.png"), settings(OutputFormat::original, true));
        QCOMPARE(jpegDensity(jpg), std::optional(ImageDensity{300, 300}));
        const QByteArray original = test::readFile(path("r.jpg"));
        const QByteArray marked = test::readFile(jpg);
        // Everything from the first ffdb marker onward must reappear unchanged at the end of the
        // marked file; only the segments before it may differ.
        const qint64 scan = original.indexOf(QByteArray::fromHex("ffdb"));
        QVERIFY(marked.endsWith(original.mid(scan)));
        const qint64 exifAt = marked.indexOf(QByteArray("Exif\0\0", 6));
        // The APP segment's big-endian length sits two bytes before "Exif" and counts its own two
        // bytes, hence the −2.
        const qint64 exifLength = qFromBigEndian<quint16>(marked.constData() + exifAt - 2) - 2;
        const QByteArray exif = marked.mid(exifAt, exifLength);
        QCOMPARE(EXIFMetadata::orientation(exif), 6);
        QCOMPARE(EXIFMetadata::resolution(exif), (std::optional<std::pair<double, double>>{{300.0, 300.0}}));
        QCOMPARE(test::images::header(jpg).xres, 300 / 25.4);

        // WebP through webpmux.
        // WebP through webpmux: the EXIF block the file had, its density rewritten.
        const QString webp = ImageFiles::prepareResult(path("r.webp"), path("out.png"), settings(OutputFormat::original, true));
        const QByteArray webpBefore = webpExif(test::readFile(path("r.webp")));
        QVERIFY(!webpBefore.isEmpty());
        // The WebP EXIF must equal the source's EXIF passed through the in-memory density rewrite.
        QCOMPARE(webpExif(test::readFile(webp)), EXIFMetadata::density300(webpBefore));
        QCOMPARE(test::images::header(webp).width, 64);
    }

    void reencodingControlsTheDensityExactly()
    {
        test::images::write(path("alpha.png"), 64, 48, true);
        // JPEG flattened on white, density none unless asked for.
        const QString plain = ImageFiles::prepareResult(path("alpha.png"), path("o.jpg"), settings(OutputFormat::jpg));
        // JPEG has no alpha band, so the result has three bands.
        QCOMPARE(test::images::header(plain).bands, 3);
        const QList<double> white = test::images::pixel(plain, 2, 24);
        // The test expects this pixel to come out near white, at 250 or more in every band.
        for (double value : white)
            QVERIFY2(value >= 250, qPrintable(QString::number(value)));
        // Without the mark, the re-encoded JPEG carries no density at all.
        QCOMPARE(jpegDensity(plain), std::nullopt);
        const QString marked = ImageFiles::prepareResult(path("alpha.png"), path("o.jpg"), settings(OutputFormat::jpg, true));
        QCOMPARE(jpegDensity(marked), std::optional(ImageDensity{300, 300}));

        // PNG keeps the result's own density when the mark is off, and only one pHYs.
        test::images::write(path("dense.png"), 32, 32, false, "[compression=1]");
        VipsRuntime::ensure();
        // Re-saves with 72/25.4 and 96/25.4 pixels per millimetre, which gives 2835 and 3780 per
        // metre (72 / 0.0254 ≈ 2834.6, 96 / 0.0254 ≈ 3779.5).
        vips::VImage::new_from_file(path("dense.png").toUtf8().constData())
            .copy(vips::VImage::option()->set("xres", 72 / 25.4)->set("yres", 96 / 25.4))
            .write_to_file(path("dense72.png").toUtf8().constData());
        const QString keptFile = ImageFiles::prepareResult(path("dense72.png"), path("o.png"), settings(OutputFormat::png));
        const QByteArray kept = test::readFile(keptFile);
        QCOMPARE(phys(kept), (std::pair<quint32, quint32>{2835, 3780}));
        QCOMPARE(test::images::pngChunks(kept).count("pHYs"), 1);
        const QString noneFile = ImageFiles::prepareResult(path("alpha.png"), path("o.png"), settings(OutputFormat::png));
        const QByteArray none = test::readFile(noneFile);
        // The PNG written from alpha.png has no pHYs when the mark is off.
        QCOMPARE(test::images::pngChunks(none).count("pHYs"), 0);
        const QString from72to300File =
            ImageFiles::prepareResult(path("dense72.png"), path("o.png"), settings(OutputFormat::png, true));
        const QByteArray from72to300 = test::readFile(from72to300File);
        // With the mark on, the 300-per-inch value replaces the source's 72/96 on both axes.
        QCOMPARE(phys(from72to300), (std::pair<quint32, quint32>{11811, 11811}));

        // WebP through vellup, with the density through webpmux.
        const QString webp = ImageFiles::prepareResult(path("alpha.png"), path("o.webp"), settings(OutputFormat::webp, true, 0.57));
        // The loader name shows that the result really decodes as WebP.
        QCOMPARE(test::images::header(webp).loader, QStringLiteral("webpload"));
        QCOMPARE(webpExif(test::readFile(webp)), WebPTools_exif300());
        // Exactly the six prepared results beside the sources: no other temporary file.
        QStringList left = leftovers();
        // removeOne fails when a source is missing, so this also checks that every source is still
        // there.
        for (const QString source : {"alpha.png", "dense.png", "dense72.png"})
            QVERIFY(left.removeOne(source));
        QStringList prepared;
        for (const QString &file : {plain, marked, keptFile, noneFile, from72to300File, webp})
            prepared << QFileInfo(file).fileName();
        prepared.sort();
        left.sort();
        QCOMPARE(left, prepared);
    }

    void jpegFlattensTransparencyOnWhite_data()
    {
        QTest::addColumn<int>("colourBands");
        QTest::addColumn<bool>("sixteenBit");
        QTest::newRow("8-bit colour") << 3 << false;
        QTest::newRow("16-bit colour") << 3 << true;
        QTest::newRow("8-bit grey") << 1 << false;
        QTest::newRow("16-bit grey") << 1 << true;
    }
    void jpegFlattensTransparencyOnWhite()
    {
        QFETCH(int, colourBands);
        QFETCH(bool, sixteenBit);
        // Black pixels: the left half fully transparent, the right half opaque.
        VipsRuntime::ensure();
        const double top = sixteenBit ? 65535 : 255;
        // A 16 × 8 alpha band: the left 8 columns are 0 (transparent) and the right 8 are set to
        // the maximum for the bit depth (opaque).
        const vips::VImage alpha = vips::VImage::black(16, 8).insert(vips::VImage::black(8, 8) + top, 8, 0);
        vips::VImage image = vips::VImage::black(16, 8, vips::VImage::option()->set("bands", colourBands)).bandjoin(alpha);
        const VipsInterpretation interpretation = colourBands == 3
            ? (sixteenBit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
            : (sixteenBit ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
        // Casting and tagging the interpretation make the 16-bit rows real 16-bit images rather
        // than 8-bit values stored in a wider type.
        image = image.cast(sixteenBit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR)
                    .copy(vips::VImage::option()->set("interpretation", interpretation));
        image.write_to_file(path("alpha.png").toUtf8().constData());

        const QString jpg = ImageFiles::prepareResult(path("alpha.png"), path("o.jpg"), settings(OutputFormat::jpg));
        // Column 2 is transparent black and must come out white; column 13 is opaque black and
        // must stay black.
        for (double value : test::images::pixel(jpg, 2, 4))
            QVERIFY2(value >= 250, qPrintable(QString::number(value)));
        for (double value : test::images::pixel(jpg, 13, 4))
            QVERIFY2(value <= 5, qPrintable(QString::number(value)));
    }

    void webpLimitsAndAvailability()
    {
        // 16383 pixels wide is accepted for WebP and 16384 is refused with a message that suggests
        // PNG or JPG.
        test::images::write(path("wide.png"), 16383, 2);
        test::images::write(path("wider.png"), 16384, 2);
        QCOMPARE(test::images::header(ImageFiles::prepareResult(path("wide.png"), path("o.webp"), settings(OutputFormat::webp))).width, 16383);
        QCOMPARE(messageOf([&] { ImageFiles::prepareResult(path("wider.png"), path("o.webp"), settings(OutputFormat::webp)); }),
                 QStringLiteral("WebP 最大支持 16383 像素，请选择 PNG 或 JPG"));

        // With the WebP programs present, all four formats are offered.
        QCOMPARE(ImageFiles::supportedOutputFormats().size(), 4);
        // A folder without the programs drops WebP from the list and makes WebP output fail with
        // its own message.
        qputenv("KORVEL_TEST_WEBP", path("no-tools").toLocal8Bit());
        QCOMPARE(ImageFiles::supportedOutputFormats(),
                 (QList<OutputFormat>{OutputFormat::original, OutputFormat::png, OutputFormat::jpg}));
        QCOMPARE(messageOf([&] { ImageFiles::prepareResult(path("wide.png"), path("o.webp"), settings(OutputFormat::webp)); }),
                 QStringLiteral("当前系统不支持 WEBP 输出，请选择 PNG 或 JPG"));
        // A failing vellup leaves no temporary file.
        test::images::standIn(path("bad-tools"), QStringLiteral("vellup"), "echo partial > \"$2\"; exit 6\n");
        qputenv("KORVEL_TEST_WEBP", path("bad-tools").toLocal8Bit());
        QCOMPARE(messageOf([&] { ImageFiles::prepareResult(path("wide.png"), path("o.webp"), settings(OutputFormat::webp)); }),
                 QStringLiteral("WebP 保存失败，请尝试 PNG 或 JPG"));
        // Three files remain: the two sources and the WebP written before the tools were swapped.
        QCOMPARE(leftovers().size(), 3); // the two sources and the first WebP
    }

    // A cancelled preparation ends with CancelledError and leaves no file:
    // the image library refuses to go on, a WebP program is killed and the
    // hidden file it was writing is removed with the other temporaries.
    void cancelledPreparationsLeaveNoFile()
    {
        test::images::write(path("r.png"), 64, 48);
        const auto cancelled = CancelToken::make();
        cancelled->cancel();
        // With an already-cancelled token, every format, the copy-only original included, must end
        // with CancelledError and leave only the source.
        for (const OutputFormat format : {OutputFormat::png, OutputFormat::jpg, OutputFormat::webp, OutputFormat::original}) {
            QVERIFY(endsCancelled(
                [&] { ImageFiles::prepareResult(path("r.png"), path("o.png"), settings(format), cancelled.get()); }));
            QCOMPARE(leftovers(), QStringList{"r.png"});
        }

        // A WebP program that hangs once it has begun its hidden output.
        const QString tools = m_root.filePath(QStringLiteral("hanging-tools"));
        // The script writes a hidden partial file next to its output, publishes its PID through a
        // rename so the file never appears half-written, then execs sleep so that PID is the
        // sleeping process.
        test::images::standIn(tools, QStringLiteral("vellup"),
                              "echo partial > \"$(dirname \"$2\")/.$(basename \"$2\").Ab12Cd\"\n"
                              "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0.pid\"\nexec sleep 1000\n");
        qputenv("KORVEL_TEST_WEBP", tools.toLocal8Bit());
        const auto token = CancelToken::make();
        bool stopped = false;
        // stopped is written on the worker thread and read only after join, which orders the two
        // accesses.
        std::thread preparation([&] {
            stopped = endsCancelled(
                [&] { ImageFiles::prepareResult(path("r.png"), path("o.png"), settings(OutputFormat::webp), token.get()); });
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools + QStringLiteral("/vellup.pid")), 60'000);
        const pid_t pid = test::readFile(tools + QStringLiteral("/vellup.pid")).trimmed().toInt();
        token->cancel();
        preparation.join();
        QVERIFY(stopped);
        // kill with signal 0 only checks whether the process exists; failure means it was ended by
        // the cancellation.
        QVERIFY(::kill(pid, 0) != 0);
        // The hidden partial file is gone as well, so only the source remains.
        QCOMPARE(leftovers(), QStringList{"r.png"});
    }

    void badResultsFailCleanly()
    {
        test::writeFile(path("text.png"), "not an image at all");
        test::images::write(path("anim.gif"), 8, 8);
        test::images::write(path("good.png"), 300, 300);
        QByteArray truncated = test::readFile(path("good.png"));
        // Keeping half the bytes of a valid PNG makes a file that starts correctly and ends early.
        truncated.truncate(truncated.size() / 2);
        test::writeFile(path("cut.png"), truncated);
        const struct
        {
            QString result;
            OutputSettings options;
            QString message;
        } cases[] = {
            {path("text.png"), settings(OutputFormat::original), QStringLiteral("结果图片无法读取")},
            {path("anim.gif"), settings(OutputFormat::original), QStringLiteral("结果图片格式不支持，请选择 PNG 或 JPG")},
            {path("text.png"), settings(OutputFormat::jpg), QStringLiteral("结果图片无法读取")},
            {path("cut.png"), settings(OutputFormat::jpg), QStringLiteral("保存图片失败")},
            {path("cut.png"), settings(OutputFormat::original, true), QStringLiteral("PNG 数据无效")},
        };
        const QStringList before = leftovers();
        for (const auto &entry : cases)
            QCOMPARE(messageOf([&] { ImageFiles::prepareResult(entry.result, path("o.png"), entry.options); }), entry.message);
        // None of the failures may add or remove a file in the folder.
        QCOMPARE(leftovers(), before);
        // A folder that cannot take the file.
        QVERIFY(!messageOf([&] { ImageFiles::prepareResult(path("good.png"), path("good.png/o.png"), settings(OutputFormat::png)); })
                     .contains("no error"));
        QCOMPARE(ImageFiles::resultFormat(path("good.png")), OutputFormat::png);
        QFile::copy(path("good.png"), path("png-named.jpg"));
        // The format comes from the content, so a PNG named ".jpg" is still PNG.
        QCOMPARE(ImageFiles::resultFormat(path("png-named.jpg")), OutputFormat::png);
    }

    // The cheap look at a result before it is used: what a power cut leaves
    // (nothing, zeros, a file cut short) is cut short; whatever follows an
    // image's end as its format defines it (a trailer, padding, an appended
    // clip) is not; other content is left to resultFormat to judge.
    void looksWholeTellsCutShortFiles()
    {
        using Verdict = ImageFiles::Wholeness::Verdict;
        test::images::write(path("whole.png"), 300, 300);
        const QByteArray png = test::readFile(path("whole.png"));
        const QByteArray jpeg = test::images::jpegBytes(300, 200);
        test::images::write(path("whole.webp"), 800, 800, false, QStringLiteral("[Q=100]"));
        const QByteArray webp = test::readFile(path("whole.webp"));
        QVERIFY(webp.size() > 8192);
        test::images::write(path("anim.gif"), 8, 8);
        QFile::remove(path("whole.webp"));
        // A JPEG whose EXIF carries a thumbnail, with its own end marker,
        // ahead of the picture: the picture cut short is cut short.
        const QByteArray thumbnail = test::images::jpegBytes(16, 16);
        QByteArray exif = "Exif\0\0" + thumbnail;
        // The APP1 length is big-endian and counts its own two bytes, hence exif.size() + 2 split
        // into a high and a low byte.
        const QByteArray app1 = QByteArray::fromHex("ffe1") + char((exif.size() + 2) >> 8) + char((exif.size() + 2) & 0xff) + exif;
        // The segment goes right after the two-byte start marker, so the thumbnail's end marker
        // comes before the main picture.
        const QByteArray withThumbnail = jpeg.first(2) + app1 + jpeg.sliced(2);
        const QByteArray kib5(5 * 1024, 'x');
        // One mebibyte of a non-zero byte.
        const QByteArray mib1 = QByteArray(1 << 20, '\x42');
        const struct
        {
            const char *name;
            QByteArray bytes;
            Verdict verdict;
        } cases[] = {
            {"png", png, Verdict::whole},
            {"png with a short trailer", png + QByteArray(100, 'x'), Verdict::whole},
            {"png with 5 KiB after its end", png + kib5, Verdict::whole},
            {"png with 1 MiB after its end", png + mib1, Verdict::whole},
            {"png padded with 5 KiB of zeros", png + QByteArray(5 * 1024, '\0'), Verdict::whole},
            {"png cut short", png.first(png.size() / 2), Verdict::cutShort},
            {"png without its last byte", png.chopped(1), Verdict::cutShort},
            {"png whose end never reached the disk", png.first(png.size() - 64) + QByteArray(64, '\0'), Verdict::cutShort},
            {"png whose middle never reached the disk",
             png.first(40) + QByteArray(png.size() - 80, '\0') + png.last(40), Verdict::cutShort},
            {"jpeg", jpeg, Verdict::whole},
            {"jpeg with 5 KiB after its end", jpeg + kib5, Verdict::whole},
            {"jpeg with 1 MiB after its end", jpeg + mib1, Verdict::whole},
            {"jpeg with an appended clip", jpeg + QByteArray::fromHex("000000186674797069736f6d") + mib1, Verdict::whole},
            {"jpeg cut short", jpeg.first(jpeg.size() - 3), Verdict::cutShort},
            {"jpeg with a thumbnail", withThumbnail, Verdict::whole},
            {"jpeg with a thumbnail, cut short", withThumbnail.first(withThumbnail.size() - 3), Verdict::cutShort},
            {"jpeg whose end never reached the disk", jpeg.first(jpeg.size() - 64) + QByteArray(64, '\0'), Verdict::cutShort},
            {"webp", webp, Verdict::whole},
            {"webp with a trailer", webp + kib5, Verdict::whole},
            {"webp cut short", webp.chopped(1), Verdict::cutShort},
            {"webp of its full size whose last page is zeros", webp.first(webp.size() - 4096) + QByteArray(4096, '\0'),
             Verdict::cutShort},
            {"empty", QByteArray(), Verdict::cutShort},
            {"zeros", QByteArray(4096, '\0'), Verdict::cutShort},
            {"something else", "not an image at all", Verdict::whole},
            {"gif", test::readFile(path("anim.gif")), Verdict::whole},
        };
        // Each case is written to the same path, replacing the one before.
        for (const auto &entry : cases) {
            test::writeFile(path("r"), entry.bytes);
            const ImageFiles::Wholeness look = ImageFiles::looksWhole(path("r"));
            QVERIFY2(look.verdict == entry.verdict, entry.name);
            // Every verdict other than whole counts as gone here.
            QCOMPARE(look.isGone(), entry.verdict != Verdict::whole);
        }
        // A missing file, a path below a regular file and a directory all give missing.
        QCOMPARE(ImageFiles::looksWhole(path("missing.png")).verdict, Verdict::missing);
        QCOMPARE(ImageFiles::looksWhole(path("r/below-a-file.png")).verdict, Verdict::missing);
        QCOMPARE(ImageFiles::looksWhole(m_folder).verdict, Verdict::missing);
        // What a trailer does not hide from the readers that use the file.
        test::writeFile(path("trailer.png"), png + mib1);
        // The reader used for the format still sees PNG despite the trailer.
        QCOMPARE(ImageFiles::resultFormat(path("trailer.png")), OutputFormat::png);
    }

    // A file that cannot be looked at is neither whole nor gone: no verdict
    // is given on it (here: no descriptor left to open it with).
    void looksWholeCannotAlwaysLook()
    {
        // Sixty-four zero bytes: contents that would be judged cut short if the file could be
        // opened.
        test::writeFile(path("r.png"), QByteArray(64, '\0'));
        struct rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        // dup returns the lowest free descriptor; closing it again and setting the soft limit to
        // that number leaves no descriptor free for looksWhole.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        struct rlimit lowered = limit;
        lowered.rlim_cur = rlim_t(lowestFree);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        const ImageFiles::Wholeness look = ImageFiles::looksWhole(path("r.png"));
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QCOMPARE(look.verdict, ImageFiles::Wholeness::Verdict::unreadable);
        QCOMPARE(look.error, EMFILE);
        QVERIFY(!look.isWhole() && !look.isGone());
    }

    void collisionsAndNames()
    {
        test::writeFile(path("a_2x.jpg"), "taken");
        test::writeFile(path("prepared.jpg"), "new");
        // keepBoth takes the prepared file's suffix with the proposed stem; a_2x.jpg is taken, so
        // the result is "a_2x (1).jpg" and the existing file is untouched.
        QCOMPARE(ImageFiles::commitResult(path("prepared.jpg"), path("a_2x.png"), FileCollisionPolicy::keepBoth),
                 path("a_2x (1).jpg"));
        QCOMPARE(test::readFile(path("a_2x.jpg")), QByteArray("taken"));
        test::writeFile(path("a_2x.png"), "x");
        test::writeFile(path("a_2x (1).png"), "x");
        // uniqueURL counts up until it finds a free name: (1) is taken, so it gives (2); a free
        // name comes back unchanged.
        QCOMPARE(ImageFiles::uniqueURL(path("a_2x.png")), path("a_2x (2).png"));
        QCOMPARE(ImageFiles::uniqueURL(path("free.png")), path("free.png"));
        QVERIFY(QFile::link(path("missing-target"), path("dangling.png")));
        // A dangling symlink still takes up its name.
        QCOMPARE(ImageFiles::uniqueURL(path("dangling.png")), path("dangling (1).png"));

        test::writeFile(path("again.jpg"), "newer");
        // overwrite replaces the target's contents and moves the prepared file away, so it no
        // longer exists under its own name.
        QCOMPARE(ImageFiles::commitResult(path("again.jpg"), path("a_2x.jpg"), FileCollisionPolicy::overwrite),
                 path("a_2x.jpg"));
        QCOMPARE(test::readFile(path("a_2x.jpg")), QByteArray("newer"));
        QVERIFY(!QFile::exists(path("again.jpg")));
        test::writeFile(path("third.png"), "3");
        // overwrite onto a name that does not exist just moves the file there.
        QCOMPARE(ImageFiles::commitResult(path("third.png"), path("fresh.png"), FileCollisionPolicy::overwrite),
                 path("fresh.png"));
    }

    // A file's own name is never read as a pattern: placeholders in it stay
    // as they are in every collision name.
    void collisionNamesKeepTheFileName_data()
    {
        // Stems full of QString::arg placeholders, which must come through as plain text.
        QTest::addColumn<QString>("stem");
        QTest::newRow("%1") << QStringLiteral("50%1_2x");
        QTest::newRow("%2") << QStringLiteral("a%2b_2x");
        QTest::newRow("%L1") << QStringLiteral("%L1_2x");
        QTest::newRow("%1 and %2") << QStringLiteral("x%1%2_2x");
        QTest::newRow("%%1") << QStringLiteral("%%1");
        QTest::newRow("%99") << QStringLiteral("%99");
    }
    void collisionNamesKeepTheFileName()
    {
        QFETCH(QString, stem);
        const QString proposed = path(stem + QStringLiteral(".png"));
        for (int n = 0; n < 3; ++n) {
            const QString prepared = path(QStringLiteral("prepared-%1.png").arg(n));
            test::writeFile(prepared, QByteArray::number(n));
            // The first commit takes the proposed name, the next ones " (1)" and " (2)".
            const QString expected = n == 0 ? proposed : path(stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(").png"));
            QCOMPARE(ImageFiles::commitResult(prepared, proposed, FileCollisionPolicy::keepBoth), expected);
            QCOMPARE(test::readFile(expected), QByteArray::number(n));
        }
    }

    void sameFileByPathOrInode()
    {
        test::writeFile(path("one.png"), "same");
        test::writeFile(path("copy.png"), "same");
        QVERIFY(QFile::link(path("one.png"), path("link.png")));
        QCOMPARE(::link(QFile::encodeName(path("one.png")).constData(), QFile::encodeName(path("hard.png")).constData()), 0);
        const auto url = [this](const char *name) { return QUrl::fromLocalFile(path(name)); };
        QVERIFY(ImageFiles::sameFile(url("one.png"), url("link.png")));
        QVERIFY(ImageFiles::sameFile(url("one.png"), url("hard.png")));
        QVERIFY(ImageFiles::sameFile(url("one.png"), QUrl::fromLocalFile(m_folder + "/./sub/../one.png")));
        QVERIFY(!ImageFiles::sameFile(url("one.png"), url("copy.png")));
        QVERIFY(!ImageFiles::sameFile(url("one.png"), QUrl("https://example.com" + path("one.png"))));
    }

    void uprightCopies()
    {
        // Written with orientation 8, so the upright copy swaps the sides: 400 × 300 becomes 300 ×
        // 400.
        test::images::writeJpeg(path("turned.jpg"), 400, 300, 8);
        ImageFiles::normalizedPNG(path("turned.jpg"), path("upright.png"));
        const auto header = test::images::header(path("upright.png"));
        QCOMPARE((std::pair{header.width, header.height}), (std::pair{300, 400}));
        // The upright PNG carries no pHYs.
        QCOMPARE(test::images::pngChunks(test::readFile(path("upright.png"))).count("pHYs"), 0);
        // The destination must not exist: nothing is replaced.
        QVERIFY(!messageOf([&] { ImageFiles::normalizedPNG(path("turned.jpg"), path("upright.png")); }).contains("no error"));
        test::writeFile(path("junk.tif"), "II*\0garbage");
        // A TIFF byte-order header followed by junk fails with the decode message and leaves no
        // output file.
        QCOMPARE(messageOf([&] { ImageFiles::normalizedPNG(path("junk.tif"), path("junk.png")); }), QStringLiteral("无法解码原图"));
        QVERIFY(!QFile::exists(path("junk.png")));
    }

    void encodeRefusesBadDensities()
    {
        test::images::write(path("black.png"), 4, 4);
        // Opened for random access; the test goes no further when the open fails.
        const std::unique_ptr<CodecImage> image = imageCodec::get().open(path("black.png"), ImageCodec::Access::random);
        QVERIFY(image);
        // Zero, negative, infinite and NaN densities are all rejected with the same message, and
        // nothing is written.
        for (ImageDensity density : {ImageDensity{0, 300}, ImageDensity{300, -1}, ImageDensity{HUGE_VAL, 300}, ImageDensity{std::nan(""), 1}})
            QCOMPARE(messageOf([&] { ImageFiles::encode(*image, path("d.png"), OutputFormat::png, 1, density); }),
                     QStringLiteral("图片 DPI 无效"));
        QCOMPARE(leftovers(), QStringList{QStringLiteral("black.png")});
    }

private:
    static QByteArray WebPTools_exif300();
};

#include "images/WebPTools.h"
// Gives the Exif density block that WebPTools writes for 300 × 300, used as the expected WebP
// EXIF.
QByteArray ResultFilesTest::WebPTools_exif300()
{
    return WebPTools::exifDensity({300, 300});
}

QTEST_GUILESS_MAIN(ResultFilesTest)
#include "tst_resultfiles.moc"
