#include "Await.h"
#include "ImageFixtures.h"
#include "StandInEngine.h"
#include "TestSupport.h"
#include "engine/LocalEngine.h"
#include "foundation/Errors.h"
#include "foundation/JobTimer.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <future>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace korvel;
using test::holds;
using namespace std::chrono_literals;

namespace {

// Set for the copy of this program that hosts an engine run to be killed.
constexpr char kHostVariable[] = "KORVEL_TEST_ENGINE_HOST";

// The exact message an EngineTimeout must carry; hangingPassTimesOutWithoutRetry compares against
// it.
const QString kTimeoutText = QStringLiteral("本地放大超过 30 分钟，请使用较小图片或调整参数");

// Turns a captured error into its message so QCOMPARE and QVERIFY2 can print it. A null pointer
// means the run succeeded and yields a fixed placeholder instead of a call to errorMessage.
QString errorText(const std::exception_ptr &error)
{
    return error ? errorMessage(error) : QStringLiteral("(no error)");
}

// A task's error as a value (a task cannot yield an exception_ptr itself).
struct Caught
{
    // Null when the awaited run finished without throwing.
    std::exception_ptr error;
};

} // namespace

class LocalEngineTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<test::StandInEngine> m_standIn;
    // Shared with the engine through its Options: pending() tells how many deadlines the engine
    // has armed, and advance() fires those that are due.
    std::shared_ptr<ManualJobTimer> m_timer;
    std::shared_ptr<LocalEngine> m_engine;
    // Path of the image each run enlarges; sizesFollowTheUprightCopy points it at a JPEG instead.
    QString m_input;
    // The folder the engine makes its run folders in and moves results into; leftovers() inspects
    // it after each run.
    QString m_results;

    // Per-pass deadline handed to the engine; since the timer is manual, no test ever waits this
    // long.
    static constexpr std::chrono::milliseconds kTimeout = 1800s;
    // Time between the SIGTERM sent on a deadline or cancel and the SIGKILL follow-up.
    static constexpr std::chrono::milliseconds kKillDelay = 1s;
    // How long a loaded machine may take to start the stand-in (a bound on
    // waiting for it, not a duration the engine sees).
    static constexpr int kStartWait = 30000;

    // Runs one enlargement synchronously and returns what it threw as a value (null on success),
    // so tests compare errors without try blocks. A fresh, uncancelled token is made when none is
    // given.
    std::exception_ptr run(const QString &output, const Parameters &parameters,
                           std::shared_ptr<LocalEngine::Cancellation> token = {})
    {
        if (!token)
            token = std::make_shared<LocalEngine::Cancellation>();
        try {
            m_engine->enlarge(m_input, output, parameters, token);
            return {};
        } catch (...) {
            return std::current_exception();
        }
    }

    // Runs run() on a new thread so the test thread stays free to poll calls, advance the timer or
    // cancel while the engine blocks. The lambda copies output and parameters, so the caller's
    // temporaries may go away; get() on the future waits for the result.
    std::future<std::exception_ptr> start(const QString &output, const Parameters &parameters,
                                          std::shared_ptr<LocalEngine::Cancellation> token)
    {
        return std::async(std::launch::async, [this, output, parameters, token] { return run(output, parameters, token); });
    }

    // QCoro's waitFor() never returns when the awaited task throws: the error
    // is caught inside the awaited coroutine and handed back as a value.
    static QCoro::Task<Caught> inBackground(std::shared_ptr<LocalEngine> engine, QString input,
                                                        QString output, Parameters parameters,
                                                        std::shared_ptr<LocalEngine::Cancellation> token)
    {
        try {
            co_await LocalEngine::enlargeInBackground(std::move(engine), std::move(input), std::move(output),
                                                      parameters, std::move(token));
        } catch (...) {
            co_return Caught{std::current_exception()};
        }
        co_return Caught{};
    }

    // Path of a file directly inside the results folder, result.png by default.
    QString output(const QString &name = QStringLiteral("result.png")) const
    {
        return m_results + QLatin1Char('/') + name;
    }

    // What the results folder holds besides the files named.
    QStringList leftovers(const QStringList &expected = {}) const
    {
        // Hidden entries count too, so any dot-file a run leaves behind is reported; removeAll
        // drops every entry with an expected name.
        QStringList entries = QDir(m_results).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : expected)
            entries.removeAll(name);
        return entries;
    }

    QStringList expectedArguments(const QString &input, const QString &output, int scale, const QString &noise,
                                  const QString &models, const QString &tile) const
    {
        return {QStringLiteral("-i"), input, QStringLiteral("-o"), output, QStringLiteral("-s"), QString::number(scale),
                QStringLiteral("-n"), noise, QStringLiteral("-m"), m_standIn->folder() + QLatin1Char('/') + models,
                QStringLiteral("-j"), QStringLiteral("1:1:1"), QStringLiteral("-t"), tile};
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_standIn = std::make_unique<test::StandInEngine>(m_root->filePath(QStringLiteral("engine")));
        m_timer = std::make_shared<ManualJobTimer>();
        m_engine = std::make_shared<LocalEngine>(m_standIn->folder(), LocalEngine::Options{kTimeout, kKillDelay, m_timer});
        m_input = m_root->filePath(QStringLiteral("input.png"));
        QImage image(10, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(m_input));
        m_results = m_root->filePath(QStringLiteral("library/results"));
        QVERIFY(QDir().mkpath(m_results));
    }

    void cleanup()
    {
        m_engine.reset();
        m_timer.reset();
        m_standIn.reset();
        m_root.reset();
    }

    void availability()
    {
        QVERIFY(LocalEngine::supported());
        QVERIFY(m_engine->available());
        // Any one missing model makes the engine unusable for both styles.
        QFile::remove(m_standIn->folder() + QStringLiteral("/models/realesrgan-x4plus-anime.param"));
        QVERIFY(!m_engine->available());
        const std::exception_ptr error = run(output(), Parameters(2, ImageStyle::photo, 0));
        QCOMPARE(errorText(error), QStringLiteral("本机引擎尚未下载，请先在设置中下载"));
        QCOMPARE(LocalEngine::unavailableReason(), QStringLiteral("本机引擎尚未下载，请先在设置中下载"));
        QVERIFY(leftovers().isEmpty());

        // A program that is there but not executable does not count.
        const test::StandInEngine other(m_root->filePath(QStringLiteral("other")));
        // Built with default options, since only availability is checked.
        QVERIFY(LocalEngine(other.folder()).available());
        QFile::setPermissions(other.folder() + QStringLiteral("/waifu2x-ncnn-vulkan"), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!LocalEngine(other.folder()).available());
    }

    // Twelve rows: for each scale, photo with noise -1 and with noise 3, plus one art row; art
    // passes carry a model name instead of a noise level, so its noise value is never checked.
    void argumentVectors_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("noise");
        for (int scale : {2, 4, 8, 16}) {
            for (int noise : {-1, 3})
                QTest::addRow("photo %dx noise %d", scale, noise) << scale << int(ImageStyle::photo) << noise;
            QTest::addRow("art %dx", scale) << scale << int(ImageStyle::art) << 2;
        }
    }

    void argumentVectors()
    {
        QFETCH(int, scale);
        QFETCH(int, style);
        QFETCH(int, noise);
        const Parameters parameters(scale, ImageStyle(style), noise);
        const bool photo = ImageStyle(style) == ImageStyle::photo;

        // Through the engine's own pool, as the scheduler runs it.
        const std::exception_ptr error = QCoro::waitFor(
            inBackground(m_engine, m_input, output(), parameters, std::make_shared<LocalEngine::Cancellation>())).error;
        // A null error means every pass ran and the result was moved into place.
        QVERIFY2(!error, qPrintable(errorText(error)));

        const QList<int> passes = LocalEngine::passes(scale);
        const QList<test::StandInEngine::Call> calls = m_standIn->calls();
        QCOMPARE(calls.size(), passes.size());
        QString runFolder;
        for (int i = 0; i < passes.size(); ++i) {
            const QStringList &arguments = calls[i].arguments;
            QCOMPARE(arguments.size(), 14);
            QCOMPARE(calls[i].workingDirectory, m_standIn->folder());
            // The run folder is learned from the first call's input path, and it must be a direct
            // child of the results folder.
            if (i == 0) {
                runFolder = QFileInfo(arguments[1]).path();
                QCOMPARE(QFileInfo(runFolder).path(), m_results);
                QCOMPARE(QFileInfo(arguments[1]).fileName(), QStringLiteral("original.png"));
            }
            const QString input = i == 0 ? runFolder + QStringLiteral("/original.png")
                                         : runFolder + QStringLiteral("/pass-%1.png").arg(i - 1);
            // Photo passes carry the noise level after -n. Art passes carry a model name chosen by
            // that pass's scale: a 2× pass gets realesr-animevideov3, a 4× pass
            // realesrgan-x4plus-anime.
            const QString noiseText = photo ? QString::number(noise)
                                            : passes[i] == 2 ? QStringLiteral("realesr-animevideov3")
                                                             : QStringLiteral("realesrgan-x4plus-anime");
            QCOMPARE(arguments, expectedArguments(input, runFolder + QStringLiteral("/pass-%1.png").arg(i), passes[i],
                                                  noiseText, photo ? QStringLiteral("models-upconv_7_photo")
                                                                   : QStringLiteral("models"),
                                                  QStringLiteral("0")));
        }
        // The result is scaled from the 10 × 6 input, e.g. 160 × 96 for scale 16.
        QCOMPARE(QImageReader(output()).size(), QSize(10 * scale, 6 * scale));
        // After success only the result remains; the run folder and its intermediate passes are
        // gone.
        QCOMPARE(leftovers({QStringLiteral("result.png")}), QStringList());
    }

    void sizesFollowTheUprightCopy()
    {
        // Stored 10 × 6, shown turned a quarter: every pass is measured
        // against the upright 6 × 10.
        m_input = m_root->filePath(QStringLiteral("turned.jpg"));
        // The quarter turn is recorded in the JPEG rather than in its pixels.
        test::images::writeJpeg(m_input, 10, 6, 6);
        const std::exception_ptr error = run(output(), Parameters(8, ImageStyle::photo, 0));
        QVERIFY2(!error, qPrintable(errorText(error)));
        // Upright 6 × 10 times 8 gives 48 × 80; measuring the stored 10 × 6 would give 80 × 48.
        QCOMPARE(QImageReader(output()).size(), QSize(48, 80));
    }

    // Scales above 4 are split into passes of at most 4, and a scale with no entry, such as 3,
    // gives an empty list.
    void passesTable()
    {
        QCOMPARE(LocalEngine::passes(2), QList<int>({2}));
        QCOMPARE(LocalEngine::passes(4), QList<int>({4}));
        QCOMPARE(LocalEngine::passes(8), QList<int>({4, 2}));
        QCOMPARE(LocalEngine::passes(16), QList<int>({4, 4}));
        QVERIFY(LocalEngine::passes(3).isEmpty());
    }

    void retryAfterFailedFirstAttempt()
    {
        m_standIn->setMode(QStringLiteral("fail-first"));
        const std::exception_ptr error = run(output(), Parameters(8, ImageStyle::art, 0));
        QVERIFY2(!error, qPrintable(errorText(error)));
        const QList<test::StandInEngine::Call> calls = m_standIn->calls();
        // Each pass: a failed attempt with "-t 0", then the retry with "-t 128".
        QCOMPARE(calls.size(), 4);
        const QStringList tiles = {calls[0].arguments.last(), calls[1].arguments.last(), calls[2].arguments.last(),
                                   calls[3].arguments.last()};
        QCOMPARE(tiles, QStringList({QStringLiteral("0"), QStringLiteral("128"), QStringLiteral("0"), QStringLiteral("128")}));
        // Only the tile size, the last two arguments, differs between a failed attempt and its
        // retry.
        QCOMPARE(calls[0].arguments.mid(0, 12), calls[1].arguments.mid(0, 12));
        // Scale 8 of the 10 × 6 input gives 80 × 48.
        QCOMPARE(QImageReader(output()).size(), QSize(80, 48));
        QCOMPARE(leftovers({QStringLiteral("result.png")}), QStringList());
    }

    void secondFailureReportsTheLogTail()
    {
        // 5,000 bytes whose last 2,000 begin inside a three-byte character.
        QByteArray log(2999, 'a');
        log += "中";
        // Bytes 0–2998 are 'a' and the three-byte character fills 2999–3001, so the last 2,000
        // bytes start at 3000, inside it. Then 5000 − 3002 − 6 = 1992 'b' bytes, and the two final
        // characters take the last 6 bytes.
        log += QByteArray(5000 - log.size() - 6, 'b');
        log += "尾巴";
        QCOMPARE(log.size(), 5000);
        m_standIn->setMode(QStringLiteral("fail"));
        m_standIn->setLog(log);

        const std::exception_ptr error = run(output(), Parameters(4, ImageStyle::photo, 1));
        QVERIFY(holds<KorvelError>(error));
        const QString tail = QString::fromUtf8(log.right(2000));
        // The two orphaned continuation bytes decode to a replacement character, and the engine's
        // message must carry the same decoded tail.
        QVERIFY(tail.startsWith(QChar(0xFFFD)));
        QVERIFY(tail.endsWith(QStringLiteral("b尾巴")));
        QCOMPARE(errorText(error), QStringLiteral("本地放大失败（3）：") + tail);
        // The first failure is retried once; a second failure ends the run with the log tail.
        QCOMPARE(m_standIn->calls().size(), 2); // no third attempt
        QCOMPARE(leftovers(), QStringList());
    }

    void wrongOrMissingOutput_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addRow("wrong size") << QStringLiteral("wrong-size");
        QTest::addRow("no output") << QStringLiteral("no-output");
    }

    // A result of the wrong size and a missing result both fail the first pass with the same
    // message and, unlike a failing exit, get no retry.
    void wrongOrMissingOutput()
    {
        QFETCH(QString, mode);
        m_standIn->setMode(mode);
        const std::exception_ptr error = run(output(), Parameters(8, ImageStyle::photo, 0));
        QCOMPARE(errorText(error), QStringLiteral("本地引擎输出尺寸不正确"));
        QCOMPARE(m_standIn->calls().size(), 1); // no retry, no second pass
        QCOMPARE(leftovers(), QStringList());
    }

    void existingOutputIsNeverReplaced()
    {
        test::writeFile(output(), "keep me");
        const std::exception_ptr error = run(output(), Parameters(16, ImageStyle::photo, 0));
        QVERIFY(holds<FileSystemError>(error));
        // Scale 16 gives passes {4, 4}, so two calls; the error comes only when the finished
        // result would replace the existing file.
        QCOMPARE(m_standIn->calls().size(), 2); // every pass ran; the move refused
        QCOMPARE(test::readFile(output()), QByteArray("keep me"));
        QCOMPARE(leftovers({QStringLiteral("result.png")}), QStringList());
    }

    void unreadableBaseImageFailsBeforeTheEngine()
    {
        test::writeFile(m_input, "this is not an image");
        const std::exception_ptr error = run(output(), Parameters(2, ImageStyle::photo, 0));
        QCOMPARE(errorText(error), QStringLiteral("无法解码原图"));
        QCOMPARE(m_standIn->calls().size(), 0);
        QCOMPARE(leftovers(), QStringList());
    }

    void cancelledBeforeTheRun()
    {
        auto token = std::make_shared<LocalEngine::Cancellation>();
        token->cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, token->checkCancellation());
        const QString missing = m_root->filePath(QStringLiteral("not-yet/results"));
        // The output lies under a folder that does not exist yet, which shows that the cancelled
        // token is checked before any folder is created.
        const std::exception_ptr error = run(missing + QStringLiteral("/out.png"), Parameters(), token);
        QVERIFY(holds<CancelledError>(error));
        QVERIFY(!QFileInfo::exists(missing)); // nothing was created
        QCOMPARE(m_standIn->calls().size(), 0);
    }

    void hangingPassTimesOutWithoutRetry()
    {
        m_standIn->setMode(QStringLiteral("hang"));
        auto token = std::make_shared<LocalEngine::Cancellation>();
        auto result = start(output(), Parameters(2, ImageStyle::photo, 0), token);
        // Both waits are needed: advancing the timer before the engine has armed its deadline
        // would fire nothing and leave the run hanging.
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 1, kStartWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_timer->pending(), 1, kStartWait);
        const pid_t pid = m_standIn->calls().first().pid;

        m_timer->advance(kTimeout - 1ms);
        QVERIFY(test::processExists(pid));
        m_timer->advance(1ms); // SIGTERM ends the hanging engine
        const std::exception_ptr error = result.get();
        QVERIFY(holds<EngineTimeout>(error));
        QCOMPARE(errorText(error), kTimeoutText);
        QCOMPARE(m_standIn->calls().size(), 1);
        QVERIFY(!test::processExists(pid));
        QCOMPARE(leftovers(), QStringList());
        // Moves past the kill delay, which shows the SIGKILL follow-up is harmless once the
        // process is gone.
        m_timer->advance(kKillDelay); // the follow-up finds nothing to kill
    }

    void engineIgnoringSigtermIsKilled()
    {
        m_standIn->setMode(QStringLiteral("ignore-term"));
        auto token = std::make_shared<LocalEngine::Cancellation>();
        auto result = start(output(), Parameters(2, ImageStyle::art, 0), token);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 1, kStartWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_timer->pending(), 1, kStartWait);
        const pid_t pid = m_standIn->calls().first().pid;

        // Reaching the deadline sends SIGTERM, which this mode ignores, and arms the SIGKILL
        // follow-up.
        m_timer->advance(kTimeout);
        // SIGTERM was sent and ignored; the run is still waiting.
        QCOMPARE(result.wait_for(0s), std::future_status::timeout);
        QVERIFY(test::processExists(pid));
        QCOMPARE(m_timer->pending(), 1); // the SIGKILL follow-up
        m_timer->advance(kKillDelay);
        QVERIFY(holds<EngineTimeout>(result.get()));
        QVERIFY(!test::processExists(pid));
        QCOMPARE(m_standIn->calls().size(), 1);
        QCOMPARE(leftovers(), QStringList());
    }

    void cancelDuringAPass()
    {
        m_standIn->setMode(QStringLiteral("hang"));
        auto token = std::make_shared<LocalEngine::Cancellation>();
        auto result = start(output(), Parameters(8, ImageStyle::photo, 0), token);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 1, kStartWait);
        const pid_t pid = m_standIn->calls().first().pid;

        // No timer is advanced here: a cancel stops the pass on its own, and the pass is not
        // retried.
        token->cancel();
        const std::exception_ptr error = result.get();
        QVERIFY2(holds<CancelledError>(error), qPrintable(errorText(error)));
        QVERIFY(!test::processExists(pid));
        QCOMPARE(m_standIn->calls().size(), 1); // no retry
        QCOMPARE(leftovers(), QStringList());
        token->cancel(); // again, after the run: harmless
        QVERIFY(token->isCancelled());
    }

    // The engine ends with the program that started it, even when that is
    // killed, and the start-up cleanup leaves the run folder alone while a
    // run holds it, then removes it once nobody does.
    void engineEndsWithItsProgram()
    {
        m_standIn->setMode(QStringLiteral("hang"));
        // Orphans come to this process, so the engine's end is seen and reaped here.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHostVariable), QStringLiteral("1"));
        host.setProcessEnvironment(environment);
        // Starts this same test program with the host variable set, so main hands the three
        // arguments to hostOneRun.
        host.start(QCoreApplication::applicationFilePath(), {m_standIn->folder(), m_input, output()});
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 1, kStartWait);
        const pid_t engine = m_standIn->calls().first().pid;
        // Kills the engine if the test fails early, so it never outlives the test.
        const auto stopStray = qScopeGuard([engine] {
            if (test::processExists(engine))
                ::kill(engine, SIGKILL);
        });

        // While the host's run is alive exactly one run folder exists, and the start-up cleanup
        // must leave it in place.
        const QStringList running = leftovers();
        QCOMPARE(running.size(), 1);
        LocalEngine::removeAbandonedRunFolders(m_results);
        QCOMPARE(leftovers(), running);

        // SIGKILL gives the host no chance to stop its engine itself.
        QCOMPARE(::kill(static_cast<pid_t>(host.processId()), SIGKILL), 0);
        QVERIFY(host.waitForFinished(kStartWait));
        // If the engine has become this process's child, waitid with WNOHANG reaps it and reports
        // its pid once it has ended; otherwise waitid fails and the check falls back to whether
        // the pid still exists.
        const auto ended = [engine] {
            siginfo_t info = {};
            if (::waitid(P_PID, static_cast<id_t>(engine), &info, WEXITED | WNOHANG) == 0)
                return info.si_pid == engine;
            return !test::processExists(engine);
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), kStartWait);
        // Now that no run holds the folder, the cleanup removes it.
        LocalEngine::removeAbandonedRunFolders(m_results);
        QCOMPARE(leftovers(), QStringList());
    }

    void cancellingTheEngineStopsEveryRun()
    {
        m_standIn->setMode(QStringLiteral("ignore-term"));
        QList<std::shared_ptr<LocalEngine::Cancellation>> tokens;
        std::vector<std::future<std::exception_ptr>> results;
        for (int i = 0; i < 3; ++i) {
            tokens << std::make_shared<LocalEngine::Cancellation>();
            results.push_back(start(output(QStringLiteral("result-%1.png").arg(i)), Parameters(4, ImageStyle::photo, 0),
                                    tokens.last()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 3, kStartWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_timer->pending(), 3, kStartWait);

        // Cancelling the engine marks every token it has handed out work for.
        m_engine->cancel();
        for (const auto &token : tokens)
            QVERIFY(token->isCancelled());
        // They ignore SIGTERM: the follow-up kills them one delay later.
        QCOMPARE(m_timer->pending(), 6);
        m_timer->advance(kKillDelay);
        for (auto &result : results)
            QVERIFY(holds<CancelledError>(result.get()));
        for (const auto &call : m_standIn->calls())
            QVERIFY(!test::processExists(call.pid));
        QCOMPARE(leftovers(), QStringList());

        // A run that starts after the cancel is not affected by it.
        m_standIn->setMode(QStringLiteral("ok"));
        // A null error means success: the engine-wide cancel does not carry over to a run started
        // afterwards.
        QVERIFY(!run(output(), Parameters(2, ImageStyle::photo, 0)));
    }
};

// Started by engineEndsWithItsProgram with the engine folder, the input and
// the output: stands in for the application, running one enlargement on the
// engine's own pool until it is killed.
int hostOneRun(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Expects the program name plus the engine folder, input and output; anything else exits with
    // 2 and no run.
    if (arguments.size() != 4)
        return 2;
    // Default options, so a real timer governs this run rather than the manual one.
    auto engine = std::make_shared<LocalEngine>(arguments[1]);
    auto token = std::make_shared<LocalEngine::Cancellation>();
    // Runs on the engine's own pool, as the application does; errors are swallowed because the
    // host is meant to be killed mid-run.
    QFuture<void> run = QtConcurrent::run(&LocalEngine::threadPool(), [engine, token, arguments] {
        try {
            engine->enlarge(arguments[2], arguments[3], Parameters(2, ImageStyle::photo, 0), token);
        } catch (...) {
        }
    });
    run.waitForFinished();
    return 0;
}

int main(int argc, char **argv)
{
    // Set only by engineEndsWithItsProgram, so this copy acts as the host instead of running the
    // tests.
    if (qEnvironmentVariableIsSet(kHostVariable))
        return hostOneRun(argc, argv);
    QCoreApplication application(argc, argv);
    LocalEngineTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_localengine.moc"
