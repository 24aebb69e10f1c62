/*
 * Checks how the comparer samples a picture and how it combines its regions, mostly by building a
 * synthetic reference, inverting chosen pixels and comparing the result with a fraction counted by
 * hand. Outline tests fix which pixels are compared within a region, combine tests fix how the
 * regions' ratios are joined, and settings tests vary the step and decay. The hand-counted
 * fractions hold for 320x240 pictures on the default grid. The agreement tests instead use random
 * pictures and take the outline-by-outline form as the expected value, for both the plain and the
 * copying comparison. A last test changes the settings from a second thread during comparisons.
 */
#include "vesmo/tmr/frame_region_pixel_differ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tmr {
namespace {

// An owning picture of one byte per pixel, rows stored one after another without padding, so the
// stride equals the width.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  // The frame only points into bytes, so the picture must outlive it and must not be resized
  // meanwhile. A temporary picture is good until the end of the full expression that calls this.
  Frame frame() const { return Frame{bytes.data(), static_cast<int32_t>(bytes.size()), width, height, 0}; }
  uint8_t& at(int x, int y) { return bytes[static_cast<size_t>(y) * width + x]; }
};

// A luma plane with a pattern that is not constant along rows or columns.
Picture Pattern(int width, int height) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    // The cast keeps the sum modulo 256. Neighbours in a row differ by 7 and neighbours in a
    // column by 13, so reading a wrong row or column shows up as a difference.
    for (int x = 0; x < width; ++x) p.at(x, y) = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return p;
}

// An inverted pixel is sure to differ from the original, because v = 255 - v has no whole-number
// solution. Inverting twice restores the pixel, so a caller must visit each position once.
void Invert(Picture& p, int x, int y) { p.at(x, y) = static_cast<uint8_t>(255 - p.at(x, y)); }

Picture Inverse(const Picture& source) {
  Picture p = source;
  for (auto& b : p.bytes) b = static_cast<uint8_t>(255 - b);
  return p;
}

// A rectangle outline inside a grid region: rows top and top + h over
// columns left .. left + w, columns left and left + w over the rows between.
struct Outline {
  // w and h are distances between opposite sides, not pixel counts: the outline covers w + 1
  // columns and h + 1 rows.
  int top;
  int left;
  int w;
  int h;
};

// Collects the pixels as (x, y) pairs. The side loop leaves out the top and bottom rows, which
// already hold the corners, and the set drops whatever still coincides. For w = 37 and h = 28 that
// is 2 x 38 + 2 x 27 = 130 pixels.
std::set<std::pair<int, int>> OutlinePixels(const Outline& o) {
  std::set<std::pair<int, int>> pixels;
  for (int x = o.left; x <= o.left + o.w; ++x) {
    pixels.insert({x, o.top});
    pixels.insert({x, o.top + o.h});
  }
  for (int y = o.top + 1; y < o.top + o.h; ++y) {
    pixels.insert({o.left, y});
    pixels.insert({o.left + o.w, y});
  }
  return pixels;
}

// The default grid on 320x240: bands of 48 rows and 64 columns. With step 10
// and decay 0.95 the outlines lie at insets 10 (28 rows high, 37 columns
// wide, centred: left 13) and 19 (10 high, 13 wide, left 25); 130 and 46
// pixels, 176 per region.
constexpr int kBandHeight = 48;
// With kBandHeight this describes a region of a 320x240 picture on the 5 x 5 grid only. Helpers
// built on the two constants give wrong region borders for other sizes or grids.
constexpr int kBandWidth = 64;
constexpr Outline kInset10{10, 13, 37, 28};
constexpr Outline kInset19{19, 25, 13, 10};
constexpr Outline kInset20{20, 27, 10, 8};  // the second outline when the step does not decay

// Applies a change to the pixels of every 320x240 region for which pick(x, y)
// (region coordinates) holds.
Picture ChangeInEveryRegion(const Picture& reference, const std::function<bool(int, int)>& pick) {
  Picture p = reference;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // The remainders turn picture coordinates into region coordinates, column first. Pixel (70,
      // 50) is asked for as (6, 2), which lies in the second column and second row of regions.
      if (pick(x % kBandWidth, y % kBandHeight)) Invert(p, x, y);
    }
  }
  return p;
}

