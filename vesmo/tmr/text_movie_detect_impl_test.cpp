/*
 * Checks the classifier's counting, timing, thresholds and log lines on a manual clock. A driver
 * feeds it uniform pictures, keeps track of which frames the classifier will skip, and closes a
 * segment by moving the clock before the last examined frame. Tests of the weighting work through
 * the driver with the default comparer, while tests of thresholds and settings put in a scripted
 * comparer that returns a fixed difference. A capturing sink collects the log text where a test
 * needs it. The sink and the log level are global, so the sink's destructor resets both.
 */
#include "vesmo/tmr/text_movie_detect_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/tmr/tmr_log.h"

namespace tmr {
namespace {

constexpr float kNotClosed = -2.0f;

// Keeps what the classifier library logs.
class CapturingSink : public LogSink {
 public:
  // Installs itself for the whole process, so only the latest of several sinks alive at once would
  // receive lines.
  CapturingSink() { SetLogSink(this); }
  ~CapturingSink() override {
    SetLogSink(nullptr);
    // Restored here so that a test may change the level and leave without cleaning up, even after
    // a failed assertion.
    SetLogLevel(kDefaultLogLevel);
  }
  // Stores the text as a string of its own, so a line stays readable after the logging call has
  // ended.
  void Log(const char* text, int level) override { lines.push_back({text, level}); }
  std::vector<std::pair<std::string, int>> lines;
};

// Uniform luma planes: two of different values differ at every pixel.
class Pictures {
 public:
  Pictures(int width, int height) : width_(width), height_(height) {}
  // A frame of a value no earlier frame had (cycling after 250).
  Frame Fresh() { return Make(static_cast<uint8_t>(1 + next_++ % 250)); }
  Frame Make(uint8_t value) {
    // A deque does not move its elements when it grows at the end, so frames handed out earlier
    // keep valid pointers while the test runs.
    planes_.emplace_back(static_cast<size_t>(width_) * height_, value);
    last_value_ = value;
    return Frame{planes_.back().data(), static_cast<int32_t>(planes_.back().size()), width_, height_, 0};
  }
  uint8_t last_value() const { return last_value_; }

 private:
  int width_;
  int height_;
  int next_ = 0;
  uint8_t last_value_ = 0;
  std::deque<std::vector<uint8_t>> planes_;
};

// What the classifier reported on the frame that closed a segment.
struct Closed {
  float seg;
  float final;
  int mode;
};

// Drives the classifier segment by segment on a manual clock. Every frame the
// classifier skips (the 2nd, 4th, ... of a segment) carries fresh content, so
// examining one by mistake would change the counts.
class SegmentDriver {
 public:
  // The clock given to the classifier reads now_ms_ through this object, so a driver must stay
  // where it was built.
  explicit SegmentDriver(int width = 320, int height = 240, std::unique_ptr<FrameDiffer> differ = nullptr)
      : pictures_(width, height), detector_(std::move(differ), [this] { return now_ms_; }) {}

  // The first frame becomes the reference and opens the first segment.
  void Reference() {
    ExpectOpen(pictures_.Fresh());
    reference_value_ = pictures_.last_value();
    // The reference was frame 1 of the segment, so the next frame is number 2 and will be skipped.
    skip_next_ = true;
  }

  // One segment of examined frames (true: changed against the previous
  // examined frame); the last one is fed a second later and closes it.
  Closed Segment(const std::vector<bool>& changed) {
    for (size_t i = 0; i < changed.size(); ++i) {
      // Uses the picture source directly and not the driver's own Fresh, so reference_value_ keeps
      // the value of the last examined frame. A later unchanged frame can then repeat that value
      // and not the skipped one.
      if (skip_next_) ExpectOpen(pictures_.Fresh());
      const bool last = i + 1 == changed.size();
      const Frame frame = changed[i] ? Fresh() : pictures_.Make(reference_value_);
      if (!last) {
        ExpectOpen(frame);
        skip_next_ = true;
        continue;
      }
      // The clock stands still until here, so the earlier frames of the segment cannot close it.
      // After Reference, two entries feed frames 2 to 5: skipped, examined, skipped, and examined
      // one second later.
      now_ms_ += TextMovieDetectImpl::kSegmentMs;
      Closed closed{};
      closed.mode = detector_.DetectWithPercent(frame, &closed.seg, &closed.final);
      EXPECT_NE(closed.seg, kNotClosed);
      // Closing sets the frame count back to zero, so the following frame is number 1 of a new
      // segment and is examined.
      skip_next_ = false;
      return closed;
    }
    // Reached only for an empty list, which feeds nothing.
    return {};
  }

