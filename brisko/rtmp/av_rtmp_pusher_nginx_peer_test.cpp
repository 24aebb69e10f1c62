// The pusher against nginx's RTMP module: what nginx records of 30 s of
// 720p30 H.264 and a tone (probed, decoded and compared by ffmpeg), a server
// that dies, and a server that stops reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/rtmp/av_rtmp_pusher_impl.h"
#include "brisko/rtmp/rtmp_test_media.h"
#include "brisko/rtmp/rtmp_test_support.h"
#include "tests/support/audio_match.h"
#include "tests/support/nginx_rtmp_server.h"
#include "tests/support/program.h"
#include "tests/support/slow_reader_relay.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;
using rtmptest::ProbedPacket;

// Lets a test thread poll for a report made on another thread. errors doubles as the publication
// flag: OnError stores the time and the code first and raises the count last.
class CountingCallback : public AVRtmpPusherCallback {
 public:
  void OnError(int32_t code) override {
    first_at = std::chrono::steady_clock::now();  // called once
    last_code = code;
    // Must stay the last step. first_at is a plain field, and this atomic increment is what makes
    // it readable without a race once errors loads as 1.
    errors.fetch_add(1);
  }
  std::atomic<int> errors{0};
  std::atomic<int32_t> last_code{0};
  std::chrono::steady_clock::time_point first_at;  // written before the count is read as 1
};

class RtmpPusherNginxPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override {
    CORANDEL_SKIP_WITHOUT_NGINX_RTMP();
    MakeScratch("brisko_rtmp_nginx", {"ffprobe", "ffmpeg"});
    // GoogleTest's skip and fatal-failure macros leave only the function they stand in, so a
    // scratch directory that could not be set up has to be asked for here. Each test body asks
    // again before it touches nginx_.
    if (Stopped()) return;
    nginx_ = testsupport::NginxRtmpServer::Start();
  }
  void TearDown() override {
    // nginx_ is null when SetUp ended early. The error log is read through the server object, so
    // it has to be printed before the reset below.
    if (HasFailure() && nginx_ != nullptr) std::fprintf(stderr, "nginx:\n%s\n", nginx_->ErrorLog().c_str());
    nginx_.reset();
    ScratchTest::TearDown();
  }

  // Sets only the URL and the callback; every other setting keeps the config's default, which the
  // probes for 1280x720 H.264 and 48 kHz stereo AAC rely on. The callback is a borrowed pointer
  // into the fixture, which outlives a pusher local to the test body.
  AVRtmpPusherConfig Config(const std::string& url) {
    AVRtmpPusherConfig config;
    config.url = url;
    config.callback = &callback_;
    return config;
  }

  std::unique_ptr<testsupport::NginxRtmpServer> nginx_;
  CountingCallback callback_;
};

