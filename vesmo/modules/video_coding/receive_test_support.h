// Test helpers of the jitter buffer and receiver tests: packets of a plain
// codec, events that a test steps or watches, and recording senders; and a
// receive-side coding module set up as a receive channel sets it up.
#ifndef VESMO_MODULES_VIDEO_CODING_RECEIVE_TEST_SUPPORT_H_
#define VESMO_MODULES_VIDEO_CODING_RECEIVE_TEST_SUPPORT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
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

// The header record the RTP receive path gives a packet of a plain codec.
inline WebRtcRTPHeader PlainHeader(uint16_t seq, uint32_t timestamp, uint8_t payload_type, FrameType type, bool first,
                                   bool marker) {
  WebRtcRTPHeader header;
  header.header.sequenceNumber = seq;
  header.header.timestamp = timestamp;
  header.header.markerBit = marker;
  header.header.payloadType = payload_type;
  header.frameType = type;
  header.type.Video.codec = kVideoCodecGeneric;
  header.type.Video.isFirstPacket = first;
  return header;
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

// What a receive channel runs its coding module with: the stream mode the
// SDK creates its video streams with, the decoding loop's wait for a frame,
// the NACK settings and the render delay.
inline constexpr uint8_t kVideoStreamMode = 1;
inline constexpr uint16_t kReceiveDecodeWaitMs = 80;
inline constexpr size_t kReceiveMaxNackListSize = 250;
inline constexpr int kReceiveMaxPacketAgeToNack = 450;
inline constexpr int kReceiveMaxIncompleteTimeMs = 0;
inline constexpr uint32_t kReceiveRenderDelayMs = 10;

// H.264 as a receive channel registers it: under the payload type, at the
// size, decoded by the selection, the maximum bitrate from the size and the
// frame rate (the codec's default unless one is given).
inline VideoCodec H264ReceiveCodec(uint8_t payload_type, uint16_t width, uint16_t height, int32_t codec_selected,
                                   uint8_t max_framerate = 0) {
  VideoCodec codec;
  VideoCodingModule::Codec(kVideoCodecH264, &codec);
  codec.payloadType = payload_type;
  codec.codecSelected = codec_selected;
  codec.width = width;
  codec.height = height;
  if (max_framerate > 0) codec.maxFramerate = max_framerate;
  codec.maxBitrate = width * height * codec.maxFramerate / 1000;
  return codec;
}

// Sets a receive-side module up as a receive channel does: NACK, the codec
// on one core with a key frame first, the channel's NACK settings and render
// delay, and its callbacks. The calls that failed, with their results; empty
// when none did.
inline std::string SetUpReceiveChannel(VideoCodingModule* module, const VideoCodec& codec,
                                       VCMReceiveCallback* pictures, VCMFrameTypeCallback* frame_types,
                                       VCMPacketRequestCallback* packet_requests) {
  std::string failed;
  const auto check = [&failed](const char* call, int32_t result) {
    if (result != 0) failed += std::string(call) + " gave " + std::to_string(result) + "\n";
  };
  check("SetVideoProtection", module->SetVideoProtection(VideoCodingModule::kProtectionNack, true));
  check("RegisterReceiveCodec", module->RegisterReceiveCodec(&codec, 1, true));
  module->SetNackSettings(kReceiveMaxNackListSize, kReceiveMaxPacketAgeToNack, kReceiveMaxIncompleteTimeMs);
  check("RegisterReceiveCallback", module->RegisterReceiveCallback(pictures));
  check("RegisterFrameTypeCallback", module->RegisterFrameTypeCallback(frame_types));
  check("RegisterPacketRequestCallback", module->RegisterPacketRequestCallback(packet_requests));
  check("SetRenderDelay", module->SetRenderDelay(kReceiveRenderDelayMs));
  return failed;
}

}  // namespace test
}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_RECEIVE_TEST_SUPPORT_H_