  TextMovieDetectImpl& detector() { return detector_; }
  Pictures& pictures() { return pictures_; }
  int64_t& now_ms() { return now_ms_; }

  // Feeds one frame and expects the segment to stay open. The outs start at 0, so the check fails
  // if the call leaves them untouched.
  void ExpectOpen(const Frame& frame) {
    float seg = 0.0f;
    float final = 0.0f;
    detector_.DetectWithPercent(frame, &seg, &final);
    EXPECT_EQ(seg, kNotClosed);
    EXPECT_EQ(final, kNotClosed);
  }

 private:
  // For frames that will be examined: their value becomes the one an unchanged frame has to
  // repeat.
  Frame Fresh() {
    const Frame f = pictures_.Fresh();
    reference_value_ = pictures_.last_value();
    return f;
  }

  // Declared before detector_, because members are built in this order and the classifier's
  // constructor already asks for the time.
  int64_t now_ms_ = 5000;
  Pictures pictures_;
  TextMovieDetectImpl detector_;
  uint8_t reference_value_ = 0;
  bool skip_next_ = false;
};

std::vector<bool> Repeat(bool changed, size_t count) { return std::vector<bool>(count, changed); }

TEST(TextMovieDetectImplTest, UndecidedUntilTheFirstSegmentCloses) {
  SegmentDriver driver;
  EXPECT_EQ(driver.detector().Detect(driver.pictures().Fresh()), kTextMovieModeUndecided);
  EXPECT_FLOAT_EQ(driver.detector().change_threshold(), 0.35f);
}

TEST(TextMovieDetectImplTest, StillScreenIsTextAtTheFirstClose) {
  SegmentDriver driver;
  driver.Reference();
  // The reference and 14 equal frames give 0 / 15. The weighted share of 0 is below 0.2, so one
  // segment is enough for text.
  const Closed closed = driver.Segment(Repeat(false, 14));
  EXPECT_EQ(closed.seg, 0.0f);
  EXPECT_EQ(closed.final, 0.0f);
  EXPECT_EQ(closed.mode, kTextMovieModeText);
}

TEST(TextMovieDetectImplTest, ReferenceFrameCountsAsExaminedAndUnchanged) {
  SegmentDriver driver;
  driver.Reference();
  // 3 of 4 examined frames changed: 0.3 x 0.75 stays inside 0.2 .. 0.8.
  const Closed closed = driver.Segment(Repeat(true, 3));
  EXPECT_FLOAT_EQ(closed.seg, 0.75f);
  EXPECT_FLOAT_EQ(closed.final, 0.225f);
  EXPECT_EQ(closed.mode, kTextMovieModeUndecided);
}

TEST(TextMovieDetectImplTest, SegmentClosesAtOneSecondNotBefore) {
  SegmentDriver driver;
  driver.Reference();
  driver.ExpectOpen(driver.pictures().Fresh());  // skipped
  driver.now_ms() += 999;
  // Frame 3 is examined, but 999 ms is still less than a full segment, so its change is only
  // counted.
  driver.ExpectOpen(driver.pictures().Fresh());  // examined, 999 ms in
  driver.ExpectOpen(driver.pictures().Fresh());  // skipped
  driver.now_ms() += 1;
  float seg = 0.0f;
  float final = 0.0f;
  // Frame 5 is examined at exactly 1000 ms and closes the segment. Frames 1, 3 and 5 were examined
  // and the last two changed, hence 2 / 3.
  driver.detector().DetectWithPercent(driver.pictures().Fresh(), &seg, &final);
  EXPECT_FLOAT_EQ(seg, 2.0f / 3.0f);
}

TEST(TextMovieDetectImplTest, DetectWithPercentWithoutAClosedSegmentReturnsMinusTwoInBothOuts) {
  SegmentDriver driver;
  driver.Reference();                            // the reference frame
  driver.ExpectOpen(driver.pictures().Fresh());  // a skipped frame
  driver.ExpectOpen(driver.pictures().Fresh());  // an examined frame inside the segment
  // The two direct calls above were one skipped and one examined frame, so the driver's idea of
  // which frame comes next still holds and this call starts with a skipped one.
  driver.Segment(Repeat(true, 1));
  driver.ExpectOpen(driver.pictures().Fresh());  // the first frame after a close
}

// The numbers expected when one segment closes.
struct Step {
  float seg;
  float final;
  int mode;
  bool exact = false;  // the weighted share is this float exactly
};

struct WeightCase {
  std::string name;
  // Segments after a still first one (which makes the answer text).
  std::vector<std::vector<bool>> segments;
  std::vector<Step> expected;
};

class WeightTest : public testing::TestWithParam<WeightCase> {};

TEST_P(WeightTest, WeightedShareAndHysteresis) {
  const auto& c = GetParam();
  SegmentDriver driver;
  driver.Reference();
  // Leaves a history of zeros and the answer text, the starting point for the tables below.
  ASSERT_EQ(driver.Segment(Repeat(false, 14)).mode, kTextMovieModeText);
  // Stops here if a table is uneven, since the loop reads both lists with one index.
  ASSERT_EQ(c.segments.size(), c.expected.size());
  for (size_t i = 0; i < c.segments.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i + 1));
    const Closed closed = driver.Segment(c.segments[i]);
    EXPECT_FLOAT_EQ(closed.seg, c.expected[i].seg);
    EXPECT_FLOAT_EQ(closed.final, c.expected[i].final);
    // The nearly-equal check accepts values on either side of a limit. Whether 0.8 counts as above
    // the limit depends on the last bit, so here the float itself has to match.
    if (c.expected[i].exact) {
      EXPECT_EQ(closed.final, c.expected[i].final);
    }
    EXPECT_EQ(closed.mode, c.expected[i].mode);
  }
}

