/*
 * Decodes JSON in two ways. The json functions are strict and throw DecodingError naming what
 * failed; ObjectReader adds the dotted path of the key, so a reader made by nested("a") reports a
 * bad "b" as "a.b: …". Each optional getter treats a missing or null key as absent and otherwise
 * defers to its strict getter, so a present value of the wrong type still throws. The lenient
 * functions never throw and return nullopt for anything they cannot use.
 */
#include "Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace korvel::json {

namespace {
QJsonDocument parseDocument(const QByteArray &bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The message carries Qt's error text and the offset where parsing stopped.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("JSON %1 @%2").arg(error.errorString(), QString::number(error.offset)));
    return document;
}

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    // Undefined, and any type the switch does not name, ends up as "undefined".
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("undefined");
}
} // namespace

QJsonObject parseObject(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isObject())
        throw DecodingError(QStringLiteral("expected an object"));
    return document.object();
}

QJsonArray parseArray(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw DecodingError(QStringLiteral("expected an array"));
    return document.array();
}

QString urlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QUrl> parseUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    // A relative reference such as "foo/bar" has no scheme and is refused, as is text that strict
    // mode rejects.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Only a whole number in the qint64 range counts: 3.0 gives 3, while 3.5, NaN and 2^63 give
    // nullopt; -2^63 is accepted.
    const double d = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

ObjectReader::ObjectReader(QJsonObject object, QString path) : m_object(std::move(object)), m_path(std::move(path)) {}

bool ObjectReader::isPresent(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    // Null counts as absent here but not in required(), so a strict getter given a null fails with
    // "expected …, found null".
    return !value.isUndefined() && !value.isNull();
}

QString ObjectReader::pathOf(const QString &key) const
{
    // A top-level reader has an empty path, so its keys are reported bare: "name" rather than
    // ".name".
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

void ObjectReader::fail(const QString &key, const QString &problem) const
{
    throw DecodingError(QStringLiteral("%1: %2").arg(pathOf(key), problem));
}

QJsonValue ObjectReader::required(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined())
        fail(key, QStringLiteral("missing"));
    return value;
}

QString ObjectReader::string(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        fail(key, QStringLiteral("expected string, found %1").arg(typeName(value)));
    return value.toString();
}

std::optional<QString> ObjectReader::optionalString(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return string(key);
}

qint64 ObjectReader::integer(const QString &key) const
{
    const QJsonValue value = required(key);
    const auto result = exactInteger(value);
    if (!result)
        fail(key, QStringLiteral("expected integer, found %1").arg(typeName(value)));
    return *result;
}

std::optional<qint64> ObjectReader::optionalInteger(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return integer(key);
}

double ObjectReader::number(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble())
        fail(key, QStringLiteral("expected number, found %1").arg(typeName(value)));
    return value.toDouble();
}

std::optional<double> ObjectReader::optionalNumber(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return number(key);
}

bool ObjectReader::boolean(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        fail(key, QStringLiteral("expected bool, found %1").arg(typeName(value)));
    return value.toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return boolean(key);
}

QUrl ObjectReader::url(const QString &key) const
{
    // string() runs first, so a value that is not a string reports its type before the address is
    // checked.
    const auto result = parseUrl(string(key));
    if (!result)
        fail(key, QStringLiteral("invalid address"));
    return *result;
}

std::optional<QUrl> ObjectReader::optionalUrl(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return url(key);
}

QJsonObject ObjectReader::objectValue(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        fail(key, QStringLiteral("expected object, found %1").arg(typeName(value)));
    return value.toObject();
}

std::optional<QJsonObject> ObjectReader::optionalObject(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return objectValue(key);
}

QJsonArray ObjectReader::array(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        fail(key, QStringLiteral("expected array, found %1").arg(typeName(value)));
    return value.toArray();
}

std::optional<QJsonArray> ObjectReader::optionalArray(const QString &key) const
{
    if (!isPresent(key))
        return std::nullopt;
    return array(key);
}

ObjectReader ObjectReader::nested(const QString &key) const
{
    // The child's path extends this one: nested("a") of a reader at "root" reports key "b" as
    // "root.a.b".
    return ObjectReader(objectValue(key), pathOf(key));
}

QStringList stringArray(const QJsonArray &array, const QString &path)
{
    QStringList result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue value = array.at(i);
        if (!value.isString())
            throw DecodingError(QStringLiteral("%1[%2]: expected string").arg(path, QString::number(i)));
        result.append(value.toString());
    }
    return result;
}

} // namespace korvel::json

namespace korvel::lenient {

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3; infinities and NaN stay non-finite
    // and are refused.
    const double d = std::trunc(value.toDouble());
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

qint64 integerOr(const QJsonValue &value, qint64 fallback)
{
    return integer(value).value_or(fallback);
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> flag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    // A number counts only when it is exactly 1 or 0; 2, 0.5 and any string give nullopt.
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d == 1.0)
            return true;
        if (d == 0.0)
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> decimalInteger(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    // At most one leading sign is taken, and "+" reads as positive.
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text, or a sign alone, has no digits.
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // Whitespace and any character outside ASCII '0' to '9' make the whole text invalid.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Refuses a step that would pass the minimum: with value -922337203685477580, digit 8
        // gives bound (min+8)/10 = -922337203685477580, which is not exceeded and reaches min,
        // while digit 9 gives bound -922337203685477579, which the value is below.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" is refused while
        // "-9223372036854775808" is returned as it is.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<QList<QJsonObject>> objectArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue &element : array) {
        // All or nothing: one element that is not an object makes the result nullopt, while an
        // empty array gives an empty list.
        if (!element.isObject())
            return std::nullopt;
        result.append(element.toObject());
    }
    return result;
}

} // namespace korvel::lenient
