// A video stream's receive channels under the SDK's threads: one channel
// keeps rendering (and so samples its statistics under the channel map lock)
// while other threads create, start, stop and delete channels and register
// callbacks; and a StopRecv racing a DeleteRecvChannel of the same channel.
// The pictures come from a second stream's send channel in the same process.
// These tests prove their point under ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/video_stream_sdk.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/testing/log_capture.h"

namespace corandel::engine_test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr uint8_t kFrameRate = 30;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFrameRate);
constexpr uint8_t kPayloadType = 96;
constexpr int kSdkThreads = 3;
// Rendered frames of the long-lived channel before the churn ends: at 30
// frames a second, past the first statistics sample (5000 ms) with room.
constexpr int kFramesToRender = 200;
// Only bounds a broken run; nothing is measured against it.
constexpr auto kBound = std::chrono::seconds(120);

struct RenderCounter {
  std::atomic<int> frames{0};
  std::atomic<int> first{0};
  std::atomic<int> second{0};
};

void RenderFirst(void* user, const ime::VideoRenderFrame* frame) {
  auto* counter = static_cast<RenderCounter*>(user);
  if (frame->width == kWidth && frame->height == kHeight) ++counter->frames;
  ++counter->first;
}
void RenderSecond(void* user, const ime::VideoRenderFrame* frame) {
  auto* counter = static_cast<RenderCounter*>(user);
  if (frame->width == kWidth && frame->height == kHeight) ++counter->frames;
  ++counter->second;
}

// A moving picture: a luma ramp that drifts and chroma that changes slowly.
std::vector<uint8_t> MakePicture(int index) {
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) picture[y * kWidth + x] = static_cast<uint8_t>((x + y + 3 * index) & 0xFF);
  std::fill(picture.begin() + kWidth * kHeight, picture.end(), static_cast<uint8_t>(96 + index % 64));
  return picture;
}

// A sender stream whose packets reach the receiver stream's listed channels,
// and the receiver's RTCP back, fed pictures in real time by a thread.
class VideoStreamThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = std::make_unique<ime::WebRTCVideoStream>(1);
    receiver_ = std::make_unique<ime::WebRTCVideoStream>(1);
    sender_out_.SetRtpHandler([this](const uint8_t* packet, size_t length) {
      gate_.Pass([&] {
        for (int32_t id : Targets()) receiver_->IncomingRTP(id, packet, length, -1);
      });
    });
    sender_out_.SetRtcpHandler(
        [this](const uint8_t* packet, size_t length) { gate_.Pass([&] { receiver_->IncomingRTCP(packet, length); }); });
    receiver_out_.SetRtcpHandler(
        [this](const uint8_t* packet, size_t length) { gate_.Pass([&] { sender_->IncomingRTCP(packet, length); }); });
    sender_out_.RegisterWith(sender_.get());
    receiver_out_.RegisterWith(receiver_.get());

    SendSetup send;
    send.payload_type = kPayloadType;
    send.codec = StreamH264Codec(kPayloadType, kWidth, kHeight, kFrameRate);
    ASSERT_NE(SetUpSendChannel(sender_.get(), send), nullptr);
    for (int i = 0; i < 8; ++i) pictures_.push_back(MakePicture(i));
    feeder_ = std::thread([this] { Feed(); });
  }

  void TearDown() override {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    gate_.Close();
    receiver_.reset();
    sender_.reset();
  }

  RecvSetup Recv() const {
    RecvSetup recv;
    recv.payload_type = kPayloadType;
    recv.codec = StreamH264Codec(kPayloadType, kWidth, kHeight, kFrameRate);
    return recv;
  }

  void AddTarget(int32_t id) {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    targets_.push_back(id);
  }
  void RemoveTarget(int32_t id) {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    targets_.erase(std::remove(targets_.begin(), targets_.end(), id), targets_.end());
  }
  std::vector<int32_t> Targets() {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    return targets_;
  }

  // Asks the sender for a key frame, so a channel that starts late soon
  // has a picture to decode.
  void Feed() {
    vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
    auto due = std::chrono::steady_clock::now();
    for (uint32_t i = 0; feeding_; ++i) {
      const std::vector<uint8_t>& picture = pictures_[i % pictures_.size()];
      sender_->IncomingCaptureData(picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight, 0,
                                   i * (90000 / kFrameRate), clock->TimeInMilliseconds(), 0, 0.0);
      due += kFrameInterval;
      std::this_thread::sleep_until(due);
    }
  }

  Gate gate_;
  PacketSink sender_out_;
  PacketSink receiver_out_;
  std::unique_ptr<ime::WebRTCVideoStream> sender_;
  std::unique_ptr<ime::WebRTCVideoStream> receiver_;
  std::mutex targets_mutex_;
  std::vector<int32_t> targets_;
  std::vector<std::vector<uint8_t>> pictures_;
  std::atomic<bool> feeding_{true};
  std::thread feeder_;
};

