/*
 * Checks the byte-level rewriting that sets a 300-per-inch density in EXIF (TIFF) blocks and PNG
 * files, and the EXIF orientation reader, using inputs built by hand. TiffBuilder writes a header,
 * one IFD0 and a next-IFD offset in either byte order, with an optional tail after them. number
 * and ifd0 read such a block back, honouring its byte-order mark. expectDensity300 then checks
 * that a rewritten IFD0 holds exactly the caller's tags plus 282, 283 and 296, in ascending order,
 * with the expected values and next pointer. The PNG tests splice chunks after IHDR and check
 * chunk order, the pHYs bytes, streaming against in-memory output and the error message for each
 * kind of broken file.
 */
#include "ImageFixtures.h"
#include "TestSupport.h"
#include "foundation/Errors.h"
#include "images/EXIFMetadata.h"
#include "images/PNGMetadata.h"
#include "images/WebPTools.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QtEndian>

#include <map>

using namespace korvel;

namespace {

// Builds TIFF blocks entry by entry in either byte order.
struct TiffBuilder
{
    // Chooses the byte order for u16 and u32; block sets it together with the matching "II" or
    // "MM" mark, so the mark and the data always agree.
    bool little = true;
    QByteArray bytes;

    // Keeps only the low 16 bits of v and appends them in the chosen byte order.
    void u16(quint32 v)
    {
        char b[2];
        little ? qToLittleEndian(quint16(v), b) : qToBigEndian(quint16(v), b);
        bytes.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        little ? qToLittleEndian(v, b) : qToBigEndian(v, b);
        bytes.append(b, 4);
    }
    // Header, then IFD0 at 8 with the entries (tag, type, count, value), then the next-IFD offset.
    static QByteArray block(bool little, const QList<std::array<quint32, 4>> &entries, quint32 next = 0,
                            QByteArray tail = {})
    {
        // Aggregate initialisation: the first member takes the byte order and the second starts
        // the buffer with the two-byte order mark.
        TiffBuilder t{little, little ? QByteArray("II") : QByteArray("MM")};
        t.u16(42);
        // IFD0 starts at offset 8, directly after the 8-byte header.
        t.u32(8);
        t.u16(quint32(entries.size()));
        for (const auto &e : entries) {
            t.u16(e[0]);
            t.u16(e[1]);
            t.u32(e[2]);
            // Type 3 values are 16-bit: they fill the first two bytes of the four-byte value field
            // and are followed by two zero bytes, matching how ifd0 reads them back.
            if (e[1] == 3) {
                t.u16(e[3]);
                t.u16(0);
            } else {
                t.u32(e[3]);
            }
        }
        // The next-IFD offset closes the directory; tail follows it directly, so callers work out
        // offsets into tail from 8 + 2 + 12 × entries + 4.
        t.u32(next);
        return t.bytes + tail;
    }
};

// One directory entry without its tag, compared field by field through the defaulted == so
// QCOMPARE can report mismatches.
struct Entry
{
    quint32 type, count, value;
    bool operator==(const Entry &) const = default;
};

// Reads a width-byte unsigned number at offset. The byte order comes from the block's first two
// bytes: "II" means little-endian, anything else big-endian. For example, little-endian bytes 2c
// 01 with width 2: index offset+1 gives 0x01, then offset+0 gives (0x01 << 8) | 0x2c = 300. offset
// + width must lie inside tiff.
quint32 number(const QByteArray &tiff, qint64 offset, int width)
{
    const bool little = tiff.startsWith("II");
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(tiff[offset + (little ? width - 1 - i : i)]);
    return value;
}

// IFD0 of a TIFF block as tag → entry, plus the next-IFD offset, in tag order.
std::pair<QList<std::pair<quint32, Entry>>, quint32> ifd0(const QByteArray &tiff)
{
    // The IFD0 offset is the four-byte field at header offset 4.
    const quint32 at = number(tiff, 4, 4);
    const quint32 count = number(tiff, at, 2);
    QList<std::pair<quint32, Entry>> entries;
    for (quint32 i = 0; i < count; ++i) {
        // Each entry is 12 bytes and follows the 2-byte entry count.
        const qint64 e = at + 2 + 12 * i;
        const quint32 type = number(tiff, e + 2, 2);
        entries.append({number(tiff, e, 2),
                        {type, number(tiff, e + 4, 4), type == 3 ? number(tiff, e + 8, 2) : number(tiff, e + 8, 4)}});
    }
    // The next-IFD offset sits right after the last entry.
    return {entries, number(tiff, at + 2 + 12 * count, 4)};
}

// Passes only when IFD0 holds otherTags plus 282, 283 and 296, all in ascending tag order with no
// extras, and its next pointer equals next. Each of 282 and 283 must be type 5 and point at the
// number pair 300, 1. Tag 296 must be type 3 with count 1 and value 2.
void expectDensity300(const QByteArray &tiff, const QList<quint32> &otherTags, quint32 next)
{
    const auto [entries, nextOffset] = ifd0(tiff);
    QList<quint32> tags;
    for (const auto &[tag, entry] : entries)
        tags << tag;
    QList<quint32> expected = otherTags;
    expected << 282 << 283 << 296;
    std::sort(expected.begin(), expected.end());
    QCOMPARE(tags, expected);
    QCOMPARE(nextOffset, next);
    for (const auto &[tag, entry] : entries) {
        if (tag == 282 || tag == 283) {
            QCOMPARE(entry.type, 5u);
            // For type 5 the value is an offset to two four-byte numbers; here the first must be
            // 300 and the one after it 1.
            QCOMPARE(number(tiff, entry.value, 4), 300u);
            QCOMPARE(number(tiff, entry.value + 4, 4), 1u);
        } else if (tag == 296) {
            QCOMPARE(entry, (Entry{3, 1, 2}));
        }
    }
}

// Inserts whole chunks right after IHDR. The 8-byte signature is followed by the 25-byte IHDR
// chunk (4 length + 4 type + 13 data + 4 CRC), so the cut falls at byte 33.
QByteArray pngWithChunksAfterIHDR(const QList<QByteArray> &chunks)
{
    const QByteArray base = test::images::minimalPng(); // signature, IHDR (25 bytes), IDAT, IEND
    QByteArray png = base.left(8 + 25);
    for (const QByteArray &c : chunks)
        png += c;
    return png + base.mid(8 + 25);
}

} // namespace

