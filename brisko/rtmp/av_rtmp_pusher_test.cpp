// The pusher's configuration checks, its drops, its reads of PCM and its
// threads, writing FLV files in a scratch folder.
#include "brisko/rtmp/av_rtmp_pusher_impl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/rtmp/rtmp_test_support.h"
#include "tests/support/loopback_listener.h"

namespace brisko {
namespace av_rtmp_pusher_test {

namespace fs = std::filesystem;
using rtmptest::FileConfig;
using rtmptest::ManualClock;

class CountingCallback : public AVRtmpPusherCallback {
 public:
  void OnError(int32_t code) override {
    ++errors;
    last_code = code;
  }
  std::atomic<int> errors{0};
  std::atomic<int32_t> last_code{0};
};

struct ConfigCase {
  const char* name;
  std::function<void(AVRtmpPusherConfig&)> change;
  int32_t result;
  const char* line;  // the error line that says why, null when it starts
};

class RtmpPusherConfigTest : public recordtest::ScratchTest<::testing::TestWithParam<ConfigCase>> {};

TEST_P(RtmpPusherConfigTest, StartsOnlyWithAUsableConfiguration) {
  MakeScratch("brisko_rtmp_config");
  if (Stopped()) return;
  AVLogCapture log;
  AVRtmpPusherImpl pusher;
  AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  GetParam().change(config);
  EXPECT_EQ(pusher.Start(config), GetParam().result);
  if (GetParam().line != nullptr) {
    EXPECT_EQ(log.Count(kLogError, GetParam().line), 1) << GetParam().line;
    EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kIdle);
    EXPECT_FALSE(fs::exists(dir_ / "out.flv")) << "a refused start left an output";
  } else {
    EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kRunning);
  }
  EXPECT_EQ(pusher.Stop(), 0);
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kIdle);
}

const ConfigCase kConfigCases[] = {
    {"H265Refused", [](AVRtmpPusherConfig& c) { c.frametype = kAVFrameH265; }, -1,
     "invalid vinput param,width:1280 height:720 frametype:98 . url:/"},
    {"H265WithVideoOffStarts",
     [](AVRtmpPusherConfig& c) {
       c.frametype = kAVFrameH265;
       c.video_enable = false;
     },
     0, nullptr},
    {"ZeroWidth", [](AVRtmpPusherConfig& c) { c.width = 0; }, -1,
     "invalid vinput param,width:0 height:720 frametype:97 . url:/"},
    {"ZeroHeight", [](AVRtmpPusherConfig& c) { c.height = 0; }, -1,
     "invalid vinput param,width:1280 height:0 frametype:97 . url:/"},
    {"ZeroSampleRate", [](AVRtmpPusherConfig& c) { c.sample_rate = 0; }, -1,
     "invalid ainput param,sample_rate:0 channel_cnt:2 . url:/"},
    {"NegativeChannels", [](AVRtmpPusherConfig& c) { c.channel_cnt = -1; }, -1,
     "invalid ainput param,sample_rate:48000 channel_cnt:-1 . url:/"},
    {"ThreeChannels", [](AVRtmpPusherConfig& c) { c.channel_cnt = 3; }, -1,
     "invalid ainput param,sample_rate:48000 channel_cnt:3 . url:/"},
    {"BadAudioWithAudioOffStarts",
     [](AVRtmpPusherConfig& c) {
       c.sample_rate = 0;
       c.channel_cnt = 0;
       c.audio_enable = false;
     },
     0, nullptr},
    {"EmptyUrl", [](AVRtmpPusherConfig& c) { c.url.clear(); }, -1, "invalid input url::\n"},
    {"ZeroFps", [](AVRtmpPusherConfig& c) { c.fps = 0; }, -1, "can not open video codec. url:/"},
    // A file is no RTMP server: the default whitelist refuses it.
    {"FileOffTheDefaultWhitelist", [](AVRtmpPusherConfig& c) { c.protocol_whitelist.clear(); }, -1,
     "Could not open '/"},
    {"FileSchemeOffTheDefaultWhitelist",
     [](AVRtmpPusherConfig& c) {
       c.url = "file:" + c.url;
       c.protocol_whitelist = kRtmpProtocolWhitelist;
     },
     -1, "Could not open 'file:/"},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

class RtmpPusherStateTest : public recordtest::ScratchTest<> {};

TEST_F(RtmpPusherStateTest, SecondStartOfARunningPusherIsRefused) {
  MakeScratch("brisko_rtmp_state");
  if (Stopped()) return;
  AVLogCapture log;
  AVRtmpPusherImpl pusher;
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kIdle);
  ASSERT_EQ(pusher.Start(FileConfig(dir_ / "a.flv")), 0);
  EXPECT_EQ(pusher.Start(FileConfig(dir_ / "b.flv")), -1);
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kRunning);
  EXPECT_FALSE(fs::exists(dir_ / "b.flv"));
  std::vector<uint8_t> unit = rtmptest::Unit(0x65);
  const AVVideoFrameData frame = rtmptest::VideoRecord(unit);
  EXPECT_GE(pusher.PushVideoFrame(&frame), 0) << "the first start still runs";
  EXPECT_EQ(pusher.Stop(), 0);
  EXPECT_EQ(pusher.Stop(), 0) << "a second stop does nothing";
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kIdle);
  EXPECT_EQ(pusher.PushVideoFrame(&frame), -1);
}

