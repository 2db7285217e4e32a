#include "ImageFixtures.h"
#include "TestSupport.h"
#include "foundation/Errors.h"
#include "images/AVIFTools.h"
#include "images/EXIFMetadata.h"
#include "images/WebPTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <thread>

using namespace korvel;
using namespace std::chrono_literals;

namespace {

using test::messageOf;

// The data of a WebP file's EXIF chunk.
QByteArray webpExif(const QString &path)
{
    const QByteArray bytes = test::readFile(path);
    qint64 offset = 12;
    while (offset + 8 <= bytes.size()) {
        const qint64 size = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        if (bytes.mid(offset, 4) == "EXIF")
            return bytes.mid(offset + 8, size);
        offset += 8 + size + size % 2;
    }
    return {};
}

// A watchdog clock the test moves: every wait lasts until the child ends or
// the test lets it run out with expire() (before or during the wait).
class HandClock final : public CodecProcess::WatchdogClock
{
public:
    bool waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, std::chrono::milliseconds,
                 const std::function<bool()> &ended) override
    {
        {
            const std::lock_guard guard(m_mutex);
            m_wake = &wake;
            m_wakeMutex = lock.mutex();
        }
        bool expired = false;
        wake.wait(lock, [&] {
            if (ended())
                return true;
            const std::lock_guard guard(m_mutex);
            if (m_expiries > 0) {
                --m_expiries;
                expired = true;
            }
            return expired;
        });
        return !expired;
    }

    void expire()
    {
        std::condition_variable *wake = nullptr;
        std::mutex *wakeMutex = nullptr;
        {
            const std::lock_guard guard(m_mutex);
            ++m_expiries;
            wake = m_wake;
            wakeMutex = m_wakeMutex;
        }
        if (!wake)
            return; // the next wait finds the expiry waiting
        { const std::lock_guard guard(*wakeMutex); } // the waiter is inside wait() or has not checked yet
        wake->notify_all();
    }

private:
    std::mutex m_mutex;
    int m_expiries = 0;
    std::condition_variable *m_wake = nullptr;
    std::mutex *m_wakeMutex = nullptr;
};

} // namespace

class CodecsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString path(const QString &name) const { return m_folder.filePath(name); }

