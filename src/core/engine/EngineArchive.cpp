#include "EngineArchive.h"

#include "foundation/Errors.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <dlfcn.h>
#include <memory>

namespace korvel::engineArchive {

namespace {

[[noreturn]] void refuse()
{
    throw KorvelError(QStringLiteral("解压失败，请重试"));
}

// libarchive and the compression libraries it brings are opened when an engine
// is first unpacked, not at every start of the program: only the installer
// uses them.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000, "libarchive 3 is libarchive.so.13");
#define KORVEL_ARCHIVE_FUNCTIONS(X)                                                                                    \
    X(archive_read_new) X(archive_read_free) X(archive_write_disk_new) X(archive_write_free)                           \
    X(archive_read_support_format_zip) X(archive_write_disk_set_options) X(archive_read_open_filename)                 \
    X(archive_read_next_header) X(archive_read_data_skip) X(archive_read_data_block) X(archive_write_header)           \
    X(archive_write_data_block) X(archive_write_finish_entry) X(archive_write_close) X(archive_entry_pathname)         \
    X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_symlink) X(archive_entry_perm)                 \
    X(archive_entry_set_perm) X(archive_entry_copy_pathname)

struct ArchiveFunctions
{
#define KORVEL_DECLARE(name) decltype(&::name) name = nullptr;
    KORVEL_ARCHIVE_FUNCTIONS(KORVEL_DECLARE)
#undef KORVEL_DECLARE
};

// Loaded once and kept; nothing when the library or one of its functions is missing.
const ArchiveFunctions *library()
{
    static const ArchiveFunctions *loaded = []() -> const ArchiveFunctions * {
        void *handle = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static ArchiveFunctions functions;
        bool complete = true;
#define KORVEL_RESOLVE(name)                                                                                           \
    functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                      \
    complete = complete && functions.name;
        KORVEL_ARCHIVE_FUNCTIONS(KORVEL_RESOLVE)
#undef KORVEL_RESOLVE
        return complete ? &functions : nullptr;
    }();
    return loaded;
}

struct ReaderDeleter
{
    const ArchiveFunctions *la;
    void operator()(struct archive *a) const { la->archive_read_free(a); }
};
struct WriterDeleter
{
    const ArchiveFunctions *la;
    void operator()(struct archive *a) const { la->archive_write_free(a); }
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

bool copyData(const ArchiveFunctions &la, struct archive *reader, struct archive *writer)
{
    for (;;) {
        const void *buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = la.archive_read_data_block(reader, &buffer, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return false;
        if (la.archive_write_data_block(writer, buffer, size, offset) < ARCHIVE_WARN)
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

    const ArchiveFunctions *loaded = library();
    if (!loaded)
        refuse();
    const ArchiveFunctions &la = *loaded;
    std::unique_ptr<struct archive, ReaderDeleter> reader(la.archive_read_new(), ReaderDeleter{&la});
    std::unique_ptr<struct archive, WriterDeleter> writer(la.archive_write_disk_new(), WriterDeleter{&la});
    if (!reader || !writer)
        refuse();
    la.archive_read_support_format_zip(reader.get());
    // No owner, no set-id bits, no times from the archive. Absolute names are
    // refused above on the stored name (the flag cannot be used once the
    // target folder is put in front), ".." and writing through links by
    // libarchive as well.
    la.archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (la.archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        refuse();

    for (;;) {
        struct archive_entry *entry = nullptr;
        const int status = la.archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            refuse();
        const char *rawName = la.archive_entry_pathname(entry);
        if (!rawName)
            refuse();
        const QByteArray name(rawName);
        const Verdict verdict = judge(name);
        if (verdict == Verdict::refuse)
            refuse();
        if (verdict == Verdict::skip) {
            la.archive_read_data_skip(reader.get());
            continue;
        }
        const mode_t type = la.archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR) || la.archive_entry_hardlink(entry) || la.archive_entry_symlink(entry))
            refuse();
        la.archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : (la.archive_entry_perm(entry) & 0755) | 0600);
        const QByteArray target = base + '/' + name;
        la.archive_entry_copy_pathname(entry, target.constData());
        if (la.archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            refuse();
        if (type == AE_IFREG && !copyData(la, reader.get(), writer.get()))
            refuse();
        if (la.archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            refuse();
    }
    if (la.archive_write_close(writer.get()) != ARCHIVE_OK)
        refuse();
}

} // namespace korvel::engineArchive
