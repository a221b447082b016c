/*
 * Turns the raw items of a window icon property into a Base64 PNG string. best_image walks the
 * concatenated images and picks one; its pixels are unpacked to RGBA bytes, scaled by GdkPixbuf to
 * a square and copied into gapless rows. encode_png compresses those rows into memory and base64
 * makes text of the result. Each stage hands its own buffer to the next and nothing is kept
 * between calls; finding no image, or a failure in scaling or encoding, ends the chain with
 * nullopt.
 */
#include "platform/linux/ewmh_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace lorvo::platform::icon {
namespace {

// Keeps the arithmetic small: 4096 * 4096 is 16,777,216, so w * h cannot overflow, and the largest
// row of 4096 * 4 bytes fits the int that GdkPixbuf takes as stride.
constexpr unsigned long kMaxSide = 4096;

// libpng calls this with successive pieces of the file; the I/O pointer is the vector given to
// png_set_write_fn.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but a null callback would make libpng fall back to its own, which
// treats the I/O pointer as a FILE*.
void flush(png_structp) {}

struct Image {
  // Counted in items of the property, past the image's width and height.
  size_t offset = 0;  // of the first pixel
  unsigned long width = 0;
  unsigned long height = 0;
  unsigned long area() const { return width * height; }
};

std::optional<Image> best_image(const std::vector<unsigned long>& data, int size) {
  auto big_enough = [size](const Image& im) {
    return im.width >= static_cast<unsigned long>(size) &&
           im.height >= static_cast<unsigned long>(size);
  };
  std::optional<Image> best;
  for (size_t i = 0; i + 2 <= data.size();) {
    unsigned long w = data[i], h = data[i + 1];
    // The side limits are tested before w * h is computed, and the loop condition keeps the
    // subtraction from wrapping. A bad header ends the walk, since the next image's start is then
    // unknown; the best image so far still counts.
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || data.size() - i - 2 < w * h) break;
    Image image{i + 2, w, h};
    // For size 128 and square images of 16, 256, 128 and 64: 16 is taken first, 256 replaces it as
    // big enough, 128 wins with the smaller area, and 64 is passed over. Strict comparisons keep
    // the earlier of two equal areas.
    bool better = !best ||
                  (big_enough(image) && (!big_enough(*best) || image.area() < best->area())) ||
                  (!big_enough(image) && !big_enough(*best) && image.area() > best->area());
    if (better) best = image;
    i += 2 + w * h;
  }
  return best;
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_png(int width, int height,
                                               const std::vector<uint8_t>& rgba) {
  // The row pointers below rely on this exact size: a 2 x 3 image needs 24 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
    return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4);
  // libpng reports errors by longjmp; nothing with a destructor is created
  // between here and the end of the encoding.
  if (setjmp(png_jmpbuf(png))) {
    // A failing libpng call below lands here; the partly written `out` is dropped.
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  // GLib allocates the string, so it is copied and then released with g_free.
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string out = encoded ? encoded : "";
  g_free(encoded);
  return out;
}

std::optional<std::string> png_base64_from_net_wm_icon(const std::vector<unsigned long>& data,
                                                       int size) {
  auto image = best_image(data, size);
  if (!image) return std::nullopt;
  // Each item holds one ARGB pixel in its low 32 bits.
  std::vector<uint8_t> source(image->area() * 4);
  for (size_t p = 0; p < image->area(); ++p) {
    // The cast drops the upper half of a 64-bit long. 0x80FF4000 becomes the bytes FF 40 00 80:
    // red, green, blue, alpha.
    auto argb = static_cast<uint32_t>(data[image->offset + p]);
    source[p * 4 + 0] = (argb >> 16) & 0xFF;
    source[p * 4 + 1] = (argb >> 8) & 0xFF;
    source[p * 4 + 2] = argb & 0xFF;
    source[p * 4 + 3] = (argb >> 24) & 0xFF;
  }
  // The pixbuf borrows `source` without copying or freeing it, so the vector must outlive
  // `original`.
  GdkPixbuf* original = gdk_pixbuf_new_from_data(
      source.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
      static_cast<int>(image->height), static_cast<int>(image->width * 4), nullptr, nullptr);
  if (!original) return std::nullopt;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(original);
  if (!scaled) return std::nullopt;
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
  const guchar* rows = gdk_pixbuf_read_pixels(scaled);
  int stride = gdk_pixbuf_get_rowstride(scaled);
  // GdkPixbuf may pad its rows, while encode_png expects none: at size 128, 512 bytes are taken
  // from each row whatever the stride.
  for (int y = 0; y < size; ++y)
    std::copy_n(rows + static_cast<size_t>(y) * stride, static_cast<size_t>(size) * 4,
                pixels.begin() + static_cast<size_t>(y) * size * 4);
  g_object_unref(scaled);
  auto png = encode_png(size, size, pixels);
  if (!png) return std::nullopt;
  return base64(*png);
}

}  // namespace lorvo::platform::icon