private Q_SLOTS:
    void cleanup()
    {
        qunsetenv("KORVEL_TEST_AVIF");
        qunsetenv("KORVEL_TEST_WEBP");
        // Every run removes its output log.
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void foldersComeFromTheEnvironmentOrTheResources()
    {
        QVERIFY(AVIFTools::directory().endsWith(QStringLiteral("/resources/AVIF")));
        QVERIFY(WebPTools::directory().endsWith(QStringLiteral("/resources/WebP")));
        qputenv("KORVEL_TEST_AVIF", "/no/such/avif");
        qputenv("KORVEL_TEST_WEBP", "");
        QCOMPARE(AVIFTools::directory(), QStringLiteral("/no/such/avif"));
        QCOMPARE(WebPTools::directory(), QString());
    }

    void ferroxOutcomes()
    {
        const QString tools = path(QStringLiteral("avif-tools"));
        qputenv("KORVEL_TEST_AVIF", tools.toLocal8Bit());
        const QString destination = path(QStringLiteral("out.png"));
        const auto decode = [&] { AVIFTools::decode(path(QStringLiteral("in put.avif")), destination); };

        QCOMPARE(messageOf(decode), QStringLiteral("AVIF 解码组件缺失，请使用完整客户端"));

        // Exactly two arguments; success leaves the output in place.
        test::images::standIn(tools, QStringLiteral("ferrox"),
                              "printf '%s\\n' \"$#\" \"$@\" > \"$0.args\"; echo png > \"$2\"; echo noise >&2\n");
        QCOMPARE(messageOf(decode), QStringLiteral("(no error)"));
        QCOMPARE(test::readFile(destination), QByteArray("png\n"));
        QCOMPARE(QString::fromUtf8(test::readFile(tools + QStringLiteral("/ferrox.args"))),
                 QStringLiteral("2\n") + path(QStringLiteral("in put.avif")) + '\n' + destination + '\n');

        // A failing run leaves nothing at the destination, whatever it wrote.
        QFile::remove(destination);
        test::images::standIn(tools, QStringLiteral("ferrox"), "echo partial > \"$2\"; exit 7\n");
        QCOMPARE(messageOf(decode), QStringLiteral("无法解码 AVIF 图片"));
        QVERIFY(!QFile::exists(destination));
    }

    void ferroxWatchdogTerminatesThenKills()
    {
        const QString tools = path(QStringLiteral("hang-tools"));
        qputenv("KORVEL_TEST_AVIF", tools.toLocal8Bit());
        const QString destination = path(QStringLiteral("hung.png"));
        // Ignores the request to terminate: SIGKILL follows. The watchdog's
        // time runs only once the stand-in says its trap is set.
        test::images::standIn(tools, QStringLiteral("ferrox"),
                              "trap 'echo term > \"$0\"-term' TERM\necho partial > \"$2\"\n"
                              "echo ready > \"$0\"-ready\nwhile :; do sleep 0.01; done\n");
        {
            HandClock clock;
            QString message;
            std::thread run([&] {
                message = messageOf([&] {
                    AVIFTools::decode(path(QStringLiteral("a.avif")), destination, CodecProcess::Watchdog{1h, 1h, &clock});
                });
            });
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools + QStringLiteral("/ferrox-ready")), 60'000);
            clock.expire(); // asked politely first
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools + QStringLiteral("/ferrox-term")), 60'000);
            clock.expire(); // still there: killed
            run.join();
            QCOMPARE(message, QStringLiteral("无法解码 AVIF 图片"));
            QVERIFY(!QFile::exists(destination));
        }

        // Ends on the request to terminate.
        test::images::standIn(tools, QStringLiteral("ferrox"), "exec sleep 1000\n");
        {
            HandClock clock;
            clock.expire();
            QCOMPARE(messageOf([&] {
                         AVIFTools::decode(path(QStringLiteral("a.avif")), destination, CodecProcess::Watchdog{1h, 1h, &clock});
                     }),
                     QStringLiteral("无法解码 AVIF 图片"));
        }

        // A quick run is never touched by a watchdog that has not fired.
        test::images::standIn(tools, QStringLiteral("ferrox"), "echo ok > \"$2\"\n");
        AVIFTools::decode(path(QStringLiteral("a.avif")), destination, CodecProcess::Watchdog{});
        QVERIFY(QFile::exists(destination));
    }

    void webpRunnerOutcomes()
    {
        const QString tools = path(QStringLiteral("webp-tools"));
        qputenv("KORVEL_TEST_WEBP", tools.toLocal8Bit());
        const auto runVellup = [] { WebPTools::run(QStringLiteral("vellup"), {"a", "b", "90.0"}); };
        QCOMPARE(messageOf(runVellup), QStringLiteral("WebP 编码工具不可用，请使用完整客户端"));
        for (int status : {2, 3, 7, 255}) {
            test::images::standIn(tools, QStringLiteral("vellup"), "exit " + QByteArray::number(status) + '\n');
            QCOMPARE(messageOf(runVellup), QStringLiteral("WebP 保存失败，请尝试 PNG 或 JPG"));
        }
        // Much output on both streams never blocks the child: it goes to the log.
        test::images::standIn(tools, QStringLiteral("vellup"),
                              "head -c 4000000 /dev/zero >&2; head -c 4000000 /dev/zero; exit 0\n");
        QCOMPARE(messageOf(runVellup), QStringLiteral("(no error)"));
    }

    void setDensityThroughWebpmux()
    {
        const QString tools = path(QStringLiteral("mux-tools"));
        QDir().mkpath(tools);
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/webpmux"), tools + QStringLiteral("/webpmux")));
        qputenv("KORVEL_TEST_WEBP", tools.toLocal8Bit());
        const QString webp = path(QStringLiteral("plain.webp"));
        test::images::write(webp, 40, 30);
        const QByteArray original = test::readFile(webp);

        // Into a new file: the minimal block for any density.
        const QString marked = path(QStringLiteral("marked.webp"));
        WebPTools::setDensity({72.5, 96}, webp, marked);
        QCOMPARE(test::readFile(webp), original);
        QCOMPARE(webpExif(marked), WebPTools::exifDensity({72.5, 96}));
        QCOMPARE(test::images::header(marked).width, 40);

        // In place, 300 × 300: an EXIF chunk that is there keeps its other entries.
        const QString withMake = path(QStringLiteral("make.webp"));
        const QByteArray makeBlock = QByteArray("Exif\0\0II*\0\x08\0\0\0\x02\0", 16)
            + QByteArray::fromHex("0f01" "0200" "04000000" "41424300") // Make "ABC"
            + QByteArray::fromHex("1201" "0300" "01000000" "06000000") // Orientation 6
            + QByteArray(4, '\0');
        test::writeFile(path(QStringLiteral("make.exif")), makeBlock);
        QProcess mux;
        mux.start(QStringLiteral("/usr/bin/webpmux"),
                  {"-set", "exif", path(QStringLiteral("make.exif")), webp, "-o", withMake});
        QVERIFY(mux.waitForFinished() && mux.exitCode() == 0);
        WebPTools::setDensity({300, 300}, withMake, withMake);
        const QByteArray exif = webpExif(withMake);
        QCOMPARE(exif, EXIFMetadata::density300(makeBlock));
        QCOMPARE(EXIFMetadata::orientation(exif), 6);
        QCOMPARE(test::images::header(withMake).width, 40);

        // An output that exists and is not the input is never replaced.
        QVERIFY(!messageOf([&] { WebPTools::setDensity({300, 300}, webp, withMake); }).isEmpty());
        QCOMPARE(webpExif(withMake), exif);

        // A damaged chunk list fails before webpmux runs; nothing is left behind.
        QByteArray damaged = original;
        qToLittleEndian(quint32(0x7FFFFFF0), damaged.data() + 16);
        test::writeFile(path(QStringLiteral("damaged.webp")), damaged);
        QCOMPARE(messageOf([&] {
                     WebPTools::setDensity({300, 300}, path(QStringLiteral("damaged.webp")), path(QStringLiteral("x.webp")));
                 }),
                 QStringLiteral("WebP 元数据无效"));
        QVERIFY(!QFile::exists(path(QStringLiteral("x.webp"))));

        // Without webpmux: the runner's message, and the input stays as it was.
        QFile::remove(tools + QStringLiteral("/webpmux"));
        QCOMPARE(messageOf([&] { WebPTools::setDensity({300, 300}, webp, webp); }),
                 QStringLiteral("WebP 编码工具不可用，请使用完整客户端"));
        QCOMPARE(test::readFile(webp), original);
        QCOMPARE(QDir(m_folder.path()).entryList({"*.exif", "*.webp"}, QDir::Files | QDir::Hidden),
                 (QStringList{"damaged.webp", "make.exif", "make.webp", "marked.webp", "plain.webp"}));
    }
};

QTEST_GUILESS_MAIN(CodecsTest)
#include "tst_codecs.moc"
