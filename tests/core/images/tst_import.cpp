/*
 * Exercises ImageFiles::importURLs end to end on real files in a temporary folder: which paths
 * become tasks, in what order, with what sizes and failure messages, which formats are converted
 * into PNG copies in the import folder, and how PDF pages are rendered to PNG. Hand-built PNG,
 * TIFF and PDF bytes reach cases that ordinary encoders refuse to make, such as images that claim
 * giant sizes but hold no pixels. init gives every test function its own input and import folders
 * under one temporary root, so a test can check that the import folder was never created or holds
 * exactly the files it expects. A helper captures standard error at the descriptor level, which
 * lets a test check that libvips warnings are kept off the terminal.
 */
#include "ImageFixtures.h"
#include "TestSupport.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "images/ImageFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <array>
#include <cstdio>
#include <glib.h>
#include <unistd.h>

using namespace korvel;

namespace {

QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> list;
    for (const QString &path : paths)
        list << QUrl::fromLocalFile(path);
    return list;
}

QStringList names(const QList<ImageTask> &tasks)
{
    QStringList list;
    for (const ImageTask &task : tasks)
        list << task.name;
    return list;
}

// A one-page PDF written by hand, for what QPdfWriter cannot make: a page turned
// by /Rotate. Readers rebuild the cross-reference table when it is off.
QByteArray rotatedPdf(int width, int height, int rotate)
{
    // A black rectangle over the left half of the page, so a render shows which way the page was
    // turned.
    const QByteArray content = "0 0 0 rg 0 0 " + QByteArray::number(width / 2) + ' ' + QByteArray::number(height)
        + " re f";
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + ' ' + QByteArray::number(height)
            + "] /Rotate " + QByteArray::number(rotate) + " /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    // Objects are numbered from 1 in list order, so "2 0 R" and "4 0 R" refer to the page tree and
    // the content stream.
    QByteArray pdf = "%PDF-1.4\n";
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is taken before it is appended; the xref table below needs
        // exactly these offsets.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xref = pdf.size();
    // The table has one more entry than there are objects: entry 0 is the free head with
    // generation 65535.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // startxref points back at the "xref" keyword recorded above.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A PNG of one-bit grey pixels, all black, that claims width × height; with
// `pixels` false its data stops after the first row, as a hostile file's may.
QByteArray claimedPng(quint32 width, quint32 height, bool pixels)
{
    // Builds one PNG chunk: a big-endian length of the data only, then type plus data, then a
    // CRC-32 over type plus data.
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        QByteArray body = type + data;
        QByteArray crc(4, '\0');
        quint32 sum = 0xffffffffu;
        for (const char byte : body) {
            sum ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                sum = (sum >> 1) ^ (0xedb88320u & (0u - (sum & 1u)));
        }
        qToBigEndian<quint32>(~sum, crc.data());
        return out + body + crc;
    };
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    // The other IHDR bytes stay zero: colour type 0 (grey), deflate compression, filter method 0,
    // no interlace.
    ihdr[8] = 1; // bit depth
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
    // Each row is a filter-type byte plus the width packed at one bit per pixel; for example,
    // width 20 gives 1 + 27/8 = 4 bytes. With pixels false only one row is stored, so a 100000 ×
    // 100000 claim stays tiny.
    const QByteArray rows(qsizetype(pixels ? height : 1) * (1 + (width + 7) / 8), '\0');
    // The 4-byte prefix is dropped so that only the zlib stream is left, which is what IDAT holds.
    png += chunk("IDAT", qCompress(rows, 9).mid(4)); // without qCompress's length prefix
    return png + chunk("IEND", {});
}

