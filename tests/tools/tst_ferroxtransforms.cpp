/*
 * Unit tests for ferrox's pixel transforms: avifRGBImageRotate, avifRGBImageMirror and
 * avifApplyTransforms. Each test builds a coordinate image whose pixels record their own position,
 * so after a transform sourceCoordinates lists, row by row, where each output pixel came from.
 * FailingAllocations swaps in an allocator that always fails for one scope, and restores the
 * previous allocator on destruction, to force out-of-memory results.
 */
#include "Pixels.h"
#include "Transforms.h"

#include <QTest>

#include <cstdlib>
#include <vector>

using namespace korvel::ferrox;

namespace {

// An RGBA image whose pixel (x, y) holds the bytes x, y, 0, 255.
avifRGBImage coordinateImage(std::uint32_t w, std::uint32_t h)
{
    // allocatePixels sets the buffer and rowBytes; without them the test cannot go on, hence the
    // abort.
    avifRGBImage rgb{};
    rgb.width = w;
    rgb.height = h;
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    if (allocatePixels(&rgb) != AVIF_RESULT_OK)
        std::abort();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Steps by rowBytes rather than w * 4 so any row padding is honoured. Coordinates are
            // stored as bytes, which fits every size used here.
            std::uint8_t *p = rgb.pixels + y * rgb.rowBytes + x * 4;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[3] = 255;
        }
    return rgb;
}

// The source coordinates of each pixel of image, row by row, as "x,y".
QStringList sourceCoordinates(const avifRGBImage &image)
{
    QStringList cells;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t *p = image.pixels + y * image.rowBytes + x * 4;
            cells << QStringLiteral("%1,%2").arg(p[0]).arg(p[1]);
        }
    return cells;
}

// Ignores its arguments and returns null for every request.
void *failingAllocator(std::size_t, std::size_t)
{
    return nullptr;
}

struct FailingAllocations
{
    // Installs the failing allocator at construction and keeps the one it replaced for the
    // destructor.
    PixelAllocator previous = setPixelAllocator(&failingAllocator);
    ~FailingAllocations() { setPixelAllocator(previous); }
};

// Only the fields these transforms read are set. Value-initialisation leaves transformFlags at
// zero, so no transform applies until a test sets one.
avifImage imageDescription(std::uint32_t w, std::uint32_t h)
{
    avifImage image{};
    image.width = w;
    image.height = h;
    image.depth = 8;
    image.yuvFormat = AVIF_PIXEL_FORMAT_YUV444;
    return image;
}

} // namespace

class FerroxTransformsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A quarter turn of 3×2 gives 2×3 with rowBytes 2 × 4 = 8. Its first row is source column x =
    // 2, read top to bottom.
    void quarterTurnPutsTheLastColumnFirst()
    {
        avifRGBImage source = coordinateImage(3, 2);
        avifRGBImage turned;
        QCOMPARE(avifRGBImageRotate(&turned, &source, 1), AVIF_RESULT_OK);
        QCOMPARE(turned.width, 2u);
        QCOMPARE(turned.height, 3u);
        QCOMPARE(turned.rowBytes, 8u);
        QCOMPARE(sourceCoordinates(turned), QStringList({"2,0", "2,1", "1,0", "1,1", "0,0", "0,1"}));
        freePixels(&turned);
        freePixels(&source);
    }

    // With a height of 3, row 1 stays in place. Mode 0 reverses the rows, then mode 1 reverses the
    // columns of that result, which together give a half turn.
    void mirrorsKeepTheMiddleLine()
    {
        avifRGBImage image = coordinateImage(3, 3);
        QCOMPARE(avifRGBImageMirror(&image, 0), AVIF_RESULT_OK);
        QCOMPARE(sourceCoordinates(image),
                 QStringList({"0,2", "1,2", "2,2", "0,1", "1,1", "2,1", "0,0", "1,0", "2,0"}));
        QCOMPARE(avifRGBImageMirror(&image, 1), AVIF_RESULT_OK);
        QCOMPARE(sourceCoordinates(image),
                 QStringList({"2,2", "1,2", "0,2", "2,1", "1,1", "0,1", "2,0", "1,0", "0,0"}));
        freePixels(&image);
    }

    // Angle 4 and mirror mode 2 are out of range, and an empty image (zero size, no pixels) is
    // refused. A refused rotation leaves no pixels in the destination.
    void invalidArgumentsAreRefused()
    {
        avifRGBImage image = coordinateImage(4, 4);
        avifRGBImage turned;
        QCOMPARE(avifRGBImageRotate(&turned, &image, 4), AVIF_RESULT_INVALID_ARGUMENT);
        QVERIFY(!turned.pixels);
        QCOMPARE(avifRGBImageMirror(&image, 2), AVIF_RESULT_INVALID_ARGUMENT);
        avifRGBImage empty{};
        QCOMPARE(avifRGBImageMirror(&empty, 0), AVIF_RESULT_INVALID_ARGUMENT);
        QCOMPARE(avifRGBImageRotate(&turned, &empty, 1), AVIF_RESULT_INVALID_ARGUMENT);
        freePixels(&image);
    }

    // The rotation and the in-place mirror both need an allocation, so both report out of memory.
    // The final comparison shows the image's content survived every failure.
    void exhaustedMemoryIsReported()
    {
        avifRGBImage image = coordinateImage(4, 4);
        const QStringList before = sourceCoordinates(image);
        {
            FailingAllocations failing;
            avifRGBImage turned;
            QCOMPARE(avifRGBImageRotate(&turned, &image, 1), AVIF_RESULT_OUT_OF_MEMORY);
            QVERIFY(!turned.pixels);
            QCOMPARE(avifRGBImageMirror(&image, 0), AVIF_RESULT_OUT_OF_MEMORY);

            // A failed rotation leaves the image the caller owns in place.
            avifImage description = imageDescription(4, 4);
            description.transformFlags = AVIF_TRANSFORM_IROT;
            description.irot.angle = 3;
            // Remembered so the check after the failed call can show the caller's buffer was not
            // replaced.
            const std::uint8_t *owned = image.pixels;
            avifRGBImage view;
            QCOMPARE(avifApplyTransforms(&view, &image, &description), AVIF_RESULT_OUT_OF_MEMORY);
            QCOMPARE(image.pixels, owned);
        }
        QCOMPARE(sourceCoordinates(image), before);
        freePixels(&image);
    }

    // A crop at (2, 1) of size 3×3 in a 7×5 image must yield a view with the source's stride that
    // points into rgb's own pixels, without copying.
    void cleanApertureIsAViewIntoTheImage()
    {
        avifRGBImage rgb = coordinateImage(7, 5);
        avifImage description = imageDescription(7, 5);
        const avifCropRect rect{2, 1, 3, 3};
        avifDiagnostics diagnostics{};
        QVERIFY(avifCleanApertureBoxConvertCropRect(&description.clap, &rect, 7, 5, description.yuvFormat,
                                                    &diagnostics));
        description.transformFlags = AVIF_TRANSFORM_CLAP;

        avifRGBImage view;
        QCOMPARE(avifApplyTransforms(&view, &rgb, &description), AVIF_RESULT_OK);
        // The offset is 1 row plus 2 pixels of 4 bytes each.
        QCOMPARE(view.pixels, rgb.pixels + 1 * rgb.rowBytes + 2 * 4);
        QCOMPARE(view.rowBytes, rgb.rowBytes);
        QCOMPARE(view.width, 3u);
        QCOMPARE(view.height, 3u);

        // The rotation then works on the view alone, and the mirror on its result.
        description.transformFlags |= AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR;
        description.irot.angle = 1;
        description.imir.mode = 1;
        // Crop, then quarter turn, then left/right mirror. Source columns 2 to 4 and rows 1 to 3
        // turn so column 4 comes first, and the mirror reverses each row: 4,3 4,2 4,1. The result
        // is expected in rgb's buffer, so freeing rgb releases it.
        QCOMPARE(avifApplyTransforms(&view, &rgb, &description), AVIF_RESULT_OK);
        QCOMPARE(view.pixels, rgb.pixels);
        QCOMPARE(sourceCoordinates(view),
                 QStringList({"4,3", "4,2", "4,1", "3,3", "3,2", "3,1", "2,3", "2,2", "2,1"}));
        freePixels(&rgb);
    }

    void invalidCleanApertureIsRefused()
    {
        avifRGBImage rgb = coordinateImage(6, 4);
        avifImage description = imageDescription(6, 4);
        description.transformFlags = AVIF_TRANSFORM_CLAP;
        // The same raw box as the invalid clean-aperture case of the ferrox tool tests, far wider
        // than this 6×4 image.
        description.clap = {60, 1, 4, 1, 0, 1, 0, 1};
        avifRGBImage view;
        QCOMPARE(avifApplyTransforms(&view, &rgb, &description), AVIF_RESULT_INVALID_ARGUMENT);
        freePixels(&rgb);
    }
};

QTEST_GUILESS_MAIN(FerroxTransformsTest)
#include "tst_ferroxtransforms.moc"
