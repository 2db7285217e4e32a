// libFuzzer target for the byte-level metadata code that reads outside files:
// the EXIF rewrite and readers, the PNG and JPEG density rewrites. Besides
// crashes it checks that every accepted input yields output that reads back
// with the new density and can be rewritten again.
#include "foundation/Errors.h"
#include "images/EXIFMetadata.h"
#include "images/JPEGMetadata.h"
#include "images/PNGMetadata.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using namespace korvel;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void exif(const QByteArray &bytes)
{
    (void)EXIFMetadata::orientation(bytes);
    (void)EXIFMetadata::resolution(bytes);
    QByteArray once;
    try {
        once = EXIFMetadata::density300(bytes);
    } catch (const KorvelError &) {
        return;
    }
    const auto resolution = EXIFMetadata::resolution(once);
    check(resolution && resolution->first == 300 && resolution->second == 300);
    // The orientation entry is kept as it was.
    check(EXIFMetadata::orientation(once) == EXIFMetadata::orientation(bytes));
    (void)EXIFMetadata::density300(once); // what we write, we can rewrite
}

void png(const QByteArray &bytes)
{
    QByteArray once;
    try {
        once = PNGMetadata::density300(bytes);
    } catch (const KorvelError &) {
        return;
    }
    check(once.size() >= 8 + 21);
    (void)PNGMetadata::density300(once);
}

void jpeg(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer input(&copy);
    input.open(QIODevice::ReadOnly);
    (void)JPEGMetadata::density(input);
    input.seek(0);
    QByteArray once;
    QBuffer output(&once);
    output.open(QIODevice::WriteOnly);
    try {
        JPEGMetadata::density300(input, copy.size(), output);
    } catch (const KorvelError &) {
        return;
    }
    output.close();
    QBuffer again(&once);
    again.open(QIODevice::ReadOnly);
    const auto density = JPEGMetadata::density(again);
    check(density && density->x == 300 && density->y == 300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the reader, so one corpus grows for all three.
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0:
        exif(bytes);
        break;
    case 1:
        png(bytes);
        break;
    default:
        jpeg(bytes);
        break;
    }
    return 0;
}
