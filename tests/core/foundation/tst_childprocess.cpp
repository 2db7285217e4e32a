#include "foundation/ChildProcess.h"
#include "foundation/Errors.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace korvel;
using namespace std::chrono_literals;

namespace {

ChildProcess::Options shell(const QString &script, const QStringList &extra = {}, const QString &log = {})
{
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + extra;
    options.logPath = log;
    return options;
}

} // namespace

class ChildProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitStatusAndSignals()
    {
        const struct
        {
            QString script;
            ChildProcess::Exit exit;
        } cases[] = {
            {QStringLiteral("exit 0"), {0, false}},
            {QStringLiteral("exit 3"), {3, false}},
            {QStringLiteral("exit 255"), {255, false}},
            {QStringLiteral("kill -9 $$"), {SIGKILL, true}},
            {QStringLiteral("kill -TERM $$"), {SIGTERM, true}},
        };
        for (const auto &entry : cases) {
            ChildProcess child(shell(entry.script));
            QCOMPARE(child.wait(), entry.exit);
            QCOMPARE(child.wait(), entry.exit); // asking again gives the same answer
            QCOMPARE(child.tryWait(), std::optional(entry.exit));
        }
    }

    // Arguments reach the program byte for byte, with no shell in between; both
    // output streams land in the log, and standard input is empty.
    void argumentsLogAndStandardStreams()
    {
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("run.log"));
        test::writeFile(log, "old content that must go\n");
        const QStringList hostile = {QStringLiteral("a b"), QStringLiteral("$(touch pwned)"), QStringLiteral(";"),
                                     QStringLiteral("*"), QStringLiteral("名前.png"), QString()};
        ChildProcess::Options options = shell(
            QStringLiteral("for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done; echo err >&2; "
                           "if read line; then echo got-input; else echo no-input; fi"),
            hostile, log);
        options.workingDirectory = folder.path();
        ChildProcess child(options);
        QVERIFY(child.wait().succeeded());
        QCOMPARE(QString::fromUtf8(test::readFile(log)),
                 QStringLiteral("<a b>\n<$(touch pwned)>\n<;>\n<*>\n<名前.png>\n<>\nerr\nno-input\n"));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("pwned"))));

        // Appending keeps what is there.
        options = shell(QStringLiteral("pwd"), {}, log);
        options.workingDirectory = folder.path();
        options.appendToLog = true;
        ChildProcess second(options);
        QVERIFY(second.wait().succeeded());
        QVERIFY(QString::fromUtf8(test::readFile(log)).endsWith(QStringLiteral("no-input\n") + folder.path() + '\n'));
    }

    void parentDescriptorsDoNotLeak()
    {
        QTemporaryDir folder;
        // A descriptor some library opened without close-on-exec.
        const int leaky = ::open(folder.path().toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(leaky > 2);
        const QString log = folder.filePath(QStringLiteral("fds.log"));
        ChildProcess child(shell(QStringLiteral("ls /proc/$$/fd"), {}, log));
        QVERIFY(child.wait().succeeded());
        ::close(leaky);
        QCOMPARE(QString::fromUtf8(test::readFile(log)).split('\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    }

    void startFailures()
    {
        QTemporaryDir folder;
        const QString notExecutable = folder.filePath(QStringLiteral("plain.txt"));
        test::writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
        const QString scriptWithoutShebang = folder.filePath(QStringLiteral("noshebang"));
        test::writeFile(scriptWithoutShebang, "exit 0\n");
        QFile::setPermissions(scriptWithoutShebang, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        const struct
        {
            QString program;
            QString workingDirectory;
            int error;
        } cases[] = {
            {folder.filePath(QStringLiteral("missing")), {}, ENOENT},
            {QString(), {}, ENOENT},
            {folder.path(), {}, EACCES},
            {notExecutable, {}, EACCES},
            {scriptWithoutShebang, {}, ENOEXEC}, // never handed to a shell
            {QStringLiteral("/bin/true"), folder.filePath(QStringLiteral("no-such-folder")), ENOENT},
        };
        for (const auto &entry : cases) {
            ChildProcess::Options options;
            options.program = entry.program;
            options.workingDirectory = entry.workingDirectory;
            try {
                ChildProcess child(options);
                QFAIL(qPrintable(QStringLiteral("started: ") + entry.program));
            } catch (const FileSystemError &error) {
                QCOMPARE(error.errnoValue(), entry.error);
                QVERIFY(error.message().startsWith(QStringLiteral("无法启动程序")));
            }
        }

        // A log that cannot be opened stops the run before anything starts.
        const QString blocker = folder.filePath(QStringLiteral("file"));
        test::writeFile(blocker, "x");
        const QString marker = folder.filePath(QStringLiteral("ran"));
        try {
            ChildProcess child(shell(QStringLiteral("touch \"$1\""), {marker}, blocker + QStringLiteral("/run.log")));
            QFAIL("started without a log");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.errnoValue(), ENOTDIR);
        }
        QVERIFY(!QFile::exists(marker));
    }

    void terminateKillAndWaitFromOtherThreads()
    {
        // A child that ends on SIGTERM.
        ChildProcess polite(shell(QStringLiteral("exec sleep 1000")));
        QVERIFY(polite.isRunning());
        QCOMPARE(polite.tryWait(), std::nullopt);
        QCOMPARE(polite.waitFor(1ms), std::nullopt);
        std::thread stopper([&] { QVERIFY(polite.terminate()); });
        QCOMPARE(polite.wait(), (ChildProcess::Exit{SIGTERM, true}));
        stopper.join();
        // Once it has ended no signal goes anywhere: its pid may already be reused.
        QVERIFY(!polite.terminate());
        QVERIFY(!polite.kill());

        // A child that ignores SIGTERM needs SIGKILL; a second thread blocks in
        // wait() meanwhile while this one looks and signals.
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("ready.log"));
        ChildProcess stubborn(shell(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 1; done"), {}, log));
        QTRY_VERIFY(test::readFile(log).contains("ready"));
        ChildProcess::Exit seen;
        std::thread waiter([&] { seen = stubborn.wait(); });
        QVERIFY(stubborn.terminate());
        QCOMPARE(stubborn.waitFor(50ms), std::nullopt);
        QVERIFY(stubborn.isRunning());
        QVERIFY(stubborn.kill());
        waiter.join();
        QCOMPARE(seen, (ChildProcess::Exit{SIGKILL, true}));
        QCOMPARE(stubborn.waitFor(1ms), std::optional(seen));
    }

    // A child ends with the thread that started it, and so with the program
    // however that ends: it never works on with nobody to wait for it.
    void childEndsWithTheThreadThatStartedIt()
    {
        std::unique_ptr<ChildProcess> child;
        std::thread starter([&] { child = std::make_unique<ChildProcess>(shell(QStringLiteral("exec sleep 1000"))); });
        starter.join();
        QCOMPARE(child->waitFor(30s), std::optional(ChildProcess::Exit{SIGKILL, true}));
    }

    // Starting a child copies nothing of this process: a fork would copy the
    // page tables and write-protect every page for copy-on-write, so that each
    // page written afterwards faults once more (and the copy grows with all
    // the process holds).
    void startingAChildCopiesNoMemory()
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        constexpr size_t kPages = 8192;
        auto *area = static_cast<volatile char *>(
            ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        QVERIFY(area != MAP_FAILED);
        ::madvise(const_cast<char *>(area), kPages * page, MADV_NOHUGEPAGE);
        const auto writeEveryPage = [&] {
            for (size_t index = 0; index < kPages; ++index)
                area[index * page] = char(area[index * page] + 1);
        };
        const auto faults = [] {
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            return usage.ru_minflt;
        };
        writeEveryPage();
        ChildProcess child(shell(QStringLiteral("exit 0")));
        QVERIFY(child.wait().succeeded());
        const long before = faults();
        writeEveryPage();
        const long after = faults();
        ::munmap(const_cast<char *>(area), kPages * page);
        QVERIFY2(after - before < long(kPages / 8), qPrintable(QString::number(after - before)));
    }

    // With SIGCHLD ignored the system reaps children itself and waitid fails
    // (ECHILD): the wait ends with an unknown, unsuccessful exit.
    void aFailingWaitEndsTheWait()
    {
        struct sigaction ignore{};
        struct sigaction previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGCHLD, &ignore, &previous);
        std::optional<ChildProcess::Exit> exit;
        {
            ChildProcess child(shell(QStringLiteral("exit 0")));
            exit = child.wait();
            QCOMPARE(child.tryWait(), exit);
        }
        ::sigaction(SIGCHLD, &previous, nullptr);
        QCOMPARE(exit, std::optional(ChildProcess::Exit{-1, false}));
    }

    void destructorStopsAndReapsARunningChild()
    {
        pid_t pid = 0;
        {
            ChildProcess child(shell(QStringLiteral("exec sleep 1000")));
            pid = child.pid();
            QVERIFY(::kill(pid, 0) == 0);
        }
        // Reaped, not a zombie: the pid no longer exists.
        QCOMPARE(::kill(pid, 0), -1);
        QCOMPARE(errno, ESRCH);
    }
};

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "tst_childprocess.moc"
