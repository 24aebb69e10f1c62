/*
 * Checks the screen-grab helpers in two ways: the image conversions run on images built byte by
 * byte, and the screen, window and icon queries run against a virtual window server. The NV12
 * tests compare planes with literal values or with a plain floating-point reference, so an
 * optimised conversion is held to exact results, while the I420 tests allow one step of rounding.
 * Planes locks a converted buffer for as long as a test reads it, so the result is checked for
 * null first. The server tests fill `backend_` through small spec builders, call one helper and
 * compare what comes back with what was put in.
 */
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/system_version.h"
#include "platform/screen/screen_test_support.h"

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;

// A premultiplied BGRA image whose pixel (x, y) is colourAt(x, y) as
// 0xAARRGGBB, with rows padded past the width like the window server's.
template <typename ColourAt>
ps::CGImageRef makeImage(size_t width, size_t height, ColourAt colourAt) {
  // Leaves 32 spare bytes at the end of each row, filled with 0xAB. A conversion that took width *
  // 4 as the row length would read that filler from the second row on and give wrong colours. For
  // 8 pixels the stride is 64 bytes, of which 32 hold pixels.
  const size_t stride = width * 4 + 32;
  std::vector<uint8_t> bytes(stride * height, 0xAB);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint32_t argb = colourAt(x, y);
      uint8_t* p = &bytes[y * stride + x * 4];
      // Lowest byte first gives B, G, R, A in memory: 0xFFFF0000 (red) is stored as 00 00 FF FF.
      p[0] = uint8_t(argb), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb >> 16), p[3] = uint8_t(argb >> 24);
    }
  }
  return ps::CGImageCreate(width, height, stride, ps::kScreenImageBitmapInfo, std::move(bytes));
}

// Read access to the planes of a locked buffer, locked in the constructor and unlocked in the
// destructor. The constructor dereferences the buffer, so callers assert that it isn't null first.
// A lock count has to be checked before one of these exists, since it holds a lock itself.
struct Planes {
  explicit Planes(const pv::PixelBufferRef& buffer) : buffer_(buffer) {
    buffer_->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  }
  ~Planes() { buffer_->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly); }
  // `x` counts bytes, not pixels. In the interleaved plane 1 of NV12, Cb of chroma column c is at
  // 2 * c and Cr at 2 * c + 1; in the separate I420 planes 1 and 2 it is c itself. The row length
  // comes from the buffer, which may pad its rows.
  uint8_t at(size_t plane, size_t x, size_t y) const {
    return static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(plane))[y * buffer_->bytesPerRowOfPlane(plane) + x];
  }
  pv::PixelBufferRef buffer_;
};

// The values written out as the arithmetic is defined, for any pixel.
uint8_t referenceValue(double v) {
  // Truncates before clamping. With the three formulas below and 8-bit components the clamp isn't
  // reached: Y runs from 16 to 235.045 and the chroma values from 16.055 to 239.945.
  const double t = std::trunc(v);
  return uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
}
// The weights add up to 0.859, so white gives 0.859 x 255 + 16 = 235.045, which truncates to 235.
uint8_t referenceY(int r, int g, int b) { return referenceValue(0.257 * r + 0.504 * g + 0.098 * b + 16); }
// The chroma weights add up to zero, here and in referenceCr, so greys land on 128. Because the
// result is truncated, a sum that falls a rounding error short of 128 would become 127; reordering
// the terms could therefore change expected values.
uint8_t referenceCb(int r, int g, int b) { return referenceValue(-0.148 * r - 0.291 * g + 0.439 * b + 128); }
uint8_t referenceCr(int r, int g, int b) { return referenceValue(0.439 * r - 0.368 * g - 0.071 * b + 128); }

