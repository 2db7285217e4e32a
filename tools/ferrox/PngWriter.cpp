#include "PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace korvel::ferrox {

namespace {

// libpng reports through these; the program's only output is its exit status,
// so messages are dropped and errors unwind to the setjmp point.
void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

int colorType(bool hasAlpha)
{
    return hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

class WriteStruct
{
public:
    WriteStruct()
        : m_png(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning)),
          m_info(m_png ? png_create_info_struct(m_png) : nullptr)
    {
    }
    ~WriteStruct() { png_destroy_write_struct(m_png ? &m_png : nullptr, m_info ? &m_info : nullptr); }
    WriteStruct(const WriteStruct &) = delete;
    WriteStruct &operator=(const WriteStruct &) = delete;

    bool valid() const { return m_png && m_info; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png;
    png_infop m_info;
};

bool trySetProfile(png_structp png, png_infop info, const std::vector<std::uint8_t> &icc)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    return png_get_valid(png, info, PNG_INFO_iCCP) != 0;
}

bool writeRows(png_structp png, png_infop info, std::FILE *file, const PngImage &image, bool withProfile)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // zlib's fast level: on photographic pixels its lazy matching at the default
    // level costs about twice the time for a file a few percent smaller, and this
    // file is an intermediate that the import waits for.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, image.width, image.height, 8, colorType(image.hasAlpha), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (withProfile)
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, image.icc.data(),
                     png_uint_32(image.icc.size()));
    else
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels + std::size_t(y) * image.rowBytes);
    png_write_end(png, info);
    return true;
}

} // namespace

bool iccProfileUsable(const std::vector<std::uint8_t> &icc, bool hasAlpha)
{
    if (icc.empty() || icc.size() > PNG_UINT_31_MAX)
        return false;
    // A rejected profile marks the colour space of its info struct invalid for
    // good (an sRGB chunk could no longer be set on it), so the profile is tried
    // on a scratch pair first, exactly as strict as the real write: a profile
    // libpng only warns about here (PCS illuminant not D50, rendering intent
    // out of range, unknown profile class) would end the real write.
    WriteStruct scratch;
    if (!scratch.valid())
        return false;
    if (setjmp(png_jmpbuf(scratch.png())))
        return false;
    png_set_IHDR(scratch.png(), scratch.info(), 1, 1, 8, colorType(hasAlpha), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    return trySetProfile(scratch.png(), scratch.info(), icc);
}

bool writePng(const char *path, const PngImage &image)
{
    if (!image.pixels || image.width == 0 || image.height == 0 || image.width > PNG_UINT_31_MAX ||
        image.height > PNG_UINT_31_MAX)
        return false;
    const bool withProfile = iccProfileUsable(image.icc, image.hasAlpha);
    std::FILE *file = std::fopen(path, "wb");
    if (!file)
        return false;
    bool written = false;
    {
        WriteStruct writer;
        written = writer.valid() && writeRows(writer.png(), writer.info(), file, image, withProfile);
    }
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace korvel::ferrox
