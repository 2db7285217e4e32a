#pragma once

#include <QString>

// Qt's own texts (the file choosers' "Look in", "Cancel", "Save As", message
// box buttons) follow the interface language through Qt's translation
// catalogs, installed in the running application.
namespace korvel::QtCatalog {

// The file name of Qt's catalog for an interface language ("qtbase_ja" for
// "jp"); empty where Qt's texts stay English: English itself, and the
// languages Qt ships no catalog for (Indonesian, Vietnamese, Malay, Hindi,
// Thai).
QString name(const QString &code);

// Where Qt's catalogs are installed.
QString folder();

// Makes Qt's texts follow `code`: swaps the installed catalog when it
// differs from the one in place. Does nothing without an application or off
// its thread (installing a translator talks to every widget).
void apply(const QString &code);

} // namespace korvel::QtCatalog
