/*
 * Tests how TaskSettings saves, loads and migrates one JSON file under a data root given by the
 * caller. A round trip through save and load must return the same values, and a missing file makes
 * load return the fallback without creating anything. Files that cannot be used make load throw
 * and are left untouched. Values that fail validation, or writes that hit a blocked path, must
 * throw before anything is left on disk. freshRoot gives each test its own unused folder inside
 * one temporary directory, so the tests do not depend on each other's order.
 */
#include "TestSupport.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "library/TaskSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;

namespace {
// Every member differs from the defaults, so a load that returns this value proves it came from
// the fallback or from the file and not from a default.
const TaskSettings fallback{Parameters(4, ImageStyle::art, 1), OutputSettings{OutputFormat::jpg, 0.7, true}};

// Returns the message of a thrown Error, or an empty QString when the call returns normally;
// exceptions of other types are not caught here.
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
} // namespace

class TaskSettingsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    int m_counter = 0;
    // Counts up on each call, so every root is a new path that does not exist yet; it is only a
    // name and is not created here.
    QString freshRoot() { return m_temp.filePath(QStringLiteral("root%1").arg(++m_counter)); }

private Q_SLOTS:
    void withoutFileTheFallbackComes()
    {
        const QString root = freshRoot();
        QCOMPARE(TaskSettings::load(root, fallback), fallback);
        // Loading with no file must not create the root folder as a side effect.
        QVERIFY(!files::exists(root));
    }

    void roundTripAndMigration()
    {
        // The parent folders do not exist, so save must create the whole path.
        const QString root = freshRoot() + QStringLiteral("/nested");
        fallback.save(root);
        const QByteArray written = test::readFile(TaskSettings::filePath(root));
        // The file is written as compact JSON on a single line.
        QVERIFY(!written.contains('\n'));
        // A default-constructed fallback means any match with the fallback values must have been
        // read from the file.
        QCOMPARE(TaskSettings::load(root, TaskSettings{}), fallback);

        // An existing file is left exactly as it is.
        TaskSettings::migrate(root, TaskSettings{});
        // Compared byte for byte, so even a rewrite with the same content would fail.
        QCOMPARE(test::readFile(TaskSettings::filePath(root)), written);

        const QString empty = freshRoot();
        // No file exists under this root, so migrate writes the given settings and a later load
        // returns them.
        TaskSettings::migrate(empty, fallback);
        QCOMPARE(TaskSettings::load(empty, TaskSettings{}), fallback);
    }

    void outputWithoutFormatIsPng()
    {
        const QString root = freshRoot();
        test::writeFile(TaskSettings::filePath(root),
                        "{\"parameters\":{\"scale\":8,\"style\":\"photo\",\"noise\":-1},\"output\":{\"quality\":0.5},\"x\":1}");
        const TaskSettings loaded = TaskSettings::load(root, fallback);
        QCOMPARE(loaded.parameters, Parameters(8, ImageStyle::photo, -1));
        // A missing format reads as png and a missing dpi300 reads as false, while the quality
        // from the file is kept.
        QCOMPARE(loaded.output, (OutputSettings{OutputFormat::png, 0.5, false}));
    }

    void unusableFilesFailAndStay_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString decoding = QStringLiteral("记录格式无效");
        const QByteArray parameters = "\"parameters\":{\"scale\":2,\"style\":\"photo\",\"noise\":0}";
        // Without an output object the file is rejected, even though a missing format inside
        // output is tolerated.
        QTest::newRow("only parameters") << "{" + parameters + "}" << decoding;
        QTest::newRow("output null") << "{" + parameters + ",\"output\":null}" << decoding;
        QTest::newRow("truncated") << "{" + parameters + ",\"output\":{" << decoding;
        QTest::newRow("array") << QByteArray("[]") << decoding;
        // A zero-byte file fails like malformed JSON; it is not treated as an absent file that
        // would yield the fallback.
        QTest::newRow("empty") << QByteArray() << decoding;
        // Scale 3 fails the parameter check with its own message instead of the decoding one.
        QTest::newRow("scale 3") << QByteArray("{\"parameters\":{\"scale\":3,\"style\":\"photo\",\"noise\":0},\"output\":{}}")
                                 << QStringLiteral("放大参数无效");
        QTest::newRow("quality 2") << "{" + parameters + ",\"output\":{\"quality\":2}}" << QStringLiteral("输出质量无效");
        QTest::newRow("unknown format") << "{" + parameters + ",\"output\":{\"format\":\"bmp\"}}" << decoding;
    }

    void unusableFilesFailAndStay()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString root = freshRoot();
        const QString path = TaskSettings::filePath(root);
        test::writeFile(path, bytes);
        const QString thrown = thrownMessage([&] { TaskSettings::load(root, fallback); });
        // Only the start is compared, so the thrown message may carry more detail after it.
        QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
        QCOMPARE(test::readFile(path), bytes);
        // The root may hold only the settings file, with no backup, temporary or renamed copy
        // beside it.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"last-task-settings.json"});
    }

    void savingChecksBeforeWriting()
    {
        const QString root = freshRoot();
        // Quality 1.2 is above the allowed range.
        const TaskSettings bad{Parameters(), OutputSettings{OutputFormat::png, 1.2, false}};
        QCOMPARE(thrownMessage([&] { bad.save(root); }), QStringLiteral("输出质量无效"));
        QCOMPARE(thrownMessage([&] { TaskSettings::migrate(root, bad); }), QStringLiteral("输出质量无效"));
        // Both calls throw before writing, so not even the root folder gets created.
        QVERIFY(!files::exists(root));

        // Writes that fail leave nothing behind.
        fallback.save(root);
        const QString blocked = freshRoot();
        // A plain file sits where the root folder should be, so save cannot create the folder
        // there or any folder below it.
        test::writeFile(blocked, "a file where the data root should be");
        QVERIFY_THROWS_EXCEPTION(FileSystemError, fallback.save(blocked));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, fallback.save(blocked + QStringLiteral("/below")));
        QVERIFY(QFile::remove(TaskSettings::filePath(root)));
        QVERIFY(QDir().mkdir(TaskSettings::filePath(root))); // a folder in the file's place
        QVERIFY_THROWS_EXCEPTION(FileSystemError, TaskSettings{}.save(root));
        // After the failed write only the folder that blocked it remains, with no temporary file
        // left next to it.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"last-task-settings.json"}));
    }
};

QTEST_GUILESS_MAIN(TaskSettingsTest)
#include "tst_taskSettings.moc"
