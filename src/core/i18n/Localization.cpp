#include "Localization.h"

// Minimal lookup; the catalog-backed implementation replaces this file.

namespace korvel::Localization {

namespace {
std::function<QStringList()> &provider()
{
    static std::function<QStringList()> p;
    return p;
}
QString &currentCode()
{
    static QString code = QStringLiteral("zh");
    return code;
}
} // namespace

const QList<Language> &languages()
{
    static const QList<Language> list = {{QStringLiteral("zh"), QStringLiteral("简体中文")}};
    return list;
}

const QSet<QString> &supported()
{
    static const QSet<QString> set = {QStringLiteral("zh")};
    return set;
}

QString current() { return currentCode(); }
void setLanguage(const QString &code) { currentCode() = normalize(code); }
QString normalize(const QString &code) { return code.trimmed().toLower(); }
bool isRightToLeft(const QString &code) { return normalize(code) == QLatin1String("ar"); }
QLocale locale() { return QLocale(QStringLiteral("zh_CN")); }
QString defaultLanguage() { return QStringLiteral("en"); }

QString text(const QString &source, const QStringList &args)
{
    QString result = source;
    for (qsizetype i = 0; i < args.size(); ++i)
        result.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), args[i]);
    return result;
}

void setPreferredLanguagesProvider(std::function<QStringList()> p) { provider() = std::move(p); }

} // namespace korvel::Localization
