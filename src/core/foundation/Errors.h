#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>

namespace korvel {

// Base of every error the core throws. message() is a complete user-facing
// Simplified-Chinese source string; it is translated where it is shown, not here.
class Error : public std::exception
{
public:
    explicit Error(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The core's ordinary failure: one message, no code.
class KorvelError : public Error
{
public:
    explicit KorvelError(QString message) : Error(std::move(message)) {}
};

// A record or document that could not be decoded (missing key, wrong JSON type,
// unknown case text, invalid address, malformed JSON).
class DecodingError : public Error
{
public:
    explicit DecodingError(const QString &detail);
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

// A file-system operation that failed; message() names the operation and carries
// the system's own text.
class FileSystemError : public Error
{
public:
    FileSystemError(const QString &what, const QString &path, int errnoValue);
    int errnoValue() const { return m_errno; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_errno;
};

// The service refused with one of its codes ("no_login", "month_limit", ...).
class APIRejection : public Error
{
public:
    APIRejection(QString code, QString message);
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// A state-changing request that was never sent because choosing its endpoint failed.
class MutationPreflightFailure : public Error
{
public:
    explicit MutationPreflightFailure(std::exception_ptr underlying);
    std::exception_ptr underlying() const { return m_underlying; }

private:
    std::exception_ptr m_underlying;
};

// An HTTP answer outside 200...299.
class HTTPFailure : public Error
{
public:
    explicit HTTPFailure(int status);
    int status() const { return m_status; }

private:
    int m_status;
};

// A failure below HTTP: connection, TLS, time-out, malformed response.
class TransportError : public Error
{
public:
    // The kinds of failure the failover rules tell apart, after the platform URL
    // error codes they stand for.
    enum class Code {
        timedOut,               // -1001
        cannotFindHost,         // -1003
        cannotConnectToHost,    // -1004
        networkConnectionLost,  // -1005
        dnsLookupFailed,        // -1006
        notConnectedToInternet, // -1009
        secureConnectionFailed, // -1200
        badServerResponse,      // -1011
        tooManyRedirects,       // -1007
        unsupportedURL,         // -1002
        other,
    };
    TransportError(Code code, QString message);
    Code code() const { return m_code; }

private:
    Code m_code;
};

// A stop asked for by the user. Never shown as a failure.
class CancelledError : public Error
{
public:
    CancelledError();
};

// An engine attempt that ran past its time limit.
class EngineTimeout : public Error
{
public:
    EngineTimeout();
};

// The message of any exception, for showing: our own errors give their message,
// anything else a generic text.
QString errorMessage(const std::exception &error);
QString errorMessage(std::exception_ptr error);

} // namespace korvel
