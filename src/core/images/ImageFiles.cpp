/*
 * Writes the output files of the image pipeline and identifies result files by their leading
 * bytes. PNG and JPEG go through the shared image codec's streaming save into a temporary file in
 * the destination's folder, which is moved into place without replacing only after the save
 * succeeded. WebP is made by first saving a PNG and handing it to the vellup program.
 * prepareResult resolves the format, has writeResult fill a fresh temporary and flushes it;
 * commitResult then moves that file under the proposed name, either replacing or taking a free "
 * (n)" name from uniqueURL. The density is either forced to 300 or carried over from the result
 * file's own header.
 */
#include "ImageFiles.h"

#include "AVIFTools.h"
#include "EncoderTarget.h"
#include "ImageImporter.h"
#include "JPEGMetadata.h"
#include "EXIFMetadata.h"
#include "ImageCodec.h"
#include "PNGMetadata.h"
#include "WebPTools.h"
#include "foundation/CancelToken.h"
#include "foundation/Errors.h"
#include "foundation/FileNames.h"
#include "foundation/Files.h"
#include "model/OutputLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace korvel::ImageFiles {

namespace {

// The path's bytes in the file-name encoding, as the POSIX calls below need them.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Temporaries are created in this folder, so each one sits beside the file it becomes.
QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Removes its files when the operation ends, whatever the outcome.
struct TemporaryFiles
{
    QStringList paths;
    ~TemporaryFiles()
    {
        for (const QString &path : paths)
            files::removeQuietly(path);
    }
};

// "90.0", "100.0", "56.99999999999999": the shortest text that reads back to the
// number, always with a fraction.
QString qualityText(double quality)
{
    // Example: 0.9 gives 90, printed "90", which has no '.' and no 'e', so ".0" is appended to
    // give "90.0"; NaN or a negative value gives "0.0", and anything above 1 is capped at "100.0".
    const double value = std::isnan(quality) || quality < 0 ? 0 : std::min(quality, 1.0) * 100;
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The 'e' check keeps an exponent form such as "1e-05" from getting ".0" appended.
    if (!text.contains('.') && !text.contains('e'))
        text += QStringLiteral(".0");
    return text;
}

void encodeWithVips(const CodecImage &image, const QString &destination, OutputFormat format, double quality,
                    std::optional<ImageDensity> density, CancelToken *cancel)
{
    const bool jpeg = format == OutputFormat::jpg;
    const ImageCodec &codec = imageCodec::get();
    const QString temporary = files::newTemporary(folderOf(destination), QStringLiteral(".tmp"));
    TemporaryFiles cleanup{{temporary}};
    bool saved = false;
    {
        // Scoped so that the target is gone before the temporary is moved to its destination.
        EncoderTarget target(temporary, jpeg ? EncoderTarget::Kind::jpeg : EncoderTarget::Kind::png, density);
        const double clamped = std::isnan(quality) || quality < 0 ? 0 : std::min(quality, 1.0);
        // Example: 0.567 becomes 56.7, which rounds to 57; a quality of 0 is raised to 1.
        const int q = std::clamp(static_cast<int>(std::lround(clamped * 100)), 1, 100);
        // Refusing the next block stops the image library: a cancelled
        // conversion of a huge image ends within one block of its output.
        saved = codec.save(image, jpeg ? ImageCodec::Encoding::jpeg : ImageCodec::Encoding::png, q,
                           [&target, cancel](const char *data, qint64 length) {
                               // Returning false ends the save, both when cancelled and when the
                               // target cannot take the bytes.
                               return !(cancel && cancel->isCancelled()) && target.write(data, length);
                           });
        // finish is written first so that it runs even when the save already failed; the result
        // counts only if both succeeded.
        saved = target.finish() && saved;
    }
    // Checked before the save result, so a cancelled save throws the cancellation rather than the
    // save failure.
    if (cancel)
        cancel->throwIfCancelled();
    if (!saved)
        throw KorvelError(QStringLiteral("保存图片失败"));
    files::moveWithoutReplacing(temporary, destination);
}

// vellup streams its output into a hidden file beside it (".<name>.XXXXXX")
// that gets the name only on success; a run that was killed leaves it.
void removeEncoderLeftovers(const QString &output)
{
    const QFileInfo info(output);
    // For "out.webp" the prefix is ".out.webp." and only names exactly six characters longer, such
    // as ".out.webp.a1b2c3", are removed.
    const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
    const QDir folder(info.path());
    for (const QString &name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
        if (name.size() == prefix.size() + 6)
            files::removeQuietly(folder.filePath(name));
}

std::optional<ImageDensity> pngDensity(QFile &file)
{
    // The 8-byte signature is skipped without being checked.
    QByteArray head = file.read(8);
    while (true) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return std::nullopt;
        // Each chunk header is a 4-byte big-endian length followed by the 4-byte type.
        const qint64 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        // Chunks are looked at only until the image data begins.
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        if (type == "pHYs" && length == 9) {
            const QByteArray data = file.read(9);
            // Unit byte 1 means pixels per metre; times 0.0254 gives per inch, so 11811 becomes
            // about 300.
            if (data.size() == 9 && data[8] == 1) {
                const double x = qFromBigEndian<quint32>(data.constData()) * 0.0254;
                const double y = qFromBigEndian<quint32>(data.constData() + 4) * 0.0254;
                if (x > 0 && y > 0)
                    return ImageDensity{x, y};
            }
            return std::nullopt;
        }
        // Skips the chunk's data and its 4-byte CRC.
        if (!file.seek(file.pos() + length + 4))
            return std::nullopt;
    }
}

std::optional<ImageDensity> webpDensity(QFile &file)
{
    const qint64 size = file.size();
    // Chunks start after the 12-byte RIFF header; each has a 4-character id and a little-endian
    // size.
    qint64 offset = 12;
    while (size - offset >= 8 && file.seek(offset)) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            break;
        const qint64 chunkSize = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("EXIF")) {
            // An EXIF chunk larger than 64 MiB is not read.
            if (chunkSize > (64 << 20))
                break;
            if (const auto resolution = EXIFMetadata::resolution(file.read(chunkSize)))
                return ImageDensity{resolution->first, resolution->second};
            break;
        }
        // Chunks are padded to even length: a size of 13 moves the offset by 8 + 13 + 1 = 22.
        offset += 8 + chunkSize + (chunkSize % 2);
    }
    return std::nullopt;
}