TEST_F(RtmpPusherStateTest, UnitsLargerThanASlotAreRefused) {
  MakeScratch("brisko_rtmp_big");
  if (Stopped()) return;
  AVRtmpPusherImpl pusher;
  ASSERT_EQ(pusher.Start(FileConfig(dir_ / "out.flv")), 0);
  std::vector<uint8_t> big = rtmptest::Unit(0x65, 3 * 1024 * 1024);
  const AVVideoFrameData frame = rtmptest::VideoRecord(big);
  EXPECT_EQ(pusher.PushVideoFrame(&frame), -1);
  std::vector<uint8_t> slot = rtmptest::Unit(0x65, AVVideoCircleBuffer::kSlotBytes - 5);
  const AVVideoFrameData fits = rtmptest::VideoRecord(slot);
  EXPECT_EQ(pusher.PushVideoFrame(&fits), 1) << "a unit of exactly one slot is taken";
  pusher.Stop();
}

struct DropCase {
  const char* name;
  bool start_video_only;  // else never started
  bool video;             // push video, else audio
  uint32_t every;
  const char* line;  // printf pattern taking the drop count
};

class RtmpPusherDropTest : public recordtest::ScratchTest<::testing::TestWithParam<DropCase>> {};

TEST_P(RtmpPusherDropTest, DropsAreCountedAndLoggedEveryNth) {
  const DropCase& row = GetParam();
  MakeScratch("brisko_rtmp_drop");
  if (Stopped()) return;
  AVLogCapture log;
  AVRtmpPusherImpl pusher;
  if (row.start_video_only) {
    AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
    config.audio_enable = false;
    ASSERT_EQ(pusher.Start(config), 0);
  }
  std::vector<uint8_t> unit = rtmptest::Unit(0x41);
  std::vector<uint8_t> pcm(1920, 0);
  const AVVideoFrameData video = rtmptest::VideoRecord(unit);
  const AVAudioFrameData audio = rtmptest::AudioRecord(pcm, 48000, 2);
  auto push = [&] { return row.video ? pusher.PushVideoFrame(&video) : pusher.PushAudioFrame(&audio); };
  const std::string kind = row.video ? "drop video" : "drop audio";
  for (uint32_t i = 1; i < row.every; ++i) ASSERT_EQ(push(), -1);
  EXPECT_EQ(log.Count(kLogWarning, kind), 0);
  EXPECT_EQ(push(), -1);
  char first[256];
  std::snprintf(first, sizeof(first), row.line, row.every);
  EXPECT_EQ(log.Count(kLogWarning, first), 1) << first;
  for (uint32_t i = 0; i < row.every; ++i) push();
  char second[256];
  std::snprintf(second, sizeof(second), row.line, 2 * row.every);
  EXPECT_EQ(log.Count(kLogWarning, second), 1) << second;
  EXPECT_EQ(log.Count(kLogWarning, kind), 2);
  pusher.Stop();
}