// One flat colour and the exact Y, Cb and Cr it must give. The expected values are literals, so
// they check the conversion independently of the reference functions.
struct ColourRow {
  const char* name;
  uint32_t argb;
  int y, cb, cr;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name for the parameter
// instead of its raw bytes. The other row types have one for the same purpose.
void PrintTo(const ColourRow& row, std::ostream* os) { *os << row.name; }

class Nv12ColourTest : public ::testing::TestWithParam<ColourRow> {};

TEST_P(Nv12ColourTest, EveryLumaAndChromaSampleHasTheTruncatedVideoRangeValue) {
  const ColourRow& row = GetParam();
  // 8 x 8 is already a multiple of 4, so nothing is cropped and the chroma plane has 4 x 4 pairs.
  const pv::PixelBufferRef nv12 =
      NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(makeImage(8, 8, [&](size_t, size_t) { return row.argb; }));
  ASSERT_NE(nv12, nullptr);
  EXPECT_EQ(nv12->pixelFormatType(), pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  // The conversion must have given back any lock it took. This comes before `planes`, whose own
  // lock would make the count 1.
  EXPECT_EQ(nv12->lockCount(), 0);
  Planes planes(nv12);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) ASSERT_EQ(planes.at(0, x, y), row.y) << x << "," << y;
  }
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      ASSERT_EQ(planes.at(1, 2 * x, y), row.cb) << x << "," << y;
      ASSERT_EQ(planes.at(1, 2 * x + 1, y), row.cr) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, Nv12ColourTest,
                         ::testing::Values(ColourRow{"WhiteIs235And128", 0xFFFFFFFF, 235, 128, 128},
                                           ColourRow{"BlackIs16And128", 0xFF000000, 16, 128, 128},
                                           // 81.535, 90.26 and 239.945 truncated, not rounded.
                                           ColourRow{"RedTruncatesTo81_90_239", 0xFFFF0000, 81, 90, 239},
                                           ColourRow{"GreenTruncatesTo144_53_34", 0xFF00FF00, 144, 53, 34},
                                           ColourRow{"BlueTruncatesTo40_239_109", 0xFF0000FF, 40, 239, 109},
                                           // Premultiplied values are taken as they are.
                                           ColourRow{"TransparentIsBlack", 0x00000000, 16, 128, 128},
                                           ColourRow{"HalfAlphaWhiteUsesPremultiplied128", 0x80808080, 125, 128, 128}),
                         [](const ::testing::TestParamInfo<ColourRow>& info) { return std::string(info.param.name); });

TEST(NqMacScreenGrabUtilNv12Test, ChromaComesFromTheTopLeftPixelOfEachBlockWithoutAveraging) {
  // Every pixel of the top-left pixels is red, every other one blue: an
  // average would mix them.
  const ps::CGImageRef image =
      makeImage(8, 4, [](size_t x, size_t y) { return (x % 2 == 0 && y % 2 == 0) ? 0xFFFF0000u : 0xFF0000FFu; });
  const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
  ASSERT_NE(nv12, nullptr);
  Planes planes(nv12);
  // Averaging one red and three blue pixels would give a Cb of about 202, far from the 90 of red
  // alone, so the two ways of sampling can't be confused.
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      EXPECT_EQ(planes.at(1, 2 * x, y), 90);
      EXPECT_EQ(planes.at(1, 2 * x + 1, y), 239);
    }
  }
  // Luma is still taken from every pixel: red at the top left of the block, blue to its right and
  // below it.
  EXPECT_EQ(planes.at(0, 0, 0), 81);
  EXPECT_EQ(planes.at(0, 1, 0), 40);
  EXPECT_EQ(planes.at(0, 0, 1), 40);
}

// An input size and the size the NV12 buffer must have.
struct CropRow {
  const char* name;
  size_t width, height;
  size_t outWidth, outHeight;  // 0: none
};
void PrintTo(const CropRow& row, std::ostream* os) { *os << row.name; }

class Nv12CropTest : public ::testing::TestWithParam<CropRow> {};

TEST_P(Nv12CropTest, SizesAreRoundedDownToMultiplesOfFour) {
  const CropRow& row = GetParam();
  const pv::PixelBufferRef nv12 =
      NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(ps::CGImageCreateFilled(row.width, row.height, 0xFF336699));
  // `outWidth` alone marks a row that expects no buffer, so ThreeHighIsNone sets it to 0 although
  // its width of 500 would survive the crop.
  if (row.outWidth == 0) {
    EXPECT_EQ(nv12, nullptr);
    return;
  }
  ASSERT_NE(nv12, nullptr);
  EXPECT_EQ(nv12->width(), row.outWidth);
  EXPECT_EQ(nv12->height(), row.outHeight);
}

// Integer division does the rounding: 1366 / 4 * 4 = 1364 and 511 / 4 * 4 = 508, while a side of 3
// comes to 0 and leaves nothing to convert.
INSTANTIATE_TEST_SUITE_P(Sizes, Nv12CropTest,
                         ::testing::Values(CropRow{"Wide1366x768Becomes1364x768", 1366, 768, 1364, 768},
                                           CropRow{"BothSidesCropped1023x511", 1023, 511, 1020, 508},
                                           CropRow{"FourByFourKept", 4, 4, 4, 4},
                                           CropRow{"ThreeWideIsNone", 3, 500, 0, 0},
                                           CropRow{"ThreeHighIsNone", 500, 3, 0, 0}),
                         [](const ::testing::TestParamInfo<CropRow>& info) { return std::string(info.param.name); });

