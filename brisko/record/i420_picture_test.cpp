/*
 * Checks the picture class on small images whose samples are known in advance, so that most
 * expectations are exact values. Tests fill a picture with FillPlanes or FillPattern, run one or
 * more operations, and read the result through Luma, ChromaU and ChromaV or straight from the
 * buffer. Parameter tables hold the edge cases: odd corners, boxes off the edges, refused sizes
 * and rounding. Reading the buffer directly matters for views, where pixels outside the visible
 * part must be seen to stay unchanged.
 */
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

#include "brisko/record/av_record_test_support.h"

namespace brisko {
namespace {

using recordtest::Rgb;

// Coordinates count from the start of the visible image, because SetView moves the plane pointers.
// The two chroma readers take chroma coordinates, half of the luma ones.
uint8_t Luma(const I420Picture& p, int x, int y) { return p.planes[0][y * p.strides[0] + x]; }
uint8_t ChromaU(const I420Picture& p, int cx, int cy) { return p.planes[1][cy * p.strides[1] + cx]; }
uint8_t ChromaV(const I420Picture& p, int cx, int cy) { return p.planes[2][cy * p.strides[2] + cx]; }

// Works row by row through the strides, so on a view only the visible part is set. The chroma
// counts round up to cover the last column and row of odd sizes.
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
  // Moving by one column changes luma by 1 and moving by one row changes it by 3, so a copy that
  // is off by a single step in either direction fails the comparison.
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
// GoogleTest finds this overload by argument type and prints the row's name in its messages
// instead of the raw bytes of the struct. The other row types do the same.
void PrintTo(const ColorRow& row, std::ostream* os) { *os << row.name; }

class ParseColorTest : public ::testing::TestWithParam<ColorRow> {};

TEST_P(ParseColorTest, ReadsHexOrTheThreeNames) {
  // Starting from four different non-zero values makes a channel left alone distinguishable from
  // one set to zero.
  PictureColor color = Rgb(3, 2, 1, 4);
  I420Picture::ParseColor(GetParam().text, &color);
  const PictureColor& want = GetParam().expected;
  EXPECT_EQ(color.red, want.red);
  EXPECT_EQ(color.green, want.green);
  EXPECT_EQ(color.blue, want.blue);
  EXPECT_EQ(color.alpha, want.alpha);
}

// Text that is too short or wrongly capitalised keeps red, green and blue but still gets alpha
// 255. Only the empty and null rows keep alpha 4, because ParseColor returns before it reaches
// that assignment.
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

TEST(ParseColorYUVTest, ParsesFromAZeroColourThenConverts) {
  uint8_t y = 0, u = 0, v = 0;
  I420Picture::ParseColorYUV("#ffffff", &y, &u, &v);
  EXPECT_EQ(y, 235);
  EXPECT_EQ(u, 128);
  I420Picture::ParseColorYUV("red", &y, &u, &v);
  EXPECT_EQ(y, 82);
  EXPECT_EQ(v, 240);
  I420Picture::ParseColorYUV("Red", &y, &u, &v);  // unknown: black
  EXPECT_EQ(y, 16);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  // ParseColor returns at once for null, but the conversion still runs on the zero colour, so the
  // output is black's Y and not the value of the previous call.
  I420Picture::ParseColorYUV(nullptr, &y, &u, &v);
  EXPECT_EQ(y, 16);
}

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

// Blue, for example: Y is ((25 x 255 + 128) >> 8) + 16 = 41, U is ((112 x 255 + 128) >> 8) + 128 =
// 240, and V is ((-18 x 255 + 128) >> 8) + 128 = 110, where -4462 >> 8 rounds down to -18.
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

// In the all-zero row green is 0 + 90 + 44 = 134, since both subtracted terms are negative and
// round down, while red and blue fall below 0 and clamp. In the all-255 row green is 255 - 88 - 42
// = 125.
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
  // With a null buffer Wrap allocates for itself, so both calls must accept and refuse the same
  // sizes.
  EXPECT_EQ(wrapped.Wrap(GetParam().w, GetParam().h, nullptr), GetParam().result);
  for (const I420Picture* p : {&allocated, &wrapped}) {
    if (GetParam().result == 0) {
      EXPECT_EQ(p->width, GetParam().w);
      EXPECT_EQ(p->height, GetParam().h);
      ASSERT_NE(p->buffer, nullptr);
      EXPECT_EQ(p->planes[0], p->buffer);
    } else {
      // A refused size returns before anything is set, so the new picture is still empty.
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
  // U holds 32 x 24 samples directly after the 64 x 48 luma bytes, and V follows without a gap.
  EXPECT_EQ(p.planes[2], p.buffer + 64 * 48 + 32 * 24);
}

TEST(I420PictureTest, WrapAdoptsTheBufferAndLaysThePlanesOutInIt) {
  I420Picture p;
  // Must come from new[], since the picture deletes it when it goes out of scope; the test does
  // not free it.
  auto* bytes = new uint8_t[I420Picture::BufferSize(32, 16)];
  ASSERT_EQ(p.Wrap(32, 16, bytes), 0);
  EXPECT_EQ(p.buffer, bytes);
  EXPECT_TRUE(p.owns_buffer);
  EXPECT_EQ(p.planes[1], bytes + 32 * 16);
  FillPlanes(&p, 1, 2, 3);
  // The last of the 768 bytes belongs to V, so finding 3 there shows that the three planes fill
  // the buffer exactly to its end.
  EXPECT_EQ(bytes[32 * 16 * 3 / 2 - 1], 3);
  // Freed by the picture; a refused wrap adopts nothing.
  I420Picture refused;
  // An array on the stack: had the picture adopted it, its destructor would call delete[] on
  // memory that did not come from new[].
  uint8_t kept[16];
  EXPECT_EQ(refused.Wrap(0, 16, kept), -1);
  EXPECT_EQ(refused.buffer, nullptr);
}

TEST(I420PictureTest, AllocReusesAHeldBufferThatIsLargeEnough) {
  I420Picture preallocated(true);
  ASSERT_NE(preallocated.buffer, nullptr);
  // Preallocation reserves memory only; the picture has no size and no planes until Alloc.
  EXPECT_EQ(preallocated.width, 0);
  uint8_t* const held = preallocated.buffer;
  ASSERT_EQ(preallocated.Alloc(1920, 1080), 0);
  EXPECT_EQ(preallocated.buffer, held);
  // The largest size needs 4096 x 2160 x 3 / 2 = 13271040 bytes, within the preallocated 35389440,
  // so the pointer stays the same.
  ASSERT_EQ(preallocated.Alloc(4096, 2160), 0);
  EXPECT_EQ(preallocated.buffer, held);
  EXPECT_EQ(preallocated.width, 4096);

  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 64), 0);
  ASSERT_EQ(p.SetView(8, 8, 16, 16), 0);
  ASSERT_EQ(p.Alloc(32, 32), 0);  // the view is gone, the sizes are new
  EXPECT_EQ(p.width, 32);
  EXPECT_EQ(p.alloc_width, 32);
  EXPECT_EQ(p.planes[0], p.buffer);
  EXPECT_EQ(p.strides[1], 16);
  // 128 x 128 needs 24576 bytes and the held block was made for 64 x 64 with 6144, so Alloc has to
  // replace it.
  ASSERT_EQ(p.Alloc(128, 128), 0);
  EXPECT_EQ(p.width, 128);
  FillPlanes(&p, 1, 2, 3);  // the whole larger picture is writable
  p.Release();
  EXPECT_EQ(p.buffer, nullptr);
  EXPECT_EQ(p.width, 0);
}

TEST(I420PictureTest, SetViewPastTheAllocationIsRefused) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  EXPECT_EQ(p.SetView(0, 0, 65, 48), -1);
  EXPECT_EQ(p.SetView(0, 0, 64, 49), -1);
  // Each value alone would fit, but 10 + 55 = 65 passes the allocated width of 64.
  EXPECT_EQ(p.SetView(10, 0, 55, 48), -1);
  EXPECT_EQ(p.SetView(-2, 0, 10, 10), -1);
  EXPECT_EQ(p.SetView(0, 0, 0, 10), -1);
  // The size and plane pointer are still those from Alloc, so the refusals left no partial change.
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.planes[0], p.buffer);
  // A view that ends exactly on the allocation's edge is accepted.
  EXPECT_EQ(p.SetView(0, 0, 64, 48), 0);
}