const DropCase kDropCases[] = {
    {"VideoBeforeStart", false, true, 30,
     "drop video, Video Enable:1, video started:0, video_buffer_==nullptr:1, drop cnt:%u url:\n"},
    {"AudioBeforeStart", false, false, 100,
     "drop audio, Audio Enable:1, audio started:0, audio_buffer_==nullptr:1, drop cnt:%u url:\n"},
    // With audio off no audio buffer is made.
    {"AudioWhileAudioIsOff", true, false, 100,
     "drop audio, Audio Enable:0, audio started:1, audio_buffer_==nullptr:1, drop cnt:%u url:/"},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherDropTest, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

struct ReadCase {
  const char* name;
  int32_t rate;
  int32_t channels;
  int32_t read_bytes;  // one AAC frame's duration at the input rate, whole samples
};

class RtmpPusherAudioReadTest : public recordtest::ScratchTest<::testing::TestWithParam<ReadCase>> {};

TEST_P(RtmpPusherAudioReadTest, EachReadTakesOneEncoderFrameOfInput) {
  const ReadCase& row = GetParam();
  MakeScratch("brisko_rtmp_read");
  if (Stopped()) return;
  AVLogCapture log;
  ManualClock clock;  // stands still: no silence is made meanwhile
  AVRtmpPusherImpl pusher(clock.AsClock());
  AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  config.video_enable = false;
  config.sample_rate = row.rate;
  config.channel_cnt = row.channels;
  ASSERT_EQ(pusher.Start(config), 0);
  const int64_t bytes_per_second = static_cast<int64_t>(row.rate) * row.channels * 2;

  std::vector<uint8_t> short_block = rtmptest::TonePcm(row.rate, row.channels, 0, row.read_bytes / row.channels / 2);
  short_block.pop_back();  // one byte short of a read
  const AVAudioFrameData short_frame = rtmptest::AudioRecord(short_block, row.rate, row.channels);
  ASSERT_EQ(pusher.PushAudioFrame(&short_frame), row.read_bytes - 1);
  ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  EXPECT_EQ(pusher.AudioBufferedMs(), (row.read_bytes - 1) * 1000 / bytes_per_second) << "nothing read yet";

  std::vector<uint8_t> last_byte(1, 0);
  const AVAudioFrameData last_frame = rtmptest::AudioRecord(last_byte, row.rate, row.channels);
  ASSERT_EQ(pusher.PushAudioFrame(&last_frame), 1);
  ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  EXPECT_EQ(pusher.AudioBufferedMs(), 0) << "one read of " << row.read_bytes << " bytes";

  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> block = rtmptest::TonePcm(row.rate, row.channels, 0, row.read_bytes / row.channels / 2);
    const AVAudioFrameData frame = rtmptest::AudioRecord(block, row.rate, row.channels);
    ASSERT_EQ(pusher.PushAudioFrame(&frame), row.read_bytes);
    ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  }
  EXPECT_EQ(pusher.AudioBufferedMs(), 0);
  EXPECT_GE(pusher.AudioPacketsWritten(), 2);
  // Every input goes through the resampler, which is made once.
  EXPECT_EQ(log.Count(kLogWarning, "rtmp audio start convert ... url:"), 1);
  pusher.Stop();
}