TEST(NqMacScreenGrabUtilNv12Test, NullImageIsNone) {
  // Unlike the I420 conversion, which throws on a null image, this one answers with no buffer.
  EXPECT_EQ(NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(nullptr), nullptr);
}

TEST(NqMacScreenGrabUtilNv12Test, CropKeepsTheTopLeftAndDropsTheLastColumnsAndRows) {
  // The two columns and rows beyond the crop are white, the rest black.
  const ps::CGImageRef image =
      makeImage(6, 6, [](size_t x, size_t y) { return x >= 4 || y >= 4 ? 0xFFFFFFFFu : 0xFF000000u; });
  const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
  ASSERT_NE(nv12, nullptr);
  Planes planes(nv12);
  // 6 x 6 crops to 4 x 4. A centred crop or a scaled image would bring in white pixels, with luma
  // above 16.
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(planes.at(0, x, y), 16) << x << "," << y;
  }
}

// Every pixel of random images (random alpha as well, the values
// premultiplied) against the arithmetic written out plainly.
TEST(NqMacScreenGrabUtilNv12Test, RandomImagesMatchThePlainArithmeticEverywhere) {
  // The fixed seed repeats the same images in every run. The values are drawn with % rather than a
  // library distribution, whose results may differ between standard libraries.
  std::mt19937 random(52);
  // The sizes cover no crop at all (1920 x 1080), a crop of the width only (1366 to 1364), of both
  // sides (37 x 29 to 36 x 28) and of the height only (260 x 6 to 260 x 4).
  const size_t sizes[][2] = {{1920, 1080}, {1366, 768}, {37, 29}, {260, 6}};
  for (const auto& size : sizes) {
    std::vector<uint32_t> pixels(size[0] * size[1]);
    for (uint32_t& p : pixels) {
      // About one pixel in four gets a random alpha, the others are opaque.
      const uint32_t a = random() % 4 == 0 ? random() % 256 : 255;
      // Taking the remainder by a + 1 keeps each component at or below alpha, as premultiplied
      // values must be. An alpha of 0 gives % 1, so all three are 0 and nothing is divided by
      // zero.
      const uint32_t r = random() % (a + 1), g = random() % (a + 1), b = random() % (a + 1);
      p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    const ps::CGImageRef image =
        makeImage(size[0], size[1], [&](size_t x, size_t y) { return pixels[y * size[0] + x]; });
    const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
    ASSERT_NE(nv12, nullptr);
    const size_t w = size[0] / 4 * 4, h = size[1] / 4 * 4;
    ASSERT_EQ(nv12->width(), w);
    ASSERT_EQ(nv12->height(), h);
    Planes planes(nv12);
    // Mismatches are counted and checked once per image, so a broken conversion gives one message
    // instead of one for each of up to two million pixels.
    size_t wrong = 0;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        // Rows of the source are size[0] pixels long, not `w`. Indexing with the cropped width
        // would shift each further row, by one pixel a row for the 37-wide image.
        const uint32_t p = pixels[y * size[0] + x];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        wrong += planes.at(0, x, y) != referenceY(r, g, b);
        if (x % 2 == 0 && y % 2 == 0) {
          // `x` is even here, so it is also the byte offset of the pair: pixel column 6 is chroma
          // column 3, whose Cb is at byte 6 and Cr at byte 7.
          wrong += planes.at(1, x, y / 2) != referenceCb(r, g, b);
          wrong += planes.at(1, x + 1, y / 2) != referenceCr(r, g, b);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << size[0] << "x" << size[1];
  }
}

// An opaque image in the layout `info` (components placed where the layout
// keeps them) whose pixel (x, y) has the colour colourAt(x, y), 0xRRGGBB.
template <typename ColourAt>
ps::CGImageRef makeOpaqueImageIn(ps::CGBitmapInfo info, size_t width, size_t height, ColourAt colourAt) {
  // Whether alpha, or the byte skipped in its place, comes before the colours in the 32-bit pixel.
  // The formats not listed here are laid out as R, G, B, A.
  const bool first = (info & ps::kCGBitmapAlphaInfoMask) == ps::kCGImageAlphaPremultipliedFirst ||
                     (info & ps::kCGBitmapAlphaInfoMask) == ps::kCGImageAlphaFirst ||
                     (info & ps::kCGBitmapAlphaInfoMask) == ps::kCGImageAlphaNoneSkipFirst;
  const bool little = (info & ps::kCGBitmapByteOrderMask) == ps::kCGBitmapByteOrder32Little;
  // Memory positions of A, R, G, B.
  int pos[4] = {0, 1, 2, 3};
  // Alpha last: R, G, B at 0, 1, 2 and A at 3.
  if (!first) pos[0] = 3, pos[1] = 0, pos[2] = 1, pos[3] = 2;
  // A little-endian 32-bit pixel is stored with its bytes reversed, so position p becomes 3 - p.
  // Alpha first, {0, 1, 2, 3}, turns into {3, 2, 1, 0}, which is B, G, R, A in memory.
  if (little) {
    for (int& p : pos) p = 3 - p;
  }
  const size_t stride = width * 4 + 32;
  std::vector<uint8_t> bytes(stride * height, 0xAB);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint32_t rgb = colourAt(x, y);
      uint8_t* p = &bytes[y * stride + x * 4];
      // The alpha byte is 255, so premultiplied and straight alpha hold the same colour bytes and
      // one reference serves every layout.
      p[pos[0]] = 255, p[pos[1]] = uint8_t(rgb >> 16), p[pos[2]] = uint8_t(rgb >> 8), p[pos[3]] = uint8_t(rgb);
    }
  }
  return ps::CGImageCreate(width, height, stride, info, std::move(bytes));
}

