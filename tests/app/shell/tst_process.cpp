// The built program as a process: how it ends, one process per data folder,
// and what a screen reader reads of it over AT-SPI.

#include "ImageFixtures.h"
#include "TestSupport.h"

#include "i18n/Localization.h"
#include "library/Library.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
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
    // The program on the offscreen platform, in this home; `ignored`: a
    // signal ignored from its start on (as under nohup), else none is.
    void start(QProcess &process, const QStringList &arguments, int ignored = 0) const
    {
        // Whatever the test runner was started with, the program starts with
        // the default handling of the ending signals but `ignored`.
        process.setChildProcessModifier([ignored] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
        });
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

// Starts a server that tells where it listens on its first line of output,
// and answers that line (empty when it did not start or say).
QString startAndReadLine(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    QDeadlineTimer deadline(20000);
    while (!process.canReadLine() && !deadline.hasExpired())
        process.waitForReadyRead(200);
    return QString::fromUtf8(process.readLine().trimmed());
}

// Xvfb on a free display number, for as long as the object lives.
struct VirtualDisplay
{
    QProcess server;
    QString name;

    bool start()
    {
        const QString number = startAndReadLine(server, QStringLiteral("Xvfb"),
                                                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1280x900x24"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (number.isEmpty())
            return false;
        name = QLatin1Char(':') + number;
        return true;
    }
    ~VirtualDisplay()
    {
        server.terminate();
        server.waitForFinished(5000);
    }
};

// A D-Bus session bus of its own (the accessibility bus is started from it
// on demand), for as long as the object lives.
struct PrivateSessionBus
{
    QProcess daemon;
    QString address;

