#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;

// A premultiplied BGRA image whose pixel (x, y) is colourAt(x, y) as
// 0xAARRGGBB, with rows padded past the width like the window server's.
template <typename ColourAt>
ps::CGImageRef makeImage(size_t width, size_t height, ColourAt colourAt) {
  const size_t stride = width * 4 + 32;
  std::vector<uint8_t> bytes(stride * height, 0xAB);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint32_t argb = colourAt(x, y);
      uint8_t* p = &bytes[y * stride + x * 4];
      p[0] = uint8_t(argb), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb >> 16), p[3] = uint8_t(argb >> 24);
    }
  }
  return ps::CGImageCreate(width, height, stride, ps::kScreenImageBitmapInfo, std::move(bytes));
}

struct Planes {
  explicit Planes(const pv::PixelBufferRef& buffer) : buffer_(buffer) { buffer_->lockBaseAddress(pv::kPixelBufferLock_ReadOnly); }
  ~Planes() { buffer_->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly); }
  uint8_t at(size_t plane, size_t x, size_t y) const {
    return static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(plane))[y * buffer_->bytesPerRowOfPlane(plane) + x];
  }
  pv::PixelBufferRef buffer_;
};

// The values written out as the arithmetic is defined, for any pixel.
uint8_t referenceValue(double v) {
  const double t = std::trunc(v);
  return uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
}
uint8_t referenceY(int r, int g, int b) { return referenceValue(0.257 * r + 0.504 * g + 0.098 * b + 16); }
uint8_t referenceCb(int r, int g, int b) { return referenceValue(-0.148 * r - 0.291 * g + 0.439 * b + 128); }
uint8_t referenceCr(int r, int g, int b) { return referenceValue(0.439 * r - 0.368 * g - 0.071 * b + 128); }

struct ColourRow {
  const char* name;
  uint32_t argb;
  int y, cb, cr;
};

class Nv12ColourTest : public ::testing::TestWithParam<ColourRow> {};

TEST_P(Nv12ColourTest, EveryLumaAndChromaSampleHasTheTruncatedVideoRangeValue) {
  const ColourRow& row = GetParam();
  const pv::PixelBufferRef nv12 =
      NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(makeImage(8, 8, [&](size_t, size_t) { return row.argb; }));
  ASSERT_NE(nv12, nullptr);
  EXPECT_EQ(nv12->pixelFormatType(), pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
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

INSTANTIATE_TEST_SUITE_P(
    Colours, Nv12ColourTest,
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
  const ps::CGImageRef image = makeImage(8, 4, [](size_t x, size_t y) {
    return (x % 2 == 0 && y % 2 == 0) ? 0xFFFF0000u : 0xFF0000FFu;
  });
  const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
  ASSERT_NE(nv12, nullptr);
  Planes planes(nv12);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      EXPECT_EQ(planes.at(1, 2 * x, y), 90);
      EXPECT_EQ(planes.at(1, 2 * x + 1, y), 239);
    }
  }
  EXPECT_EQ(planes.at(0, 0, 0), 81);
  EXPECT_EQ(planes.at(0, 1, 0), 40);
  EXPECT_EQ(planes.at(0, 0, 1), 40);
}

struct CropRow {
  const char* name;
  size_t width, height;
  size_t outWidth, outHeight;  // 0: none
};

class Nv12CropTest : public ::testing::TestWithParam<CropRow> {};

TEST_P(Nv12CropTest, SizesAreRoundedDownToMultiplesOfFour) {
  const CropRow& row = GetParam();
  const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(
      ps::CGImageCreateFilled(row.width, row.height, 0xFF336699));
  if (row.outWidth == 0) {
    EXPECT_EQ(nv12, nullptr);
    return;
  }
  ASSERT_NE(nv12, nullptr);
  EXPECT_EQ(nv12->width(), row.outWidth);
  EXPECT_EQ(nv12->height(), row.outHeight);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Nv12CropTest,
                         ::testing::Values(CropRow{"Wide1366x768Becomes1364x768", 1366, 768, 1364, 768},
                                           CropRow{"BothSidesCropped1023x511", 1023, 511, 1020, 508},
                                           CropRow{"FourByFourKept", 4, 4, 4, 4},
                                           CropRow{"ThreeWideIsNone", 3, 500, 0, 0},
                                           CropRow{"ThreeHighIsNone", 500, 3, 0, 0}),
                         [](const ::testing::TestParamInfo<CropRow>& info) { return std::string(info.param.name); });

TEST(NqMacScreenGrabUtilNv12Test, NullImageIsNone) {
  EXPECT_EQ(NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(nullptr), nullptr);
}

TEST(NqMacScreenGrabUtilNv12Test, CropKeepsTheTopLeftAndDropsTheLastColumnsAndRows) {
  // The two columns and rows beyond the crop are white, the rest black.
  const ps::CGImageRef image =
      makeImage(6, 6, [](size_t x, size_t y) { return x >= 4 || y >= 4 ? 0xFFFFFFFFu : 0xFF000000u; });
  const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
  ASSERT_NE(nv12, nullptr);
  Planes planes(nv12);
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(planes.at(0, x, y), 16) << x << "," << y;
  }
}