TEST(I420PictureTest, ViewDrawsIntoItsPartOfTheAllocation) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  FillPlanes(&p, 0, 0, 0);
  ASSERT_EQ(p.SetView(16, 8, 32, 24), 0);
  EXPECT_EQ(p.width, 32);
  EXPECT_EQ(p.height, 24);
  // The coordinates are the view's own, so (0, 0) is column 16, row 8 of the allocation.
  p.FillRect(0, 0, 32, 24, Rgb(255, 255, 255));
  // The view covers columns 16 to 47 and rows 8 to 31. These six reads take its first and last
  // pixel and the neighbours just outside them, through the allocation's stride of 64.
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
  // The copy allocates only the visible 20 x 12, not the 64 x 48 behind the view.
  EXPECT_EQ(copy.alloc_width, 20);
  EXPECT_NE(copy.buffer, p.buffer);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Luma(copy, x, y), static_cast<uint8_t>(x + 10 + 3 * (y + 4)));
  }
  // The view's chroma begins at (5, 2) of the allocation, so U there is 5 + 5 x 2 = 15. One sample
  // further in both directions is (6, 3), where V is 42 + 3 = 45.
  EXPECT_EQ(ChromaU(copy, 0, 0), static_cast<uint8_t>(5 + 5 * 2));
  EXPECT_EQ(ChromaV(copy, 1, 1), static_cast<uint8_t>(7 * 6 + 3));
}


// ---- clipped drawing ----

TEST(FillRectTest, OddCornerDrawsOneFurtherAndOneShorter) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 64), 0);
  FillPlanes(&p, 0, 0, 0);
  p.FillRect(3, 3, 10, 10, Rgb(255, 255, 255));
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The box covers 3 to 12 in both directions. Its first column and row are given up to reach
      // even coordinates and its end stays at 12.
      const bool inside = x >= 4 && x <= 12 && y >= 4 && y <= 12;
      ASSERT_EQ(Luma(p, x, y), inside ? 235 : 0) << x << "," << y;
    }
  }
  // Nine columns: the chroma span rounds up to the 2x2 blocks 2..6.
  for (int cy = 0; cy < 32; ++cy) {
    for (int cx = 0; cx < 32; ++cx) {
      const bool inside = cx >= 2 && cx <= 6 && cy >= 2 && cy <= 6;
      ASSERT_EQ(ChromaU(p, cx, cy), inside ? 128 : 0) << cx << "," << cy;
    }
  }
}