// The long-lived channel renders on its own thread, and each frame it
// renders may take a statistics sample that reads every channel under the
// channel map lock; meanwhile three SDK threads churn channels of their own
// and swap the long-lived channel's callback under the writing lock.
TEST_F(VideoStreamThreadsTest, RenderingSamplesWhileThreeSdkThreadsCreateStopAndDeleteChannels) {
  vesmo::test::LogCapture log(vesmo::LS_INFO);
  RecvSetup setup = Recv();
  setup.channel_name = "long lived";
  const int32_t long_lived = SetUpRecvChannel(receiver_.get(), setup);
  ASSERT_GE(long_lived, 0);
  RenderCounter counter;
  ASSERT_EQ(receiver_->RegisterRenderFrameCallbak(long_lived, &RenderFirst, &counter), 0);
  receiver_->StartRecv(long_lived);
  AddTarget(long_lived);

  std::atomic<bool> churning{true};
  std::atomic<int> cycles{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> sdk;
  for (int t = 0; t < kSdkThreads; ++t) {
    sdk.emplace_back([&, t] {
      RenderCounter own;
      RecvSetup churned = Recv();
      churned.render_direct = t == 0;  // one thread's channels render on their decoding thread
      for (int n = 0; churning; ++n) {
        const int32_t id = SetUpRecvChannel(receiver_.get(), churned);
        if (id < 0) {
          ++failures;
          continue;
        }
        if (receiver_->RegisterRenderFrameCallbak(id, &RenderFirst, &own) != 0) ++failures;
        receiver_->StartRecv(id);
        AddTarget(id);
        receiver_->RequestRemoteKeyFrame(id);
        // The long-lived channel's pair is swapped while it renders.
        receiver_->RegisterRenderFrameCallbak(long_lived, n % 2 ? &RenderFirst : &RenderSecond, &counter);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * t));
        receiver_->RegisterRenderFrameCallbak(id, &RenderSecond, &own);
        ime::VideoQOSStatistics statistics{};
        receiver_->GetVideoRecvQOSStatistics(id, &statistics);
        receiver_->StopRecv(id);
        RemoveTarget(id);
        if (receiver_->DeleteRecvChannel(id) != 0) ++failures;
        ++cycles;
      }
    });
  }

  const auto bound = std::chrono::steady_clock::now() + kBound;
  while ((counter.frames < kFramesToRender || cycles < 3 * kSdkThreads) && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  churning = false;
  for (std::thread& thread : sdk) thread.join();

  EXPECT_GE(counter.frames, kFramesToRender);
  EXPECT_GT(counter.first, 0);
  EXPECT_GT(counter.second, 0);
  EXPECT_GE(cycles, 3 * kSdkThreads);
  EXPECT_EQ(failures, 0);

  // The stream's end logs the series the rendering samples filled: at least
  // one sample of the long-lived channel was taken while the churn ran.
  TearDown();
  bool sampled = false;
  for (const std::string& line : log.messages())
    if (line.find("V-DumpRecvInfo(long lived)") != std::string::npos) sampled = true;
  EXPECT_TRUE(sampled);
}

// StopRecv stops the channel outside the map lock; a DeleteRecvChannel from
// another thread in that moment must not free the channel under it.
TEST_F(VideoStreamThreadsTest, StopRecvRacingDeleteRecvChannelLeavesNothingFreedInUse) {
  constexpr int kRounds = 12;
  RenderCounter counter;
  for (int round = 0; round < kRounds; ++round) {
    const int32_t id = SetUpRecvChannel(receiver_.get(), Recv());
    ASSERT_GE(id, 0);
    ASSERT_EQ(receiver_->RegisterRenderFrameCallbak(id, &RenderFirst, &counter), 0);
    receiver_->StartRecv(id);
    AddTarget(id);
    receiver_->RequestRemoteKeyFrame(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    std::mutex mutex;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    auto wait_for_go = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++ready;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
    };
    int32_t deleted = -2;
    std::thread stopper([&] {
      wait_for_go();
      receiver_->StopRecv(id);
    });
    std::thread deleter([&] {
      wait_for_go();
      deleted = receiver_->DeleteRecvChannel(id);
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return ready == 2; });
      go = true;
      cv.notify_all();
    }
    stopper.join();
    deleter.join();
    RemoveTarget(id);
    EXPECT_EQ(deleted, 0) << "round " << round;
    EXPECT_EQ(receiver_->recv_channel(id), nullptr) << "round " << round;
  }
}

}  // namespace
}  // namespace corandel::engine_test
