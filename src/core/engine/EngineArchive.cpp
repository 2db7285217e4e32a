#include "EngineArchive.h"

#include "foundation/Errors.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

namespace korvel::engineArchive {

namespace {

[[noreturn]] void refuse()
{
    throw KorvelError(QStringLiteral("解压失败，请重试"));
}

struct ReaderDeleter
{
    void operator()(struct archive *a) const { archive_read_free(a); }
};
struct WriterDeleter
{
    void operator()(struct archive *a) const { archive_write_free(a); }
};

enum class Verdict { extract, skip, refuse };

// Judges an entry by its name as stored in the archive, before any folder is
// put in front of it.
Verdict judge(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return Verdict::refuse;
    const QList<QByteArray> parts = name.split('/');
    bool first = true;
    for (const QByteArray &part : parts) {
        if (part == "..")
            return Verdict::refuse;
        if (first && part == "__MACOSX")
            return Verdict::skip;
        if (!part.isEmpty() && part != ".")
            first = false;
    }
    QByteArray last;
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->isEmpty()) {
            last = *it;
            break;
        }
    }
    if (last.isEmpty() || last == ".")
        return Verdict::skip; // the archive's root itself
    if (last.startsWith("._"))
        return Verdict::skip;
    return Verdict::extract;
}

bool copyData(struct archive *reader, struct archive *writer)
{
    for (;;) {
        const void *buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &buffer, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return false;
        if (archive_write_data_block(writer, buffer, size, offset) < ARCHIVE_WARN)
            return false;
    }
}

} // namespace

void unpack(const QString &archivePath, const QString &folder)
{
    // libarchive's symlink check walks every component of the final path, so
    // the base must be free of symbolic links itself (a temporary folder
    // reached through one would otherwise refuse every entry).
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        throw FileSystemError(QStringLiteral("无法创建文件夹"), folder, ENOENT);
    const QByteArray base = QFile::encodeName(canonical);

    std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        refuse();
    archive_read_support_format_zip(reader.get());
    // No owner, no set-id bits, no times from the archive. Absolute names are
    // refused above on the stored name (the flag cannot be used once the
    // target folder is put in front), ".." and writing through links by
    // libarchive as well.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        refuse();

    for (;;) {
        struct archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            refuse();
        const char *rawName = archive_entry_pathname(entry);
        if (!rawName)
            refuse();
        const QByteArray name(rawName);
        const Verdict verdict = judge(name);
        if (verdict == Verdict::refuse)
            refuse();
        if (verdict == Verdict::skip) {
            archive_read_data_skip(reader.get());
            continue;
        }
        const mode_t type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            refuse();
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : (archive_entry_perm(entry) & 0755) | 0600);
        const QByteArray target = base + '/' + name;
        archive_entry_copy_pathname(entry, target.constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            refuse();
        if (type == AE_IFREG && !copyData(reader.get(), writer.get()))
            refuse();
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            refuse();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        refuse();
}

} // namespace korvel::engineArchive
