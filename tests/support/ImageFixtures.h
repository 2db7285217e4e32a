#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <Qt>

// Image files made in the test, with libvips: every format the import reads.
namespace korvel::test::images {

// A gradient of width × height saved by the path's suffix (png, jpg, webp, gif,
// tif, bmp, heic); `alpha` adds a transparent left half; `options` are libvips
// save options in its "[name=value]" form, e.g. "[Q=90]".
void write(const QString &path, int width, int height, bool alpha = false, const QString &options = {});
// A JPEG whose stored pixels are width × height with EXIF orientation `orientation`.
void writeJpeg(const QString &path, int width, int height, int orientation);
// Width, height and bands as libvips reads the file, without orientation applied.
struct Header
{
    int width = 0;
    int height = 0;
    int bands = 0;
    double xres = 0; // pixels per millimetre, as libvips keeps it
    double yres = 0;
    QString loader;
};
Header header(const QString &path);
// One pixel's values (0...255 per band).
QList<double> pixel(const QString &path, int x, int y);
// Whether libvips here can save this suffix (HEIC needs an encoder for HEIF).
bool canSave(const QString &suffix);

// The bytes of a width × height JPEG of one colour, made in memory.
QByteArray jpegBytes(int width, int height, Qt::GlobalColor colour = Qt::darkCyan);
// A PDF with one page per size (in points), each filled edge to edge.
void writePdf(const QString &path, const QList<QSizeF> &pages, Qt::GlobalColor fill = Qt::black);
// A minimal valid 1 × 1 grey PNG without pHYs.
QByteArray minimalPng();
// The chunk types of a PNG, in file order.
QStringList pngChunks(const QByteArray &png);

// An executable shell script at folder/name (created with its folder).
QString standIn(const QString &folder, const QString &name, const QByteArray &script);

} // namespace korvel::test::images
