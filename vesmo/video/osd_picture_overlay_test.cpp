/*
 * Checks where the picture overlay lands, which samples it replaces and that it stays inside the
 * frame. Each test builds a small picture, draws it into a guarded frame whose planes start at
 * known values, and then looks at what changed. Solid pictures use luma 200, which differs from
 * both the transparent value and the frame's own luma, so counting changed luma samples measures
 * the drawn area. The parameterised suites separate placement inside the frame from clipping at
 * its edges.
 */
#include "vesmo/video/osd_picture_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vesmo/video/osd_test_frame.h"

namespace vesmo {
namespace {

using test::GuardedI420Frame;
using test::SolidI420;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  bool operator==(const Box&) const = default;
};

// The rectangle of luma samples that no longer hold the frame's value.
Box ChangedBox(const GuardedI420Frame& frame) {
  // The box starts inside out, with its minimum at the far corner and its maximum at 0, so the
  // first changed sample sets all four sides. A frame without changes returns it as it is, not as
  // {0, 0, 0, 0}.
  Box box{frame.width(), frame.height(), 0, 0};
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      if (frame.Y(x, y) == GuardedI420Frame::kY) continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      // The + 1 makes the far sides exclusive, so x1 - x0 is the width.
      box.x1 = std::max(box.x1, x + 1);
      box.y1 = std::max(box.y1, y + 1);
    }
  }
  return box;
}

TEST(OSDPictureOverlayTest, LumaSixteenIsTransparentAndEveryOtherPixelReplacesYUAndV) {
  // 4x4 picture: transparent except (1,1) and (2,2); chroma 2x2.
  std::vector<uint8_t> picture(16, OSDPictureOverlay::kTransparentLuma);
  // Rows are 4 samples long, so y * 4 + x addresses a pixel. The two opaque pixels lie in
  // different 2x2 blocks and so use different chroma samples.
  picture[1 * 4 + 1] = 200;
  picture[2 * 4 + 2] = 201;
  const uint8_t u[] = {10, 11, 12, 13};
  const uint8_t v[] = {20, 21, 22, 23};
  picture.insert(picture.end(), std::begin(u), std::end(u));
  picture.insert(picture.end(), std::begin(v), std::end(v));
  // Drawn at its own size: 0.25 of a 16-pixel-wide frame.
  OSDPictureOverlay overlay(picture.data(), picture.size(), 4, 4, "logo", 0.25f, 0.0f, 0.0f);
  GuardedI420Frame frame(16, 16);

  ASSERT_EQ(0, overlay.Draw(frame.data(), frame.length(), 16, 16));

  EXPECT_EQ(200, frame.Y(1, 1));
  EXPECT_EQ(201, frame.Y(2, 2));
  EXPECT_EQ(2, frame.ChangedLuma()) << "transparent pixels left the frame alone";
  // (1,1) carries the picture's chroma (0,0) into the frame's (0,0); (2,2)
  // its (1,1) into the frame's (1,1).
  EXPECT_EQ(10, frame.U(0, 0));
  EXPECT_EQ(20, frame.V(0, 0));
  EXPECT_EQ(13, frame.U(1, 1));
  EXPECT_EQ(23, frame.V(1, 1));
  // These two chroma samples cover only transparent pixels, so they must keep the frame's values.
  EXPECT_EQ(GuardedI420Frame::kU, frame.U(1, 0));
  EXPECT_EQ(GuardedI420Frame::kV, frame.V(0, 1));
  EXPECT_TRUE(frame.GuardsIntact());
}

struct PositionCase {
  const char* name;
  float ratio;
  float x;
  float y;
  Box expected;  // in a 64x48 frame, picture 8x4
};

class OSDPictureOverlayPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(OSDPictureOverlayPositionTest, PlacesThePicture) {
  const PositionCase& c = GetParam();
  const std::vector<uint8_t> picture = SolidI420(8, 4, 200, 10, 20);
  OSDPictureOverlay overlay(picture.data(), picture.size(), 8, 4, "logo", c.ratio, c.x, c.y);
  GuardedI420Frame frame(64, 48);

  ASSERT_EQ(0, overlay.Draw(frame.data(), frame.length(), 64, 48));

  EXPECT_EQ(c.expected, ChangedBox(frame));
  // The box alone would also fit a picture with holes; an equal count of changed samples shows
  // that the rectangle is filled.
  EXPECT_EQ((c.expected.x1 - c.expected.x0) * (c.expected.y1 - c.expected.y0), frame.ChangedLuma());
  EXPECT_TRUE(frame.GuardsIntact());
}

