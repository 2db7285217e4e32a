#include "TestSupport.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "foundation/Json.h"
#include "library/Library.h"
#include "library/LibraryDocumentWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>

using namespace korvel;

namespace {
ImageTask makeTask(const QString &name, TaskStatus status = TaskStatus::ready, double created = 1000.5)
{
    ImageTask task(name, QUrl::fromLocalFile(QStringLiteral("/pictures/") + name), 64, 48, 4096, Timestamp{created});
    task.status = status;
    return task;
}

ImageTask remoteTask(const QString &serverID, TaskStatus status)
{
    ImageTask task(QStringLiteral("remote-") + serverID, QUrl(QStringLiteral("https://cdn.example/in/") + serverID), 10, 10,
                   100, Timestamp{50});
    task.id = QStringLiteral("history-") + serverID;
    task.serverID = serverID;
    task.status = status;
    task.origin = TaskOrigin::online;
    return task;
}

// What a canonical pretty printer makes of the library's content: QJsonDocument
// sorts keys and indents by four.
QByteArray canonicalDocument(const Library &library, QStringList hidden)
{
    QJsonArray tasks;
    for (const ImageTask &task : library.tasks())
        tasks.append(task.toJson());
    hidden.sort();
    const QJsonObject document{
        {"version", 1},
        {"tasks", tasks},
        {"preferences", library.preferences().toJson()},
        {"hiddenServerIDs", QJsonArray::fromStringList(hidden)},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QByteArray reprinted(const QByteArray &bytes)
{
    return QJsonDocument(json::parseObject(bytes)).toJson(QJsonDocument::Indented);
}

template<typename F>
QString thrownMessage(F &&call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

QJsonObject storedPreferences()
{
    Preferences preferences;
    preferences.language = QStringLiteral("en");
    return preferences.toJson();
}

QByteArray documentWith(const QJsonArray &tasks, const QJsonObject &preferences = storedPreferences(), int version = 1)
{
    return QJsonDocument(QJsonObject{{"version", version},
                                     {"tasks", tasks},
                                     {"preferences", preferences},
                                     {"hiddenServerIDs", QJsonArray{}}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject storedTask(const QString &id, const QString &status, const QString &origin, bool withServerID)
{
    ImageTask task = makeTask(id);
    task.id = id;
    task.origin = origin == QLatin1String("online") ? TaskOrigin::online : TaskOrigin::local;
    task.status = *fromRawValue<TaskStatus>(status);
    if (withServerID)
        task.serverID = QStringLiteral("srv-") + id;
    return task.toJson();
}
} // namespace

class LibraryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    int m_counter = 0;

    QString freshFolder() { return m_temp.filePath(QStringLiteral("lib%1").arg(++m_counter)); }

private Q_SLOTS:
    void accountDirectories()
    {
        const QString root = QStringLiteral("/data/Korvel");
        const QString guest = Library::accountDirectory(root, std::nullopt);
        QCOMPARE(guest, root + QLatin1Char('/') + sha256Hex("guest"));
        QCOMPARE(QFileInfo(guest).fileName().size(), 64);
        QCOMPARE(Library::accountDirectory(root, QStringLiteral("Alice")),
                 Library::accountDirectory(root, QStringLiteral("alice")));
        QCOMPARE(Library::accountDirectory(root, QStringLiteral("alice")), root + "/" + sha256Hex("account:alice"));
        QVERIFY(Library::accountDirectory(root, QStringLiteral(" alice")) != Library::accountDirectory(root, QStringLiteral("alice")));
        QCOMPARE(Library::accountDirectory(root, QString()), root + "/" + sha256Hex("account:"));
        QCOMPARE(Library::accountDirectory(root, QStringLiteral("ÄRGER")), root + "/" + sha256Hex(QStringLiteral("account:ärger").toUtf8()));
        QVERIFY(!files::exists(root));
    }

    void openingAnEmptyFolder()
    {
        const QString folder = freshFolder() + QStringLiteral("/deep/er");
        Library library(folder);
        QVERIFY(files::isDirectory(folder));
        QVERIFY(library.tasks().isEmpty());
        QCOMPARE(library.preferences(), Preferences());
        QVERIFY(!files::exists(library.filePath()));
        library.save();
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {}));
    }

    // A user's tasks are private to that user: the folders the library makes
    // (its own, missing parents, "results") are 0700 and its document 0600;
    // a folder that already exists keeps its permissions.
    void libraryIsPrivate()
    {
        const auto mode = [](const QString &path) {
            struct stat st{};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
        };
        const QString parent = freshFolder();
        const QString folder = parent + QStringLiteral("/library");
        Library library(folder);
        library.save();
        QCOMPARE(mode(parent), 0700u);
        QCOMPARE(mode(folder), 0700u);
        QCOMPARE(mode(library.filePath()), 0600u);
        library.newResultURL(QStringLiteral("t"));
        QCOMPARE(mode(folder + QStringLiteral("/results")), 0700u);

        const QString existing = freshFolder();
        QVERIFY(QDir().mkpath(existing));
        QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(library.filePath()).constData(), 0644) == 0);
        Library(existing).save();
        QCOMPARE(mode(existing), 0755u);
        library.save();
        QCOMPARE(mode(library.filePath()), 0600u); // a document written before is private again
    }

    // A save killed between writing its temporary copy and renaming it leaves
    // the copy behind; the next opening removes it, and nothing else.
    void openingRemovesTemporariesOfInterruptedSaves()
    {
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString uuid = newUuidText();
        const QStringList stale{".library.json." + uuid + ".tmp", ".library.json." + newUuidText().toLower() + ".tmp"};
        const QStringList kept{".other.json." + uuid + ".tmp", ".library.json.notes.tmp", "library.json." + uuid + ".tmp"};
        for (const QString &name : stale + kept)
            test::writeFile(folder + '/' + name, "{");
        Library library(folder);
        library.save();
        QStringList expected = kept + QStringList{QStringLiteral("library.json")};
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    void badDocumentsFailAndStayUntouched_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString decoding = QStringLiteral("记录格式无效");
        const QByteArray good = documentWith({storedTask("A", "ready", "local", false)});
        QTest::newRow("truncated") << good.left(good.size() / 2) << decoding;
        QTest::newRow("empty file") << QByteArray() << decoding;
        QTest::newRow("array") << QByteArray("[1, 2]") << decoding;
        QTest::newRow("version 2") << documentWith({storedTask("A", "ready", "local", false)}, storedPreferences(), 2)
                                   << QStringLiteral("记录版本不兼容，请保留数据并更新客户端");
        QJsonObject badTask = storedTask("A", "ready", "local", false);
        badTask.remove("created");
        QTest::newRow("version 2 with a bad task") << documentWith({badTask}, storedPreferences(), 2) << decoding;
        QTest::newRow("tasks not objects") << documentWith({QJsonValue(1)}) << decoding;
        QTest::newRow("version as text") << QByteArray(good).replace("\"version\":1", "\"version\":\"1\"") << decoding;
        QJsonObject document = json::parseObject(good);
        document.remove("hiddenServerIDs");
        QTest::newRow("no hidden ids") << QJsonDocument(document).toJson() << decoding;
        QJsonObject badOutput = storedTask("A", "ready", "local", false);
        badOutput.insert("output", QJsonObject{{"quality", 3}});
        QTest::newRow("task output quality") << documentWith({badOutput}) << QStringLiteral("输出质量无效");
        QJsonObject preferences = storedPreferences();
        preferences.insert("quality", 1.5);
        QTest::newRow("default quality filled into a task")
            << documentWith({storedTask("A", "ready", "local", false)}, preferences) << QStringLiteral("输出质量无效");
        preferences = storedPreferences();
        preferences.insert("mode", "fast");
        QTest::newRow("mode") << documentWith({}, preferences) << QStringLiteral("处理模式无效");
    }

    void badDocumentsFailAndStayUntouched()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/library.json");
        test::writeFile(path, bytes);
        const QDateTime modified = QFileInfo(path).lastModified();
        const QString thrown = thrownMessage([&] { Library library(folder); });
        QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
        QCOMPARE(test::readFile(path), bytes);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"library.json"});
    }

    void openingWhereAFileIsInTheWay()
    {
        const QString blocker = freshFolder();
        test::writeFile(blocker, "not a folder");
        try {
            Library library(blocker + QStringLiteral("/library"));
            QFAIL("opened");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.errnoValue(), ENOTDIR);
        }
    }

    void repairsOnOpening()
    {
        QJsonObject preferences = storedPreferences();
        preferences.insert("autosave", true); // without a folder
        preferences.insert("lastOutput", QJsonObject{{"format", "jpg"}, {"quality", 0.7}, {"dpi300", true}});
        QJsonObject uncertain = storedTask("uncertain", "uncertain", "online", false);
        uncertain.insert("error", "kept note");
        QJsonObject completeNoFlag = storedTask("complete", "complete", "online", true);
        QJsonObject completeEligible = storedTask("eligible", "complete", "online", true);
        completeEligible.insert("autosaveEligible", true);
        QJsonObject completeSaved = storedTask("saved", "complete", "local", false);
        completeSaved.insert("savedURL", "file:///out/saved.png");
        QJsonObject withOutput = storedTask("output", "ready", "local", false);
        withOutput.insert("output", QJsonObject{{"format", "webp"}, {"quality", 0.5}, {"dpi300", false}});

        const QString folder = freshFolder();
        const QByteArray original = documentWith({
            storedTask("submitting", "submitting", "online", false),
            storedTask("submittingWithID", "submitting", "online", true),
            storedTask("uploading", "uploading", "online", false),
            storedTask("waitingOnline", "waiting", "online", false),
            storedTask("waitingOnlineWithID", "waiting", "online", true),
            storedTask("processingLocal", "processing", "local", false),
            storedTask("waitingLocal", "waiting", "local", false),
            storedTask("submittingLocal", "submitting", "local", false),
            uncertain,
            completeNoFlag,
            completeEligible,
            completeSaved,
            withOutput,
        }, preferences);
        test::writeFile(folder + "/library.json", original);

        Library library(folder);
        QCOMPARE(test::readFile(library.filePath()), original); // repairs stay in memory
        QVERIFY(!library.preferences().autosave);
        const QString unconfirmed = QStringLiteral("任务提交未确认，请核对网页记录。不会自动重发。");
        const QString interrupted = QStringLiteral("上次处理已中断，可用原参数重试");
        const QList<std::tuple<QString, TaskStatus, std::optional<QString>>> expected = {
            {"submitting", TaskStatus::uncertain, unconfirmed},
            {"submittingWithID", TaskStatus::submitting, std::nullopt},
            {"uploading", TaskStatus::interrupted, interrupted},
            {"waitingOnline", TaskStatus::interrupted, interrupted},
            {"waitingOnlineWithID", TaskStatus::waiting, std::nullopt},
            {"processingLocal", TaskStatus::interrupted, interrupted},
            {"waitingLocal", TaskStatus::interrupted, interrupted},
            {"submittingLocal", TaskStatus::interrupted, interrupted},
            {"uncertain", TaskStatus::uncertain, QStringLiteral("kept note")},
        };
        for (const auto &[id, status, error] : expected) {
            const ImageTask *task = library.task(id);
            QVERIFY2(task, qPrintable(id));
            QCOMPARE(task->status, status);
            QCOMPARE(task->error, error);
        }
        QCOMPARE(library.task("complete")->autosaveEligible, std::optional<bool>(false));
        QCOMPARE(library.task("eligible")->autosaveEligible, std::optional<bool>(true));
        QCOMPARE(library.task("saved")->autosaveEligible, std::nullopt);
        // Absent outputs take the last output; present ones stay.
        QCOMPARE(library.task("complete")->output, (OutputSettings{OutputFormat::jpg, 0.7, true}));
        QCOMPARE(library.task("output")->output, (OutputSettings{OutputFormat::webp, 0.5, false}));

        library.save();
        Library reopened(folder);
        QCOMPARE(reopened.tasks(), library.tasks());
        QCOMPARE(reopened.preferences(), library.preferences());
        const QJsonObject savedTask = json::parseObject(test::readFile(folder + "/library.json"))
                                          .value("tasks").toArray().at(0).toObject();
        QCOMPARE(savedTask.value("status").toString(), QStringLiteral("uncertain"));
        QCOMPARE(savedTask.value("output").toObject().value("format").toString(), QStringLiteral("jpg"));
    }

    void outputFilledFromPreferencesWithoutLastOutput()
    {
        QJsonObject preferences = storedPreferences();
        preferences.insert("format", "png");
        preferences.insert("quality", 0.8);
        const QString folder = freshFolder();
        test::writeFile(folder + "/library.json", documentWith({storedTask("A", "ready", "local", false)}, preferences));
        Library library(folder);
        QCOMPARE(library.tasks().first().output, (OutputSettings{OutputFormat::png, 0.8, false}));
    }

    void savedFileIsCanonicalAndIncremental()
    {
        Library library(freshFolder());
        library.preferences().language = QStringLiteral("zh");
        library.preferences().windowWidth = 1280.5;
        library.preferences().lastUpdateCheck = 1.7e9;
        ImageTask plain = makeTask(QStringLiteral("plain.png"));
        ImageTask rich = makeTask(QStringLiteral("中文 \"quoted\" \\ \t\n\x01 😀.png"), TaskStatus::failed, 756543210.123456);
        rich.error = QStringLiteral("失败：") + QChar(0xD800) + QStringLiteral(" lone surrogate \u2028");
        rich.serverID = QStringLiteral("srv-9");
        rich.remoteResult = QUrl(QStringLiteral("https://cdn.example/a b/结果.png?x=1&y=%2F"));
        rich.result = QUrl::fromLocalFile(QStringLiteral("/results/R.png"));
        rich.savedURL = QUrl::fromLocalFile(QStringLiteral("/out/#hash?.png"));
        rich.autosaveEligible = true;
        rich.width = 123456789012;
        rich.bytes = -1;
        rich.output = OutputSettings{OutputFormat::webp, 1e-7, true};
        ImageTask third = makeTask(QStringLiteral("third.png"), TaskStatus::complete, 0);
        third.autosaveEligible = false; // as opening would repair it
        library.tasks() = {plain, rich, third};
        library.hideHistory({}); // saves
        QByteArray saved = test::readFile(library.filePath());
        QCOMPARE(saved, canonicalDocument(library, {}));
        QCOMPARE(reprinted(saved), saved);

        // Changes made in every way a caller can make them: each save still gives
        // the canonical text of the current content.
        library.update(rich.id, [](ImageTask &task) { task.status = TaskStatus::complete; });
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {}));

        library.tasks().prepend(makeTask(QStringLiteral("front.png")));
        library.tasks().removeAt(1); // "plain"; the later tasks shift
        library.tasks()[1].output->quality = -0.0;
        library.save();
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {}));

        // A file address written without the empty host equals the usual one as a
        // QUrl but not as text.
        library.tasks()[0].source = QUrl(QStringLiteral("file:/pictures/front.png"));
        library.tasks()[1].created = Timestamp{library.tasks()[1].created.sinceReference + 1e-6};
        library.update(QStringLiteral("unknown"), [](ImageTask &) {});
        library.save();
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {}));

        library.tasks().swapItemsAt(0, 2);
        library.tasks()[2].name = QStringLiteral("moved and renamed");
        library.save();
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {}));
        library.tasks().swapItemsAt(0, 2);

        library.tasks()[0].serverID = QStringLiteral("srv-front");
        library.hideHistory({library.tasks()[0].id, rich.id});
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {"srv-front", "srv-9"}));
        Library reopened(library.directory());
        QCOMPARE(reopened.tasks(), library.tasks());
        reopened.save();
        QCOMPARE(test::readFile(library.filePath()), canonicalDocument(library, {"srv-front", "srv-9"}));
    }

    void stringsAndNumbersMatchQtWriter()
    {
        // Random texts over the characters that need care in JSON.
        const QList<char16_t> alphabet = {u'a', u'"', u'\\', u'/', 0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, 0x7F,
                                          0x80, 0x7FF, 0x800, 0x4E2D, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xE000,
                                          0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0x2028};
        QRandomGenerator random(42);
        for (int round = 0; round < 2000; ++round) {
            QString text;
            const int length = random.bounded(8);
            for (int i = 0; i < length; ++i)
                text.append(QChar(alphabet[random.bounded(alphabet.size())]));
            QByteArray ours = "[\n    ";
            LibraryDocumentWriter::appendString(ours, text);
            ours += "\n]\n";
            QCOMPARE(ours, QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Indented));
        }
        const QList<double> numbers = {0.0, -0.0, 0.9, 1.0, 5.5, -1.25, 1e-7, 1e15, 9.0e15, 9.1e15, 9007199254740992.0,
                                       9007199254740994.0, 1e16, 1e21, 756543210.123456, 756543210.0, 1.0 / 3.0,
                                       5e-324, 1.7976931348623157e308, -9.2e18};
        for (double number : numbers) {
            QByteArray ours = "[\n    ";
            LibraryDocumentWriter::appendNumber(ours, number);
            ours += "\n]\n";
            QCOMPARE(ours, QJsonDocument(QJsonArray{number}).toJson(QJsonDocument::Indented));
        }
    }

    void savingRefusesWhatCannotBeReadBack()
    {
        Library library(freshFolder());
        library.tasks() = {makeTask(QStringLiteral("a.png")), makeTask(QStringLiteral("b.png"))};
        library.save();
        const QByteArray before = test::readFile(library.filePath());

        const QList<std::pair<QString, std::function<void(Library &)>>> cases = {
            {QStringLiteral("输出质量无效"), [](Library &l) { l.tasks()[1].output->quality = 1.5; }},
            {QStringLiteral("输出质量无效"), [](Library &l) { l.preferences().lastOutput = OutputSettings{OutputFormat::png, -1, false}; }},
            {QStringLiteral("记录包含无效数值，无法保存"),
             [](Library &l) { l.tasks()[0].created = Timestamp{std::numeric_limits<double>::quiet_NaN()}; }},
            {QStringLiteral("记录包含无效数值，无法保存"),
             [](Library &l) { l.preferences().windowWidth = std::numeric_limits<double>::infinity(); }},
        };
        for (const auto &[message, breakIt] : cases) {
            Library copy(library.directory());
            breakIt(copy);
            QCOMPARE(thrownMessage([&] { copy.save(); }), message);
            QCOMPARE(test::readFile(library.filePath()), before);
        }
        // The first task's output, filled in memory, stays filled when a later one fails.
        Library partly(library.directory());
        partly.tasks()[0].output.reset();
        partly.tasks()[1].output->quality = 2;
        QVERIFY_THROWS_EXCEPTION(KorvelError, partly.save());
        QVERIFY(partly.tasks()[0].output);
    }

    void failedWriteKeepsPreviousFileAndMemory()
    {
        const QString folder = freshFolder();
        Library library(folder);
        library.tasks().append(makeTask(QStringLiteral("a.png")));
        library.save();
        const QByteArray before = test::readFile(library.filePath());
        const QString id = library.tasks().first().id;

        // A file where the library folder should be makes the write fail.
        const QString aside = folder + QStringLiteral(".aside");
        files::moveReplacing(folder, aside);
        test::writeFile(folder, "in the way");
        try {
            library.update(id, [](ImageTask &task) { task.status = TaskStatus::failed; });
            QFAIL("saved");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.errnoValue(), ENOTDIR);
        }
        QCOMPARE(library.tasks().first().status, TaskStatus::failed);
        files::removeQuietly(folder);
        files::moveReplacing(aside, folder);
        QCOMPARE(test::readFile(library.filePath()), before);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"library.json"});

        library.clearHome();
        Library reopened(folder);
        QCOMPARE(reopened.tasks().first().status, TaskStatus::failed);
        QVERIFY(!reopened.tasks().first().inHome);
    }

    void updateById()
    {
        Library library(freshFolder());
        ImageTask first = makeTask(QStringLiteral("a.png"));
        ImageTask twin = makeTask(QStringLiteral("b.png"));
        twin.id = first.id;
        library.tasks() = {first, twin};
        library.save();

        // An unknown id writes nothing: the removed file is not written again.
        QFile::remove(library.filePath());
        library.update(QStringLiteral("nope"), [](ImageTask &task) { task.name = QStringLiteral("changed"); });
        QVERIFY(!files::exists(library.filePath()));

        library.update(first.id, [](ImageTask &task) { task.name = QStringLiteral("changed"); });
        QCOMPARE(library.tasks()[0].name, QStringLiteral("changed"));
        QCOMPARE(library.tasks()[1].name, QStringLiteral("b.png"));
        QCOMPARE(Library(library.directory()).tasks()[0].name, QStringLiteral("changed"));
    }

    void queries()
    {
        Library library(freshFolder());
        library.preferences().format = OutputFormat::png;
        library.preferences().quality = 0.8;
        QCOMPARE(library.defaultOutputSettings(), (OutputSettings{OutputFormat::png, 0.8, false}));
        library.preferences().lastOutput = OutputSettings{OutputFormat::jpg, 0.7, true};
        QCOMPARE(library.defaultOutputSettings(), (OutputSettings{OutputFormat::jpg, 0.7, true}));

        ImageTask ready = makeTask("ready", TaskStatus::ready, 10);
        ImageTask old = makeTask("old", TaskStatus::complete, 5);
        ImageTask tieA = makeTask("tieA", TaskStatus::failed, 20);
        ImageTask hidden = makeTask("hidden", TaskStatus::complete, 30);
        hidden.hiddenHistory = true;
        ImageTask tieB = makeTask("tieB", TaskStatus::complete, 20);
        tieB.inHome = false;
        tieB.output = OutputSettings{OutputFormat::webp, 0.5, false};
        ImageTask remote = remoteTask("r1", TaskStatus::complete);
        ImageTask savedOne = makeTask("saved", TaskStatus::complete, 1);
        savedOne.savedURL = QUrl::fromLocalFile("/out/saved.png");
        ImageTask ineligible = makeTask("ineligible", TaskStatus::complete, 2);
        ineligible.autosaveEligible = false;
        ImageTask eligible = makeTask("eligible", TaskStatus::complete, 3);
        eligible.autosaveEligible = true;
        library.tasks() = {ready, old, tieA, hidden, tieB, remote, savedOne, ineligible, eligible};

        const auto names = [](const QList<ImageTask> &tasks) {
            QStringList list;
            for (const ImageTask &task : tasks)
                list << task.name;
            return list;
        };
        QCOMPARE(names(library.history()),
                 QStringList({"remote-r1", "tieA", "tieB", "old", "eligible", "ineligible", "saved"}));
        QCOMPARE(names(library.home()), QStringList({"ready", "old", "tieA", "hidden", "remote-r1", "saved", "ineligible", "eligible"}));
        QCOMPARE(names(library.pendingAutosaves()), QStringList({"old", "hidden", "tieB", "ineligible", "eligible"}));
        QCOMPARE(names(library.autosaveQueue()), QStringList({"old", "hidden", "tieB", "eligible"}));
        QCOMPARE(library.outputSettings(tieB), tieB.output.value());
        QCOMPARE(library.outputSettings(ready), library.defaultOutputSettings());
        QVERIFY(!files::exists(library.filePath()));
    }

    void batchIDs()
    {
        QList<ImageTask> home;
        for (int i = 0; i < 5; ++i)
            home.append(makeTask(QStringLiteral("t%1").arg(i)));
        home[3].status = TaskStatus::complete;
        QCOMPARE(Library::batchIDs(home, home[2].id), QStringList({home[2].id, home[4].id}));
        QCOMPARE(Library::batchIDs(home, QStringLiteral("unknown")), QStringList());
        QCOMPARE(Library::batchIDs(home, home[3].id), QStringList({home[4].id}));
        QCOMPARE(Library::batchIDs(home, home[0].id).size(), 4);
    }

    void mergeHistory()
    {
        Library library(freshFolder());
        library.preferences().autosave = true;
        library.preferences().lastOutput = OutputSettings{OutputFormat::png, 0.6, false};

        ImageTask running = remoteTask("running", TaskStatus::processing);
        running.source = QUrl::fromLocalFile("/pictures/mine.png");
        running.remoteResult = QUrl("https://cdn.example/old-result.png");
        running.error = QStringLiteral("stale");
        running.name = QStringLiteral("mine.png");
        ImageTask done = remoteTask("done", TaskStatus::complete);
        done.autosaveEligible = false;
        ImageTask remoteSource = remoteTask("remoteSource", TaskStatus::waiting);
        library.tasks() = {running, done, remoteSource};

        ImageTask runningNow = remoteTask("running", TaskStatus::complete);
        ImageTask doneAgain = remoteTask("done", TaskStatus::complete);
        ImageTask moved = remoteTask("remoteSource", TaskStatus::failed);
        moved.source = QUrl("https://cdn.example/new-source.png");
        moved.error = QStringLiteral("服务器失败");
        ImageTask fresh = remoteTask("fresh", TaskStatus::complete);
        fresh.inHome = true;
        fresh.autosaveEligible = true;
        ImageTask freshAgain = remoteTask("fresh", TaskStatus::failed);
        ImageTask noServerID = remoteTask("x", TaskStatus::complete);
        noServerID.serverID.reset();

        library.merge({runningNow, doneAgain, moved, fresh, noServerID, freshAgain});
        QCOMPARE(library.tasks().size(), 4);
        const ImageTask &r = library.tasks()[0];
        QCOMPARE(r.status, TaskStatus::complete);
        QCOMPARE(r.source, QUrl::fromLocalFile("/pictures/mine.png"));
        QCOMPARE(r.remoteResult, QUrl("https://cdn.example/old-result.png"));
        QCOMPARE(r.error, std::nullopt);
        QCOMPARE(r.autosaveEligible, std::optional<bool>(true));
        QCOMPARE(r.name, QStringLiteral("mine.png"));
        QCOMPARE(library.tasks()[1].autosaveEligible, std::optional<bool>(false)); // was complete already
        QCOMPARE(library.tasks()[2].source, QUrl("https://cdn.example/new-source.png"));
        QCOMPARE(library.tasks()[2].error, QStringLiteral("服务器失败"));
        const ImageTask &added = library.tasks()[3];
        QCOMPARE(added.serverID, QStringLiteral("fresh"));
        QCOMPARE(added.status, TaskStatus::failed); // the second occurrence updated it
        QVERIFY(!added.inHome);
        QCOMPARE(added.autosaveEligible, std::optional<bool>(false));
        QCOMPARE(added.output, (OutputSettings{OutputFormat::png, 0.6, false}));
        QCOMPARE(Library(library.directory()).tasks(), library.tasks());

        QFile::remove(library.filePath());
        library.merge({});
        QVERIFY(files::exists(library.filePath()));
    }

    void transferReadyToSignedInLibrary()
    {
        Library guest(freshFolder());
        Library account(freshFolder());
        ImageTask first = makeTask("first.png");
        ImageTask failed = makeTask("failed.png", TaskStatus::failed);
        ImageTask known = makeTask("known.png");
        ImageTask notHome = makeTask("away.png");
        notHome.inHome = false;
        guest.tasks() = {first, failed, known, notHome};
        account.tasks() = {known};
        account.transferReady(guest);

        QCOMPARE(account.tasks().size(), 2);
        QCOMPARE(account.tasks()[1].id, first.id);
        QVERIFY(account.tasks()[1].inHome);
        QCOMPARE(guest.tasks().size(), 4);
        QVERIFY(!guest.tasks()[0].inHome);
        QVERIFY(guest.tasks()[1].inHome);
        QVERIFY(!guest.tasks()[2].inHome);
        QCOMPARE(Library(guest.directory()).tasks(), guest.tasks());
        QCOMPARE(Library(account.directory()).tasks(), account.tasks());

        // When the receiving library cannot be saved, the giver stays as it was.
        Library guest2(freshFolder());
        guest2.tasks() = {makeTask("x.png")};
        Library broken(freshFolder());
        broken.tasks() = {makeTask("bad.png")};
        broken.tasks()[0].output = OutputSettings{OutputFormat::png, 7, false};
        QVERIFY_THROWS_EXCEPTION(KorvelError, broken.transferReady(guest2));
        QVERIFY(guest2.tasks()[0].inHome);
        QVERIFY(!files::exists(guest2.filePath()));
    }

    void hideHistoryKeepsServerIDs()
    {
        Library library(freshFolder());
        ImageTask local = makeTask("local.png", TaskStatus::complete);
        ImageTask remote = remoteTask("s1", TaskStatus::complete);
        library.tasks() = {local, remote, makeTask("other.png", TaskStatus::complete)};
        library.hideHistory({local.id, remote.id, QStringLiteral("missing")});
        QVERIFY(library.tasks()[0].hiddenHistory && library.tasks()[1].hiddenHistory && !library.tasks()[2].hiddenHistory);
        const QJsonObject document = json::parseObject(test::readFile(library.filePath()));
        QCOMPARE(document.value("hiddenServerIDs").toArray(), QJsonArray{"s1"});
        Library reopened(library.directory());
        reopened.save();
        QCOMPARE(json::parseObject(test::readFile(library.filePath())).value("hiddenServerIDs").toArray(), QJsonArray{"s1"});
    }

    void newResultURLs()
    {
        Library library(freshFolder());
        const QUrl a = library.newResultURL(QStringLiteral("T"));
        const QUrl b = library.newResultURL(QStringLiteral("T"));
        QVERIFY(a != b);
        QVERIFY(a.isLocalFile() && a.toLocalFile().endsWith(QStringLiteral(".png")));
        QCOMPARE(QFileInfo(a.toLocalFile()).absolutePath(), library.directory() + QStringLiteral("/results"));
        QCOMPARE(QFileInfo(a.toLocalFile()).fileName().size(), 40);
        QVERIFY(QDir(library.directory() + "/results").isEmpty());
        QVERIFY(!files::exists(library.filePath()));

        test::writeFile(freshFolder() + "/results", "file");
        Library blocked(m_temp.filePath(QStringLiteral("lib%1").arg(m_counter)));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, blocked.newResultURL(QStringLiteral("T")));
    }

    // Changes journaled instead of written are what the next opening sees
    // after a kill: the last record of a task is the task, a record whose
    // claimed file is not there (or is another file) is left out, a record cut
    // short is skipped and later appends still count, and a journal that a
    // later write of the library has replaced is ignored. Opening changes no
    // file; a save takes the changes in and removes the journal.
    void journaledChangesSurviveAKill()
    {
        const QString folder = freshFolder();
        const QString journal = folder + QStringLiteral("/library.journal");
        QTemporaryDir out;
        QStringList ids;
        {
            Library library(folder);
            for (const char *name : {"a.png", "b.png", "c.png"}) {
                ImageTask task = makeTask(QString::fromLatin1(name), TaskStatus::processing);
                task.origin = TaskOrigin::online;
                task.serverID = QStringLiteral("srv-") + QString::fromLatin1(name);
                library.tasks() << task;
                ids << task.id;
            }
            library.save();
            for (const QString &id : ids)
                library.journal(id, [](ImageTask &t) { t.status = TaskStatus::complete; });
            // a: its file was moved into place after the record; b: never.
            const QString preparedA = out.filePath(QStringLiteral(".a.tmp"));
            const QString preparedB = out.filePath(QStringLiteral(".b.tmp"));
            test::writeFile(preparedA, "a");
            test::writeFile(preparedB, "b");
            test::writeFile(out.filePath(QStringLiteral("b_2x.png")), "someone else's");
            const QString savedA = out.filePath(QStringLiteral("a_2x.png"));
            const QString savedB = out.filePath(QStringLiteral("b_2x.png"));
            library.journal(ids[0], [savedA](ImageTask &t) { t.savedURL = QUrl::fromLocalFile(savedA); },
                            FileClaim::of(preparedA, savedA));
            library.journal(ids[1], [savedB](ImageTask &t) { t.savedURL = QUrl::fromLocalFile(savedB); },
                            FileClaim::of(preparedB, savedB));
            files::moveWithoutReplacing(preparedA, savedA);
            library.journal(ids[2], [](ImageTask &t) {
                t.status = TaskStatus::failed;
                t.error = QStringLiteral("failed");
            });
            QVERIFY(library.hasUnsavedChanges());
        }
        const QByteArray written = test::readFile(folder + QStringLiteral("/library.json"));
        QByteArray records = test::readFile(journal);
        QVERIFY(records.startsWith("korvel library journal 1 "));
        test::writeFile(journal, records + records.mid(records.lastIndexOf("\n{"), 40)); // cut short by a kill

        {
            Library reopened(folder);
            QCOMPARE(test::readFile(reopened.filePath()), written);
            QVERIFY(reopened.hasUnsavedChanges());
            QCOMPARE(reopened.task(ids[0])->status, TaskStatus::complete);
            QCOMPARE(reopened.task(ids[0])->savedURL, QUrl::fromLocalFile(out.filePath(QStringLiteral("a_2x.png"))));
            QCOMPARE(reopened.task(ids[1])->status, TaskStatus::complete);
            QCOMPARE(reopened.task(ids[1])->savedURL, std::nullopt);
            QCOMPARE(reopened.task(ids[2])->status, TaskStatus::failed);
            // The next process journals on after what the kill cut short.
            reopened.journal(ids[2], [](ImageTask &t) { t.error = QStringLiteral("again"); });
        }
        {
            Library reopened(folder);
            QCOMPARE(reopened.task(ids[0])->status, TaskStatus::complete);
            QCOMPARE(reopened.task(ids[2])->error, QStringLiteral("again"));
            records = test::readFile(journal);
            reopened.save();
            QVERIFY(!files::exists(journal));
            QVERIFY(!reopened.hasUnsavedChanges());
            // Killed between the write and the journal's removal: the journal
            // is older than the file, whatever it says.
            reopened.update(ids[2], [](ImageTask &t) { t.error = QStringLiteral("written later"); });
            test::writeFile(journal, records);
        }
        Library reopened(folder);
        QCOMPARE(reopened.task(ids[2])->error, QStringLiteral("written later"));
        QCOMPARE(reopened.task(ids[0])->status, TaskStatus::complete);
        QVERIFY(!reopened.hasUnsavedChanges());

        // A journal that cannot be written: the library is written instead.
        reopened.save();
        QVERIFY(QDir().mkpath(journal));
        reopened.journal(ids[1], [](ImageTask &t) { t.error = QStringLiteral("written whole"); });
        QVERIFY(!reopened.hasUnsavedChanges());
        QCOMPARE(Library(folder).task(ids[1])->error, QStringLiteral("written whole"));

        // The file replaced behind the journal's back: records would be
        // ignored, so the library is written whole.
        QVERIFY(QDir(journal).removeRecursively());
        reopened.journal(ids[1], [](ImageTask &t) { t.error = QStringLiteral("journaled"); });
        QVERIFY(reopened.hasUnsavedChanges());
        const QByteArray left = test::readFile(journal);
        Library(folder).save();
        test::writeFile(journal, left);
        reopened.journal(ids[1], [](ImageTask &t) { t.error = QStringLiteral("written again"); });
        QVERIFY(!reopened.hasUnsavedChanges());
        QCOMPARE(Library(folder).task(ids[1])->error, QStringLiteral("written again"));
    }

    // What a killed process left in the results folder goes when the library
    // opens again: downloads cut short, conversions' temporaries and results
    // no task names. Nothing else there is touched.
    void openingRemovesWhatInterruptedWorkLeftInResults()
    {
        QString results;
        QString named;
        QString directory;
        {
            Library library(freshFolder());
            directory = library.directory();
            const QUrl result = library.newResultURL(QStringLiteral("a"));
            named = QFileInfo(result.toLocalFile()).fileName();
            results = QFileInfo(result.toLocalFile()).absolutePath();
            ImageTask task = makeTask(QStringLiteral("a.png"), TaskStatus::complete);
            task.result = result;
            library.tasks() << task;
            library.save();
        }
        const QString stray = newUuidText() + ".png"; // a result no task names
        const QStringList removed{stray, "." + stray + "." + newUuidText() + ".download",
                                  "." + named + "." + newUuidText() + ".download", "." + newUuidText() + ".png",
                                  "." + newUuidText() + ".tmp"};
        const QStringList kept{named,
                               newUuidText().toLower() + ".png",
                               newUuidText() + ".jpg",
                               "photo.png",
                               "." + newUuidText().toLower() + ".tmp",
                               ".photo.png." + newUuidText() + ".download",
                               "notes.txt"};
        for (const QString &name : removed + kept)
            test::writeFile(results + '/' + name, "png");
        QVERIFY(QDir().mkpath(results + '/' + newUuidText() + ".png")); // a folder, not a result

        Library reopened(directory);
        QStringList expected = kept;
        expected.sort();
        QStringList left = QDir(results).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, expected);
        QCOMPARE(QDir(results).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }
};

QTEST_GUILESS_MAIN(LibraryTest)
#include "tst_library.moc"
