// The recorder's video side through the class: frames pushed by members
// and placeholders composed tick by tick on a stepped clock, seen in the
// pictures handed to the encoder.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record.h"
#include "brisko/record/av_record_test_support.h"
#include "brisko/record/place_hold_png.h"
#include "brisko/record/record_resources.h"
#include "brisko/record/record_test_support.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace brisko {
namespace av_record_video_test {

namespace fs = std::filesystem;
using recordtest::Rgb;
using recordtest::SolidFrame;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr auto kTick = std::chrono::milliseconds(67);

// Keeps every picture it is given and the key-frame requests; its packets
// carry one access unit delimiter.
class CapturingVideoCodec : public AVRecordCodec {
 public:
  int32_t InitVideo(const AVRecordVideoConfig& /*config*/, AVRecordClock /*clock*/) override { return 0; }
  int32_t Close() override { return 0; }
  // The lock lets a test read while the recorder encodes. Picture and key flag are appended
  // together, so entry i of Keys() belongs to picture i.
  int32_t EncodeVideo(const I420Picture& picture, AVPacket* packet, bool key_frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(std::make_shared<I420Picture>(picture));
    keys_.push_back(key_frame);
    static const uint8_t kDelimiter[] = {0, 0, 0, 1, 9, 0xf0};
    if (av_new_packet(packet, sizeof(kDelimiter)) != 0) return -1;
    std::memcpy(packet->data, kDelimiter, sizeof(kDelimiter));
    // keys_ already holds this picture, so the first packet gets 0, the second 6030 and the fourth
    // 18090. The stamps depend on the count alone, which lets the pause test expect exact numbers.
    packet->pts = packet->dts = static_cast<int64_t>(keys_.size() - 1) * 6030;
    if (key_frame) packet->flags |= AV_PKT_FLAG_KEY;
    return 0;
  }
  // Null before the first picture. The codec never drops an entry, so a reference taken through
  // the result stays valid while the codec lives, even once the returned pointer is gone.
  std::shared_ptr<I420Picture> Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.empty() ? nullptr : pictures_.back();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.size();
  }
  std::vector<bool> Keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<I420Picture>> pictures_;
  std::vector<bool> keys_;
};

uint8_t LumaOf(const PictureColor& color) {
  uint8_t y, u, v;
  I420Picture::ColorToYUV(color, &y, &u, &v);
  return y;
}

uint8_t LumaAt(const I420Picture& picture, int32_t x, int32_t y) {
  uint8_t l, u, v;
  picture.GetPixelYUV(x, y, &l, &u, &v);
  return l;
}

// Drives an AVRecordImpl in mixer mode with two parts replaced: a stepped clock, and a codec that
// keeps the pictures. A test starts a recording, pushes frames, ticks, then looks at the codec's
// last picture.
class AVRecordVideoTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override {
    MakeScratch("avrecord_video");
    AVRecordEnvironment environment;
    environment.clock = &clock_;
    // Every codec the recorder asks for is this same object, so pictures and key flags add up over
    // several recordings in one test.
    environment.make_video_codec = [this] { return codec_; };
    recorder_ = std::make_unique<AVRecordImpl>(AVRecordImpl::kModeMixer, std::move(environment));
    ASSERT_EQ(recorder_->InitMix(recordtest::MixConfig("room1", (dir_ / "out").string(), kWidth, kHeight, 500)), 0);
  }
  void TearDown() override {
    // recorder_ is null when SetUp failed before making it.
    if (recorder_ != nullptr) recorder_->Stop();
    recorder_.reset();
    ScratchTest::TearDown();
  }

  static AVRecordLayoutParam Layout(std::vector<AVRecordVideoUser> users, int32_t type = 1) {
    AVRecordLayoutParam param;
    param.video_mixer_users = std::move(users);
    param.type = type;
    return param;
  }
  // Starts a video-only recording; its first tick has run on return.
  void StartVideo(std::vector<AVRecordVideoUser> users) {
    ASSERT_EQ(recorder_->Start(1, Layout(std::move(users))), 0);
    clock_.Settle();
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) clock_.Advance(kTick);
  }
  fs::path WritePng(const std::string& name, uint32_t w, uint32_t h, const PictureColor& color) {
    return recordtest::WriteRgbPng(dir_ / name, w, h, color);
  }
  // Pixels of the picture's bottom band much brighter than the red frame
  // (names are white at 80 %).
  static int WhiteInBottomBand(const I420Picture& picture) {
    int n = 0;
    for (int32_t y = picture.height - 70; y < picture.height; ++y) {
      for (int32_t x = 0; x < picture.width; ++x) n += LumaAt(picture, x, y) > 160 ? 1 : 0;
    }
    return n;
  }

  ManualRecordClock clock_;
  AVLogCapture log_;
  std::shared_ptr<CapturingVideoCodec> codec_ = std::make_shared<CapturingVideoCodec>();
  // Declared last and so destroyed first: the recorder was given a pointer to clock_ and a factory
  // that reads codec_.
  std::unique_ptr<AVRecordImpl> recorder_;
};

