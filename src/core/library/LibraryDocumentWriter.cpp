/*
 * Turns a library's tasks, preferences and hidden server ids into the bytes of its JSON document,
 * written directly with a fixed key order, four-space indentation and UTF-8 strings. taskText()
 * serializes one task at array depth, with its optional fields left out when absent; document()
 * then joins stored task texts with the preferences object (re-indented QJsonDocument output) and
 * the hidden ids. Span does the byte writing for strings and keys: it reserves a worst-case size,
 * writes through a pointer and trims the buffer when it goes out of scope. ObjectWriter places the
 * commas, newlines and indentation around each member.
 */
#include "LibraryDocumentWriter.h"

#include "foundation/Errors.h"
#include "foundation/Json.h"
#include "model/ImageTask.h"

#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvel::LibraryDocumentWriter {

namespace {
const char hexDigits[] = "0123456789abcdef";

// Writes at most `most` bytes to the end of `out` through a raw pointer:
// appending one character at a time to a QByteArray costs a call and a
// capacity check for each, which made up most of a save of many new tasks.
class Span
{
public:
    // The buffer is grown by `most` bytes at once so that put() and spaces() need no bounds
    // checks; callers must never write more than `most` bytes through one Span.
    Span(QByteArray &out, qsizetype most) : m_out(out), m_start(out.size())
    {
        // Capacity at least doubles, so many small Spans on one buffer cost amortized constant
        // time instead of a reallocation each.
        if (out.capacity() - m_start < most)
            out.reserve(std::max(out.capacity() * 2, m_start + most));
        out.resize(m_start + most);
        m_next = out.data() + m_start;
    }
    // Cuts the unused tail of the worst-case size, leaving exactly the bytes that were put.
    ~Span() { m_out.truncate(m_next - m_out.constData()); }
    Span(const Span &) = delete;
    Span &operator=(const Span &) = delete;

    void put(char c) { *m_next++ = c; }
    void put(const char *text, size_t length)
    {
        std::memcpy(m_next, text, length);
        m_next += length;
    }
    void spaces(int count)
    {
        std::memset(m_next, ' ', size_t(count));
        m_next += count;
    }

private:
    QByteArray &m_out;
    qsizetype m_start;
    char *m_next;
};

void appendEscapedUnit(Span &out, char16_t unit)
{
    out.put("\\u", 2);
    out.put(hexDigits[(unit >> 12) & 0xF]);
    out.put(hexDigits[(unit >> 8) & 0xF]);
    out.put(hexDigits[(unit >> 4) & 0xF]);
    out.put(hexDigits[unit & 0xF]);
}

void appendInteger(QByteArray &out, qint64 value)
{
    out += QByteArray::number(value);
}

void appendBool(QByteArray &out, bool value)
{
    out += value ? "true" : "false";
}

// The member's key, with the indentation of `level` and a leading ",\n" unless it
// is the first member.
class ObjectWriter
{
public:
    ObjectWriter(QByteArray &out, int level) : m_out(out), m_level(level)
    {
        m_out += '{';
    }

    QByteArray &key(const char *name)
    {
        const size_t length = std::strlen(name);
        // The reserved size is exact for the longest case: comma and newline (2), the indentation,
        // the quote, the name and `": ` (4). At level 2 a four-letter key needs 2 + 12 + 4 + 4 =
        // 22 bytes.
        Span span(m_out, qsizetype(2 + 4 * (m_level + 1) + length + 4));
        if (!m_first)
            span.put(',');
        m_first = false;
        span.put('\n');
        span.spaces(4 * (m_level + 1));
        span.put('"');
        span.put(name, length);
        span.put("\": ", 3);
        // The Span is destroyed on return, so the buffer is already trimmed when the caller
        // appends the value after the key.
        return m_out;
    }

    void end()
    {
        // An object with no members closes on the same line as its opening brace.
        if (!m_first)
            m_out += '\n';
        m_out.append(4 * m_level, ' ');
        m_out += '}';
    }

private:
    QByteArray &m_out;
    int m_level;
    bool m_first = true;
};

void appendUrl(QByteArray &out, const QUrl &url)
{
    appendString(out, json::urlText(url));
}

void appendOutput(QByteArray &out, const OutputSettings &output, int level)
{
    ObjectWriter object(out, level);
    appendBool(object.key("dpi300"), output.dpi300);
    appendString(object.key("format"), rawValue(output.format));
    appendNumber(object.key("quality"), output.quality);
    object.end();
}

void appendParameters(QByteArray &out, const Parameters &parameters, int level)
{
    ObjectWriter object(out, level);
    appendInteger(object.key("noise"), parameters.noise());
    appendInteger(object.key("scale"), parameters.scale());
    appendString(object.key("style"), rawValue(parameters.style()));
    object.end();
}
} // namespace

