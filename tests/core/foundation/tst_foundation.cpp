/*
 * Qt Test cases for the foundation layer: strict and lenient JSON readers, file-name splitting,
 * identifiers and hashes, atomic and temporary file writes, moves and folder creation, the cancel
 * token, the system and manual clocks, and error messages. Each test slot runs on its own, in
 * declaration order, under QTEST_GUILESS_MAIN. A slot ending in _data supplies rows that the slot
 * of the same name reads with QFETCH. Tests that touch the disk work inside a QTemporaryDir, which
 * is deleted when it goes out of scope. The clock tests start coroutines with detach and then
 * check the order in which they resumed.
 */
#include "foundation/Async.h"
#include "foundation/CancelToken.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "foundation/FileNames.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "foundation/Json.h"
#include "foundation/SystemSleepers.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace korvel;
using namespace std::chrono_literals;

class FoundationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strictReaders()
    {
        // The object holds each JSON kind the readers are checked against. "big" is a finite
        // double far outside the integer range, and "u" is a percent-encoded file URL.
        const QJsonObject object = json::parseObject(
            "{\"s\":\"x\",\"i\":3,\"f\":2.5,\"b\":true,\"n\":null,\"u\":\"file:///tmp/a%20b.png\","
            "\"bad\":\"not a url\",\"big\":1e300}");
        // The second argument is a context name. The failure loop below requires every error
        // message to contain it followed by a dot.
        const json::ObjectReader reader(object, QStringLiteral("task"));
        QCOMPARE(reader.string(QStringLiteral("s")), QStringLiteral("x"));
        QCOMPARE(reader.integer(QStringLiteral("i")), 3);
        QCOMPARE(reader.number(QStringLiteral("f")), 2.5);
        QVERIFY(reader.boolean(QStringLiteral("b")));
        // A null member and an absent member both read as an empty optional, while string() on the
        // same null member must throw (see the failures list).
        QVERIFY(!reader.optionalString(QStringLiteral("n")));
        QVERIFY(!reader.optionalString(QStringLiteral("missing")));
        // url() decodes the percent escape, so %20 comes back as a space in the local path.
        QCOMPARE(reader.url(QStringLiteral("u")).toLocalFile(), QStringLiteral("/tmp/a b.png"));

        // Each of these must fail the read, naming the key.
        const QList<std::function<void()>> failures = {
            [&] { reader.string(QStringLiteral("missing")); },
            [&] { reader.string(QStringLiteral("i")); },
            [&] { reader.integer(QStringLiteral("f")); },
            [&] { reader.integer(QStringLiteral("big")); },
            [&] { reader.boolean(QStringLiteral("s")); },
            [&] { reader.string(QStringLiteral("n")); },
            [&] { reader.url(QStringLiteral("bad")); },
            [&] { reader.optionalInteger(QStringLiteral("s")); },
        };
        // QFAIL returns from the test, so a read that does not throw ends the test as a failure
        // instead of falling through to the next case.
        for (const auto &read : failures) {
            try {
                read();
                QFAIL("read should have failed");
            } catch (const DecodingError &error) {
                QVERIFY(error.message().contains(QStringLiteral("task.")));
            }
        }
        // A truncated document and a top-level array are both rejected by parseObject itself,
        // before any reader exists.
        QVERIFY_THROWS_EXCEPTION(DecodingError, json::parseObject("{\"a\":"));
        QVERIFY_THROWS_EXCEPTION(DecodingError, json::parseObject("[1]"));
    }

    // Each row pairs an input with what integerOr must return when the fallback is 0. Fractions
    // are cut toward zero (7.9 gives 7, -7.9 gives -7). Strings, null, booleans and numbers beyond
    // the qint64 range (1e19 is above about 9.22e18) all give the fallback.
    void lenientReaders_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("integer");
        QTest::newRow("fraction cut") << QJsonValue(7.9) << qint64(7);
        QTest::newRow("negative fraction") << QJsonValue(-7.9) << qint64(-7);
        QTest::newRow("text") << QJsonValue(QStringLiteral("5")) << qint64(0);
        QTest::newRow("out of range") << QJsonValue(1e19) << qint64(0);
        QTest::newRow("null") << QJsonValue() << qint64(0);
        QTest::newRow("bool") << QJsonValue(true) << qint64(0);
    }

    void lenientReaders()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, integer);
        QCOMPARE(lenient::integerOr(value, 0), integer);
    }

    void lenientFlagsAndDecimals()
    {
        // flag accepts only the numbers 1 and 0. Any other number, or a string such as "true",
        // yields nullopt rather than false.
        QCOMPARE(lenient::flag(QJsonValue(1)), std::optional<bool>(true));
        QCOMPARE(lenient::flag(QJsonValue(0)), std::optional<bool>(false));
        QCOMPARE(lenient::flag(QJsonValue(2)), std::nullopt);
        QCOMPARE(lenient::flag(QJsonValue(QStringLiteral("true"))), std::nullopt);
        // decimalInteger takes an optional sign followed by digits. The minimum qint64 parses even
        // though its magnitude is one more than the maximum.
        QCOMPARE(lenient::decimalInteger(QStringLiteral("-12")), std::optional<qint64>(-12));
        QCOMPARE(lenient::decimalInteger(QStringLiteral("+3")), std::optional<qint64>(3));
        QCOMPARE(lenient::decimalInteger(QStringLiteral("-9223372036854775808")),
                 std::optional<qint64>(std::numeric_limits<qint64>::min()));
        // Empty text, a bare sign, a fraction, a leading space, hex and exponent forms must all
        // give nullopt, and so must 9223372036854775808 without a minus sign, which overflows.
        for (const char *bad : {"", "-", "1.5", " 1", "0x10", "9223372036854775808", "1e3"})
            QCOMPARE(lenient::decimalInteger(QString::fromLatin1(bad)), std::nullopt);
    }

    // Only the last dot counts. A leading dot alone does not start an extension (".bashrc" has
    // none). A trailing dot gives an empty extension, and the stem keeps the dot.
    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain") << "photo.png" << "png" << "photo";
        QTest::newRow("double") << "photo.tar.gz" << "gz" << "photo.tar";
        QTest::newRow("dot file") << ".bashrc" << "" << ".bashrc";
        QTest::newRow("trailing dot") << "name." << "" << "name.";
        QTest::newRow("none") << "name" << "" << "name";
        QTest::newRow("dot file with ext") << ".hidden.jpg" << "jpg" << ".hidden";
    }

    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, stem);
        QCOMPARE(filenames::extension(name), extension);
        QCOMPARE(filenames::deletingExtension(name), stem);
        // lastComponent must ignore a trailing slash: for "/a/b/photo.png/" it returns
        // "photo.png".
        QCOMPARE(filenames::lastComponent(QStringLiteral("/a/b/") + name + QStringLiteral("/")), name);
    }

    void idsAndHashes()
    {
        // The expected form is uppercase hex in 8-4-4-4-12 groups, so lowercase output would fail
        // the match.
        static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY(uuid.match(newUuidText()).hasMatch());
        QVERIFY(newUuidText() != newUuidText());
        // The digest is compared as lowercase hex, and the file variant must agree with the
        // in-memory one for the same bytes.
        QCOMPARE(sha256Hex("guest"), QStringLiteral("84983c60f7daadc1cb8698621f802c0d9f9a3c3c295c810748fb048115c186ec"));
        QTemporaryDir dir;
        test::writeFile(dir.filePath(QStringLiteral("f")), "guest");
        QCOMPARE(sha256HexOfFile(dir.filePath(QStringLiteral("f"))), sha256Hex("guest"));
    }

    void atomicWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.json"));
        // The second write replaces the first, and only the final content is checked.
        files::writeAtomically(path, "one");
        files::writeAtomically(path, "two");
        QCOMPARE(test::readFile(path), QByteArray("two"));

        const QString secret = dir.filePath(QStringLiteral("secret"));
        // ownerOnly must give permission bits of exactly 0600. Masking with 0777 drops the
        // file-type bits from st_mode.
        files::writeAtomically(secret, "s", files::Access::ownerOnly);
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(secret).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // A write that cannot happen leaves the old file whole and no stray files.
        const QString blocked = dir.filePath(QStringLiteral("folder"));
        // A directory at the target path makes the final step of the write impossible.
        QDir().mkpath(blocked);
        QVERIFY_THROWS_EXCEPTION(FileSystemError, files::writeAtomically(blocked, "x"));
        // Exactly two plain files remain, doc.json and secret, so the failed write left no
        // temporary behind. QDir::Hidden makes dot-named temporaries count.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // A path below a regular file cannot be created either, and the existing file must keep
        // its content.
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 files::writeAtomically(path + QStringLiteral("/under-a-file"), "x"));
        QCOMPARE(test::readFile(path), QByteArray("two"));
    }

    // What our writers leave when the process is killed is found by its name
    // and removed; look-alikes, as a user could have them, stay.
    void temporariesLeftBehindAreSwept()
    {
        QTemporaryDir dir;
        const auto name = [](const QString &path) { return QFileInfo(path).fileName(); };
        // fresh is reused below for a copy inside a subfolder. That copy must survive, which shows
        // that removal does not descend into folders.
        const QString fresh = name(files::newTemporary(dir.path(), QStringLiteral(".png")));
        // Every name in this list must be removed by removeTemporaries.
        const QStringList ours{
            fresh,
            name(files::newTemporary(dir.path(), QStringLiteral(".tmp"))),
            // A copy made to replace one of ours: by writeAtomically, or by a
            // program we run with its own "." + name + ".XXXXXX".
            name(files::newReplacement(dir.filePath(name(files::newTemporary(dir.path(), QStringLiteral(".exif")))),
                                       QStringLiteral(".tmp"))),
            "." + name(files::newTemporary(dir.path(), QStringLiteral(".webp"))) + ".a1B2c3",
        };
        // Each user name is built from real UUID text but breaks the expected shape in one way,
        // such as case, prefix, suffix or length, so all of them must stay.
        const QString uuid = newUuidText();
        const QStringList users{
            uuid + ".png",                       // visible
            "." + uuid.toLower() + ".tmp",       // not our case
            "." + uuid,                          // no suffix
            "x." + uuid + ".tmp",
            "." + uuid.left(35) + ".tmp",
            "..." + uuid + ".tmp",
            ".photo.png." + uuid + ".tmp",
            "photo.png",
        };
        // Every file holds the same single byte, so removal can only be decided by name.
        for (const QString &file : ours + users)
            test::writeFile(dir.filePath(file), "x");
        // A folder whose name has the temporary shape must not be removed.
        const QString folder = "." + newUuidText() + ".tmp";
        QVERIFY(QDir().mkpath(dir.filePath(folder + "/sub")));
        test::writeFile(dir.filePath("sub/" + fresh), "x");
        // A symbolic link with a temporary-shaped name is expected to stay, so removeTemporaries
        // leaves links alone.
        const QString link = "." + newUuidText() + ".png";
        QVERIFY(QFile::link(dir.filePath("photo.png"), dir.filePath(link)));

        files::removeTemporaries(dir.path());
        QStringList expected = users + QStringList{link};
        expected.sort();
        // Both lists are sorted so that the comparison ignores listing order.
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.sort();
        QCOMPARE(left, expected);
        QVERIFY(QFileInfo::exists(dir.filePath("sub/" + fresh)));
        QVERIFY(QFileInfo(dir.filePath(folder)).isDir());
    }

    void movesAndFolders()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
        test::writeFile(a, "A");
        test::writeFile(b, "B");
        // moveWithoutReplacing must fail with EEXIST when the target exists, and the target keeps
        // its content.
        try {
            files::moveWithoutReplacing(a, b);
            QFAIL("must not replace");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.errnoValue(), EEXIST);
        }
        QCOMPARE(test::readFile(b), QByteArray("B"));
        // Moving to a free name succeeds, and the source is gone afterwards.
        files::moveWithoutReplacing(a, dir.filePath(QStringLiteral("c")));
        QVERIFY(!files::exists(a));

        files::makeFolders(dir.filePath(QStringLiteral("x/y/z")));
        QVERIFY(files::isDirectory(dir.filePath(QStringLiteral("x/y/z"))));
        // Making folders that already exist must not throw.
        files::makeFolders(dir.filePath(QStringLiteral("x/y/z")));
        try {
            // A regular file in the middle of the path gives ENOTDIR.
            files::makeFolders(b + QStringLiteral("/sub"));
            QFAIL("a file is in the way");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.errnoValue(), ENOTDIR);
        }
    }

    void cancelToken()
    {
        auto token = CancelToken::make();
        int calls = 0;
        const int id = token->onCancel([&] { ++calls; });
        const int removed = token->onCancel([&] { calls += 100; });
        // Removing the second callback by its id means only the first one runs: calls ends at 1,
        // not 101.
        token->removeCallback(removed);
        QVERIFY(id > 0);
        token->cancel();
        // A second cancel runs nothing again.
        token->cancel();
        QCOMPARE(calls, 1);
        // Registering after cancellation runs the callback at once and returns 0 instead of an id,
        // which takes calls to 2.
        QCOMPARE(token->onCancel([&] { ++calls; }), 0);
        QCOMPARE(calls, 2);
        QVERIFY_THROWS_EXCEPTION(CancelledError, token->throwIfCancelled());
    }

    // The real clock's sleepers wake on their timers, or all at once at the
    // end of the program, so that none stays suspended for good.
    void systemClockSleepersWakeOnTimeOrAtTheEnd()
    {
        // This is the shared system clock, so its sleepers rely on real timers and the event loop.
        Clock &clock = Clock::system();
        QStringList woke;
        auto sleeper = [](Clock *c, QStringList *log, std::chrono::milliseconds duration,
                          QString name) -> QCoro::Task<void> {
            co_await c->sleep(duration);
            log->append(name);
        };
        // detach starts each coroutine. Even the zero-length sleep suspends, so nothing has been
        // logged right after these calls.
        detach(sleeper(&clock, &woke, std::chrono::milliseconds(0), QStringLiteral("due")));
        detach(sleeper(&clock, &woke, std::chrono::hours(1), QStringLiteral("first")));
        detach(sleeper(&clock, &woke, std::chrono::hours(2), QStringLiteral("second")));
        QVERIFY(woke.isEmpty());
        // QTRY_COMPARE spins the event loop until the zero-length sleep resumes. The hour-long
        // sleeps stay pending.
        QTRY_COMPARE(woke, QStringList{QStringLiteral("due")});

        // wakeSystemSleepers resumes every pending sleeper at once, in the order they started. A
        // second call finds none left and logs nothing.
        wakeSystemSleepers();
        QCOMPARE(woke, (QStringList{QStringLiteral("due"), QStringLiteral("first"), QStringLiteral("second")}));
        wakeSystemSleepers();
        QCOMPARE(woke.size(), 3);
    }

    void manualClockResumesSleepersInOrder()
    {
        // A manual clock moves only through advance. Its sleepers resume in deadline order, not in
        // start order.
        ManualClock clock;
        QStringList woke;
        auto sleeper = [](ManualClock *c, QStringList *log, int ms, QString name) -> QCoro::Task<void> {
            co_await c->sleep(std::chrono::milliseconds(ms));
            log->append(name);
        };
        detach(sleeper(&clock, &woke, 5000, QStringLiteral("late")));
        detach(sleeper(&clock, &woke, 1000, QStringLiteral("early")));
        QCOMPARE(clock.sleepers(), 2);
        const Timestamp before = clock.now();
        // After 999 ms the 1000 ms sleeper is still 1 ms short.
        clock.advance(999ms);
        QVERIFY(woke.isEmpty());
        clock.advance(1ms);
        QCOMPARE(woke, QStringList{QStringLiteral("early")});
        // 10 s passes the 5000 ms deadline. The total advance is 999 ms + 1 ms + 10 s = 11 s,
        // which now() shows as a difference of 11.0 seconds.
        clock.advance(10s);
        QCOMPARE(woke, (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
        QCOMPARE(clock.now() - before, 11.0);
        QCOMPARE(clock.sleepers(), 0);
    }

    void manualTimersFireOnTheClocksTime()
    {
        ManualClock clock;
        QStringList fired;
        // Timers made by the manual clock fire only when advance reaches their deadline.
        auto restarted = clock.createTimer();
        auto stopped = clock.createTimer();
        QObject::connect(restarted.get(), &ClockTimer::timeout, [&] { fired.append(QStringLiteral("restarted")); });
        QObject::connect(stopped.get(), &ClockTimer::timeout, [&] { fired.append(QStringLiteral("stopped")); });
        restarted->start(10s);
        stopped->start(5s);
        auto sleeper = [](ManualClock *c, QStringList *log) -> QCoro::Task<void> {
            co_await c->sleep(7s);
            log->append(QStringLiteral("sleeper"));
        };
        detach(sleeper(&clock, &fired));
        // Stopped before any advance, this timer never fires.
        stopped->stop();
        // At 8 s only the 7 s sleeper is due. The 10 s timer is not.
        clock.advance(8s);
        QCOMPARE(fired, QStringList{QStringLiteral("sleeper")});
        // Restarting at clock time 8 s moves the deadline to 18 s, so 10 s passes without firing.
        // Nine more seconds (17 s) add nothing, and one more (18 s) fires it once.
        restarted->start(10s); // progress: the deadline moves on
        clock.advance(9s);
        QCOMPARE(fired.size(), 1);
        clock.advance(1s);
        QCOMPARE(fired, (QStringList{QStringLiteral("sleeper"), QStringLiteral("restarted")}));
        // The timer fires once. Afterwards it is inactive and the clock counts no active timers.
        QVERIFY(!restarted->isActive());
        QCOMPARE(clock.activeTimers(), 0);
    }

    void errorsKeepTheirKinds()
    {
        // An HTTP failure with status 503 maps to a fixed localized message.
        QCOMPARE(HTTPFailure(503).message(), QStringLiteral("服务器请求失败，请稍后核对任务状态"));
        // A preflight failure that wraps a library error reports the wrapped error's message
        // unchanged.
        const auto preflight = MutationPreflightFailure(std::make_exception_ptr(KorvelError(QStringLiteral("x"))));
        QCOMPARE(preflight.message(), QStringLiteral("x"));
        // An exception outside the library's own error types gets a fixed generic message, not its
        // what() text.
        QCOMPARE(errorMessage(std::make_exception_ptr(std::runtime_error("boom"))), QStringLiteral("发生未知错误"));
    }
};

// Runs the tests without a GUI application object. The moc include that follows supplies the
// meta-object code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(FoundationTest)
#include "tst_foundation.moc"