const PictureColor kRed = Rgb(220, 30, 30);
const PictureColor kBlack = Rgb(0, 0, 0);

// Before Start, in an audio-only recording and after Stop a push gives -1. In a video recording a
// user outside the layout gets 0, so a result of 0 does not promise that the frame will be shown.
TEST_F(AVRecordVideoTest, FramesAreRefusedOutsideAVideoRecording) {
  SolidFrame red(kWidth, kHeight, kRed);
  EXPECT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), -1);
  ASSERT_EQ(recorder_->Start(0, Layout({{"u1", "One", false}})), 0);  // audio only
  EXPECT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), -1);
  recorder_->Stop();
  StartVideo({{"u1", "One", false}});
  EXPECT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  EXPECT_EQ(recorder_->PushVideoFrame("nobody", 0, red.frame), 0);  // ignored
  recorder_->Stop();
  EXPECT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), -1);
}

// One frame description that PushVideoFrame must turn down. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct RefusedRow {
  const char* name;
  int32_t size, width, height;
  bool null_data;
};
// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class AVRecordVideoRefusedTest : public AVRecordVideoTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(AVRecordVideoRefusedTest, FrameTheComposerCannotReadIsRefused) {
  const RefusedRow& row = GetParam();
  StartVideo({{"u1", "One", false}});
  // The buffer holds 153600 bytes, more than a packed 320x240 I420 picture needs, so a row is
  // refused for what it states and not for a short buffer. All bytes are 0x10, the luma the final
  // check must not find.
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 2, 0x10);
  AVVideoFrameData frame;
  frame.data = row.null_data ? nullptr : bytes.data();
  frame.size = row.size;
  frame.width = row.width;
  frame.height = row.height;
  frame.type = kAVFrameI420;
  EXPECT_EQ(recorder_->PushVideoFrame("u1", 0, frame), -1);
  Tick();
  // The member still shows its placeholder.
  EXPECT_NE(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), 0x10);
}

// Each row breaks one condition and keeps the others right. Packed I420 takes 320 * 240 * 3 / 2 =
// 115200 bytes, so the first row claims 115199, one byte short.
INSTANTIATE_TEST_SUITE_P(
    Frames, AVRecordVideoRefusedTest,
    ::testing::Values(RefusedRow{"size_below_packed_i420", kWidth * kHeight * 3 / 2 - 1, kWidth, kHeight, false},
                      RefusedRow{"zero_width", kWidth * kHeight * 3 / 2, 0, kHeight, false},
                      RefusedRow{"negative_height", kWidth * kHeight * 3 / 2, kWidth, -4, false},
                      RefusedRow{"negative_size", -1, kWidth, kHeight, false},
                      RefusedRow{"null_data", kWidth * kHeight * 3 / 2, kWidth, kHeight, true}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST_F(AVRecordVideoTest, NewMemberShowsTheDefaultPlaceholderUntilItsFirstFrame) {
  const AVRecordOwnedFrame expected = LoadPlaceHoldPng(DefaultPlaceHoldPath());
  ASSERT_NE(expected, nullptr) << DefaultPlaceHoldPath();
  StartVideo({{"u1", "One", false}});
  ASSERT_GE(codec_->Count(), 1u);
  // The placeholder fitted into the one cell: its middle pixel in the middle.
  const uint8_t middle = expected->data[(expected->height / 2) * expected->width + expected->width / 2];
  // A lone placeholder is not used up by being drawn, so it has to show on several ticks in a row.
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_NEAR(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), middle, 3);
    Tick();
  }
  SolidFrame red(kWidth, kHeight, kRed);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  Tick();  // two queued: the older, the placeholder, is drawn and removed
  EXPECT_NEAR(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), middle, 3);
  Tick();
  EXPECT_NEAR(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), LumaOf(kRed), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] PushVideoFrame first frame, userid:u1, len:115200\n"), 1);
}

