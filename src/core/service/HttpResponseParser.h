#pragma once

#include "HttpMessage.h"

namespace korvel {

// Reads one HTTP/1.1 answer from the bytes of a connection, as they arrive:
// status line and headers (interim 1xx answers skipped), then a body framed by
// Content-Length, by chunked transfer coding, or by the end of the connection.
class HttpResponseParser
{
public:
    enum class State { headers, body, complete, failed };

    // `headRequest`: the answer has no body whatever its headers say.
    explicit HttpResponseParser(bool headRequest = false, qint64 maximumBody = maximumAnswerBytes);

    void feed(const QByteArray &bytes);
    // The peer closed the connection. A body that runs to the end of the
    // connection is complete now; any other unfinished answer stays unfinished.
    void closed();

    State state() const { return m_state; }
    // A complete HTTP/1.1 answer, framed by its length or chunks, with nothing
    // after it and no "Connection: close": the connection may carry another request.
    bool keepsConnection() const;
    bool receivedAnything() const { return m_receivedAnything; }
    const HttpResponse &response() const { return m_response; }

private:
    enum class Framing { none, length, chunked, close };
    enum class ChunkStep { size, data, dataEnd, trailer };

    void parse();
    bool parseHead(const QByteArray &head);
    void parseBody();
    void appendBody(const QByteArray &bytes);
    void fail() { m_state = State::failed; }

    bool m_head;
    qint64 m_maximumBody;
    State m_state = State::headers;
    bool m_receivedAnything = false;
    bool m_http11 = false;
    QByteArray m_buffer;
    HttpResponse m_response;
    Framing m_framing = Framing::none;
    qint64 m_remaining = 0;
    ChunkStep m_chunkStep = ChunkStep::size;
};

} // namespace korvel
