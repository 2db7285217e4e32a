#include "ImageImporter.h"

#include "ImageCodec.h"
#include "ImageFiles.h"
#include "foundation/Errors.h"
#include "foundation/FileNames.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <dirent.h>
#include <sys/stat.h>

namespace korvel::ImageImporter {

namespace {

const QSet<QString> inPlace = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                               QStringLiteral("webp")};

ImageTask failedTask(const QString &name, const QUrl &source, const QString &message)
{
    ImageTask task(name, source, 0, 0, 0);
    task.status = TaskStatus::failed;
    task.error = message;
    return task;
}

ImageTask failedTask(const QString &name, const QUrl &source, std::exception_ptr error)
{
    return failedTask(name, source, errorMessage(error));
}

// One item of the working list. `native` holds the path's own bytes when they
// are not valid in the file-name encoding (a name written by another system):
// such a path has no text form that would open the file again.
struct Entry
{
    QString path;
    QByteArray native;
};

// The direct entries of a folder, hidden ones left out. Throws when the folder
// cannot be listed.
QList<Entry> listFolder(const QString &path)
{
    const QByteArray folderBytes = QFile::encodeName(path);
    DIR *folder = ::opendir(folderBytes.constData());
    if (!folder)
        throw FileSystemError(QStringLiteral("无法读取文件"), path, errno);
    QList<Entry> entries;
    errno = 0;
    while (dirent *entry = ::readdir(folder)) {
        const QByteArray bytes(entry->d_name);
        const QString name = QFile::decodeName(bytes);
        if (!name.startsWith('.')) {
            Entry item{QDir(path).filePath(name), {}};
            if (QFile::encodeName(name) != bytes)
                item.native = folderBytes + '/' + bytes;
            entries.append(item);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0)
        throw FileSystemError(QStringLiteral("无法读取文件"), path, error);
    return entries;
}

// The same limit PDF pages have: no side above 20,000 pixels, no more than
// 100,000,000 pixels. Larger images would take minutes and gigabytes to
// prepare, and a few bytes of header can claim any size.
void checkPixelLimit(qint64 width, qint64 height)
{
    if (width > 20000 || height > 20000 || width * height > 100'000'000)
        throw KorvelError(QStringLiteral("图片尺寸过大（最多 1 亿像素，每边最多 20000 像素），无法添加"));
}

// The size an image file's header claims, when libvips can read it without
// decoding; nothing otherwise (the conversion then reports the failure).
std::optional<QSize> headerSize(const QString &path)
{
    if (const std::optional<ImageCodec::Header> header = imageCodec::get().header(path))
        return QSize(header->width, header->height);
    return std::nullopt;
}

QString pageName(const QString &documentPath, int page)
{
    return QStringLiteral("%1 - 第 %2 页.png")
        .arg(filenames::deletingExtension(filenames::lastComponent(documentPath)), QString::number(page));
}

// The order of a file browser, in the interface language's collation: runs
// of digits compare by their value (2.png before 10.png), letters without
// regard to case, ties by the exact text. One per call: a collator is not
// shared between threads.
class NameOrder
{
public:
    NameOrder() : m_collator(Localization::locale())
    {
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    bool operator()(const QString &a, const QString &b) const
    {
        if (const int order = m_collator.compare(a, b); order != 0)
            return order < 0;
        return a < b;
    }

private:
    QCollator m_collator;
};

// Renders one page on white at exactly the given pixel size.
QImage renderPage(const CodecPdf &document, int index, QSize size)
{
    QImage image = document.render(index, size);
    if (image.isNull() || image.size() != size)
        throw KorvelError(QStringLiteral("PDF 页面无法转换为图片"));
    // Transparent areas of the page become white, in place.
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            uchar *pixel = line + 4 * x;
            const int transparent = 255 - pixel[3];
            pixel[0] = uchar(pixel[0] + transparent);
            pixel[1] = uchar(pixel[1] + transparent);
            pixel[2] = uchar(pixel[2] + transparent);
            pixel[3] = 255;
        }
    }
    return image;
}

// A copy placed under its final name by this import, and the task that names
// it (-1 when reading the copy failed and the task names the user's file).
struct Copy
{
    QString path;
    qsizetype task = -1;
    QUrl original;
};

// Writes a copy through `write` under a hidden name of ours, flushes its data
// and only then gives it its final name `destination`: on a file system that
// allocates late (ext4), a file renamed before its data reached the disk comes
// back empty after a power cut, under the name the library keeps. On failure
// nothing is left behind and the error goes to the caller.
template<typename Write>
void placeCopy(const QString &folder, const QString &destination, Write write)
{
    const QString temporary = files::newTemporary(folder, QStringLiteral(".png"));
    try {
        write(temporary);
        files::flushFile(temporary);
        files::moveWithoutReplacing(temporary, destination);
    } catch (...) {
        files::removeQuietly(temporary);
        throw;
    }
}

// The new names live in the folder's entries until it is flushed; once for
// all the copies of one import, before the tasks that name them go to the
// library. When the flush fails the copies may not survive a power cut: they
// are removed and their tasks fail with the flush's message.
void flushCopies(const QString &folder, const QList<Copy> &placed, QList<ImageTask> &tasks)
{
    if (placed.isEmpty())
        return;
    try {
        files::flushFolder(folder);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        for (const Copy &copy : placed) {
            files::removeQuietly(copy.path);
            if (copy.task >= 0)
                tasks[copy.task] = failedTask(tasks[copy.task].name, copy.original, error);
        }
    }
}

// The pages of a PDF appended to `tasks`, each page a copy in `cache` that is
// recorded in `placed`. Throws when the document itself cannot be used.
void appendPages(const QUrl &document, const QString &cache, QList<ImageTask> &tasks, QList<Copy> &placed)
{
    const QString path = document.toLocalFile();
    const ImageCodec &codec = imageCodec::get();
    ImageCodec::PdfOpening opening = ImageCodec::PdfOpening::unreadable;
    const std::unique_ptr<CodecPdf> opened = codec.openPdf(path, opening);
    if (opening == ImageCodec::PdfOpening::encrypted)
        throw KorvelError(QStringLiteral("PDF 已加密，请先解密后添加"));
    if (!opened || opened->pageCount() <= 0)
        throw KorvelError(QStringLiteral("无法读取 PDF，请重新选择文件"));
    const CodecPdf &pdf = *opened;
    files::makeFolders(cache);

    for (int n = 1; n <= pdf.pageCount(); ++n) {
        const QString name = pageName(path, n);
        const QString destination = QDir(cache).filePath(newUuidText() + QStringLiteral(".png"));
        try {
            // The page's visible size in points, its rotation applied.
            const QSizeF points = pdf.pagePointSize(n - 1);
            if (!points.isValid())
                throw KorvelError(QStringLiteral("无法读取 PDF 页面"));
            const double width = std::ceil(points.width() * 150 / 72);
            const double height = std::ceil(points.height() * 150 / 72);
            if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0 || width > 20000
                || height > 20000 || width * height > 100'000'000)
                throw KorvelError(QStringLiteral("PDF 页面尺寸过大，无法转换"));
            const QSize size(static_cast<int>(width), static_cast<int>(height));
            QImage image = renderPage(pdf, n - 1, size);
            const std::unique_ptr<CodecImage> rgb = codec.fromRgbx(image.constBits(), size.width(), size.height());
            if (!rgb)
                throw KorvelError(QStringLiteral("PDF 页面无法转换为图片"));
            placeCopy(cache, destination, [&rgb](const QString &file) {
                ImageFiles::encode(*rgb, file, OutputFormat::png, 1, ImageDensity{150, 150});
            });
            image = QImage();
            tasks.append(task(destination, QUrl::fromLocalFile(destination), name));
            placed.append(Copy{destination, tasks.size() - 1, document});
        } catch (...) {
            files::removeQuietly(destination);
            tasks.append(failedTask(name, document, std::current_exception()));
        }
    }
}

} // namespace