// Expected luma bounds after clipping. When first_x is -1 the other three bounds are not looked
// at.
struct FillRow {
  const char* name;
  int32_t x, y, w, h;
  int32_t first_x, last_x, first_y, last_y;  // luma drawn, inclusive; first_x -1: nothing
};
void PrintTo(const FillRow& row, std::ostream* os) { *os << row.name; }

class FillRectTableTest : public ::testing::TestWithParam<FillRow> {};

TEST_P(FillRectTableTest, DrawsTheClippedAlignedBox) {
  const FillRow& row = GetParam();
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  FillPlanes(&p, 0, 0, 0);
  p.FillRect(row.x, row.y, row.w, row.h, Rgb(255, 255, 255));
  // Runs over the same box after the fill; the luma check below would fail if it touched more than
  // chroma.
  p.GreyRect(row.x, row.y, row.w, row.h);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = row.first_x >= 0 && x >= row.first_x && x <= row.last_x && y >= row.first_y &&
                          y <= row.last_y;
      ASSERT_EQ(Luma(p, x, y), inside ? 235 : 0) << x << "," << y;
    }
  }
}

// The odd corner (5, 7) with size 10 x 8 draws columns 6 to 14 and rows 8 to 14. One column at an
// odd x leaves 1 - 1 = 0 columns. In the huge box 2 + 2147483647 exceeds 32 bits, so the row
// passes only while Clip adds in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Boxes, FillRectTableTest,
    ::testing::Values(FillRow{"even_corner_exact", 4, 6, 10, 8, 4, 13, 6, 13},
                      FillRow{"odd_corner_shifted", 5, 7, 10, 8, 6, 14, 8, 14},
                      FillRow{"past_the_right_and_bottom_clipped", 60, 40, 20, 20, 60, 63, 40, 47},
                      FillRow{"whole_picture", 0, 0, 64, 48, 0, 63, 0, 47},
                      FillRow{"negative_x_draws_nothing", -2, 4, 10, 10, -1, 0, 0, 0},
                      FillRow{"negative_y_draws_nothing", 4, -2, 10, 10, -1, 0, 0, 0},
                      FillRow{"x_at_width_draws_nothing", 64, 4, 10, 10, -1, 0, 0, 0},
                      FillRow{"one_column_at_odd_x_draws_nothing", 5, 4, 1, 10, -1, 0, 0, 0},
                      FillRow{"huge_box_clipped", 2, 2, 2147483647, 2147483647, 2, 63, 2, 47}),
    [](const ::testing::TestParamInfo<FillRow>& info) { return std::string(info.param.name); });

TEST(GreyRectTest, SetsChromaOnlyAndLeavesLuma) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(32, 32), 0);
  FillPlanes(&p, 50, 10, 240);
  // Covers chroma samples 4 to 7 in both directions. The reads at column 3 and column 8 are the
  // nearest neighbours on either side and must keep their old values.
  p.GreyRect(8, 8, 8, 8);
  EXPECT_EQ(Luma(p, 10, 10), 50);
  EXPECT_EQ(ChromaU(p, 5, 5), 128);
  EXPECT_EQ(ChromaV(p, 5, 5), 128);
  EXPECT_EQ(ChromaU(p, 3, 5), 10);
  EXPECT_EQ(ChromaV(p, 8, 5), 240);
}

TEST(CopyFromTest, NegativeOriginSkipsTheSourcesFirstColumnsAndRows) {
  I420Picture source;
  ASSERT_EQ(source.Alloc(100, 100), 0);
  FillPattern(&source);
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 64), 0);
  // Ten columns and twenty rows of the source fall outside. The 90 x 80 that remain cover the
  // whole 64 x 64 picture, so each destination pixel has an expected source pixel.
  p.CopyFrom(source, -10, -20);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(Luma(p, x, y), Luma(source, x + 10, y + 20)) << x << "," << y;
  }
  for (int cy = 0; cy < 32; ++cy) {
    for (int cx = 0; cx < 32; ++cx) {
      // Both skips are even, so the chroma offset is exactly half of them: 5 columns and 10 rows.
      ASSERT_EQ(ChromaU(p, cx, cy), ChromaU(source, cx + 5, cy + 10)) << cx << "," << cy;
      ASSERT_EQ(ChromaV(p, cx, cy), ChromaV(source, cx + 5, cy + 10)) << cx << "," << cy;
    }
  }
}

TEST(CopyFromTest, OddOriginLandsOneFurtherAndOneShorter) {
  I420Picture source;
  ASSERT_EQ(source.Alloc(20, 20), 0);
  FillPattern(&source);
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 64), 0);
  FillPlanes(&p, 0, 0, 0);
  // The rows still end at 5 + 20 = 25, so 6 to 24 are drawn. Source reading starts at its first
  // row and column, and what is lost is its last row and column.
  p.CopyFrom(source, 3, 5);
  // Source (0, 0) at (4, 6); 19 columns and rows.
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 4 && x <= 22 && y >= 6 && y <= 24;
      ASSERT_EQ(Luma(p, x, y), inside ? Luma(source, x - 4, y - 6) : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(ChromaU(p, 2, 3), ChromaU(source, 0, 0));
  // Nineteen columns: the chroma span stays at 9 (the odd column's block
  // would reach the source's last column), chroma rows 3..12.
  EXPECT_EQ(ChromaU(p, 10, 12), ChromaU(source, 8, 9));
  // Column 11 holds the chroma of luma columns 22 and 23. Luma is drawn at 22, but its chroma
  // sample stays as it was.
  EXPECT_EQ(ChromaU(p, 11, 12), 0);
  EXPECT_EQ(ChromaU(p, 10, 13), 0);
}

