/*
 * Compresses an RGBA buffer to a PNG in memory: encode_rgba drives libpng, which hands each
 * finished piece to append, and the vector that collects them is returned only if no step failed.
 */
#include "platform/linux/ewmh_png.h"

#include <png.h>

#include <csetjmp>

namespace lorvo::platform::png {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Must be present though empty: given null, libpng would use its default flush on the vector as if
// it were a FILE*.
void flush(png_structp) {}

}  // namespace

std::optional<std::vector<uint8_t>> encode_rgba(int width, int height, const std::vector<uint8_t>& rgba) {
  // Checked first because the row pointers are computed from width and height alone.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  // Points into `rgba` without copying pixels; row y starts at byte y * width * 4.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4);
  // libpng reports errors by longjmp; nothing with a destructor is created
  // between here and the end of the encoding.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  // The I/O pointer is what append gets back from png_get_io_ptr.
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace lorvo::platform::png
