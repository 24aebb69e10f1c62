// Test support for the stream source: a callback that keeps what arrives
// and waits for the read loop's event, and the NAL units of what arrived.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brisko/stream/av_stream_source.h"
#include "brisko/stream/stream_test_media.h"

namespace brisko {
namespace streamtest {

// Records what a stream source delivers so that a test thread can inspect it while callbacks still
// arrive. Encoded frames and event codes are copied into lists under one mutex, and the getters
// hand back copies of those lists. Ready signals and decoded frames only raise atomic counters. A
// test waits for an event, then reads the lists and passes a unit's bytes to the two free
// functions to check its Annex B framing.
struct Unit {
  std::vector<uint8_t> bytes;
  int64_t dts = 0;
  int64_t pts = 0;
  int32_t type = 0;
  int32_t width = -1;
  int32_t height = -1;
  int32_t fps = 0;
};

struct AudioUnit {
  std::vector<uint8_t> bytes;
  int64_t pts = 0;
  int32_t type = 0;
  int32_t sample_rate = -1;
  int32_t channels = -1;
  int32_t samples = -1;
};

class RecordingCallback : public AVStreamSourceCallback {
 public:
  void OnVideoStreamReady() override { video_ready.fetch_add(1); }
  void OnAudioStreamReady() override { audio_ready.fetch_add(1); }
  void OnVideoEncodedFrame(const AVVideoFrameData* frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Unit unit;
    // Copies the payload, so the record does not depend on the frame's buffer once the callback
    // returns.
    unit.bytes.assign(frame->data, frame->data + frame->size);
    unit.dts = frame->dts;
    unit.pts = frame->pts;
    unit.type = frame->type;
    unit.width = frame->width;
    unit.height = frame->height;
    unit.fps = frame->fps;
    video_.push_back(std::move(unit));
  }
  void OnAudioEncodedFrame(const AVAudioFrameData* frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    AudioUnit unit;
    unit.bytes.assign(frame->data, frame->data + frame->size);
    unit.pts = frame->pts;
    unit.type = frame->type;
    unit.sample_rate = frame->sample_rate;
    unit.channels = frame->channels;
    unit.samples = frame->samples;
    audio_.push_back(std::move(unit));
  }
  void OnVideoFrameAfterDecode(const AVVideoFrameData*) override { pictures.fetch_add(1); }
  void OnAudioFrameAfterDecode(const AVAudioFrameData*) override { pcm_blocks.fetch_add(1); }
  void OnStreamEvent(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(code);
    changed_.notify_all();
  }

  std::vector<Unit> Video() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_;
  }
  std::vector<AudioUnit> Audio() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_;
  }
  // Takes the size under the lock without copying the payloads as Video() does, which suits
  // polling.
  size_t VideoCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_.size();
  }
  std::vector<int32_t> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Empties the three lists only; the four atomic counters keep their totals.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    video_.clear();
    audio_.clear();
    events_.clear();
  }
  // The first event, or -1 when none came within the bound.
  int32_t WaitEvent(std::chrono::milliseconds bound = kHangBound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases the mutex so OnStreamEvent can append. The predicate returns at once for
    // an event already stored and ignores spurious wakeups.
    changed_.wait_for(lock, bound, [&] { return !events_.empty(); });
    return events_.empty() ? -1 : events_.front();
  }

  std::atomic<int> video_ready{0};
  std::atomic<int> audio_ready{0};
  std::atomic<int> pictures{0};
  std::atomic<int> pcm_blocks{0};

 private:
  // Guards the three lists below; the atomics above are used without it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Unit> video_;
  std::vector<AudioUnit> audio_;
  std::vector<int32_t> events_;
};

// The NAL unit types of an Annex B unit (H.264: 5 bits; H.265: 6 bits).
inline std::vector<int> NalTypes(const std::vector<uint8_t>& unit, bool hevc) {
  std::vector<int> types;
  // Adding to i rather than subtracting from size() avoids unsigned wraparound on short input. A
  // start code with no byte after it is not counted.
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      const uint8_t header = unit[i + 3];
      // H.264 header 0x65 gives 0x65 & 0x1f = 5; H.265 header 0x26 gives 0x26 >> 1 = 19.
      types.push_back(hevc ? (header >> 1) & 0x3f : header & 0x1f);
      // With the loop's ++i, the scan resumes at the header byte.
      i += 2;
    }
  }
  return types;
}

// Accepts the four-byte or three-byte form, and requires at least one byte after it.
inline bool StartsWithStartCode(const std::vector<uint8_t>& unit) {
  return (unit.size() > 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) ||
         (unit.size() > 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1);
}

}  // namespace streamtest
}  // namespace brisko
