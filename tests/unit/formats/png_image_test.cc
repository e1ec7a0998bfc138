/*
 * Tests an image of three bytes per pixel: pasting one into another, shrinking, and going to PNG
 * and back through memory and files. Small helpers fill an image with one colour and read single
 * pixels as values that can be compared. Input with an alpha channel is built with libspng
 * directly.
 */
#include "formats/png_image.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/errors.h"

namespace hw {
namespace {

using Rgb = std::array<uint8_t, 3>;

// Copies the three bytes out, so that colours are compared and not addresses.
Rgb at(const RgbImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}

RgbImage filled(uint32_t w, uint32_t h, Rgb colour) {
  RgbImage image(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) std::copy(colour.begin(), colour.end(), image.pixel(x, y));
  }
  return image;
}

// An RGBA PNG as the browser's screenshots are, made with libspng directly.
std::string rgba_png(uint32_t w, uint32_t h, std::array<uint8_t, 4> colour) {
  std::vector<uint8_t> px;
  // Four bytes per pixel with no padding between rows: a 3x2 image gives 24 bytes.
  for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), colour.begin(), colour.end());
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Has to be set before encoding, as the finished PNG is fetched from libspng's own buffer below.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // The braces zero the fields not set here, which means the standard compression and filter
  // methods and no interlacing.
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  // The pixels are taken in the format the header declares, and finalizing writes the closing
  // chunk, without which the PNG would be incomplete.
  EXPECT_EQ(spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t len = 0;
  int rc = 0;
  // The buffer now belongs to this function, so it is copied and then freed. The copy needs the
  // length because PNG data contains zero bytes.
  void* buf = spng_get_png_buffer(ctx, &len, &rc);
  std::string out(static_cast<char*>(buf), len);
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

TEST(RgbImageTest, ANewCanvasIsBlack) {
  RgbImage canvas(3, 2);
  // 3 x 2 pixels of 3 bytes make the 18 zeros.
  EXPECT_EQ(canvas.pixels(), std::vector<uint8_t>(18, 0));
}

TEST(RgbImageTest, PasteClipsAtEveryEdge) {
  // A 2x2 image pasted at each offset into a 3x3 black canvas; the cells
  // that end up red.
  struct Case {
    // Signed, because an image may start left of or above the canvas. At 2,-1 it covers columns 2
    // and 3 and rows -1 and 0, so only cell 2,0 is on the canvas.
    long long x, y;
    std::vector<std::pair<uint32_t, uint32_t>> red;
  } cases[] = {
      {0, 0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {2, 2, {{2, 2}}},
      {-1, -1, {{0, 0}}},
      {2, -1, {{2, 0}}},
      {3, 0, {}},
      {0, -2, {}},
  };
  RgbImage red = filled(2, 2, {255, 0, 0});
  for (const auto& c : cases) {
    // A new canvas for each case, or red cells from the case before would remain.
    RgbImage canvas(3, 3);
    canvas.paste(red, c.x, c.y);
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 3; ++x) {
        // All nine cells are checked, so a red cell too many fails just like one that is missing.
        bool want = std::find(c.red.begin(), c.red.end(), std::pair{x, y}) != c.red.end();
        EXPECT_EQ(at(canvas, x, y), (want ? Rgb{255, 0, 0} : Rgb{0, 0, 0}))
            << "paste at " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(RgbImageTest, PasteCopiesRowsInPlaceOverEarlierContent) {
  // Each pixel differs from the others in channel or value, so swapped rows, columns or channels
  // would show.
  RgbImage src(2, 2);
  src.pixel(0, 0)[0] = 1;
  src.pixel(1, 0)[1] = 2;
  src.pixel(0, 1)[2] = 3;
  src.pixel(1, 1)[0] = 4;
  RgbImage canvas = filled(4, 3, {9, 9, 9});
  canvas.paste(src, 1, 1);
  EXPECT_EQ(at(canvas, 1, 1), (Rgb{1, 0, 0}));
  EXPECT_EQ(at(canvas, 2, 1), (Rgb{0, 2, 0}));
  EXPECT_EQ(at(canvas, 1, 2), (Rgb{0, 0, 3}));
  EXPECT_EQ(at(canvas, 2, 2), (Rgb{4, 0, 0}));
  // Cells just outside the pasted square must keep the old colour.
  EXPECT_EQ(at(canvas, 0, 1), (Rgb{9, 9, 9}));
  EXPECT_EQ(at(canvas, 3, 2), (Rgb{9, 9, 9}));
}

TEST(RgbImageTest, RoundTripsThroughAFile) {
  // Width and height differ so that mixing them up would show. The largest values, 200 and 180,
  // still fit in a byte.
  RgbImage image(5, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 50);
      p[1] = static_cast<uint8_t>(y * 60);
      p[2] = static_cast<uint8_t>(x + y);
    }
  }
  std::string path = testing::TempDir() + "/hw_png_roundtrip.png";
  image.write_png(path);
  RgbImage back = RgbImage::read_png(path);
  std::remove(path.c_str());
  EXPECT_EQ(back.width(), 5u);
  EXPECT_EQ(back.height(), 4u);
  EXPECT_EQ(back.pixels(), image.pixels());
  EXPECT_EQ(RgbImage::decode_png(image.encode_png()).pixels(), image.pixels());
}

// A preview's making: the top rows of a long file read alone (equal to
// the whole file's first rows), then averaged down to a width.
TEST(RgbImageTest, TopRowsAndShrinking) {
  RgbImage image(8, 300);
  for (uint32_t y = 0; y < 300; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<uint8_t>(x % 2 ? 200 : 100);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
    }
  }
  std::string path = testing::TempDir() + "/hw_png_top.png";
  image.write_small_png(path);
  RgbImage top = RgbImage::read_png_top(path, 10);
  // Asking for more rows than the file has gives all 300 and no error.
  RgbImage all_rows = RgbImage::read_png_top(path, 1000);
  std::remove(path.c_str());
  ASSERT_EQ(top.width(), 8u);
  ASSERT_EQ(top.height(), 10u);
  // Runs over the 240 bytes of the top part only, which are the first 10 rows of the original.
  EXPECT_TRUE(std::equal(top.pixels().begin(), top.pixels().end(), image.pixels().begin()));
  EXPECT_EQ(all_rows.pixels(), image.pixels());

  // The height follows the width: 8 to 4 halves it, so 10 rows become 5.
  RgbImage half = top.shrunk_to(4);
  ASSERT_EQ(half.width(), 4u);
  ASSERT_EQ(half.height(), 5u);
  EXPECT_EQ(at(half, 0, 0), (Rgb{150, 1, 7}));  // rows 0 and 1, columns 0 and 1: averaged
  // Rows 8 and 9 average to 8.5 in green, which is rounded up to 9; red is the mean of 100 and
  // 200.
  EXPECT_EQ(at(half, 3, 4), (Rgb{150, 9, 7}));
  EXPECT_EQ(top.shrunk_to(20).pixels(), top.pixels());  // never wider
}

TEST(RgbImageTest, DecodingRgbaDropsTheAlphaChannel) {
  RgbImage image = RgbImage::decode_png(rgba_png(3, 2, {10, 20, 30, 128}));
  EXPECT_EQ(image.width(), 3u);
  EXPECT_EQ(image.height(), 2u);
  // The colour comes through unchanged, not blended by the half-transparent alpha of 128.
  EXPECT_EQ(at(image, 2, 1), (Rgb{10, 20, 30}));
}

TEST(RgbImageTest, FailuresNameWhatFailed) {
  try {
    RgbImage::decode_png("not a png", "part_3.png");
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("part_3.png"), std::string::npos) << e.what();
  }
  std::string png = RgbImage(2, 2).encode_png();
  // The closing chunk of a PNG is 12 bytes long, so cutting 20 also damages the chunk before it.
  EXPECT_THROW(RgbImage::decode_png(png.substr(0, png.size() - 20)), FormatError);
  // A path that cannot be opened is a FileError, for reading and writing alike; bad contents are a
  // FormatError.
  EXPECT_THROW(RgbImage::read_png("/nonexistent/hw.png"), FileError);
  EXPECT_THROW(RgbImage(4, 4).write_png("/nonexistent/hw.png"), FileError);
  EXPECT_THROW(RgbImage().encode_png(), FormatError);
}

}  // namespace
}  // namespace hw
