#include "formats/png_image.h"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "platform/files.h"

namespace hw {
namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

Ctx new_ctx(int flags) {
  Ctx ctx(spng_ctx_new(flags));
  if (!ctx) throw Error("cannot create a PNG context: out of memory");
  return ctx;
}

// Decodes whatever source `ctx` was given. spng's default limits allow any
// size that PNG itself allows, so nothing needs lifting.
RgbImage decode(spng_ctx* ctx, std::string_view what) {
  auto fail = [&](int rc) {
    return FormatError(std::string(what) + " is not a readable PNG: " + spng_strerror(rc));
  };
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr)) throw fail(rc);
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size)) throw fail(rc);
  RgbImage image(ihdr.width, ihdr.height);
  if (size != image.pixels().size()) throw FormatError(std::string(what) + ": unexpected size");
  if (int rc = spng_decode_image(ctx, image.pixel(0, 0), size, SPNG_FMT_RGB8, 0)) {
    throw fail(rc);
  }
  return image;
}

// Saving speed over size: zlib's default level with every row's filter
// chosen adaptively took 3.7-3.9 s for a 1804 x 24000 page. Level 2 with the
// Up filter for every row saves such a canvas in 0.3-0.7 s, and the file of
// a page (text on light and dark bands, photographs; a real capture of a
// page of tables and thumbnails) grew by 7-21% (bench/stitch). Level 3 was
// 40% slower for 3% less; level 4, at 1.5 s, the first within 5%. The Sub
// filter is 2% smaller on those pages and twice the size on a pattern of
// diagonals, so Up it is.
constexpr int kCompressionLevel = 2;
constexpr int kFilterChoice = SPNG_FILTER_CHOICE_UP;

void set_header(spng_ctx* ctx, const RgbImage& image, bool small = false) {
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, small ? 9 : kCompressionLevel);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, small ? SPNG_FILTER_CHOICE_ALL : kFilterChoice);
  spng_ihdr ihdr{};
  ihdr.width = image.width();
  ihdr.height = image.height();
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx, &ihdr)) {
    throw FormatError(std::string("cannot encode a PNG of ") + std::to_string(image.width()) + "x" +
                      std::to_string(image.height()) + ": " + spng_strerror(rc));
  }
}

}  // namespace

RgbImage::RgbImage(uint32_t width, uint32_t height)
    : width_(width), height_(height), pixels_(size_t{width} * height * 3) {}

void RgbImage::paste(const RgbImage& src, long long x, long long y) {
  long long x0 = std::max(0LL, x), y0 = std::max(0LL, y);
  long long x1 = std::min<long long>(width_, x + src.width_);
  long long y1 = std::min<long long>(height_, y + src.height_);
  if (x0 >= x1 || y0 >= y1) return;
  size_t row_bytes = static_cast<size_t>(x1 - x0) * 3;
  for (long long row = y0; row < y1; ++row) {
    const uint8_t* from = src.pixel(static_cast<uint32_t>(x0 - x), static_cast<uint32_t>(row - y));
    std::memcpy(pixel(static_cast<uint32_t>(x0), static_cast<uint32_t>(row)), from, row_bytes);
  }
}

void RgbImage::grow(uint32_t height) {
  if (height <= height_) return;
  pixels_.resize(size_t{width_} * height * 3);
  height_ = height;
}

void RgbImage::cut(uint32_t height) {
  if (height >= height_) return;
  pixels_.resize(size_t{width_} * height * 3);
  height_ = height;
}

RgbImage RgbImage::decode_png(std::string_view bytes, std::string_view what) {
  Ctx ctx = new_ctx(0);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  return decode(ctx.get(), what);
}

RgbImage RgbImage::read_png(const std::string& path) {
  File f(open_file(utf8_path(path), "rb"));
  if (!f) throw FileError("cannot open " + path + ": " + strerror(errno));
  Ctx ctx = new_ctx(0);
  spng_set_png_file(ctx.get(), f.get());
  return decode(ctx.get(), path);
}

std::string RgbImage::encode_png() const {
  Ctx ctx = new_ctx(SPNG_CTX_ENCODER);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  set_header(ctx.get(), *this);
  if (int rc = spng_encode_image(ctx.get(), pixels_.data(), pixels_.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE)) {
    throw FormatError(std::string("cannot encode a PNG: ") + spng_strerror(rc));
  }
  size_t len = 0;
  int rc = 0;
  std::unique_ptr<void, decltype(&free)> buf(spng_get_png_buffer(ctx.get(), &len, &rc), free);
  if (!buf) throw FormatError(std::string("cannot encode a PNG: ") + spng_strerror(rc));
  return std::string(static_cast<const char*>(buf.get()), len);
}

RgbImage RgbImage::read_png_top(const std::string& path, uint32_t rows) {
  File f(open_file(utf8_path(path), "rb"));
  if (!f) throw FileError("cannot open " + path + ": " + strerror(errno));
  Ctx ctx = new_ctx(0);
  spng_set_png_file(ctx.get(), f.get());
  auto fail = [&](int rc) {
    return FormatError(path + " is not a readable PNG: " + spng_strerror(rc));
  };
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) throw fail(rc);
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    RgbImage whole = decode(ctx.get(), path);
    RgbImage top(whole.width(), std::min(rows, whole.height()));
    top.paste(whole, 0, 0);
    return top;
  }
  RgbImage top(ihdr.width, std::min(rows, ihdr.height));
  if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE))
    throw fail(rc);
  const size_t row_bytes = size_t{ihdr.width} * 3;
  for (uint32_t y = 0; y < top.height(); ++y) {
    int rc = spng_decode_row(ctx.get(), top.pixel(0, y), row_bytes);
    if (rc != 0 && rc != SPNG_EOI) throw fail(rc);
  }
  return top;
}

RgbImage RgbImage::shrunk_to(uint32_t width) const {
  if (width == 0 || width >= width_) return *this;
  const uint32_t height =
      std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{height_} * width / width_));
  RgbImage out(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * height_ / height);
    const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * height_ / height));
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * width_ / width);
      const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * width_ / width));
      uint64_t sum[3] = {0, 0, 0};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        const uint8_t* p = pixel(x0, sy);
        for (uint32_t sx = x0; sx < x1; ++sx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
      uint8_t* q = out.pixel(x, y);
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

void RgbImage::write_png(const std::string& path) const { write(path, false); }

void RgbImage::write_small_png(const std::string& path) const { write(path, true); }

void RgbImage::write(const std::string& path, bool small) const {
  write_file_replacing(utf8_path(path), [&](std::FILE* f) {
    Ctx ctx = new_ctx(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx.get(), f);
    set_header(ctx.get(), *this, small);
    if (int rc = spng_encode_image(ctx.get(), pixels_.data(), pixels_.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE)) {
      throw FileError("cannot write " + path + ": " + spng_strerror(rc));
    }
  });
}

}  // namespace hw