// The density a result file declares, read from its header like the platform's
// image reader reports it.
std::optional<ImageDensity> fileDensity(const QString &path, OutputFormat format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<ImageDensity> density;
    switch (format) {
    case OutputFormat::png:
        density = pngDensity(file);
        break;
    case OutputFormat::jpg:
        density = JPEGMetadata::density(file);
        break;
    case OutputFormat::webp:
        density = webpDensity(file);
        break;
    case OutputFormat::original:
        break;
    }
    // A density that fails valid() counts as no density.
    if (density && !density->valid())
        return std::nullopt;
    return density;
}

// Streams `result` through a byte rewrite into a hidden temporary file beside
// the destination, then gives it the destination's name.
template<typename Rewrite>
void rewriteInto(const QString &result, const QString &destination, Rewrite rewrite)
{
    QFile input(result);
    if (!input.open(QIODevice::ReadOnly))
        throw KorvelError(QStringLiteral("结果图片无法读取"));
    const QString temporary = files::newTemporary(folderOf(destination), QStringLiteral(".tmp"));
    TemporaryFiles cleanup{{temporary}};
    QFile output(temporary);
    // NewOnly makes an existing name a failure rather than something overwritten; the cleanup
    // removes the temporary on any throw, including one from `rewrite`.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw KorvelError(QStringLiteral("无法写入结果目录"));
    rewrite(input, input.size(), output);
    // Only the DPI rewrites use this, hence the message.
    if (!output.flush())
        throw KorvelError(QStringLiteral("无法写入 DPI 元数据"));
    output.close();
    files::moveWithoutReplacing(temporary, destination);
}

// Copies in 1 MiB blocks, checking for cancellation between blocks; a partial destination is
// removed on failure or cancellation.
void copyFile(const QString &from, const QString &to, CancelToken *cancel)
{
    QFile input(from);
    if (!input.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("无法读取文件"), from, ENOENT);
    QFile output(to);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileSystemError(QStringLiteral("无法写入文件"), to, QFile::exists(to) ? EEXIST : EACCES);
    bool ok = true;
    QByteArray block;
    while (ok && !(cancel && cancel->isCancelled()) && !(block = input.read(1 << 20)).isEmpty())
        ok = output.write(block) == block.size();
    // atEnd separates a read that failed part way from one that reached the end of the input.
    ok = ok && input.atEnd() && output.flush();
    output.close();
    if (!ok || (cancel && cancel->isCancelled())) {
        files::removeQuietly(to);
        // A cancellation is reported as such rather than as a write failure.
        if (cancel)
            cancel->throwIfCancelled();
        throw FileSystemError(QStringLiteral("无法写入文件"), to, EIO);
    }
}

} // namespace

QList<ImageTask> importURLs(const QList<QUrl> &urls, const std::optional<QString> &cacheDirectory)
{
    const QString folder = cacheDirectory ? *cacheDirectory : QDir(QDir::tempPath()).filePath(QStringLiteral("KorvelImports"));
    return ImageImporter::read(urls, folder);
}