const ReadCase kReadCases[] = {
    {"Stereo48k", 48000, 2, 4096},
    {"Mono16k", 16000, 1, 684},     // 342 samples
    {"Stereo44k1", 44100, 2, 3764},  // 940.8 -> 941 samples
    {"Mono8k", 8000, 1, 342},        // 170.7 -> 171 samples
    {"Stereo32k", 32000, 2, 2732},   // 682.7 -> 683 samples
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherAudioReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct MaskCase {
  const char* name;
  const char* url;
  const char* logged;
  std::vector<std::string> secrets;  // what FFmpeg's own lines must not show
};

class RtmpPusherMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(RtmpPusherMaskTest, LogsShowNoUserInformationOrQuery) {
  EXPECT_EQ(AVRtmpPusherImpl::MaskedUrl(GetParam().url), GetParam().logged);
  EXPECT_EQ(AVRtmpPusherImpl::UrlSecrets(GetParam().url), GetParam().secrets);
}

const MaskCase kMaskCases[] = {
    {"Plain", "rtmp://127.0.0.1:1935/live/R-small_U", "rtmp://127.0.0.1:1935/live/R-small_U", {}},
    {"UserInformation", "rtmp://user:pw@host/live/s", "rtmp://***@host/live/s", {"user:pw"}},
    {"Query", "rtmp://host/live/s?key=secret&x=1", "rtmp://host/live/s?***", {"key=secret&x=1"}},
    {"Both", "rtmps://u:p@host:443/app/s?token=t#frag", "rtmps://***@host:443/app/s?***", {"u:p", "token=t#frag"}},
    {"AtInThePathOnly", "rtmp://host/live/a@b", "rtmp://host/live/a@b", {}},
    {"UserInformationWithoutPath", "rtmp://u:p@host", "rtmp://***@host", {"u:p"}},
    {"EmptyQuery", "rtmp://host/live/s?", "rtmp://host/live/s?", {}},
    {"FilePath", "/tmp/a@b/out.flv", "/tmp/a@b/out.flv", {}},
    {"Empty", "", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherMaskTest, ::testing::ValuesIn(kMaskCases),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

struct RedactionCase {
  const char* name;
  const char* url;
  std::vector<std::string> texts;
};

class RtmpPusherRedactionTest : public ::testing::TestWithParam<RedactionCase> {};

// A short secret is masked only where it sits in a URL, not as plain text in
// every line of the process.
TEST_P(RtmpPusherRedactionTest, ShortSecretsAreMaskedWithTheirUrlMark) {
  EXPECT_EQ(AVRtmpPusherImpl::LogRedactions(GetParam().url), GetParam().texts);
}

const RedactionCase kRedactionCases[] = {
    {"LongOnesBare", "rtmp://user:pw@host/live/s?key=secret", {"user:pw", "key=secret"}},
    {"ShortQuery", "rtmp://host/live/s?a", {"?a"}},
    {"ShortFragment", "rtmp://host/live/s#k=1", {"#k=1"}},
    {"ShortUserInformation", "rtmp://u:p@host/live/s", {"u:p@"}},
    {"FourIsLongEnough", "rtmp://u:pw@host/live/s?k=12", {"u:pw", "k=12"}},
    {"Nothing", "rtmp://host/live/s", {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherRedactionTest, ::testing::ValuesIn(kRedactionCases),
                         [](const ::testing::TestParamInfo<RedactionCase>& info) { return info.param.name; });

TEST(RtmpPusherSecretTest, AFailedConnectLogsNeitherPasswordNorStreamKey) {
  AVLogCapture log;
  AVRtmpPusherImpl pusher;
  AVRtmpPusherConfig config;
  // Port 1 on loopback refuses at once.
  config.url = "rtmp://user:hunter2@127.0.0.1:1/live/s?streamkey=topsecret";
  EXPECT_EQ(pusher.Start(config), -1);
  EXPECT_EQ(log.Count(kLogError, "Could not open 'rtmp://***@127.0.0.1:1/live/s?***'"), 1);
  for (const AVLogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("topsecret"), std::string::npos) << line.text;
  }
}

TEST(RtmpPusherEntryTest, CreateAndDestroyThroughTheInterface) {
  const int level = av_log_get_level();
  AVRtmpPusher* pusher = CreateAVRtmpPusher();
  ASSERT_NE(pusher, nullptr);
  // FFmpeg's console would print the RTMP protocol's debug lines unhidden.
  EXPECT_EQ(av_log_get_level(), level);
  AVVideoFrameData frame;
  EXPECT_EQ(pusher->PushVideoFrame(&frame), -1) << "not started";
  EXPECT_EQ(pusher->Stop(), 0);
  DestroyAVRtmpPusher(pusher);
  DestroyAVRtmpPusher(nullptr);
}

// Every second the writer notes what it wrote and what was pushed; every
// fifth second it logs the five values of each series.
TEST_F(RtmpPusherStateTest, TheSeriesLineComesEveryFiveSeconds) {
  MakeScratch("brisko_rtmp_series");
  if (Stopped()) return;
  AVLogCapture log;
  ManualClock clock;
  AVRtmpPusherImpl pusher(clock.AsClock());
  ASSERT_EQ(pusher.Start(FileConfig(dir_ / "out.flv")), 0);
  ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  std::vector<uint8_t> unit = rtmptest::Unit(0x41, 120);  // 125 bytes: 1 kbit
  for (int second = 0; second < 6; ++second) {
    for (int i = 0; i < 3; ++i) {
      const AVVideoFrameData frame = rtmptest::VideoRecord(unit);
      ASSERT_GT(pusher.PushVideoFrame(&frame), 0);
    }
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> pcm = rtmptest::TonePcm(48000, 2, int64_t{1024} * (4 * second + i), 1024);
      const AVAudioFrameData frame = rtmptest::AudioRecord(pcm, 48000, 2);
      ASSERT_EQ(pusher.PushAudioFrame(&frame), 4096);
    }
    ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher, 6));
    clock.Step(std::chrono::milliseconds(1000));
    ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  }
  pusher.Stop();
  std::vector<std::string> series;
  for (const AVLogCapture::Line& line : log.Lines()) {
    if (line.text.rfind("rtmp push ", 0) == 0) series.push_back(line.text);
  }
  ASSERT_EQ(series.size(), 1u) << "five seconds make one line, the sixth starts the next";
  const std::regex expected(
      "rtmp push vfps\\[3,3,3,3,3\\] vrate\\[3,3,3,3,3\\]kbps ainfps\\[4,4,4,4,4\\] "
      "arate\\[[0-9.]+,[0-9.]+,[0-9.]+,[0-9.]+,[0-9.]+\\]kbps url:/.*/out\\.flv\n");
  EXPECT_TRUE(std::regex_match(series[0], expected)) << series[0];
}

// A TCP listener on loopback that never answers: connects complete in its
// backlog and the RTMP handshake waits for ever.
class SilentListener {
 public:
  ~SilentListener() {
    if (accepted_ >= 0) close(accepted_);
  }
  int port() const { return listener_.port(); }
  // Waits for the client's connect.
  bool Accept() {
    accepted_ = accept(listener_.fd(), nullptr, nullptr);
    return accepted_ >= 0;
  }

 private:
  testsupport::LoopbackListener listener_;
  int accepted_ = -1;
};

struct ConnectRow {
  const char* name;
  bool stop;  // Stop from another thread while the handshake waits
};

class RtmpPusherConnectTest : public ::testing::TestWithParam<ConnectRow> {};

TEST_P(RtmpPusherConnectTest, AServerThatNeverAnswersEndsTheStart) {
  SilentListener server;
  ASSERT_GT(server.port(), 0);
  AVRtmpPusherImpl pusher;
  AVRtmpPusherConfig config;
  config.url = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/s";
  std::atomic<int32_t> started{1};
  const auto begin = std::chrono::steady_clock::now();
  std::thread start([&] { started = pusher.Start(config); });
  ASSERT_TRUE(server.Accept());
  if (GetParam().stop) { EXPECT_EQ(pusher.Stop(), 0); }
  start.join();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(started.load(), -1);
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kIdle);
  if (!GetParam().stop) {
    // The write time-out covers the handshake's reads too.
    EXPECT_GE(took, std::chrono::milliseconds(4950));
  }
}

