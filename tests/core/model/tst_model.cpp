/*
 * Tests the model value types: the Parameters range checks and derived values, the raw text of
 * each enum, and ImageTask, OutputSettings, Preferences and Account as JSON. Each record type is
 * read with fromJson through json::ObjectReader and written with toJson. For the full fixture
 * objects toJson must give back exactly the object that was read, and optional members that are
 * absent must not appear in the output. Read failures throw an Error whose message starts with a
 * fixed text, and thrownMessage collects it for comparison. Also covered are the WebP size limit,
 * the rules for image density, the Preferences defaults, and how ServerDate parses the several
 * date forms the service sends.
 */
#include "foundation/Errors.h"
#include "foundation/Json.h"
#include "i18n/Localization.h"
#include "model/Account.h"
#include "model/AppVersion.h"
#include "model/ImageDensity.h"
#include "model/ImageTask.h"
#include "model/OutputLimits.h"
#include "model/Preferences.h"
#include "model/ServerDate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace korvel;

namespace {
// Sets every member a task can have, including a non-ASCII name, percent-encoded addresses and a
// fractional created value, so a round trip has to keep each of them exactly.
QJsonObject fullTaskJson()
{
    return QJsonObject{
        {"id", "5E1F0C7A-1111-2222-3333-444455556666"},
        {"name", "猫 cat.png"},
        {"source", "file:///home/u/Pictures/%E7%8C%AB%20cat.png"},
        {"width", 640},
        {"height", 480},
        {"bytes", 123456},
        {"parameters", QJsonObject{{"scale", 4}, {"style", "art"}, {"noise", -1}}},
        {"output", QJsonObject{{"format", "webp"}, {"quality", 0.75}, {"dpi300", true}}},
        {"status", "complete"},
        {"origin", "online"},
        {"serverID", "srv-1"},
        {"result", "file:///data/results/A.png"},
        {"remoteResult", "https://cdn.example/r.png?sig=a%2Bb"},
        {"savedURL", "file:///home/u/out/cat_4x.webp"},
        {"autosaveEligible", false},
        {"created", 756543210.125},
        {"inHome", false},
        {"hiddenHistory", true},
        {"error", "失败: network"},
    };
}

// Leaves only the keys that taskReadFailures shows to be required, so this is the smallest object
// that still reads.
QJsonObject minimalTaskJson()
{
    QJsonObject object = fullTaskJson();
    for (const char *key : {"output", "serverID", "result", "remoteResult", "savedURL", "autosaveEligible", "error"})
        object.remove(QLatin1String(key));
    return object;
}

// Holds only the keys the reader requires; each optional preference member is left out.
QJsonObject preferencesJson()
{
    return QJsonObject{
        {"parameters", QJsonObject{{"scale", 8}, {"style", "photo"}, {"noise", 3}}},
        {"mode", "offline"},
        {"format", "jpg"},
        {"quality", 0.8},
        {"autosave", true},
        {"appearance", "dark"},
        {"language", "ru"},
        {"regionUS", true},
    };
}

// The message of the error a call throws, or "" when it does not throw.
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

class ModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows test the edges of the range: noise -1 and 3 are accepted while -2 and 4 are
    // rejected, and scales 3, 32 and 0 are rejected.
    void parametersValidation_data()
    {
        QTest::addColumn<qint64>("scale");
        QTest::addColumn<qint64>("noise");
        QTest::addColumn<bool>("valid");
        QTest::newRow("2/0") << qint64(2) << qint64(0) << true;
        QTest::newRow("16/3") << qint64(16) << qint64(3) << true;
        QTest::newRow("4/-1") << qint64(4) << qint64(-1) << true;
        QTest::newRow("scale 3") << qint64(3) << qint64(0) << false;
        QTest::newRow("scale 32") << qint64(32) << qint64(0) << false;
        QTest::newRow("scale 0") << qint64(0) << qint64(0) << false;
        QTest::newRow("noise -2") << qint64(2) << qint64(-2) << false;
        QTest::newRow("noise 4") << qint64(2) << qint64(4) << false;
                QTest::newRow("noise far") << qint64(2) << qint64(1000000) << false;
    }