// Inverts whole regions, by region index k = column x rows + row.
Picture ChangeRegions(const Picture& reference, const std::vector<int>& regions) {
  // Regions are numbered down the columns. Index 21 gives column 4 and row 1, hence pixel columns
  // 256..319 and rows 48..95. An index listed twice would be inverted back to the reference.
  Picture p = reference;
  for (int k : regions) {
    const int c = k / FrameRegionPixelDiffer::kDefaultRegionRows;
    const int r = k % FrameRegionPixelDiffer::kDefaultRegionRows;
    for (int y = r * kBandHeight; y < (r + 1) * kBandHeight; ++y) {
      for (int x = c * kBandWidth; x < (c + 1) * kBandWidth; ++x) Invert(p, x, y);
    }
  }
  return p;
}

// The hand-counted outlines and ratios further down rest on these defaults, so a change of any of
// them means recounting the expected values there.
TEST(FrameRegionPixelDifferTest, StartsWithStepTenDecayPointNineFiveAndAFiveByFiveGrid) {
  FrameRegionPixelDiffer differ;
  EXPECT_EQ(differ.sample_step(), 10);
  EXPECT_FLOAT_EQ(differ.step_decay_ratio(), 0.95f);
  EXPECT_EQ(differ.region_rows(), 5);
  EXPECT_EQ(differ.region_columns(), 5);
}

struct WholePictureCase {
  std::string name;
  int width;
  int height;
  int other_width;
  int other_height;
  // Inverts the second picture after it is built, which makes every one of its pixels differ when
  // the sizes match.
  bool inverse;
  float expected;
};

class WholePictureTest : public testing::TestWithParam<WholePictureCase> {};

TEST_P(WholePictureTest, Diff) {
  const auto& c = GetParam();
  const Picture a = Pattern(c.width, c.height);
  Picture b = Pattern(c.other_width, c.other_height);
  if (c.inverse) b = Inverse(b);
  FrameRegionPixelDiffer differ;
  // The picture with the other size or the inverted bytes goes in as the current frame, the plain
  // one as the reference.
  EXPECT_FLOAT_EQ(differ.Diff(b.frame(), a.frame()), c.expected);
}

// The last case has 76800 bytes on both sides, so equal length is not enough to treat two frames
// as comparable: width and height have to match too.
INSTANTIATE_TEST_SUITE_P(
    Pictures, WholePictureTest,
    testing::Values(WholePictureCase{"IdenticalFramesGiveZero", 320, 240, 320, 240, false, 0.0f},
                    WholePictureCase{"IdenticalFullHdFramesGiveZero", 1920, 1080, 1920, 1080, false, 0.0f},
                    WholePictureCase{"FrameAndItsInverseGiveOne", 320, 240, 320, 240, true, 1.0f},
                    WholePictureCase{"FullHdFrameAndItsInverseGiveOne", 1920, 1080, 1920, 1080, true, 1.0f},
                    WholePictureCase{"OtherWidthGivesOne", 320, 240, 322, 240, false, 1.0f},
                    WholePictureCase{"OtherHeightGivesOne", 320, 240, 320, 238, false, 1.0f},
                    WholePictureCase{"SameBytesOtherShapeGivesOne", 320, 240, 240, 320, false, 1.0f}),
    [](const auto& info) { return info.param.name; });

struct OutlineCase {
  std::string name;
  std::function<bool(int, int)> changed;  // region coordinates
  float expected;
};

class OutlineTest : public testing::TestWithParam<OutlineCase> {};

// Every region of the picture is changed the same way, so the combined
// result is the one region's ratio (the maximum of the inner regions).
TEST_P(OutlineTest, Diff320x240ComparesOutlinesAtInsetsTenAndNineteenOnly) {
  // Since all 25 regions get the same ratio r, the nine summed ones yield 9r / 10, which is below
  // the maximum r of the others. With r = 130 / 176 that is about 0.66 against 0.74, so the
  // maximum is what the test sees.
  const Picture reference = Pattern(320, 240);
  const Picture current = ChangeInEveryRegion(reference, GetParam().changed);
  FrameRegionPixelDiffer differ;
  EXPECT_FLOAT_EQ(differ.Diff(current.frame(), reference.frame()), GetParam().expected);
}

// Built once as globals because the predicates below look up each of the 76800 pixels of a
// picture.
const auto kOnInset10 = OutlinePixels(kInset10);
const auto kOnInset19 = OutlinePixels(kInset19);