TEST_F(AVRecordVideoTest, SetPlaceHoldPathGivesTheUserItsOwnPicture) {
  const PictureColor green = Rgb(20, 200, 40);
  recorder_->SetPlaceHoldPath("u1", WritePng("mine.png", 64, 48, green).string());
  StartVideo({{"u1", "One", true}});  // a screen share takes the user's path too
  EXPECT_NEAR(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), LumaOf(green), 2);
  EXPECT_EQ(log_.Count(kLogInfo, "EnablePlaceHold success, file_path:" + (dir_ / "mine.png").string() +
                                     ", user_id:video_share_u1\n"),
            1);
}

// Follows the queue: the first tick draws and removes the starting placeholder, which leaves red.
// EnablePlaceHold puts green behind it, so of the next two ticks the first draws red and the
// second green. A check after only one would still find red.
TEST_F(AVRecordVideoTest, EnablePlaceHoldSwitchesBackAfterTheLastFrame) {
  const PictureColor green = Rgb(20, 200, 40);
  StartVideo({{"u1", "One", false}});
  SolidFrame red(kWidth, kHeight, kRed);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  Tick();
  recorder_->SetPlaceHoldPath("u1", WritePng("stopped.png", 64, 48, green).string());
  EXPECT_EQ(recorder_->EnablePlaceHold("u1", 0), 0);
  Tick(2);
  EXPECT_NEAR(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), LumaOf(green), 2);
}

TEST_F(AVRecordVideoTest, OneFrameIsDrawnOnEveryLaterTick) {
  StartVideo({{"u1", "One", false}});
  SolidFrame red(kWidth, kHeight, kRed);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  std::memset(red.bytes.data(), 0, red.bytes.size());  // the recorder holds its own copy
  Tick();  // the placeholder queued before it
  // A frame is removed only when a newer one waits behind it, so the lone red frame has to appear
  // on all six ticks. At 320x240 it fills the whole canvas, which is why a pixel near the corner
  // will do.
  for (int tick = 0; tick < 6; ++tick) {
    Tick();
    EXPECT_NEAR(LumaAt(*codec_->Last(), 10, 10), LumaOf(kRed), 1) << tick;
  }
}

TEST_F(AVRecordVideoTest, WideFrameIsFittedOnTheCellColour) {
  StartVideo({{"u1", "One", false}});
  SolidFrame wide(640, 360, kRed);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, wide.frame), 0);
  Tick(2);
  const I420Picture& canvas = *codec_->Last();
  PictureColor cell;
  I420Picture::ParseColor("#333333", &cell);
  // 640x360 into the 320x240 cell: 320x180 with 30 rows above and below.
  EXPECT_NEAR(LumaAt(canvas, 160, 10), LumaOf(cell), 1);
  EXPECT_NEAR(LumaAt(canvas, 160, 120), LumaOf(kRed), 1);
  EXPECT_NEAR(LumaAt(canvas, 160, 230), LumaOf(cell), 1);
}