// Every drawing operation into a view of a larger picture, at positions on,
// across and off its edges: nothing outside the view changes.
struct ClipRow {
  const char* name;
  int32_t x, y, w, h;  // where, and the source or box size
};
void PrintTo(const ClipRow& row, std::ostream* os) { *os << row.name; }

class DrawingStaysInsideTest : public ::testing::TestWithParam<ClipRow> {};

TEST_P(DrawingStaysInsideTest, OutsideTheViewIsNeverWritten) {
  const ClipRow& row = GetParam();
  I420Picture source;
  ASSERT_EQ(source.Alloc(row.w, row.h), 0);
  // Values that differ from the frame's in each plane, so a stray write from the copy changes the
  // byte it hits.
  FillPlanes(&source, 200, 30, 220);
  I420Picture frame;
  ASSERT_EQ(frame.Alloc(80, 80), 0);
  // A different value per plane, so a write into the wrong plane is noticed too.
  FillPlanes(&frame, 7, 9, 11);
  const std::vector<uint8_t> before(frame.buffer, frame.buffer + I420Picture::BufferSize(80, 80));
  // Leaves a border of 8 luma and 4 chroma samples on each side of the view, inside the same
  // allocation, where an overrun lands in memory that can be inspected.
  ASSERT_EQ(frame.SetView(8, 8, 64, 64), 0);
  // The operations run one after another on the same frame and are compared once at the end, so a
  // failure tells the position but not which operation caused it.
  frame.CopyFrom(source, row.x, row.y);
  frame.Blend(source, row.x, row.y, 60);
  frame.FillRect(row.x, row.y, row.w, row.h, Rgb(10, 250, 10));
  frame.GreyRect(row.x, row.y, row.w, row.h);
  frame.SetPixel(row.x, row.y, Rgb(255, 0, 0));
  const uint8_t* after = frame.buffer;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) {
      if (x >= 8 && x < 72 && y >= 8 && y < 72) continue;
      ASSERT_EQ(after[y * 80 + x], before[y * 80 + x]) << "luma " << x << "," << y;
    }
  }
  for (int plane = 0; plane < 2; ++plane) {
    // U starts after the 6400 luma bytes and V another 1600 bytes later.
    const size_t base = 80 * 80 + plane * 40 * 40;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        if (x >= 4 && x < 36 && y >= 4 && y < 36) continue;
        ASSERT_EQ(after[base + y * 40 + x], before[base + y * 40 + x]) << "chroma " << plane << " " << x << "," << y;
      }
    }
  }
}

// At the last pixel the odd corner leaves no column for the box operations, and only SetPixel
// writes. Far off the top left the source is used up before column 0, as 20 - 99 is negative. The
// exact fit touches all four edges of the view.
INSTANTIATE_TEST_SUITE_P(
    Positions, DrawingStaysInsideTest,
    ::testing::Values(ClipRow{"larger_source_negative_origin", -10, -20, 100, 100},
                      ClipRow{"across_the_bottom_right", 50, 50, 30, 30},
                      ClipRow{"odd_sizes_across_the_corner", 61, 63, 31, 17},
                      ClipRow{"odd_sizes_at_odd_origin", 3, 5, 31, 17},
                      ClipRow{"last_pixel", 63, 63, 9, 9}, ClipRow{"far_off_top_left", -99, -99, 20, 20},
                      ClipRow{"off_the_right", 64, 2, 20, 20}, ClipRow{"across_the_top", 20, -7, 15, 11},
                      ClipRow{"exact_fit", 0, 0, 64, 64}),
    [](const ::testing::TestParamInfo<ClipRow>& info) { return std::string(info.param.name); });

TEST(BlendTest, FullOpacityHidesTheDestinationAndChromaFollowsEvenPixels) {
  I420Picture white;
  ASSERT_EQ(white.Alloc(8, 8), 0);
  FillPlanes(&white, 235, 128, 128);
  I420Picture over_black, over_grey;
  ASSERT_EQ(over_black.Alloc(16, 16), 0);
  ASSERT_EQ(over_grey.Alloc(16, 16), 0);
  FillPlanes(&over_black, 16, 128, 128);
  // Neither grey nor neutral in chroma here, so any remaining weight of the destination would show
  // as a difference from the black one.
  FillPlanes(&over_grey, 128, 100, 160);
  over_black.Blend(white, 4, 4, 100);
  over_grey.Blend(white, 4, 4, 100);
  // At 100 % the destination's weight is 0: the same result over both.
  EXPECT_EQ(Luma(over_black, 5, 5), Luma(over_grey, 5, 5));
  EXPECT_EQ(ChromaU(over_black, 2, 2), ChromaU(over_grey, 2, 2));
  EXPECT_EQ(ChromaV(over_black, 2, 2), ChromaV(over_grey, 2, 2));
  EXPECT_GT(Luma(over_black, 5, 5), 200);
  // The 8-pixel source drawn at 4 covers columns 4 to 11; 3 and 12 lie just outside and keep the
  // black.
  EXPECT_EQ(Luma(over_black, 3, 5), 16);
  EXPECT_EQ(Luma(over_black, 12, 5), 16);
}

