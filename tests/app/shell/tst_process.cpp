// The built program as a process: how it ends, and one process per data folder.

#include "ImageFixtures.h"
#include "TestSupport.h"

#include "library/Library.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace korvel;
using namespace korvel::test;

namespace {

QString program() { return QStringLiteral(KORVEL_BIN_DIR "/Korvel"); }

// A home of its own for the program: data, settings, caches and the runtime
// folder (where the running copy's socket lives).
struct Home
{
    QTemporaryDir folder;

    QProcessEnvironment environment(const QString &platform) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(folder.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        return env;
    }
    QString libraryFile() const
    {
        return Library::accountDirectory(folder.filePath(QStringLiteral("data/Korvel")), std::nullopt) +
               QStringLiteral("/library.json");
    }
    // The program on the offscreen platform, in this home.
    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment(QStringLiteral("offscreen")));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program(), arguments);
    }
    // The running copy's socket in the runtime folder.
    QStringList sockets() const
    {
        return QDir(folder.filePath(QStringLiteral("runtime")))
            .entryList({QStringLiteral("korvel-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    }
    QString image(const QString &name) const
    {
        const QString path = folder.filePath(name);
        images::write(path, 20, 14);
        return path;
    }
};

// Waits (bounded by real time: another process is working) until `done`.
bool waitUntil(const std::function<bool()> &done, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Whether the process ends (bounded by real time) by itself with status 0.
bool endsWithZero(QProcess &process)
{
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Xvfb on a free display number, for as long as the object lives.
struct VirtualDisplay
{
    QProcess server;
    QString name;

    bool start()
    {
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("1280x900x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(20000);
        while (!server.canReadLine() && !deadline.hasExpired())
            server.waitForReadyRead(200);
        const QByteArray number = server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        name = QLatin1Char(':') + QString::fromLatin1(number);
        return true;
    }
    ~VirtualDisplay()
    {
        server.terminate();
        server.waitForFinished(5000);
    }
};

QByteArray xdotool(const QString &display, const QStringList &arguments, int *status = nullptr)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    if (status)
        *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return tool.readAllStandardOutput().trimmed();
}

} // namespace

class ProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(program()), qPrintable(program())); }

    // On a real X display the quit shortcut ends the process with status 0,
    // and so does losing the window without a close request (a window
    // manager or `xdotool windowclose` destroying it): no process stays behind
    // without a window, holding the data folder.
    void windowQuitsEndTheProcess_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+Q") << "shortcut";
        QTest::newRow("window destroyed") << "windowclose";
    }
    void windowQuitsEndTheProcess()
    {
        QFETCH(QString, how);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs Xvfb and xdotool (scripts/install-deps)");
        VirtualDisplay display;
        QVERIFY(display.start());
        Home home;
        QProcess korvel;
        QProcessEnvironment env = home.environment(QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.name);
        korvel.setProcessEnvironment(env);
        korvel.setProcessChannelMode(QProcess::ForwardedChannels);
        korvel.start(program(), {});
        QVERIFY(korvel.waitForStarted());

        QByteArray window;
        QVERIFY(waitUntil([&] {
            window = xdotool(display.name, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Korvel$")})
                         .split('\n')
                         .first();
            return !window.isEmpty() || korvel.state() != QProcess::Running;
        }));
        QCOMPARE(korvel.state(), QProcess::Running);
        QCOMPARE(home.sockets().size(), 1);
        int status = -1;
        if (how == QLatin1String("shortcut")) {
            // As a click into the window would (there is no window manager).
            xdotool(display.name, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
            xdotool(display.name, {QStringLiteral("key"), QStringLiteral("ctrl+q")}, &status);
        } else {
            xdotool(display.name, {QStringLiteral("windowclose"), QString::fromLatin1(window)}, &status);
        }
        QCOMPARE(status, 0);

        const bool ended = korvel.waitForFinished(8000);
        if (!ended) {
            korvel.kill();
            korvel.waitForFinished();
        }
        QVERIFY2(ended, "the process outlived its window");
        QCOMPARE(korvel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(korvel.exitCode(), 0);
        QCOMPARE(home.sockets(), QStringList());
    }

    // A request to end (a logout's SIGTERM, `kill`, Ctrl+C in a terminal, the
    // terminal closing) is a quit: status 0, the socket removed, and the next
    // start has the folder at once and takes its files in itself.
    void terminationSignalsQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void terminationSignalsQuit()
    {
        QFETCH(int, signal);
        Home home;
        const QString first = home.image(QStringLiteral("first.png"));
        const QString second = home.image(QStringLiteral("second.png"));

        QProcess running;
        home.start(running, {first});
        QVERIFY(waitUntil([&] { return fileText(home.libraryFile()).contains("first.png"); }));
        QCOMPARE(home.sockets().size(), 1);

        QCOMPARE(::kill(pid_t(running.processId()), signal), 0);
        QVERIFY(endsWithZero(running));
        QCOMPARE(home.sockets(), QStringList());

        QProcess next;
        home.start(next, {second});
        QVERIFY(waitUntil([&] { return fileText(home.libraryFile()).contains("second.png"); }));
        QCOMPARE(next.state(), QProcess::Running);
        next.terminate();
        QVERIFY(endsWithZero(next));
    }

    // Two starts on one data folder: the second hands its image to the first
    // and ends; both tasks are in the library and one process remains.
    void secondStartHandsItsFilesOver()
    {
        Home home;
        const QString first = home.image(QStringLiteral("first.png"));
        const QString second = home.image(QStringLiteral("second.png"));

        QProcess running;
        home.start(running, {first});
        QVERIFY(waitUntil([&] { return fileText(home.libraryFile()).contains("first.png"); }));

        QProcess later;
        home.start(later, {second});
        QVERIFY(endsWithZero(later));

        QVERIFY(waitUntil([&] { return fileText(home.libraryFile()).contains("second.png"); }));
        const QByteArray library = fileText(home.libraryFile());
        QVERIFY(library.contains("first.png"));
        QVERIFY(library.contains("second.png"));
        QCOMPARE(running.state(), QProcess::Running);

        running.terminate();
        QVERIFY(running.waitForFinished(10000));
    }
};

QTEST_MAIN(ProcessTest)
#include "tst_process.moc"