const ConnectRow kConnectRows[] = {{"StopInterruptsTheHandshake", true}, {"HandshakeTimesOut", false}};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherConnectTest, ::testing::ValuesIn(kConnectRows),
                         [](const ::testing::TestParamInfo<ConnectRow>& info) { return info.param.name; });

class RtmpPusherThreadTest : public recordtest::ScratchTest<> {};

// A Start that takes the lock while a Stop has asked for the stop and waits
// for that lock: the Stop is not lost, so the connect to a server that never
// answers gives up at once instead of at the I/O time-out, and a Start after
// that Stop connects as usual.
TEST_F(RtmpPusherThreadTest, AStopWaitingForTheLockCutsTheStartThatTookIt) {
  MakeScratch("brisko_rtmp_stop_race");
  if (Stopped()) return;
  SilentListener server;
  ASSERT_GT(server.port(), 0);
  AVRtmpPusherImpl pusher;
  AVRtmpPusherConfig config;
  config.url = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/s";
  std::atomic<int32_t> started{1};
  std::promise<void> ended;
  std::thread start;
  bool ended_in_time = false;
  pusher.SetBeforeStopLockHook([&] {
    start = std::thread([&] {
      started = pusher.Start(config);
      ended.set_value();
    });
    // Well inside the 5 s I/O time-out: only against the lost Stop.
    ended_in_time = ended.get_future().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  });
  EXPECT_EQ(pusher.Stop(), 0);
  start.join();
  pusher.SetBeforeStopLockHook({});
  EXPECT_TRUE(ended_in_time) << "the Start waited for the server";
  EXPECT_EQ(started.load(), -1);
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kIdle);

  ASSERT_EQ(pusher.Start(FileConfig(dir_ / "out.flv")), 0);
  EXPECT_EQ(pusher.state(), AVRtmpPusherImpl::kRunning);
  EXPECT_EQ(pusher.Stop(), 0);
}

