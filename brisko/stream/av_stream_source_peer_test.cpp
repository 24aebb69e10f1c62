// The stream source on inputs the ffmpeg tool makes (VP8, MP3, H.265, AAC
// at 44.1 kHz), and on RTMP streams that ffmpeg publishes to nginx: the
// key-frame watch, the restart flag, a server that dies, Stop during a read
// that waits for the network.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/rtmp/rtmp_test_support.h"
#include "brisko/stream/av_stream_source_impl.h"
#include "brisko/stream/stream_source_test_support.h"
#include "tests/support/nginx_rtmp_server.h"
#include "tests/support/program.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;
using streamtest::RecordingCallback;

constexpr char kMarker[] = "#mervoExt=";

class StreamSourceFfmpegPeerTest : public streamtest::StreamMediaTest {
 protected:
  void SetUp() override {
    StreamMediaTest::SetUp();
    if (!testsupport::programOnPath("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  }
  AVStreamSourceConfig Config(const std::string& url) {
    url_ = url;
    AVStreamSourceConfig config;
    config.url = url_.c_str();
    config.callback = &callback_;
    return config;
  }

  std::string url_;
  RecordingCallback callback_;
};

TEST_F(StreamSourceFfmpegPeerTest, Vp8OnlyInputDoesNotStart) {
  if (Stopped()) return;
  const std::string vp8 = Make(streamtest::Input::kVp8Only);
  ASSERT_FALSE(vp8.empty());
  AVLogCapture log;
  AVStreamSourceImpl source;
  EXPECT_EQ(source.Start(Config(vp8)), 1);
  EXPECT_EQ(log.Count(kLogError, "AVStreamSourceImpl::Start failed,video codec is not H.264 or H.265 !\n"), 1);
  EXPECT_EQ(callback_.video_ready.load(), 0);
  EXPECT_EQ(source.Stop(), 1) << "a failed start leaves the source idle";
}

TEST_F(StreamSourceFfmpegPeerTest, Mp3AudioLeavesVideoWorkingAndRefusesAudioDecoding) {
  if (Stopped()) return;
  const std::string file = Make(streamtest::Input::kH264Mp3);
  ASSERT_FALSE(file.empty());
  AVLogCapture log;
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(file)), 0);
  EXPECT_EQ(log.Count(kLogWarning, "AVStreamSourceImpl::Start detect audio codec is not AAC , not support now !\n"),
            1);
  EXPECT_EQ(source.EnableAudioDecode(true), 1);
  EXPECT_EQ(log.Count(kLogInfo, "EnableAudioDecode failed, audio codec is not AAC"), 1);
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  EXPECT_EQ(callback_.VideoCount(), 50u);  // 2 s at 25 fps
  EXPECT_TRUE(callback_.Audio().empty());
  EXPECT_EQ(callback_.audio_ready.load(), 0);
  EXPECT_EQ(callback_.video_ready.load(), 1);
  EXPECT_EQ(source.Stop(), 0);
}

TEST_F(StreamSourceFfmpegPeerTest, H265UnitsArriveInAnnexBFromAKeyFrame) {
  if (Stopped()) return;
  const std::string file = Make(streamtest::Input::kH265Aac);
  ASSERT_FALSE(file.empty());
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(file)), 0);
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  source.Stop();
  const std::vector<streamtest::Unit> units = callback_.Video();
  ASSERT_EQ(units.size(), 50u);
  const std::vector<int> first = streamtest::NalTypes(units[0].bytes, true);
  EXPECT_NE(std::find(first.begin(), first.end(), 32), first.end()) << "VPS in band";
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](int type) { return type >= 16 && type <= 21; }))
      << "an IRAP picture";
  for (const streamtest::Unit& unit : units) {
    EXPECT_TRUE(streamtest::StartsWithStartCode(unit.bytes));
    EXPECT_EQ(unit.type, kAVFrameH265);
  }
  EXPECT_FALSE(callback_.Audio().empty());
}

