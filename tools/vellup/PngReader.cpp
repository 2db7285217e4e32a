/*
 * Reads a PNG with libpng into packed 8-bit RGB or RGBA rows. readPlainPng creates the libpng read
 * and info structs, which are freed on every return path, and passes them to decode. decode reads
 * the header, returns files that carry iCCP, cHRM or gAMA chunks as described, and returns sides
 * outside 1 to maxSide as tooLarge. It then sets transforms so that libpng writes rows straight
 * into pixels.bytes. Any libpng error jumps back to decode's setjmp and yields failed, and any
 * result but decoded leaves pixels empty.
 */
#include "PngReader.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace korvel::vellup {

namespace {

// libpng's error handler must not return; jumping to decode's setjmp turns every read error into
// failed and prints nothing.
void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Ignoring warnings keeps libpng silent.
void onWarning(png_structp, png_const_charp) {}

struct ReadStruct
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Passing null for a struct that was never created lets this run after a partial setup too.
    ~ReadStruct() { png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr); }
};

// Everything that setjmp's caller keeps across a longjmp lives outside it.
PngRead decode(png_structp png, png_infop info, std::FILE *file, int maxSide, Pixels &pixels,
               std::vector<png_bytep> &rows)
{
    if (setjmp(png_jmpbuf(png)))
        return PngRead::failed;
    png_init_io(png, file);
    // Lifts libpng's own width and height limits to the format's largest value, so only maxSide
    // bounds the size below.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    if (png_get_valid(png, info, PNG_INFO_iCCP) || png_get_valid(png, info, PNG_INFO_cHRM)
        || png_get_valid(png, info, PNG_INFO_gAMA))
        return PngRead::described;
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width < 1 || height < 1 || width > png_uint_32(maxSide) || height > png_uint_32(maxSide))
        return PngRead::tooLarge;

    const int colorType = png_get_color_type(png, info);
    // Alpha is decided before png_set_expand, because that transform turns a tRNS chunk into an
    // alpha channel.
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png); // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!alpha)
        png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // This check confirms that the transforms produced exactly the layout that stride() assumes.
    if (png_get_channels(png, info) != (alpha ? 4 : 3) || png_get_bit_depth(png, info) != 8)
        return PngRead::failed;

    pixels.width = int(width);
    pixels.height = int(height);
    pixels.alpha = alpha;
    // For example, a 10-pixel-wide image with alpha gets 40 bytes per row.
    pixels.bytes.resize(std::size_t(pixels.stride()) * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.bytes.data() + std::size_t(y) * std::size_t(pixels.stride());
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return PngRead::decoded;
}

} // namespace

PngRead readPlainPng(std::FILE *file, int maxSide, Pixels &pixels)
{
    ReadStruct reader;
    if (!reader.png || !reader.info)
        return PngRead::failed;
    std::vector<png_bytep> rows;
    const PngRead result = decode(reader.png, reader.info, file, maxSide, pixels, rows);
    // This clears anything a failed read left half-filled.
    if (result != PngRead::decoded)
        pixels = Pixels();
    return result;
}

} // namespace korvel::vellup
