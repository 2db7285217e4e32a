/*
 * Builds the compact JSON pieces, escaping strings one UTF-8 byte at a time and sorting object
 * members by code point.
 */
#include "CompactJson.h"

#include <algorithm>

namespace korvel::compactJson {

QByteArray string(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    // Every byte of 0x80 or above is copied unchanged, so non-ASCII text comes out as its UTF-8
    // sequence.
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0f];
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
    out += '"';
    return out;
}

QByteArray integer(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray object(QList<QPair<QString, QByteArray>> members)
{
    // stable_sort keeps members of the same name in their given order, and all of them are
    // written.
    std::stable_sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
        // Code points, not UTF-16 units: U+1F600 sorts after U+FF21, though its leading surrogate
        // 0xD83D is smaller.
        const QList<uint> ua = a.first.toUcs4();
        const QList<uint> ub = b.first.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += string(members[i].first);
        out += ':';
        // Values go in verbatim, so each must already be JSON text.
        out += members[i].second;
    }
    out += '}';
    return out;
}

QByteArray stringArray(const QStringList &texts)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        out += string(texts[i]);
    }
    out += ']';
    return out;
}

} // namespace korvel::compactJson