// A little-endian TIFF header claiming width × height grey pixels, with no pixels.
QByteArray claimedTiff(quint32 width, quint32 height)
{
    // "II" marks little-endian byte order and 42 is the TIFF magic number.
    QByteArray tiff("II*\0", 4);
    const auto u16 = [&tiff](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&tiff, &u16](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
    // The first IFD starts at offset 8, straight after the header.
    u32(8);
    // Tags are width, length, bits per sample, compression (none), photometric, strip offset,
    // samples per pixel, rows per strip and strip byte count, each with a count of one. Type 4 is
    // LONG and type 3 is SHORT. The strip offset of 200 lies past the end of the file, which is
    // 122 bytes long. 30000 × 30000 = 900,000,000, which still fits in quint32.
    const QList<std::array<quint32, 3>> entries{{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1},
                                                {262, 3, 1},     {273, 4, 200},    {277, 3, 1}, {278, 4, height},
                                                {279, 4, width * height}};
    u16(quint16(entries.size()));
    for (const auto &[tag, type, value] : entries) {
        u16(quint16(tag));
        u16(quint16(type));
        u32(1);
        // A SHORT value sits in the first two bytes of the 4-byte value field, padded with zero.
        if (type == 3) {
            u16(quint16(value));
            u16(0);
        } else {
            u32(value);
        }
    }
    // A next-IFD offset of zero ends the directory chain.
    u32(0);
    return tiff;
}

// What a call writes to the standard error stream, read back from a file.
template<typename F>
QByteArray standardErrorOf(F call)
{
    // Flushing first keeps earlier buffered output out of the capture.
    std::fflush(stderr);
    QTemporaryFile capture;
    capture.open();
    // Descriptor 2 is swapped, not the stderr FILE, so writes from C libraries such as GLib are
    // caught as well.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    call();
    // The flush comes before the restore, so anything still buffered lands in the capture and not
    // on the terminal.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The writes went through a duplicate of the capture's descriptor, so the file is rewound
    // before it is read.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

class ImportTest : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test run, so all the per-test folders stay under one root that is
    // removed at the end.
    QTemporaryDir m_root;
    QString m_folder;
    QString m_cache;
    QString path(const QString &name) const { return QDir(m_folder).filePath(name); }
    // Every import in this class goes to the current test's own import folder.
    QList<ImageTask> import(const QStringList &paths) { return ImageFiles::importURLs(urls(paths), m_cache); }

private Q_SLOTS:
    void init()
    {
        // The static counter gives each test function fresh folders, because m_root is shared
        // across tests.
        static int round = 0;
        m_folder = m_root.filePath(QStringLiteral("in-%1").arg(++round));
        m_cache = m_root.filePath(QStringLiteral("imports-%1").arg(round));
        QDir().mkpath(m_folder);
        // unreadableFilesBecomeFailedTasks points this variable at a missing helper; clearing it
        // here keeps that from leaking into later tests.
        qunsetenv("KORVEL_TEST_AVIF");
    }

    void foldersOrderAndDuplicates()
    {
        // An empty list must not even create the import folder.
        QCOMPARE(import({}).size(), 0);
        QVERIFY(!QFile::exists(m_cache));

        test::images::write(path("album/b.png"), 20, 10);
        test::images::write(path("album/a.jpg"), 30, 10);
        test::images::write(path("album/.hidden.png"), 10, 10);
        test::images::write(path("album/sub/c.png"), 10, 10);
        test::writeFile(path("album/notes.txt"), "x");
        test::images::write(path("10.png"), 10, 10);
        test::images::write(path("2.png"), 10, 10);
        test::images::write(path(".direct.png"), 12, 10);
        // The input mixes in a duplicate path, a file also reached through its folder, a hidden
        // file named directly and a missing path. The expected result drops the missing file, the
        // repeats, the hidden file inside the folder, the subfolder and the text file, and keeps
        // the directly named hidden file. Names are sorted by number, so 2 comes before 10.
        const QList<ImageTask> tasks =
            import({path("10.png"), path("album"), path("2.png"), path("album/b.png"), path("10.png"),
                    path(".direct.png"), path("missing.png")});
        QCOMPARE(names(tasks), (QStringList{".direct.png", "2.png", "10.png", "a.jpg", "b.png"}));
        for (const ImageTask &task : tasks) {
            QCOMPARE(task.status, TaskStatus::ready);
            QVERIFY(task.bytes > 0);
        }
        // Used in place: the source is the user's file as listed.
        QCOMPARE(tasks[3].source, QUrl::fromLocalFile(path("album/a.jpg")));
        QCOMPARE((std::pair{tasks[3].width, tasks[3].height}), (std::pair<qint64, qint64>{30, 10}));
        // PNG and JPEG inputs need no conversion, so the import folder is still never created.
        QVERIFY(!QFile::exists(m_cache));
    }

    void pixelLimit_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // 20000 × 5000 is exactly 100,000,000 pixels with the longest side at 20000, so both
        // limits are met at their edges.
        QTest::newRow("largest side and count") << claimedPng(20000, 5000, true) << "wide.png" << true;
        QTest::newRow("one pixel wider") << claimedPng(20001, 10, false) << "wider.png" << false;
        // 10001 × 10000 = 100,010,000 breaks only the pixel count; neither side passes 20000.
        QTest::newRow("too many pixels") << claimedPng(10001, 10000, false) << "many.png" << false;
        QTest::newRow("74-byte giant") << claimedPng(100000, 100000, false) << "giant.png" << false;
        // A TIFF goes through conversion, so this row checks that the limit holds on that path
        // too.
        QTest::newRow("converted giant") << claimedTiff(30000, 30000) << "giant.tif" << false;
    }
    void pixelLimit()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        test::writeFile(path(name), file);
        const QList<ImageTask> tasks = import({path(name)});
        QCOMPARE(tasks.size(), 1);
        if (accepted) {
            QVERIFY2(tasks[0].status == TaskStatus::ready, qPrintable(tasks[0].error.value_or("")));
            return;
        }
        QCOMPARE(tasks[0].status, TaskStatus::failed);
        QCOMPARE(tasks[0].error, QStringLiteral("图片尺寸过大（最多 1 亿像素，每边最多 20000 像素），无法添加"));
        // A refused image must not leave a partial copy in the import folder.
        QCOMPARE(QDir(m_cache).entryList(QDir::Files), QStringList());
    }

    void namesThatAreNotTextAreReported()
    {
        test::images::write(path("album/good.png"), 8, 8);
        const QByteArray folder = QFile::encodeName(path("album"));
        QVERIFY(QFile::copy(path("album/good.png"), path("album/copy.png")));
        // ::rename takes raw bytes, so it can make a name whose bytes are not valid text, which a
        // QString path could not spell.
        QCOMPARE(::rename((folder + "/copy.png").constData(), (folder + "/bad\xff.png").constData()), 0);
        test::writeFile(path("album/notes.txt"), "x");
        QCOMPARE(::rename(QFile::encodeName(path("album/notes.txt")).constData(), (folder + "/notes\xfe.txt").constData()), 0);

        // The text file with a bad name yields no task at all; only the image with a bad name is
        // reported.
        const QList<ImageTask> tasks = import({path("album")});
        // QTemporaryDir cannot remove names it cannot spell.
        ::unlink((folder + "/bad\xff.png").constData());
        ::unlink((folder + "/notes\xfe.txt").constData());
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(tasks[0].name, QFile::decodeName("bad\xff.png"));
        QCOMPARE(tasks[0].status, TaskStatus::failed);
        QCOMPARE(tasks[0].error, QStringLiteral("文件名包含无法识别的字符，请重命名后重新添加"));
        QCOMPARE(tasks[1].name, QStringLiteral("good.png"));
        QCOMPARE(tasks[1].status, TaskStatus::ready);
    }

    void orderFollowsTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("accents and numbers") << "en" << QStringList{"f.png", "é.png", "b10.png", "B2.png"}
                                             << QStringList{"B2.png", "b10.png", "é.png", "f.png"};
        QTest::newRow("pinyin") << "zh" << QStringList{"一.png", "阿.png"} << QStringList{"阿.png", "一.png"};
        QTest::newRow("strokes") << "tw" << QStringList{"阿.png", "一.png"} << QStringList{"一.png", "阿.png"};
    }
    void orderFollowsTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, given);
        QFETCH(QStringList, ordered);
        const QString before = Localization::current();
        Localization::setLanguage(language);
        QStringList paths;
        for (const QString &name : given) {
            test::images::write(path(name), 4, 4);
            paths << path(name);
        }
        const QStringList result = names(import(paths));
        // The language is restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave it changed for later tests.
        Localization::setLanguage(before);
        QCOMPARE(result, ordered);
    }

    void vipsWarningsStayOffTheTerminal()
    {
        // A JPEG cut short in its pixels: libvips reads on and warns.
        const QByteArray whole = test::images::jpegBytes(64, 64);
        // Only the first half of the bytes is written, so decoding runs out of data.
        test::writeFile(path("cut.jpg"), whole.left(whole.size() / 2));
        const QByteArray printed = standardErrorOf([&] {
            // Whether the decode throws does not matter here; only what reaches standard error is
            // checked.
            try {
                ImageFiles::normalizedPNG(path("cut.jpg"), path("cut.png"));
            } catch (const Error &) {
            }
            // A warning logged straight under the VIPS domain must be silenced too, not only ones
            // raised while decoding.
            g_log("VIPS", G_LOG_LEVEL_WARNING, "a warning of libvips");
        });
        QCOMPARE(printed, QByteArray());
    }

    void uprightSizesAndConversions()
    {
        // The orientation tag makes the upright image 300 × 400, which the check below expects.
        test::images::writeJpeg(path("turned.jpg"), 400, 300, 6);
        test::images::write(path("a.bmp"), 40, 30);
        test::images::write(path("b.GIF"), 41, 30);
        test::images::write(path("c.tiff"), 42, 30, true);
        test::images::write(path("d.webp"), 43, 30);
        QStringList inputs{path("turned.jpg"), path("a.bmp"), path("b.GIF"), path("c.tiff"), path("d.webp")};
        const bool heic = test::images::canSave(QStringLiteral("heic"));
        if (heic) {
            test::images::write(path("photo.HEIC"), 64, 48);
            inputs << path("photo.HEIC");
        }
        const QList<ImageTask> tasks = import(inputs);
        QCOMPARE(tasks.size(), inputs.size());
        // Names sort as a.bmp, b.GIF, c.tiff, d.webp, photo.HEIC and turned.jpg, so the JPEG comes
        // last and d.webp is at index 3.
        const ImageTask &turned = tasks.last();
        QCOMPARE(turned.name, QStringLiteral("turned.jpg"));
        QCOMPARE((std::pair{turned.width, turned.height}), (std::pair<qint64, qint64>{300, 400}));
        QCOMPARE(turned.source, QUrl::fromLocalFile(path("turned.jpg")));
        const QMap<QString, int> widths{{"a.bmp", 40}, {"b.GIF", 41}, {"c.tiff", 42}, {"photo.HEIC", 64}};
        for (const ImageTask &task : tasks) {
            QVERIFY2(task.status == TaskStatus::ready, qPrintable(task.name + ": " + task.error.value_or("")));
            if (!widths.contains(task.name))
                continue;
            // Converted: named like the user's file, its source a PNG in the import folder.
            const QString copy = task.source.toLocalFile();
            QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(m_cache).absoluteFilePath());
            QVERIFY(copy.endsWith(QLatin1String(".png")));
            QCOMPARE(test::images::header(copy).loader, QStringLiteral("pngload"));
            QCOMPARE(task.width, widths[task.name]);
            // The reported size is the PNG copy's size, not the size of the user's file.
            QCOMPARE(task.bytes, QFileInfo(copy).size());
        }
        QCOMPARE(tasks[3].name, QStringLiteral("d.webp"));
        // WebP is listed without a width, so it is not converted and is used in place.
        QCOMPARE(tasks[3].source, QUrl::fromLocalFile(path("d.webp")));
        if (!heic)
            qInfo("libvips here cannot write HEIC; the HEIC conversion was not exercised");
    }

    void unreadableFilesBecomeFailedTasks()
    {
        test::writeFile(path("x.png"), "this is text");
        test::writeFile(path("y.jpg"), QByteArray::fromHex("ffd8ffe000104a464946"));
        test::writeFile(path("z.tif"), "II*\0broken");
        test::writeFile(path("w.avif"), "not avif");
        // The AVIF helper path is set to a file that does not exist, so the AVIF file fails with
        // the missing-component message.
        qputenv("KORVEL_TEST_AVIF", path("no-ferrox").toLocal8Bit());
        const QList<ImageTask> tasks = import({path("x.png"), path("y.jpg"), path("z.tif"), path("w.avif")});
        const QStringList expected{QStringLiteral("无法读取图片，请重新选择文件"), QStringLiteral("无法读取图片，请重新选择文件"),
                                   QStringLiteral("无法解码原图"), QStringLiteral("AVIF 解码组件缺失，请使用完整客户端")};
        QCOMPARE(tasks.size(), 4);
        // Tasks are sorted by name as w, x, y and z, which is why expected is indexed out of list
        // order below.
        const QStringList files{"w.avif", "x.png", "y.jpg", "z.tif"};
        for (const ImageTask &task : tasks) {
            QCOMPARE(task.status, TaskStatus::failed);
            QCOMPARE(task.source, QUrl::fromLocalFile(path(task.name)));
            // Failed tasks keep the user's file as their source and report zero width, height and
            // bytes.
            QCOMPARE((std::tuple{task.width, task.height, task.bytes}), (std::tuple<qint64, qint64, qint64>{0, 0, 0}));
        }
        QCOMPARE(tasks[0].error, expected[3]);
        QCOMPARE(tasks[1].error, expected[0]);
        QCOMPARE(tasks[2].error, expected[1]);
        QCOMPARE(tasks[3].error, expected[2]);
        // Failed conversions leave nothing in the import folder.
        QCOMPARE(QDir(m_cache).entryList(QDir::Files), QStringList());

        // A file where the import folder should be.
        const QString blocker = m_root.filePath(QStringLiteral("blocker"));
        test::writeFile(blocker, "in the way");
        test::images::write(path("ok.gif"), 8, 8);
        // The import folder would have to sit under a regular file, so it cannot be created. The
        // GIF needs conversion, so it fails with that folder error.
        const QList<ImageTask> blocked = ImageFiles::importURLs(urls({path("ok.gif")}), blocker + "/imports");
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(blocked[0].status, TaskStatus::failed);
        QVERIFY(blocked[0].error->startsWith(QStringLiteral("无法创建文件夹")));
    }

    void avifThroughFerrox()
    {
        const QString ferrox = test::resourcesPath(QStringLiteral("AVIF/ferrox"));
        if (!QFile::exists(ferrox) || !test::images::canSave(QStringLiteral("avif")))
            QSKIP("needs ferrox and an AV1 encoder in libvips");
        test::images::write(path("pic.avif"), 50, 40);
        const QList<ImageTask> tasks = import({path("pic.avif")});
        QCOMPARE(tasks.size(), 1);
        QVERIFY2(tasks[0].status == TaskStatus::ready, qPrintable(tasks[0].error.value_or("")));
        QCOMPARE((std::pair{tasks[0].width, tasks[0].height}), (std::pair<qint64, qint64>{50, 40}));
        QCOMPARE(tasks[0].name, QStringLiteral("pic.avif"));
    }

    void pdfPagesFillTheCanvasAt150PixelsPerInch()
    {
        // The middle page is far beyond the pixel limits once scaled to 150 per inch.
        test::images::writePdf(path("report.pdf"), {QSizeF(595, 842), QSizeF(10000, 10000), QSizeF(200, 100)});
        const QList<ImageTask> tasks = import({path("report.pdf")});
        QCOMPARE(names(tasks), (QStringList{"report - 第 1 页.png", "report - 第 2 页.png", "report - 第 3 页.png"}));
        QCOMPARE(tasks[0].status, TaskStatus::ready);
        // Sizes scale by 150/72 and are rounded up: 595 → 1239.6 → 1240 and 842 → 1754.2 → 1755.
        // In the same way, 200 × 100 becomes 417 × 209.
        QCOMPARE((std::pair{tasks[0].width, tasks[0].height}), (std::pair<qint64, qint64>{1240, 1755}));
        QCOMPARE(tasks[1].status, TaskStatus::failed);
        // 10000 points is about 20834 pixels, over the 20000-pixel side limit.
        QCOMPARE(tasks[1].error, QStringLiteral("PDF 页面尺寸过大，无法转换"));
        QCOMPARE(tasks[1].source, QUrl::fromLocalFile(path("report.pdf")));
        QCOMPARE(tasks[2].status, TaskStatus::ready);
        QCOMPARE((std::pair{tasks[2].width, tasks[2].height}), (std::pair<qint64, qint64>{417, 209}));

        // The drawing fills the whole bitmap, not its lower-left 72/150.
        const QString page = tasks[0].source.toLocalFile();
        // Pixels near the top-right and bottom-left corners are both black.
        QCOMPARE(test::images::pixel(page, 1230, 10), (QList<double>{0, 0, 0}));
        QCOMPARE(test::images::pixel(page, 10, 1745), (QList<double>{0, 0, 0}));
        const QByteArray png = test::readFile(page);
        const qint64 phys = png.indexOf("pHYs");
        // pHYs counts pixels per metre: 150 / 0.0254 = 5905.5, stored as 5906.
        QCOMPARE(qFromBigEndian<quint32>(png.constData() + phys + 4), 5906u); // 150 per inch
        // Only the two good pages were written.
        QCOMPARE(QDir(m_cache).entryList(QDir::Files).size(), 2); // the failed page left no file
    }

    void rotatedAndBrokenPdfs()
    {
        test::writeFile(path("turned.pdf"), rotatedPdf(200, 100, 90));
        test::writeFile(path("broken.pdf"), "%PDF-1.4\nnothing else");
        test::writeFile(path("empty.pdf"), QByteArray());
        const QList<ImageTask> tasks = import({path("turned.pdf"), path("broken.pdf"), path("empty.pdf")});
        QCOMPARE(tasks.size(), 3);
        // Sorted names put broken.pdf and empty.pdf before the turned page, and both report the
        // same read error.
        QCOMPARE(tasks[0].status, TaskStatus::failed);
        QCOMPARE(tasks[0].name, QStringLiteral("broken.pdf"));
        QCOMPARE(tasks[0].error, QStringLiteral("无法读取 PDF，请重新选择文件"));
        QCOMPARE(tasks[1].error, QStringLiteral("无法读取 PDF，请重新选择文件"));
        QCOMPARE(tasks[2].name, QStringLiteral("turned - 第 1 页.png"));
        QVERIFY2(tasks[2].status == TaskStatus::ready, qPrintable(tasks[2].error.value_or("")));
        // Turned a quarter: the page is shown 100 points wide and 200 high.
        QCOMPARE((std::pair{tasks[2].width, tasks[2].height}), (std::pair<qint64, qint64>{209, 417}));
    }

    void encryptedPdfs()
    {
        const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
        if (qpdf.isEmpty())
            QSKIP("qpdf is not installed");
        test::images::writePdf(path("plain.pdf"), {QSizeF(100, 100)});
        const auto encrypt = [&](const QString &user, const QString &output) {
            QProcess process;
            // The two passwords are followed by qpdf's key length in bits; everything after "--"
            // is the input and output file.
            process.start(qpdf, {"--encrypt", user, "owner-secret", "256", "--", path("plain.pdf"), path(output)});
            QVERIFY(process.waitForFinished() && process.exitCode() == 0);
        };
        encrypt(QStringLiteral("user-secret"), QStringLiteral("locked.pdf"));
        // With an empty user password the file is still encrypted but opens without one, so its
        // page must import.
        encrypt(QString(), QStringLiteral("open.pdf")); // encrypted, but opens without a password
        const QList<ImageTask> tasks = import({path("locked.pdf"), path("open.pdf")});
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(tasks[0].name, QStringLiteral("locked.pdf"));
        QCOMPARE(tasks[0].status, TaskStatus::failed);
        // A PDF that needs a password fails as a single task named after the file, with no pages.
        QCOMPARE(tasks[0].error, QStringLiteral("PDF 已加密，请先解密后添加"));
        QCOMPARE(tasks[1].name, QStringLiteral("open - 第 1 页.png"));
        QCOMPARE(tasks[1].status, TaskStatus::ready);
    }
};

QTEST_MAIN(ImportTest)
#include "tst_import.moc"
