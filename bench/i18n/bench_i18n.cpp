// Text lookup costs with a catalog of the application's size: a key hit, a
// composed text found through the placeholder patterns, and the worst case,
// a Chinese text that fits no pattern (every pattern is tried).
#include "i18n/Catalog.h"
#include "i18n/Localization.h"
#include "i18n/PatternTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace korvel;

namespace {

// The catalog holds 1,500 plain keys and 400 keys that carry the placeholders {0} and {1}, so
// 1,900 entries in all.
constexpr int kPlainKeys = 1500;
constexpr int kPlaceholderKeys = 400;

QByteArray syntheticCatalog()
{
    QJsonObject strings;
    // For each key, every language that Localization::languages() lists gets the text code + ':' +
    // key. A lookup in French therefore returns "fr:" followed by the key, and the result shows
    // which language answered.
    auto add = [&](const QString &key) {
        QJsonObject entry;
        for (const auto &language : Localization::languages())
            entry.insert(language.code, language.code + QLatin1Char(':') + key);
        strings.insert(key, entry);
    };
    for (int i = 0; i < kPlainKeys; ++i)
        add(QStringLiteral("普通文字第%1条，用于界面显示").arg(i));
    for (int i = 0; i < kPlaceholderKeys; ++i)
        add(QStringLiteral("操作%1失败：{0}（代码 {1}）").arg(i));
    QJsonObject root;
    // Only "strings" is filled; "languages" and "order" are written as an empty object and an
    // empty array.
    root.insert(QStringLiteral("languages"), QJsonObject{});
    root.insert(QStringLiteral("order"), QJsonArray{});
    root.insert(QStringLiteral("strings"), strings);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray &catalogBytes()
{
    // This function-local static is built on the first call. main's file write and every
    // BM_LoadAndBuildPatterns iteration then reuse the same bytes.
    static QByteArray bytes = syntheticCatalog();
    return bytes;
}

void BM_LoadAndBuildPatterns(benchmark::State &state)
{
    for (auto _ : state) {
        // Each iteration decodes the catalog and builds the patterns from scratch. Passing
        // keys().size() to DoNotOptimize keeps that work from being optimised away.
        const i18n::Catalog catalog = i18n::Catalog::decode(catalogBytes());
        const i18n::PatternTranslator patterns(&catalog);
        benchmark::DoNotOptimize(patterns.keys().size());
    }
}
BENCHMARK(BM_LoadAndBuildPatterns)->Unit(benchmark::kMillisecond);

void BM_KeyLookup(benchmark::State &state)
{
    // Index 700 lies within 0..1499, so this text is a plain key and is found directly.
    const QString source = QStringLiteral("普通文字第700条，用于界面显示");
    for (auto _ : state)
        benchmark::DoNotOptimize(Localization::text(source));
}
BENCHMARK(BM_KeyLookup);

void BM_ComposedTextThroughPatterns(benchmark::State &state)
{
    // This text fits placeholder key 5: {0} is plain text 3 and {1} is 42.
    const QString source = QStringLiteral("操作5失败：普通文字第3条，用于界面显示（代码 42）");
    for (auto _ : state)
        benchmark::DoNotOptimize(Localization::text(source));
}
BENCHMARK(BM_ComposedTextThroughPatterns);

void BM_ChineseTextWithoutPattern(benchmark::State &state)
{
    const QString source = QStringLiteral("这段文字不在目录中，也不符合任何模式");
    for (auto _ : state)
        benchmark::DoNotOptimize(Localization::text(source));
}
BENCHMARK(BM_ChineseTextWithoutPattern);

void BM_LatinTextWithoutPattern(benchmark::State &state)
{
    // This Latin text is not in the catalog.
    const QString source = QStringLiteral("connection refused by host");
    for (auto _ : state)
        benchmark::DoNotOptimize(Localization::text(source));
}
BENCHMARK(BM_LatinTextWithoutPattern);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("strings.json"));
    QFile file(path);
    // A failed open or a short write ends the program with 1 before any benchmark runs.
    if (!file.open(QIODevice::WriteOnly) || file.write(catalogBytes()) != catalogBytes().size())
        return 1;
    file.close();
    // The variable is set before the first lookup below, which loads the catalog; folder keeps the
    // file alive until main returns.
    qputenv("KORVEL_I18N_PATH", path.toUtf8());
    Localization::setLanguage(QStringLiteral("fr"));
    // The first lookup loads the catalog and builds the patterns.
    Localization::text(QStringLiteral("预热"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