void normalizedPNG(const QString &source, const QString &destination)
{
    // The choice of the AVIF decoder rests on the extension alone.
    if (filenames::extension(filenames::lastComponent(source)).toLower() == QLatin1String("avif")) {
        AVIFTools::decode(source, destination);
        return;
    }
    const ImageCodec &codec = imageCodec::get();
    // Random access, unlike the sequential read of results in writeResult.
    const std::unique_ptr<CodecImage> image = codec.open(source, ImageCodec::Access::random);
    if (!image)
        throw KorvelError(QStringLiteral("无法解码原图"));
    const std::unique_ptr<CodecImage> upright = codec.upright(*image);
    if (!upright)
        throw KorvelError(QStringLiteral("无法转换图片方向"));
    encode(*upright, destination, OutputFormat::png, 1, std::nullopt);
}

QList<OutputFormat> supportedOutputFormats()
{
    QList<OutputFormat> formats{OutputFormat::original, OutputFormat::png, OutputFormat::jpg};
    // Checked on every call, so WebP comes and goes with the vellup file.
    const QFileInfo vellup(QDir(WebPTools::directory()).filePath(QStringLiteral("vellup")));
    if (vellup.isFile() && vellup.isExecutable())
        formats.append(OutputFormat::webp);
    return formats;
}

void encode(const CodecImage &image, const QString &destination, OutputFormat format, double quality,
            std::optional<ImageDensity> density, CancelToken *cancel)
{
    // `original` must already be resolved to a real format by the caller.
    if (format == OutputFormat::original || !supportedOutputFormats().contains(format))
        throw KorvelError(QStringLiteral("当前系统不支持 %1 输出，请选择 PNG 或 JPG").arg(rawValue(format).toUpper()));
    if (density && !density->valid())
        throw KorvelError(QStringLiteral("图片 DPI 无效"));
    if (format != OutputFormat::webp) {
        encodeWithVips(image, destination, format, quality, density, cancel);
        return;
    }
    if (image.width() > OutputLimits::webPMaxDimension || image.height() > OutputLimits::webPMaxDimension)
        throw KorvelError(QStringLiteral("WebP 最大支持 16383 像素，请选择 PNG 或 JPG"));
    const QString folder = folderOf(destination);
    const QString png = files::newTemporary(folder, QStringLiteral(".png"));
    const QString webp = files::newTemporary(folder, QStringLiteral(".webp"));
    // Both intermediates are removed when encode ends, whatever the outcome.
    TemporaryFiles cleanup{{png, webp}};
    // A PNG at quality 1 carrying the density is vellup's input.
    encodeWithVips(image, png, OutputFormat::png, 1, density, cancel);
    try {
        WebPTools::run(QStringLiteral("vellup"), {png, webp, qualityText(quality)}, cancel);
    } catch (...) {
        // Clears the hidden file that a failed or cancelled vellup run leaves beside `webp`.
        removeEncoderLeftovers(webp);
        throw;
    }
    // Source and target are the same path: the density is written into the WebP itself.
    if (density)
        WebPTools::setDensity(*density, webp, webp, cancel);
    files::moveWithoutReplacing(webp, destination);
}

QString prepareResult(const QString &result, const QString &proposed, const OutputSettings &options,
                      CancelToken *cancel)
{
    // NaN and infinities fail isfinite, so only values in [0, 1] pass.
    if (!std::isfinite(options.quality) || options.quality < 0 || options.quality > 1)
        throw KorvelError(QStringLiteral("输出质量无效"));
    // `original` keeps the result's own format, detected from its content.
    const OutputFormat format = options.format == OutputFormat::original ? resultFormat(result) : options.format;
    // The extension given here is the one commitResult gives the final name.
    const QString prepared = files::newTemporary(folderOf(proposed), '.' + rawValue(format));
    try {
        writeResult(result, prepared, format, options, cancel);
        // On disk before its move into place makes it a saved file.
        files::flushFile(prepared);
    } catch (...) {
        files::removeQuietly(prepared);
        throw;
    }
    return prepared;
}

