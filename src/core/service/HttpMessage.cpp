/*
 * Header lookups for requests and responses over ordered name/value lists. Every name is compared
 * without regard to case, so "content-type" finds "Content-Type".
 */
#include "HttpMessage.h"

namespace korvel {

namespace {
bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    // A missing header and an empty value both give an empty array.
    return {};
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Dropping every case variant first leaves exactly one entry for the name, placed last.
    removeHeader(name);
    headers.append({name, value});
}

void HttpRequest::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const QPair<QByteArray, QByteArray> &header) { return sameName(header.first, name); });
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

QList<QByteArray> HttpResponse::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            values.append(value);
    }
    return values;
}

} // namespace korvel
