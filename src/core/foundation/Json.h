#pragma once

#include "Errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

// Readers for JSON. `json` is strict, for the files we write ourselves: a
// missing required key, a value of the wrong JSON type or an invalid address
// fails the whole read with DecodingError; a missing or null optional key reads
// as absent; unknown keys are ignored. `lenient` is for the service's loosely
// typed answers: nothing throws, ill-typed values give defaults.
namespace korvel::json {

// Parses a whole document; malformed text or another top-level type throws.
QJsonObject parseObject(const QByteArray &bytes);
QJsonArray parseArray(const QByteArray &bytes);

// Address text as written into our files (absolute, fully encoded).
QString urlText(const QUrl &url);
// Reads an address text; std::nullopt when it is not a valid absolute address.
std::optional<QUrl> parseUrl(const QString &text);

// The number as a whole 64-bit value when it is one exactly.
std::optional<qint64> exactInteger(const QJsonValue &value);

class ObjectReader
{
public:
    explicit ObjectReader(QJsonObject object, QString path = {});

    const QJsonObject &object() const { return m_object; }
    bool isPresent(const QString &key) const; // present and not null

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    QUrl url(const QString &key) const;
    std::optional<QUrl> optionalUrl(const QString &key) const;
    QJsonObject objectValue(const QString &key) const;
    std::optional<QJsonObject> optionalObject(const QString &key) const;
    QJsonArray array(const QString &key) const;
    std::optional<QJsonArray> optionalArray(const QString &key) const;

    // A reader for a nested object, with its path for error texts.
    ObjectReader nested(const QString &key) const;
    QString pathOf(const QString &key) const;

    [[noreturn]] void fail(const QString &key, const QString &problem) const;

private:
    QJsonValue required(const QString &key) const;

    QJsonObject m_object;
    QString m_path;
};

// Reads an array of texts; a non-text element fails.
QStringList stringArray(const QJsonArray &array, const QString &path);

} // namespace korvel::json

namespace korvel::lenient {

// A JSON number as a whole number, the fraction cut off; absent for other
// types, non-finite values and values outside the 64-bit range.
std::optional<qint64> integer(const QJsonValue &value);
qint64 integerOr(const QJsonValue &value, qint64 fallback = 0);
// A JSON text; absent for every other type.
std::optional<QString> text(const QJsonValue &value);
// A JSON boolean, or the numbers 1 and 0; absent otherwise.
std::optional<bool> flag(const QJsonValue &value);
// An optional sign followed by decimal digits only; absent otherwise or out of range.
std::optional<qint64> decimalInteger(const QString &text);
// An array whose every element is an object; absent when any element is not.
std::optional<QList<QJsonObject>> objectArray(const QJsonValue &value);

} // namespace korvel::lenient