TEST_F(StreamSourceFfmpegPeerTest, AdtsOf44100HzAacCarriesItsRateAndDecodesAtIt) {
  if (Stopped()) return;
  streamtest::MediaSpec three_seconds;
  three_seconds.seconds = 3;
  const std::string file = Make(streamtest::Input::kAac44k, three_seconds);
  ASSERT_FALSE(file.empty());
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(file)), 0);
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  source.Stop();
  const std::vector<streamtest::AudioUnit> frames = callback_.Audio();
  ASSERT_GT(frames.size(), 100u);
  const std::filesystem::path adts = dir_ / "out.aac";
  {
    std::ofstream out(adts, std::ios::binary);
    for (const streamtest::AudioUnit& frame : frames) {
      EXPECT_EQ((frame.bytes[2] >> 2) & 15, 4) << "sampling index of 44100 Hz";
      out.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
    }
  }
  const auto probed = testsupport::probeEntries(adts, "stream=codec_name,sample_rate,channels", dir_ / "probe.log");
  EXPECT_EQ(probed.count("codec_name") ? probed.at("codec_name") : "", "aac");
  EXPECT_EQ(probed.count("sample_rate") ? probed.at("sample_rate") : "", "44100");
  EXPECT_EQ(probed.count("channels") ? probed.at("channels") : "", "2");
  // ffmpeg's decode at the stream's own rate: 3 s with the 440 Hz tone on
  // the left.
  const std::filesystem::path pcm = dir_ / "out.s16";
  ASSERT_TRUE(Ffmpeg({"-f", "aac", "-i", adts.string(), "-f", "s16le", "-ac", "2", pcm.string()}));
  const std::vector<int16_t> stereo = recordtest::ReadPcm16(pcm);
  std::vector<int16_t> heard;
  for (size_t i = 0; i < stereo.size(); i += 2) heard.push_back(stereo[i]);
  EXPECT_NEAR(static_cast<double>(heard.size()) / 44100.0, 3.0, 0.1);
  EXPECT_GE(rtmptest::ToneCorrelation(heard, 44100, 440.0, 4410, 44100), 0.95);
}

// ---- over nginx ----

// At the end of a file the decoder delivers the pictures its threads and
// reordering still hold before the end-of-stream event: from the second
// key frame on (the first group may begin before the decoder was ready),
// every picture equals ffmpeg's decode of the file, the last ones included.
TEST_F(StreamSourceFfmpegPeerTest, EndOfFileDeliversEveryPictureBeforeItsEvent) {
  if (Stopped()) return;
  streamtest::MediaSpec spec;
  spec.seconds = 4;  // key frames at pictures 0 and 50
  const std::filesystem::path file = Make(streamtest::Input::kH264Aac, spec);
  ASSERT_FALSE(file.empty());
  std::string log_text;
  const std::vector<streamtest::FrameHash> reference = streamtest::FfmpegFrameMd5(file, &log_text);
  ASSERT_EQ(reference.size(), 100u) << log_text;
  streamtest::CollectingCallback callback;
  // At the file's own pace, so the decoder's queue never overflows.
  url_ = file.string() + kMarker + "enable_rate_emu:1";
  AVStreamSourceConfig config;
  config.url = url_.c_str();
  config.callback = &callback;
  config.enable_video_decode = true;
  config.enable_audio_decode = false;
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(config), 0);
  ASSERT_TRUE(streamtest::WaitFor([&] { return !callback.Events().empty(); }));
  // Taken as the event arrives: the drain came first.
  const std::vector<streamtest::CollectingCallback::Video> pictures = callback.Pictures();
  EXPECT_EQ(callback.Events(), std::vector<int32_t>{AVStreamSourceCallback::kEndOfStream});
  const size_t tail = reference.size() - 50;
  ASSERT_GE(pictures.size(), tail);
  for (size_t i = 0; i < tail; ++i) {
    SCOPED_TRACE("picture " + std::to_string(50 + i));
    EXPECT_EQ(pictures[pictures.size() - tail + i].md5, reference[50 + i].md5);
  }
  EXPECT_EQ(source.Stop(), 0);
}

class StreamSourceNginxPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override {
    CORANDEL_SKIP_WITHOUT_NGINX_RTMP();
    MakeScratch("brisko_stream_nginx", {"ffmpeg"});
    if (Stopped()) return;
    nginx_ = testsupport::NginxRtmpServer::Start();
  }
  void TearDown() override {
    if (publisher_ != nullptr && publisher_->running()) {
      ::kill(publisher_->pid(), SIGCONT);
    }
    publisher_.reset();
    if (HasFailure() && nginx_ != nullptr) std::fprintf(stderr, "nginx:\n%s\n", nginx_->ErrorLog().c_str());
    nginx_.reset();
    ScratchTest::TearDown();
  }

  // 20 s of H.264 (with B-frames) + AAC.
  std::string LongStream() {
    streamtest::MediaSpec spec;
    spec.seconds = 20;
    std::string log;
    const std::string path = streamtest::MakeInput(dir_, streamtest::Input::kH264Aac, spec, &log).string();
    EXPECT_FALSE(path.empty()) << log;
    return path;
  }
  // ffmpeg publishes the file in real time; the source then plays it.
  bool Publish(const std::string& file, const std::string& stream) {
    publisher_ = testsupport::BackgroundProgram::start(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-i", file, "-c", "copy", "-f", "flv",
         nginx_->Url(stream)},
        dir_ / "publisher.log");
    return publisher_ != nullptr;
  }
  // Starts the source on the stream once nginx has it (a play before the
  // publish can find no stream information yet).
  bool StartOn(AVStreamSourceImpl& source, const std::string& url) {
    url_ = url;
    AVStreamSourceConfig config;
    config.url = url_.c_str();
    config.callback = &callback_;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (source.Start(config) == 0) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Until the read loop has read nothing new for half a second.
  bool WaitQuiet(AVStreamSourceImpl& source) {
    int64_t read = -1;
    return streamtest::WaitFor([&] {
      const int64_t now = source.PacketsRead();
      const bool still = now == read;
      read = now;
      std::this_thread::sleep_for(500ms);
      return still && now == source.PacketsRead();
    });
  }
  bool WaitUnits(size_t count) {
    return streamtest::WaitFor([&] { return callback_.VideoCount() >= count; });
  }

  std::unique_ptr<testsupport::NginxRtmpServer> nginx_;
  std::unique_ptr<testsupport::BackgroundProgram> publisher_;
  std::string url_;
  RecordingCallback callback_;
};

TEST_F(StreamSourceNginxPeerTest, KeyFrameIntervalsWithinTwoPassAndAJumpRestarts) {
  if (Stopped()) return;
  // 50 fps, so the watch has seen intervals of 50 by the time it plays.
  streamtest::MediaSpec spec;
  spec.fps = 50;
  struct Row {
    const char* name;
    std::vector<int> intervals;  // empty: two encodes (-g 50, -g 60) joined
    const char* restart_line;    // null: the stream passes
  };
  const Row rows[] = {
      {"50 50 51 52", {50, 50, 50, 50, 51, 52}, nullptr},
      {"50 then 52", {50, 50, 50, 50, 52, 52}, nullptr},
      {"50 then 53", {50, 50, 50, 50, 53, 53}, "video I frame interval sudden change from 50 to 53 , so restart..., url:"},
      {"50 then 60 (two encodes joined)", {}, "video I frame interval sudden change from 50 to 60 , so restart..., url:"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    callback_.Clear();
    std::string log_text;
    const std::string stream = "gop" + std::to_string(n++);
    const std::string file =
        row.intervals.empty()
            ? streamtest::MakeInput(dir_, streamtest::Input::kGopChange, spec, &log_text).string()
            : streamtest::MakeKeyIntervals(dir_, row.intervals, stream + ".flv", spec, &log_text).string();
    ASSERT_FALSE(file.empty()) << log_text;
    ASSERT_TRUE(Publish(file, stream));
    AVLogCapture log;
    AVStreamSourceImpl source;
    ASSERT_TRUE(StartOn(source, nginx_->Url(stream)));
    if (row.restart_line != nullptr) {
      EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kRestartNeeded);
      EXPECT_EQ(log.Count(kLogWarning, row.restart_line), 1);
    } else {
      // The whole stream passes without a restart.
      EXPECT_TRUE(streamtest::WaitFor([&] { return !publisher_->running(); }));
      EXPECT_TRUE(WaitQuiet(source));
      // Frames up to the last key frame and past it have arrived.
      int last_key = 0;
      for (int interval : row.intervals) last_key += interval;
      EXPECT_GE(callback_.VideoCount(), static_cast<size_t>(last_key - 50));
      const std::vector<int32_t> events = callback_.Events();
      EXPECT_EQ(std::count(events.begin(), events.end(), AVStreamSourceCallback::kRestartNeeded), 0);
      EXPECT_EQ(log.Count(kLogWarning, "sudden change"), 0);
    }
    EXPECT_EQ(source.Stop(), 0);
    publisher_->stop();
  }
}