// Every pixel of random images (random alpha as well, the values
// premultiplied) against the arithmetic written out plainly.
TEST(NqMacScreenGrabUtilNv12Test, RandomImagesMatchThePlainArithmeticEverywhere) {
  std::mt19937 random(52);
  const size_t sizes[][2] = {{1920, 1080}, {1366, 768}, {37, 29}, {260, 6}};
  for (const auto& size : sizes) {
    std::vector<uint32_t> pixels(size[0] * size[1]);
    for (uint32_t& p : pixels) {
      const uint32_t a = random() % 4 == 0 ? random() % 256 : 255;
      const uint32_t r = random() % (a + 1), g = random() % (a + 1), b = random() % (a + 1);
      p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    const ps::CGImageRef image = makeImage(size[0], size[1], [&](size_t x, size_t y) { return pixels[y * size[0] + x]; });
    const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
    ASSERT_NE(nv12, nullptr);
    const size_t w = size[0] / 4 * 4, h = size[1] / 4 * 4;
    ASSERT_EQ(nv12->width(), w);
    ASSERT_EQ(nv12->height(), h);
    Planes planes(nv12);
    size_t wrong = 0;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const uint32_t p = pixels[y * size[0] + x];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        wrong += planes.at(0, x, y) != referenceY(r, g, b);
        if (x % 2 == 0 && y % 2 == 0) {
          wrong += planes.at(1, x, y / 2) != referenceCb(r, g, b);
          wrong += planes.at(1, x + 1, y / 2) != referenceCr(r, g, b);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << size[0] << "x" << size[1];
  }
}

// Every colour there is, through the conversion, against the plain
// arithmetic: 4096 x 4096 opaque pixels, each a different colour.
TEST(NqMacScreenGrabUtilNv12Test, EveryOpaqueColourMatchesThePlainArithmetic) {
  constexpr size_t kSide = 4096;
  const ps::CGImageRef image = makeImage(kSide, kSide, [](size_t x, size_t y) {
    return 0xFF000000u | uint32_t(y * kSide + x);
  });
  // Chroma reads only even columns of even rows: a second image with the
  // colours moved by one column and one row covers the rest.
  const ps::CGImageRef shifted = makeImage(kSide, kSide, [](size_t x, size_t y) {
    return 0xFF000000u | uint32_t(((y + kSide - 1) % kSide) * kSide + (x + kSide - 1) % kSide);
  });
  for (const auto& [source, shift] : {std::pair{image, size_t(0)}, std::pair{shifted, size_t(1)}}) {
    const pv::PixelBufferRef nv12 = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(source);
    ASSERT_NE(nv12, nullptr);
    Planes planes(nv12);
    size_t wrong = 0;
    for (size_t y = 0; y < kSide; ++y) {
      for (size_t x = 0; x < kSide; ++x) {
        const uint32_t colour = uint32_t(((y + kSide - shift) % kSide) * kSide + (x + kSide - shift) % kSide);
        const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
        if (shift == 0) wrong += planes.at(0, x, y) != referenceY(r, g, b);
        if (x % 2 == 0 && y % 2 == 0) {
          wrong += planes.at(1, x, y / 2) != referenceCb(r, g, b);
          wrong += planes.at(1, x + 1, y / 2) != referenceCr(r, g, b);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "shift " << shift;
  }
}

struct I420SizeRow {
  const char* name;
  size_t width, height;
  size_t outWidth, outHeight;  // 0: none
};

class I420SizeTest : public ::testing::TestWithParam<I420SizeRow> {};

TEST_P(I420SizeTest, HeightIsRoundedDownToEven) {
  const I420SizeRow& row = GetParam();
  const ps::CGImageRef image = ps::CGImageCreateFilled(row.width, row.height, 0xFFFFFFFF);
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

INSTANTIATE_TEST_SUITE_P(Sizes, I420SizeTest,
                         ::testing::Values(I420SizeRow{"OddHeight640x481Becomes640x480", 640, 481, 640, 480},
                                           I420SizeRow{"OddWidthKept641x480", 641, 480, 641, 480},
                                           I420SizeRow{"OneRowIsNone", 640, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<I420SizeRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(NqMacScreenGrabUtilI420Test, NullImageFailsTheParameterAssertion) {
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
  const ps::CGImageRef image =
      makeImage(16, 8, [](size_t x, size_t) { return x < 8 ? 0xFFFFFFFFu : 0xFF0000FFu; });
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
    EXPECT_NEAR(planes.at(1, 7, y), 240, 1);  // blue: 0.439 x 255 + 128
    EXPECT_NEAR(planes.at(2, 7, y), 110, 1);  // blue: -0.071 x 255 + 128
  }
}

}  // namespace
}  // namespace mervo
