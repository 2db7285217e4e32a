/*
 * Tests the ferrox command-line tool end to end. Each test encodes a lossless AVIF fixture with
 * chosen HEIF transforms or an ICC profile and runs the ferrox binary from the test resources as a
 * child process with an input and an output path. It then checks the exit status, that both
 * standard streams stay empty, and the PNG that was written. upright() computes the expected
 * pixels independently with Qt's own geometry, and pngChunkTypes() reads the PNG's chunk list from
 * the raw bytes. Every fixture and output lives in one temporary folder that all the test slots
 * share.
 */
#include "TestSupport.h"
#include "tst_ferrox_avif.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

using namespace korvel;
using test::AvifTransforms;

// Registering the type lets AvifTransforms serve as a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(AvifTransforms)

namespace {

// The status default of -1 marks a run that did not end normally, and no exit code in the tests
// expects -1.
struct Run
{
    int status = -1;
    QByteArray standardError;
    QByteArray standardOutput;
};

// Waits at most 120 seconds. A timeout, a failure to start or a crash returns the default Run with
// status -1, so each status comparison fails instead of the test hanging.
Run runFerrox(const QStringList &arguments)
{
    QProcess process;
    process.start(test::resourcesPath(QStringLiteral("AVIF/ferrox")), arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardError(), process.readAllStandardOutput()};
}

// What a viewer shows for the transforms, computed with Qt's own geometry:
// crop, then rotation (anticlockwise), then mirror.
QImage upright(const QImage &source, const AvifTransforms &transforms)
{
    // The order matters: the crop rectangle is in source coordinates, so it is applied before
    // rotating or mirroring.
    QImage image = source;
    if (transforms.crop)
        image = image.copy(*transforms.crop);
    // An angle of 0 is skipped. For angle n, Qt rotates by -90n degrees in its y-down space, which
    // turns the picture anticlockwise on screen. For example, rotation 1 turns 37×23 into 23×37.
    if (transforms.rotation && *transforms.rotation != 0)
        image = image.transformed(QTransform().rotate(-90.0 * *transforms.rotation));
    if (transforms.mirror)
        image = *transforms.mirror == 0 ? image.mirrored(false, true) : image.mirrored(true, false);
    // Uses the same format that the written PNG is converted to, so QImage equality compares like
    // with like.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Skips the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the
// data and a 4-byte CRC, so the next chunk starts 12 + length bytes later. For example, IHDR
// (length 13) at offset 8 is followed by a chunk at 33. The loop ends once fewer than 8 bytes
// remain for a length and a type.
QStringList pngChunkTypes(const QByteArray &png)
{
    QStringList types;
    qsizetype position = 8;
    while (position + 8 <= png.size()) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + position);
        const quint32 length = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
        types << QString::fromLatin1(png.mid(position + 4, 4));
        position += 12 + qsizetype(length);
    }
    return types;
}

} // namespace

class FerroxTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Writes into the shared temporary folder, overwriting any earlier fixture of the same name.
    QString writeAvif(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        test::writeFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    // Mirror rows use an odd height or width so a middle row or column must stay put. Crop rows
    // cover an inner rectangle, a full-width band and the whole image. The last rows combine all
    // three transforms, one of them with alpha.
    void writesTheUprightImage_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("translucent");
        QTest::addColumn<AvifTransforms>("transforms");

        using R = std::optional<std::uint8_t>;
        QTest::newRow("no transforms") << 37 << 23 << false << AvifTransforms{};
        // A rotation box with angle 0 must give exactly the untransformed picture.
        QTest::newRow("rotation flag with angle 0") << 37 << 23 << false << AvifTransforms{{}, R(0), {}, {}};
        QTest::newRow("rotation 1") << 37 << 23 << false << AvifTransforms{{}, R(1), {}, {}};
        QTest::newRow("rotation 2") << 37 << 23 << false << AvifTransforms{{}, R(2), {}, {}};
        QTest::newRow("rotation 3") << 37 << 23 << false << AvifTransforms{{}, R(3), {}, {}};
        QTest::newRow("mirror 0, odd height") << 36 << 23 << false << AvifTransforms{{}, {}, R(0), {}};
        QTest::newRow("mirror 1, odd width") << 37 << 22 << false << AvifTransforms{{}, {}, R(1), {}};
        QTest::newRow("crop") << 37 << 23 << false << AvifTransforms{QRect(3, 5, 21, 11), {}, {}, {}};
        QTest::newRow("crop of full width") << 37 << 23 << false << AvifTransforms{QRect(0, 4, 37, 9), {}, {}, {}};
        QTest::newRow("crop of the whole image") << 37 << 23 << false << AvifTransforms{QRect(0, 0, 37, 23), {}, {}, {}};
        QTest::newRow("crop, rotation 1, mirror 0")
            << 37 << 23 << false << AvifTransforms{QRect(3, 5, 21, 11), R(1), R(0), {}};
        QTest::newRow("crop, rotation 3, mirror 1")
            << 37 << 23 << false << AvifTransforms{QRect(1, 2, 30, 17), R(3), R(1), {}};
        QTest::newRow("translucent, crop, rotation 2, mirror 1")
            << 29 << 31 << true << AvifTransforms{QRect(4, 3, 19, 25), R(2), R(1), {}};
    }

    void writesTheUprightImage()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, translucent);
        QFETCH(AvifTransforms, transforms);

        const QImage picture = test::testPicture(width, height, translucent);
        const QString input = writeAvif(QStringLiteral("in.avif"), test::encodeLosslessAvif(picture, transforms));
        const QString output = m_dir.filePath(QStringLiteral("out.png"));
        // Removing the output left by an earlier row keeps a run that writes nothing from passing
        // on a stale file.
        QFile::remove(output);

        const Run run = runFerrox({input, output});
        QCOMPARE(run.status, 0);
        QVERIFY(run.standardError.isEmpty());
        QVERIFY(run.standardOutput.isEmpty());

        QImage written(output);
        QVERIFY(!written.isNull());
        // An opaque picture must come out without an alpha channel, and a translucent one must
        // keep it.
        QCOMPARE(written.hasAlphaChannel(), translucent);
        written = written.convertToFormat(QImage::Format_RGBA8888);
        const QImage expected = upright(picture, transforms);
        QCOMPARE(written.size(), expected.size());
        written.setColorSpace(QColorSpace()); // the profile is checked on its own below
        QCOMPARE(written, expected);
    }

    // Each row pairs the embedded ICC bytes with whether the PNG must keep them. The edited rows
    // are Display P3 with one header field overwritten.
    void tagsTheColourProfile_data()
    {
        QTest::addColumn<QByteArray>("icc");
        QTest::addColumn<bool>("profileKept");
        QTest::newRow("Display P3 profile") << QColorSpace(QColorSpace::DisplayP3).iccProfile() << true;
        QTest::newRow("no profile") << QByteArray() << false;
        QTest::newRow("unusable profile") << QByteArray(300, 'x') << false;
        // Profiles libpng accepts with a warning but refuses to write.
        const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        // Returns a copy of p3 with bytes overwritten at offset, keeping the profile's length.
        const auto edited = [&p3](int offset, const QByteArray &bytes) {
            QByteArray profile = p3;
            profile.replace(offset, bytes.size(), bytes);
            return profile;
        };
        // Offsets follow the ICC header layout: 68 holds the PCS illuminant, 64 the rendering
        // intent and 12 the profile class.
        QTest::newRow("PCS illuminant not D50") << edited(68, QByteArray::fromHex("0000f35100010000000116cc")) << false;
        QTest::newRow("rendering intent out of range") << edited(64, QByteArray::fromHex("00000007")) << false;
        QTest::newRow("unknown profile class") << edited(12, "zzzz") << false;
    }

    void tagsTheColourProfile()
    {
        QFETCH(QByteArray, icc);
        QFETCH(bool, profileKept);
        // The edits above need the full 128-byte ICC header, so any non-empty profile must be at
        // least that long.
        QVERIFY(icc.isEmpty() || icc.size() >= 128);

        const QString input =
            writeAvif(QStringLiteral("profile.avif"), test::encodeLosslessAvif(test::testPicture(8, 8), {}, icc));
        const QString output = m_dir.filePath(QStringLiteral("profile.png"));
        // Dropping a profile is not an error: the run must still succeed.
        QCOMPARE(runFerrox({input, output}).status, 0);

        const QStringList chunks = pngChunkTypes(test::readFile(output));
        // Exactly one colour tag is expected: the embedded profile when it is kept, otherwise the
        // sRGB chunk.
        QCOMPARE(chunks.contains(QStringLiteral("iCCP")), profileKept);
        QCOMPARE(chunks.contains(QStringLiteral("sRGB")), !profileKept);
        // Nothing but the image and its colour description.
        for (const QString &type : chunks)
            QVERIFY2(QStringList({"IHDR", "iCCP", "sRGB", "gAMA", "cHRM", "IDAT", "IEND"}).contains(type),
                     qPrintable(type));
        const QImage written(output);
        // Reading the PNG back must give Display P3 when the profile was kept and sRGB otherwise.
        QCOMPARE(written.colorSpace(), profileKept ? QColorSpace(QColorSpace::DisplayP3) : QColorSpace(QColorSpace::SRgb));
    }

    // Each case must end with its status, print nothing on either stream and leave no output file.
    // Status 2 is for a wrong argument count, 4 for failures while reading or decoding, and 9 for
    // a failure while writing.
    void failingStepsExitWithTheirStatus()
    {
        const QString good = writeAvif(QStringLiteral("good.avif"), test::encodeLosslessAvif(test::testPicture(6, 4)));
        const QString output = m_dir.filePath(QStringLiteral("failed.png"));
        const QString notAvif = m_dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(test::testPicture(6, 4).save(notAvif));
        // One pixel wider than the 20000 that acceptsTheLargestSide shows is accepted.
        const QString wide = writeAvif(QStringLiteral("wide.avif"), test::encodeLosslessAvif(test::testPicture(20001, 2)));
        // A box far wider than the image. libavif's strict parsing (on by default)
        // refuses it while reading, before the transform step would.
        const QString badAperture = writeAvif(
            QStringLiteral("clap.avif"),
            test::encodeLosslessAvif(test::testPicture(6, 4), {{}, {}, {}, std::array<std::uint32_t, 8>{60, 1, 4, 1, 0, 1, 0, 1}}));
        // A regular file used as a folder in the output path makes the write step fail.
        const QString blocker = m_dir.filePath(QStringLiteral("a-file"));
        test::writeFile(blocker, "not a folder");

        struct Case
        {
            const char *name;
            QStringList arguments;
            int status;
            const char *message;
        };
        // An empty message is compared with the whole standard error, so the tool must stay silent
        // even when it fails.
        const QList<Case> cases = {
            {"no arguments", {}, 2, ""},
            {"one argument", {good}, 2, ""},
            {"three arguments", {good, output, output}, 2, ""},
            {"missing input", {m_dir.filePath(QStringLiteral("missing.avif")), output}, 4, ""},
            {"not an AVIF file", {notAvif, output}, 4, ""},
            {"wider than 20,000 pixels", {wide, output}, 4, ""},
            {"invalid clean aperture", {badAperture, output}, 4, ""},
            {"output folder is a file", {good, blocker + QStringLiteral("/out.png")}, 9, ""},
        };
        for (const Case &c : cases) {
            // Removed before each case so the final check concerns this run alone.
            QFile::remove(output);
            const Run run = runFerrox(c.arguments);
            QVERIFY2(run.status == c.status, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name)).arg(run.status)));
            QVERIFY2(run.standardError == c.message, c.name);
            QVERIFY2(run.standardOutput.isEmpty(), c.name);
            QVERIFY2(!QFile::exists(output), c.name);
        }
    }

    // Together with the 20001-pixel case, this pins the accepted limit to exactly 20000.
    void acceptsTheLargestSide()
    {
        const QString input =
            writeAvif(QStringLiteral("edge.avif"), test::encodeLosslessAvif(test::testPicture(20000, 2)));
        const QString output = m_dir.filePath(QStringLiteral("edge.png"));
        QCOMPARE(runFerrox({input, output}).status, 0);
        QCOMPARE(QImage(output).size(), QSize(20000, 2));
    }
};

QTEST_GUILESS_MAIN(FerroxTest)
#include "tst_ferrox.moc"