TEST(BlendTest, HalfOpacityLiesBetweenAndGrowsWithOpacity) {
  I420Picture white;
  ASSERT_EQ(white.Alloc(8, 8), 0);
  FillPlanes(&white, 235, 128, 128);
  // Below any sample value, so the first pass through the loop succeeds for whatever luma opacity
  // 0 gives.
  int last = -1;
  for (int opacity : {0, 25, 50, 75, 100}) {
    I420Picture p;
    // A new destination for each opacity, because Blend changes the picture and the results would
    // otherwise build on one another.
    ASSERT_EQ(p.Alloc(8, 8), 0);
    FillPlanes(&p, 16, 128, 128);
    p.Blend(white, 0, 0, opacity);
    const int y = Luma(p, 3, 3);
    EXPECT_GT(y, last) << opacity;
    last = y;
  }
  I420Picture half;
  ASSERT_EQ(half.Alloc(8, 8), 0);
  FillPlanes(&half, 16, 128, 128);
  half.Blend(white, 0, 0, 50);
  // The parts are 16 x 128 / 256 = 8 and 235 x 127 / 256 = 116. Their sum 124 converts to Y 123,
  // close to the plain average of 125; the tolerance covers the colour conversion.
  EXPECT_NEAR(Luma(half, 3, 3), (16 + 235) / 2, 20);
  // Grey stays grey.
  EXPECT_NEAR(ChromaU(half, 1, 1), 128, 1);
  EXPECT_NEAR(ChromaV(half, 1, 1), 128, 1);
}

struct BlendRow {
  const char* name;
  uint8_t under;  // grey luma of the destination
  uint8_t over;   // grey luma of the source
  int32_t opacity;
  uint8_t luma;
};
void PrintTo(const BlendRow& row, std::ostream* os) { *os << row.name; }

class BlendValueTest : public ::testing::TestWithParam<BlendRow> {};

// Grey converts to equal channels and back, so a row pins the mixing rule:
// destination x (255 - a) / 256 + source x a / 256, each part truncated.
TEST_P(BlendValueTest, MixesEachChannelByTheTwoTruncatedWeights) {
  const BlendRow& row = GetParam();
  I420Picture over;
  ASSERT_EQ(over.Alloc(4, 4), 0);
  FillPlanes(&over, row.over, 128, 128);
  I420Picture p;
  ASSERT_EQ(p.Alloc(4, 4), 0);
  FillPlanes(&p, row.under, 128, 128);
  p.Blend(over, 0, 0, row.opacity);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Luma(p, x, y), row.luma) << x << "," << y;
  }
  // Equal channels convert to neutral chroma whatever the grey level, so mixing two greys must
  // leave exactly 128.
  EXPECT_EQ(ChromaU(p, 1, 1), 128);
  EXPECT_EQ(ChromaV(p, 1, 1), 128);
}

// The expected luma is the mixed channel passed through ColorToYUV. For 50 percent 149 becomes
// ((220 x 149 + 128) >> 8) + 16 = 144. Thirty percent is a = 76 and keep = 179. At 0 percent 101
// becomes 101 x 255 / 256 = 100 and then 102, and at 100 percent 235 becomes 234 and then 217.
INSTANTIATE_TEST_SUITE_P(
    Rows, BlendValueTest,
    ::testing::Values(BlendRow{"half_both_parts_truncated", 101, 201, 50, 144},  // 50 + 99 = 149
                      BlendRow{"half_small_values_vanish", 1, 2, 50, 16},         // 0 + 0
                      BlendRow{"thirty_percent", 60, 200, 30, 102},               // 41 + 59 = 100
                      BlendRow{"zero_keeps_255_of_256", 101, 201, 0, 102},
                      BlendRow{"full_takes_255_of_256", 16, 235, 100, 217}),
    [](const ::testing::TestParamInfo<BlendRow>& info) { return std::string(info.param.name); });

TEST(BlendTest, OpacityOutsidePercentClampsToTheEnds) {
  I420Picture white;
  ASSERT_EQ(white.Alloc(8, 8), 0);
  FillPlanes(&white, 235, 128, 128);
  // Builds its own black destination on each call, so two results differ only through the opacity.
  auto blended = [&](int32_t opacity) {
    I420Picture p;
    p.Alloc(8, 8);
    FillPlanes(&p, 16, 128, 128);
    p.Blend(white, 0, 0, opacity);
    return Luma(p, 2, 2);
  };
  EXPECT_EQ(blended(101), blended(100));
  EXPECT_EQ(blended(1000), blended(100));
  EXPECT_EQ(blended(-5), blended(0));
}

// ---- pixels ----

struct PixelRow {
  const char* name;
  int32_t x, y;
  // Whether the pixel's luma, and its block's chroma, are expected to be written. Both are false
  // for coordinates outside the picture.
  bool luma, chroma;
};
void PrintTo(const PixelRow& row, std::ostream* os) { *os << row.name; }

class SetPixelTest : public ::testing::TestWithParam<PixelRow> {};