INSTANTIATE_TEST_SUITE_P(
    Outlines, OutlineTest,
    testing::Values(OutlineCase{"EveryPixelOffTheTwoOutlinesChangedGivesZero",
                                [](int x, int y) {
                                  // Changes 3072 - 176 = 2896 pixels of a region and leaves just
                                  // the sampled ones alone, so a single comparison off the two
                                  // outlines would lift the result above zero.
                                  return !kOnInset10.count({x, y}) && !kOnInset19.count({x, y});
                                },
                                0.0f},
                    OutlineCase{"InsetTenOutlineChangedGives130Of176",
                                [](int x, int y) {
                                  // Together with the next case this fixes the weight of the
                                  // outlines: each compared pixel counts the same, so the longer
                                  // outline contributes more than the shorter one, 130 against 46.
                                  return kOnInset10.count({x, y}) > 0;
                                },
                                130.0f / 176.0f},
                    OutlineCase{"InsetNineteenOutlineChangedGives46Of176",
                                [](int x, int y) {
                                  return kOnInset19.count({x, y}) > 0;
                                },
                                46.0f / 176.0f},
                    OutlineCase{"BothOutlinesChangedGiveOne",
                                [](int x, int y) {
                                  // The two outlines share no pixel, so their counts add up to the
                                  // whole 176 and the ratio is exactly 1.
                                  return kOnInset10.count({x, y}) || kOnInset19.count({x, y});
                                },
                                1.0f},
                    OutlineCase{"NothingInsideTheInsetNineteenOutlineIsCompared",
                                [](int x, int y) { return x > 25 && x < 25 + 13 && y > 19 && y < 19 + 10; }, 0.0f}),
    [](const auto& info) { return info.param.name; });

struct CombineCase {
  std::string name;
  std::vector<int> regions;  // index k = column x 5 + row
  float expected;
};

class CombineTest : public testing::TestWithParam<CombineCase> {};

// The first column (k < 5) and the last column but its top (25 - k < 5) are
// summed and divided by 10; every other region enters a maximum.
TEST_P(CombineTest, Diff) {
  // An inverted region has every sampled pixel changed and so a ratio of 1, while an untouched one
  // has 0. The expected values therefore show directly which regions were summed and which entered
  // the maximum.
  const Picture reference = Pattern(320, 240);
  const Picture current = ChangeRegions(reference, GetParam().regions);
  FrameRegionPixelDiffer differ;
  EXPECT_FLOAT_EQ(differ.Diff(current.frame(), reference.frame()), GetParam().expected);
}

// Index 20 is the border case: 25 - 20 is 5, not below 5, so it enters the maximum and gives 1,
// while 21 gives 4, is summed and adds only 0.1. Nine summed regions reach 0.9 at most, so one
// fully changed inner region outweighs them.
INSTANTIATE_TEST_SUITE_P(
    Combine, CombineTest,
    testing::Values(CombineCase{"FirstRegionAddsATenth", {0}, 0.1f},
                    CombineCase{"LastRegionOfFirstColumnAddsATenth", {4}, 0.1f},
                    CombineCase{"LastColumnBelowTheTopAddsATenth", {21}, 0.1f},
                    CombineCase{"LastColumnTopEntersTheMaximum", {20}, 1.0f},
                    CombineCase{"SecondColumnTopEntersTheMaximum", {5}, 1.0f},
                    CombineCase{"InnerRegionEntersTheMaximum", {12}, 1.0f},
                    CombineCase{"NineSummedRegionsAreDividedByTen", {0, 1, 2, 3, 4, 21, 22, 23, 24}, 0.9f},
                    CombineCase{"LargerOfSumAndMaximumWins", {0, 1, 2, 3, 4, 21, 22, 23, 24, 12}, 1.0f}),
    [](const auto& info) { return info.param.name; });

struct SettingsCase {
  std::string name;
  int step;
  float decay;
  // Builds the current picture from the reference when the test runs, so a case can describe its
  // change without holding a picture itself.
  std::function<Picture(const Picture&)> change;
  float expected;
};

class SettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, Diff) {
  const auto& c = GetParam();
  const Picture reference = Pattern(320, 240);
  const Picture current = c.change(reference);
  FrameRegionPixelDiffer differ;
  // Set before the comparison, because a comparison reads the settings when it runs. The grid
  // stays at its default, which the expected fractions need.
  differ.SetSampleStep(c.step);
  differ.SetStepDecayRatio(c.decay);
  EXPECT_FLOAT_EQ(differ.Diff(current.frame(), reference.frame()), c.expected);
}

// One pixel in the middle of the inner region 12 (rows 96.., columns 128..).
Picture CentrePixelOfRegion12(const Picture& reference) {
  // Region 12 is column 2, row 2, and enters the maximum, so its ratio comes through undivided.
  // The pixel is at (32, 24) within the region, inside the inset 19 outline that spans columns
  // 25..38 and rows 19..29, so the default step misses it.
  Picture p = reference;
  Invert(p, 128 + 32, 96 + 24);
  return p;
}

const auto kOnInset20 = OutlinePixels(kInset20);

// With step 1 a region compares all its 48 x 64 = 3072 pixels once, so one changed pixel gives 1 /
// 3072. The two constant-step cases change only the second outline: 2 x 11 + 2 x 7 = 36 pixels of
// 130 + 36 = 166. Had the step decayed, the second outline would lie at inset 19 and the ratio
// would differ.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTest,
    testing::Values(SettingsCase{"StepOneComparesEveryPixel", 1, 0.95f, CentrePixelOfRegion12, 1.0f / (48 * 64)},
                    SettingsCase{"StepZeroIsStoredAsOne", 0, 0.95f, CentrePixelOfRegion12, 1.0f / (48 * 64)},
                    SettingsCase{"NegativeStepIsStoredAsOne", -4, 0.95f, CentrePixelOfRegion12, 1.0f / (48 * 64)},
                    SettingsCase{"DefaultStepSkipsTheCentre", 10, 0.95f, CentrePixelOfRegion12, 0.0f},
                    // 130 + 36 pixels: the step stays 10, so the insets are 10 and 20.
                    SettingsCase{"DecayOfOneKeepsTheStep", 10, 1.0f,
                                 [](const Picture& r) {
                                   return ChangeInEveryRegion(r, [](int x, int y) {
                                     return kOnInset20.count({x, y}) > 0;
                                   });
                                 },
                                 36.0f / 166.0f},
                    SettingsCase{"DecayJustInsideTheConstantBandKeepsTheStep", 10, 1.0009f,
                                 [](const Picture& r) {
                                   return ChangeInEveryRegion(r, [](int x, int y) {
                                     return kOnInset20.count({x, y}) > 0;
                                   });
                                 },
                                 36.0f / 166.0f}),
    [](const auto& info) { return info.param.name; });

TEST(FrameRegionPixelDifferTest, HundredRowPictureComparesNothing) {
  // Bands of 20 rows: the first inset, 10, is not below half a band.
  const Picture reference = Pattern(160, 100);
  // Every pixel differs, so a missing comparison cannot be mistaken for a picture without changes.
  const Picture current = Inverse(reference);
  FrameRegionPixelDiffer differ;
  // Not a number compares unequal even to itself, so an equality check could not express this
  // expectation.
  EXPECT_TRUE(std::isnan(differ.Diff(current.frame(), reference.frame())));
}

TEST(FrameRegionPixelDifferTest, SettersStoreOneForZeroOrNegativeAndTheDecayUnchecked) {
  FrameRegionPixelDiffer differ;
  // Each of the two values is corrected on its own, the zero as well as the negative one.
  differ.SetRegionGrid(0, -3);
  EXPECT_EQ(differ.region_rows(), 1);
  EXPECT_EQ(differ.region_columns(), 1);
  differ.SetRegionGrid(10, 4);
  EXPECT_EQ(differ.region_rows(), 10);
  EXPECT_EQ(differ.region_columns(), 4);
  differ.SetStepDecayRatio(-3.0f);
  EXPECT_FLOAT_EQ(differ.step_decay_ratio(), -3.0f);
  // A negative decay cannot make the step shrink below 1.
  const Picture reference = Pattern(320, 240);
  // The grid is still 10 x 4 here. Its bands are 24 rows high, so the first inset of 10 lies below
  // half a band, 12, and there are pixels to compare.
  EXPECT_FLOAT_EQ(differ.Diff(Inverse(reference).frame(), reference.frame()), 1.0f);
}

