/*
 * Runs the packaging checks as outside processes. The desktop-entry and AppStream validators check
 * the entry and metainfo in the source tree, and a cmake install of the build tree into a
 * temporary prefix is then checked file by file. run() is how both tests start a program: it
 * merges stdout and stderr, so a failure message carries everything the tool printed.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel::test;

namespace {
// A status of -1 with empty output means the program did not finish in time or could not be
// started.
struct Run
{
    int status = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits at most 120000 ms (two minutes). A program that does not finish, or never starts,
    // gives the default Run.
    if (!process.waitForFinished(120000))
        return {};
    // The exit code counts only on a normal exit; a crash gives -1 but keeps the output.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The base name shared by the .desktop entry, the .metainfo.xml file and the icon.
const QString desktopId = QStringLiteral("app.korvel.Korvel");
} // namespace

class DesktopFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validatorsAcceptTheDesktopEntryAndMetainfo()
    {
        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        // A missing validator fails the test rather than skipping it.
        QVERIFY2(!validate.isEmpty() && !appstream.isEmpty(), "scripts/install-deps installs both validators");

        const Run entry = run(validate, {sourcePath(QStringLiteral("resources/") + desktopId + QStringLiteral(".desktop"))});
        // Any output that contains "error" fails the test even when the status is 0.
        QVERIFY2(entry.status == 0 && !entry.output.contains(QStringLiteral("error")), qPrintable(entry.output));
        // With --no-net, appstreamcli validates without reaching the network.
        const Run metainfo = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             sourcePath(QStringLiteral("resources/") + desktopId + QStringLiteral(".metainfo.xml"))});
        QVERIFY2(metainfo.status == 0, qPrintable(metainfo.output));
    }

    // An installed tree: the command links to the program, which finds its
    // resources beside its folder; the desktop finds the entry, data and icon.
    void installedLayout()
    {
        QTemporaryDir stage;
        // KORVEL_BINARY_DIR comes from the build. The install lands in the temporary stage, which
        // is removed when the test ends.
        const Run install = run(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                                {QStringLiteral("--install"), QStringLiteral(KORVEL_BINARY_DIR), QStringLiteral("--prefix"),
                                 stage.path()});
        QVERIFY2(install.status == 0, qPrintable(install.output));
        const QDir root(stage.path());
        const QFileInfo command(root.filePath(QStringLiteral("bin/korvel")));
        QVERIFY(command.isSymLink());
        // Canonical paths are taken on both sides, so symlinks inside the temporary path itself do
        // not break the comparison.
        QCOMPARE(command.canonicalFilePath(), QFileInfo(root.filePath(QStringLiteral("lib/korvel/bin/Korvel"))).canonicalFilePath());
        QVERIFY(command.isExecutable());
        for (const QString &file : {QStringLiteral("lib/korvel/resources/brand.png"), QStringLiteral("lib/korvel/resources/strings.json"),
                                    QStringLiteral("lib/korvel/resources/icons/gearshape.svg"),
                                    QStringLiteral("lib/korvel/resources/AVIF/ferrox"), QStringLiteral("lib/korvel/resources/WebP/vellup"),
                                    QStringLiteral("lib/korvel/lib/korvel-imaging.so"),
                                    QStringLiteral("share/applications/") + desktopId + QStringLiteral(".desktop"),
                                    QStringLiteral("share/metainfo/") + desktopId + QStringLiteral(".metainfo.xml"),
                                    QStringLiteral("share/icons/hicolor/256x256/apps/") + desktopId + QStringLiteral(".png")})
            QVERIFY2(QFileInfo::exists(root.filePath(file)), qPrintable(file));
        // The desktop entry must appear only under share/applications, never among the program's
        // resources.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("lib/korvel/resources/") + desktopId + QStringLiteral(".desktop"))));
    }
};

// Needs no widgets, so it runs without a GUI application.
QTEST_GUILESS_MAIN(DesktopFilesTest)
#include "tst_desktop_files.moc"
