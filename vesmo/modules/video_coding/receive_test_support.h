// Test helpers of the jitter buffer and receiver tests: packets of a plain
// codec, events that a test steps or watches, and recording senders.
#ifndef VESMO_MODULES_VIDEO_CODING_RECEIVE_TEST_SUPPORT_H_
#define VESMO_MODULES_VIDEO_CODING_RECEIVE_TEST_SUPPORT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {
namespace test {

inline constexpr uint8_t kTestPayload[1500] = {1, 2, 3, 4, 5, 6, 7, 8};

// A packet of a plain codec: complete when it is first and marked.
inline VCMPacket Packet(uint16_t seq, uint32_t timestamp, FrameType type, bool first, bool marker,
                        size_t size = 100) {
  VCMPacket packet(size > 0 ? kTestPayload : nullptr, size, seq, timestamp, marker);
  packet.frameType = size > 0 ? type : kEmptyFrame;
  packet.isFirstPacket = first;
  // The header record's default codec would give the packet VP8 picture ids.
  packet.video_header.codec = kVideoCodecGeneric;
  return packet;
}
inline VCMPacket Key(uint16_t seq, uint32_t ts, bool first = true, bool marker = true) {
  return Packet(seq, ts, kVideoFrameKey, first, marker);
}
inline VCMPacket Delta(uint16_t seq, uint32_t ts, bool first = true, bool marker = true) {
  return Packet(seq, ts, kVideoFrameDelta, first, marker);
}

class RecordingNackSender : public NackSender {
 public:
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    sent.insert(sent.end(), sequence_numbers.begin(), sequence_numbers.end());
  }
  std::vector<uint16_t> sent;
};

class CountingKeyFrameRequestSender : public KeyFrameRequestSender {
 public:
  void RequestKeyFrame() override { ++requests; }
  int requests = 0;
};

// A real event that also tells when a thread has started waiting on it.
class WatchedEvent : public EventWrapper {
 public:
  bool Set() override { return event_->Set(); }
  EventTypeWrapper Wait(unsigned long max_time_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++waits_;
    }
    cond_.notify_all();
    return event_->Wait(max_time_ms);
  }
  void AwaitWaiter() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return waits_ > 0; });
  }

 private:
  std::unique_ptr<EventWrapper> event_ = EventWrapper::Create();
  std::mutex mutex_;
  std::condition_variable cond_;
  int waits_ = 0;
};

// For one thread: a wait that is not already signalled moves the clock on by
// its whole time and times out.
class ClockEvent : public EventWrapper {
 public:
  explicit ClockEvent(SimulatedClock* clock) : clock_(clock) {}
  bool Set() override {
    signaled_ = true;
    return true;
  }
  EventTypeWrapper Wait(unsigned long max_time_ms) override {
    if (signaled_) {
      signaled_ = false;
      return kEventSignaled;
    }
    waited_ms += static_cast<int64_t>(max_time_ms);
    clock_->AdvanceTimeMilliseconds(static_cast<int64_t>(max_time_ms));
    return kEventTimeout;
  }
  int64_t waited_ms = 0;

 private:
  SimulatedClock* const clock_;
  bool signaled_ = false;
};

}  // namespace test
}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_RECEIVE_TEST_SUPPORT_H_
