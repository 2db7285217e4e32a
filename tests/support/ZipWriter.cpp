#include "ZipWriter.h"

#include "StandInEngine.h"
#include "TestSupport.h"
#include "engine/LocalEngine.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace korvel::test {

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    struct archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_filename(writer, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        throw std::runtime_error("cannot create zip " + path.toStdString());
    for (const ZipEntry &item : entries) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.constData());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        switch (item.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // libarchive needs the size in the header before the data that follows it.
            archive_entry_set_size(entry, item.content.size());
            break;
        case ZipEntry::Kind::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            // For a link the content is the target path, and no data is written after the header.
            archive_entry_set_symlink(entry, item.content.constData());
            break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(std::string("cannot write zip entry: ") + archive_error_string(writer));
        // Empty files get only a header; folders and links never write data.
        if (item.kind == ZipEntry::Kind::file && !item.content.isEmpty())
            archive_write_data(writer, item.content.constData(), static_cast<size_t>(item.content.size()));
        archive_entry_free(entry);
    }
    // Closing finishes the archive; freeing then releases the writer.
    archive_write_close(writer);
    archive_write_free(writer);
}

QList<ZipEntry> engineEntries()
{
    const QByteArray program = readFile(StandInEngine::programPath());
    QList<ZipEntry> entries;
    // Both program names carry the same bytes and keep the default mode 0644.
    for (const QString &name : StandInEngine::programNames())
        entries << ZipEntry{name.toUtf8(), program};
    // The folder entries come before the model files that may sit inside them.
    entries << ZipEntry{"models-upconv_7_photo/", {}, ZipEntry::Kind::directory, 0755};
    entries << ZipEntry{"models/", {}, ZipEntry::Kind::directory, 0755};
    for (const QString &model : LocalEngine::requiredModels())
        entries << ZipEntry{model.toUtf8(), "model"};
    return entries;
}

} // namespace korvel::test