    void parametersValidation()
    {
        QFETCH(qint64, scale);
        QFETCH(qint64, noise);
        QFETCH(bool, valid);
        // The constructor itself throws, so an invalid Parameters value can never be built.
        const QString message = thrownMessage([&] { Parameters(scale, ImageStyle::art, noise); });
        QCOMPARE(message, valid ? QString() : QStringLiteral("放大参数无效"));
        // Reading from JSON runs the same check.
        const QJsonObject object{{"scale", scale}, {"style", "art"}, {"noise", noise}};
        QCOMPARE(thrownMessage([&] { Parameters::fromJson(json::ObjectReader(object)); }),
                 valid ? QString() : QStringLiteral("放大参数无效"));
    }

    void parametersDerivedValues()
    {
        const Parameters defaults = Parameters::defaults();
        QCOMPARE(defaults.scale(), 2);
        QCOMPARE(defaults.style(), ImageStyle::photo);
        QCOMPARE(defaults.noise(), 0);
        QCOMPARE(Parameters(), defaults);
        // Each pair maps a scale to its expected pass count, which is the base-2 logarithm: 2
        // gives 1, 4 gives 2, 8 gives 3 and 16 gives 4. onlineScale follows the same mapping.
        const QList<std::pair<qint64, qint64>> passes = {{2, 1}, {4, 2}, {8, 3}, {16, 4}};
        for (const auto &[scale, expected] : passes) {
            const Parameters p(scale, ImageStyle::photo, 0);
            QCOMPARE(p.passes(), expected);
            QCOMPARE(p.onlineScale(), expected);
            // Only scale 16 costs two credits; every smaller scale costs one.
            QCOMPARE(p.onlineCredits(), scale == 16 ? 2 : 1);
        }
        QVERIFY(Parameters(2, ImageStyle::photo, 0) != Parameters(2, ImageStyle::art, 0));
    }

    void caseTexts()
    {
        // Converting each status to its raw text and back must give the same status, so no two
        // statuses share a text.
        QCOMPARE(allCases<TaskStatus>().size(), 10);
        for (TaskStatus status : allCases<TaskStatus>())
            QCOMPARE(fromRawValue<TaskStatus>(rawValue(status)), status);
        QStringList active;
        for (TaskStatus status : allCases<TaskStatus>())
            if (isActive(status))
                active << rawValue(status);
        // The list is built in allCases order, so this also pins the order of the statuses that
        // count as active.
        QCOMPARE(active, QStringList({"waiting", "uploading", "submitting", "uncertain", "processing"}));
        QCOMPARE(title(TaskStatus::uncertain), QStringLiteral("待确认任务状态"));
        QCOMPARE(title(TaskStatus::cancelled), QStringLiteral("已取消"));
        // Raw texts are matched exactly: "Ready" differs from "ready" in case, and "jpeg" is not
        // an alias for jpg.
        QCOMPARE(fromRawValue<TaskStatus>(u"Ready"), std::nullopt);
        QCOMPARE(fromRawValue<OutputFormat>(u"jpeg"), std::nullopt);
        // ProcessingMode does not accept "smart" itself; Preferences maps that text to online when
        // it reads it, as checked further down.
        QCOMPARE(fromRawValue<ProcessingMode>(u"smart"), std::nullopt);
        QCOMPARE(rawValue(FileCollisionPolicy::keepBoth), QStringLiteral("keepBoth"));
        QCOMPARE(allCases<OutputFormat>(),
                 QList<OutputFormat>({OutputFormat::original, OutputFormat::webp, OutputFormat::jpg, OutputFormat::png}));
        QCOMPARE(allCases<ImageStyle>(), QList<ImageStyle>({ImageStyle::photo, ImageStyle::art}));
    }

