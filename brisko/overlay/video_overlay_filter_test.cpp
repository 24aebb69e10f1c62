/*
 * Checks when a graph is built, what Process leaves in the output record and bytes on success and
 * on refusal, and when parameters take effect. The fixture joins a clock moved by hand with a log
 * capture, because builds, teardowns and the reasons for a refusal show only in the log lines.
 * Tests on a single buffer cover the in-place use, and those with two buffers show whether bytes
 * were copied or left alone.
 */
#include "brisko/overlay/video_overlay_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"

namespace brisko {
namespace video_overlay_filter_test {

// Tests that expect a filtered picture need this font installed, because the graph refuses to
// build without it.
constexpr char kNoto[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Packed I420 size: 320x240 gives 76800 * 3 / 2 = 115200 bytes. The cast comes first so the
// product is computed as size_t.
std::vector<uint8_t> Grey(int width, int height) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3 / 2, 128);
}

// The record points into the vector, hence the non-const reference; the vector must stay alive and
// keep its size while the record is in use.
AVVideoFrameData Picture(std::vector<uint8_t>& bytes, int width, int height) {
  AVVideoFrameData frame;
  frame.data = bytes.data();
  frame.size = static_cast<int32_t>(bytes.size());
  frame.width = width;
  frame.height = height;
  frame.type = kAVFrameI420;
  frame.fps = 30;
  return frame;
}

// What the graph's output record starts as before a filtered picture lands.
AVVideoFrameData Destination(std::vector<uint8_t>& bytes) {
  AVVideoFrameData frame;
  frame.data = bytes.data();
  // Process reads a positive output size as the capacity of the buffer.
  frame.size = static_cast<int32_t>(bytes.size());
  // Zero width and height and the H264 type are values a filtered picture has to replace, so a
  // record left unwritten is noticed.
  frame.width = 0;
  frame.height = 0;
  frame.type = kAVFrameH264;
  frame.fps = 30;
  return frame;
}

class VideoOverlayFilterTest : public ::testing::Test {
 protected:
  std::unique_ptr<VideoOverlayFilter> Make(const std::string& piece, const std::string& setting) {
    // The filter reads now_ms_ through this at each call, so a test moves time by changing the
    // member. The filter must not outlive the fixture.
    auto filter = std::make_unique<VideoOverlayFilter>("room-7", [this] { return now_ms_; });
    EXPECT_EQ(filter->SetParameter(piece.c_str(), setting.c_str()), 0);
    return filter;
  }

