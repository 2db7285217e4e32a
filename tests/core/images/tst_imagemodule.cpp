// The image libraries live in a module the program opens on first use. A
// missing or broken module fails the image work with a clear message and
// never the program; the program itself does not load those libraries.

#include "ImageFixtures.h"
#include "TestSupport.h"

#include "foundation/Errors.h"
#include "images/ImageCodec.h"
#include "images/ImageFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
const QString missingText = QStringLiteral("图片处理组件缺失，请使用完整客户端");
}

class ImageModuleTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Runs first: nothing has loaded the module yet.
    void unusableModuleFailsTheWorkNotTheProgram_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("not a library") << true;
    }
    void unusableModuleFailsTheWorkNotTheProgram()
    {
        QFETCH(bool, exists);
        const QString module = m_dir.filePath(QStringLiteral("korvel-imaging.so"));
        if (exists)
            writeFile(module, "not a shared library");
        imageCodec::useModuleAt(module);

        const QString png = m_dir.filePath(QStringLiteral("in.png"));
        images::write(png, 8, 6);
        const QList<ImageTask> tasks = ImageFiles::importURLs({QUrl::fromLocalFile(png)}, m_dir.filePath(QStringLiteral("cache")));
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks[0].status, TaskStatus::failed);
        QCOMPARE(tasks[0].error, std::optional<QString>(missingText));

        const QString proposed = m_dir.filePath(QStringLiteral("out.jpg"));
        try {
            ImageFiles::prepareResult(png, proposed, OutputSettings{OutputFormat::jpg, 0.9, false});
            QFAIL("prepared without the image module");
        } catch (const KorvelError &error) {
            QCOMPARE(error.message(), missingText);
        }
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden), QStringList());
    }

    // The module beside the program's folder, as the program finds it.
    void moduleIsFoundBesideTheProgram()
    {
        imageCodec::useModuleAt(imageCodec::defaultPath());
        QVERIFY2(QFile::exists(imageCodec::defaultPath()), qPrintable(imageCodec::defaultPath()));
        const QString png = m_dir.filePath(QStringLiteral("ok.png"));
        images::write(png, 8, 6);
        const QList<ImageTask> tasks = ImageFiles::importURLs({QUrl::fromLocalFile(png)}, m_dir.filePath(QStringLiteral("cache")));
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks[0].status, TaskStatus::ready);
        QCOMPARE(tasks[0].width, 8);
        const QString prepared =
            ImageFiles::prepareResult(png, m_dir.filePath(QStringLiteral("out.jpg")), OutputSettings{OutputFormat::jpg, 0.9, false});
        QCOMPARE(ImageFiles::resultFormat(prepared), OutputFormat::jpg);
    }

    // The built program starts without libvips, QtPdf and libarchive.
    void programDoesNotLinkTheImageLibraries()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(KORVEL_BIN_DIR) + QStringLiteral("/Korvel")});
        QVERIFY(ldd.waitForFinished(60000));
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        QVERIFY2(libraries.contains(QStringLiteral("libQt6Widgets")), qPrintable(libraries));
        for (const char *name : {"libvips", "libQt6Pdf", "libarchive"})
            QVERIFY2(!libraries.contains(QLatin1String(name)), name);
    }
};

QTEST_GUILESS_MAIN(ImageModuleTest)
#include "tst_imagemodule.moc"