TEST_P(SetPixelTest, ChromaOnlyAtEvenCoordinates) {
  const PixelRow& row = GetParam();
  I420Picture p;
  ASSERT_EQ(p.Alloc(16, 16), 0);
  FillPlanes(&p, 0, 0, 0);
  const std::vector<uint8_t> before(p.buffer, p.buffer + I420Picture::BufferSize(16, 16));
  p.SetPixel(row.x, row.y, Rgb(255, 0, 0));  // Y 82, U 90, V 240
  // The whole buffer is compared with a patched copy, so a write to any other byte fails as well.
  std::vector<uint8_t> expected = before;
  if (row.luma) expected[row.y * 16 + row.x] = 82;
  if (row.chroma) {
    // U begins after 16 x 16 = 256 luma bytes and V 64 bytes later. Pixel (4, 6) therefore lands
    // at 100 in Y, 256 + 3 x 8 + 2 = 282 in U and 346 in V.
    expected[256 + (row.y / 2) * 8 + row.x / 2] = 90;
    expected[256 + 64 + (row.y / 2) * 8 + row.x / 2] = 240;
  }
  EXPECT_EQ(std::vector<uint8_t>(p.buffer, p.buffer + before.size()), expected);
  uint8_t y = 1, u = 2, v = 3;
  p.GetPixelYUV(row.x, row.y, &y, &u, &v);
  if (row.luma) {
    EXPECT_EQ(y, 82);
    // A pixel at an odd coordinate reads its block's shared sample, which SetPixel left at 0.
    EXPECT_EQ(u, row.chroma ? 90 : 0);
  } else {
    EXPECT_EQ(y, 1);  // outside: untouched
    EXPECT_EQ(u, 2);
    EXPECT_EQ(v, 3);
  }
}

// The row at (15, 15) is the last valid pixel, and 16 the first refused coordinate in either
// direction.
INSTANTIATE_TEST_SUITE_P(
    Coordinates, SetPixelTest,
    ::testing::Values(PixelRow{"even_even_writes_all", 4, 6, true, true},
                      PixelRow{"odd_odd_luma_only", 3, 5, true, false},
                      PixelRow{"odd_x_luma_only", 5, 4, true, false}, PixelRow{"odd_y_luma_only", 4, 7, true, false},
                      PixelRow{"last_pixel", 15, 15, true, false}, PixelRow{"negative_x_ignored", -1, 0, false, false},
                      PixelRow{"past_width_ignored", 16, 0, false, false},
                      PixelRow{"past_height_ignored", 0, 16, false, false}),
    [](const ::testing::TestParamInfo<PixelRow>& info) { return std::string(info.param.name); });

TEST(GetPixelColorTest, ReadsThroughTheConversion) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(4, 4), 0);
  FillPlanes(&p, 82, 90, 240);
  PictureColor c = Rgb(1, 1, 1, 1);
  // Pixel (1, 1) takes its chroma from sample (0, 0), shared with the other three pixels of the
  // block.
  p.GetPixelColor(1, 1, &c);
  EXPECT_EQ(c.red, 235);
  EXPECT_EQ(c.green, 17);
  EXPECT_EQ(c.blue, 16);
  PictureColor outside = Rgb(1, 2, 3, 4);
  // x equal to the width is already outside, so the colour must keep its former values and not
  // become a converted black.
  p.GetPixelColor(4, 0, &outside);
  EXPECT_EQ(outside.red, 1);
  EXPECT_EQ(outside.alpha, 4);
}

// ---- AlignOffset ----

struct AlignRow {
  int32_t position;
  int32_t x, y;  // -5: unset
};

class AlignOffsetTest : public ::testing::TestWithParam<AlignRow> {};

TEST_P(AlignOffsetTest, ColumnIsPositionOverThreeRowIsTheRest) {
  // No accepted position gives a negative offset for these sizes, so -5 can only mean that the
  // output was not written.
  int32_t x = -5, y = -5;
  I420Picture::AlignOffset(GetParam().position, 100, 60, 40, 20, &x, &y);
  EXPECT_EQ(x, GetParam().x);
  EXPECT_EQ(y, GetParam().y);
}

// The free space is 60 x 40, so columns start at 0, 30 or 60 and rows at 0, 20 or 40. Position 9
// gives the same offset as 0.
INSTANTIATE_TEST_SUITE_P(Positions, AlignOffsetTest,
                         ::testing::Values(AlignRow{0, 0, 0}, AlignRow{1, 0, 20}, AlignRow{2, 0, 40},
                                           AlignRow{3, 30, 0}, AlignRow{4, 30, 20}, AlignRow{5, 30, 40},
                                           AlignRow{6, 60, 0}, AlignRow{7, 60, 20}, AlignRow{8, 60, 40},
                                           AlignRow{9, 0, 0}, AlignRow{10, -5, -5}, AlignRow{255, -5, -5},
                                           AlignRow{-1, -5, -5}),
                         [](const ::testing::TestParamInfo<AlignRow>& info) {
                           // A minus sign is not allowed in a GoogleTest parameter name, so the
                           // negative position gets a substitute number and a suffix that keeps
                           // the name unique.
                           return "position_" + std::to_string(info.param.position < 0 ? 99 : info.param.position) +
                                  (info.param.position < 0 ? "_negative" : "");
                         });

// ---- FitSize and ScaleInto ----

struct FitRow {
  const char* name;
  int32_t sw, sh, w, h;
  int32_t fw, fh;
};
void PrintTo(const FitRow& row, std::ostream* os) { *os << row.name; }

class FitSizeTest : public ::testing::TestWithParam<FitRow> {};

TEST_P(FitSizeTest, GrowsShrinksOrKeeps) {
  const FitRow& row = GetParam();
  I420Picture source;
  // FitSize reads only the source's width and height, so the pixels are left unset.
  ASSERT_EQ(source.Alloc(row.sw, row.sh), 0);
  int32_t fw = -1, fh = -1;
  I420Picture::FitSize(source, row.w, row.h, &fw, &fh);
  EXPECT_EQ(fw, row.fw);
  EXPECT_EQ(fh, row.fh);
}