// The band size is a whole-number division: 323 / 5 gives 64 and 243 / 5 gives 48, so five bands
// reach column 319 and row 239.
TEST(FrameRegionPixelDifferTest, PixelsBeyondTheLastWholeBandAreNeverCompared) {
  // 323x243 with bands of 48 x 64: the last 3 rows and columns are left out.
  const Picture reference = Pattern(323, 243);
  Picture current = reference;
  for (int y = 0; y < 243; ++y) {
    for (int x = 0; x < 323; ++x) {
      if (x >= 320 || y >= 240) Invert(current, x, y);
    }
  }
  FrameRegionPixelDiffer differ;
  // With step 1 all pixels within the bands are compared, so a result of zero shows where the
  // bands end and is not owed to gaps between outlines.
  differ.SetSampleStep(1);
  EXPECT_FLOAT_EQ(differ.Diff(current.frame(), reference.frame()), 0.0f);
}

TEST(FrameRegionPixelDifferTest, FrameShorterThanItsPictureIsNotReadAndCountsAsChanged) {
  const Picture reference = Pattern(320, 240);
  // Only half the luma plane behind the frame: comparing would read past it.
  std::vector<uint8_t> half(reference.bytes.begin(), reference.bytes.begin() + 320 * 120);
  // Claims 320x240 pixels but carries 38400 bytes, half of what that size needs. Its width and
  // height match the reference, so only the length gives it away.
  const Frame short_frame{half.data(), static_cast<int32_t>(half.size()), 320, 240, 0};
  FrameRegionPixelDiffer differ;
  EXPECT_FLOAT_EQ(differ.Diff(short_frame, reference.frame()), 1.0f);
  // The same frame on the reference side, as both frames are read and both need the length check.
  EXPECT_FLOAT_EQ(differ.Diff(reference.frame(), short_frame), 1.0f);
  // Here the length is right and only the pointer is null, so this case is not caught by comparing
  // length with size.
  const Frame no_data{nullptr, 320 * 240, 320, 240, 0};
  EXPECT_FLOAT_EQ(differ.Diff(no_data, reference.frame()), 1.0f);
}

// One size, grid and sampling setting on which the fast comparison and the outline form must
// agree.
struct AgreementCase {
  std::string name;
  int width;
  int height;
  int rows;
  int columns;
  int step;
  float decay;
};

class AgreementTest : public testing::TestWithParam<AgreementCase> {};

// The row-by-row pass gives what the outline-by-outline form gives, and the
// copying pass leaves an exact copy (luma and what follows it) behind.
TEST_P(AgreementTest, RowPassMatchesOutlines) {
  const auto& c = GetParam();
  // The seed depends only on the picture size, so a failing case fails again with the same bytes
  // on the next run.
  std::mt19937 random(static_cast<uint32_t>(c.width * 7919 + c.height));
  const size_t picture = static_cast<size_t>(c.width) * c.height;
  // The extra half stands for the chroma planes that follow the luma plane in an I420 picture. It
  // takes no part in the comparison, but it belongs to the frame's length and so to what is
  // copied.
  std::vector<uint8_t> reference(picture + picture / 2);
  for (auto& b : reference) b = static_cast<uint8_t>(random());
  FrameRegionPixelDiffer differ;
  differ.SetRegionGrid(c.rows, c.columns);
  differ.SetSampleStep(c.step);
  differ.SetStepDecayRatio(c.decay);
  // Read back because the setter may store another value than it was given, while the outline form
  // works on the step it is handed.
  const int step = differ.sample_step();
  // From a few changed pixels to most of them.
  for (int percent : {1, 10, 60}) {
    // Starts from the reference again, so the percentages do not build on one another.
    std::vector<uint8_t> current = reference;
    for (size_t i = 0; i < picture; ++i) {
      // Adding 1 wraps from 255 to 0, so a picked byte is sure to differ. The loop stops at the
      // end of the luma plane, which keeps the changes within the compared bytes.
      if (static_cast<int>(random() % 100) < percent) current[i] = static_cast<uint8_t>(current[i] + 1);
    }
    const Frame cur{current.data(), static_cast<int32_t>(current.size()), c.width, c.height, 0};
    const Frame ref{reference.data(), static_cast<int32_t>(reference.size()), c.width, c.height, 0};
    const float expected = FrameRegionPixelDiffer::DiffByOutlines(cur, ref, c.rows, c.columns, step, c.decay);
    const float diff = differ.Diff(cur, ref);
    // A fresh copy for each round, because the copying pass overwrites its reference and the next
    // round still needs the original.
    std::vector<uint8_t> copy = reference;
    const Frame ref_in_copy{copy.data(), static_cast<int32_t>(copy.size()), c.width, c.height, 0};
    // The reference frame and the destination are the same buffer here. A row must be compared
    // before it is overwritten, otherwise the row would be compared with itself and its changes
    // lost.
    const float diff_and_copy = differ.DiffAndCopy(cur, ref_in_copy, copy.data());
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(diff));
      EXPECT_TRUE(std::isnan(diff_and_copy));
    } else {
      // Exact equality, not nearly equal: both forms must count the same pixels and combine the
      // ratios in a way that rounds the same.
      EXPECT_EQ(diff, expected) << percent << "% changed";
      EXPECT_EQ(diff_and_copy, expected) << percent << "% changed";
    }
    // Checked for all cases, also where nothing was compared: the copy must be complete whatever
    // the comparison returned.
    EXPECT_EQ(copy, current);
  }
}

