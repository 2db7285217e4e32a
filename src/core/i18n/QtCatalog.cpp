#include "QtCatalog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include <array>
#include <utility>

namespace korvel::QtCatalog {

namespace {

// Our codes are not ISO's ("jp", "tw"); Portuguese is Brazil's, as the
// interface's own locale is.
constexpr std::array<std::pair<const char *, const char *>, 13> kCatalogs = {{
    {"zh", "qtbase_zh_CN"},
    {"tw", "qtbase_zh_TW"},
    {"jp", "qtbase_ja"},
    {"ru", "qtbase_ru"},
    {"tr", "qtbase_tr"},
    {"de", "qtbase_de"},
    {"ar", "qtbase_ar"},
    {"es", "qtbase_es"},
    {"pt", "qtbase_pt_BR"},
    {"fr", "qtbase_fr"},
    {"ko", "qtbase_ko"},
    {"it", "qtbase_it"},
    {"pl", "qtbase_pl"},
}};

// Qt's Arabic catalog also says "right to left" (QT_LAYOUT_DIRECTION), which
// would turn the whole application around; the interface reverses its own
// horizontal stacks instead, so that one entry is left out.
class QtTextsTranslator final : public QTranslator
{
public:
    using QTranslator::QTranslator;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override
    {
        if (qstrcmp(sourceText, "QT_LAYOUT_DIRECTION") == 0)
            return {};
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

struct Installed
{
    QPointer<QTranslator> translator;
    QString name;
};

Installed &installed()
{
    static Installed slot;
    return slot;
}

} // namespace

QString name(const QString &code)
{
    for (const auto &[language, catalog] : kCatalogs) {
        if (code == QLatin1String(language))
            return QString::fromLatin1(catalog);
    }
    return {};
}

QString folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void apply(const QString &code)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    Installed &slot = installed();
    const QString wanted = name(code);
    // The translator belongs to the application: a new application starts
    // without one.
    const QString inPlace = slot.translator ? slot.name : QString();
    if (wanted == inPlace)
        return;
    if (slot.translator) {
        QCoreApplication::removeTranslator(slot.translator);
        delete slot.translator;
    }
    slot.name.clear();
    if (wanted.isEmpty())
        return;
    auto *translator = new QtTextsTranslator(app);
    if (!translator->load(wanted, folder())) {
        // Not installed here: Qt's texts stay English.
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    slot.translator = translator;
    slot.name = wanted;
}

} // namespace korvel::QtCatalog
