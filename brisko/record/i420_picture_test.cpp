#include "brisko/record/i420_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace brisko {
namespace {

PictureColor Rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  PictureColor c;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.alpha = a;
  return c;
}

uint8_t Luma(const I420Picture& p, int x, int y) { return p.planes[0][y * p.strides[0] + x]; }
uint8_t ChromaU(const I420Picture& p, int cx, int cy) { return p.planes[1][cy * p.strides[1] + cx]; }
uint8_t ChromaV(const I420Picture& p, int cx, int cy) { return p.planes[2][cy * p.strides[2] + cx]; }

void FillPlanes(I420Picture* p, uint8_t y, uint8_t u, uint8_t v) {
  for (int r = 0; r < p->height; ++r) std::memset(p->planes[0] + r * p->strides[0], y, p->width);
  for (int r = 0; r < (p->height + 1) / 2; ++r) {
    std::memset(p->planes[1] + r * p->strides[1], u, (p->width + 1) / 2);
    std::memset(p->planes[2] + r * p->strides[2], v, (p->width + 1) / 2);
  }
}

// Every sample tells where it came from: luma (x + 3y) & 255, chroma
// (cx + 5cy) & 255 and (7cx + cy) & 255.
void FillPattern(I420Picture* p) {
  for (int r = 0; r < p->height; ++r) {
    for (int c = 0; c < p->width; ++c) p->planes[0][r * p->strides[0] + c] = static_cast<uint8_t>(c + 3 * r);
  }
  for (int r = 0; r < (p->height + 1) / 2; ++r) {
    for (int c = 0; c < (p->width + 1) / 2; ++c) {
      p->planes[1][r * p->strides[1] + c] = static_cast<uint8_t>(c + 5 * r);
      p->planes[2][r * p->strides[2] + c] = static_cast<uint8_t>(7 * c + r);
    }
  }
}

// ---- ParseColor ----

struct ColorRow {
  const char* name;
  const char* text;
  PictureColor expected;  // parsed over blue 1, green 2, red 3, alpha 4
};
void PrintTo(const ColorRow& row, std::ostream* os) { *os << row.name; }

class ParseColorTest : public ::testing::TestWithParam<ColorRow> {};

TEST_P(ParseColorTest, ReadsHexOrTheThreeNames) {
  PictureColor color = Rgb(3, 2, 1, 4);
  I420Picture::ParseColor(GetParam().text, &color);
  const PictureColor& want = GetParam().expected;
  EXPECT_EQ(color.red, want.red);
  EXPECT_EQ(color.green, want.green);
  EXPECT_EQ(color.blue, want.blue);
  EXPECT_EQ(color.alpha, want.alpha);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseColorTest,
    ::testing::Values(ColorRow{"hex_orange", "#ff8000", Rgb(255, 128, 0)},
                      ColorRow{"hex_upper_case", "#FF80A0", Rgb(255, 128, 160)},
                      ColorRow{"six_characters_keep_rgb", "#ff800", Rgb(3, 2, 1)},
                      ColorRow{"capital_name_keeps_rgb", "Red", Rgb(3, 2, 1)},
                      ColorRow{"red", "red", Rgb(255, 0, 0)}, ColorRow{"green", "green", Rgb(0, 255, 0)},
                      ColorRow{"blue", "blue", Rgb(0, 0, 255)},
                      ColorRow{"unreadable_pair_gives_zero", "#zz8000", Rgb(0, 128, 0)},
                      ColorRow{"empty_changes_nothing", "", Rgb(3, 2, 1, 4)},
                      ColorRow{"null_changes_nothing", nullptr, Rgb(3, 2, 1, 4)}),
    [](const ::testing::TestParamInfo<ColorRow>& info) { return std::string(info.param.name); });

// ---- the BT.601 conversions ----

struct YuvRow {
  const char* name;
  PictureColor color;
  uint8_t y, u, v;
};
void PrintTo(const YuvRow& row, std::ostream* os) { *os << row.name; }