// Each private slot is one test case run by Qt Test; the slots share no state.
class MetadataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exifRewriteKeepsOtherEntriesInBothByteOrders()
    {
        // Every layout is tried in both byte orders, and below that with and without the six-byte
        // Exif prefix.
        for (bool little : {true, false}) {
            // Make (271) pointing at text after the directory, the three density
            // entries with other values, and a next IFD (a thumbnail directory).
            const QByteArray text("Maker\0", 6);
            // Four entries put the text at 8 + 2 + 48 + 4 = 62, right after the directory's
            // next-IFD offset.
            const quint32 textAt = 8 + 2 + 12 * 4 + 4;
            QByteArray tail = text;
            // The second directory starts right after the 6 text bytes, at 68.
            const quint32 nextAt = textAt + quint32(tail.size());
            // mid(8) drops the second block's header, so its one-entry directory begins exactly at
            // nextAt.
            tail += TiffBuilder::block(little, {{259, 3, 1, 6}}).mid(8);
            const QByteArray block = TiffBuilder::block(
                little, {{271, 2, 6, textAt}, {282, 5, 1, 0}, {283, 5, 1, 0}, {296, 3, 1, 3}}, nextAt, tail);

            for (bool prefixed : {false, true}) {
                const QByteArray input = prefixed ? QByteArray("Exif\0\0", 6) + block : block;
                const QByteArray output = EXIFMetadata::density300(input);
                // The prefix must be kept when the input had it and must not be added when it did
                // not.
                QCOMPARE(output.startsWith("Exif\0\0"), prefixed);
                const QByteArray tiff = prefixed ? output.mid(6) : output;
                QCOMPARE(tiff.left(2), little ? QByteArray("II") : QByteArray("MM"));
                // Nothing before the new directory moved; only the IFD0 pointer changed.
                QCOMPARE(tiff.mid(8, block.size() - 8), block.mid(8));
                // The new directory is appended after the old block, padded to an even offset.
                // Here the block is 68 + 2 + 12 + 4 = 86 bytes, already even, so IFD0 moves to 86.
                QCOMPARE(number(tiff, 4, 4), quint32(block.size() + block.size() % 2));
                // Tag 271 keeps its entry and the next pointer still reaches the second directory,
                // so data reached through them stays valid.
                expectDensity300(tiff, {271}, nextAt);
                // The text that tag 271 points at is still at its old offset.
                QCOMPARE(tiff.mid(textAt, 6), text);
            }
        }
    }

    void exifRewritePadsOddBlocksAndAppendsToEmptyDirectories()
    {
        // One entry gives 8 + 2 + 12 + 4 = 26 bytes; the extra 'x' makes 27, an odd size.
        const QByteArray odd = TiffBuilder::block(true, {{271, 2, 1, 0x41}}) + QByteArray(1, 'x');
        QVERIFY(odd.size() % 2 == 1);
        const QByteArray output = EXIFMetadata::density300(odd);
        // The pad byte at index 27 is zero, and IFD0 moves to 28.
        QCOMPARE(output.at(odd.size()), '\0');
        QCOMPARE(number(output, 4, 4), quint32(odd.size() + 1));
        expectDensity300(output, {271}, 0);

        // A big-endian block with an empty directory comes out with just the three density
        // entries.
        expectDensity300(EXIFMetadata::density300(TiffBuilder::block(false, {})), {}, 0);
        // A repeated tag keeps its last entry only.
        const QByteArray twice = TiffBuilder::block(true, {{271, 3, 1, 1}, {271, 3, 1, 7}});
        // The first entry in tag order is 271; only its second value, 7, may survive.
        const auto [entries, next] = ifd0(EXIFMetadata::density300(twice));
        QCOMPARE(entries.first(), (std::pair<quint32, Entry>{271, {3, 1, 7}}));
    }

    void exifRewriteRefusesBrokenBlocks()
    {
        // Two entries give a 38-byte little-endian block.
        const QByteArray good = TiffBuilder::block(true, {{271, 3, 1, 1}, {274, 3, 1, 6}});
        QByteArray countTooLarge = good;
        // Byte 8 is the low byte of the little-endian entry count; 3 claims more entries than the
        // bytes before the end can hold.
        countTooLarge[8] = 3;
        QByteArray ifdOutside = good;
        // Points IFD0 far past the end of the block.
        qToLittleEndian(quint32(0xFFFFFFF0), ifdOutside.data() + 4);
        QByteArray ifdNegativeRoom = good;
        // IFD0 at size − 2 leaves two bytes for a count and no room for the four-byte next-IFD
        // offset after it.
        qToLittleEndian(quint32(good.size() - 2), ifdNegativeRoom.data() + 4);
        const QList<QByteArray> broken = {
            QByteArray(),
            QByteArray("II*\0\x08\0\0", 7),
            QByteArray("IM*\0\x08\0\0\0\0\0\0\0", 12),
            QByteArray("Exif\0\0", 6) + QByteArray("XX", 2) + good.mid(2),
            countTooLarge,
            ifdOutside,
            ifdNegativeRoom,
            good.left(good.size() - 2), // next-IFD offset cut off
        };
        // Every broken block must throw KorvelError with the same message; when one is accepted
        // instead, QFAIL prints its bytes in hex.
        for (const QByteArray &block : broken) {
            try {
                EXIFMetadata::density300(block);
                QFAIL(block.toHex().constData());
            } catch (const KorvelError &error) {
                QCOMPARE(error.message(), QStringLiteral("EXIF 数据无效"));
            }
        }
    }

    void orientationReader()
    {
        // Orientation is the type 3 value of tag 274, found in either byte order and with or
        // without the Exif prefix.
        QCOMPARE(EXIFMetadata::orientation(TiffBuilder::block(true, {{271, 3, 1, 1}, {274, 3, 1, 6}})), 6);
        QCOMPARE(EXIFMetadata::orientation(QByteArray("Exif\0\0", 6) + TiffBuilder::block(false, {{274, 3, 1, 8}})), 8);
        // The reader gives 1 when the value is 9, when the entry has type 4, when tag 274 is
        // missing, and for bytes that are not TIFF at all; none of these throw.
        QCOMPARE(EXIFMetadata::orientation(TiffBuilder::block(true, {{274, 3, 1, 9}})), 1);
        QCOMPARE(EXIFMetadata::orientation(TiffBuilder::block(true, {{274, 4, 1, 6}})), 1);
        QCOMPARE(EXIFMetadata::orientation(TiffBuilder::block(true, {})), 1);
        QCOMPARE(EXIFMetadata::orientation("garbage"), 1);
    }

    void exifDensityBlock()
    {
        // Builds the Exif-prefixed density block that the WebP path writes, and compares it byte
        // for byte with a fixed 72-byte layout.
        const QByteArray block = WebPTools::exifDensity({300, 300});
        QCOMPARE(block.size(), 72);
        const QByteArray expected = QByteArray::fromHex(
            "457869660000" "4949" "2a00" "08000000" "0300"
            "1a01" "0500" "01000000" "32000000"
            "1b01" "0500" "01000000" "3a000000"
            "2801" "0300" "01000000" "02000000"
            "00000000"
            "2c010000" "01000000" "2c010000" "01000000");
        QCOMPARE(block, expected);
        // The pairs at offsets 56/60 and 64/68 show how densities are turned into fractions: 72.5
        // becomes 72500/1000, and 1e12 is clamped to the largest four-byte value over 1.
        const QByteArray fractional = WebPTools::exifDensity({72.5, 1e12});
        QCOMPARE(qFromLittleEndian<quint32>(fractional.constData() + 56), 72500u);
        QCOMPARE(qFromLittleEndian<quint32>(fractional.constData() + 60), 1000u);
        QCOMPARE(qFromLittleEndian<quint32>(fractional.constData() + 64), 4294967295u);
        QCOMPARE(qFromLittleEndian<quint32>(fractional.constData() + 68), 1u);
        // The block we write is one our own rewrite accepts.
        expectDensity300(EXIFMetadata::density300(fractional).mid(6), {}, 0);
    }

    void pngGetsExactlyOnePhysAfterIHDR()
    {
        const QByteArray exif = TiffBuilder::block(true, {{271, 3, 1, 1}});
        const QByteArray oldPhys = PNGMetadata::physChunk(72, 72);
        // Each case pairs an input with the chunk types expected after the rewrite, in order.
        const struct
        {
            QByteArray png;
            QStringList chunks;
        } cases[] = {
            {test::images::minimalPng(), {"IHDR", "pHYs", "IDAT", "IEND"}},
            {pngWithChunksAfterIHDR({oldPhys}), {"IHDR", "pHYs", "IDAT", "IEND"}},
            {pngWithChunksAfterIHDR({PNGMetadata::chunk("eXIf" + exif), oldPhys}),
             {"IHDR", "pHYs", "eXIf", "IDAT", "IEND"}},
        };
        for (const auto &entry : cases) {
            // In every case a single new pHYs goes right after IHDR, any older pHYs is dropped,
            // and other chunks keep their relative order.
            const QByteArray output = PNGMetadata::density300(entry.png);
            QCOMPARE(test::images::pngChunks(output), entry.chunks);
            // The new pHYs is 21 bytes (4 length + 4 type + 9 data + 4 CRC), starting at byte 33
            // right after IHDR.
            QCOMPARE(output.mid(8 + 25, 21), PNGMetadata::chunk(QByteArray::fromHex("7048597300002e2300002e2301")));
            // Another decoder agrees: the file is whole and says 300 pixels per inch.
            QImage image;
            QVERIFY(image.loadFromData(output, "PNG"));
            // 11811 pixels per metre is 300 per inch: 300 / 0.0254 ≈ 11811.
            QCOMPARE(image.dotsPerMeterX(), 11811);
            QCOMPARE(image.dotsPerMeterY(), 11811);
            if (entry.chunks.contains("eXIf")) {
                const qint64 at = output.indexOf("eXIf");
                // A chunk's big-endian length is the four bytes just before its type.
                const qint64 length = qFromBigEndian<quint32>(output.constData() + at - 4);
                // An eXIf chunk must have its TIFF rewritten as well, keeping tag 271.
                expectDensity300(output.mid(at + 4, length), {271}, 0);
            }
        }
    }

    // The device-based overload, given the input size, must write exactly the bytes the in-memory
    // rewrite returns for a real encoder's PNG.
    void pngStreamingMatchesInMemory()
    {
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        const QByteArray expected = PNGMetadata::density300(png);
        buffer.close();
        // Reopening read-only starts reading the same bytes from position 0.
        buffer.open(QIODevice::ReadOnly);
        QByteArray streamed;
        QBuffer output(&streamed);
        output.open(QIODevice::WriteOnly);
        PNGMetadata::density300(buffer, png.size(), output);
        QCOMPARE(streamed, expected);
    }

    void brokenPngsFailWithTheirMessage()
    {
        const QByteArray png = test::images::minimalPng();
        QByteArray longLength = png;
        // Overwrites the length field of the first chunk after IHDR with a huge value.
        qToBigEndian(quint32(0x7FFFFFFF), longLength.data() + 8 + 25);
        QByteArray withoutIHDR = png;
        // Removes the IHDR chunk, so the signature is followed directly by the next chunk.
        withoutIHDR.replace(8, 25, QByteArray());
        // A chunk helper builds an eXIf chunk whose data is not TIFF; the EXIF message must come
        // through the PNG rewrite unchanged.
        const QByteArray badExif = pngWithChunksAfterIHDR({PNGMetadata::chunk("eXIfNOTTIFF")});
        const struct
        {
            QByteArray bytes;
            QString message;
        } cases[] = {
            {png.left(19), QStringLiteral("PNG 文件不完整")},
            {png.left(png.size() - 5), QStringLiteral("PNG 文件不完整")}, // last chunk cut inside its frame
            {png.left(png.size() - 12) + QByteArray::fromHex("0000000a49454e44"), QStringLiteral("PNG 文件不完整")},
            {png + QByteArray::fromHex("00000064") + "tEXt" + QByteArray(20, 'a'), QStringLiteral("PNG 数据无效")},
            {longLength, QStringLiteral("PNG 数据无效")},
            {withoutIHDR, QStringLiteral("PNG 缺少图片信息")},
            {badExif, QStringLiteral("EXIF 数据无效")},
        };
        // Each case must throw KorvelError with its own message; when a case does not throw, QFAIL
        // names the message it expected.
        for (const auto &entry : cases) {
            try {
                PNGMetadata::density300(entry.bytes);
                QFAIL(qPrintable(entry.message));
            } catch (const KorvelError &error) {
                QCOMPARE(error.message(), entry.message);
            }
        }
    }
};

QTEST_GUILESS_MAIN(MetadataTest)
#include "tst_metadata.moc"