  AVLogCapture log_;
  // The start value does not matter, since each graph subtracts its first reading.
  int64_t now_ms_ = 5000;
};

const std::string kTimestampSetting = std::string("xenable=1,fontfile=") + kNoto + ",text=Corandel";

// Three pictures of one size share a graph; a fourth of another size replaces it.
TEST_F(VideoOverlayFilterTest, FirstPictureBuildsOnceAndALargerOneRebuilds) {
  auto filter = Make("vpm_timestamp", kTimestampSetting);
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> in = Grey(640, 360);
    // Input and output share one buffer, so the unfiltered bytes have to be saved for the
    // comparison.
    const std::vector<uint8_t> before = in;
    AVVideoFrameData input = Picture(in, 640, 360);
    AVVideoFrameData output = Destination(in);
    ASSERT_EQ(filter->Process(&input, &output), 0);
    EXPECT_EQ(output.data, in.data());
    EXPECT_EQ(output.width, 640);
    EXPECT_EQ(output.height, 360);
    EXPECT_EQ(output.size, 640 * 360 * 3 / 2);
    EXPECT_EQ(output.type, kAVFrameI420);
    EXPECT_NE(in, before);  // the text is drawn
    // About 30 pictures a second, so the stamps move on as they would in a live stream.
    now_ms_ += 33;
  }
  // One constructor line after three pictures proves that the graph was reused.
  EXPECT_EQ(log_.Count(kLogInfo, "[brisko_vpm]:VideoFFmpegFilter ctor. url:room-7"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[brisko_vpm]:filter_param:drawtext="), 1);
  EXPECT_EQ(log_.Count(kLogWarning, "resolution change"), 0);

  std::vector<uint8_t> big = Grey(1280, 720);
  AVVideoFrameData input = Picture(big, 1280, 720);
  AVVideoFrameData output = Destination(big);
  ASSERT_EQ(filter->Process(&input, &output), 0);
  EXPECT_EQ(output.width, 1280);
  EXPECT_EQ(output.height, 720);
  EXPECT_EQ(log_.Count(kLogWarning,
                       "[brisko_vpm]: resolution change from 640*360 to 1280*720, reset filter. url:room-7"),
            1);
  // The filter itself is still alive here, so this line comes from the old graph being dropped on
  // the size change.
  EXPECT_EQ(log_.Count(kLogInfo, "[brisko_vpm]:VideoFFmpegFilter dtor. url:room-7"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[brisko_vpm]:VideoFFmpegFilter ctor. url:room-7"), 2);
  // Rebuilt from the same parameters.
  std::vector<std::string> descriptions;
  for (const AVLogCapture::Line& line : log_.Lines()) {
    if (line.text.find("filter_param:") != std::string::npos) descriptions.push_back(line.text);
  }
  ASSERT_EQ(descriptions.size(), 2u);
  // The lines hold the description and the id but no size, so equal lines mean an equal
  // description.
  EXPECT_EQ(descriptions[0], descriptions[1]);
}

// A setting the graph cannot be built from, with the log text that tells which step refused it.
struct RefusedRow {
  const char* name;
  std::string piece;
  std::string setting;
  const char* logged;  // part of the error line that says why
};
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class VideoOverlayRefusedTest : public VideoOverlayFilterTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(VideoOverlayRefusedTest, PictureComesBackAsItWasWithMinusOne) {
  const RefusedRow& row = GetParam();
  auto filter = Make(row.piece, row.setting);
  std::vector<uint8_t> in = Grey(320, 240);
  // One odd byte tells a true copy of the input from any other grey picture.
  in[5] = 17;
  std::vector<uint8_t> out(in.size(), 0);
  AVVideoFrameData input = Picture(in, 320, 240);
  // A filtered picture would leave with pts 0, so 77 in the output shows that the input's record
  // was copied.
  input.pts = 77;
  AVVideoFrameData output = Destination(out);
  EXPECT_EQ(filter->Process(&input, &output), -1);
  EXPECT_EQ(out, in);
  // The record copy must not carry the input's data pointer along: the output keeps its own
  // buffer.
  EXPECT_EQ(output.data, out.data());
  EXPECT_EQ(output.width, 320);
  EXPECT_EQ(output.height, 240);
  EXPECT_EQ(output.size, input.size);
  EXPECT_EQ(output.pts, 77);
  EXPECT_EQ(log_.Count(kLogError, row.logged), 1);

  // Every later picture of that size passes the same way, without a rebuild.
  AVVideoFrameData again = Destination(out);
  EXPECT_EQ(filter->Process(&input, &again), -1);
  // Still one after two calls: the failed graph is kept and refuses the second picture without
  // another build.
  EXPECT_EQ(log_.Count(kLogInfo, "VideoFFmpegFilter ctor."), 1);
}

// Font rows are stopped by the filter's own FreeType check before FFmpeg is involved. The logo and
// the switched-off piece get as far as the parser, the latter with an empty description.
INSTANTIATE_TEST_SUITE_P(
    Refused, VideoOverlayRefusedTest,
    ::testing::Values(
        RefusedRow{"missing_timestamp_font", "vpm_timestamp", "xenable=1,fontfile=/nonexistent/f.ttf",
                   "[brisko_vpm]:error cannot open font file:/nonexistent/f.ttf id:room-7"},
        RefusedRow{"missing_watermark_font", "vpm_watermark", "xenable=1,fontfile=/nonexistent/w.ttc,text=A",
                   "[brisko_vpm]:error cannot open font file:/nonexistent/w.ttc id:room-7"},
        // drawtext would quietly fall back to another font for these.
        RefusedRow{"watermark_font_is_not_a_font", "vpm_watermark", "xenable=1,fontfile=/etc/passwd,text=A",
                   "[brisko_vpm]:error cannot open font file:/etc/passwd id:room-7"},
        RefusedRow{"timestamp_font_is_a_folder", "vpm_timestamp", "xenable=1,fontfile=/usr/share/fonts",
                   "[brisko_vpm]:error cannot open font file:/usr/share/fonts id:room-7"},
        RefusedRow{"missing_logo_file", "vpm_logo", "xenable=1,filename=/nonexistent/logo.png",
                   "[brisko_vpm]:avfilter_graph_parse_ptr failed. filter = movie=/nonexistent/logo.png"},
        RefusedRow{"no_piece_on", "vpm_watermark", "xenable=0", "[brisko_vpm]:avfilter_graph_parse_ptr failed."}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// With one buffer there is nothing to copy: the bytes stay as they are and only the record is
// filled from the input.
TEST_F(VideoOverlayFilterTest, RefusedPictureInOneBufferIsLeftInPlace) {
  auto filter = Make("vpm_timestamp", "xenable=1,fontfile=/nonexistent/f.ttf");
  std::vector<uint8_t> bytes = Grey(320, 240);
  bytes[9] = 3;
  const std::vector<uint8_t> before = bytes;
  AVVideoFrameData input = Picture(bytes, 320, 240);
  AVVideoFrameData output = Destination(bytes);
  EXPECT_EQ(filter->Process(&input, &output), -1);
  EXPECT_EQ(bytes, before);
  EXPECT_EQ(output.data, bytes.data());
  EXPECT_EQ(output.width, 320);
  EXPECT_EQ(output.height, 240);
}

TEST_F(VideoOverlayFilterTest, PictureShortOfItsSizeIsNotRead) {
  auto filter = Make("vpm_timestamp", kTimestampSetting);
  std::vector<uint8_t> in = Grey(320, 240);
  std::vector<uint8_t> out(in.size(), 0);
  AVVideoFrameData input = Picture(in, 320, 240);
  // One byte less than the 115200 that 320x240 needs. The font is good, so the graph is built and
  // the refusal comes from the size check in PushFrame.
  input.size -= 1;
  AVVideoFrameData output = Destination(out);
  EXPECT_EQ(filter->Process(&input, &output), -1);
  EXPECT_EQ(log_.Count(kLogError, "[brisko_vpm]:av_image_fill_arrays ret = "), 1);
}

TEST_F(VideoOverlayFilterTest, OutputSmallerThanThePictureIsNotWrittenPast) {
  auto filter = Make("vpm_timestamp", kTimestampSetting);
  std::vector<uint8_t> in = Grey(320, 240);
  // The input holds 128, so any byte written by mistake would stand out from the 7s.
  std::vector<uint8_t> out(in.size(), 7);
  AVVideoFrameData input = Picture(in, 320, 240);
  AVVideoFrameData output = Destination(out);
  // Here the graph takes and filters the picture; the refusal comes when 115200 bytes are to be
  // copied into 1000.
  output.size = 1000;  // its capacity
  EXPECT_EQ(filter->Process(&input, &output), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 7));
  EXPECT_EQ(log_.Count(kLogError, "[brisko_vpm]:av_image_copy_to_buffer failed"), 1);

  // Nor when the graph refuses the picture.
  auto refusing = Make("vpm_timestamp", "xenable=1,fontfile=/nonexistent/f.ttf");
  AVVideoFrameData small = Destination(out);
  // The second route: the push fails, and Process returns before copying the record, which is why
  // small.size is still 1000 below.
  small.size = 1000;
  EXPECT_EQ(refusing->Process(&input, &small), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 7));
  EXPECT_EQ(small.size, 1000);
}

TEST_F(VideoOverlayFilterTest, OutputWithoutBytesLeavesNoPictureBehindForTheNextCall) {
  auto filter = Make("vpm_timestamp", kTimestampSetting);
  std::vector<uint8_t> first = Grey(320, 240);
  AVVideoFrameData input = Picture(first, 320, 240);
  AVVideoFrameData nowhere = Destination(first);
  // Process prepares the graph but returns before the push, so nothing is queued.
  nowhere.data = nullptr;
  EXPECT_EQ(filter->Process(&input, &nowhere), -1);

  // The next picture comes back as itself filtered, not as the one before.
  std::vector<uint8_t> second(first.size(), 60);
  AVVideoFrameData next = Picture(second, 320, 240);
  AVVideoFrameData output = Destination(second);
  ASSERT_EQ(filter->Process(&next, &output), 0);
  // A picture left over from the first call would show its 128 here.
  EXPECT_EQ(second[0], 60);  // top left, away from the text
  // Offset 76800 is the first byte of the U plane, so chroma is checked as well as luma.
  EXPECT_EQ(second[320 * 240], 60);
}

TEST_F(VideoOverlayFilterTest, SetParameterRefusesNullAndStoresNothing) {
  auto filter = std::make_unique<VideoOverlayFilter>("room-7", [this] { return now_ms_; });
  // A null value is refused even though the key is a valid one, so the map stays empty for the
  // build below.
  EXPECT_EQ(filter->SetParameter("vpm_timestamp", nullptr), -1);
  EXPECT_EQ(filter->SetParameter(nullptr, kTimestampSetting.c_str()), -1);
  std::vector<uint8_t> in = Grey(320, 240);
  AVVideoFrameData input = Picture(in, 320, 240);
  AVVideoFrameData output = Destination(in);
  EXPECT_EQ(filter->Process(&input, &output), -1);  // nothing on
  // Nothing stands between the colon and url, which shows that the description was empty.
  EXPECT_EQ(log_.Count(kLogInfo, "[brisko_vpm]:filter_param: url:room-7"), 1);
}

TEST_F(VideoOverlayFilterTest, ParametersTakeEffectAtTheNextBuild) {
  auto filter = std::make_unique<VideoOverlayFilter>("room-7", [this] { return now_ms_; });
  std::vector<uint8_t> small = Grey(320, 240);
  AVVideoFrameData input = Picture(small, 320, 240);
  AVVideoFrameData output = Destination(small);
  // Builds with no parameters set, so the graph for 320x240 has already failed when the setting
  // arrives.
  EXPECT_EQ(filter->Process(&input, &output), -1);
  ASSERT_EQ(filter->SetParameter("vpm_timestamp", kTimestampSetting.c_str()), 0);
  EXPECT_EQ(filter->Process(&input, &output), -1);  // same size: no rebuild
  // Only the new size makes Process copy the parameters again and build with the text.
  std::vector<uint8_t> other = Grey(640, 360);
  input = Picture(other, 640, 360);
  output = Destination(other);
  EXPECT_EQ(filter->Process(&input, &output), 0);
}

// Goes through the public entry points with the real clock. No picture is processed, so the
// setting is only stored and no font is needed.
TEST(VideoFFmpegFilterEntryTest, CreateMakesAFilterAndDeleteTakesNull) {
  VideoFFmpegFilter* filter = VideoFFmpegFilter::Create(nullptr);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->SetParameter("vpm_watermark", "xenable=1"), 0);
  VideoFFmpegFilter::Delete(filter);
  VideoFFmpegFilter::Delete(nullptr);
}

}  // namespace video_overlay_filter_test
}  // namespace brisko
