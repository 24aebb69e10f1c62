// The video side against ffmpeg: the placeholder loader beside ffmpeg's own
// PNG decoding, and a paused recording read back by ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record_test_support.h"
#include "brisko/record/av_record.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/place_hold_png.h"
#include "brisko/record/record_resources.h"
#include "brisko/record/record_test_support.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;

class PlaceHoldPngFfmpegPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("brisko_place_hold_peer", {"ffmpeg"}); }

  // The picture as ffmpeg decodes and converts it to yuv420p.
  std::string FfmpegI420(const fs::path& png) {
    const fs::path out = dir_ / "ffmpeg.yuv";
    if (!Ffmpeg({"-i", png.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()})) {
      return {};
    }
    return testsupport::readFileBytes(out);
  }
  void Compare(const fs::path& png, double min_db) {
    const AVRecordOwnedFrame ours = LoadPlaceHoldPng(png.string());
    ASSERT_NE(ours, nullptr);
    const std::string theirs = FfmpegI420(png);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(ours->size));
    const double db = testsupport::psnr(ours->data, reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size());
    std::printf("%s: PSNR %.2f dB against ffmpeg\n", png.filename().c_str(), db);
    EXPECT_GE(db, min_db);
  }
};

TEST_F(PlaceHoldPngFfmpegPeerTest, ShippedPlaceholderReadsAsFfmpegReadsIt) {
  Compare(DefaultPlaceHoldPath(), 50.0);
}

TEST_F(PlaceHoldPngFfmpegPeerTest, FfmpegsTestPatternReadsAsFfmpegReadsIt) {
  const fs::path png = dir_ / "pattern.png";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", png.string()}));
  Compare(png, 42.0);
}

// A recording on a stepped clock, paused in the middle, read back by
// ffprobe: the paused pictures are gone, the time stamps run on without the
// pause, and the picture after it is a key frame.
class AVRecordVideoPausePeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("avrecord_video_pause_peer", {"ffmpeg", "ffprobe"}); }
  ManualRecordClock clock_;
  AVLogCapture log_;
};

TEST_F(AVRecordVideoPausePeerTest, PausedPicturesAreDroppedAndTimeStampsRunOn) {
  AVRecordEnvironment environment;
  environment.clock = &clock_;
  AVRecordImpl recorder(AVRecordImpl::kModeMixer, environment);
  ASSERT_EQ(recorder.InitMix(recordtest::MixConfig("pause", dir_.string(), 320, 240, 300)), 0);
  AVRecordLayoutParam layout;
  layout.video_mixer_users = {{"u1", "One", false}};
  layout.type = 1;
  ASSERT_EQ(recorder.Start(1, layout), 0);
  constexpr auto kTick = std::chrono::milliseconds(67);
  clock_.Settle();  // tick 0
  for (int i = 1; i < 10; ++i) clock_.Advance(kTick);
  ASSERT_EQ(recorder.Pause(), 0);
  for (int i = 0; i < 10; ++i) clock_.Advance(kTick);
  ASSERT_EQ(recorder.Resume(), 0);
  for (int i = 0; i < 10; ++i) clock_.Advance(kTick);
  ASSERT_EQ(recorder.Stop(), 0);

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (entry.path().extension() == ".quorvel") files.push_back(entry.path());  // Matroska inside
  }
  ASSERT_EQ(files.size(), 1u);
  int code = 0;
  const std::string out = testsupport::programOutput(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,dts,flags", "-of", "csv=p=0",
       files[0].string()},
      &code);
  ASSERT_EQ(code, 0) << out;
  std::vector<int64_t> pts;
  std::vector<std::string> flags;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    long long p = 0, d = 0;
    char f[16] = {0};
    if (std::sscanf(line.c_str(), "%lld,%lld,%15s", &p, &d, f) != 3) continue;
    EXPECT_EQ(p, d) << line;
    pts.push_back(p);
    flags.push_back(f);
  }
  // Ten pictures before the pause and ten after it; the ten paused ones gone.
  ASSERT_EQ(pts.size(), 20u) << out;
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 67) << "packet " << i << "\n" << out;
  EXPECT_EQ(flags[0].substr(0, 1), "K");
  EXPECT_EQ(flags[10].substr(0, 1), "K") << out;
  EXPECT_EQ(flags[11].substr(0, 1), "_") << out;
}

}  // namespace
}  // namespace brisko