class ColorToYUVTest : public ::testing::TestWithParam<YuvRow> {};

TEST_P(ColorToYUVTest, StudioRange) {
  uint8_t y = 0, u = 0, v = 0;
  I420Picture::ColorToYUV(GetParam().color, &y, &u, &v);
  EXPECT_EQ(y, GetParam().y);
  EXPECT_EQ(u, GetParam().u);
  EXPECT_EQ(v, GetParam().v);
}

INSTANTIATE_TEST_SUITE_P(Colors, ColorToYUVTest,
                         ::testing::Values(YuvRow{"white", Rgb(255, 255, 255), 235, 128, 128},
                                           YuvRow{"black", Rgb(0, 0, 0), 16, 128, 128},
                                           YuvRow{"red", Rgb(255, 0, 0), 82, 90, 240},
                                           YuvRow{"blue", Rgb(0, 0, 255), 41, 240, 110}),
                         [](const ::testing::TestParamInfo<YuvRow>& info) { return std::string(info.param.name); });

struct RgbRow {
  const char* name;
  uint8_t y, u, v;
  uint8_t r, g, b;
};
void PrintTo(const RgbRow& row, std::ostream* os) { *os << row.name; }

class YUVToColorTest : public ::testing::TestWithParam<RgbRow> {};

// Y is taken as it is (no offset of 16); negative terms shift right
// arithmetically and the channels clamp.
TEST_P(YUVToColorTest, IntegerBT601WithClamping) {
  const PictureColor c = I420Picture::YUVToColor(GetParam().y, GetParam().u, GetParam().v);
  EXPECT_EQ(c.red, GetParam().r);
  EXPECT_EQ(c.green, GetParam().g);
  EXPECT_EQ(c.blue, GetParam().b);
  EXPECT_EQ(c.alpha, 255);
}

INSTANTIATE_TEST_SUITE_P(Samples, YUVToColorTest,
                         ::testing::Values(RgbRow{"mid_grey", 128, 128, 128, 128, 128, 128},
                                           RgbRow{"studio_white", 235, 128, 128, 235, 235, 235},
                                           RgbRow{"studio_red", 82, 90, 240, 235, 17, 16},
                                           RgbRow{"all_high_clamps", 255, 255, 255, 255, 125, 255},
                                           RgbRow{"all_zero_clamps", 0, 0, 0, 0, 134, 0}),
                         [](const ::testing::TestParamInfo<RgbRow>& info) { return std::string(info.param.name); });

// ---- allocation, wrapping and views ----

struct SizeRow {
  const char* name;
  int32_t w, h;
  int32_t result;
};
void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class AllocSizeTest : public ::testing::TestWithParam<SizeRow> {};

