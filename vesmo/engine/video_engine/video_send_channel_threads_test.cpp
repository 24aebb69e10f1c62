// The send channel with every thread it meets running at once, for
// ThreadSanitizer: a capture thread handing in frames, "VideoEncoderThread"
// encoding them, "VideoPacerThread" sending the packets and the module
// process thread's bitrate updates, while a control thread adds and removes
// overlays, asks for key frames and reconfigures the encoder, across
// StartSend/StopSend cycles. Like the stream, the test calls the facade
// under one send lock; everything behind it runs on the channel's own
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "vesmo/testing/video_send/video_send_fixture.h"

namespace ime {
namespace video_send_channel_threads_test {

using vesmo::test::VideoSendFixture;

constexpr int kPayloadType = 100;
constexpr int kCycles = 3;
// Encoded frames each cycle waits for, and capture and control rounds while
// the channel is stopped in between.
constexpr size_t kFramesPerCycle = 8;
constexpr int kRoundsWhileStopped = 3;
constexpr int kWidth = 320;
constexpr int kHeight = 180;
// The two sizes the control thread switches the codec record between.
constexpr int kSmallWidth = 320;
constexpr int kSmallHeight = 180;
constexpr int kLargeWidth = 640;
constexpr int kLargeHeight = 360;
constexpr int kOverlayWidth = 32;
constexpr int kOverlayHeight = 16;
// Pace of the capture and control threads: frames in distinct
// milliseconds (same-time frames are dropped), and room for the encoder.
constexpr auto kCapturePause = std::chrono::milliseconds(5);
constexpr auto kControlPause = std::chrono::milliseconds(3);
// Only against a hang.
constexpr auto kBound = std::chrono::seconds(60);

class CountingTransport : public vesmo::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const vesmo::PacketOptions&, int64_t) override {
    ++rtp_;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override {
    ++rtcp_;
    return true;
  }
  int64_t rtp() const { return rtp_.load(); }

