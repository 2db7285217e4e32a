/*
 * Builds image, PDF and script fixtures for tests. Most images start from one libvips gradient
 * saved by file suffix, while jpegBytes uses QImage and writePdf uses QPdfWriter. header, pixel
 * and pngChunks read back what was written, and every libvips use goes through
 * VipsRuntime::ensure() first.
 */
#include "ImageFixtures.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <QBuffer>

#include "TestSupport.h"
#include "images/PNGMetadata.h"
#include "images/VipsRuntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <vips/vips8>

namespace korvel::test::images {

namespace {

vips::VImage gradient(int width, int height, bool alpha)
{
    VipsRuntime::ensure();
    vips::VImage x = vips::VImage::xyz(width, height);
    // Red rises left to right and green top to bottom, each from 0 to 255, while blue stays at
    // 128. std::max stops a one-pixel-wide or one-pixel-high image from dividing by zero. Width
    // 256 makes red equal the column index.
    vips::VImage red = (x[0] * (255.0 / std::max(1, width - 1))).cast(VIPS_FORMAT_UCHAR);
    vips::VImage green = (x[1] * (255.0 / std::max(1, height - 1))).cast(VIPS_FORMAT_UCHAR);
    vips::VImage blue = vips::VImage::black(width, height).new_from_image(128).cast(VIPS_FORMAT_UCHAR);
    vips::VImage image = red.bandjoin(green).bandjoin(blue).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (alpha) {
        // Columns with x below width / 2 (integer division) get alpha 0, so width 5 makes columns
        // 0 and 1 transparent.
        vips::VImage a = (x[0] < width / 2).ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR);
        image = image.bandjoin(a);
    }
    return image;
}

} // namespace

void write(const QString &path, int width, int height, bool alpha, const QString &options)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        // options are appended to the filename, where libvips reads its save options from.
        gradient(width, height, alpha).write_to_file((path + options).toUtf8().constData());
        if (path.endsWith(QLatin1String(".png"))) {
            // libvips always writes a density; fixtures declare none.
            QByteArray png = readFile(path);
            // The walk starts after the 8-byte signature, and each chunk takes 12 bytes (length,
            // type, CRC) plus its data. After a pHYs is removed the offset is not advanced,
            // because the next chunk now starts there.
            qint64 offset = 8;
            while (offset + 12 <= png.size()) {
                const qint64 length = qFromBigEndian<quint32>(png.constData() + offset);
                if (png.mid(offset + 4, 4) == "pHYs")
                    png.remove(offset, 12 + length);
                else
                    offset += 12 + length;
            }
            writeFile(path, png);
        }
    } catch (const vips::VError &error) {
        // QFAIL returns from write() only, not from the calling test function.
        QFAIL(error.what());
    }
}

void writePdf(const QString &path, const QList<QSizeF> &pages, Qt::GlobalColor fill)
{
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so each page's size also serves as its fill
    // rectangle.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page's size is set before QPainter opens the writer; later pages set theirs before
    // newPage().
    writer.setPageSize(QPageSize(pages.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pages[i], QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(QRectF(QPointF(0, 0), pages[i]), fill);
    }
    painter.end();
}

void writeJpeg(const QString &path, int width, int height, int orientation)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // copy() gives an image of its own whose metadata can be set. Unlike write(), libvips errors
    // here are not caught.
    vips::VImage image = gradient(width, height, false).copy();
    image.set("orientation", orientation);
    image.write_to_file(path.toUtf8().constData());
}

Header header(const QString &path)
{
    VipsRuntime::ensure();
    vips::VImage image = vips::VImage::new_from_file(path.toUtf8().constData());
    const char *loader = nullptr;
    // The loader name comes from image metadata; if it is absent, the result is an empty string.
    vips_image_get_string(image.get_image(), "vips-loader", &loader);
    return {image.width(), image.height(), image.bands(), image.xres(), image.yres(),
            QString::fromUtf8(loader ? loader : "")};
}

QList<double> pixel(const QString &path, int x, int y)
{
    VipsRuntime::ensure();
    const std::vector<double> values =
        vips::VImage::new_from_file(path.toUtf8().constData()).getpoint(x, y);
    return QList<double>(values.begin(), values.end());
}

bool canSave(const QString &suffix)
{
    VipsRuntime::ensure();
    const QByteArray name = (QStringLiteral("x.") + suffix).toUtf8();
    // The saver is found by filename suffix alone, then proven by encoding a 16 × 16 gradient in
    // memory.
    const char *saver = vips_foreign_find_save(name.constData());
    if (!saver)
        return false;
    // The HEIF saver exists even when libheif has no encoder; try it.
    try {
        void *buffer = nullptr;
        size_t size = 0;
        gradient(16, 16, false).write_to_buffer(("." + suffix.toUtf8()).constData(), &buffer, &size);
        // The buffer comes from libvips and is freed with g_free.
        g_free(buffer);
        return size > 0;
    } catch (const vips::VError &) {
        return false;
    }
}

QByteArray minimalPng()
{
    auto u32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += PNGMetadata::chunk("IHDR" + u32(1) + u32(1) + QByteArray("\x08\x00\x00\x00\x00", 5));
    // qCompress prefixes four bytes of uncompressed length; dropping them leaves the bare zlib
    // stream.
    const QByteArray zlib = qCompress(QByteArray(2, '\0')).mid(4); // filter byte + one grey pixel
    png += PNGMetadata::chunk("IDAT" + zlib);
    png += PNGMetadata::chunk("IEND");
    return png;
}

QStringList pngChunks(const QByteArray &png)
{
    QStringList types;
    qint64 offset = 8;
    // Stops when fewer than 12 bytes remain, so a truncated trailing chunk is not listed.
    while (offset + 12 <= png.size()) {
        const qint64 length = qFromBigEndian<quint32>(png.constData() + offset);
        types << QString::fromLatin1(png.mid(offset + 4, 4));
        offset += 12 + length;
    }
    return types;
}

QString standIn(const QString &folder, const QString &name, const QByteArray &script)
{
    const QString path = QDir(folder).filePath(name);
    writeFile(path, "#!/bin/sh\n" + script);
    // Read, write and execute for the owner only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QByteArray jpegBytes(int width, int height, Qt::GlobalColor colour)
{
    // Encoded by Qt's JPEG writer, without libvips.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace korvel::test::images
