#include "Await.h"
#include "MirrorServer.h"
#include "StandInEngine.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "engine/EngineInstaller.h"
#include "engine/LocalEngine.h"
#include "foundation/CancelToken.h"
#include "foundation/Errors.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using test::holds;
using namespace std::chrono_literals;
using test::MirrorServer;
using test::ZipEntry;

namespace {

// Gives the text used in assertion messages and comparisons. errorMessage is only called on a
// non-null pointer; a successful run yields a fixed placeholder, which can never equal an expected
// error message.
QString errorText(const std::exception_ptr &error)
{
    return error ? errorMessage(error) : QStringLiteral("(no error)");
}

// A task's error as a value (a task cannot yield an exception_ptr itself).
struct Caught
{
    // Null when the install finished without throwing.
    std::exception_ptr error;
};

} // namespace

class EngineInstallerTest : public QObject
{
    Q_OBJECT

private:
    // Replaced in init() for every test, so each test starts with a fresh tree. The one made in
    // initTestCase only hosts the temporary zip file for m_archive.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<MirrorServer> m_server;
    // The valid engine archive, built once and served by most tests. Its digest and size go into
    // the manifests built by manifest().
    QByteArray m_archive;
    QString m_destination;
    // Written after StandInEngine, so it exists only while the old tree is in place. It disappears
    // once an install has replaced the destination.
    QString m_marker; // a file that only the old installation holds

    // A UUID in the file name keeps repeated calls from colliding. The file is deleted after
    // reading, so only the bytes remain and nothing is left inside the destination's parent
    // folder.
    QByteArray zip(const QList<ZipEntry> &entries)
    {
        const QString path = m_root->filePath(QStringLiteral("build-%1.zip").arg(newUuidText()));
        test::writeZip(path, entries);
        const QByteArray bytes = test::readFile(path);
        QFile::remove(path);
        return bytes;
    }

    // Builds a manifest whose digest and size match the given archive. Each path becomes a mirror
    // base on the server, and downloadURLs appends the file name to it. For example, "/a" gives
    // origin + "/a", which is fetched as origin + "/a/engine.zip", the route the tests register.
    EngineManifest manifest(const QStringList &paths, const QByteArray &archive) const
    {
        EngineManifest manifest;
        manifest.version = QStringLiteral("1.0");
        manifest.file = QStringLiteral("engine.zip");
        manifest.sha256 = sha256Hex(archive);
        manifest.size = archive.size();
        for (const QString &path : paths)
            manifest.mirrors << m_server->origin() + path;
        return manifest;
    }

    struct Outcome
    {
        std::exception_ptr error;
        // Every fraction the installer reported, in the order it reported them.
        QList<double> progress;
    };

    // QCoro's waitFor() never returns when the awaited task throws: the error
    // is caught inside the awaited coroutine and handed back as a value.
    static QCoro::Task<Caught> installCatching(EngineInstaller *installer, EngineInstaller::Progress progress,
                                                           std::shared_ptr<CancelToken> cancel)
    {
        // Everything install() throws, cancellation included, is kept as a value so the task
        // always completes.
        try {
            co_await installer->install(std::move(progress), std::move(cancel));
        } catch (...) {
            co_return Caught{std::current_exception()};
        }
        co_return Caught{};
    }

    // QCoro::waitFor blocks this thread while running an event loop until the task ends, which
    // lets the in-process MirrorServer answer requests. onProgress lets a test act on a particular
    // fraction, for example cancelling at 1.0.
    Outcome install(EngineInstaller &installer, std::shared_ptr<CancelToken> cancel = {},
                    std::function<void(double)> onProgress = {})
    {
        Outcome outcome;
        // Captures outcome by reference. This is only valid because waitFor does not return before
        // the task, and every progress call it makes, has finished.
        const EngineInstaller::Progress progress = [&outcome, onProgress](double fraction) {
            outcome.progress << fraction;
            if (onProgress)
                onProgress(fraction);
        };
        outcome.error = QCoro::waitFor(installCatching(&installer, progress, cancel)).error;
        return outcome;
    }

    // The old installation is still there, complete and usable.
    bool oldInstallationIntact() const
    {
        // Both checks are needed. The marker shows the old tree was not replaced, and available()
        // shows it was not damaged.
        return QFileInfo::exists(m_marker) && LocalEngine(m_destination).available();
    }

