#pragma once

#include "CodecProcess.h"

#include <QString>

// Decoding AVIF through the bundled `ferrox` program.
namespace korvel::AVIFTools {

// The folder holding ferrox: $KORVEL_TEST_AVIF when set, else "AVIF" in the
// resources folder.
QString directory();

// Writes the upright PNG of the first frame of `source` to `destination`.
// Throws KorvelError "AVIF 解码组件缺失，请使用完整客户端" when ferrox cannot be
// started and "无法解码 AVIF 图片" when it fails or is stopped by the watchdog
// (the destination is removed then); FileSystemError when no log can be made.
void decode(const QString &source, const QString &destination,
            CodecProcess::Watchdog watchdog = CodecProcess::Watchdog{});

} // namespace korvel::AVIFTools