TEST_F(RtmpPusherNginxPeerTest, ThirtySecondsOf720pAndAToneArriveInStepAndDecode) {
  if (Stopped()) return;
  constexpr int kFps = 30;
  constexpr int kSeconds = 30;
  std::vector<std::vector<uint8_t>> clip = rtmptest::X264Clip(1280, 720, kFps, kFps, kFps * kSeconds);
  // One access unit per frame: 30 fps for 30 s gives 900.
  ASSERT_EQ(clip.size(), size_t{kFps * kSeconds}) << "libx264";
  // Declared before the pusher, so it is destroyed after it and still captures what the pusher
  // logs while going away.
  AVLogCapture log;
  AVRtmpPusherImpl pusher;
  ASSERT_EQ(pusher.Start(Config(nginx_->Url("R-U"))), 0);
  const int pushed = rtmptest::FeedRealTime(pusher, clip, kFps, kSeconds);
  pusher.Stop();
  EXPECT_EQ(callback_.errors.load(), 0);
  // One line per five 1 s samples makes about six in 30 s; asking for five leaves room for a last
  // series that Stop cuts short.
  EXPECT_GE(log.Count(kLogInfo, "rtmp push vfps["), 5) << "the 5 s series line";
  const std::filesystem::path recording = nginx_->WaitForRecording("R-U", 1, 1024 * 1024);
  ASSERT_FALSE(recording.empty()) << "no recording";
  // nginx closes the file once the publisher has gone.
  nginx_->Stop();

  // Returns ffprobe's key=value lines without section wrappers. -count_frames decodes the whole
  // stream, which is what fills nb_read_frames. The callers compare the full text, so the order of
  // the keys counts as well.
  auto probe = [&](const std::string& stream, const std::string& entries) {
    return testsupport::programOutput({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                       "-show_entries", entries, "-of", "default=nw=1", recording.string()});
  };
  EXPECT_EQ(probe("v", "stream=codec_name,width,height"), "codec_name=h264\nwidth=1280\nheight=720\n");
  EXPECT_EQ(probe("a", "stream=codec_name,sample_rate,channels"), "codec_name=aac\nsample_rate=48000\nchannels=2\n");

  const std::vector<ProbedPacket> packets = rtmptest::ProbePackets(recording.string());
  // The distance between the tracks at every packet of the file: the newest
  // stamp of one against the newest of the other.
  double last_video = -1, last_audio = -1, worst_gap = 0, worst_at = 0;
  size_t video = 0, audio = 0;
  std::vector<double> gaps;
  for (const ProbedPacket& packet : packets) {
    // A reference, so the assignment further down updates the newest stamp of this packet's own
    // track. -1 means the track has not been seen yet.
    double& last = packet.type == "video" ? last_video : last_audio;
    if (last >= 0) {
      // Strictly greater: a repeated stamp fails just as one that goes back does.
      EXPECT_GT(packet.pts, last) << packet.type << " rises";
    }
    last = packet.pts;
    (packet.type == "video" ? video : audio) += 1;
    // No distance exists until both tracks have begun. After that each packet adds one: video at
    // 1.000 s followed by audio at 0.960 s records 0.040.
    if (last_video < 0 || last_audio < 0) continue;
    gaps.push_back(std::fabs(last_video - last_audio));
    if (gaps.back() > worst_gap) {
      worst_gap = gaps.back();
      worst_at = packet.pts;
    }
  }
  ASSERT_FALSE(gaps.empty());
  EXPECT_LE(worst_gap, 0.100) << "the tracks' stamps stay within 100 ms of each other; worst at " << worst_at;
  EXPECT_LE(std::fabs(last_video - last_audio), 0.100) << "at the end";
  std::sort(gaps.begin(), gaps.end());
  // Sorted ascending, so this is the 95th percentile: of 2000 gaps, the one at index 1900. The
  // index stays below the size because the list is not empty. The value is only printed; the limit
  // applies to the worst gap.
  const double gap95 = gaps[gaps.size() * 95 / 100];
  // Allows 5% of the pushed frames to be missing: 900 pushed need 855 recorded.
  EXPECT_GE(video, static_cast<size_t>(pushed) * 95 / 100);
  // An AAC packet holds 1024 samples, so 30 s at 48 kHz is about 1406 packets. The 1 s tolerance
  // accepts 1360 to 1453.
  EXPECT_NEAR(static_cast<double>(audio) * 1024 / 48000, kSeconds, 1.0);

  const std::string decoded = probe("v", "stream=nb_read_frames");
  // "nb_read_frames=900" gives 900. Without a "=", find returns npos, npos + 1 wraps to 0 and atoi
  // reads the text from its start, so empty output counts as 0 frames and fails the check below.
  const int frames = std::atoi(decoded.substr(decoded.find('=') + 1).c_str());
  // Multiplied out on both sides to avoid the rounding of an integer division.
  EXPECT_GE(frames * 100, pushed * 95) << decoded << " of " << pushed << " frames decode";

  // Mixed down to one channel because the tone is compared as a mono signal; the sample rate is
  // left as recorded, and the check below confirms it.
  ASSERT_TRUE(Ffmpeg({"-i", recording.string(), "-map", "0:a", "-ac", "1", "-c:a", "pcm_s16le",
                      (dir_ / "heard.wav").string()}));
  const testsupport::MonoAudio heard = testsupport::readMonoWav(dir_ / "heard.wav");
  ASSERT_EQ(heard.sampleRate, 48000);
  // Every second from 2 s to 28 s against the tone at its best phase.
  double sum = 0, worst = 1;
  int windows = 0;
  // Windows of 48000 samples that do not overlap. A full recording gives 26, the last starting at
  // 27 s; the 20 demanded below need at least 22 s of sound.
  for (size_t from = 2 * 48000; from + 48000 <= std::min(heard.samples.size(), size_t{28 * 48000}); from += 48000) {
    const double c = rtmptest::ToneCorrelation(heard.samples, 48000, 1000.0, from, 48000);
    sum += c;
    worst = std::min(worst, c);
    ++windows;
  }
  ASSERT_GE(windows, 20);
  // The limit is on the mean, so a single poor second can pass; the message and the summary line
  // show the worst one.
  EXPECT_GE(sum / windows, 0.9) << "worst second " << worst;
  std::printf("30 s relay: %d pushed, %zu video and %zu audio packets recorded, %d decoded, A/V gap 95th %.3f s "
              "worst %.3f s, tone correlation mean %.4f worst %.4f\n",
              pushed, video, audio, frames, gap95, worst_gap, sum / windows, worst);
}

