// The pusher with the library's publisher against nginx's RTMP module: a
// server that goes away and comes back on the same port gets one reconnect
// and a new recording of the same stream.

#include "mervo/modules/sink/rtmp/rtmp_pusher.h"

#include "brisko/record/record_test_packets.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/rtmp/rtmp_test_support.h"
#include "tests/support/nginx_rtmp_server.h"
#include "tests/support/rtmp_dispatch_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::linesWith;
using testing::MediaLogCapture;
using testing::waitForLines;
using testsupport::NginxRtmpServer;
using testsupport::RtmpDispatchService;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// One block is 480 samples for each of the two channels, 1920 bytes in all.
constexpr int kTickMs = 10;           // one PCM block
constexpr int kTicksPerFrame = 3;     // about 30 frames a second
// At 30 ms a frame, a key frame comes every 900 ms, which bounds how long a new connection waits
// for a picture it can start from.
constexpr int kKeyInterval = 30;      // frames
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kRecordingBytes = 20000;  // well past the FLV header

// Real-time H.264 (libx264, key frames with their SPS and PPS) and a tone,
// pushed the way the RTMP sink pushes them.
class Feeder {
 public:
  explicit Feeder(RtmpPusher& pusher) : pusher_(pusher), thread_([this] { run(); }) {}
  // The flag goes first, or the join would never return. The feeder holds a plain reference, so it
  // has to end before the pusher does.
  ~Feeder() {
    running_ = false;
    thread_.join();
  }
  int framesPushed() const { return frames_.load(); }

 private:
  void run() {
    brisko::testpackets::H264Packets encoder(kWidth, kHeight);
    // Nothing is pushed then, audio included, and the test fails on its wait for the first
    // recording.
    if (!encoder.ok()) return;
    std::vector<int16_t> pcm(static_cast<size_t>(kSampleRate / 1000 * kTickMs * kChannels));
    int64_t sample = 0;
    int tick = 0;
    // Each wake-up is reckoned from the one before, not from the present time, so time spent
    // encoding does not slow the stream.
    auto next = std::chrono::steady_clock::now();
    while (running_.load()) {
      // The sample count runs on across blocks, which keeps the tone free of jumps at their
      // borders.
      for (size_t i = 0; i < pcm.size(); i += kChannels, ++sample) {
        const auto value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * sample / kSampleRate));
        pcm[i] = value;
        pcm[i + 1] = value;
      }
      brisko::AVAudioFrameData audio;
      audio.data = reinterpret_cast<uint8_t*>(pcm.data());
      audio.size = static_cast<int32_t>(pcm.size() * sizeof(int16_t));
      audio.sample_rate = kSampleRate;
      audio.channels = kChannels;
      pusher_.pushAudio(&audio);
      if (tick % kTicksPerFrame == 0) {
        const int frame = tick / kTicksPerFrame;
        // Tick 0 gives frame 0, a key frame. The pusher is likely still connecting then and keeps
        // units only from a key unit on, so a start with any other frame would be dropped.
        for (const auto& packet : encoder.Next(frame * 3000, frame % kKeyInterval == 0)) {
          brisko::AVVideoFrameData video;
          video.data = packet->data;
          video.size = packet->size;
          video.type = brisko::kAVFrameH264;
          pusher_.pushVideo(&video);
          // Counts packets handed over, including those the pusher holds or drops while it
          // connects.
          ++frames_;
        }
      }
      ++tick;
      next += std::chrono::milliseconds(kTickMs);
      std::this_thread::sleep_until(next);
    }
  }

  RtmpPusher& pusher_;
  std::atomic<bool> running_{true};
  std::atomic<int> frames_{0};
  // Declared last so that it starts last: run() reads the flag and the counter at once, and both
  // must exist by then.
  std::thread thread_;
};

TEST(RtmpPusherNginxTest, ServerKilledAndRestartedGetsOneReconnectAndANewRecording) {
  CORANDEL_SKIP_WITHOUT_NGINX_RTMP();
  // The cache is one instance for the whole process; entries left by an earlier test must not
  // shape the dispatch requests of this one.
  NqRTCSignatureCache::instance().clearForTesting();
  auto nginx = NginxRtmpServer::Start();
  RtmpDispatchService::Settings settings;
  // The dispatch service hands out this port, so nginx has to be up before it.
  settings.rtmpPort = nginx->Port();
  auto dispatch = RtmpDispatchService::Start(settings);

  RtmpSinkConfig config;
  config.dispatch_url = dispatch->DispatchUrl();
  config.app_key = settings.appKey;
  config.token = settings.token;
  config.local_user_id = "me";
  config.room_id = "R";

  MediaLogCapture logs;
  // Atomic because the first publisher is made on this thread, inside the constructor, and the
  // next on the reconnect thread.
  std::atomic<int> publishers{0};
  RtmpPusher::Hooks hooks;
  hooks.create_publisher = [&] {
    ++publishers;
    return brisko::CreateAVRtmpPusher();
  };
  // The constructor starts connecting at once, so the log capture and the hooks come before it. A
  // big camera stream keeps the plain user id as its name, which with room R gives the recording
  // R-U.
  auto pusher = std::make_unique<RtmpPusher>(config, "U", RtmpPusher::kVideoTypeCameraBig, hooks);
  {
    Feeder feeder(*pusher);
    const auto first = nginx->WaitForRecording("R-U", 1, kRecordingBytes);
    ASSERT_FALSE(first.empty()) << nginx->ErrorLog();

    nginx->Kill();
    // Waits until the drop is noticed while the server is still down, so that the reconnect
    // belongs to this outage.
    ASSERT_TRUE(waitForLines("RtmpPusher::OnError kDisconnected", 1));
    nginx->Restart();
    const auto second = nginx->WaitForRecording("R-U", 2, kRecordingBytes);
    ASSERT_FALSE(second.empty()) << nginx->ErrorLog();
    EXPECT_NE(second, first);
    EXPECT_GT(feeder.framesPushed(), 0);
  }
  // Joins the reconnect and connection threads, so the counts below are final. The feeder has
  // already ended with its scope.
  pusher.reset();
  EXPECT_EQ(linesWith("RtmpPusher::OnError kDisconnected"), 1u);
  // Attempts that fail while the server is down start the same publisher again after a delay, so
  // they do not add to this count.
  EXPECT_EQ(publishers.load(), 2);  // the first and the one of the reconnect
  EXPECT_EQ(linesWith("<RTMPLOG>rtmp connect success... url:" + dispatch->ExpectedRtmpUrl("R", "U")), 2u);
  EXPECT_EQ(nginx->Recordings("R-U").size(), 2u);
}

}  // namespace
}  // namespace mervo