    // Nothing of an installation's work is left beside the destination.
    QStringList leftovers() const
    {
        // Includes hidden entries, where work folders would sit, and drops only the destination's
        // own name. An empty list means nothing else remains in its parent folder.
        QStringList entries = QDir(QFileInfo(m_destination).path())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.removeAll(QFileInfo(m_destination).fileName());
        return entries;
    }

    EngineInstaller::Options fastStall() const
    {
        EngineInstaller::Options options;
        // Short enough that the stall and unreachable-mirror cases end quickly.
        options.stallTimeout = 200ms;
        return options;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_archive = zip(test::engineEntries());
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_server = std::make_unique<MirrorServer>();
        // Nested several levels deep, so its parent folder holds nothing but the destination and
        // whatever the installer creates.
        m_destination = m_root->filePath(QStringLiteral("data/Korvel/Engine/1.0"));
        // An older, working installation that every failure must leave alone.
        test::StandInEngine old(m_destination);
        m_marker = m_destination + QStringLiteral("/old-installation");
        test::writeFile(m_marker, "old");
    }

    void cleanup()
    {
        m_server.reset();
        m_root.reset();
    }

    void manifestReading()
    {
        const QString folder = m_root->filePath(QStringLiteral("resources"));
        QDir().mkpath(folder);
        // QVERIFY_THROWS_EXCEPTION checks only the type, so the call is repeated to compare the
        // message for a folder without engine.json.
        QVERIFY_THROWS_EXCEPTION(KorvelError, EngineManifest::bundled(folder));
        try {
            EngineManifest::bundled(folder);
        } catch (const KorvelError &error) {
            QCOMPARE(error.message(), QStringLiteral("安装包缺少引擎清单"));
        }

        // Unknown keys such as "extra" must be ignored. Of the four mirrors, only the two absolute
        // addresses survive in downloadURLs. Each gets "/engine.zip" appended, whether or not the
        // base already ends in a slash.
        const QByteArray good = "{\"version\":\"20220728\",\"file\":\"engine.zip\",\"sha256\":\"ab\",\"size\":1234567,"
                                "\"mirrors\":[\"https://a.example/engine\",\"https://b.example/dl/\",\"not an address\",\"\"],"
                                "\"extra\":true}";
        test::writeFile(folder + QStringLiteral("/engine.json"), good);
        const EngineManifest manifest = EngineManifest::bundled(folder);
        QCOMPARE(manifest.version, QStringLiteral("20220728"));
        QCOMPARE(manifest.size, 1234567);
        QCOMPARE(manifest.downloadURLs(), QList<QUrl>({QUrl(QStringLiteral("https://a.example/engine/engine.zip")),
                                                       QUrl(QStringLiteral("https://b.example/dl/engine.zip"))}));
        // Writing the manifest to JSON and reading it back must give an equal manifest.
        QCOMPARE(EngineManifest::fromJson(manifest.toJson()), manifest);

        // A broken manifest is a decoding error, not the "missing" message.
        const QList<QByteArray> broken = {
            "{\"version\":\"1\",\"file\":\"e.zip\",\"sha256\":\"ab\",\"mirrors\":[]}", // no size
            "{\"version\":\"1\",\"file\":\"e.zip\",\"sha256\":\"ab\",\"size\":\"12\",\"mirrors\":[]}",
            "{\"version\":\"1\",\"file\":\"e.zip\",\"sha256\":\"ab\",\"size\":12,\"mirrors\":[3]}",
            "{\"version\":",
        };
        // Each broken text must throw DecodingError, so a bad manifest is told apart from an
        // absent one. The cases are a missing size, a size given as a string, a non-string mirror,
        // and truncated JSON.
        for (const QByteArray &text : broken) {
            test::writeFile(folder + QStringLiteral("/engine.json"), text);
            QVERIFY_THROWS_EXCEPTION(DecodingError, EngineManifest::bundled(folder));
        }
    }