struct GoneRow {
  const char* name;
  bool kill;  // SIGKILL, else SIGTERM (nginx closes its connections)
};

class RtmpPusherGoneNginxPeerTest : public RtmpPusherNginxPeerTest, public ::testing::WithParamInterface<GoneRow> {};

// Both rows expect the same outcome, whether the server is killed outright or closes its
// connections itself.
TEST_P(RtmpPusherGoneNginxPeerTest, AServerThatGoesGivesOneDisconnectAndNoFurtherWrites) {
  if (Stopped()) return;
  std::vector<std::vector<uint8_t>> clip = rtmptest::X264Clip(320, 240, 30, 30, 60, 300);
  ASSERT_FALSE(clip.empty());
  AVRtmpPusherImpl pusher;
  ASSERT_EQ(pusher.Start(Config(nginx_->Url("gone"))), 0);
  rtmptest::FeedRealTime(pusher, clip, 30, 1.5);
  // Proves that media was flowing, so the error that follows comes from losing a working
  // connection and not from one that never carried anything.
  ASSERT_GT(pusher.VideoPacketsWritten(), 0);
  if (GetParam().kill) {
    nginx_->Kill();
  } else {
    nginx_->Stop();
  }
  // The lost peer shows when a write fails, so frames keep coming until the callback reports or 20
  // s have passed. The predicate returns true to go on.
  rtmptest::FeedRealTime(pusher, clip, 30, 20.0, [&] { return callback_.errors.load() == 0; });
  ASSERT_EQ(callback_.errors.load(), 1) << "no disconnect within the bound";
  EXPECT_EQ(callback_.last_code.load(), AVRtmpPusherCallback::kDisconnected);
  // Taken after the report, as the baseline for the second of pushes that follows: neither this
  // sum nor the error count may move.
  const int64_t written = pusher.VideoPacketsWritten() + pusher.AudioPacketsWritten();
  // Pushes are still taken; nothing more is written and nothing more reported.
  rtmptest::FeedRealTime(pusher, clip, 30, 1.0);
  EXPECT_EQ(pusher.VideoPacketsWritten() + pusher.AudioPacketsWritten(), written);
  EXPECT_EQ(callback_.errors.load(), 1);
  EXPECT_EQ(pusher.Stop(), 0);
  EXPECT_EQ(callback_.errors.load(), 1);
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores only.
const GoneRow kGoneRows[] = {{"Killed", true}, {"Stopped", false}};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherGoneNginxPeerTest, ::testing::ValuesIn(kGoneRows),
                         [](const ::testing::TestParamInfo<GoneRow>& info) { return info.param.name; });

struct StallRow {
  const char* name;
  bool wait_for_error;  // else Stop while the write is blocked
};

class RtmpPusherStallNginxPeerTest : public RtmpPusherNginxPeerTest, public ::testing::WithParamInterface<StallRow> {};

TEST_P(RtmpPusherStallNginxPeerTest, AServerThatStopsReadingNeverHangsThePusher) {
  if (Stopped()) return;
  testsupport::SlowReaderRelay::Options options;
  options.upstreamPort = nginx_->Port();
  // The pusher connects to the relay, which stands in front of nginx. It is declared before the
  // pusher and so outlives it.
  auto relay = testsupport::SlowReaderRelay::Start(options);
  std::vector<std::vector<uint8_t>> clip = rtmptest::X264Clip(640, 360, 30, 30, 60, 800);
  ASSERT_FALSE(clip.empty());
  AVRtmpPusherImpl pusher;
  ASSERT_EQ(pusher.Start(Config(relay->RtmpUrl("slow"))), 0);
  ASSERT_TRUE(relay->WaitUntilStalled(20000));
  const auto stalled_at = std::chrono::steady_clock::now();
  if (GetParam().wait_for_error) {
    // The wait covers the filling of the buffers as well as the 5 s time-out that starts once a
    // write blocks, hence the wide 60 s bound.
    rtmptest::FeedRealTime(pusher, clip, 30, 60.0, [&] { return callback_.errors.load() == 0; });
    ASSERT_EQ(callback_.errors.load(), 1) << "the blocked write never failed";
    EXPECT_EQ(callback_.last_code.load(), AVRtmpPusherCallback::kDisconnected);
    // The write time-out counts from the moment the write blocked.
    EXPECT_GE(callback_.first_at - stalled_at, std::chrono::milliseconds(4950));
  } else {
    // Long enough for the client's buffers to fill and a write to block.
    rtmptest::FeedRealTime(pusher, clip, 30, 3.0);
  }
  const auto stop_at = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { return pusher.Stop(); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "Stop hangs";
  std::printf("stalled server: Stop returned after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - stop_at)
                                         .count()));
  EXPECT_EQ(stopped.get(), 0);
  // Stop must not add to the count in either row: the failed write stays at one report, and a
  // write that Stop interrupts gives none.
  EXPECT_EQ(callback_.errors.load(), GetParam().wait_for_error ? 1 : 0) << "a stop is no disconnect";
}

