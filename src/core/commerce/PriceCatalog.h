#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace korvel {

// One paid plan of the comparison: its code, titles, prices and the nine
// feature texts ("label：value").
struct PricePlan
{
    QString goods;
    QString title;
    QString englishTitle;
    double cny = 0;
    double usd = 0;
    QStringList features;

    bool operator==(const PricePlan &) const = default;
};

// One cell of the comparison table: a text, or a yes/no mark.
class PriceCell
{
public:
    enum class Kind { text, yes, no };

    static PriceCell text(QString value) { return PriceCell(Kind::text, std::move(value)); }
    static PriceCell yes() { return PriceCell(Kind::yes, {}); }
    static PriceCell no() { return PriceCell(Kind::no, {}); }

    Kind kind() const { return m_kind; }
    const QString &textValue() const { return m_text; }
    // The text itself, "✓" or "×".
    QString display() const;

    bool operator==(const PriceCell &) const = default;

private:
    PriceCell(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

// One column of the table: "free", "pro", "std" or "basic" with nine cells.
struct PriceColumn
{
    QString goods;
    QList<PriceCell> cells;

    // The first cell's text; "—" when it is a mark; empty without cells.
    QString duration() const;
    bool operator==(const PriceColumn &) const = default;
};

// The service's plans and comparison table ("conf"), read strictly: a document
// that is not exactly of the expected shape is refused with a KorvelError.
class PriceCatalog
{
public:
    // Throws KorvelError with one of four messages.
    PriceCatalog(const QJsonObject &json, const QString &language);

    const QList<PricePlan> &plans() const { return m_plans; }       // basic, std, pro
    const QStringList &labels() const { return m_labels; }          // the nine row labels
    const QList<PriceColumn> &columns() const { return m_columns; } // free, pro, std, basic

    std::optional<PricePlan> plan(const QString &goods) const;
    std::optional<PriceColumn> column(const QString &goods) const;

    bool operator==(const PriceCatalog &) const = default;

private:
    QList<PricePlan> m_plans;
    QStringList m_labels;
    QList<PriceColumn> m_columns;
};

// The last good "conf" document, kept as "price-catalog.json" in the data root
// so the comparison page can show at once on the next visit.
namespace PriceCatalogCache {

inline constexpr const char *fileName = "price-catalog.json";

// Any failure (missing file, bad JSON, refused document) gives no catalog.
std::optional<PriceCatalog> load(const QString &path, const QString &language);
// Writes the object as compact JSON, replacing the file atomically; errors are ignored.
void save(const QJsonObject &json, const QString &path);
// Seconds since the file was last modified; absent when that cannot be read.
std::optional<double> age(const QString &path);
std::optional<double> age(const QString &path, double nowUnixSeconds);

} // namespace PriceCatalogCache

} // namespace korvel
