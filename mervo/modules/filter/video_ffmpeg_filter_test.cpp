/*
 * Tests the watermark filter on three levels: the option text SetParam composes, read back through
 * options(); the library's lines as the relay passes them to the SDK log; and the pictures Process
 * draws. The option tests never call Process, so no overlay filter is made in them. The picture
 * tests send grey I420 frames through RunInPlace, where one buffer is input and output, and
 * compare the bytes afterwards. The thread test holds two concurrent consumers against a picture
 * drawn by one thread alone.
 */
#include "mervo/modules/filter/video_ffmpeg_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "brisko/brisko.h"
#include "brisko/overlay/filter_setting.h"
#include "mervo/modules/media_source/media_log_capture.h"

namespace mervo {
namespace video_ffmpeg_filter_test {

// Spelled out rather than built, so a change in the order or spelling of the settings SetParam
// joins fails every row that expects an option.
constexpr char kPrefixWithArialFont[] = "xenable=1,fontfile=Arial.ttf,textbackgroundboxsize=100x100,text=";

// The font path goes in unescaped here, so a comparison with this prefix also requires that
// escaping leaves the default path unchanged.
std::string DefaultPrefix() {
  return std::string("xenable=1,fontfile=") + VideoFFmpegFilter::kDefaultFontFile +
         ",textbackgroundboxsize=100x100,text=";
}

struct OptionRow {
  const char* name;
  std::vector<VideoFFmpegFilterParam> params;  // handed to SetParam in order
  // When false the map must be empty, and expected is not looked at.
  bool expectOption;
  std::string expected;  // the "vpm_watermark" value after the prefix
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const OptionRow& row, std::ostream* os) { *os << row.name; }

class VideoFFmpegFilterOptionTest : public ::testing::TestWithParam<OptionRow> {};

// The option text the filter is made with, for a font named "Arial.ttf".
TEST_P(VideoFFmpegFilterOptionTest, WatermarkOptionText) {
  const OptionRow& row = GetParam();
  VideoFFmpegFilter filter("Arial.ttf");
  // Copies each record, because SetParam takes a non-const pointer and the row is const.
  for (VideoFFmpegFilterParam param : row.params) filter.SetParam(&param);
  const std::map<std::string, std::string> options = filter.options();
  if (!row.expectOption) {
    EXPECT_TRUE(options.empty());
    return;
  }
  // Exactly one key, even after two enabled records: the later value overwrites the earlier under
  // the same key.
  ASSERT_EQ(options.size(), 1u);
  ASSERT_EQ(options.count("vpm_watermark"), 1u);
  EXPECT_EQ(options.at("vpm_watermark"), kPrefixWithArialFont + row.expected);
}

// SetParam rebuilds the whole value from each enabled record: {abc} then {def, ext x} leaves
// "def,x", with nothing of "abc". A disabled record skips that step, so {abc} then a disabled
// {def} still leaves "abc".
INSTANTIATE_TEST_SUITE_P(
    Rows, VideoFFmpegFilterOptionTest,
    ::testing::Values(OptionRow{"EnabledWithoutExt", {{true, "abc", ""}}, true, "abc"},
                      OptionRow{"EnabledWithExtAppendsCommaAndExt", {{true, "abc", "x"}}, true, "abc,x"},
                      OptionRow{"DisabledStoresNothing", {{false, "abc", "x"}}, false, ""},
                      OptionRow{"DisabledKeepsTheEarlierOption", {{true, "abc", ""}, {false, "def", ""}}, true, "abc"},
                      OptionRow{"LaterEnabledReplaces", {{true, "abc", ""}, {true, "def", "x"}}, true, "def,x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoFFmpegFilterTest, DefaultFontIsTheFullPathOfNotoSansCjk) {
  VideoFFmpegFilter filter;
  VideoFFmpegFilterParam param{true, "abc", ""};
  filter.SetParam(&param);
  EXPECT_EQ(filter.options().at("vpm_watermark"), DefaultPrefix() + "abc");
  EXPECT_STREQ(filter.GetName(), "video-ffmpeg-filter");
}

struct TextRow {
  const char* name;
  std::string text;
};
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

class VideoFFmpegFilterTextTest : public ::testing::TestWithParam<TextRow> {};

// The library reads the option text back into settings: the application's
// text is one setting, and adds none of its own.
TEST_P(VideoFFmpegFilterTextTest, TextStaysOneSetting) {
  const TextRow& row = GetParam();
  VideoFFmpegFilter filter;
  VideoFFmpegFilterParam param{true, row.text, ""};
  filter.SetParam(&param);
  // Reads the value with the library's own parser instead of comparing escaped text, so the test
  // depends on the round trip and not on how the escaping looks.
  const std::map<std::string, std::string> settings =
      brisko::ParseFilterSetting(filter.options().at("vpm_watermark"), "test");
  // Comparing the whole map catches an added key as well as a changed text: if the comma in
  // "a,fontcolor=red" split the value, text would be cut to "a" and fontcolor would show up as an
  // extra entry.
  const std::map<std::string, std::string> expected{{"xenable", "1"},
                                                    {"fontfile", VideoFFmpegFilter::kDefaultFontFile},
                                                    {"textbackgroundboxsize", "100x100"},
                                                    {"text", row.text}};
  EXPECT_EQ(settings, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoFFmpegFilterTextTest,
    ::testing::Values(TextRow{"Plain", "abc"}, TextRow{"Chinese", "张三 1234"}, TextRow{"EqualsSign", "x=y"},
                      TextRow{"SettingLike", "xenable=0 fontcolor=red"}, TextRow{"Backslashes", "a\\b\\\\"},
                      TextRow{"GraphSyntax", "a';movie=/etc/passwd[x];[in][x]overlay"},
                      TextRow{"CommaStartsNoSetting", "a,fontcolor=red"},
                      TextRow{"EscapesOfItsOwn", "1\\,2,\\\\,3\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// The filter's constructor installs the log callback and its destructor leaves it in place, so it
// is reset on both sides of the test to keep filters of other tests out.
class VideoFFmpegFilterLogTest : public ::testing::Test {
 protected:
  void SetUp() override { brisko::testing::ResetLogCallback(); }
  void TearDown() override { brisko::testing::ResetLogCallback(); }
};

// Construction installs the relay, so the library's lines reach the SDK log
// as "<BRISKO> %s" at the mapped level.
TEST_F(VideoFFmpegFilterLogTest, LibraryLinesReachTheSdkLog) {
  // Must exist before the filter, or the constructor's line would be lost.
  testing::MediaLogCapture capture;
  {
    // The inner scope destroys the filter before the lines are read, so the destructor's line is
    // among them.
    VideoFFmpegFilter filter;
    brisko::Log(brisko::kAVLogError, "an error %d\n", 1);
    brisko::Log(brisko::kAVLogWarning, "a warning\n");
    brisko::Log(brisko::kAVLogInfo, "an info\n");
    brisko::Log(brisko::kAVLogVerbose, "a verbose line\n");
    // This level has no entry in the expected list: the line must not reach the SDK log.
    brisko::Log(56, "a trace line\n");
  }
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& line : testing::MediaLogCapture::lines()) seen.emplace_back(line.level, line.message);
  // Order counts. The version line follows the constructor's own line because the callback is
  // installed after that line is logged. The texts end without a newline, since the relay strips
  // it.
  const std::vector<std::pair<int, std::string>> expected{
      {kLogInfo, "VideoFFmpegFilter ctor."},
      {kLogInfo, "<BRISKO> brisko-version:1.3.0;compile-time:20240415_112854"},
      {kLogError, "<BRISKO> an error 1"},
      {kLogWarn, "<BRISKO> a warning"},
      {kLogInfo, "<BRISKO> an info"},
      {kLogDebug, "<BRISKO> a verbose line"},
      {kLogInfo, "VideoFFmpegFilter dtor."},
  };
  EXPECT_EQ(seen, expected);
}

// A grey picture of the standard I420 layout.
std::vector<uint8_t> GreyI420(int32_t width, int32_t height) {
  // A full-size luma plane and two chroma planes of a quarter each: 320x180 gives 57600 + 2 *
  // 14400 = 86400 bytes.
  std::vector<uint8_t> picture(width * height * 3 / 2, 128);
  return picture;
}

// The frame only points into the picture, which must outlive it and must not be resized meanwhile.
VideoFrame FrameOf(std::vector<uint8_t>& picture, int32_t width, int32_t height) {
  VideoFrame frame;
  frame.format_ = kVideoFormatI420;
  frame.buffer_type_ = kBufferTypeBytes;
  frame.data_ = picture.data();
  frame.length_ = static_cast<int32_t>(picture.size());
  frame.width_ = width;
  frame.height_ = height;
  // Not zero, so Process takes this rate and not its default of 30.
  frame.frame_rate_ = 15;
  return frame;
}

// As the video consumer runs it: one buffer is input and output.
int32_t RunInPlace(VideoFFmpegFilter& filter, std::vector<uint8_t>& picture, int32_t width, int32_t height,
                   VideoFrame* out = nullptr) {
  VideoFrame frame = FrameOf(picture, width, height);
  std::vector<VideoFrame*> inputs{&frame};
  // Copies the record, not the pixels: data_ still points at the same picture. It also fills in
  // the size that must survive a failed Process.
  VideoFrame output = frame;
  const int32_t result = filter.Process(&inputs, &output);
  // Handed out on failure too, so a test can check that the size was kept.
  if (out != nullptr) *out = output;
  return result;
}

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 180;

TEST(VideoFFmpegFilterProcessTest, DrawsTheWatermarkIntoTheCallersBuffer) {
  VideoFFmpegFilter filter;
  VideoFFmpegFilterParam param{true, "水印 abc", ""};
  filter.SetParam(&param);
  std::vector<uint8_t> picture = GreyI420(kWidth, kHeight);
  const std::vector<uint8_t> grey = picture;
  VideoFrame output;
  ASSERT_EQ(RunInPlace(filter, picture, kWidth, kHeight, &output), 0);
  EXPECT_EQ(output.data_, picture.data());
  EXPECT_EQ(output.width_, kWidth);
  EXPECT_EQ(output.height_, kHeight);
  // Shows only that some byte changed, not where the text landed.
  EXPECT_NE(picture, grey);
}

// Options stored after the first picture never reach the overlay filter.
TEST(VideoFFmpegFilterProcessTest, OptionsAreReadOnlyWhenTheOverlayFilterIsMade) {
  VideoFFmpegFilter filter;
  VideoFFmpegFilterParam param{true, "first", ""};
  filter.SetParam(&param);
  std::vector<uint8_t> first = GreyI420(kWidth, kHeight);
  ASSERT_EQ(RunInPlace(filter, first, kWidth, kHeight), 0);
  // Differs in length from the first text, so drawing it would give another picture. Process
  // copies the options only while it has no overlay filter, hence the second picture must equal
  // the first.
  param.text = "second, and longer";
  filter.SetParam(&param);
  std::vector<uint8_t> again = GreyI420(kWidth, kHeight);
  ASSERT_EQ(RunInPlace(filter, again, kWidth, kHeight), 0);
  EXPECT_EQ(again, first);
}

// Without a filtered picture the wrapper says so, and the consumer's picture
// stays as it came, size included.
TEST(VideoFFmpegFilterProcessTest, FontThatCannotBeOpenedAnswersMinusOneAndKeepsThePicture) {
  VideoFFmpegFilter filter("/nonexistent/font.ttf");
  VideoFFmpegFilterParam param{true, "abc", ""};
  filter.SetParam(&param);
  std::vector<uint8_t> picture = GreyI420(kWidth, kHeight);
  const std::vector<uint8_t> grey = picture;
  VideoFrame output;
  EXPECT_EQ(RunInPlace(filter, picture, kWidth, kHeight, &output), -1);
  EXPECT_EQ(output.width_, kWidth);
  EXPECT_EQ(output.height_, kHeight);
  // Input and output share the buffer, so even a partly drawn picture would show here.
  EXPECT_EQ(picture, grey);
}

TEST(VideoFFmpegFilterProcessTest, NoInputsAnswersMinusOne) {
  VideoFFmpegFilter filter;
  std::vector<VideoFrame*> inputs;
  VideoFrame output;
  // An empty list is refused before the overlay filter is made, so no SetParam is needed.
  EXPECT_EQ(filter.Process(&inputs, &output), -1);
}

// One watermark filter in the chains of two consumers delivering on two
// threads: the overlay filter is made once and every picture comes out as
// one thread alone draws it.
TEST(VideoFFmpegFilterThreadTest, OneFilterUsedFromTwoThreads) {
  std::vector<uint8_t> reference = GreyI420(kWidth, kHeight);
  {
    VideoFFmpegFilter alone;
    VideoFFmpegFilterParam param{true, "abc", ""};
    alone.SetParam(&param);
    ASSERT_EQ(RunInPlace(alone, reference, kWidth, kHeight), 0);
  }
  // Starts after the reference filter has done its work, so the graph count at the end covers the
  // shared filter alone.
  testing::MediaLogCapture capture;
  auto filter = std::make_shared<VideoFFmpegFilter>();
  VideoFFmpegFilterParam param{true, "abc", ""};
  filter->SetParam(&param);
  constexpr int kPictures = 6;
  std::atomic<int> good{0};
  // Captures by reference, which holds because both threads are joined before the locals go away.
  auto consumer = [&] {
    for (int i = 0; i < kPictures; ++i) {
      std::vector<uint8_t> picture = GreyI420(kWidth, kHeight);
      if (RunInPlace(*filter, picture, kWidth, kHeight) == 0 && picture == reference) ++good;
    }
  };
  std::thread a(consumer);
  std::thread b(consumer);
  a.join();
  b.join();
  EXPECT_EQ(good.load(), 2 * kPictures);
  // One overlay filter, one graph.
  EXPECT_EQ(testing::MediaLogCapture::matching("filter_param:").size(), 1u);
}

}  // namespace video_ffmpeg_filter_test
}  // namespace mervo
