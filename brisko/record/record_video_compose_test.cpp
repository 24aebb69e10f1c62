/*
 * Checks cell and canvas drawing on real pixels and log lines. The fixture holds a black 640x480
 * canvas and one layer covering its bottom right quarter; each test makes a one-colour frame with
 * Solid, sends it through Compose and compares luma at chosen points. Filter rebuilds can't be
 * seen in the pixels, so they are counted through the captured log, which ties these tests to the
 * exact wording of the messages. The name tests need the system font and are skipped without it.
 */
#include "brisko/record/record_video_compose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record_test_support.h"
#include "brisko/record/record_resources.h"
#include "brisko/record/record_video_filters.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace brisko {
namespace record_video_compose_test {

// ---- layouts ----

struct LayoutRow {
  const char* name;
  // These are the caller's raw numbers as passed to MakeRecordLayout, while the next two fields
  // hold the layout's own constants.
  int32_t type, align;
  int32_t layout_type, position;  // position -1: the layout's own default
};
// googletest finds this overload by argument-dependent lookup and prints the row's name in
// failures instead of its raw bytes.
void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class MakeRecordLayoutTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(MakeRecordLayoutTest, MapsTheTypeAndTheAlignment) {
  const LayoutRow& row = GetParam();
  const std::shared_ptr<AVRecordLayout> layout = MakeRecordLayout(row.type, row.align, 1280, 720);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->GetType(), row.layout_type);
  // For -1 the expectation is read from a fresh TileLayout, so the test proves that the alignment
  // was ignored without fixing what the default position is.
  EXPECT_EQ(layout->position, row.position >= 0 ? row.position : TileLayout().position);
  EXPECT_EQ(layout->canvas_width, 1280);
  EXPECT_EQ(layout->canvas_height, 720);
  EXPECT_EQ(layout->background_color.red, 0);
  EXPECT_EQ(layout->background_color.alpha, 255);
  EXPECT_EQ(layout->second_color.red, 0x33);
  EXPECT_EQ(layout->second_color.green, 0x33);
  EXPECT_EQ(layout->second_color.blue, 0x33);
}