const QSet<QString> &extensions()
{
    static const QSet<QString> accepted = {
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
        QStringLiteral("avif"), QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("bmp"),
        QStringLiteral("gif"),  QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("pdf"),
    };
    return accepted;
}

QList<ImageTask> read(const QList<QUrl> &urls, const QString &cacheDirectory)
{
    // 1. Folders give their direct entries; everything else stands for itself.
    QList<Entry> working;
    for (const QUrl &url : urls) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
        if (url.isLocalFile() && QFileInfo(path).isDir())
            working.append(listFolder(path));
        else
            working.append(Entry{path, {}});
    }
    // 2. As a file browser orders names: 2.png before 10.png.
    const NameOrder order;
    std::stable_sort(working.begin(), working.end(), [&order](const Entry &a, const Entry &b) {
        return order(filenames::lastComponent(a.path), filenames::lastComponent(b.path));
    });

    QList<ImageTask> tasks;
    QList<Copy> placed;
    QSet<QString> seen;
    QSet<QByteArray> seenNative;
    for (const Entry &entry : working) {
        const QString &path = entry.path;
        const QString name = filenames::lastComponent(path);
        const QString extension = filenames::extension(name).toLower();
        if (!extensions().contains(extension))
            continue;
        if (!entry.native.isEmpty()) {
            // Never dropped without a word: the file is there, but no address
            // the rest of the program keeps could open it again.
            struct stat info;
            if (::stat(entry.native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            char *resolved = ::realpath(entry.native.constData(), nullptr);
            const QByteArray key = resolved ? QByteArray(resolved) : entry.native;
            std::free(resolved);
            if (seenNative.contains(key))
                continue;
            seenNative.insert(key);
            tasks.append(failedTask(name, QUrl::fromLocalFile(path),
                                    QStringLiteral("文件名包含无法识别的字符，请重命名后重新添加")));
            continue;
        }
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        const QString key = info.canonicalFilePath();
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        const QUrl source = QUrl::fromLocalFile(path);

        if (extension == QLatin1String("pdf")) {
            try {
                appendPages(source, cacheDirectory, tasks, placed);
            } catch (...) {
                tasks.append(failedTask(name, source, std::current_exception()));
            }
            continue;
        }
        if (inPlace.contains(extension)) {
            try {
                const ImageTask ready = task(path, source, name);
                checkPixelLimit(ready.width, ready.height);
                tasks.append(ready);
            } catch (...) {
                tasks.append(failedTask(name, source, std::current_exception()));
            }
            continue;
        }
        try {
            if (const std::optional<QSize> size = headerSize(path))
                checkPixelLimit(size->width(), size->height());
            files::makeFolders(cacheDirectory);
        } catch (...) {
            tasks.append(failedTask(name, source, std::current_exception()));
            continue;
        }
        const QString destination = QDir(cacheDirectory).filePath(newUuidText() + QStringLiteral(".png"));
        try {
            placeCopy(cacheDirectory, destination, [&path](const QString &file) { ImageFiles::normalizedPNG(path, file); });
        } catch (...) {
            tasks.append(failedTask(name, source, std::current_exception()));
            continue;
        }
        try {
            tasks.append(task(destination, QUrl::fromLocalFile(destination), name));
            placed.append(Copy{destination, tasks.size() - 1, source});
        } catch (...) {
            tasks.append(failedTask(name, source, std::current_exception()));
            placed.append(Copy{destination, -1, source});
        }
    }
    flushCopies(cacheDirectory, placed, tasks);
    return tasks;
}

QList<ImageTask> pdf(const QUrl &document, const QString &cache)
{
    QList<ImageTask> pages;
    QList<Copy> placed;
    appendPages(document, cache, pages, placed);
    flushCopies(cache, placed, pages);
    return pages;
}

ImageTask task(const QString &path, const QUrl &source, const QString &name)
{
    int width = 0;
    int height = 0;
    int orientation = 1;
    if (const std::optional<ImageCodec::Header> header = imageCodec::get().header(path)) {
        width = header->width;
        height = header->height;
        orientation = header->orientation;
    }
    if (width <= 0 || height <= 0)
        throw KorvelError(QStringLiteral("无法读取图片，请重新选择文件"));
    if (orientation >= 5 && orientation <= 8)
        std::swap(width, height);
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw FileSystemError(QStringLiteral("无法读取文件"), path, errno);
    return ImageTask(name, source, width, height, static_cast<qint64>(info.st_size));
}

} // namespace korvel::ImageImporter
