/*
 * Checks the fixed key-to-text lookup in WebCopy::text. Each known key must map to its display
 * string, and any other key must come back unchanged. Concurrent first calls from worker threads
 * must all see the complete table.
 */
#include "commerce/WebCopy.h"

#include <QFuture>
#include <QTest>
#include <QtConcurrent>

using namespace korvel;

class WebCopyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First use from several threads at once: each sees the whole table.
    void concurrentFirstLookups()
    {
        // Eight tasks on the global thread pool race on the first lookup. Each task joins two
        // entries, so if either lookup fell back to returning its key, the combined string would
        // not match.
        QList<QFuture<QString>> futures;
        for (int i = 0; i < 8; ++i)
            futures << QtConcurrent::run([] {
                return WebCopy::text(QStringLiteral("photo")) + WebCopy::text(QStringLiteral("batch_download"));
            });
        for (QFuture<QString> &future : futures)
            QCOMPARE(future.result(), QStringLiteral("照片批量下载"));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // Rows are plain UTF-8 C strings converted with fromUtf8 below, so the non-ASCII texts are
        // decoded explicitly rather than through an implicit conversion.
        const char *rows[][2] = {
            {"carton", "卡通 / 插画"},
            {"photo", "照片"},
            {"default", "默认"},
            {"none", "无"},
            {"low", "低"},
            {"mid", "中"},
            {"high", "高"},
            {"highest", "最高"},
            {"num_limit", "免费版同时只能放大两张图片"},
            {"max_limit", "只能同时放大 100 张哦"},
            {"month_limit", "您这个月放大的图片数量已达上限"},
            {"reg_new", "注册一个新用户"},
            {"buy_wechatalipay", "微信支付"},
            {"alipay_scan", "支付宝扫码"},
            {"buy_alipay", "支付宝"},
            {"buy_stripe", "Stripe"},
            {"more_pay", "更多支付"},
            {"not_exist", "用户不存在"},
            {"password_error", "密码错误"},
            {"pay_wechat_mobile", "微信扫码或截图后用微信相册识别二维码支付"},
            {"type_error", "图片格式异常"},
            {"size_limit", "图片大小/尺寸操过限制"},
            {"reset", "忘记密码？"},
            {"send_email", "发送重置邮件"},
            {"check_email", "请登陆邮箱查收重置密码邮件"},
            {"batch_download", "批量下载"},
        };
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1]);
        // Keys are compared exactly: anything else comes back as it is.
        QTest::newRow("capitalised") << "Photo" << "Photo";
        QTest::newRow("padded") << " photo" << " photo";
        // An empty key must give an empty string, not some entry from the table.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("unknown") << "no_such_key" << "no_such_key";
    }
    void texts()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        // Runs once per row added in texts_data, including the fallback rows whose expected text
        // is the key itself.
        QCOMPARE(WebCopy::text(key), text);
    }
};

QTEST_GUILESS_MAIN(WebCopyTest)
#include "tst_webcopy.moc"