TEST_P(AllocSizeTest, AllocAndWrapRefuseEmptySizes) {
  I420Picture allocated;
  EXPECT_EQ(allocated.Alloc(GetParam().w, GetParam().h), GetParam().result);
  I420Picture wrapped;
  EXPECT_EQ(wrapped.Wrap(GetParam().w, GetParam().h, nullptr), GetParam().result);
  for (const I420Picture* p : {&allocated, &wrapped}) {
    if (GetParam().result == 0) {
      EXPECT_EQ(p->width, GetParam().w);
      EXPECT_EQ(p->height, GetParam().h);
      ASSERT_NE(p->buffer, nullptr);
      EXPECT_EQ(p->planes[0], p->buffer);
    } else {
      EXPECT_EQ(p->buffer, nullptr);
      EXPECT_EQ(p->width, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AllocSizeTest,
                         ::testing::Values(SizeRow{"full_hd", 1920, 1080, 0}, SizeRow{"odd_sizes", 7, 5, 0},
                                           SizeRow{"zero_width", 0, 10, -1}, SizeRow{"zero_height", 10, 0, -1},
                                           SizeRow{"negative_width", -2, 10, -1},
                                           SizeRow{"negative_height", 10, -4, -1}),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

TEST(I420PictureTest, PlanesLieBackToBackInOneBuffer) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  EXPECT_EQ(I420Picture::BufferSize(64, 48), 64 * 48 * 3 / 2);
  EXPECT_EQ(p.strides[0], 64);
  EXPECT_EQ(p.strides[1], 32);
  EXPECT_EQ(p.strides[2], 32);
  EXPECT_EQ(p.planes[1], p.buffer + 64 * 48);
  EXPECT_EQ(p.planes[2], p.buffer + 64 * 48 + 32 * 24);
}

TEST(I420PictureTest, WrapAdoptsTheBufferAndLaysThePlanesOutInIt) {
  I420Picture p;
  auto* bytes = new uint8_t[I420Picture::BufferSize(32, 16)];
  ASSERT_EQ(p.Wrap(32, 16, bytes), 0);
  EXPECT_EQ(p.buffer, bytes);
  EXPECT_TRUE(p.owns_buffer);
  EXPECT_EQ(p.planes[1], bytes + 32 * 16);
  FillPlanes(&p, 1, 2, 3);
  EXPECT_EQ(bytes[32 * 16 * 3 / 2 - 1], 3);
  // Freed by the picture; a refused wrap adopts nothing.
  I420Picture refused;
  uint8_t kept[16];
  EXPECT_EQ(refused.Wrap(0, 16, kept), -1);
  EXPECT_EQ(refused.buffer, nullptr);
}

TEST(I420PictureTest, SetViewPastTheAllocationIsRefused) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  EXPECT_EQ(p.SetView(0, 0, 65, 48), -1);
  EXPECT_EQ(p.SetView(0, 0, 64, 49), -1);
  EXPECT_EQ(p.SetView(10, 0, 55, 48), -1);
  EXPECT_EQ(p.SetView(-2, 0, 10, 10), -1);
  EXPECT_EQ(p.SetView(0, 0, 0, 10), -1);
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.planes[0], p.buffer);
  EXPECT_EQ(p.SetView(0, 0, 64, 48), 0);
}

TEST(I420PictureTest, ViewDrawsIntoItsPartOfTheAllocation) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  FillPlanes(&p, 0, 0, 0);
  ASSERT_EQ(p.SetView(16, 8, 32, 24), 0);
  EXPECT_EQ(p.width, 32);
  EXPECT_EQ(p.height, 24);
  p.FillRect(0, 0, 32, 24, Rgb(255, 255, 255));
  EXPECT_EQ(p.buffer[8 * 64 + 16], 235);
  EXPECT_EQ(p.buffer[8 * 64 + 15], 0);
  EXPECT_EQ(p.buffer[7 * 64 + 16], 0);
  EXPECT_EQ(p.buffer[31 * 64 + 47], 235);
  EXPECT_EQ(p.buffer[32 * 64 + 47], 0);
  EXPECT_EQ(p.buffer[31 * 64 + 48], 0);
  // Chroma of the view starts at (8, 4) of the chroma plane.
  const uint8_t* u = p.buffer + 64 * 48;
  EXPECT_EQ(u[4 * 32 + 8], 128);
  EXPECT_EQ(u[3 * 32 + 8], 0);
  EXPECT_EQ(u[4 * 32 + 7], 0);
}

TEST(I420PictureTest, CopyConstructorCopiesTheVisibleImage) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  FillPattern(&p);
  ASSERT_EQ(p.SetView(10, 4, 20, 12), 0);
  const I420Picture copy(p);
  EXPECT_EQ(copy.width, 20);
  EXPECT_EQ(copy.alloc_width, 20);
  EXPECT_NE(copy.buffer, p.buffer);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Luma(copy, x, y), static_cast<uint8_t>(x + 10 + 3 * (y + 4)));
  }
  EXPECT_EQ(ChromaU(copy, 0, 0), static_cast<uint8_t>(5 + 5 * 2));
  EXPECT_EQ(ChromaV(copy, 1, 1), static_cast<uint8_t>(7 * 6 + 3));
}

}  // namespace
}  // namespace brisko
