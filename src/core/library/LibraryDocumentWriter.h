#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace korvel {

struct ImageTask;

// Writes the library document in exactly the layout QJsonDocument::Indented gives
// for it (four spaces per level, keys sorted), without building a QJsonDocument:
// the library is rewritten whole on every task change, and QJsonDocument makes
// that several times slower than writing the bytes. Tasks are written one at a
// time so that the library can keep each task's text and rewrite only what changed.
namespace LibraryDocumentWriter {

// One task as an element of the document's "tasks" array: its text starts with the
// indentation of that level and ends with the closing brace (no comma, no newline).
// Throws KorvelError for a number JSON cannot hold (NaN, infinity).
QByteArray taskText(const ImageTask &task);

// The whole document from the texts of its parts, into `out` (whose memory is reused).
void document(QByteArray &out, const QList<QByteArray> &taskTexts, const QJsonObject &preferences,
              const QStringList &hiddenServerIDs);

// The pieces, exposed for tests that compare them with QJsonDocument.
void appendString(QByteArray &out, QStringView text);
void appendNumber(QByteArray &out, double value);

} // namespace LibraryDocumentWriter

} // namespace korvel
