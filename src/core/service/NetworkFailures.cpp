/*
 * Turns transport failures into TransportError values. make pairs each code with its fixed
 * user-facing Chinese message, while fromReply and fromSocket map Qt's QNetworkReply and
 * QAbstractSocket errors onto those codes. Proxy errors share the code of the matching direct
 * failure, and any error not listed becomes Code::other with a general message. HttpSession uses
 * make for its own time-out and oversized answers and fromReply for the other reply errors.
 */
#include "NetworkFailures.h"

namespace korvel::networkFailures {

using Code = TransportError::Code;

TransportError make(Code code)
{
    switch (code) {
    case Code::timedOut: return TransportError(code, QStringLiteral("连接服务器超时"));
    case Code::cannotFindHost: return TransportError(code, QStringLiteral("找不到服务器"));
    case Code::cannotConnectToHost: return TransportError(code, QStringLiteral("无法连接服务器"));
    case Code::networkConnectionLost: return TransportError(code, QStringLiteral("网络连接已中断"));
    case Code::dnsLookupFailed: return TransportError(code, QStringLiteral("无法解析服务器地址"));
    case Code::notConnectedToInternet: return TransportError(code, QStringLiteral("网络未连接"));
    case Code::secureConnectionFailed: return TransportError(code, QStringLiteral("无法建立安全连接"));
    case Code::badServerResponse: return TransportError(code, QStringLiteral("服务器响应无效"));
    case Code::tooManyRedirects: return TransportError(code, QStringLiteral("重定向次数过多"));
    case Code::unsupportedURL: return TransportError(code, QStringLiteral("不支持的网络地址"));
    // other breaks out of the switch to share the fallback with any value outside the listed
    // cases.
    case Code::other: break;
    }
    return TransportError(Code::other, QStringLiteral("网络请求失败"));
}

// HttpSession checks its own time-out and size flags and the download file's error first. So the
// OperationCanceledError its aborts cause reaches this only when none of those is set, and it
// falls to the default.
TransportError fromReply(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return make(Code::cannotConnectToHost);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return make(Code::cannotFindHost);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return make(Code::timedOut);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return make(Code::networkConnectionLost);
    case QNetworkReply::SslHandshakeFailedError:
        return make(Code::secureConnectionFailed);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return make(Code::notConnectedToInternet);
    case QNetworkReply::TooManyRedirectsError:
        return make(Code::tooManyRedirects);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return make(Code::unsupportedURL);
    // A malformed answer gets the same code as an oversized one in HttpSession.
    case QNetworkReply::ProtocolFailure:
        return make(Code::badServerResponse);
    default:
        return make(Code::other);
    }
}

TransportError fromSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return make(Code::cannotConnectToHost);
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return make(Code::cannotFindHost);
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return make(Code::timedOut);
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return make(Code::networkConnectionLost);
    // Every TLS-related socket error, not only the handshake, counts as a failed secure
    // connection. No socket error maps to unsupportedURL or tooManyRedirects.
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return make(Code::secureConnectionFailed);
    // General network and temporary errors are treated as having no connection.
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return make(Code::notConnectedToInternet);
    case QAbstractSocket::ProxyProtocolError:
        return make(Code::badServerResponse);
    default:
        return make(Code::other);
    }
}

} // namespace korvel::networkFailures