// With ratio 0.125 the picture is 64 * 0.125 = 8 wide and 4 tall. Position 1 gives 64 - 8 = 56 and
// 48 - 4 = 44, position -0.5 gives (64 - 8) / 2 = 28, and 0.3 and 0.7 give 19.2 and 33.6, which
// become 19 and 33. Ratio 0.25 doubles the size to 16x8, so the bottom-aligned row starts at 40.
INSTANTIATE_TEST_SUITE_P(
    Rows, OSDPictureOverlayPositionTest,
    ::testing::Values(
        PositionCase{"ZeroIsTheTopLeftEdge", 0.125f, 0.0f, 0.0f, {0, 0, 8, 4}},
        PositionCase{"OneAlignsWithTheRightAndBottomEdges", 0.125f, 1.0f, 1.0f, {56, 44, 64, 48}},
        PositionCase{"MinusHalfCentresHorizontally", 0.125f, -0.5f, 0.0f, {28, 0, 36, 4}},
        PositionCase{"OtherValuesAreFractionsOfTheFrame", 0.125f, 0.5f, 0.25f, {32, 12, 40, 16}},
        PositionCase{"FractionsRoundDown", 0.125f, 0.3f, 0.7f, {19, 33, 27, 37}},
        PositionCase{"RatioSetsTheDrawnWidthAspectKept", 0.25f, 0.0f, 1.0f, {0, 40, 16, 48}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OSDPictureOverlayTest, WorksOutItsPlaceAgainForAFrameOfANewSize) {
  const std::vector<uint8_t> picture = SolidI420(8, 4, 200, 10, 20);
  OSDPictureOverlay overlay(picture.data(), picture.size(), 8, 4, "logo", 0.125f, 1.0f, 1.0f);
  GuardedI420Frame large(64, 48);
  GuardedI420Frame small(32, 24);

  ASSERT_EQ(0, overlay.Draw(large.data(), large.length(), 64, 48));
  // The same overlay is reused on purpose. A placement left over from the first frame, at (56,
  // 44), would lie wholly outside this one and change nothing.
  ASSERT_EQ(0, overlay.Draw(small.data(), small.length(), 32, 24));

  EXPECT_EQ((Box{56, 44, 64, 48}), ChangedBox(large));
  EXPECT_EQ((Box{28, 22, 32, 24}), ChangedBox(small)) << "4x2 in the bottom-right corner";
}

TEST(OSDPictureOverlayTest, ARatioWithoutADrawableSizeFails) {
  const std::vector<uint8_t> picture = SolidI420(8, 4, 200, 10, 20);
  // Zero and the negative ratio fail the greater-than-zero test, while NaN and infinity fail the
  // finiteness test.
  for (float ratio : {0.0f, -0.5f, std::nanf(""), INFINITY}) {
    OSDPictureOverlay overlay(picture.data(), picture.size(), 8, 4, "logo", ratio, 0.0f, 0.0f);
    GuardedI420Frame frame(64, 48);
    EXPECT_EQ(-1, overlay.Draw(frame.data(), frame.length(), 64, 48)) << ratio;
    EXPECT_EQ(0, frame.ChangedLuma()) << ratio;
  }
}

TEST(OSDPictureOverlayTest, OddPictureKeepsItsLastChromaColumnAndRow) {
  // 3x3: chroma 2x2. The bottom-right pixel takes chroma (1,1).
  std::vector<uint8_t> picture(9, 200);
  const uint8_t chroma[] = {10, 11, 12, 13, 20, 21, 22, 23};
  picture.insert(picture.end(), std::begin(chroma), std::end(chroma));
  // The ratio 3/16 of a 16-pixel frame draws the picture at 3 pixels, so source and drawn
  // coordinates are equal.
  OSDPictureOverlay overlay(picture.data(), picture.size(), 3, 3, "logo", 3.0f / 16.0f, 0.0f, 0.0f);
  GuardedI420Frame frame(16, 16);

  ASSERT_EQ(0, overlay.Draw(frame.data(), frame.length(), 16, 16));

  // Pixel (2,2) reads chroma (2 / 2, 2 / 2) = (1,1), which is index 1 * 2 + 1 = 3 in each plane.
  // Rounding the chroma size down would leave no such sample.
  EXPECT_EQ(13, frame.U(1, 1));
  EXPECT_EQ(23, frame.V(1, 1));
  EXPECT_EQ(11, frame.U(1, 0));
}

// Clipping: whatever the placement and size, only the frame's planes (and
// at most length bytes) change.
struct ClipCase {
  const char* name;
  float ratio;
  float x;
  float y;
};

struct ClipFrame {
  const char* name;
  int width;
  int height;
  bool spec_length;  // width x height x 3 / 2 bytes rather than all planes
};

class OSDPictureOverlayClipTest : public ::testing::TestWithParam<std::tuple<ClipCase, ClipFrame>> {};

// Runs for each pairing of a placement with a frame shape. The expected area is worked out here
// separately from the overlay's own code, so a change to the size or position rules has to be made
// in both places.
TEST_P(OSDPictureOverlayClipTest, WritesNothingOutsideTheFrame) {
  const auto& [c, f] = GetParam();
  const std::vector<uint8_t> picture = SolidI420(8, 8, 200, 10, 20);
  OSDPictureOverlay overlay(picture.data(), picture.size(), 8, 8, "logo", c.ratio, c.x, c.y);
  // Passing 0 makes the frame report the length of its full planes. For 33x17 the shorter form is
  // 841 bytes, with the trailing guard starting right there inside the V plane.
  const size_t length = f.spec_length ? static_cast<size_t>(f.width) * f.height * 3 / 2 : 0;
  GuardedI420Frame frame(f.width, f.height, length);

  ASSERT_EQ(0, overlay.Draw(frame.data(), frame.length(), f.width, f.height));

  EXPECT_TRUE(frame.GuardsIntact());
  // The visible part is the intersection of the drawn square with the frame.
  const double drawn = std::round(static_cast<double>(c.ratio) * f.width);
  const int64_t size = drawn > double(int64_t{1} << 30) ? int64_t{1} << 30 : std::max<int64_t>(1, int64_t(drawn));
  const auto offset = [](float position, int64_t extent, int64_t drawn) -> int64_t {
    if (position == 1.0f) return extent - drawn;
    if (position == -0.5f) return (extent - drawn) / 2;
    // The floor matters for negative positions: -0.1 of 32 is -3.2 and becomes -4, where plain
    // truncation would give -3.
    return static_cast<int64_t>(std::floor(static_cast<double>(position) * extent));
  };
  const int64_t x = offset(c.x, f.width, size);
  const int64_t y = offset(c.y, f.height, size);
  // The far edge is cut to the frame and the near edge to 0; a picture wholly outside gives a
  // negative difference, which is raised to 0.
  const int64_t visible_width = std::max<int64_t>(0, std::min<int64_t>(x + size, f.width) - std::max<int64_t>(x, 0));
  const int64_t visible_height =
      std::max<int64_t>(0, std::min<int64_t>(y + size, f.height) - std::max<int64_t>(y, 0));
  EXPECT_EQ(visible_width * visible_height, frame.ChangedLuma());
}

// In the 32x16 frame, the left-edge row draws an 8x8 square at (-4, 4), leaving 4 * 8 = 32 visible
// samples. The 0.9 row draws 29x29 aligned to the bottom right, so its top is at 16 - 29 = -13.
// The two far-outside rows expect success with no change.
INSTANTIATE_TEST_SUITE_P(
    Edges, OSDPictureOverlayClipTest,
    ::testing::Combine(::testing::Values(ClipCase{"AcrossTheLeftEdge", 0.25f, -0.1f, 0.25f},
                                         ClipCase{"AcrossTheRightEdge", 0.25f, 0.9f, 0.25f},
                                         ClipCase{"AcrossTheTopEdge", 0.25f, 0.25f, -0.2f},
                                         ClipCase{"AcrossTheBottomEdge", 0.25f, 0.25f, 0.95f},
                                         ClipCase{"AcrossTheTopLeftCorner", 0.25f, -0.1f, -0.1f},
                                         ClipCase{"AcrossTheBottomRightCorner", 0.25f, 0.95f, 0.95f},
                                         ClipCase{"AtTheBottomRightAlignedButTallerThanTheFrame", 0.9f, 1.0f, 1.0f},
                                         ClipCase{"LargerThanTheFrameCentred", 3.0f, -0.5f, 0.0f},
                                         ClipCase{"HugeRatio", 1e30f, 0.0f, 0.0f},
                                         ClipCase{"FarOutsideRightAndBelow", 0.25f, 5.0f, 5.0f},
                                         ClipCase{"FarOutsideLeftAndAbove", 0.25f, -5.0f, -5.0f}),
                       ::testing::Values(ClipFrame{"Even", 32, 16, false}, ClipFrame{"Odd", 33, 17, false},
                                         ClipFrame{"OddGivenThreeHalvesOfItsArea", 33, 17, true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace vesmo