// A bitmap layout under test; the colours and the expected values are the same for each.
struct LayoutRow {
  const char* name;
  ps::CGBitmapInfo info;
};
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class Nv12EveryColourTest : public ::testing::TestWithParam<LayoutRow> {};

// Every colour there is, through the conversion, against the plain
// arithmetic: 4096 x 4096 opaque pixels, each a different colour, in each
// layout the conversion reads straight or draws first.
TEST_P(Nv12EveryColourTest, EveryOpaqueColourMatchesThePlainArithmetic) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "arithmetic alone, and slow under a sanitizer; the random images cover the memory use";
#endif
  // 4096 x 4096 is 2^24, exactly the number of 24-bit colours, so one image holds each colour
  // once.
  constexpr size_t kSide = 4096;
  const ps::CGBitmapInfo info = GetParam().info;
  // Chroma reads only even columns of even rows: the colours moved by one
  // column, one row or both put every colour there once.
  for (const auto& [dx, dy] : {std::pair{size_t(0), size_t(0)}, std::pair{size_t(1), size_t(0)},
                               std::pair{size_t(0), size_t(1)}, std::pair{size_t(1), size_t(1)}}) {
    // The init-captures are needed because C++17 doesn't let a lambda capture structured bindings
    // by name.
    const auto colourAt = [dx = dx, dy = dy](size_t x, size_t y) {
      // Adding kSide first keeps the subtraction from going below zero. With dx = 1, column 2
      // shows the colour of column 1 and column 0 that of column 4095, so colours from odd columns
      // reach the even columns where chroma is sampled.
      return uint32_t(((y + kSide - dy) % kSide) * kSide + (x + kSide - dx) % kSide);
    };
    const pv::PixelBufferRef nv12 =
        NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(makeOpaqueImageIn(info, kSide, kSide, colourAt));
    ASSERT_NE(nv12, nullptr);
    Planes planes(nv12);
    // These pointers are good only while `planes` keeps the buffer locked, so it must stay in
    // scope until the loops end.
    const auto* luma = static_cast<const uint8_t*>(nv12->baseAddressOfPlane(0));
    const auto* chroma = static_cast<const uint8_t*>(nv12->baseAddressOfPlane(1));
    const size_t lumaStride = nv12->bytesPerRowOfPlane(0), chromaStride = nv12->bytesPerRowOfPlane(1);
    size_t wrong = 0;
    for (size_t y = 0; y < kSide; ++y) {
      for (size_t x = 0; x < kSide; ++x) {
        const uint32_t colour = colourAt(x, y);
        const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
        // The unmoved image already shows every colour to the luma check. Chroma needs all four
        // passes, each sampling 2048 x 2048 pixels, a quarter of the colours.
        if (dx == 0 && dy == 0) wrong += luma[y * lumaStride + x] != referenceY(r, g, b);
        if (x % 2 == 0 && y % 2 == 0) {
          wrong += chroma[y / 2 * chromaStride + x] != referenceCb(r, g, b);
          wrong += chroma[y / 2 * chromaStride + x + 1] != referenceCr(r, g, b);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "moved by " << dx << "," << dy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Nv12EveryColourTest,
    ::testing::Values(LayoutRow{"screen_bgra_read_straight", ps::kScreenImageBitmapInfo},
                      LayoutRow{"opaque_bgrx_read_straight", ps::kScreenOpaqueImageBitmapInfo},
                      LayoutRow{"rgba_read_straight", ps::kCGImageAlphaPremultipliedLast | ps::kCGBitmapByteOrder32Big},
                      LayoutRow{"straight_alpha_argb_drawn_first", ps::kCGImageAlphaFirst | ps::kCGBitmapByteOrder32Big}),
    [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

// An input size and the size the I420 buffer must have. As with the NV12 crop, an `outWidth` of 0
// means that no buffer is expected.
struct I420SizeRow {
  const char* name;
  size_t width, height;
  size_t outWidth, outHeight;  // 0: none
};
void PrintTo(const I420SizeRow& row, std::ostream* os) { *os << row.name; }

class I420SizeTest : public ::testing::TestWithParam<I420SizeRow> {};

TEST_P(I420SizeTest, HeightIsRoundedDownToEven) {
  const I420SizeRow& row = GetParam();
  const ps::CGImageRef image = ps::CGImageCreateFilled(row.width, row.height, 0xFFFFFFFF);
  // A null image would make the conversion throw, so a failure to build the input is reported here
  // instead.
  ASSERT_NE(image, nullptr);
  const pv::PixelBufferRef i420 = NqMacScreenGrabUtil::i420CVPixelBufferFromCGImageRef(image);
  if (row.outWidth == 0) {
    EXPECT_EQ(i420, nullptr);
    return;
  }
  ASSERT_NE(i420, nullptr);
  EXPECT_EQ(i420->pixelFormatType(), pv::kPixelFormatType_420YpCbCr8Planar);
  EXPECT_EQ(i420->width(), row.outWidth);
  EXPECT_EQ(i420->height(), row.outHeight);
  EXPECT_EQ(i420->lockCount(), 0);
}

// Only the height is rounded: 481 gives 480 and a single row gives 0, hence no buffer, while an
// odd width of 641 is kept.
INSTANTIATE_TEST_SUITE_P(Sizes, I420SizeTest,
                         ::testing::Values(I420SizeRow{"OddHeight640x481Becomes640x480", 640, 481, 640, 480},
                                           I420SizeRow{"OddWidthKept641x480", 641, 480, 641, 480},
                                           I420SizeRow{"OneRowIsNone", 640, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<I420SizeRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(NqMacScreenGrabUtilI420Test, NullImageFailsTheParameterAssertion) {
  // Caught by hand so that the message can be compared too. FAIL is reached only when nothing is
  // thrown.
  try {
    NqMacScreenGrabUtil::i420CVPixelBufferFromCGImageRef(nullptr);
    FAIL() << "no assertion";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: NULL != imageRef");
  }
}

// BT.601 video range with 2 x 2 chroma averages, as any I420 converter
// gives it (within one step of rounding): white and black halves.
TEST(NqMacScreenGrabUtilI420Test, ConvertsBgraToVideoRangeI420) {
  // The left eight columns are white and the right eight blue. The edge falls on an even column,
  // so no 2 x 2 block mixes the two and the averaged chroma stays that of a single colour.
  const ps::CGImageRef image = makeImage(16, 8, [](size_t x, size_t) { return x < 8 ? 0xFFFFFFFFu : 0xFF0000FFu; });
  const pv::PixelBufferRef i420 = NqMacScreenGrabUtil::i420CVPixelBufferFromCGImageRef(image);
  ASSERT_NE(i420, nullptr);
  Planes planes(i420);
  for (size_t y = 0; y < 8; ++y) {
    EXPECT_NEAR(planes.at(0, 0, y), 235, 1);
    EXPECT_NEAR(planes.at(0, 15, y), 41, 1);  // blue: 0.098 x 255 + 16
  }
  for (size_t y = 0; y < 4; ++y) {
    EXPECT_NEAR(planes.at(1, 0, y), 128, 1);
    EXPECT_NEAR(planes.at(2, 0, y), 128, 1);
    // Chroma column 7 covers pixel columns 14 and 15, the last of the blue half. Plane 1 holds Cb
    // and plane 2 holds Cr.
    EXPECT_NEAR(planes.at(1, 7, y), 240, 1);  // blue: 0.439 x 255 + 128
    EXPECT_NEAR(planes.at(2, 7, y), 110, 1);  // blue: -0.071 x 255 + 128
  }
}

// The window server's side, on the virtual backend.
ps::VirtualWindowSpec windowOf(pid_t pid, std::optional<std::string> owner, ps::CGRect bounds,
                               uint32_t fill = 0xFFFFFFFF) {
  // Fields not set here keep the spec's defaults. An `owner` of std::nullopt describes a window
  // whose owner has no name.
  ps::VirtualWindowSpec spec;
  spec.ownerPID = pid;
  spec.ownerName = std::move(owner);
  spec.bounds = bounds;
  spec.fillColor = fill;
  return spec;
}

ps::VirtualApplicationSpec applicationOf(pid_t pid, std::string name, std::vector<ps::CGImageRef> icons = {}) {
  ps::VirtualApplicationSpec spec;
  spec.pid = pid;
  spec.localizedName = std::move(name);
  spec.iconRepresentations = std::move(icons);
  return spec;
}

// `bounds` are in points; `scale` is the number of pixels per point on each side.
ps::VirtualScreenSpec screenOf(ps::CGRect bounds, double scale, std::string name, uint32_t background = 0xFF000000) {
  ps::VirtualScreenSpec spec;
  spec.bounds = bounds;
  spec.backingScaleFactor = scale;
  spec.localizedName = std::move(name);
  spec.backgroundColor = background;
  return spec;
}
// Takes `backend_` from the base fixture. The tests compare exact list sizes, so they rely on
// starting with no screens, windows or applications.
class NqMacScreenGrabUtilServerTest : public ps::VirtualScreenTest {};

// One window and whether the list must offer it.
struct WindowRow {
  const char* name;
  ps::CGRect bounds;
  std::optional<std::string> ownerName;
  bool onScreen;
  bool desktopElement;
  bool kept;
};
void PrintTo(const WindowRow& row, std::ostream* os) { *os << row.name; }

// VirtualScreenTest is already a test fixture, so the parameter comes through WithParamInterface;
// TestWithParam would add a second ::testing::Test base.
class WindowListTest : public ps::VirtualScreenTest, public ::testing::WithParamInterface<WindowRow> {};

TEST_P(WindowListTest, KeepsWindowsLargerThan100PointsNotOwnedByTheDock) {
  const WindowRow& row = GetParam();
  ps::VirtualWindowSpec spec;
  spec.ownerPID = 4242;
  spec.ownerName = row.ownerName;
  spec.name = "Quarterly report";
  spec.bounds = row.bounds;
  spec.onScreen = row.onScreen;
  spec.desktopElement = row.desktopElement;
  const ps::CGWindowID number = backend_->addWindow(spec);

  const nlohmann::json list = NqMacScreenGrabUtil::getOnScreenWindowList();
  ASSERT_TRUE(list.is_array());
  if (!row.kept) {
    // A window left out gives an empty array, not null.
    EXPECT_TRUE(list.empty()) << list.dump();
    return;
  }
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // The record is the window server's own, nothing added or removed.
  const nlohmann::json all = ps::CGWindowListCopyWindowInfo(ps::kCGWindowListOptionAll, ps::kCGNullWindowID);
  // The reference query uses the option for all windows, so it also returns the off-screen one. A
  // single record proves that it is the window added above.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(list[0], all[0]);
  EXPECT_EQ(list[0][ps::kCGWindowNumber], number);
}

// The size limit is exclusive and each side is tried alone: 100 fails and 101 passes. The Dock is
// recognised by its owner name, here in English and in Chinese, so a window without an owner name
// has to pass that check. Finder's window is left out as a desktop element, not by its name.
INSTANTIATE_TEST_SUITE_P(
    Filter, WindowListTest,
    ::testing::Values(
        WindowRow{"HundredWideIsLeftOut", ps::CGRectMake(0, 0, 100, 400), "Preview", true, false, false},
        WindowRow{"HundredHighIsLeftOut", ps::CGRectMake(0, 0, 400, 100), "Preview", true, false, false},
        WindowRow{"HundredAndOneSquareIsKept", ps::CGRectMake(0, 0, 101, 101), "Preview", true, false, true},
        // The integer value of 100.9 is 100.
        WindowRow{"FractionAboveHundredTruncatesAndIsLeftOut", ps::CGRectMake(0, 0, 100.9, 400), "Preview", true, false,
                  false},
        WindowRow{"DockIsLeftOutAtAnySize", ps::CGRectMake(0, 0, 1920, 1080), "Dock", true, false, false},
        WindowRow{"ChineseDockIsLeftOutAtAnySize", ps::CGRectMake(0, 0, 1920, 1080), "程序坞", true, false, false},
        WindowRow{"NoOwnerNameIsKept", ps::CGRectMake(0, 0, 300, 200), std::nullopt, true, false, true},
        WindowRow{"OffScreenWindowIsKept", ps::CGRectMake(0, 0, 300, 200), "Preview", false, false, true},
        WindowRow{"DesktopElementIsLeftOut", ps::CGRectMake(0, 0, 1920, 1080), "Finder", true, true, false}),
    [](const ::testing::TestParamInfo<WindowRow>& info) { return std::string(info.param.name); });

TEST_F(NqMacScreenGrabUtilServerTest, WindowListKeepsTheWindowServersOrderAndAsksWithoutDesktopElements) {
  const ps::CGWindowID back = backend_->addWindow(windowOf(1, "Mail", ps::CGRectMake(0, 0, 500, 400)));
  backend_->addWindow(windowOf(2, "Dock", ps::CGRectMake(0, 0, 500, 400)));
  const ps::CGWindowID front = backend_->addWindow(windowOf(3, "Notes", ps::CGRectMake(0, 0, 500, 400)));
  // Empties the call log, so that what is read from it below comes from the list query alone.
  backend_->clearOperations();

  const nlohmann::json list = NqMacScreenGrabUtil::getOnScreenWindowList();
  ASSERT_EQ(list.size(), 2u);
  // The window added last is in front and is listed first. Dropping the Dock's window between the
  // two leaves their order as it was.
  EXPECT_EQ(list[0][ps::kCGWindowNumber], front);
  EXPECT_EQ(list[1][ps::kCGWindowNumber], back);
  const std::vector<ps::ScreenCall> calls = backend_->operations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, ps::ScreenCallKind::WindowList);
  // 0x10 is kCGWindowListExcludeDesktopElements by itself. The on-screen-only bit, 0x1, must stay
  // clear, or windows that are off screen would no longer be offered.
  EXPECT_EQ(calls[0].detail, "option=0x10 relative=0");
}

TEST_F(NqMacScreenGrabUtilServerTest, FailedWindowQueryGivesAnEmptyList) {
  backend_->addWindow(windowOf(1, "Mail", ps::CGRectMake(0, 0, 500, 400)));
  // A window that would be kept is present, so the empty list can come only from the failed query.
  backend_->injectFailure(ps::VirtualScreenFailure{ps::ScreenCallKind::WindowList, -1, 1, 0});
  const nlohmann::json list = NqMacScreenGrabUtil::getOnScreenWindowList();
  EXPECT_TRUE(list.is_array());
  EXPECT_TRUE(list.empty());
}

// A system version, the second screen's own name and the two names the list must show.
struct ScreenNameRow {
  const char* name;
  platform::foundation::OperatingSystemVersion version;
  std::string secondLocalizedName;
  std::vector<std::string> names;
};
void PrintTo(const ScreenNameRow& row, std::ostream* os) { *os << row.name; }

class ScreenListTest : public ps::VirtualScreenTest, public ::testing::WithParamInterface<ScreenNameRow> {};

TEST_P(ScreenListTest, NamesEachScreenInTheSystemsOrder) {
  const ScreenNameRow& row = GetParam();
  // A named local, so that the version stays in force during the calls below; a temporary would be
  // gone by the end of this statement.
  platform::foundation::ScopedOperatingSystemVersion version(row.version);
  const ps::CGDirectDisplayID primary =
      backend_->addScreen(screenOf(ps::CGRectMake(0, 0, 1440, 900), 2, "Built-in Retina Display"));
  const ps::CGDirectDisplayID second =
      backend_->addScreen(screenOf(ps::CGRectMake(1440, 0, 2560, 1440), 1, row.secondLocalizedName));

  const nlohmann::json list = NqMacScreenGrabUtil::getScreenNumberList();
  ASSERT_EQ(list.size(), 2u);
  const std::vector<ps::NSScreen> screens = ps::NSScreen::screens();
  ASSERT_EQ(screens.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i][NqMacScreenGrabUtil::kMERVOScreenName], row.names[i]) << i;
    // The device description, with the one key added.
    nlohmann::json withoutName = list[i];
    // With the added key removed, the record must equal the device description, which shows that
    // nothing else was changed.
    withoutName.erase(NqMacScreenGrabUtil::kMERVOScreenName);
    EXPECT_EQ(withoutName, screens[i].deviceDescription()) << i;
  }
  EXPECT_EQ(list[0][ps::kNSScreenNumber], primary);
  EXPECT_EQ(list[1][ps::kNSScreenNumber], second);
}

// 10.14.6 and 10.15.0 stand on either side of the version limit. 14.0.0 also catches a check that
// looks at the minor number alone, since 0 is below 15. A screen without a name is numbered by its
// place in the list, so the second is "Screen 2" although the first has a name.
INSTANTIATE_TEST_SUITE_P(
    Names, ScreenListTest,
    ::testing::Values(
        ScreenNameRow{"Before10_15CountedFromOne", {10, 14, 6}, "DELL U2720Q", {"Screen 1", "Screen 2"}},
        ScreenNameRow{
            "From10_15TheScreensOwnNames", {10, 15, 0}, "DELL U2720Q", {"Built-in Retina Display", "DELL U2720Q"}},
        ScreenNameRow{
            "From10_15CountedWhenTheScreenHasNoName", {14, 0, 0}, "", {"Built-in Retina Display", "Screen 2"}}),
    [](const ::testing::TestParamInfo<ScreenNameRow>& info) { return std::string(info.param.name); });

TEST_F(NqMacScreenGrabUtilServerTest, NoScreensGiveAnEmptyList) {
  const nlohmann::json list = NqMacScreenGrabUtil::getScreenNumberList();
  EXPECT_TRUE(list.is_array());
  EXPECT_TRUE(list.empty());
}

TEST_F(NqMacScreenGrabUtilServerTest, WindowSnapshotIsTheWindowAloneAtOnePixelAPoint) {
  // The screen has two pixels per point, so a capture at full resolution would be 600 x 400
  // instead of the 300 x 200 expected below.
  backend_->addScreen(screenOf(ps::CGRectMake(0, 0, 1440, 900), 2, ""));
  const ps::CGWindowID behind =
      backend_->addWindow(windowOf(1, std::nullopt, ps::CGRectMake(100, 50, 300, 200), ps::kRed));
  // Covers the window behind it entirely.
  backend_->addWindow(windowOf(2, std::nullopt, ps::CGRectMake(0, 0, 800, 600), ps::kBlue));

  const ps::CGImageRef image = NqMacScreenGrabUtil::getWindowScreenShotsWithWindowID(behind);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ps::CGImageGetWidth(image), 300u);
  EXPECT_EQ(ps::CGImageGetHeight(image), 200u);
  // Opposite corners are red, so neither the blue window in front nor an offset or a frame got
  // into the picture.
  EXPECT_EQ(ps::CGImageGetPixel(image, 0, 0), ps::kRed);
  EXPECT_EQ(ps::CGImageGetPixel(image, 299, 199), ps::kRed);

  backend_->removeWindow(behind);
  EXPECT_EQ(NqMacScreenGrabUtil::getWindowScreenShotsWithWindowID(behind), nullptr);
}

TEST_F(NqMacScreenGrabUtilServerTest, DisplayImageIsTheWholeDisplayAtItsPixelSize) {
  const ps::CGDirectDisplayID display =
      backend_->addScreen(screenOf(ps::CGRectMake(0, 0, 720, 450), 2, "", ps::kGreen));
  const ps::NSImageRef image = NqMacScreenGrabUtil::getScreenImageWithDisplayID(display);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->representations().size(), 1u);
  const ps::CGImageRef pixels = image->representations()[0];
  // 720 x 450 points at scale 2 make 1440 x 900 pixels, and the last pixel, (1439, 899), must be
  // filled as well.
  EXPECT_EQ(ps::CGImageGetWidth(pixels), 1440u);
  EXPECT_EQ(ps::CGImageGetHeight(pixels), 900u);
  EXPECT_EQ(ps::CGImageGetPixel(pixels, 1439, 899), ps::kGreen);
  // Only one screen was added, so this number belongs to no display.
  EXPECT_EQ(NqMacScreenGrabUtil::getScreenImageWithDisplayID(display + 100), nullptr);
}

TEST_F(NqMacScreenGrabUtilServerTest, IconIsTheRunningApplicationsOwnAndNoneForAnUnknownProcess) {
  const ps::CGImageRef small = ps::CGImageCreateFilled(16, 16, ps::kRed);
  const ps::CGImageRef large = ps::CGImageCreateFilled(128, 128, ps::kBlue);
  backend_->addApplication(applicationOf(4242, "Keynote", {small, large}));
  backend_->addApplication(applicationOf(4343, "Iconless"));
  backend_->addWindow(windowOf(4242, std::nullopt, ps::CGRectMake(0, 0, 500, 400)));
  backend_->addWindow(windowOf(4343, std::nullopt, ps::CGRectMake(0, 0, 500, 400)));

  const ps::NSImageRef icon = NqMacScreenGrabUtil::getRuninngAPPIconWithProcessId(4242);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(icon->representations().size(), 2u);
  // The image keeps both representations and reports the size of the larger one.
  EXPECT_EQ(icon->size(), ps::CGSizeMake(128, 128));
  // A running application without an icon gives none, just like process 9999, for which no
  // application was added.
  EXPECT_EQ(NqMacScreenGrabUtil::getRuninngAPPIconWithProcessId(4343), nullptr);
  EXPECT_EQ(NqMacScreenGrabUtil::getRuninngAPPIconWithProcessId(9999), nullptr);
}

}  // namespace
}  // namespace mervo