// A kAVFrameNone frame is accepted without width or height, yet nothing is drawn for it: the
// centre stays canvas black, not the #333333 that surrounds a fitted picture.
TEST_F(AVRecordVideoTest, OtherFormatsKeepTheBackground) {
  StartVideo({{"u1", "One", false}});
  std::vector<uint8_t> unit(100, 0x77);
  AVVideoFrameData frame;
  frame.data = unit.data();
  frame.size = 100;
  frame.type = kAVFrameNone;
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, frame), 0);
  Tick(2);  // the placeholder queued before it goes first
  EXPECT_EQ(LumaAt(*codec_->Last(), kWidth / 2, kHeight / 2), LumaOf(kBlack));
}

TEST_F(AVRecordVideoTest, UpdateLaysTheNewMembersOut) {
  StartVideo({{"u1", "One", false}});
  SolidFrame red(kWidth, kHeight, kRed);
  const PictureColor blue = Rgb(20, 20, 220);
  SolidFrame second(kWidth, kHeight, blue);
  ASSERT_EQ(recorder_->Update(Layout({{"u1", "One", false}, {"u2", "Two", false}})), 0);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  ASSERT_EQ(recorder_->PushVideoFrame("u2", 0, second.frame), 0);
  Tick(2);
  // Two tiles side by side.
  const I420Picture& canvas = *codec_->Last();
  // Each tile is 160 pixels wide and, at 16:9, 90 high, which leaves 150 of the 240 rows free.
  // Columns 80 and 240 are the middles of the two tiles.
  EXPECT_NEAR(LumaAt(canvas, kWidth / 4, kHeight / 2), LumaOf(kRed), 1);
  EXPECT_NEAR(LumaAt(canvas, kWidth * 3 / 4, kHeight / 2), LumaOf(blue), 1);
  EXPECT_EQ(LumaAt(canvas, kWidth / 4, 2), LumaOf(kBlack));  // above the 16:9 tiles
}

// Records the same red frame with names off and then on, so bright pixels in the second recording
// can only come from the name.
TEST_F(AVRecordVideoTest, NamesAreDrawnWhenSwitchedOn) {
  if (!fs::exists(DefaultRecordFontPath())) GTEST_SKIP() << "no font";
  StartVideo({{"u1", "Alice", false}});
  SolidFrame red(kWidth, kHeight, kRed);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  Tick(2);
  EXPECT_EQ(WhiteInBottomBand(*codec_->Last()), 0);
  recorder_->Stop();

  ASSERT_EQ(recorder_->SetFilterOption("vpm_user_name", "xenable=1,fontsize=50"), 0);
  StartVideo({{"u1", "Alice", false}});
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  Tick(2);
  EXPECT_GT(WhiteInBottomBand(*codec_->Last()), 100);
}

TEST_F(AVRecordVideoTest, LogoAloneIsDrawn) {
  const fs::path logo = WritePng("logo.png", 16, 16, Rgb(255, 255, 255));
  ASSERT_EQ(recorder_->SetFilterOption("vpm_logo", "xenable=1,filename=" + logo.string() + ",x=0,y=0"), 0);
  StartVideo({{"u1", "One", false}});
  SolidFrame red(kWidth, kHeight, kRed);
  ASSERT_EQ(recorder_->PushVideoFrame("u1", 0, red.frame), 0);
  Tick(2);
  // The 16x16 logo starts at 0,0, so pixel 4,4 lies inside it, while 100,100 lies outside and must
  // keep the frame's red.
  EXPECT_GT(LumaAt(*codec_->Last(), 4, 4), 230);
  EXPECT_NEAR(LumaAt(*codec_->Last(), 100, 100), LumaOf(kRed), 1);
}

