#pragma once

#include <QByteArray>

#include <optional>
#include <utility>

// Byte-level rewriting of TIFF/EXIF blocks, so that a file can declare a density
// without its pixels being encoded again.
namespace korvel::EXIFMetadata {

// Returns the block with XResolution and YResolution 300/1 and ResolutionUnit
// inch. The new IFD0 is appended at the end and the header points at it; no
// byte before it moves, so every offset in the kept entries stays valid. An
// optional "Exif\0\0" prefix is kept. Throws KorvelError "EXIF 数据无效".
QByteArray density300(const QByteArray &block);

// The orientation (1...8) recorded in IFD0 of a block (with or without the
// prefix); 1 when absent, out of range or unreadable. Never throws.
int orientation(const QByteArray &block);

// The density recorded in IFD0 (XResolution, YResolution, ResolutionUnit inch
// or centimetre) in pixels per inch; nothing when absent or unreadable.
std::optional<std::pair<double, double>> resolution(const QByteArray &block);

} // namespace korvel::EXIFMetadata
