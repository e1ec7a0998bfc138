// RGB images for the full-page screenshot: a canvas of any size (no pixel
// limit), PNG captures decoded into RGB, pasting with clipping, and saving
// as PNG. Three bytes per pixel, rows top to bottom, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

class RgbImage {
 public:
  RgbImage() = default;
  // A black image of the given size.
  RgbImage(uint32_t width, uint32_t height);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The three bytes of the pixel at (x, y); no range check.
  uint8_t* pixel(uint32_t x, uint32_t y) { return &pixels_[(size_t{y} * width_ + x) * 3]; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const {
    return &pixels_[(size_t{y} * width_ + x) * 3];
  }
  const std::vector<uint8_t>& pixels() const { return pixels_; }

  // Copies all of `src` with its top left corner at (x, y), over what is
  // there. Whatever falls outside this image is cut off; the offset may be
  // negative.
  void paste(const RgbImage& src, long long x, long long y);

  // Makes the image `height` rows high; new rows are black. Does nothing
  // when it is already that high or higher.
  void grow(uint32_t height);
  // Makes the image at most `height` rows high, dropping the rows below.
  void cut(uint32_t height);

  // Decodes a PNG of any colour type and bit depth to 8-bit RGB; an alpha
  // channel is dropped. Throws FormatError naming `what` when it is not a
  // PNG or is damaged.
  static RgbImage decode_png(std::string_view bytes, std::string_view what = "PNG data");
  // The same for a file. Throws FileError when it cannot be opened.
  static RgbImage read_png(const std::string& path);
  // The first `rows` rows of the PNG file at `path` (all of them when it
  // has fewer): only as much of the file is decoded as they need, unless
  // it is interlaced.
  static RgbImage read_png_top(const std::string& path, uint32_t rows);

  // The image made `width` pixels wide (its height in proportion, at least
  // one row), each pixel the average of the pixels it covers. An image no
  // wider than `width` is returned as it is.
  RgbImage shrunk_to(uint32_t width) const;

  // The image as PNG bytes. Throws FormatError when it cannot be encoded
  // (an empty image).
  std::string encode_png() const;
  // Writes the image as PNG to `path`, replacing a file of that name.
  // Throws FileError when the file cannot be written.
  void write_png(const std::string& path) const;
  // The same, for a small image: zlib's best level and each row's filter
  // chosen adaptively, the file smallest over time.
  void write_small_png(const std::string& path) const;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> pixels_;

  void write(const std::string& path, bool small) const;
};

}  // namespace hw
