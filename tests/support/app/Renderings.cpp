/*
 * Gives rendering tests a repeatable look and stores the widgets they grab as PNGs.
 * prepareRenderings runs once before any row and addLookRows declares the data columns. For each
 * row, applyLook sets the look, then grabShown and saveRendering make the picture and store it
 * under the current data tag. restoreLook resets the look for whatever runs next.
 */
#include "Renderings.h"

#include "i18n/Localization.h"
#include "toolkit/Appearance.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/UIMotion.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace korvel::test {

QString renderingsFolder()
{
    // The folder lives in the build directory fixed at compile time. mkpath's result is not
    // checked here; prepareRenderings checks instead that the folder exists.
    const QString folder = QStringLiteral(KORVEL_BINARY_DIR "/renderings");
    QDir().mkpath(folder);
    return folder;
}

bool prepareRenderings(Clock &clock)
{
    UIMotion::setClock(&clock);
    MotionTicker::instance().setManual(true);
    DesktopSettings::instance().overrideReduceMotion(true);
    QApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    return QDir(renderingsFolder()).exists();
}

void restoreLook()
{
    Appearance::instance().setMode(Appearance::Mode::system);
    Localization::setLanguage(QStringLiteral("zh"));
}

void addLookRows(bool english)
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("language");
    QTest::newRow("light") << false << QStringLiteral("zh");
    QTest::newRow("dark") << true << QStringLiteral("zh");
    if (english)
        QTest::newRow("light-en") << false << QStringLiteral("en");
    QTest::newRow("light-ar") << false << QStringLiteral("ar");
    QTest::newRow("dark-ar") << true << QStringLiteral("ar");
}

void applyLook(bool dark, const QString &language)
{
    Appearance::instance().setMode(dark ? Appearance::Mode::dark : Appearance::Mode::light);
    Localization::setLanguage(language);
}

QImage grabShown(QWidget *widget)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        return {};
    // Deferred deletions are delivered first, so widgets waiting to be deleted are gone before the
    // remaining posted events run and the widget is grabbed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return widget->grab().toImage();
}

bool saveRendering(const QImage &image, const QString &name)
{
    // A null image writes nothing and returns false. For example, name "button" in row "dark-ar"
    // gives button-dark-ar.png in the folder.
    return !image.isNull() && image.save(renderingsFolder() + QLatin1Char('/') + name + QLatin1Char('-') +
                                         QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
}

bool colorsNear(const QColor &a, const QColor &b, int tolerance)
{
    // Alpha is not compared, only the three colour channels.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace korvel::test
