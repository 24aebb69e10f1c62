/*
 * Checks the rectangles the three layouts compute, mostly on a 1920 by 1080 canvas. A table row
 * gives a layout type, a member count and a position; the parameterised test builds the layout
 * through Make, sets canvas and position before Compute, then checks general rules on every cell
 * and exact numbers for the row's spots only. The separate tests cover an empty member list, the
 * values a fresh layout holds, and settings that do or do not change the result.
 */
#include "brisko/record/record_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace brisko {
namespace {

// The ids carry their own index, user0, user1 and so on, so a cell given the wrong member shows up
// when its user_id is compared.
std::vector<std::string> Members(int n) {
  std::vector<std::string> members;
  for (int i = 0; i < n; ++i) members.push_back("user" + std::to_string(i));
  return members;
}

// Any type other than overlap and tile gives a ScreenLayout, kLayoutScreen among them. The caller
// owns the result.
std::unique_ptr<AVRecordLayout> Make(int32_t type) {
  switch (type) {
    case kLayoutOverlap:
      return std::make_unique<OverlapLayout>();
    case kLayoutTile:
      return std::make_unique<TileLayout>();
    default:
      return std::make_unique<ScreenLayout>();
  }
}

// The expected rectangle of one member. The index serves both as place in the member list and as
// place in the computed cells, which the test requires to agree.
struct Spot {
  int32_t index, x, y, w, h;
};

// The cells field is the full number of cells expected, while spots lists only those whose
// rectangle is compared, so a row can name just its last window.
struct LayoutRow {
  const char* name;
  int32_t type;
  int32_t members;
  int32_t position;
  size_t cells;
  std::vector<Spot> spots;
};
// GoogleTest finds this overload through the namespace of LayoutRow and prints the row's name
// where it would otherwise dump the bytes of the struct.
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(LayoutTest, CellsOnAFullHdCanvas) {
  const LayoutRow& row = GetParam();
  std::unique_ptr<AVRecordLayout> layout = Make(row.type);
  // A fresh layout has a canvas of 1280 by 720, so both sides must be set before Compute for the
  // table's numbers to come out.
  layout->canvas_width = 1920;
  layout->canvas_height = 1080;
  layout->SetPosition(row.position);
  const std::vector<std::string> members = Members(row.members);
  std::vector<LayoutCell> cells;
  layout->Compute(members, &cells);
  // A wrong count ends the test here; with more cells than members, the loop below would read past
  // the end of members.
  ASSERT_EQ(cells.size(), row.cells);
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(cells[i].user_id, members[i]);
    EXPECT_EQ(cells[i].scale_mode, 4);
    // Every cell starts on the canvas (eight even-height windows of 136 in a
    // column reach 8 pixels past 1080; the composer's copies clip).
    EXPECT_GE(cells[i].x, 0);
    EXPECT_GE(cells[i].y, 0);
    EXPECT_LE(cells[i].x + cells[i].width, 1920) << i;
    EXPECT_LT(cells[i].y, 1080) << i;
  }
  for (const Spot& spot : row.spots) {
    ASSERT_LT(static_cast<size_t>(spot.index), cells.size());
    const LayoutCell& cell = cells[static_cast<size_t>(spot.index)];
    EXPECT_EQ(cell.x, spot.x) << "member " << spot.index;
    EXPECT_EQ(cell.y, spot.y) << "member " << spot.index;
    EXPECT_EQ(cell.width, spot.w) << "member " << spot.index;
    EXPECT_EQ(cell.height, spot.h) << "member " << spot.index;
  }
}

