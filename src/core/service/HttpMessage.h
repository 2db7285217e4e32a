#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "foundation/Clock.h"

#include <chrono>

namespace korvel {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The largest answer body either transport keeps in memory (a body streamed
// to a download file is not limited). Service answers are small JSON; a larger
// one is broken or hostile and fails as a bad server response.
inline constexpr qint64 maximumAnswerBytes = 64LL * 1024 * 1024;

// One HTTP request as the transports send it. Header names are compared
// case-insensitively; the transports add Host, Content-Length and their own
// connection headers.
struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
    // A file streamed as the body instead of `body` (uploads); opened anew for
    // every hop of a followed redirect.
    QString bodyFile;
    // When set, the body of a 2xx answer is written to this new file instead
    // of being kept in memory (downloads). Other answers keep their body in memory.
    QString downloadFile;
    // How long the exchange may go without progress (connecting, sending or
    // receiving) before it fails as timed out; measured on `clock`.
    std::chrono::milliseconds timeout{60000};
    const Clock *clock = nullptr; // nullptr: the real clock

    const Clock &timing() const { return clock ? *clock : Clock::system(); }
    QByteArray header(const QByteArray &name) const;
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    bool hasBody() const { return !bodyFile.isEmpty() || !body.isEmpty(); }
};

// One complete HTTP answer.
struct HttpResponse
{
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // True when the body went to the request's downloadFile.
    bool savedToFile = false;

    // The first value of a header, or an empty array.
    QByteArray header(const QByteArray &name) const;
    // Every value of a header, in the order received (Set-Cookie comes many times).
    QList<QByteArray> headerValues(const QByteArray &name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

} // namespace korvel