TEST_F(StreamSourceNginxPeerTest, DecoderReferenceErrorRestartsAnRtmpRead) {
  if (Stopped()) return;
  const std::string file = LongStream();
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(Publish(file, "errors"));
  AVLogCapture log;
  AVStreamSourceImpl source;
  ASSERT_TRUE(StartOn(source, nginx_->Url("errors")));
  ASSERT_TRUE(WaitUnits(10));
  EXPECT_TRUE(callback_.Events().empty());
  // Joined in the middle of a group of pictures: what came before its key
  // frame was dropped.
  const std::vector<int> first = streamtest::NalTypes(callback_.Video().front().bytes, false);
  EXPECT_NE(std::find(first.begin(), first.end(), 5), first.end()) << "the first unit is a key frame";
  EXPECT_EQ(log.Count(kLogWarning, "frames before found I frame, url:rtmp://127.0.0.1:"), 1);
  // The line an H.264 decoder logs from its codec context.
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  av_log(context, AV_LOG_ERROR, "number of reference frames (0+5) exceeds max (4; probably corrupt input), "
                                "discarding one; reference count overflow\n");
  avcodec_free_context(&context);
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kRestartNeeded);
  EXPECT_EQ(log.Count(kLogWarning, "get error should restart rtmp://127.0.0.1:"), 1);
  EXPECT_EQ(source.Stop(), 0);
}

TEST_F(StreamSourceNginxPeerTest, ServerThatDiesEndsTheReadWithAReadError) {
  if (Stopped()) return;
  const std::string file = LongStream();
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(Publish(file, "dies"));
  AVLogCapture log;
  AVStreamSourceImpl source;
  ASSERT_TRUE(StartOn(source, nginx_->Url("dies")));
  ASSERT_TRUE(WaitUnits(10));
  nginx_->Kill();
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kReadError);
  EXPECT_EQ(callback_.Events().size(), 1u);
  EXPECT_EQ(source.Stop(), 0);
}

TEST_F(StreamSourceNginxPeerTest, StopReturnsWhileAReadWaitsForTheNetwork) {
  if (Stopped()) return;
  const std::string file = LongStream();
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(Publish(file, "stalls"));
  AVStreamSourceImpl source;
  // A read time-out of ten minutes: only the stop ends the wait.
  ASSERT_TRUE(StartOn(source, nginx_->Url("stalls") + kMarker + "rw_timeout:600000000"));
  ASSERT_TRUE(WaitUnits(10));
  ASSERT_EQ(::kill(publisher_->pid(), SIGSTOP), 0);
  // The read loop has taken all there was and waits.
  ASSERT_TRUE(WaitQuiet(source));
  auto stopped = std::async(std::launch::async, [&] { return source.Stop(); });
  ASSERT_EQ(stopped.wait_for(streamtest::kHangBound), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_TRUE(callback_.Events().empty()) << "a stopped read sends no event";
  ::kill(publisher_->pid(), SIGCONT);
}

}  // namespace
}  // namespace brisko