// The reset message marks one build of the filter, and log_ collects over the whole test. Two
// starts at 320x240 log it once, the change to 640x480 logs it once for that size, and the new
// option adds a second at the same size.
TEST_F(AVRecordVideoTest, CanvasFilterIsRebuiltForAnotherSizeOrOptions) {
  ASSERT_EQ(recorder_->SetFilterOption("vpm_watermark", "xenable=1"), 0);
  StartVideo({{"u1", "One", false}});
  recorder_->Stop();
  StartVideo({{"u1", "One", false}});  // the same: kept
  recorder_->Stop();
  EXPECT_EQ(log_.Count(kLogInfo, "filters_timestamp_watermark_ reset width:320. height:240\n"), 1);

  ASSERT_EQ(recorder_->InitMix(recordtest::MixConfig("", (dir_ / "out").string(), 640, 480, 500)), 0);
  StartVideo({{"u1", "One", false}});
  recorder_->Stop();
  EXPECT_EQ(log_.Count(kLogInfo, "filters_timestamp_watermark_ reset width:640. height:480\n"), 1);
  ASSERT_EQ(recorder_->SetFilterOption("vpm_timestamp", "xenable=1"), 0);
  StartVideo({{"u1", "One", false}});
  EXPECT_EQ(log_.Count(kLogInfo, "filters_timestamp_watermark_ reset width:640. height:480\n"), 2);
}

TEST_F(AVRecordVideoTest, FirstPictureAfterAPauseIsAskedForAsAKeyFrame) {
  StartVideo({{"u1", "One", false}});
  Tick(2);
  ASSERT_EQ(recorder_->Pause(), 0);
  Tick(3);
  ASSERT_EQ(recorder_->Resume(), 0);
  Tick(3);
  const std::vector<bool> keys = codec_->Keys();
  // One picture at the start, two ticks, three paused ticks and three after Resume make nine
  // entries. Paused pictures still reach the codec, at index 3 to 5, and index 6 is the first one
  // after the pause. The recording's very first picture is not requested as a key frame.
  const std::vector<bool> expected = {false, false, false, false, false, false, true, false, false};
  EXPECT_EQ(keys, expected);
  // The first paused picture is the fourth packet, with pts 3 * 6030 = 18090.
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl VideoEncodeAndWrite pause, last_pause_video_pts_:18090\n"),
            1);
  // The first packet after the pause continues where the pause began: 18090
  // is its pts once the three paused pictures' 18090 are taken off.
  EXPECT_EQ(log_.Count(kLogInfo, "pause to unpause, video_pause_interval_pts_:18090\n"), 1);
}

// Frames from two threads while the ticks compose and the caller changes
// the layout, the placeholders and the pause: clean under ThreadSanitizer.
TEST_F(AVRecordVideoTest, PushesFromTwoThreadsBesideTicksAndUpdates) {
  StartVideo({{"u1", "One", false}, {"u2", "Two", true}});
  std::atomic<bool> done{false};
  // Each thread fills its own frame, so the two share only the recorder and the done flag.
  auto pusher = [&](const std::string& user, int32_t type, const PictureColor& color) {
    SolidFrame frame(kWidth, kHeight, color);
    while (!done.load()) recorder_->PushVideoFrame(user, type, frame.frame);
  };
  // From here to the joins the test must not return early: destroying a std::thread that is still
  // joinable ends the program, so no ASSERT may stand in the loop.
  std::thread first(pusher, "u1", 0, kRed);
  std::thread second(pusher, "u2", 1, Rgb(20, 20, 220));
  for (int round = 0; round < 20; ++round) {
    Tick();
    if (round % 4 == 1) recorder_->Update(Layout({{"u1", "One", false}}, round % 3));
    if (round % 4 == 3) recorder_->Update(Layout({{"u1", "One", false}, {"u2", "Two", true}}, 2));
    // Rounds 2, 7, 12 and 17 ask for u2's placeholder. In 2 and 17 u2 is out of the layout, in 7
    // and 12 it is in, so both cases run.
    if (round % 5 == 2) recorder_->EnablePlaceHold("u2", 1);
    // Pause falls in rounds 0, 6, 12 and 18 and Resume in 3, 9 and 15, so the loop ends paused and
    // TearDown stops a paused recording.
    if (round % 6 == 0) recorder_->Pause();
    if (round % 6 == 3) recorder_->Resume();
  }
  done.store(true);
  first.join();
  second.join();
  // One picture from the start and one for each of the 20 ticks, the paused ones included.
  EXPECT_GE(codec_->Count(), 21u);
}

}  // namespace av_record_video_test
}  // namespace brisko
