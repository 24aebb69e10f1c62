#pragma once

// The SDK's side of a send transport: keeps every RTP packet, drops RTCP.
// The engine calls it from its own threads.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vesmo {
namespace test {

struct RtpPacketSink {
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<RtpPacketSink*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->rtp.emplace_back(packet, packet + length);
    return 0;
  }
  static int32_t Rtcp(void*, const uint8_t*, size_t) { return 0; }

  // The packets kept so far; the sink starts over empty.
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(rtp, {});
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return rtp.size();
  }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> rtp;
};

}  // namespace test
}  // namespace vesmo