    void newTask()
    {
        const ImageTask task(QStringLiteral("a.png"), QUrl::fromLocalFile("/tmp/a.png"), 10, 20, 30, Timestamp{5.5});
        // A new task gets an id in upper-case hex, grouped 8-4-4-4-12.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(task.id).hasMatch());
        QCOMPARE(task.status, TaskStatus::ready);
        QCOMPARE(task.origin, TaskOrigin::local);
        QVERIFY(task.inHome);
        QVERIFY(!task.hiddenHistory);
        QCOMPARE(task.parameters, Parameters::defaults());
        QVERIFY(!task.output && !task.serverID && !task.result && !task.autosaveEligible && !task.error);
        QCOMPARE(task.created, Timestamp{5.5});
        // Built without a timestamp; two tasks with the same inputs must still get different ids.
        const ImageTask other(QStringLiteral("a.png"), QUrl::fromLocalFile("/tmp/a.png"), 10, 20, 30);
        QVERIFY(other.id != task.id);
    }

    void taskRoundTrip()
    {
        const QJsonObject full = fullTaskJson();
        const ImageTask task = ImageTask::fromJson(json::ObjectReader(full));
        // The percent-encoded source decodes to a local path that contains the CJK character and
        // the space.
        QCOMPARE(task.source.toLocalFile(), QStringLiteral("/home/u/Pictures/猫 cat.png"));
        QCOMPARE(task.output, (OutputSettings{OutputFormat::webp, 0.75, true}));
        QCOMPARE(task.created.sinceReference, 756543210.125);
        // The whole object must come back unchanged, including the fractional created value and
        // the encoded query in remoteResult.
        QCOMPARE(task.toJson(), full);

        const QJsonObject minimal = minimalTaskJson();
        const ImageTask bare = ImageTask::fromJson(json::ObjectReader(minimal));
        QVERIFY(!bare.output && !bare.serverID && !bare.result && !bare.remoteResult && !bare.savedURL
                && !bare.autosaveEligible && !bare.error);
        // Absent optional members are left out of the output and are not written as null.
        QCOMPARE(bare.toJson(), minimal);

        // Null optional members read as absent.
        QJsonObject nulls = minimal;
        for (const char *key : {"output", "serverID", "result", "remoteResult", "savedURL", "autosaveEligible", "error"})
            nulls.insert(QLatin1String(key), QJsonValue::Null);
        QCOMPARE(ImageTask::fromJson(json::ObjectReader(nulls)), bare);
    }

    void taskReadFailures_data()
    {
        QTest::addColumn<QString>("key");
        // An Undefined value tells taskReadFailures to remove the key instead of inserting it.
        QTest::addColumn<QJsonValue>("value"); // Undefined: the key is removed
        QTest::addColumn<QString>("message");
        const QString decoding = QStringLiteral("记录格式无效");
        for (const char *key : {"id", "name", "source", "width", "height", "bytes", "parameters", "status", "origin",
                                "created", "inHome", "hiddenHistory"})
            QTest::addRow("missing %s", key) << QString::fromLatin1(key) << QJsonValue(QJsonValue::Undefined) << decoding;
        QTest::newRow("unknown status") << "status" << QJsonValue("done") << decoding;
        QTest::newRow("unknown origin") << "origin" << QJsonValue("cloud") << decoding;
        QTest::newRow("width as text") << "width" << QJsonValue("640") << decoding;
        // A fractional width is rejected rather than rounded.
        QTest::newRow("width fraction") << "width" << QJsonValue(640.5) << decoding;
        QTest::newRow("created as text") << "created" << QJsonValue("2024") << decoding;
        QTest::newRow("inHome as number") << "inHome" << QJsonValue(1) << decoding;
        QTest::newRow("source not an address") << "source" << QJsonValue("no scheme") << decoding;
        // An empty text is not accepted as an address for result.
        QTest::newRow("result not an address") << "result" << QJsonValue("") << decoding;
        // The object decodes, but scale 12 fails the parameter check, so the parameter message is
        // expected instead of the decoding one.
        QTest::newRow("scale 12") << "parameters" << QJsonValue(QJsonObject{{"scale", 12}, {"style", "photo"}, {"noise", 0}})
                                  << QStringLiteral("放大参数无效");
        QTest::newRow("unknown style") << "parameters"
                                       << QJsonValue(QJsonObject{{"scale", 2}, {"style", "anime"}, {"noise", 0}}) << decoding;
        QTest::newRow("output quality 2") << "output" << QJsonValue(QJsonObject{{"quality", 2}})
                                          << QStringLiteral("输出质量无效");
    }