const StallRow kStallRows[] = {
    {"WriteFailsAfterTheTimeOut", true},
    {"StopDuringTheBlockedWrite", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherStallNginxPeerTest, ::testing::ValuesIn(kStallRows),
                         [](const ::testing::TestParamInfo<StallRow>& info) { return info.param.name; });

}  // namespace
}  // namespace brisko

namespace brisko {
namespace {

// The FLV header describes the configured 1280x720 stream; a relayed stream
// of another size carries its own parameter sets in band and decodes at its
// own size.
TEST_F(RtmpPusherNginxPeerTest, AStreamOfAnotherSizeDecodesAtItsOwnSize) {
  if (Stopped()) return;
  std::vector<std::vector<uint8_t>> clip = rtmptest::X264Clip(640, 360, 30, 30, 90, 600);
  // 90 units at 30 fps last exactly the 3 s fed below.
  ASSERT_EQ(clip.size(), 90u);
  AVRtmpPusherImpl pusher;
  ASSERT_EQ(pusher.Start(Config(nginx_->Url("R-small_U"))), 0);
  const int pushed = rtmptest::FeedRealTime(pusher, clip, 30, 3.0);
  pusher.Stop();
  const std::filesystem::path recording = nginx_->WaitForRecording("R-small_U", 1, 64 * 1024);
  ASSERT_FALSE(recording.empty());
  nginx_->Stop();
  // Prints one line per decoded frame, such as 640,360, so counting lines counts frames and each
  // one shows its own size.
  const std::string frames = testsupport::programOutput(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=width,height", "-of", "csv=p=0",
       recording.string()});
  int decoded = 0, other = 0;
  std::istringstream lines(frames);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ',') line.pop_back();  // ffprobe's side-data columns
    if (line.empty()) continue;
    (line == "640,360" ? decoded : other) += 1;
  }
  // A frame at the configured 1280x720 would land here. The message is cut to 400 characters
  // because the list has a line for every frame.
  EXPECT_EQ(other, 0) << frames.substr(0, 400);
  // With 90 pushed, at least 86 must decode.
  EXPECT_GE(decoded * 100, pushed * 95) << decoded << " of " << pushed;
}

// A stream key in the URL's user information or query reaches no log line,
// FFmpeg's own included, while the pusher publishes.
TEST_F(RtmpPusherNginxPeerTest, PublishingLogsNoStreamKey) {
  if (Stopped()) return;
  std::vector<std::vector<uint8_t>> clip = rtmptest::X264Clip(320, 240, 30, 30, 30, 300);
  ASSERT_FALSE(clip.empty());
  // In place before Start, so the lines about opening the URL are searched too.
  AVLogCapture log;
  AVRtmpPusherImpl pusher;
  std::string url = nginx_->Url("keyed") + "?key=topsecret";
  ASSERT_EQ(pusher.Start(Config(url)), 0);
  rtmptest::FeedRealTime(pusher, clip, 30, 1.0);
  pusher.Stop();
  int lines = 0;
  for (const AVLogCapture::Line& line : log.Lines()) {
    ++lines;
    EXPECT_EQ(line.text.find("topsecret"), std::string::npos) << line.level << ": " << line.text;
  }
  // Guards against an empty pass: if the capture had received nothing, the loop above would have
  // found no key either.
  EXPECT_GT(lines, 10);
}

}  // namespace
}  // namespace brisko
