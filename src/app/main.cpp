// The program entry of the desktop application.

#include "AppInfo.h"
#include "shell/AppController.h"
#include "shell/InstanceGuard.h"
#include "shell/QuitSignals.h"

#include "foundation/SystemSleepers.h"
#include "foundation/Resources.h"
#include "i18n/Localization.h"
#include "service/API.h"
#include "service/ServiceSettings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>

namespace {

// $XDG_DATA_HOME/Korvel; the folder is made by whoever first writes into it.
QString dataRoot()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QString::fromLatin1(korvel::app::applicationName));
}

// Files the desktop opened with the program ("Exec=korvel %F").
QList<QUrl> argumentFiles()
{
    QList<QUrl> files;
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        if (QFileInfo::exists(argument))
            files << QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
    return files;
}

// This start can neither have the data folder nor hand its files over: say why
// on stderr (a start from a terminal) and in a small window (a start from the
// desktop), and leave the folder alone.
int refuse(const korvel::InstanceGuard &guard, korvel::InstanceGuard::Claim claim)
{
    korvel::Localization::setLanguage(korvel::Localization::defaultLanguage());
    const QString message = guard.message(claim);
    std::fprintf(stderr, "Korvel: %s\n", qPrintable(message));
    // No controller exists yet, so the box's own event loop cannot resume
    // anything half-done.
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(korvel::app::applicationName), message, QMessageBox::Ok);
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(korvel::app::applicationName));
    QApplication::setApplicationVersion(QStringLiteral("0.2"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(korvel::app::desktopId));
    // The window's close button asks before quitting; the controller decides.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(korvel::resources::path(QStringLiteral("app.korvel.Korvel.png"))));

    const QString root = dataRoot();
    const QList<QUrl> files = argumentFiles();
    // Declared before the controller, so the folder stays claimed until the
    // controller has saved and let go of everything.
    korvel::InstanceGuard guard(root);
    const korvel::InstanceGuard::Claim claim = guard.claim(files);
    if (claim == korvel::InstanceGuard::Claim::handedOver)
        return 0;
    if (claim != korvel::InstanceGuard::Claim::primary)
        return refuse(guard, claim);
    // From here on a request to end (logout, kill, Ctrl+C) is a quit; one that
    // comes before the event loop runs waits in the pipe until it does.
    korvel::QuitSignals quitSignals;

    int status = 0;
    {
        // The service address comes from the build settings or KORVEL_SITE_URL.
        korvel::API api(korvel::ServiceSettings::siteUrl());
        korvel::AppController controller(api, root);
        controller.takeHandOversFrom(guard);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.shutdown(); });
        QObject::connect(&quitSignals, &korvel::QuitSignals::received, &controller,
                         [&controller] { controller.quitWithoutAsking(); });
        controller.launch();
        controller.openFiles(files);
        status = QApplication::exec();
    }
    // What still sleeps on the clock (the update schedule, the polling loop)
    // wakes once more, finds its owner gone and ends.
    korvel::wakeSystemSleepers();
    return status;
}