// Segments after the first contain no reference frame, so 15 changed of 15 examined give exactly
// 1.
const std::vector<bool> kMoving = Repeat(true, 15);
const std::vector<bool> kStill = Repeat(false, 15);
// The false entries repeat the value of the changed frame before them, so 2 of 4 count as changed.
const std::vector<bool> kHalf = {true, false, true, false};

// The newest segment weighs most. Steady movement adds 0.30, 0.25, 0.20 and 0.15 in turn, so the
// shares run 0.30, 0.55, 0.75 and 0.90, and only the fourth passes 0.8. On the way back, 0.70 and
// 0.45 lie between the limits and keep movie, and the answer falls to text only at 0.15.
INSTANTIATE_TEST_SUITE_P(
    Weights, WeightTest,
    testing::Values(
        WeightCase{"ConstantChangeBecomesMovieAtTheFourthSegment",
                   {kMoving, kMoving, kMoving, kMoving, kMoving},
                   {{1.0f, 0.30f, 0}, {1.0f, 0.55f, 0}, {1.0f, 0.75f, 0}, {1.0f, 0.90f, 1}, {1.0f, 1.00f, 1}}},
        // History 0, 1, 0.5, 1, 1 weighs exactly 0.8.
        WeightCase{"ExactlyPointEightLeavesText",
                   {kMoving, kHalf, kMoving, kMoving, kMoving},
                   {{1.0f, 0.30f, 0}, {0.5f, 0.40f, 0}, {1.0f, 0.625f, 0}, {1.0f, 0.8f, 0, true}, {1.0f, 0.925f, 1}}},
        // From five moving segments, history 0, 0, 1, 0, 0 weighs exactly 0.2.
        WeightCase{"ExactlyPointTwoLeavesMovie",
                   {kMoving, kMoving, kMoving, kMoving, kMoving, kStill, kStill, kMoving, kStill, kStill, kStill},
                   {{1.0f, 0.30f, 0},
                    {1.0f, 0.55f, 0},
                    {1.0f, 0.75f, 0},
                    {1.0f, 0.90f, 1},
                    {1.0f, 1.00f, 1},
                    {0.0f, 0.70f, 1},
                    {0.0f, 0.45f, 1},
                    {1.0f, 0.55f, 1},
                    {0.0f, 0.35f, 1},
                    {0.0f, 0.2f, 1, true},
                    {0.0f, 0.15f, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(TextMovieDetectImplTest, HundredRowPictureNeverCountsAsChanged) {
  // Five bands of 20 rows are too low for the default first inset, so the comparison yields not a
  // number, which is not above the threshold. The frames do differ, yet none counts.
  SegmentDriver driver(160, 100);
  driver.Reference();
  for (int i = 0; i < 5; ++i) {
    const Closed closed = driver.Segment(kMoving);
    EXPECT_EQ(closed.seg, 0.0f);
    EXPECT_EQ(closed.mode, kTextMovieModeText);
  }
}

TEST(TextMovieDetectImplTest, FirstFrameOfANewSizeCountsAsChangedAndIsLogged) {
  CapturingSink sink;
  SegmentDriver driver;
  driver.Reference();
  driver.ExpectOpen(driver.pictures().Fresh());  // skipped
  // Same value as the reference, other size.
  std::vector<uint8_t> small(160 * 120, driver.pictures().last_value());
  driver.now_ms() += 1000;
  float seg = 0.0f;
  float final = 0.0f;
  driver.detector().DetectWithPercent(Frame{small.data(), 160 * 120, 160, 120, 0}, &seg, &final);
  // Two frames were examined, the reference and the smaller one, and the change of size makes the
  // second count: 1 / 2.
  EXPECT_FLOAT_EQ(seg, 0.5f);
  ASSERT_FALSE(sink.lines.empty());
  // The size message comes first because the reference is replaced before the segment closes and
  // logs its own line.
  EXPECT_EQ(sink.lines[0], std::make_pair(std::string("TextMovieDetect frame w*h change from 320*240 to 160*120"), 3));
}

TEST(TextMovieDetectImplTest, SameLengthOtherShapeCountsAsChangedWithoutASizeMessage) {
  CapturingSink sink;
  SegmentDriver driver;
  driver.Reference();
  driver.ExpectOpen(driver.pictures().Fresh());  // skipped
  // 240 x 320 and 320 x 240 are both 76800 bytes. The size message depends on the length alone,
  // while the comparison also looks at width and height, so the frame counts as changed without a
  // message.
  std::vector<uint8_t> turned(240 * 320, driver.pictures().last_value());
  driver.now_ms() += 1000;
  float seg = 0.0f;
  float final = 0.0f;
  driver.detector().DetectWithPercent(Frame{turned.data(), 240 * 320, 240, 320, 0}, &seg, &final);
  EXPECT_FLOAT_EQ(seg, 0.5f);
  // Searches all lines, since the closing segment has logged one of its own.
  for (const auto& line : sink.lines) EXPECT_EQ(line.first.find("w*h change"), std::string::npos) << line.first;
}

// A comparer that answers from a script and records its settings.
class ScriptedDiffer : public FrameDiffer {
 public:
  // Kept apart from the comparer because the classifier takes ownership of that. The test owns the
  // record, which must outlive the classifier.
  struct Record {
    int diffs = 0;
    int step = 0;
    float decay = 0.0f;
    int rows = 0;
    int columns = 0;
  };
  explicit ScriptedDiffer(Record* record, float answer) : record_(record), answer_(answer) {}
  // Ignores both frames, so the answer does not depend on the pictures a test feeds. With a
  // comparer handed in, the classifier calls Diff and copies the reference in a separate step.
  float Diff(const Frame&, const Frame&) override {
    ++record_->diffs;
    return answer_;
  }
  void SetSampleStep(int step) override { record_->step = step; }
  void SetStepDecayRatio(float decay) override { record_->decay = decay; }
  void SetRegionGrid(int rows, int columns) override {
    record_->rows = rows;
    record_->columns = columns;
  }

 private:
  Record* record_;
  float answer_;
};

TEST(TextMovieDetectImplTest, OnlyEveryOtherFrameOfASegmentIsCompared) {
  ScriptedDiffer::Record record;
  // The clock does not move in this test, so no segment closes and the count of frames runs on
  // from 1 to 10.
  SegmentDriver driver(320, 240, std::make_unique<ScriptedDiffer>(&record, 0.0f));
  // Frame 1 becomes the reference, frames 3, 5, 7 and 9 are compared.
  for (int i = 0; i < 10; ++i) driver.detector().Detect(driver.pictures().Fresh());
  EXPECT_EQ(record.diffs, 4);
}

TEST(TextMovieDetectImplTest, SettingsReachTheComparer) {
  ScriptedDiffer::Record record;
  // The clock may stand still, as no frame is fed here.
  TextMovieDetectImpl detector(std::make_unique<ScriptedDiffer>(&record, 0.0f), [] { return int64_t{0}; });
  EXPECT_EQ(detector.SetSampleStep(4), 0);
  EXPECT_EQ(detector.SetStepDecayRatio(0.5f), 0);
  EXPECT_EQ(detector.SetRegionGrid(10, 4), 0);
  EXPECT_EQ(record.step, 4);
  EXPECT_FLOAT_EQ(record.decay, 0.5f);
  EXPECT_EQ(record.rows, 10);
  EXPECT_EQ(record.columns, 4);
}

struct ThresholdCase {
  std::string name;
  // The order matters, as a 5 x 5 grid keeps whatever threshold the calls before it left.
  std::vector<std::pair<int, int>> grids;  // SetRegionGrid calls in order
  float expected;
};

class ThresholdTest : public testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, SetRegionGrid) {
  TextMovieDetectImpl detector([] { return int64_t{0}; });
  for (const auto& [rows, columns] : GetParam().grids) detector.SetRegionGrid(rows, columns);
  EXPECT_FLOAT_EQ(detector.change_threshold(), GetParam().expected);
}

// The larger side is multiplied by 0.07: 3 x 6 gives 0.42 and 20 x 3 gives 1.4, which is capped.
// The empty list leaves the initial value.
INSTANTIATE_TEST_SUITE_P(Thresholds, ThresholdTest,
                         testing::Values(ThresholdCase{"DefaultIsPointThreeFive", {}, 0.35f},
                                         ThresholdCase{"FiveByFiveKeepsTheDefault", {{5, 5}}, 0.35f},
                                         ThresholdCase{"TenByFourGivesPointSeven", {{10, 4}}, 0.7f},
                                         ThresholdCase{"LaterFiveByFiveKeepsPointSeven", {{10, 4}, {5, 5}}, 0.7f},
                                         ThresholdCase{"LargerSideCounts", {{3, 6}}, 0.42f},
                                         ThresholdCase{"OneByOneGivesPointZeroSeven", {{1, 1}}, 0.07f},
                                         ThresholdCase{"CappedAtPointNineNine", {{20, 3}}, 0.99f}),
                         [](const auto& info) { return info.param.name; });

struct ChangedCase {
  std::string name;
  bool ten_by_four;
  float diff;
  // Either 0 / 2 or 1 / 2, as the reference is examined too but cannot count as changed.
  float expected_share;  // of the reference and one compared frame
};

class ChangedTest : public testing::TestWithParam<ChangedCase> {};

// A frame counts as changed only when its difference exceeds the threshold.
TEST_P(ChangedTest, CountsAsChanged) {
  const auto& c = GetParam();
  ScriptedDiffer::Record record;
  SegmentDriver driver(320, 240, std::make_unique<ScriptedDiffer>(&record, c.diff));
  // Raises the threshold to 0.7 before a frame is compared. The scripted comparer only records the
  // grid, so its answer stays the same.
  if (c.ten_by_four) driver.detector().SetRegionGrid(10, 4);
  driver.Reference();
  EXPECT_FLOAT_EQ(driver.Segment({true}).seg, c.expected_share);
}

// The comparison is strict, so a difference equal to the threshold does not count. For the 10 x 4
// grid this needs 0.07f x 10 to round to the same float as 0.7f, which it does.
INSTANTIATE_TEST_SUITE_P(Changed, ChangedTest,
                         testing::Values(ChangedCase{"ThresholdItselfIsNotAChange", false, 0.35f, 0.0f},
                                         ChangedCase{"AboveTheThresholdIsAChange", false, 0.36f, 0.5f},
                                         ChangedCase{"TenByFourThresholdItselfIsNotAChange", true, 0.7f, 0.0f},
                                         ChangedCase{"AboveTheTenByFourThresholdIsAChange", true, 0.71f, 0.5f}),
                         [](const auto& info) { return info.param.name; });

TEST(TextMovieDetectImplTest, SegmentCloseIsLoggedAtLevelTwo) {
  CapturingSink sink;
  SegmentDriver driver;
  driver.Reference();
  driver.Segment(Repeat(true, 2));  // frames 1 .. 5, three examined, two changed
  ASSERT_EQ(sink.lines.size(), 1u);
  // The shares are 2 / 3 and 0.30 x 2 / 3, rounded to two places. The counters appear with their
  // values from before the reset, and the total equals the segment's frames because this is the
  // first segment.
  EXPECT_EQ(sink.lines[0].first,
            "seg_diff_percent = 0.67, final_diff_percent_ = 0.20, diff_cnt_in_segement_ = 2 "
            "detect_cnt_in_segement_ = 3 frames_in_seg_ = 5 total_frame_cnt_ = 5");
  EXPECT_EQ(sink.lines[0].second, 2);
}

TEST(TextMovieDetectImplTest, LevelAboveTwoDropsTheSegmentLineButKeepsTheSizeChange) {
  CapturingSink sink;
  // Set after the sink exists, whose destructor brings the default level back.
  SetLogLevel(3);
  SegmentDriver driver;
  driver.Reference();
  driver.Segment(Repeat(true, 2));
  EXPECT_TRUE(sink.lines.empty());
  std::vector<uint8_t> small(64 * 48, 0);
  // The first frame after a close, so it is examined. Its shorter length triggers the size
  // message, and the clock has not moved, so no segment line could follow.
  driver.detector().Detect(Frame{small.data(), 64 * 48, 64, 48, 0});
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].second, 3);
}

TEST(TmrLogTest, MessageIsFormattedIntoFiveHundredTwelveBytes) {
  CapturingSink sink;
  LogPrintf(2, "%s-%d", std::string(600, 'x').c_str(), 7);
  ASSERT_EQ(sink.lines.size(), 1u);
  // One of the 512 bytes goes to the terminating zero. The 600 letters are cut at 511, and the
  // number after them is lost without an error.
  EXPECT_EQ(sink.lines[0].first, std::string(511, 'x'));
}

TEST(TmrLogTest, LevelFilterAndRemovedSink) {
  {
    // The inner block ends the sink's life before the last call, so its destructor removes it.
    CapturingSink sink;
    EXPECT_EQ(GetLogLevel(), 2);
    LogPrintf(1, "below");
    LogPrintf(2, "at %s", "two");
    // A message passes when its level is at least the one set, so 3 is dropped and 4 is kept.
    SetLogLevel(4);
    LogPrintf(3, "three");
    LogPrintf(4, "four");
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], std::make_pair(std::string("at two"), 2));
    EXPECT_EQ(sink.lines[1], std::make_pair(std::string("four"), 4));
  }
  LogPrintf(4, "no sink");  // nothing installed: dropped
}

}  // namespace
}  // namespace tmr