// The wide source has ratios 0.234 and 0.139, so width reaches 1280 and height is 100 / 0.234375,
// truncated to 426. The tall one shrinks to 480 x 0.48 = 230 columns. A source that already
// touches one side is neither grown nor shrunk. The sliver's height is 1 x 0.02, truncated to 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FitSizeTest,
    ::testing::Values(FitRow{"vga_grows_to_full_height", 640, 480, 1280, 720, 960, 720},
                      FitRow{"square_grows_truncating_a_single_precision_ratio", 100, 100, 1280, 720, 719, 720},
                      FitRow{"wide_grows_to_full_width", 300, 100, 1280, 720, 1280, 426},
                      FitRow{"full_hd_shrinks_by_width", 1920, 1080, 640, 480, 640, 360},
                      FitRow{"tall_shrinks_by_height", 480, 1000, 640, 480, 230, 480},
                      FitRow{"both_too_large_shrinks_twice", 2000, 1500, 640, 360, 480, 360},
                      FitRow{"touching_one_side_keeps", 640, 200, 640, 480, 640, 200},
                      FitRow{"sliver_shrinks_to_nothing", 5000, 1, 100, 100, 100, 0}),
    [](const ::testing::TestParamInfo<FitRow>& info) { return std::string(info.param.name); });

TEST(ScaleIntoTest, FitCentresWithMarginsLeftAsTheyWere) {
  I420Picture source;
  ASSERT_EQ(source.Alloc(640, 480), 0);
  FillPlanes(&source, 200, 60, 190);
  I420Picture p;
  ASSERT_EQ(p.Alloc(1280, 720), 0);
  FillPlanes(&p, 16, 128, 128);
  ASSERT_EQ(p.ScaleInto(source, 1280, 720, I420Picture::kScaleFit), 0);
  // The fitted image is 960 x 720, so it has margins only at the sides. The first, a middle and
  // the last row show that it reaches top and bottom, with its edges at columns 160 and 1119.
  for (int y : {0, 359, 719}) {
    EXPECT_EQ(Luma(p, 159, y), 16) << y;
    EXPECT_EQ(Luma(p, 160, y), 200) << y;
    EXPECT_EQ(Luma(p, 1119, y), 200) << y;
    EXPECT_EQ(Luma(p, 1120, y), 16) << y;
  }
  // The chroma margin is half of the luma one: samples 80 to 559 belong to the image.
  EXPECT_EQ(ChromaU(p, 79, 100), 128);
  EXPECT_EQ(ChromaU(p, 80, 100), 60);
  EXPECT_EQ(ChromaV(p, 559, 100), 190);
  EXPECT_EQ(ChromaV(p, 560, 100), 128);
}

TEST(ScaleIntoTest, CropTakesTheMiddleRowsOfAWiderTarget) {
  // Rows 0-59 and 420-479 are what the crop must leave out.
  I420Picture source;
  ASSERT_EQ(source.Alloc(640, 480), 0);
  FillPlanes(&source, 40, 128, 128);
  // Marks exactly the rows the crop should keep: 160 x 90 from 640 x 480 uses 360 rows, starting
  // at (480 - 360) / 4 * 2 = 60. The chroma loop marks the matching half, 30 to 209.
  for (int y = 60; y < 420; ++y) std::memset(source.planes[0] + y * source.strides[0], 150, 640);
  for (int cy = 30; cy < 210; ++cy) std::memset(source.planes[1] + cy * source.strides[1], 70, 320);
  I420Picture p;
  ASSERT_EQ(p.Alloc(160, 90), 0);
  ASSERT_EQ(p.ScaleInto(source, 160, 90, I420Picture::kScaleCrop), 0);
  for (int y = 0; y < 90; ++y) {
    // Exact equality, because a crop one row off would bring luma 40 from outside the band into
    // the first or last scaled row.
    for (int x = 0; x < 160; ++x) ASSERT_EQ(Luma(p, x, y), 150) << x << "," << y;
  }
  for (int cy = 0; cy < 45; ++cy) ASSERT_EQ(ChromaU(p, 40, cy), 70) << cy;
  // Centre crop of a narrower target takes the middle columns.
  I420Picture narrow;
  ASSERT_EQ(narrow.Alloc(90, 160), 0);
  // The narrow target needs 90 x 480 / 160 = 270 columns and the full height. The source varies
  // only by row, so the dark top row and the bright middle show that no rows were cut.
  ASSERT_EQ(narrow.CropScaleFrom(source, 90, 160), 0);
  EXPECT_EQ(Luma(narrow, 45, 0), 40);
  EXPECT_EQ(Luma(narrow, 45, 80), 150);
}

TEST(ScaleIntoTest, SameAspectRatioStretchesWhateverTheMode) {
  I420Picture source;
  ASSERT_EQ(source.Alloc(320, 180), 0);
  FillPlanes(&source, 90, 128, 128);
  for (int32_t mode : {I420Picture::kScaleFit, I420Picture::kScaleStretch, I420Picture::kScaleCrop}) {
    I420Picture p;
    ASSERT_EQ(p.Alloc(1280, 720), 0);
    FillPlanes(&p, 16, 128, 128);
    ASSERT_EQ(p.ScaleInto(source, 1280, 720, mode), 0) << mode;
    // The first and last pixel are both image, so even the fitted mode has left no margin.
    EXPECT_EQ(Luma(p, 0, 0), 90) << mode;
    EXPECT_EQ(Luma(p, 1279, 719), 90) << mode;
  }
}

