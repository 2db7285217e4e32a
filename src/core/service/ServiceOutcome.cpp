#include "API.h"

#include "commerce/WebCopy.h"

namespace korvel {

// The service's "status" words. Six of them are refusals the scheduler acts on
// by code (APIRejection); the rest are plain failures with a message.
void API::checkServiceOutcome(const QJsonObject &object)
{
    const QJsonValue status = object.value(QStringLiteral("status"));
    if (!status.isString() || status.toString() == QLatin1String("ok"))
        return;
    const QString code = status.toString();
    if (code == QLatin1String("no_login"))
        throw APIRejection(code, QStringLiteral("请先登录"));
    if (code == QLatin1String("not_exist") || code == QLatin1String("password_error")
        || code == QLatin1String("type_error"))
        throw KorvelError(WebCopy::text(code));
    if (code == QLatin1String("month_limit") || code == QLatin1String("size_limit"))
        throw APIRejection(code, WebCopy::text(code));
    if (code == QLatin1String("param_error"))
        throw APIRejection(code, QStringLiteral("服务器不支持当前放大参数"));
    if (code == QLatin1String("parallel_limit"))
        throw APIRejection(code, WebCopy::text(QStringLiteral("num_limit")));
    if (code == QLatin1String("max_parallel_limit"))
        throw APIRejection(code, WebCopy::text(QStringLiteral("max_limit")));
    throw KorvelError(QStringLiteral("操作未完成：%1").arg(code));
}

} // namespace korvel
