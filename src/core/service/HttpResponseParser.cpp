/*
 * Parses one HTTP answer incrementally. feed appends bytes to a buffer, and parse consumes whole
 * head blocks, skipping interim 1xx answers, then hands the rest to parseBody, whose framing
 * parseHead chose from the status and headers. The state runs headers, body, complete, and failed
 * can be reached from any step; after complete or failed, further bytes are ignored. Bytes past
 * the answer stay in the buffer, which is how keepsConnection tells that more followed.
 */
#include "HttpResponseParser.h"

namespace korvel {

namespace {
constexpr qsizetype maximumHeadSize = 64 * 1024;

// At most 18 digits, so any accepted string fits in a qint64 without overflow. Signs and spaces
// are rejected.
bool isDigits(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
} // namespace

HttpResponseParser::HttpResponseParser(bool headRequest, qint64 maximumBody)
    : m_head(headRequest), m_maximumBody(maximumBody)
{
}

void HttpResponseParser::feed(const QByteArray &bytes)
{
    // An empty feed does not count as receiving anything.
    if (bytes.isEmpty() || m_state == State::complete || m_state == State::failed)
        return;
    m_receivedAnything = true;
    m_buffer.append(bytes);
    parse();
}

void HttpResponseParser::closed()
{
    // Only close framing ends at the close; a short length-framed or chunked body stays in the
    // body state.
    if (m_state == State::body && m_framing == Framing::close)
        m_state = State::complete;
}

bool HttpResponseParser::keepsConnection() const
{
    if (m_state != State::complete || m_framing == Framing::close || !m_buffer.isEmpty() || !m_http11
        || m_response.status == 101)
        return false;
    for (const QByteArray &value : m_response.headerValues("Connection")) {
        // Options are comma separated and case-insensitive, so "keep-alive, Close" refuses reuse.
        for (const QByteArray &option : value.split(','))
            if (option.trimmed().toLower() == "close")
                return false;
    }
    return true;
}

void HttpResponseParser::parse()
{
    // This is a loop because an interim answer returns with the state still headers, and the final
    // head may already be in the buffer right after a 100 Continue block.
    while (m_state == State::headers) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // The limit is checked only while the blank line is still missing, so a head fails
            // once more than 64 KiB have arrived without it.
            if (m_buffer.size() > maximumHeadSize)
                fail();
            return;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        if (!parseHead(head)) {
            fail();
            return;
        }
    }
    if (m_state == State::body)
        parseBody();
}

bool HttpResponseParser::parseHead(const QByteArray &head)
{
    // Lines are split on LF with a trailing CR dropped, so a bare LF inside the head is accepted,
    // though the head itself must end with CRLF CRLF.
    const QList<QByteArray> lines = head.split('\n');
    QByteArray statusLine = lines.value(0);
    if (statusLine.endsWith('\r'))
        statusLine.chop(1);
    // "HTTP/1.1 200 OK" (the reason may be empty or missing).
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ')
        return false;
    // For "HTTP/1.1 200 OK" the code is bytes 9 to 11 and byte 12 must be a space. "HTTP/1.1 200"
    // with no reason, exactly 12 bytes, also passes.
    const QByteArray code = statusLine.mid(9, 3);
    if (!isDigits(code) || (statusLine.size() > 12 && statusLine.at(12) != ' '))
        return false;
    const int status = code.toInt();
    if (status < 100)
        return false;

    HttpHeaders headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, fails the whole answer.
        if (colon <= 0)
            return false;
        headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // Interim answers (100 Continue and the like) precede the real one.
    if (status < 200 && status != 101)
        return true;

    // Only a final answer fills m_response, so the headers of skipped interim answers are lost.
    m_response.status = status;
    m_response.headers = headers;
    m_http11 = statusLine.startsWith("HTTP/1.1");
    m_state = State::body;

    // HEAD, 204, 304 and 101 answers carry no body whatever Content-Length says, and any following
    // bytes stay buffered.
    if (m_head || status == 204 || status == 304 || status == 101) {
        m_framing = Framing::none;
        m_state = State::complete;
        return true;
    }
    const QByteArray transferEncoding = m_response.header("Transfer-Encoding").toLower();
    // Transfer-Encoding wins over Content-Length. Only codings ending in chunked are read, for
    // example "gzip, chunked"; the body keeps any other coding, since nothing here decodes it.
    if (!transferEncoding.isEmpty() && transferEncoding != "identity") {
        if (!transferEncoding.trimmed().endsWith("chunked"))
            return false;
        m_framing = Framing::chunked;
        m_chunkStep = ChunkStep::size;
        return true;
    }
    const QList<QByteArray> lengths = m_response.headerValues("Content-Length");
    if (!lengths.isEmpty()) {
        // Repeated Content-Length values must be identical digit strings, so "10" with "010"
        // fails. A declared length above the limit fails before any body is read.
        for (const QByteArray &length : lengths) {
            if (!isDigits(length) || length != lengths.first())
                return false;
        }
        m_remaining = lengths.first().toLongLong();
        if (m_remaining > m_maximumBody)
            return false;
        m_framing = Framing::length;
        if (m_remaining == 0)
            m_state = State::complete;
        return true;
    }
    // With neither header, the body runs until the peer closes and is completed by closed().
    m_framing = Framing::close;
    return true;
}

void HttpResponseParser::appendBody(const QByteArray &bytes)
{
    // The limit counts the whole body, across every chunk.
    if (m_response.body.size() + bytes.size() > m_maximumBody) {
        fail();
        return;
    }
    m_response.body.append(bytes);
}

void HttpResponseParser::parseBody()
{
    switch (m_framing) {
    case Framing::none:
        m_state = State::complete;
        return;
    case Framing::close:
        appendBody(m_buffer);
        m_buffer.clear();
        return;
    case Framing::length: {
        // Takes only what is still owed; bytes beyond the length remain buffered.
        const QByteArray part = m_buffer.left(m_remaining);
        m_buffer.remove(0, part.size());
        m_remaining -= part.size();
        appendBody(part);
        if (m_state != State::failed && m_remaining == 0)
            m_state = State::complete;
        return;
    }
    case Framing::chunked:
        break;
    }

    // Each step returns when it needs more bytes, and m_chunkStep and m_remaining carry the
    // position into the next feed.
    while (m_state == State::body) {
        switch (m_chunkStep) {
        case ChunkStep::size: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                if (m_buffer.size() > 1024)
                    fail();
                return;
            }
            QByteArray size = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            // Extensions are ignored: "1a;x=y" gives 26.
            const qsizetype extension = size.indexOf(';');
            if (extension >= 0)
                size.truncate(extension);
            size = size.trimmed();
            bool ok = false;
            // At most 15 hex digits keeps the value within 2^60. The negative check catches a
            // signed size such as "-1", which parses successfully.
            const qint64 length = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
            if (!ok || length < 0) {
                fail();
                return;
            }
            // A zero-size chunk ends the data, and trailer lines follow.
            if (length == 0) {
                m_chunkStep = ChunkStep::trailer;
            } else {
                m_remaining = length;
                m_chunkStep = ChunkStep::data;
            }
            break;
        }
        case ChunkStep::data: {
            if (m_buffer.isEmpty())
                return;
            const QByteArray part = m_buffer.left(m_remaining);
            m_buffer.remove(0, part.size());
            m_remaining -= part.size();
            appendBody(part);
            if (m_remaining == 0)
                m_chunkStep = ChunkStep::dataEnd;
            break;
        }
        case ChunkStep::dataEnd:
            // Waits until both bytes after the chunk data are there before checking that they are
            // CRLF.
            if (m_buffer.size() < 2)
                return;
            if (!m_buffer.startsWith("\r\n")) {
                fail();
                return;
            }
            m_buffer.remove(0, 2);
            m_chunkStep = ChunkStep::size;
            break;
        case ChunkStep::trailer: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                if (m_buffer.size() > maximumHeadSize)
                    fail();
                return;
            }
            // Trailer lines are dropped and never added to the headers; the empty line (end 0)
            // ends the answer.
            m_buffer.remove(0, end + 2);
            if (end == 0)
                m_state = State::complete;
            break;
        }
        }
    }
}

} // namespace korvel
