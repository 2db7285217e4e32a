#pragma once

#include <functional>

#include "model/FileCollisionPolicy.h"
#include "model/ImageDensity.h"
#include "model/ImageTask.h"
#include "model/OutputFormat.h"
#include "model/OutputSettings.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {
class CancelToken;
class CodecImage;
}

// Image files: the import of files into tasks, the upright PNG copies the
// pipeline works from, and the output files users receive. Every operation
// blocks its caller and may run on any thread; full-size images go through
// libvips (the image module, ImageCodec) as streams and are never held whole.
// Where the module cannot be loaded, they throw its KorvelError.
namespace korvel::ImageFiles {

// Tasks for files, folders (their top level) and PDF pages; formats other than
// PNG, JPEG and WebP are copied as PNG into `cacheDirectory` (by default
// "KorvelImports" in the temporary folder). Throws only when a folder in the
// list cannot be listed; every other failure becomes a failed task.
QList<ImageTask> importURLs(const QList<QUrl> &urls, const std::optional<QString> &cacheDirectory = std::nullopt);

// An upright PNG of the source's first image at full size at `destination`,
// which must not exist yet (AVIF through ferrox). Throws "无法解码原图" or
// "无法转换图片方向", or the encoder's and ferrox's messages.
void normalizedPNG(const QString &source, const QString &destination);

// Writes `image` as PNG, JPEG (flattened on white) or WebP (through vellup) to
// `destination`, which must not exist yet, declaring exactly `density` (or no
// density). Throws the encoder's messages; leaves no temporary file behind.
// A cancellation of `cancel` stops the encoder (the image library between two
// blocks of output, a WebP program at once) and throws CancelledError.
void encode(const CodecImage &image, const QString &destination, OutputFormat format, double quality,
            std::optional<ImageDensity> density, CancelToken *cancel = nullptr);

// original, png, jpg, and webp while vellup is an executable file.
QList<OutputFormat> supportedOutputFormats();

// The output file of `result` in the settings' format, quality and density, as a
// new temporary file (files::newTemporary) in the folder of `proposed`. Throws
// "输出质量无效" and the writers' messages; a failed attempt leaves no file. The
// file's data is on disk when it returns (it blocks for that: never call it on
// the main thread). A cancellation of `cancel` ends it early with
// CancelledError, also without a file.
QString prepareResult(const QString &result, const QString &proposed, const OutputSettings &options,
                      CancelToken *cancel = nullptr);
// Writes `result` to `destination` in the resolved format. Throws.
QString writeResult(const QString &result, const QString &destination, OutputFormat format,
                    const OutputSettings &options, CancelToken *cancel = nullptr);
// Moves the prepared file to `proposed` (with the prepared file's extension):
// keepBoth takes a free " (n)" name and never replaces; overwrite replaces in one
// step. Returns the final path. `beforeMove`, when given, is called with the
// name the file is about to take just before each try of the move (a caller
// records the name first). Throws FileSystemError and what `beforeMove` throws.
QString commitResult(const QString &prepared, const QString &proposed, FileCollisionPolicy collision,
                     const std::function<void(const QString &finalPath)> &beforeMove = {});
// The path itself when nothing is there, else the first free "name (n).ext".
QString uniqueURL(const QString &path);
// Same file by path (links resolved) or by device and inode; false unless both
// are file addresses.
bool sameFile(const QUrl &a, const QUrl &b);
// What a cheap look at a file tells of it (its size and structure, never a
// decode): whole as far as can be told, missing, or plainly cut short, which
// is what a power cut leaves of a file whose data never reached the disk; or
// nothing at all, when the file could not be read (EACCES, EIO, ESTALE,
// EMFILE): a file that could not be looked at is not a damaged one.
struct Wholeness
{
    enum class Verdict {
        whole,      // it runs to its format's end, or is content left to resultFormat()
        missing,    // nothing there (or not a regular file)
        cutShort,   // empty, or positively short of its end
        unreadable, // could not be looked at: `error`
    };
    Verdict verdict = Verdict::whole;
    int error = 0; // errno when unreadable

    bool isWhole() const { return verdict == Verdict::whole; }
    // Missing or cut short: the only answers that may count a file as lost.
    bool isGone() const { return verdict == Verdict::missing || verdict == Verdict::cutShort; }
};
// Looks at `path` without decoding it. The end is found as each format
// defines it, so whatever follows it (a trailer, zero padding, an appended
// clip) is no damage: a PNG's chunks are walked by their lengths to IEND (with
// its CRC); a JPEG's segments and entropy-coded data to its EOI marker; a
// WebP must hold its whole RIFF size, its chunks must fit it and its last
// page must not be zeros. Other content is judged only by zeros where a
// signature belongs, and otherwise left to resultFormat().
Wholeness looksWhole(const QString &path);
// png, jpg or webp from the file's content. Throws "结果图片无法读取" or
// "结果图片格式不支持，请选择 PNG 或 JPG".
OutputFormat resultFormat(const QString &path);

} // namespace korvel::ImageFiles