// The value 9 exercises the default branch of the alignment, and type 7 the fallback to tile. The
// two screen rows pass different alignments and expect the same position.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MakeRecordLayoutTest,
    ::testing::Values(LayoutRow{"overlap_top", 0, 0, kLayoutOverlap, kLayoutTop},
                      LayoutRow{"overlap_bottom", 0, 1, kLayoutOverlap, kLayoutBottom},
                      LayoutRow{"overlap_left_is_3", 0, 2, kLayoutOverlap, kLayoutLeft},
                      LayoutRow{"overlap_right_is_4", 0, 3, kLayoutOverlap, kLayoutRight},
                      LayoutRow{"overlap_other_is_right", 0, 9, kLayoutOverlap, kLayoutRight},
                      LayoutRow{"screen_align_top_still_right", 2, 0, kLayoutScreen, kLayoutRight},
                      LayoutRow{"screen_align_left_still_right", 2, 2, kLayoutScreen, kLayoutRight},
                      LayoutRow{"tile_takes_no_alignment", 1, 0, kLayoutTile, -1},
                      LayoutRow{"unknown_type_is_tile", 7, 1, kLayoutTile, -1}),
    [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

// ---- cells ----

struct FrameFree {
  // av_frame_free takes the address of the pointer and sets it to null; the by-value parameter
  // gives it a local copy to clear.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using recordtest::Rgb;

// A frame of one colour whose bytes the cell takes over.
AVVideoFrameData Solid(int32_t w, int32_t h, const PictureColor& color) {
  I420Picture picture;
  EXPECT_EQ(picture.Alloc(w, h), 0);
  picture.FillRect(0, 0, w, h, color);
  AVVideoFrameData frame;
  frame.size = static_cast<int32_t>(I420Picture::BufferSize(w, h));
  // The bytes go into their own new[] block because the frame gives up ownership of them when
  // composed, whereas the local picture's buffer ends with this function.
  frame.data = new uint8_t[frame.size];
  std::memcpy(frame.data, picture.buffer, frame.size);
  frame.width = w;
  frame.height = h;
  frame.type = kAVFrameI420;
  return frame;
}

class ComposeCellTest : public ::testing::Test {
 protected:
  // With the cell at 320,240 and sized 320x240, it reaches the canvas's right and bottom edges,
  // and the other three quarters must stay black.
  void SetUp() override {
    ASSERT_EQ(canvas_.Alloc(640, 480), 0);
    canvas_.FillRect(0, 0, 640, 480, Rgb(0, 0, 0));
    I420Picture::ParseColor(kCellBackgroundColor, &cell_color_);
    layer_.x = 320;
    layer_.y = 240;
    layer_.width = 320;
    layer_.height = 240;
  }
  // Composing a frame successfully leaves data null, and delete[] on null does nothing. A refused
  // frame still owns its bytes and is released here.
  void TearDown() override { delete[] frame_.data; }

  int32_t Compose(const std::string* name, const std::string& filters = {}) {
    return ComposeCell(&layer_, &frame_, name, cell_color_, filters, in_.get(), out_.get(), &canvas_);
  }
  // Coordinates are those of the canvas, so a point inside the cell needs the layer's 320,240
  // added.
  uint8_t LumaAt(int32_t x, int32_t y) const {
    uint8_t l, u, v;
    canvas_.GetPixelYUV(x, y, &l, &u, &v);
    return l;
  }
  // Expected luma comes from the same colour conversion the pictures use, so the tests hold no
  // hand-computed YUV numbers.
  static uint8_t LumaOf(const PictureColor& color) {
    uint8_t y, u, v;
    I420Picture::ColorToYUV(color, &y, &u, &v);
    return y;
  }

  AVLogCapture log_;
  I420Picture canvas_;
  PictureColor cell_color_;
  AVRecordLayer layer_;
  AVVideoFrameData frame_;
  // One pair of frames serves all calls of a test, which works because FilterPicture unreferences
  // both before it returns.
  Frame in_{av_frame_alloc()};
  Frame out_{av_frame_alloc()};
};

TEST_F(ComposeCellTest, WideFrameIsFittedOnTheCellColour) {
  const PictureColor red = Rgb(220, 20, 20);
  frame_ = Solid(640, 360, red);
  ASSERT_EQ(Compose(nullptr), 0);
  EXPECT_EQ(frame_.data, nullptr);  // the layer's picture owns the bytes
  // 640x360 fitted into 320x240 is 320x180, centred: 30 rows of cell colour
  // above and below.
  const uint8_t cell = LumaOf(cell_color_);
  const uint8_t picture = LumaOf(red);
  // The picture fills cell rows 30 to 209. Rows 31 and 208 lie one row inside its edges, while 10
  // and 230 lie in the bars. The columns are the cell's first, middle and last, so a picture
  // narrower than the cell would fail too.
  for (int32_t x : {320, 480, 639}) {
    EXPECT_NEAR(LumaAt(x, 240 + 10), cell, 1) << x;
    EXPECT_NEAR(LumaAt(x, 240 + 31), picture, 1) << x;
    EXPECT_NEAR(LumaAt(x, 240 + 120), picture, 1) << x;
    EXPECT_NEAR(LumaAt(x, 240 + 208), picture, 1) << x;
    EXPECT_NEAR(LumaAt(x, 240 + 230), cell, 1) << x;
  }
  // Outside the cell the canvas is as it was.
  EXPECT_EQ(LumaAt(100, 100), LumaOf(Rgb(0, 0, 0)));
  // Column 319 is the last one left of the cell, so this catches a copy that starts one pixel
  // early.
  EXPECT_EQ(LumaAt(319, 300), LumaOf(Rgb(0, 0, 0)));
  ASSERT_NE(layer_.source, nullptr);
  EXPECT_EQ(layer_.source->width, 640);
}

TEST_F(ComposeCellTest, SameSizeReusesTheLayersPicture) {
  frame_ = Solid(320, 240, Rgb(10, 200, 10));
  ASSERT_EQ(Compose(nullptr), 0);
  // The address is kept to show that the second frame is wrapped by the same I420Picture object
  // instead of a new one.
  I420Picture* first = layer_.source.get();
  frame_ = Solid(320, 240, Rgb(10, 10, 200));
  ASSERT_EQ(Compose(nullptr), 0);
  EXPECT_EQ(layer_.source.get(), first);
  EXPECT_NEAR(LumaAt(400, 300), LumaOf(Rgb(10, 10, 200)), 1);
}

TEST_F(ComposeCellTest, OtherFormatsAreNeverDrawn) {
  frame_ = Solid(320, 240, Rgb(250, 250, 250));
  // Only the type is changed; data and size remain valid, so the refusal can come from nothing
  // else.
  frame_.type = kAVFrameNone;
  EXPECT_EQ(Compose(nullptr), -1);
  EXPECT_NE(frame_.data, nullptr);  // still the caller's to free
  // The type is tested before the layer's picture is created, so a refused first frame leaves no
  // source behind.
  EXPECT_EQ(layer_.source, nullptr);
  EXPECT_EQ(LumaAt(400, 300), LumaOf(Rgb(0, 0, 0)));
}

class UserNameTest : public ComposeCellTest {
 protected:
  void SetUp() override {
    ComposeCellTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so filters_ is never
    // used while empty.
    if (!std::filesystem::exists(kRecordSystemFont)) GTEST_SKIP() << kRecordSystemFont << " is not installed";
    bool on = false;
    filters_ = BuildUserNameFilter("xenable=1,fontsize=60", kRecordSystemFont, &on);
    ASSERT_TRUE(on);
  }
  // Luma of the cell's bottom band that differs from a name-less cell.
  int ChangedPixels(const std::string* name, int32_t w = 320, int32_t h = 240) {
    // Composes the cell twice, first unnamed and then named, and counts the pixels of the whole
    // cell whose luma differs. Each pass needs a new Solid frame because the previous one's bytes
    // were taken over.
    layer_.width = w;
    layer_.height = h;
    canvas_.FillRect(0, 0, 640, 480, Rgb(0, 0, 0));
    frame_ = Solid(320, 240, Rgb(40, 40, 160));
    EXPECT_EQ(Compose(nullptr), 0);
    // This copy has to be made before the second Compose, which repaints the same area of canvas_.
    I420Picture plain(canvas_);
    frame_ = Solid(320, 240, Rgb(40, 40, 160));
    EXPECT_EQ(Compose(name, filters_), 0);
    int changed = 0;
    for (int32_t y = 240; y < 240 + h; ++y) {
      for (int32_t x = 320; x < 320 + w; ++x) {
        uint8_t a, b, u, v;
        canvas_.GetPixelYUV(x, y, &a, &u, &v);
        plain.GetPixelYUV(x, y, &b, &u, &v);
        changed += a != b ? 1 : 0;
      }
    }
    return changed;
  }
  std::string filters_;
};

TEST_F(UserNameTest, NameIsDrawnInTheCell) {
  const std::string name = "Alice";
  // The cell has 76800 pixels; more than 200 changed ones show that text was drawn without
  // depending on the exact glyph shapes.
  EXPECT_GT(ChangedPixels(&name), 200);
}

TEST_F(UserNameTest, HostileNameIsDrawnAsText) {
  // Graph syntax and drawtext's own expansion characters.
  const std::string name = "a';[x]:b%{n}\\";
  EXPECT_GT(ChangedPixels(&name), 200);
  // The name reaches the filter through SetText after the build, and the absence of this error
  // shows that the build itself succeeded.
  EXPECT_EQ(log_.Count(kLogError, "filter_init error"), 0);
}

TEST_F(UserNameTest, FilterIsRebuiltOnlyWhenTheCellSizeChanges) {
  const std::string name = "Bob";
  ChangedPixels(&name);
  ChangedPixels(&name);
  // Two calls draw the name twice but build once. The last_w and last_h of 0 are the layer's
  // initial values, logged before the new size is stored; the unnamed passes inside ChangedPixels
  // build nothing.
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl filter reset width:320. height:240, last_w:0. last_h:0\n"), 1);
  ChangedPixels(&name, 160, 120);
  EXPECT_EQ(log_.Count(kLogInfo, "filter reset width:160. height:120, last_w:320. last_h:240\n"), 1);
  EXPECT_EQ(layer_.filter_width, 160);
}

TEST_F(ComposeCellTest, FilterThatCannotBeBuiltIsDroppedAndTriedAgain) {
  const std::string name = "Carol";
  // Each failed build leaves vaf null, so the second tick tries again and logs a second error.
  // Compose still returns 0, because a missing name doesn't make the frame a failure.
  for (int tick = 0; tick < 2; ++tick) {
    frame_ = Solid(320, 240, Rgb(40, 40, 160));
    ASSERT_EQ(Compose(&name, "nosuchfilter=1"), 0);
    EXPECT_EQ(layer_.vaf, nullptr);
  }
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl layer->vaf->filter_init error, filters_:nosuchfilter=1\n"),
            2);
  EXPECT_NEAR(LumaAt(400, 300), LumaOf(Rgb(40, 40, 160)), 1);  // drawn unnamed
}

// ---- the canvas filter ----

constexpr char kWhiteBox[] = "drawbox=x=0:y=0:w=16:h=16:color=white:t=fill";

TEST_F(ComposeCellTest, CanvasFilterDrawsAndIsRebuiltForAnotherTextOrSize) {
  CanvasFilter filter;
  filter.Prepare(kWhiteBox, 640, 480);
  filter.Apply(&canvas_, in_.get(), out_.get());
  EXPECT_TRUE(filter.built());
  // White has luma 235 in limited-range YUV, so 230 leaves a small margin.
  EXPECT_GT(LumaAt(4, 4), 230);
  EXPECT_EQ(LumaAt(100, 100), LumaOf(Rgb(0, 0, 0)));

  filter.Prepare(kWhiteBox, 640, 480);  // the next recording draws the same
  EXPECT_TRUE(filter.built());
  // Prepare only drops the outdated filter; building waits for the next Apply, which is why
  // built() is false in between.
  filter.Prepare("drawbox=x=100:y=100:w=16:h=16:color=white:t=fill", 640, 480);
  EXPECT_FALSE(filter.built());
  filter.Apply(&canvas_, in_.get(), out_.get());
  EXPECT_GT(LumaAt(104, 104), 230);
  filter.Prepare("drawbox=x=100:y=100:w=16:h=16:color=white:t=fill", 320, 240);
  EXPECT_FALSE(filter.built());
  // The two builds are those of the two Apply calls. The last Prepare dropped a filter but no
  // Apply followed, so it adds no line.
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl filters_timestamp_watermark_ reset width:640. height:480\n"),
            2);
}

TEST_F(ComposeCellTest, CanvasFilterThatFailsLeavesTheCanvas) {
  CanvasFilter filter;
  filter.Prepare("nosuchfilter", 640, 480);
  filter.Apply(&canvas_, in_.get(), out_.get());
  // The failed first call leaves no filter, so this one builds again and produces the second error
  // counted below.
  filter.Apply(&canvas_, in_.get(), out_.get());
  EXPECT_FALSE(filter.built());
  EXPECT_EQ(log_.Count(kLogError,
                       "[avrecord] AVRecordImpl layer->vaf->filter_init error, filters_timestamp_watermark_:"
                       "nosuchfilter\n"),
            2);
  EXPECT_EQ(LumaAt(4, 4), LumaOf(Rgb(0, 0, 0)));
}

}  // namespace record_video_compose_test
}  // namespace brisko