    // The expected texts use 1000-based units. For example, 1234 bytes gives "1 KB", 123456789
    // gives "123.5 MB" and 1234567890 gives "1.23 GB". A whole value such as 2000000 shows no
    // decimals, and the separator and unit names follow the language.
    void downloadSizeText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "en" << qint64(0) << QStringLiteral("0 bytes");
        QTest::newRow("bytes") << "en" << qint64(999) << QStringLiteral("999 bytes");
        QTest::newRow("kilobytes") << "en" << qint64(1234) << QStringLiteral("1 KB");
        QTest::newRow("megabytes") << "en" << qint64(123456789) << QStringLiteral("123.5 MB");
        QTest::newRow("round megabytes") << "en" << qint64(2000000) << QStringLiteral("2 MB");
        QTest::newRow("gigabytes") << "en" << qint64(1234567890) << QStringLiteral("1.23 GB");
        QTest::newRow("German comma") << "de" << qint64(123456789) << QStringLiteral("123,5 MB");
        QTest::newRow("French comma") << "fr" << qint64(1234567890) << QStringLiteral("1,23 Go");
        QTest::newRow("Chinese point") << "zh" << qint64(1234567890) << QStringLiteral("1.23 GB");
    }

    void downloadSizeText()
    {
        QFETCH(QString, language);
        QFETCH(qint64, size);
        QFETCH(QString, text);
        // The language is restored before QCOMPARE, which returns early on failure, so a failing
        // row cannot leave later tests in another language.
        const QString before = Localization::current();
        Localization::setLanguage(language);
        EngineManifest manifest;
        manifest.size = size;
        // Only the size matters here, and install() is never run.
        const QString shown = EngineInstaller(m_destination, manifest).downloadSizeText();
        Localization::setLanguage(before);
        QCOMPARE(shown, text);
    }

    void installsAVerifiedArchive()
    {
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, m_archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a")}, m_archive));
        QVERIFY(installer.installed());
        const Outcome outcome = install(installer);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));

        QVERIFY(installer.installed());
        QVERIFY(!QFileInfo::exists(m_marker)); // the old one was replaced
        QVERIFY(!installer.busy());
        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.last(), 1.0);
        // Progress must be non-empty, must never go down, and must end at exactly 1.0.
        QVERIFY(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
        QCOMPARE(leftovers(), QStringList());

        // The installed engine runs.
        const QString input = m_root->filePath(QStringLiteral("in.png"));
        QImage image(5, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(input));
        const QString output = m_root->filePath(QStringLiteral("results/out.png"));
        QDir().mkpath(QFileInfo(output).path());
        // The output must be 20×12, four times the 5×3 input. This shows the installed programs
        // and model files actually run.
        LocalEngine(m_destination).enlarge(input, output, Parameters(4, ImageStyle::art, 0),
                                           std::make_shared<LocalEngine::Cancellation>());
        QCOMPARE(QImageReader(output).size(), QSize(20, 12));
    }

    void workFolderOfACrashedInstallationIsRemoved()
    {
        // Left by an installation whose process was killed; other hidden
        // entries beside the engine are not ours and stay.
        const QString parent = QFileInfo(m_destination).path();
        // The stale folder uses the prefix followed by a UUID. The notes file shares the prefix
        // without a UUID and must survive, so only the first counts as a leftover.
        const QString stale = parent + QStringLiteral("/.korvel-engine-") + newUuidText();
        QVERIFY(QDir().mkpath(stale + QStringLiteral("/engine")));
        test::writeFile(stale + QStringLiteral("/engine-x.zip"), "partial");
        test::writeFile(parent + QStringLiteral("/.korvel-engine-notes"), "mine");
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, m_archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a")}, m_archive));
        const Outcome outcome = install(installer);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(leftovers(), QStringList{QStringLiteral(".korvel-engine-notes")});
    }

    void installsIntoAFreshDataFolder()
    {
        // The installer must create the missing parent folders. With no content length, it reports
        // no fractions at all, rather than guessing them.
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, m_archive, false}); // no length: no progress
        const QString destination = m_root->filePath(QStringLiteral("fresh/Korvel/Engine/1.0"));
        EngineInstaller installer(destination, manifest({QStringLiteral("/a")}, m_archive));
        QVERIFY(!installer.installed());
        const Outcome outcome = install(installer);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QVERIFY(installer.installed());
        QVERIFY(outcome.progress.isEmpty());
    }

    void mirrorsAreTriedInOrder_data()
    {
        QTest::addColumn<QList<MirrorServer::Route>>("routes");
        QTest::addColumn<bool>("upperCaseDigest");
        // For failing rows, the text of the last error. The "404, then wrong digest" and "wrong
        // digest, then 404" rows show that the error from the last mirror tried is the one
        // reported.
        QTest::addColumn<QString>("error"); // empty: success
        const QByteArray other = "not the engine";
        // One route per mirror, served under /m0, /m1 and so on.
        const MirrorServer::Route good{200, {}}; // body filled in with the archive
        QTest::newRow("404, then good") << QList<MirrorServer::Route>{{404, "missing"}, good} << false << QString();
        QTest::newRow("wrong digest, then good")
            << QList<MirrorServer::Route>{{200, other}, good} << false << QString();
        QTest::newRow("503 only") << QList<MirrorServer::Route>{{503, "busy"}} << false
                                  << QStringLiteral("服务器返回 HTTP 503");
        QTest::newRow("404, then wrong digest")
            << QList<MirrorServer::Route>{{404, "missing"}, {200, other}} << false << QStringLiteral("文件校验失败，请重试");
        QTest::newRow("wrong digest, then 404")
            << QList<MirrorServer::Route>{{200, other}, {404, "missing"}} << false << QStringLiteral("服务器返回 HTTP 404");
        // The digest must match exactly, so upper-casing it fails verification even though the
        // archive is correct.
        QTest::newRow("upper-case digest") << QList<MirrorServer::Route>{good} << true
                                           << QStringLiteral("文件校验失败，请重试");
        QTest::newRow("stall") << QList<MirrorServer::Route>{{200, {}, true, 100}} << false
                               << QStringLiteral("连接服务器超时");
    }

    void mirrorsAreTriedInOrder()
    {
        QFETCH(QList<MirrorServer::Route>, routes);
        QFETCH(bool, upperCaseDigest);
        QFETCH(QString, error);
        QStringList paths;
        for (int i = 0; i < routes.size(); ++i) {
            MirrorServer::Route route = routes[i];
            if (route.body.isEmpty())
                route.body = m_archive;
            paths << QStringLiteral("/m%1").arg(i);
            m_server->setRoute(paths.last() + QStringLiteral("/engine.zip"), route);
        }
        EngineManifest manifest = this->manifest(paths, m_archive);
        if (upperCaseDigest)
            manifest.sha256 = manifest.sha256.toUpper();
        EngineInstaller installer(m_destination, manifest, fastStall());
        const Outcome outcome = install(installer);

        // Every mirror is hit exactly once, so none is retried. This holds even for successful
        // rows, because each has its good route last.
        for (const QString &path : paths)
            QCOMPARE(m_server->hits(path + QStringLiteral("/engine.zip")), 1);
        QCOMPARE(leftovers(), QStringList());
        if (error.isEmpty()) {
            QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
            QVERIFY(installer.installed());
            QVERIFY(!QFileInfo::exists(m_marker));
        } else {
            QCOMPARE(errorText(outcome.error), error);
            QVERIFY(oldInstallationIntact());
        }
    }

    void unreachableMirror()
    {
        // A port that was just free: nothing listens there.
        QTcpServer probe;
        // Port 0 asks the system for a free port. Closing the listener leaves nothing there, so
        // the connection fails as a TransportError.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        EngineManifest manifest = this->manifest({}, m_archive);
        manifest.mirrors = {QStringLiteral("http://127.0.0.1:%1/x").arg(port)};
        EngineInstaller installer(m_destination, manifest, fastStall());
        const Outcome outcome = install(installer);
        QVERIFY(holds<TransportError>(outcome.error));
        QVERIFY(oldInstallationIntact());
        QCOMPARE(leftovers(), QStringList());
    }

    void noUsableMirror()
    {
        // Neither mirror is a usable absolute address, so install fails before touching the disk.
        // Not even the parent folders under "never" may be created.
        EngineManifest manifest = this->manifest({}, m_archive);
        manifest.mirrors = {QStringLiteral("not an address"), QString()};
        EngineInstaller installer(m_root->filePath(QStringLiteral("never/Engine/1.0")), manifest);
        const Outcome outcome = install(installer);
        QCOMPARE(errorText(outcome.error), QStringLiteral("引擎下载地址无效"));
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("never")))); // nothing was created
    }

    void hostileArchivesAreRefused_data()
    {
        QTest::addColumn<QList<ZipEntry>>("extra");
        // Checked only where the row names a file. The program-link rows write nothing outside,
        // yet must still be refused.
        QTest::addColumn<QString>("outside"); // relative to the test folder; must not appear
        QTest::newRow("dot-dot") << QList<ZipEntry>{{"../../../../escaped.txt", "x"}} << QStringLiteral("escaped.txt");
        QTest::newRow("dot-dot inside") << QList<ZipEntry>{{"models/../../../../../escaped.txt", "x"}}
                                        << QStringLiteral("escaped.txt");
        QTest::newRow("absolute") << QList<ZipEntry>{{"@ROOT@/escaped.txt", "x"}} << QStringLiteral("escaped.txt");
        QTest::newRow("symlink out, then through it")
            << QList<ZipEntry>{{"out", "@ROOT@/target", ZipEntry::Kind::symlink}, {"out/escaped.txt", "x"}}
            << QStringLiteral("target/escaped.txt");
        QTest::newRow("symlinked program")
            << QList<ZipEntry>{{"waifu2x-ncnn-vulkan", "/bin/sh", ZipEntry::Kind::symlink}} << QString();
        QTest::newRow("symlinked program to an outside file")
            << QList<ZipEntry>{{"realesrgan-ncnn-vulkan", "@ROOT@/target/victim", ZipEntry::Kind::symlink}}
            << QString();
    }

    void hostileArchivesAreRefused()
    {
        QFETCH(QList<ZipEntry>, extra);
        QFETCH(QString, outside);
        QDir().mkpath(m_root->filePath(QStringLiteral("target")));
        test::writeFile(m_root->filePath(QStringLiteral("target/victim")), "victim");
        QFile::setPermissions(m_root->filePath(QStringLiteral("target/victim")), QFile::ReadOwner | QFile::WriteOwner);

        // The hostile entries come first, before the engine's own files.
        QList<ZipEntry> entries;
        for (ZipEntry entry : extra) {
            // "@ROOT@" is replaced with the test folder's path in both entry names and link
            // targets, giving absolute paths and links that point outside.
            entry.name.replace("@ROOT@", QFile::encodeName(m_root->path()));
            entry.content.replace("@ROOT@", QFile::encodeName(m_root->path()));
            entries << entry;
        }
        entries += test::engineEntries();
        const QByteArray archive = zip(entries);
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a")}, archive));
        const Outcome outcome = install(installer);

        // Every row, including the links pointing at programs, must fail with the same extraction
        // message.
        QCOMPARE(errorText(outcome.error), QStringLiteral("解压失败，请重试"));
        if (!outside.isEmpty())
            QVERIFY(!QFileInfo::exists(m_root->filePath(outside)));
        // Nothing was written anywhere above the work folder.
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("escaped.txt"))));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_destination).path() + QStringLiteral("/escaped.txt")));
        // The victim was created without execute bits. Its content and permissions must stay
        // unchanged, even when the archive names an engine program as a link to it.
        QCOMPARE(test::readFile(m_root->filePath(QStringLiteral("target/victim"))), QByteArray("victim"));
        // Never made executable through a link.
        QVERIFY(!(QFile::permissions(m_root->filePath(QStringLiteral("target/victim"))) &
                  (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)));
        QVERIFY(oldInstallationIntact());
        QCOMPARE(leftovers(), QStringList());
    }

    void macMetadataIsSkipped()
    {
        QList<ZipEntry> entries = test::engineEntries();
        // Entries under "__MACOSX/" and "._" files beside real ones must be skipped rather than
        // extracted, and must not make the install fail.
        entries << ZipEntry{"__MACOSX/._waifu2x-ncnn-vulkan", "fork"} << ZipEntry{"models/._realesr-animevideov3-x2.bin", "fork"};
        const QByteArray archive = zip(entries);
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a")}, archive));
        const Outcome outcome = install(installer);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QVERIFY(!QFileInfo::exists(m_destination + QStringLiteral("/__MACOSX")));
        QVERIFY(!QFileInfo::exists(m_destination + QStringLiteral("/models/._realesr-animevideov3-x2.bin")));
    }

    void incompleteArchives_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<bool>("fileSystemError");
        // A missing program surfaces as a FileSystemError, while a missing model file is caught by
        // the completeness check with its own message.
        QTest::newRow("no illustration program") << QStringLiteral("realesrgan-ncnn-vulkan") << true;
        QTest::newRow("no model file") << QStringLiteral("models/realesrgan-x4plus-anime.param") << false;
    }

    void incompleteArchives()
    {
        QFETCH(QString, missing);
        QFETCH(bool, fileSystemError);
        QList<ZipEntry> entries = test::engineEntries();
        // Drops exactly one entry, matched by its full name inside the archive.
        entries.removeIf([&](const ZipEntry &entry) { return entry.name == missing.toUtf8(); });
        const QByteArray archive = zip(entries);
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a")}, archive));
        const Outcome outcome = install(installer);
        if (fileSystemError)
            QVERIFY2(holds<FileSystemError>(outcome.error), qPrintable(errorText(outcome.error)));
        else
            QCOMPARE(errorText(outcome.error), QStringLiteral("引擎文件不完整，请重试"));
        QVERIFY(oldInstallationIntact());
        QCOMPARE(leftovers(), QStringList());
    }

    void cancelDuringADownload()
    {
        // The first mirror stalls mid-transfer; the second would deliver.
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, m_archive, true, 1000});
        m_server->setRoute(QStringLiteral("/b/engine.zip"), {200, m_archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a"), QStringLiteral("/b")}, m_archive));
        const auto cancel = CancelToken::make();
        bool busyWhenCancelled = false;
        // Runs when a request reaches the server. It records busy() and then cancels, so the
        // cancel lands while the first download is under way.
        connect(m_server.get(), &MirrorServer::requested, this, [&] {
            busyWhenCancelled = installer.busy();
            cancel->cancel();
        });
        const Outcome outcome = install(installer, cancel);
        QVERIFY2(holds<CancelledError>(outcome.error), qPrintable(errorText(outcome.error)));
        QVERIFY(busyWhenCancelled);
        QVERIFY(!installer.busy());
        // Cancelling must also stop the walk through the mirror list.
        QCOMPARE(m_server->hits(QStringLiteral("/b/engine.zip")), 0); // no further mirror
        QVERIFY(oldInstallationIntact());
        QCOMPARE(leftovers(), QStringList());
    }

    void cancelBetweenMirrorsAndBeforeTheDestination_data()
    {
        QTest::addColumn<QByteArray>("firstBody");
        QTest::newRow("first mirror's file is rejected") << QByteArray("not the engine");
        // An empty body means the real archive is served.
        QTest::newRow("first mirror's file is good") << QByteArray();
    }

    void cancelBetweenMirrorsAndBeforeTheDestination()
    {
        QFETCH(QByteArray, firstBody);
        // The cancel comes as the first download completes: the next mirror is
        // never asked, and a verified archive never reaches the destination.
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, firstBody.isEmpty() ? m_archive : firstBody});
        m_server->setRoute(QStringLiteral("/b/engine.zip"), {200, m_archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a"), QStringLiteral("/b")}, m_archive));
        const auto cancel = CancelToken::make();
        // Cancels on a fraction of exactly 1.0, which comes after the first download's last byte.
        // The installer must then stop with CancelledError, whether that file goes on to fail or
        // pass verification.
        const Outcome outcome = install(installer, cancel, [&](double fraction) {
            if (fraction == 1.0)
                cancel->cancel();
        });
        QVERIFY2(holds<CancelledError>(outcome.error), qPrintable(errorText(outcome.error)));
        QCOMPARE(m_server->hits(QStringLiteral("/b/engine.zip")), 0);
        QVERIFY(oldInstallationIntact());
        QCOMPARE(leftovers(), QStringList());
    }

    void cancelledBeforeTheStart()
    {
        m_server->setRoute(QStringLiteral("/a/engine.zip"), {200, m_archive});
        EngineInstaller installer(m_destination, manifest({QStringLiteral("/a")}, m_archive));
        const auto cancel = CancelToken::make();
        // A token cancelled beforehand must stop install before any request, so the hit count
        // stays 0.
        cancel->cancel();
        const Outcome outcome = install(installer, cancel);
        QVERIFY(holds<CancelledError>(outcome.error));
        QCOMPARE(m_server->hits(QStringLiteral("/a/engine.zip")), 0);
        QVERIFY(oldInstallationIntact());
        QCOMPARE(leftovers(), QStringList());
    }
};

QTEST_GUILESS_MAIN(EngineInstallerTest)
#include "tst_engineinstaller.moc"
