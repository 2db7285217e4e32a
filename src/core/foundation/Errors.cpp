/*
 * Builds each error kind's user-facing message and recovers a message from any exception, with a
 * generic text for those outside the Error hierarchy.
 */
#include "Errors.h"

#include <cstring>

namespace korvel {

// m_utf8 is made from m_message, which is initialized first only because it is declared first;
// what() points into m_utf8 for the error's lifetime.
Error::Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

DecodingError::DecodingError(const QString &detail)
    : Error(QStringLiteral("记录格式无效：%1").arg(detail)), m_detail(detail)
{
}

// The system text comes from the errno value passed in, not the current errno.
FileSystemError::FileSystemError(const QString &what, const QString &path, int errnoValue)
    : Error(QStringLiteral("%1：%2（%3）").arg(what, path, QString::fromLocal8Bit(std::strerror(errnoValue)))),
      m_path(path), m_errno(errnoValue)
{
}

APIRejection::APIRejection(QString code, QString message) : Error(std::move(message)), m_code(std::move(code)) {}

static QString underlyingMessage(std::exception_ptr underlying)
{
    return errorMessage(underlying);
}

// The underlying error's message becomes this one's, so the user sees the cause.
MutationPreflightFailure::MutationPreflightFailure(std::exception_ptr underlying)
    : Error(underlyingMessage(underlying)), m_underlying(underlying)
{
}

HTTPFailure::HTTPFailure(int status)
    : Error(QStringLiteral("服务器请求失败，请稍后核对任务状态")), m_status(status)
{
}

TransportError::TransportError(Code code, QString message) : Error(std::move(message)), m_code(code) {}

CancelledError::CancelledError() : Error(QStringLiteral("已取消")) {}

EngineTimeout::EngineTimeout() : Error(QStringLiteral("本地放大超过 30 分钟，请使用较小图片或调整参数")) {}

QString errorMessage(const std::exception &error)
{
    // Only the core's own errors give their message; std::bad_alloc, for one, gets the generic
    // text.
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    return QStringLiteral("发生未知错误");
}

QString errorMessage(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("发生未知错误");
    // Rethrowing is how the stored exception is inspected; anything not derived from
    // std::exception lands in catch (...).
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorMessage(e);
    } catch (...) {
        return QStringLiteral("发生未知错误");
    }
}

} // namespace korvel