TEST(ScaleIntoTest, StretchFillsTheTargetAtTheOrigin) {
  I420Picture source;
  ASSERT_EQ(source.Alloc(64, 64), 0);
  FillPlanes(&source, 90, 128, 128);
  I420Picture p;
  ASSERT_EQ(p.Alloc(200, 100), 0);
  FillPlanes(&p, 16, 128, 128);
  // The target is smaller than the picture. The last pixel inside it and the neighbours to the
  // right and below show that scaling starts at the origin and stops at 150 x 50.
  ASSERT_EQ(p.ScaleInto(source, 150, 50, I420Picture::kScaleStretch), 0);
  EXPECT_EQ(Luma(p, 149, 49), 90);
  EXPECT_EQ(Luma(p, 150, 49), 16);
  EXPECT_EQ(Luma(p, 149, 50), 16);
}

struct RefusedScaleRow {
  const char* name;
  int32_t sw, sh, w, h, mode;
};
void PrintTo(const RefusedScaleRow& row, std::ostream* os) { *os << row.name; }

class RefusedScaleTest : public ::testing::TestWithParam<RefusedScaleRow> {};

TEST_P(RefusedScaleTest, ReturnsMinusOneAndLeavesThePicture) {
  const RefusedScaleRow& row = GetParam();
  I420Picture source;
  ASSERT_EQ(source.Alloc(row.sw, row.sh), 0);
  FillPlanes(&source, 90, 128, 128);
  I420Picture p;
  ASSERT_EQ(p.Alloc(128, 128), 0);
  // The source's luma is 90, so any pixel written before the refusal would show against this 16.
  FillPlanes(&p, 16, 128, 128);
  EXPECT_EQ(p.ScaleInto(source, row.w, row.h, row.mode), -1);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) ASSERT_EQ(Luma(p, x, y), 16);
  }
}

// Equal aspect with mode 5 checks that the mode is tested before the shortcut to stretching. The
// sliver fits to 100 x 0. The stretch to 129 columns and the crop to 200 rows both exceed the 128
// x 128 picture and are refused in ScaleRegion.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedScaleTest,
    ::testing::Values(RefusedScaleRow{"mode_two", 64, 48, 100, 100, 2}, RefusedScaleRow{"mode_three", 64, 48, 100, 100, 3},
                      RefusedScaleRow{"same_aspect_unknown_mode", 64, 64, 100, 100, 5},
                      RefusedScaleRow{"fit_to_nothing", 5000, 1, 100, 100, 0},
                      RefusedScaleRow{"stretch_past_the_picture", 64, 48, 129, 100, 1},
                      RefusedScaleRow{"crop_past_the_picture", 64, 48, 100, 200, 4},
                      RefusedScaleRow{"empty_target", 64, 48, 0, 100, 1}),
    [](const ::testing::TestParamInfo<RefusedScaleRow>& info) { return std::string(info.param.name); });

// ---- copies out ----

TEST(CopyToTest, CopiesTheVisiblePlanesIntoPlanesAndFrames) {
  I420Picture p;
  ASSERT_EQ(p.Alloc(64, 48), 0);
  FillPattern(&p);
  ASSERT_EQ(p.SetView(8, 4, 32, 16), 0);
  // Rows of 40 and 20 bytes for an image 32 and 16 wide: the destination strides differ from the
  // source's 64 and 32, so using the wrong one misplaces each row after the first.
  std::vector<uint8_t> y(40 * 16), u(20 * 8), v(20 * 8);
  uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
  const int32_t strides[3] = {40, 20, 20};
  ASSERT_EQ(p.CopyTo(planes, strides, 32, 16), 0);
  // The view begins at (8, 4), so its first luma is 8 + 12 = 20. Its last pixel is (39, 19) of the
  // allocation, and its last chroma sample (19, 9).
  EXPECT_EQ(y[0], static_cast<uint8_t>(8 + 3 * 4));
  EXPECT_EQ(y[15 * 40 + 31], static_cast<uint8_t>(39 + 3 * 19));
  EXPECT_EQ(u[7 * 20 + 15], static_cast<uint8_t>(19 + 5 * 9));
  // The allocation is wide enough for 33 columns from here, but the view is not, and the view
  // decides.
  EXPECT_EQ(p.CopyTo(planes, strides, 33, 16), -1);

  AVFrame* frame = av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  frame->format = 0;  // yuv420p
  frame->width = 32;
  frame->height = 16;
  // FFmpeg chooses the line sizes itself and may pad them, so the reads below go through linesize
  // and not the width.
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  EXPECT_EQ(p.CopyToFrame(frame, 32, 16), 0);
  EXPECT_EQ(frame->data[0][15 * frame->linesize[0] + 31], static_cast<uint8_t>(39 + 3 * 19));
  EXPECT_EQ(frame->data[2][7 * frame->linesize[2] + 15], static_cast<uint8_t>(7 * 19 + 9));
  // One row more than the frame has; CopyToFrame refuses it before looking at the planes.
  EXPECT_EQ(p.CopyToFrame(frame, 32, 17), -1);
  EXPECT_EQ(p.CopyToFrame(nullptr, 32, 16), -1);
  av_frame_free(&frame);
}

}  // namespace
}  // namespace brisko
