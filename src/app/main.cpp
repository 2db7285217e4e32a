// The program entry of the desktop application.

#include "AppInfo.h"
#include "shell/AppController.h"

#include "foundation/Resources.h"
#include "service/API.h"
#include "service/ServiceSettings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

namespace {

// $XDG_DATA_HOME/Korvel; the folder is made by whoever first writes into it.
QString dataRoot()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QString::fromLatin1(korvel::app::applicationName));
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

    // The service address comes from the build settings or KORVEL_SITE_URL.
    korvel::API api(korvel::ServiceSettings::siteUrl());
    korvel::AppController controller(api, dataRoot());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.shutdown(); });
    controller.launch();

    // Files the desktop opened with the program ("Exec=korvel %F").
    QList<QUrl> files;
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        if (QFileInfo::exists(argument))
            files << QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
    controller.openFiles(files);
    return QApplication::exec();
}