// A Start from another thread that takes the lock as soon as a Stop has left
// it: the Stop is over, so the Start keeps no stop flag and its writer runs.
TEST_F(RtmpPusherThreadTest, AStartFromAnotherThreadRightAfterAStopSucceeds) {
  MakeScratch("brisko_rtmp_start_after_stop");
  if (Stopped()) return;
  AVRtmpPusherImpl pusher;
  const AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  constexpr int kRounds = 50;
  int succeeded = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(pusher.Start(config), 0);
    std::atomic<int32_t> started{1};
    pusher.SetStopReleasedHook([&] {
      std::thread start([&] { started = pusher.Start(config); });
      start.join();
    });
    EXPECT_EQ(pusher.Stop(), 0);
    pusher.SetStopReleasedHook({});
    // A Start that kept the stop flags returns 0 for a file but its writer
    // never runs; only against a hang.
    const int64_t passes = pusher.WriterPasses();
    bool writing = false;
    for (int wait = 0; wait < 2000 && !writing; ++wait) {
      writing = pusher.WriterPasses() > passes;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (started.load() == 0 && writing) ++succeeded;
    EXPECT_EQ(pusher.Stop(), 0);
  }
  EXPECT_EQ(succeeded, kRounds);
}

// Pushes of both media from their own threads, the writer between them, and
// a stop that comes while the pushes still run.
TEST_F(RtmpPusherThreadTest, PushesFromTwoThreadsWhileTheWriterRunsAndStops) {
  MakeScratch("brisko_rtmp_threads");
  if (Stopped()) return;
  CountingCallback callback;
  AVRtmpPusherImpl pusher;
  AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  config.callback = &callback;
  ASSERT_EQ(pusher.Start(config), 0);

  constexpr int kPushes = 150;
  std::atomic<bool> stopped{false};
  std::atomic<int> video_taken{0}, audio_taken{0}, refused_after_stop{0};
  std::thread video([&] {
    std::vector<uint8_t> key = rtmptest::Unit(0x65, 4000);
    std::vector<uint8_t> delta = rtmptest::Unit(0x41, 1500);
    for (int i = 0; i < 2 * kPushes; ++i) {
      const bool was_stopped = stopped.load();
      const AVVideoFrameData frame = rtmptest::VideoRecord(i % 30 == 0 ? key : delta);
      const int32_t queued = pusher.PushVideoFrame(&frame);
      if (queued > 0) ++video_taken;
      if (was_stopped && queued == -1) ++refused_after_stop;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread audio([&] {
    for (int i = 0; i < 2 * kPushes; ++i) {
      const bool was_stopped = stopped.load();
      std::vector<uint8_t> pcm = rtmptest::TonePcm(48000, 2, int64_t{480} * i, 480);
      const AVAudioFrameData frame = rtmptest::AudioRecord(pcm, 48000, 2);
      const int32_t taken = pusher.PushAudioFrame(&frame);
      if (taken == 1920) ++audio_taken;
      if (was_stopped && taken == -1) ++refused_after_stop;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(rtmptest::WaitFor([&] { return video_taken.load() >= kPushes && audio_taken.load() >= kPushes; }));
  EXPECT_EQ(pusher.Stop(), 0);
  stopped = true;
  video.join();
  audio.join();
  EXPECT_GT(pusher.VideoPacketsWritten(), 0);
  EXPECT_GT(pusher.AudioPacketsWritten(), 0);
  EXPECT_GT(refused_after_stop.load(), 0);
  EXPECT_EQ(callback.errors.load(), 0);
}

}  // namespace av_rtmp_pusher_test
}  // namespace brisko
