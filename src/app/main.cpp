// The program entry of the desktop application.

#include "AppInfo.h"
#include "shell/AppController.h"
#include "shell/InstanceGuard.h"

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

// Another copy holds the data folder and does not answer: say so on stderr
// (a start from a terminal) and in a small window (a start from the desktop),
// and leave the folder alone.
int refuse(const QString &root)
{
    korvel::Localization::setLanguage(korvel::Localization::defaultLanguage());
    const QString message = korvel::Localization::text(QString::fromUtf8(korvel::InstanceGuard::refusedMessage));
    std::fprintf(stderr, "Korvel: %s (%s)\n", qPrintable(message), qPrintable(QDir::toNativeSeparators(root)));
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
    switch (guard.claim(files)) {
    case korvel::InstanceGuard::Claim::handedOver:
        return 0;
    case korvel::InstanceGuard::Claim::refused:
        return refuse(root);
    case korvel::InstanceGuard::Claim::primary:
        break;
    }

    int status = 0;
    {
        // The service address comes from the build settings or KORVEL_SITE_URL.
        korvel::API api(korvel::ServiceSettings::siteUrl());
        korvel::AppController controller(api, root);
        guard.handOver = [&controller](const QList<QUrl> &handed) { return controller.openHandedFiles(handed); };
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.shutdown(); });
        controller.launch();
        controller.openFiles(files);
        status = QApplication::exec();
        guard.handOver = nullptr;
    }
    // What still sleeps on the clock (the update schedule, the polling loop)
    // wakes once more, finds its owner gone and ends.
    korvel::wakeSystemSleepers();
    return status;
}
