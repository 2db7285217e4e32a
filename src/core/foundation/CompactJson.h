#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// JSON text written byte for byte as the service's other clients write it:
// compact (no spaces or line breaks), object keys sorted by Unicode scalar
// value, "/" escaped as "\/", control characters as \b \f \n \r \t or \u00xx
// (lower-case hex), every other character as UTF-8. QJsonDocument writes "/"
// bare and keeps insertion order, so texts the service compares or signs are
// made here instead.
namespace korvel::compactJson {

// A JSON string literal, quotes included.
QByteArray string(const QString &text);
QByteArray integer(qint64 value);
// An object from member names and their already written values; the members
// are sorted by name.
QByteArray object(QList<QPair<QString, QByteArray>> members);
// An array of texts, in the given order.
QByteArray stringArray(const QStringList &texts);

} // namespace korvel::compactJson