    bool start()
    {
        address = startAndReadLine(daemon, QStringLiteral("dbus-daemon"),
                                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        return !address.isEmpty();
    }
    ~PrivateSessionBus()
    {
        if (daemon.state() == QProcess::NotRunning)
            return;
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

// The accessibility tree over AT-SPI, read the way a screen reader reads it.
class AtSpi
{
public:
    struct Node
    {
        QString service;
        QString path;
    };
    static constexpr uint roleComboBox = 11;
    static constexpr uint rolePushButton = 43;
    static constexpr uint stateFocused = 12;

    explicit AtSpi(const QDBusConnection &bus) : m_bus(bus) {}

    static Node desktop()
    {
        return {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    }

    QDBusMessage call(const Node &node, const QString &interface, const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path,
                                                              QStringLiteral("org.a11y.atspi.") + interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 5000);
    }
    QVariant property(const Node &node, const QString &interface, const QString &name) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
        message.setArguments({QStringLiteral("org.a11y.atspi.") + interface, name});
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    static QVariant first(const QDBusMessage &reply)
    {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first()
                                                                                           : QVariant();
    }

    QString name(const Node &node) const { return property(node, QStringLiteral("Accessible"), QStringLiteral("Name")).toString(); }
    uint role(const Node &node) const { return first(call(node, QStringLiteral("Accessible"), QStringLiteral("GetRole"))).toUInt(); }
    QStringList interfaces(const Node &node) const
    {
        return first(call(node, QStringLiteral("Accessible"), QStringLiteral("GetInterfaces"))).toStringList();
    }
    bool hasState(const Node &node, uint state) const
    {
        const QVariant words = first(call(node, QStringLiteral("Accessible"), QStringLiteral("GetState")));
        QList<uint> bits;
        if (words.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = words.value<QDBusArgument>();
            argument >> bits;
        } else {
            bits = words.value<QList<uint>>();
        }
        return state / 32 < uint(bits.size()) && (bits[state / 32] >> (state % 32)) & 1U;
    }
    QList<Node> children(const Node &node) const
    {
        QList<Node> result;
        const QVariant list = first(call(node, QStringLiteral("Accessible"), QStringLiteral("GetChildren")));
        if (!list.canConvert<QDBusArgument>())
            return result;
        const QDBusArgument argument = list.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            result.append({service, path.path()});
        }
        argument.endArray();
        return result;
    }
    std::optional<Node> find(const Node &from, const std::function<bool(const Node &)> &match, int depth = 40) const
    {
        if (match(from))
            return from;
        if (depth == 0)
            return std::nullopt;
        for (const Node &child : children(from))
            if (std::optional<Node> found = find(child, match, depth - 1))
                return found;
        return std::nullopt;
    }
    // Runs the named action (Qt's "Press", ...) as a screen reader's command does.
    bool doAction(const Node &node, const QString &action) const
    {
        const QVariant list = first(call(node, QStringLiteral("Action"), QStringLiteral("GetActions")));
        if (!list.canConvert<QDBusArgument>())
            return false;
        const QDBusArgument argument = list.value<QDBusArgument>();
        int index = -1;
        argument.beginArray();
        for (int i = 0; !argument.atEnd(); ++i) {
            QString name, description, keys;
            argument.beginStructure();
            argument >> name >> description >> keys;
            argument.endStructure();
            if (name == action && index < 0)
                index = i;
        }
        argument.endArray();
        return index >= 0 && first(call(node, QStringLiteral("Action"), QStringLiteral("DoAction"), {index})).toBool();
    }
    // What Orca says as a combo box's value: the one selected item, where
    // the box or its list offers a selection, else the box's displayed text.
    QString comboBoxValue(const Node &box) const
    {
        QList<Node> holders{box};
        if (const QList<Node> kids = children(box); !kids.isEmpty())
            holders << kids.first();
        for (const Node &holder : std::as_const(holders)) {
            if (!interfaces(holder).contains(QStringLiteral("org.a11y.atspi.Selection")))
                continue;
            if (property(holder, QStringLiteral("Selection"), QStringLiteral("NSelectedChildren")).toInt() != 1)
                continue;
            const QDBusMessage reply = call(holder, QStringLiteral("Selection"), QStringLiteral("GetSelectedChild"), {0});
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                continue;
            const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            return name({service, path.path()});
        }
        if (!interfaces(box).contains(QStringLiteral("org.a11y.atspi.Text")))
            return {};
        const int count = property(box, QStringLiteral("Text"), QStringLiteral("CharacterCount")).toInt();
        return first(call(box, QStringLiteral("Text"), QStringLiteral("GetText"), {0, count})).toString();
    }

private:
    QDBusConnection m_bus;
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

    // A signal ignored when the program started stays ignored (nohup leaves
    // SIGHUP ignored, a shell's background job SIGINT): the program keeps
    // running and serving on it, and still quits with 0 on SIGTERM.
    void ignoredSignalsStayIgnored_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGHUP (nohup)") << int(SIGHUP);
        QTest::newRow("SIGINT (background job)") << int(SIGINT);
    }
    void ignoredSignalsStayIgnored()
    {
        QFETCH(int, signal);
        Home home;
        const QString first = home.image(QStringLiteral("first.png"));
        const QString second = home.image(QStringLiteral("second.png"));

        QProcess running;
        home.start(running, {first}, signal);
        QVERIFY(waitUntil([&] { return fileText(home.libraryFile()).contains("first.png"); }));
        QCOMPARE(::kill(pid_t(running.processId()), signal), 0);

        // Still the copy that has the folder: a later start hands its file to it.
        QProcess later;
        home.start(later, {second});
        QVERIFY(endsWithZero(later));
        QVERIFY(waitUntil([&] { return fileText(home.libraryFile()).contains("second.png"); }));
        QCOMPARE(running.state(), QProcess::Running);

        QCOMPARE(::kill(pid_t(running.processId()), SIGTERM), 0);
        QVERIFY(endsWithZero(running));
        QCOMPARE(home.sockets(), QStringList());
    }

    // A screen reader that comes to the language picker hears its row and its
    // value ("Language, combo box, English"), read from the real program over
    // AT-SPI: the sidebar's "Settings" is pressed and the picker focused
    // through the accessibility bus, as a screen reader's commands do.
    void screenReaderHearsThePickersValue()
    {
        for (const char *tool : {"Xvfb", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("needs %1 (scripts/install-deps)").arg(QString::fromLatin1(tool))));
        if (!QFile::exists(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service")))
            QSKIP("needs at-spi2-core (scripts/install-deps)");
        VirtualDisplay display;
        QVERIFY(display.start());
        PrivateSessionBus bus;
        if (!bus.start())
            QSKIP("the private D-Bus session bus did not start");
        QDBusConnection session = QDBusConnection::connectToBus(bus.address, QStringLiteral("korvel-test-session"));
        const auto closeSession = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("korvel-test-session")); });
        if (!session.isConnected())
            QSKIP("the private D-Bus session bus cannot be reached");
        const QDBusMessage addressReply = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 20000);
        const QString a11yAddress = AtSpi::first(addressReply).toString();
        if (a11yAddress.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the accessibility bus did not start: ") + addressReply.errorMessage()));
        QDBusConnection a11yBus = QDBusConnection::connectToBus(a11yAddress, QStringLiteral("korvel-test-a11y"));
        const auto closeA11y = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("korvel-test-a11y")); });
        if (!a11yBus.isConnected())
            QSKIP("the accessibility bus cannot be reached");
        AtSpi atspi(a11yBus);

        Home home;
        {
            Library library(QFileInfo(home.libraryFile()).path());
            library.preferences().language = QStringLiteral("en");
            library.save();
        }
        QProcess korvel;
        QProcessEnvironment env = home.environment(QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.name);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        korvel.setProcessEnvironment(env);
        korvel.setProcessChannelMode(QProcess::ForwardedChannels);
        korvel.start(program(), {});
        QVERIFY(korvel.waitForStarted());
        const auto stop = qScopeGuard([&korvel] {
            korvel.terminate();
            if (!korvel.waitForFinished(10000)) {
                korvel.kill();
                korvel.waitForFinished();
            }
        });

        Localization::setLanguage(QStringLiteral("en"));
        const QString settingsName = L(QStringLiteral("设置"));
        const QString languageName = L(QStringLiteral("语言"));
        Localization::setLanguage(QStringLiteral("zh"));
        std::optional<AtSpi::Node> app;
        QVERIFY2(waitUntil([&] {
                     for (const AtSpi::Node &node : atspi.children(AtSpi::desktop()))
                         if (atspi.name(node) == QLatin1String("Korvel"))
                             app = node;
                     return app.has_value() || korvel.state() != QProcess::Running;
                 }),
                 "Korvel never appeared on the accessibility bus");
        QVERIFY(app);
        std::optional<AtSpi::Node> settings;
        QVERIFY(waitUntil([&] {
            settings = atspi.find(*app, [&](const AtSpi::Node &node) {
                return atspi.role(node) == AtSpi::rolePushButton && atspi.name(node) == settingsName;
            });
            return settings.has_value();
        }));
        QVERIFY(atspi.doAction(*settings, QStringLiteral("Press")));

        std::optional<AtSpi::Node> picker;
        QVERIFY(waitUntil([&] {
            picker = atspi.find(*app, [&](const AtSpi::Node &node) {
                return atspi.role(node) == AtSpi::roleComboBox && atspi.name(node) == languageName;
            });
            return picker.has_value();
        }));
        QVERIFY(AtSpi::first(atspi.call(*picker, QStringLiteral("Component"), QStringLiteral("GrabFocus"))).toBool());
        QVERIFY(waitUntil([&] { return atspi.hasState(*picker, AtSpi::stateFocused); }));
        QCOMPARE(atspi.name(*picker), languageName);
        QCOMPARE(atspi.comboBoxValue(*picker), QStringLiteral("English"));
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
