#pragma once

#include <QString>

namespace korvel::engineArchive {

// Unpacks a ZIP archive into an existing folder. Only plain files and folders
// under the folder are written: an entry with an absolute path, a ".."
// component, a link (symbolic or hard) or any other special type refuses the
// whole archive with KorvelError "解压失败，请重试", as does a damaged archive.
// macOS resource-fork leftovers ("__MACOSX/" and "._*") are skipped. What was
// written before a refusal stays inside the folder; the caller discards it.
void unpack(const QString &archivePath, const QString &folder);

} // namespace korvel::engineArchive