 private:
  std::atomic<int64_t> rtp_{0};
  std::atomic<int64_t> rtcp_{0};
};

std::vector<uint8_t> I420(int width, int height, uint8_t luma) {
  std::vector<uint8_t> data(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::fill(data.begin(), data.begin() + static_cast<ptrdiff_t>(width) * height, luma);
  return data;
}

OSDParameters PictureOverlay(const char* name, const std::vector<uint8_t>& pixels) {
  OSDParameters params{};
  params.name = name;
  params.enable = 1;
  params.kind = 2;
  params.sizeRatio = 0.25f;
  params.xPosition = 1.0f;
  params.yPosition = 0.0f;
  params.content = pixels.data();
  params.dataLength = static_cast<int32_t>(pixels.size());
  params.pictureWidth = kOverlayWidth;
  params.pictureHeight = kOverlayHeight;
  return params;
}

OSDParameters TextOverlay(const char* name) {
  OSDParameters params{};
  params.name = name;
  params.enable = 1;
  params.kind = 0;
  params.sizeRatio = 0.5f;
  params.xPosition = -0.5f;
  params.yPosition = 1.0f;
  params.content = "clock";
  params.value1 = 12;
  params.value2 = 2;
  return params;
}

OSDParameters Removal(const char* name) {
  OSDParameters params{};
  params.name = name;
  params.enable = 0;
  return params;
}

TEST(VideoSendChannelThreadsTest, CaptureEncoderPacerAndControlThreadsAcrossStartStopCycles) {
  CountingTransport transport;
  VideoSendFixture fixture;
  fixture.SetSendTransport(&transport);
  std::mutex encoded_mutex;
  std::condition_variable encoded_cv;
  fixture.SetEncodedFrameCallback([&](const VideoSendFixture::EncodedFrameRecord&) {
    std::lock_guard<std::mutex> lock(encoded_mutex);
    encoded_cv.notify_all();
  });
  WebRTCVideoSendChannelAPI* channel = fixture.CreateSendChannel(kPayloadType, "camera video");
  ASSERT_NE(channel, nullptr);
  // The stream's send lock: every call into the facade holds it.
  std::recursive_mutex send_lock;
  {
    std::lock_guard<std::recursive_mutex> lock(send_lock);
    ASSERT_EQ(channel->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, kWidth, kHeight)),
              0);
    const NackFecMode nack{1, 0, -1, -1};
    ASSERT_EQ(channel->SetSendNACKFECMode(nack), 0);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> frames_fed{0};
  std::atomic<int> control_rounds{0};
  std::thread capture([&] {
    const std::vector<uint8_t> dark = I420(kWidth, kHeight, 60);
    const std::vector<uint8_t> light = I420(kWidth, kHeight, 190);
    vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
    for (uint32_t i = 0; !stop; ++i) {
      {
        std::lock_guard<std::recursive_mutex> lock(send_lock);
        channel->IncomingRawFrame((i % 2 ? dark : light).data(), i * 3000, clock->TimeInMilliseconds(), 0, kWidth,
                                  0.0, kHeight, WebRTCVideoSendChannelAPI::kFormatI420);
      }
      ++frames_fed;
      std::this_thread::sleep_for(kCapturePause);
    }
  });
  std::thread control([&] {
    const std::vector<uint8_t> logo = I420(kOverlayWidth, kOverlayHeight, 235);
    const OSDParameters picture = PictureOverlay("logo", logo);
    const OSDParameters text = TextOverlay("time");
    const OSDParameters remove_picture = Removal("logo");
    const OSDParameters remove_text = Removal("time");
    for (int round = 0; !stop; ++round) {
      {
        std::lock_guard<std::recursive_mutex> lock(send_lock);
        switch (round % 6) {
          case 0:
            channel->SetSendOSDParameters(&picture);
            break;
          case 1:
            channel->SetSendOSDParameters(&text);
            break;
          case 2:
            channel->SetSendIntraFrameRequest();
            break;
          case 3:
            channel->SetSendOSDParameters(&remove_picture);
            break;
          case 4:
            channel->SetSendOSDParameters(&remove_text);
            break;
          default: {
            const bool large = (round / 6) % 2 == 0;
            channel->SetSendCodecPayload(kPayloadType,
                                         VideoSendFixture::MakeCodec(kPayloadType, large ? kLargeWidth : kSmallWidth,
                                                                     large ? kLargeHeight : kSmallHeight));
            break;
          }
        }
      }
      ++control_rounds;
      std::this_thread::sleep_for(kControlPause);
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const size_t encoded_before = fixture.encoded_frame_count();
    const int64_t packets_before = transport.rtp();
    {
      std::lock_guard<std::recursive_mutex> lock(send_lock);
      EXPECT_EQ(channel->StartSend(), 0);
    }
    {
      std::unique_lock<std::mutex> lock(encoded_mutex);
      encoded_cv.wait_until(lock, deadline,
                            [&] { return fixture.encoded_frame_count() >= encoded_before + kFramesPerCycle; });
    }
    EXPECT_GE(fixture.encoded_frame_count(), encoded_before + kFramesPerCycle);
    // The pacer thread sends on its own schedule; on a loaded machine it may
    // not have run yet when the encoder is done, and the stop drops its queue.
    while (transport.rtp() <= packets_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kControlPause);
    }
    {
      std::lock_guard<std::recursive_mutex> lock(send_lock);
      EXPECT_EQ(channel->StopSend(), 0);
      EXPECT_EQ(channel->send_channel()->SendState(), WebRTCVideoSendChannel::kStateStopped);
    }
    EXPECT_GT(transport.rtp(), packets_before);
    // Frames and control calls go on while the channel is stopped.
    const int fed = frames_fed;
    const int rounds = control_rounds;
    while ((frames_fed < fed + kRoundsWhileStopped || control_rounds < rounds + kRoundsWhileStopped) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kCapturePause);
    }
  }
  stop = true;
  capture.join();
  control.join();
  fixture.DeleteSendChannel();
  fixture.SetSendTransport(nullptr);
}

}  // namespace video_send_channel_threads_test
}  // namespace ime