void appendString(QByteArray &bytes, QStringView text)
{
    const qsizetype size = text.size();
    // Six bytes per unit at most (an escaped unit), and the quotes.
    Span out(bytes, 2 + 6 * size);
    out.put('"');
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            switch (unit) {
            case '"': out.put("\\\"", 2); break;
            case '\\': out.put("\\\\", 2); break;
            case '\b': out.put("\\b", 2); break;
            case '\f': out.put("\\f", 2); break;
            case '\n': out.put("\\n", 2); break;
            case '\r': out.put("\\r", 2); break;
            case '\t': out.put("\\t", 2); break;
            default:
                if (unit < 0x20)
                    appendEscapedUnit(out, unit);
                else
                    out.put(char(unit));
            }
        } else if (unit < 0x800) {
            // Two-byte UTF-8: for example, U+00E9 gives 0xC3 0xA9.
            out.put(char(0xC0 | (unit >> 6)));
            out.put(char(0x80 | (unit & 0x3F)));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            // A valid surrogate pair becomes one four-byte sequence and both units are consumed:
            // D83D DE00 gives U+1F600, written as F0 9F 98 80.
            const char32_t code = QChar::surrogateToUcs4(unit, units[i + 1]);
            ++i;
            out.put(char(0xF0 | (code >> 18)));
            out.put(char(0x80 | ((code >> 12) & 0x3F)));
            out.put(char(0x80 | ((code >> 6) & 0x3F)));
            out.put(char(0x80 | (code & 0x3F)));
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; JSON can still carry it escaped.
            appendEscapedUnit(out, unit);
        } else {
            out.put(char(0xE0 | (unit >> 12)));
            out.put(char(0x80 | ((unit >> 6) & 0x3F)));
            out.put(char(0x80 | (unit & 0x3F)));
        }
    }
    out.put('"');
}

void appendNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value))
        throw KorvelError(QStringLiteral("记录包含无效数值，无法保存"));
    // Integral values that a double holds exactly are written as integers, the
    // rest in the shortest form that reads back to the same double.
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    // 3.0 is written as "3" and 1.5 as "1.5"; beyond 2^53 a double may have lost its integer
    // digits, so such values take the floating-point form.
    if (std::trunc(value) == value && std::fabs(value) <= exactLimit)
        out += QByteArray::number(static_cast<qint64>(value));
    else
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray taskText(const ImageTask &task)
{
    // Each task text begins with the eight spaces of its array depth, so document() can join the
    // texts with only ",\n".
    constexpr int level = 2; // document → "tasks" → task
    QByteArray out;
    out.reserve(1024);
    out.append(4 * level, ' ');
    ObjectWriter object(out, level);
    // Members are written in alphabetical key order; the optional ones are left out entirely when
    // absent, not written as null.
    if (task.autosaveEligible)
        appendBool(object.key("autosaveEligible"), *task.autosaveEligible);
    appendInteger(object.key("bytes"), task.bytes);
    appendNumber(object.key("created"), task.created.sinceReference);
    if (task.error)
        appendString(object.key("error"), *task.error);
    appendInteger(object.key("height"), task.height);
    appendBool(object.key("hiddenHistory"), task.hiddenHistory);
    appendString(object.key("id"), task.id);
    appendBool(object.key("inHome"), task.inHome);
    appendString(object.key("name"), task.name);
    appendString(object.key("origin"), rawValue(task.origin));
    if (task.output)
        appendOutput(object.key("output"), *task.output, level + 1);
    appendParameters(object.key("parameters"), task.parameters, level + 1);
    if (task.remoteResult)
        appendUrl(object.key("remoteResult"), *task.remoteResult);
    if (task.result)
        appendUrl(object.key("result"), *task.result);
    if (task.savedURL)
        appendUrl(object.key("savedURL"), *task.savedURL);
    if (task.serverID)
        appendString(object.key("serverID"), *task.serverID);
    appendUrl(object.key("source"), task.source);
    appendString(object.key("status"), rawValue(task.status));
    appendInteger(object.key("width"), task.width);
    object.end();
    return out;
}

void document(QByteArray &out, const QList<QByteArray> &taskTexts, const QJsonObject &preferences,
              const QStringList &hiddenServerIDs)
{
    // The preferences are one small object: QJsonDocument lays it out, and its
    // lines move one level in.
    const QByteArray preferencesText = QJsonDocument(preferences).toJson(QJsonDocument::Indented);

    // The reserve is only an estimate: twice the preferences text for the added indentation; for
    // each id, three bytes per UTF-16 unit plus room for quotes, separator and indentation.
    // Anything longer still fits because appendString's Span grows the buffer.
    qsizetype size = preferencesText.size() * 2 + 256;
    for (const QByteArray &text : taskTexts)
        size += text.size() + 2;
    for (const QString &id : hiddenServerIDs)
        size += id.size() * 3 + 12;
    out.resize(0); // keeps the capacity
    out.reserve(size);

    out += "{\n    \"hiddenServerIDs\": [";
    for (qsizetype i = 0; i < hiddenServerIDs.size(); ++i) {
        out += i == 0 ? "\n        " : ",\n        ";
        appendString(out, hiddenServerIDs[i]);
    }
    out += "\n    ],\n    \"preferences\": ";
    qsizetype lineStart = 0;
    // The trailing newline of QJsonDocument's output is dropped, so the object ends at its closing
    // brace and the comma follows directly.
    const qsizetype end = preferencesText.endsWith('\n') ? preferencesText.size() - 1 : preferencesText.size();
    while (lineStart < end) {
        qsizetype lineEnd = preferencesText.indexOf('\n', lineStart);
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        // Each line after the first gets four more spaces: "{\n    \"a\": 1\n}" becomes "{\n
        // \"a\": 1\n    }", nested one level under the document.
        if (lineStart > 0)
            out += "\n    ";
        out.append(preferencesText.constData() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
    }
    out += ",\n    \"tasks\": [";
    for (qsizetype i = 0; i < taskTexts.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += taskTexts[i];
    }
    // The top-level keys hiddenServerIDs, preferences, tasks and version are written in sorted
    // order, matching the sorted layout of the tasks.
    out += "\n    ],\n    \"version\": 1\n}\n";
}

} // namespace korvel::LibraryDocumentWriter
