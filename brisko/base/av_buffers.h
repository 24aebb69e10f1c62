// The buffers between the RTMP pusher's callers and its writer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brisko/base/av_frame_data.h"

namespace brisko {

// A fixed ring of compressed video units. Every slot is allocated up front,
// so pushing and popping never allocate.
class AVVideoCircleBuffer {
 public:
  static constexpr int32_t kSlotBytes = 2 * 1024 * 1024;

  // capacity: slot count, at least 1. name: for the logs only.
  AVVideoCircleBuffer(int32_t capacity, const std::string& name);
  ~AVVideoCircleBuffer();

  // Copies the unit's bytes; a full ring is flushed first. Returns the number
  // of units queued, or -1 for a unit that is empty or larger than a slot.
  int32_t Push(const AVVideoFrameData& frame);
  // Copies the oldest unit into frame->data (at least kSlotBytes) and returns
  // its size; 0 (and frame->size 0) when the ring is empty.
  int32_t Pop(AVVideoFrameData* frame);
  // Returns the number of units that were queued.
  int32_t Clear();
  int32_t Size();

  AVVideoCircleBuffer(const AVVideoCircleBuffer&) = delete;
  AVVideoCircleBuffer& operator=(const AVVideoCircleBuffer&) = delete;

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> area;
    AVVideoFrameData frame;  // size is the slot's length, 0 when free
  };

  bool FullLocked() const;
  int32_t SizeLocked() const;
  void ClearLocked();

  std::vector<Slot> slots_;
  int32_t capacity_;
  int32_t read_ = 0;
  int32_t write_ = 0;
  std::mutex mutex_;
  std::string name_;
};

// A linear buffer of 16-bit PCM; a write that would fill it flushes it.
class AVAudioBuffer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // sample_rate and channels at least 1 (the owner checks). The clock times
  // ReadSilence; empty means the steady clock.
  AVAudioBuffer(int32_t sample_rate, int32_t channels, int32_t duration_ms, const std::string& name,
                Clock clock = {});
  ~AVAudioBuffer();

  // Returns len, or -1 for a block the buffer cannot hold at all.
  int32_t Write(const uint8_t* bytes, int32_t len);
  // Returns len, or 0 (copying nothing) when fewer bytes are buffered.
  int32_t Read(uint8_t* out, int32_t len);
  // len zero bytes once the playing time of len bytes has passed since the
  // last read, else 0: silence comes out at the real-time rate.
  int32_t ReadSilence(uint8_t* out, int32_t len);
  int32_t Clear();
  int32_t DurationMs();
  int32_t Capacity() const { return capacity_; }

  AVAudioBuffer(const AVAudioBuffer&) = delete;
  AVAudioBuffer& operator=(const AVAudioBuffer&) = delete;

 private:
  int64_t NowRep() const;
  int64_t BytesPerSecond() const;

  int32_t sample_rate_;
  int32_t channels_;
  std::unique_ptr<uint8_t[]> data_;
  int32_t capacity_;
  int32_t used_ = 0;
  std::string name_;
  std::mutex mutex_;
  Clock clock_;
  // steady_clock ticks; atomic because ReadSilence runs without the lock.
  std::atomic<int64_t> last_read_;
};

}  // namespace brisko
