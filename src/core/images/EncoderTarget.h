#pragma once

#include "model/ImageDensity.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvel {

// The file an encoder's bytes go to, fixing the density in the encoded header on
// their way through. Encoders stamp a density of their own (a
// PNG pHYs chunk, a JPEG JFIF density) even when the image should declare none;
// this filter drops or rewrites it without a second pass over the file.
class EncoderTarget
{
public:
    enum class Kind { png, jpeg };

    // Creates the file (it must not exist). Throws KorvelError "无法写入结果目录".
    EncoderTarget(const QString &path, Kind kind, std::optional<ImageDensity> density);
    ~EncoderTarget();
    EncoderTarget(const EncoderTarget &) = delete;
    EncoderTarget &operator=(const EncoderTarget &) = delete;

    // The next bytes of the encoded image, in order (the encoder's sink). False
    // once anything failed: the encoder stops.
    bool write(const char *data, qint64 length);
    // After the save: whether every byte reached the file.
    bool finish();

private:
    bool accept(const char *data, qint64 length);
    bool emit(const char *data, qint64 length);
    bool filterPng(const char *data, qint64 length);
    bool filterJpeg(const char *data, qint64 length);

    int m_fd = -1;
    Kind m_kind;
    std::optional<ImageDensity> m_density;
    bool m_failed = false;

    // Header filtering state: bytes held back until a whole unit is seen.
    QByteArray m_held;
    bool m_passAll = false;
    bool m_signatureDone = false;
};

} // namespace korvel
