/*
 * Runs the filter graph on a grey picture and checks its return codes, its time stamps and its log
 * lines. The fixture owns a clock that moves when a test changes it, the two frames, and a log
 * capture for the messages. Most cases use the pass-through "null" filter, so what comes out can
 * be traced to the wrapper. The parameterized cases ask libavfilter for its own error code first
 * and then expect filter_init to return the same.
 */
#include "brisko/record/record_test_support.h"
#include "brisko/record/video_av_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "brisko/base/av_log_capture.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

namespace brisko {
namespace video_av_filter_test {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

Frame Grey() {
  Frame frame(av_frame_alloc());
  frame->format = 0;
  frame->width = kWidth;
  frame->height = kHeight;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane) {
    // The chroma planes of 4:2:0 have half the rows, 120 here. Filling whole strides covers the
    // padding too.
    const int rows = plane == 0 ? kHeight : kHeight / 2;
    std::memset(frame->data[plane], 128, static_cast<size_t>(frame->linesize[plane]) * rows);
  }
  return frame;
}

using recordtest::UnendedRecorderLines;

class VideoAVFilterTest : public ::testing::Test {
 protected:
  // The filter cannot be copied or moved; returning it as a temporary builds it in the caller's
  // variable. Its clock reads this fixture's now_ms_.
  VideoAVFilter Make() { return VideoAVFilter(kWidth, kHeight, 0, 1, 90000, 1, 90000, [this] { return now_ms_; }); }

  AVLogCapture log_;
  // Starts far from zero, so a first pts of 0 must come from subtracting the first frame's time.
  int64_t now_ms_ = 77000;
  Frame in_ = Grey();
  Frame out_{av_frame_alloc()};
};

TEST_F(VideoAVFilterTest, EmptyDescriptionBuildsNothing) {
  VideoAVFilter filter = Make();
  EXPECT_EQ(filter.filter_init(""), 0);
  EXPECT_EQ(filter.FilterFrame(in_.get(), out_.get()), -1);
  EXPECT_EQ(filter.SetText("xyz"), -1);
  // Nothing at all before filter_init either.
  VideoAVFilter fresh = Make();
  EXPECT_EQ(fresh.FilterFrame(in_.get(), out_.get()), -1);
  EXPECT_EQ(fresh.SetText("xyz"), -1);
}

TEST_F(VideoAVFilterTest, PtsAreMillisecondsSinceTheFirstFrame) {
  VideoAVFilter filter = Make();
  ASSERT_EQ(filter.filter_init("null"), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] VideoAVFilter filter_init, filter_init args "
                                 "video_size=320x240:pix_fmt=0:time_base=1/90000:pixel_aspect=1/90000"),
            1);
  struct Step {
    int64_t advance_ms;
    int64_t caller_pts;
    int64_t pts;
  };
  // Whatever pts the caller set.
  for (const Step& step : {Step{0, 123456, 0}, Step{40, 0, 40}, Step{0, 5, 40}, Step{1000, -7, 1040}}) {
    // The clock reads 77000, 77040, 77040 and 78040, which less the first gives 0, 40, 40 and
    // 1040. A repeated time repeats the pts.
    now_ms_ += step.advance_ms;
    in_->pts = step.caller_pts;
    ASSERT_EQ(filter.FilterFrame(in_.get(), out_.get()), 0);
    EXPECT_EQ(out_->pts, step.pts);
    EXPECT_EQ(out_->width, kWidth);
    EXPECT_EQ(out_->height, kHeight);
  }
  // The caller's frame is still its own.
  EXPECT_NE(in_->data[0], nullptr);
  // The grey sample is unchanged, so filtering neither took nor overwrote the input's pixels.
  EXPECT_EQ(in_->data[0][0], 128);
}

TEST_F(VideoAVFilterTest, ElapsedSinceFirstStampsOnTheFirstCall) {
  VideoAVFilter filter = Make();
  EXPECT_EQ(filter.ElapsedSinceFirst(), 0);
  now_ms_ += 250;
  EXPECT_EQ(filter.ElapsedSinceFirst(), 250);
  now_ms_ += 1;
  EXPECT_EQ(filter.ElapsedSinceFirst(), 251);
}

struct FailRow {
  const char* name;
  const char* description;
};
// Makes googletest print the row's name instead of its raw bytes.
void PrintTo(const FailRow& row, std::ostream* os) { *os << row.name; }

class VideoAVFilterFailTest : public VideoAVFilterTest, public ::testing::WithParamInterface<FailRow> {};

// The code is libavfilter's own for the description; nothing is filtered.
TEST_P(VideoAVFilterFailTest, FailsWithFfmpegsCodeAndFiltersNothing) {
  // Parsing the description directly gives the code to expect from the linked libavfilter, so no
  // error number is written down here.
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  const int expected = avfilter_graph_parse2(graph, GetParam().description, &inputs, &outputs);
  // A failed parse may leave these lists null, which the free function accepts.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  avfilter_graph_free(&graph);
  // Makes sure the row really is a bad description before the wrapper is judged by it.
  ASSERT_LT(expected, 0);

  VideoAVFilter filter = Make();
  EXPECT_EQ(filter.filter_init(GetParam().description), expected);
  EXPECT_EQ(filter.FilterFrame(in_.get(), out_.get()), -1);
  EXPECT_EQ(filter.SetText("xyz"), -1);
}

// In the last row the first filter is valid and the second is not, so SetText must give -1 even
// though a first filter was named.
INSTANTIATE_TEST_SUITE_P(Cases, VideoAVFilterFailTest,
                         ::testing::Values(FailRow{"unknown_filter", "nosuchfilter=1"},
                                           FailRow{"unknown_option", "drawtext=nosuchoption=1"},
                                           FailRow{"second_filter_unknown", "null,nosuchfilter"}),
                         [](const ::testing::TestParamInfo<FailRow>& info) { return std::string(info.param.name); });

TEST_F(VideoAVFilterTest, EveryLineEndsWithANewline) {
  VideoAVFilter filter = Make();
  ASSERT_EQ(filter.filter_init("null"), 0);
  Frame wrong(av_frame_alloc());  // a frame without pictures is refused
  EXPECT_LT(filter.FilterFrame(wrong.get(), out_.get()), 0);
  int lines = 0;
  EXPECT_EQ(UnendedRecorderLines(log_, &lines), 0);
  // Without a minimum, a capture that caught no lines would pass the check above.
  EXPECT_GE(lines, 2);
}

TEST_F(VideoAVFilterTest, SetTextOnAFilterWithoutTextIsFfmpegsRefusal) {
  VideoAVFilter filter = Make();
  ASSERT_EQ(filter.filter_init("null"), 0);
  // A graph exists here, so the answer is not -1 but FFmpeg's code for an option the "null" filter
  // lacks.
  EXPECT_EQ(filter.SetText("xyz"), AVERROR_OPTION_NOT_FOUND);
}

}  // namespace video_av_filter_test
}  // namespace brisko