QString writeResult(const QString &result, const QString &destination, OutputFormat format,
                    const OutputSettings &options, CancelToken *cancel)
{
    // The result keeps its bytes: it is copied, or only its density metadata is rewritten;
    // `format` is the resolved one.
    if (options.format == OutputFormat::original) {
        if (!options.dpi300) {
            copyFile(result, destination, cancel);
        } else if (format == OutputFormat::png) {
            rewriteInto(result, destination, [](QIODevice &in, qint64 size, QIODevice &out) {
                PNGMetadata::density300(in, size, out);
            });
        } else if (format == OutputFormat::jpg) {
            rewriteInto(result, destination, [](QIODevice &in, qint64 size, QIODevice &out) {
                JPEGMetadata::density300(in, size, out);
            });
        } else {
            // Only WebP reaches here, since resultFormat returns nothing else.
            const QString temporary = files::newTemporary(folderOf(destination), QStringLiteral(".webp"));
            TemporaryFiles cleanup{{temporary}};
            WebPTools::setDensity({300, 300}, result, temporary, cancel);
            files::moveWithoutReplacing(temporary, destination);
        }
        return destination;
    }
    std::optional<ImageDensity> density;
    if (options.dpi300)
        density = ImageDensity{300, 300};
    else
        density = fileDensity(result, resultFormat(result));
    const std::unique_ptr<CodecImage> image = imageCodec::get().open(result, ImageCodec::Access::sequential);
    if (!image)
        throw KorvelError(QStringLiteral("结果图片无法读取"));
    encode(*image, destination, format, options.quality, density, cancel);
    return destination;
}

QString commitResult(const QString &prepared, const QString &proposed, FileCollisionPolicy collision,
                     const std::function<void(const QString &finalPath)> &beforeMove)
{
    const QString extension = filenames::extension(filenames::lastComponent(prepared));
    const QString stem = filenames::deletingExtension(filenames::lastComponent(proposed));
    // Example: prepared "/t/abc.jpg" and proposed "/out/photo.png" give the target
    // "/out/photo.jpg".
    const QString target = QDir(folderOf(proposed)).filePath(extension.isEmpty() ? stem : stem + '.' + extension);
    if (collision == FileCollisionPolicy::overwrite) {
        if (beforeMove)
            beforeMove(target);
        // The existence check picks between replacing and a plain move.
        if (files::exists(target))
            files::moveReplacing(prepared, target);
        else
            files::moveWithoutReplacing(prepared, target);
        return target;
    }
    // A name taken between the look and the move is never replaced: look again.
    for (;;) {
        const QString free = uniqueURL(target);
        if (beforeMove)
            beforeMove(free);
        try {
            files::moveWithoutReplacing(prepared, free);
            return free;
        } catch (const FileSystemError &error) {
            if (error.errnoValue() != EEXIST)
                throw;
        }
    }
}

QString uniqueURL(const QString &path)
{
    struct stat info;
    // lstat, so a dangling symbolic link still counts as a taken name.
    const auto taken = [&info](const QString &candidate) { return ::lstat(native(candidate).constData(), &info) == 0; };
    if (!taken(path))
        return path;
    const QString name = filenames::lastComponent(path);
    const QString stem = filenames::deletingExtension(name);
    const QString extension = filenames::extension(name);
    const QDir folder(folderOf(path));
    // Example: with "/a/b.png" taken the next try is "/a/b (1).png", then "/a/b (2).png".
    for (qint64 n = 1;; ++n) {
        const QString candidate = folder.filePath(QStringLiteral("%1 (%2)").arg(stem, QString::number(n))
                                                  + (extension.isEmpty() ? QString() : '.' + extension));
        if (!taken(candidate))
            return candidate;
    }
}

bool sameFile(const QUrl &a, const QUrl &b)
{
    if (!a.isLocalFile() || !b.isLocalFile())
        return false;
    const auto resolved = [](const QUrl &url) {
        const QFileInfo info(url.toLocalFile());
        const QString canonical = info.canonicalFilePath();
        // A path that cannot be resolved, such as a missing file, falls back to its cleaned
        // absolute form.
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    if (resolved(a) == resolved(b))
        return true;
    struct stat first, second;
    // Paths that differ but reach the same device and inode, such as hard links, still match.
    if (::stat(native(a.toLocalFile()).constData(), &first) != 0
        || ::stat(native(b.toLocalFile()).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

OutputFormat resultFormat(const QString &path)
{
    QFile file(path);
    QByteArray head;
    // An unopenable file leaves `head` empty and ends in the "cannot read" error.
    if (file.open(QIODevice::ReadOnly))
        head = file.read(12);
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return OutputFormat::png;
    if (head.startsWith(QByteArray::fromHex("ffd8ff")))
        return OutputFormat::jpg;
    // RIFF at offset 0 and WEBP at offset 8, so all 12 bytes must be present.
    if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return OutputFormat::webp;
    // A readable file in a format the codec knows, but not one of the three, gets the "unsupported
    // format" message instead.
    if (!head.isEmpty() && imageCodec::get().recognises(path))
        throw KorvelError(QStringLiteral("结果图片格式不支持，请选择 PNG 或 JPG"));
    throw KorvelError(QStringLiteral("结果图片无法读取"));
}

} // namespace korvel::ImageFiles