// Five tiles take three columns of 1920 / 3 = 640 by 360; two rows leave 1080 - 720 = 360, half of
// it above, so the first starts at 180. Overlap windows are a quarter of each side for three
// members and an eighth for six, 240 by 135 made the even 136. Seventeen is the most the overlap
// and screen layouts place: the large picture and two strips of eight. Seven on a screen layout
// give windows 1920 / 7 = 274 wide, which leaves 1920 - 274 = 1646 for the large picture.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutRow{"tile_one_fills_the_canvas", kLayoutTile, 1, 0, 1, {{0, 0, 0, 1920, 1080}}},
        LayoutRow{"tile_two_side_by_side_centred", kLayoutTile, 2, 0, 2,
                  {{0, 0, 270, 960, 540}, {1, 960, 270, 960, 540}}},
        LayoutRow{"tile_four_quarters", kLayoutTile, 4, 0, 4, {{3, 960, 540, 960, 540}}},
        LayoutRow{"tile_five_three_by_two_centred", kLayoutTile, 5, 0, 5,
                  {{0, 0, 180, 640, 360}, {2, 1280, 180, 640, 360}, {3, 0, 540, 640, 360}, {4, 640, 540, 640, 360}}},
        LayoutRow{"tile_nine_thirds", kLayoutTile, 9, 0, 9, {{8, 1280, 720, 640, 360}}},
        LayoutRow{"tile_seventeen_keeps_sixteen", kLayoutTile, 17, 0, 16,
                  {{0, 0, 0, 480, 270}, {5, 480, 270, 480, 270}, {15, 1440, 810, 480, 270}}},
        LayoutRow{"overlap_three_bottom", kLayoutOverlap, 3, kLayoutBottom, 3,
                  {{0, 0, 0, 1920, 1080}, {1, 0, 810, 480, 270}, {2, 480, 810, 480, 270}}},
        LayoutRow{"overlap_three_top", kLayoutOverlap, 3, kLayoutTop, 3, {{2, 480, 0, 480, 270}}},
        LayoutRow{"overlap_three_left", kLayoutOverlap, 3, kLayoutLeft, 3, {{2, 0, 270, 480, 270}}},
        LayoutRow{"overlap_unknown_position_is_bottom", kLayoutOverlap, 3, 2, 3, {{2, 480, 810, 480, 270}}},
        LayoutRow{"overlap_twelve_right_two_columns", kLayoutOverlap, 12, kLayoutRight, 12,
                  {{0, 0, 0, 1920, 1080}, {1, 1680, 0, 240, 136}, {9, 1440, 0, 240, 136}, {11, 1440, 272, 240, 136}}},
        LayoutRow{"overlap_six_one_strip_of_eight", kLayoutOverlap, 6, kLayoutBottom, 6, {{5, 960, 944, 240, 136}}},
        LayoutRow{"overlap_twenty_places_seventeen", kLayoutOverlap, 20, kLayoutBottom, 17,
                  {{16, 1680, 808, 240, 136}}},
        LayoutRow{"screen_one_fills_the_canvas", kLayoutScreen, 1, kLayoutRight, 1, {{0, 0, 0, 1920, 1080}}},
        LayoutRow{"screen_four_right", kLayoutScreen, 4, kLayoutRight, 4,
                  {{0, 0, 108, 1536, 864}, {1, 1536, 108, 384, 216}, {2, 1536, 324, 384, 216}, {3, 1536, 540, 384, 216}}},
        LayoutRow{"screen_four_left", kLayoutScreen, 4, kLayoutLeft, 4,
                  {{0, 384, 108, 1536, 864}, {3, 0, 540, 384, 216}}},
        LayoutRow{"screen_seven_divides_by_seven", kLayoutScreen, 7, kLayoutRight, 7,
                  {{0, 0, 78, 1646, 924}, {6, 1646, 848, 274, 154}}},
        LayoutRow{"screen_twenty_places_seventeen", kLayoutScreen, 20, kLayoutRight, 17,
                  {{0, 0, 108, 1536, 864}, {1, 1536, 108, 192, 108}, {9, 1728, 108, 192, 108}, {16, 1728, 864, 192, 108}}},
        LayoutRow{"screen_other_position_only_the_main_area", kLayoutScreen, 4, kLayoutBottom, 1,
                  {{0, 0, 0, 1536, 864}}}),
    [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

// Member 12 at (1440, 408) is the fourth window of the second column, which
// takes a thirteenth member (with twelve the last, member 11, is third).
TEST(OverlapLayoutTest, MemberTwelveIsFourthOfTheSecondColumn) {
  OverlapLayout layout;
  layout.canvas_width = 1920;
  layout.canvas_height = 1080;
  layout.SetPosition(kLayoutRight);
  std::vector<LayoutCell> cells;
  layout.Compute(Members(13), &cells);
  ASSERT_EQ(cells.size(), 13u);
  // Member 0 has the whole canvas, 1 to 8 the first column and 9 to 12 the second, so x = 1920 - 2
  // * 240 = 1440 and y = 3 * 136 = 408.
  EXPECT_EQ(cells[12].x, 1440);
  EXPECT_EQ(cells[12].y, 408);
  // The strip counts follow the member count, whatever was set.
  EXPECT_EQ(layout.per_strip, 8);
  EXPECT_EQ(layout.strips, 2);
}

// Without members not even the large picture is placed, unlike a screen layout with a position it
// does not use, which still places member 0.
TEST(LayoutTest, EmptyMemberListGivesNoCell) {
  for (int32_t type : {kLayoutOverlap, kLayoutTile, kLayoutScreen}) {
    std::unique_ptr<AVRecordLayout> layout = Make(type);
    std::vector<LayoutCell> cells;
    layout->Compute({}, &cells);
    EXPECT_TRUE(cells.empty()) << type;
    EXPECT_EQ(layout->GetType(), type);
  }
}

// The values expected of the constructors differ by type: TileLayout has 4 per strip where the
// base class has 8, and ScreenLayout starts at the left where the base class has the bottom.
TEST(LayoutTest, DefaultsAndSettings) {
  OverlapLayout overlap;
  EXPECT_EQ(overlap.position, kLayoutBottom);
  EXPECT_EQ(overlap.per_strip, 8);
  EXPECT_EQ(overlap.strips, 2);
  TileLayout tile;
  EXPECT_EQ(tile.per_strip, 4);
  ScreenLayout screen;
  EXPECT_EQ(screen.position, kLayoutLeft);
  EXPECT_EQ(screen.canvas_width, 1280);
  EXPECT_EQ(screen.canvas_height, 720);
  screen.SetBackgroundColor("#000000");
  screen.SetSecondColor("#333333");
  EXPECT_EQ(screen.background_color.red, 0);
  // The text names no alpha, and the colour is expected to be opaque.
  EXPECT_EQ(screen.background_color.alpha, 255);
  EXPECT_EQ(screen.second_color.green, 0x33);
  screen.SetPerStrip(300);
  // per_strip is a uint8_t, so 300 is kept as 300 - 256 = 44.
  EXPECT_EQ(screen.per_strip, 300 % 256);
  screen.SetValue(-7);
  EXPECT_EQ(screen.GetValue(), -7);
}

// ScreenLayout honours the set strip count, where the overlap layout replaces it. With 0 windows
// per column only member 0 is placed, and it keeps the width it has beside three windows, 1536 or
// four fifths of 1920.
TEST(ScreenLayoutTest, NoWindowsPerColumnPlacesOnlyTheMainArea) {
  ScreenLayout layout;
  layout.canvas_width = 1920;
  layout.canvas_height = 1080;
  layout.SetPosition(kLayoutRight);
  layout.SetPerStrip(0);
  std::vector<LayoutCell> cells;
  layout.Compute(Members(4), &cells);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].width, 1536);
}

}  // namespace
}  // namespace brisko
