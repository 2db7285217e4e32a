/*
 * Runs the ferrox program on one source and destination through CodecProcess::run and turns its
 * outcome into a plain return or a KorvelError.
 */
#include "AVIFTools.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Resources.h"

#include <QDir>

namespace korvel::AVIFTools {

QString directory()
{
    const QByteArray test = qgetenv("KORVEL_TEST_AVIF");
    // isNull rather than isEmpty, so a variable set to an empty value still replaces the resources
    // folder.
    if (!test.isNull())
        return QString::fromLocal8Bit(test);
    return resources::path(QStringLiteral("AVIF"));
}

void decode(const QString &source, const QString &destination, CodecProcess::Watchdog watchdog)
{
    const QString program = QDir(directory()).filePath(QStringLiteral("ferrox"));
    const CodecProcess::Outcome outcome = CodecProcess::run(program, {source, destination}, watchdog);
    switch (outcome) {
    case CodecProcess::Outcome::succeeded:
        return;
    case CodecProcess::Outcome::notStarted:
        throw KorvelError(QStringLiteral("AVIF 解码组件缺失，请使用完整客户端"));
    case CodecProcess::Outcome::failed:
        // A failed or stopped run may have left a partial file behind.
        files::removeQuietly(destination);
        throw KorvelError(QStringLiteral("无法解码 AVIF 图片"));
    }
}

} // namespace korvel::AVIFTools
