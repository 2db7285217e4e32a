/*
 * Maps the service's lower-case keys to fixed texts through one static hash that is built on first
 * use. text() looks a key up in it and falls back to the key itself, so an unknown key comes back
 * unchanged rather than empty.
 */
#include "WebCopy.h"

#include <QHash>

namespace korvel::WebCopy {

namespace {

// A function-local static: C++ builds it exactly once, even when the first calls come from several
// threads at the same time, and afterwards it is only read.
const QHash<QString, QString> &table()
{
    // The service's own words, kept byte for byte ("操过" included) because
    // the catalog is keyed by these exact texts.
    static const QHash<QString, QString> map = {
        {QStringLiteral("carton"), QStringLiteral("卡通 / 插画")},
        {QStringLiteral("photo"), QStringLiteral("照片")},
        {QStringLiteral("default"), QStringLiteral("默认")},
        {QStringLiteral("none"), QStringLiteral("无")},
        {QStringLiteral("low"), QStringLiteral("低")},
        {QStringLiteral("mid"), QStringLiteral("中")},
        {QStringLiteral("high"), QStringLiteral("高")},
        {QStringLiteral("highest"), QStringLiteral("最高")},
        {QStringLiteral("num_limit"), QStringLiteral("免费版同时只能放大两张图片")},
        {QStringLiteral("max_limit"), QStringLiteral("只能同时放大 100 张哦")},
        {QStringLiteral("month_limit"), QStringLiteral("您这个月放大的图片数量已达上限")},
        {QStringLiteral("reg_new"), QStringLiteral("注册一个新用户")},
        {QStringLiteral("buy_wechatalipay"), QStringLiteral("微信支付")},
        {QStringLiteral("alipay_scan"), QStringLiteral("支付宝扫码")},
        {QStringLiteral("buy_alipay"), QStringLiteral("支付宝")},
        {QStringLiteral("buy_stripe"), QStringLiteral("Stripe")},
        {QStringLiteral("more_pay"), QStringLiteral("更多支付")},
        {QStringLiteral("not_exist"), QStringLiteral("用户不存在")},
        {QStringLiteral("password_error"), QStringLiteral("密码错误")},
        {QStringLiteral("pay_wechat_mobile"), QStringLiteral("微信扫码或截图后用微信相册识别二维码支付")},
        {QStringLiteral("type_error"), QStringLiteral("图片格式异常")},
        {QStringLiteral("size_limit"), QStringLiteral("图片大小/尺寸操过限制")},
        {QStringLiteral("reset"), QStringLiteral("忘记密码？")},
        {QStringLiteral("send_email"), QStringLiteral("发送重置邮件")},
        {QStringLiteral("check_email"), QStringLiteral("请登陆邮箱查收重置密码邮件")},
        {QStringLiteral("batch_download"), QStringLiteral("批量下载")},
    };
    return map;
}

} // namespace

QString text(const QString &key)
{
    // The key doubles as the default. For example, text("mid") returns the stored text, but
    // text("Mid") or text("xyz") returns "Mid" or "xyz" itself, because the lookup is
    // case-sensitive.
    return table().value(key, key);
}

} // namespace korvel::WebCopy