    void taskReadFailures()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject object = fullTaskJson();
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        const QString thrown = thrownMessage([&] { ImageTask::fromJson(json::ObjectReader(object)); });
        QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
    }

    // Missing or null members take defaults (png, 0.9, false), but a member with the wrong type or
    // an out-of-range value makes the read fail. An empty format in the data marks a row where the
    // read must throw.
    void outputSettingsTolerantReader_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("format"); // "" when the read fails
        QTest::addColumn<double>("quality");
        QTest::addColumn<bool>("dpi300");
        QTest::newRow("empty") << QJsonObject{} << "png" << 0.9 << false;
        QTest::newRow("nulls") << QJsonObject{{"format", QJsonValue::Null}, {"quality", QJsonValue::Null}} << "png" << 0.9 << false;
        QTest::newRow("only original") << QJsonObject{{"format", "original"}} << "original" << 0.9 << false;
        QTest::newRow("all") << QJsonObject{{"format", "jpg"}, {"quality", 1}, {"dpi300", true}} << "jpg" << 1.0 << true;
        // Quality 0 is the inclusive lower bound.
        QTest::newRow("quality 0") << QJsonObject{{"quality", 0}} << "png" << 0.0 << false;
        QTest::newRow("unknown format") << QJsonObject{{"format", "gif"}} << "" << 0.0 << false;
        QTest::newRow("quality text") << QJsonObject{{"quality", "0.5"}} << "" << 0.0 << false;
        // The upper bound is exactly 1, so even a tiny amount above it is rejected.
        QTest::newRow("quality above 1") << QJsonObject{{"quality", 1.0000001}} << "" << 0.0 << false;
        QTest::newRow("quality negative") << QJsonObject{{"quality", -0.1}} << "" << 0.0 << false;
        QTest::newRow("dpi as number") << QJsonObject{{"dpi300", 1}} << "" << 0.0 << false;
    }

    void outputSettingsTolerantReader()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, format);
        QFETCH(double, quality);
        QFETCH(bool, dpi300);
        if (format.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(Error, OutputSettings::fromJson(json::ObjectReader(object)));
            return;
        }
        const OutputSettings settings = OutputSettings::fromJson(json::ObjectReader(object));
        QCOMPARE(rawValue(settings.format), format);
        QCOMPARE(settings.quality, quality);
        QCOMPARE(settings.dpi300, dpi300);
        // A value that was read must also survive its own toJson and fromJson again.
        QCOMPARE(OutputSettings::fromJson(json::ObjectReader(settings.toJson())), settings);
    }

    void outputSettingsValidate()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Negative zero and tiny positive values pass, while -1e-300, NaN and both infinities
        // fail, so the range is 0 to 1 with both ends included.
        for (double good : {0.0, -0.0, 1e-300, 0.5, 1.0})
            OutputSettings{OutputFormat::png, good, false}.validate();
        for (double bad : {nan, inf, -inf, -0.1, 1.0000001, -1e-300}) {
            const QString message = thrownMessage([&] { OutputSettings{OutputFormat::png, bad, false}.validate(); });
            QCOMPARE(message, QStringLiteral("输出质量无效"));
        }
        // The default format is original, while a read with no format gives png, so these two
        // defaults are different values.
        QCOMPARE(OutputSettings::defaults(), (OutputSettings{OutputFormat::original, 0.9, false}));
        QCOMPARE(OutputSettings::fromJson(json::ObjectReader(QJsonObject{{"quality", -0.0}})).quality, 0.0);
        QCOMPARE(thrownMessage([&] { OutputSettings::fromJson(json::ObjectReader(QJsonObject{{"quality", 1.5}})); }),
                 QStringLiteral("输出质量无效"));
    }

    void webPLimit_data()
    {
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<qint64>("scale");
        QTest::addColumn<bool>("exceeds");
        // 4096 times 4 is 16384, one over the 16383 limit; 4095 times 4 is 16380 and passes.
        QTest::newRow("4096x2048 x4") << qint64(4096) << qint64(2048) << qint64(4) << true;
        QTest::newRow("4095x2048 x4") << qint64(4095) << qint64(2048) << qint64(4) << false;
        // 1024 times 16 is 16384 and exceeds, so the longer side decides even though 1023 times 16
        // (16368) would pass.
        QTest::newRow("1024x1023 x16") << qint64(1024) << qint64(1023) << qint64(16) << true;
        QTest::newRow("exactly 16383") << qint64(16383) << qint64(1) << qint64(1) << false;
        QTest::newRow("tall") << qint64(1) << qint64(8192) << qint64(2) << true;
        // Multiplying the largest qint64 by 16 must count as exceeding the limit instead of
        // wrapping to a small value.
        QTest::newRow("overflowing side") << std::numeric_limits<qint64>::max() << qint64(1) << qint64(16) << true;
    }

    void webPLimit()
    {
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(qint64, scale);
        QFETCH(bool, exceeds);
        QCOMPARE(OutputLimits::exceedsWebP(width, height, scale), exceeds);
        // With no output settings the WebP check applies; with settings it applies only when the
        // format is webp, and every other format never exceeds.
        QCOMPARE(OutputLimits::exceedsWebP(width, height, scale, OutputSettings{OutputFormat::webp, 0.9, false}), exceeds);
        for (OutputFormat other : {OutputFormat::png, OutputFormat::jpg, OutputFormat::original})
            QVERIFY(!OutputLimits::exceedsWebP(width, height, scale, OutputSettings{other, 0.9, false}));
    }

    void webPMessageAndDensity()
    {
        // The message is passed through Localization::text, so it follows the active language.
        QCOMPARE(OutputLimits::webPMessage(), Localization::text(QStringLiteral("WebP 最大支持 16383 像素，请选择 PNG 或 JPG")));
        // A zero, negative or infinite density makes the value invalid; 72 by 72 is valid.
        QVERIFY(!(ImageDensity{300, 0}.valid()));
        QVERIFY(!(ImageDensity{-72, 72}.valid()));
        QVERIFY(!(ImageDensity{std::numeric_limits<double>::infinity(), 72}.valid()));
        QVERIFY((ImageDensity{72, 72}.valid()));
    }

    void preferencesReading()
    {
        const Preferences read = Preferences::fromJson(json::ObjectReader(preferencesJson()));
        QCOMPARE(read.parameters, Parameters(8, ImageStyle::photo, 3));
        QCOMPARE(read.mode, ProcessingMode::offline);
        QCOMPARE(read.format, OutputFormat::jpg);
        QCOMPARE(read.language, QStringLiteral("ru"));
        QVERIFY(!read.lastOutput && !read.outputDirectory && !read.collisionPolicy && !read.offlineParallelism
                && !read.windowWidth && !read.windowHeight && !read.skippedUpdate && !read.lastUpdateCheck);
        // Writing the record back gives the original object, with none of the unset optional
        // members added.
        QCOMPARE(read.toJson(), preferencesJson());

        // Every optional member set survives a round trip.
        Preferences full = read;
        full.lastOutput = OutputSettings{OutputFormat::webp, 0.5, true};
        full.outputDirectory = QUrl::fromLocalFile("/home/u/输出");
        full.collisionPolicy = FileCollisionPolicy::overwrite;
        full.offlineParallelism = 64;
        // The window width keeps its fractional part through the round trip.
        full.windowWidth = 1024.5;
        full.windowHeight = 700;
        full.skippedUpdate = QStringLiteral("0.3#4");
        full.lastUpdateCheck = 1.7e9 + 0.25;
        QCOMPARE(Preferences::fromJson(json::ObjectReader(full.toJson())), full);

        // The older mode text reads as online and is written back as online.
        QJsonObject smart = preferencesJson();
        smart.insert("mode", "smart");
        const Preferences fromSmart = Preferences::fromJson(json::ObjectReader(smart));
        QCOMPARE(fromSmart.mode, ProcessingMode::online);
        QCOMPARE(fromSmart.toJson().value("mode").toString(), QStringLiteral("online"));
    }

    void preferencesReadFailures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        const QString decoding = QStringLiteral("记录格式无效");
        for (const char *key : {"parameters", "mode", "format", "quality", "autosave", "appearance", "language", "regionUS"})
            QTest::addRow("missing %s", key) << QString::fromLatin1(key) << QJsonValue(QJsonValue::Undefined) << decoding;
        // An unknown mode text gets its own message, while a mode of the wrong JSON type gets the
        // general decoding message.
        QTest::newRow("mode unknown") << "mode" << QJsonValue("turbo") << QStringLiteral("处理模式无效");
        QTest::newRow("mode number") << "mode" << QJsonValue(1) << decoding;
        QTest::newRow("format unknown") << "format" << QJsonValue("gif") << decoding;
        QTest::newRow("policy unknown") << "collisionPolicy" << QJsonValue("replace") << decoding;
        QTest::newRow("lastOutput quality") << "lastOutput" << QJsonValue(QJsonObject{{"quality", -1}})
                                            << QStringLiteral("输出质量无效");
        QTest::newRow("parameters invalid") << "parameters"
                                            << QJsonValue(QJsonObject{{"scale", 3}, {"style", "photo"}, {"noise", 0}})
                                            << QStringLiteral("放大参数无效");
        // Parallelism must be a whole number.
        QTest::newRow("parallelism fraction") << "offlineParallelism" << QJsonValue(2.5) << decoding;
    }

    void preferencesReadFailures()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject object = preferencesJson();
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        const QString thrown = thrownMessage([&] { Preferences::fromJson(json::ObjectReader(object)); });
        QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
    }

    void preferencesDefaults()
    {
        const Preferences p;
        QCOMPARE(p.parameters, Parameters::defaults());
        QCOMPARE(p.mode, ProcessingMode::online);
        QCOMPARE(p.format, OutputFormat::original);
        QCOMPARE(p.quality, 0.9);
        QCOMPARE(p.appearance, QStringLiteral("system"));
        // Each new Preferences asks Localization for the language, so the provider set below
        // changes what later records get.
        QCOMPARE(p.language, Localization::defaultLanguage());
        // Each new record asks the system again.
        Localization::setPreferredLanguagesProvider([] { return QStringList{"xx-YY", "fr-FR", "de-DE"}; });
        // "xx-YY" is skipped and "fr-FR" becomes "fr", so the first supported entry wins and is
        // cut down to its base language.
        QCOMPARE(Preferences().language, QStringLiteral("fr"));
        Localization::setPreferredLanguagesProvider([] { return QStringList{"xx", "yy"}; });
        // When no entry is supported the language falls back to "en".
        QCOMPARE(Preferences().language, QStringLiteral("en"));
        // The provider is cleared again so that later tests see the system languages.
        Localization::setPreferredLanguagesProvider(nullptr);
        QVERIFY(!p.autosave && !p.regionUS);
        // Each pair is a stored value and the value used: no value gives 2, zero and negatives
        // give 1, and anything above 10 is capped at 10.
        const QList<std::pair<std::optional<qint64>, qint64>> parallelism = {
            {std::nullopt, 2}, {0, 1}, {-3, 1}, {1, 1}, {7, 7}, {10, 10}, {64, 10}};
        Preferences q;
        for (const auto &[stored, effective] : parallelism) {
            q.offlineParallelism = stored;
            QCOMPARE(q.offlineParallelismValue(), effective);
        }
    }

    void accountForms()
    {
        // The second plan has no next reset, which must be left out of the output instead of being
        // written as null.
        Account account(QStringLiteral("alice"), 100, 42,
                        {Plan{"p1", "pro", 100, 42, Timestamp{1000.5}, Timestamp{2000.25}, Timestamp{1500}},
                         Plan{"p2", "free", 10, 10, Timestamp{0}, Timestamp{1}, std::nullopt}},
                        Timestamp{777.125});
        QVERIFY(account.purchases.isEmpty());
        account.purchases = {Purchase{"o1", "pro", "2024-03-01 12:00:00", QUrl("https://site.example/receipt?id=o1")},
                             Purchase{"o2", "std", "", std::nullopt}};
        const QJsonObject object = account.toJson();
        QCOMPARE(Account::fromJson(json::ObjectReader(object)), account);
        const QJsonObject plan = object.value("plans").toArray().at(1).toObject();
        QVERIFY(!plan.contains("nextReset"));

        // Each of these keys is required; removing any one makes the read throw DecodingError.
        for (const char *key : {"plans", "purchases", "verifiedAt", "username"}) {
            QJsonObject broken = object;
            broken.remove(QLatin1String(key));
            QVERIFY_THROWS_EXCEPTION(DecodingError, Account::fromJson(json::ObjectReader(broken)));
        }
        QJsonObject badPlan = object;
        // A plan that has only an id fails to read, and the failure makes the whole account read
        // fail.
        badPlan.insert("plans", QJsonArray{QJsonObject{{"id", "x"}}});
        QVERIFY_THROWS_EXCEPTION(DecodingError, Account::fromJson(json::ObjectReader(badPlan)));

        Plan changed = account.plans.first();
        changed.remaining -= 1;
        QVERIFY(changed != account.plans.first());
        Account later = account;
        later.verifiedAt = Timestamp{9999};
        // sameReport ignores verifiedAt, but it does compare remain.
        QVERIFY(later.sameReport(account));
        later.remain = 1;
        QVERIFY(!later.sameReport(account));
    }

    void appVersion()
    {
        // Pins the version text and build number, and requires the user agent to be built from the
        // version text.
        QCOMPARE(QString(AppVersion::value), QStringLiteral("0.2"));
        QCOMPARE(AppVersion::build, 3);
        QCOMPARE(QString(AppVersion::userAgent), QStringLiteral("KorvelDesktop/0.2"));
    }

    void serverDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // "" for absent
        // Texts with a zone are converted to UTC, and texts with no zone in the space-separated
        // form are read at a fixed offset of +08:00.
        QTest::newRow("zulu") << "2024-03-01T08:30:00Z" << "2024-03-01T08:30:00Z";
        QTest::newRow("offset") << "2024-03-01T16:30:00+08:00" << "2024-03-01T08:30:00Z";
        QTest::newRow("negative offset") << "2024-03-01T03:30:00-05:00" << "2024-03-01T08:30:00Z";
        QTest::newRow("beijing time") << "2024-03-01 16:30:00" << "2024-03-01T08:30:00Z";
        // A date alone means midnight at +08:00, which is 16:00 UTC on the day before.
        QTest::newRow("beijing date") << "2024-03-01" << "2024-02-29T16:00:00Z";
        // Fractional seconds, other field orders, ISO text with no zone, an invalid month and
        // trailing text are all rejected rather than partly parsed.
        QTest::newRow("fraction") << "2024-03-01T08:30:00.250Z" << "";
        QTest::newRow("other order") << "01/03/2024" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("no zone") << "2024-03-01T08:30:00" << "";
        QTest::newRow("month 13") << "2024-13-01" << "";
        QTest::newRow("trailing text") << "2024-03-01 16:30:00 extra" << "";
    }

    void serverDates()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<Timestamp> parsed = ServerDate::parse(text);
        if (utc.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        // The expected value is built through Timestamp::fromDateTime, so both sides use the same
        // conversion.
        QCOMPARE(parsed->sinceReference, Timestamp::fromDateTime(QDateTime::fromString(utc, Qt::ISODate)).sinceReference);
    }

    // An absent text gives an absent timestamp instead of an error.
    void serverDateAbsent() { QVERIFY(!ServerDate::parse(std::nullopt)); }
};

QTEST_GUILESS_MAIN(ModelTest)
#include "tst_model.moc"
