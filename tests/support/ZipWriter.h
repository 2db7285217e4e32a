#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korvel::test {

// Builds ZIP archives at test time, hostile ones included: names are written
// exactly as given.
struct ZipEntry
{
    enum class Kind { file, directory, symlink };
    QByteArray name;
    QByteArray content;      // file content, or the link's target
    Kind kind = Kind::file;
    int mode = 0644;
};

void writeZip(const QString &path, const QList<ZipEntry> &entries);

// The entries of a complete engine: the stand-in program under both engine
// names (not marked executable, as ZIP tools often leave them) and the six
// model files.
QList<ZipEntry> engineEntries();

} // namespace korvel::test
