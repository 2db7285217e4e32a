/*
 * Runs the bundled WebP command-line programs and uses webpmux to give a WebP file an EXIF chunk
 * that declares a density. exifDensity builds a fixed-layout little-endian EXIF block from the two
 * density values. setDensity writes that block, or for 300 × 300 the file's own EXIF chunk
 * rewritten by EXIFMetadata, to a temporary file. It then has webpmux write a new WebP beside the
 * output and moves that into place. run turns the process outcome into the errors its callers see.
 */
#include "WebPTools.h"

#include "CodecProcess.h"
#include "EXIFMetadata.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>

namespace korvel::WebPTools {

namespace {

// Appends in little-endian order, matching the "II" byte order that exifDensity declares.
void u16(QByteArray &bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

void u32(QByteArray &bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

// v as numerator/denominator: whole numbers over 1, others over 1000.
std::pair<quint32, quint32> rational(double value)
{
    // A whole number keeps denominator 1 (300 gives 300/1); anything else is scaled by 1000 and
    // rounded (72.5 gives 72500/1000), with the numerator capped at the largest 32-bit value.
    const quint32 denominator = value == std::round(value) ? 1 : 1000;
    const double numerator = std::min(value * denominator, 4294967295.0);
    return {static_cast<quint32>(std::round(numerator)), denominator};
}

// The data of the file's first EXIF chunk, or nothing. Only chunk headers are
// read; the image data is skipped over.
std::optional<QByteArray> exifChunk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("无法读取文件"), path, ENOENT);
    const qint64 size = file.size();
    // Starts past the 12-byte RIFF header (RIFF, size, WEBP), where the first chunk header sits.
    qint64 offset = 12;
    while (size - offset >= 8) {
        if (!file.seek(offset))
            throw KorvelError(QStringLiteral("WebP 元数据无效"));
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            throw KorvelError(QStringLiteral("WebP 元数据无效"));
        const qint64 chunkSize = qFromLittleEndian<quint32>(header.constData() + 4);
        // A chunk claiming more bytes than the file has left is treated as damage, not as the end.
        if (chunkSize > size - offset - 8)
            throw KorvelError(QStringLiteral("WebP 元数据无效"));
        if (header.startsWith("EXIF")) {
            QByteArray data = file.read(chunkSize);
            if (data.size() != chunkSize)
                throw KorvelError(QStringLiteral("WebP 元数据无效"));
            return data;
        }
        // Chunk data is padded to an even length: a 13-byte chunk moves the offset on by 8 + 13 +
        // 1 = 22.
        offset += 8 + chunkSize + (chunkSize % 2);
    }
    return std::nullopt;
}

} // namespace

QString directory()
{
    const QByteArray test = qgetenv("KORVEL_TEST_WEBP");
    if (!test.isNull())
        return QString::fromLocal8Bit(test);
    return resources::path(QStringLiteral("WebP"));
}

void run(const QString &program, const QStringList &arguments, CancelToken *cancel)
{
    // Every outcome of the switch either returns or throws.
    switch (CodecProcess::run(QDir(directory()).filePath(program), arguments, std::nullopt, cancel)) {
    case CodecProcess::Outcome::succeeded:
        return;
    case CodecProcess::Outcome::notStarted:
        throw KorvelError(QStringLiteral("WebP 编码工具不可用，请使用完整客户端"));
    case CodecProcess::Outcome::failed:
        throw KorvelError(QStringLiteral("WebP 保存失败，请尝试 PNG 或 JPG"));
    }
}

QByteArray exifDensity(const ImageDensity &density)
{
    // Six bytes of "Exif\0\0" then the TIFF header; the offsets written below count from the "II",
    // not from the start of the block.
    QByteArray block("Exif\0\0II", 8);
    u16(block, 42);
    u32(block, 8);
    u16(block, 3);
    const quint16 rationalType = 5;
    u16(block, 282);
    u16(block, rationalType);
    u32(block, 1);
    // 50 is where the first rational lands: 8 bytes of TIFF header, a 2-byte entry count, 3
    // entries of 12 bytes and a 4-byte next-directory offset (8 + 2 + 36 + 4). The second follows
    // 8 bytes later at 58.
    u32(block, 50);
    u16(block, 283);
    u16(block, rationalType);
    u32(block, 1);
    u32(block, 58);
    u16(block, 296);
    u16(block, 3);
    u32(block, 1);
    u32(block, 2);
    u32(block, 0);
    // x then y, each as numerator and denominator, so the block ends at 6 + 50 + 16 = 72 bytes.
    for (double value : {density.x, density.y}) {
        const auto [numerator, denominator] = rational(value);
        u32(block, numerator);
        u32(block, denominator);
    }
    return block;
}

void setDensity(const ImageDensity &density, const QString &input, const QString &output, CancelToken *cancel)
{
    const QString folder = QFileInfo(output).absolutePath();
    // Both temporaries sit in the output's folder, so the final move does not leave that folder.
    const QString exifFile = files::newTemporary(folder, QStringLiteral(".exif"));
    const QString webpFile = files::newTemporary(folder, QStringLiteral(".webp"));
    // Removes both temporaries on every way out, including a throw from webpmux or a move.
    struct Cleanup
    {
        QString a, b;
        ~Cleanup()
        {
            files::removeQuietly(a);
            files::removeQuietly(b);
        }
    } cleanup{exifFile, webpFile};

    QByteArray block = exifDensity(density);
    // Only an exact 300 × 300 keeps an existing EXIF chunk; any other density replaces it with the
    // bare block.
    if (density.x == 300 && density.y == 300) {
        if (const auto existing = exifChunk(input))
            block = EXIFMetadata::density300(*existing);
    }
    files::writeAtomically(exifFile, block);
    run(QStringLiteral("webpmux"),
        {QStringLiteral("-set"), QStringLiteral("exif"), exifFile, input, QStringLiteral("-o"), webpFile}, cancel);
    const bool inPlace = QFileInfo(input).absoluteFilePath() == QFileInfo(output).absoluteFilePath();
    if (inPlace) {
        // Replacing in one step keeps a file at the address even if the move fails.
        files::moveReplacing(webpFile, output);
    } else {
        // The output must not exist yet; this refuses to overwrite a file that appeared meanwhile.
        files::moveWithoutReplacing(webpFile, output);
    }
}

} // namespace korvel::WebPTools