// The sizes aim at the edges of the row pass. 333x251 gives bands of 66 x 50 pixels with 3 columns
// and 1 row left over. The 5x1200 picture has bands one pixel wide, where outlines pile up on the
// same column and a pixel's weight can exceed 255, the most a byte holds. The 160x100 picture
// reaches the branch for results that are not a number.
INSTANTIATE_TEST_SUITE_P(Agreement, AgreementTest,
                         testing::Values(AgreementCase{"DefaultsFullHd", 1920, 1080, 5, 5, 10, 0.95f},
                                         AgreementCase{"DefaultsOddSize", 1366, 767, 5, 5, 10, 0.95f},
                                         AgreementCase{"BandsNotAMultipleOfTheVectorWidth", 333, 251, 5, 5, 10, 0.95f},
                                         AgreementCase{"EveryPixelOddSize", 333, 251, 5, 5, 1, 0.95f},
                                         AgreementCase{"TenByFourGrid", 1280, 720, 10, 4, 10, 0.95f},
                                         AgreementCase{"PortraitBandsShareColumns", 270, 1920, 5, 5, 10, 0.95f},
                                         AgreementCase{"ConstantStep", 640, 480, 3, 2, 7, 1.0f},
                                         AgreementCase{"GrowingStep", 640, 480, 2, 3, 3, 1.3f},
                                         AgreementCase{"FastDecay", 640, 480, 1, 1, 40, 0.5f},
                                         AgreementCase{"WeightsBeyondAByteFallBack", 5, 1200, 1, 5, 10, 0.95f},
                                         AgreementCase{"HundredRowsComparesNothing", 160, 100, 5, 5, 10, 0.95f}),
                         [](const auto& info) { return info.param.name; });

// The settings may change from another thread while a comparison runs.
TEST(FrameRegionPixelDifferTest, SettingsChangeWhileComparing) {
  const Picture reference = Pattern(320, 240);
  const Picture current = Inverse(reference);
  FrameRegionPixelDiffer differ;
  std::atomic<bool> stop{false};
  // Only the setters run on this thread. The comparisons stay on the test's own thread, since the
  // sampling plan and the counters are not shared safely between comparisons.
  std::thread control([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The periods 7, 5, 12 and 2 give changing combinations, among them step 0, which is stored
      // as 1. The three calls are separate, so a comparison may pick up a new grid with an old
      // step.
      differ.SetRegionGrid(1 + i % 7, 1 + i % 5);
      differ.SetSampleStep(i % 12);
      differ.SetStepDecayRatio(i % 2 ? 0.9f : 1.0f);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const float d = differ.Diff(current.frame(), reference.frame());
    // The result depends on which settings the comparison caught, so no exact value can be
    // expected. The check is met by values above 1, possible on other grids, and also by not a
    // number, as that is not less than zero.
    EXPECT_FALSE(d < 0.0f) << d;
  }
  // Must come before the join, as the thread loops until it sees the flag. Without the join the
  // thread object would be destroyed while running, which ends the process.
  stop.store(true);
  control.join();
}

}  // namespace
}  // namespace tmr
