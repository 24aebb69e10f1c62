#pragma once

// Test support of the audio frame callback sink: recording callbacks, frames
// of numbered samples, and a simulated pull clock.

#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace testing {

// The requested format of a registration.
inline MERVOAudioFrameParam param(int32_t rate, int32_t channels) {
  MERVOAudioFrameParam p;
  p.sample_rate = rate;
  p.channel = channels;
  return p;
}

struct Delivery {
  std::string route;  // "play" or the combined callback's operation
  int32_t kind = 0;
  bool nullUser = true;
  std::string user;
  uint32_t length = 0;
  uint32_t rate = 0;
  uint32_t channels = 0;
  int64_t timestamp = 0;
  std::vector<int16_t> samples;
};

// Keeps every frame it gets; an optional hook runs inside the callback.
class RecordingPlayCallback : public NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) override {
    Delivery d;
    d.route = "play";
    d.kind = kind;
    d.nullUser = userId == nullptr;
    if (userId) d.user = userId;
    fill(d, frame, keepSamples);
    if (hook) hook(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(std::move(d));
    changed_.notify_all();
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_.size();
  }
  // Waits, without a time limit, until n frames arrived.
  void waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return deliveries_.size() >= n; });
  }
  static void fill(Delivery& d, const MERVOAudioFrame* frame, bool samples = true) {
    d.length = frame->length;
    d.rate = frame->sample_rate;
    d.channels = frame->channel;
    d.timestamp = frame->timestamp;
    if (!samples) return;
    const auto* s = reinterpret_cast<const int16_t*>(frame->data);
    d.samples.assign(s, s + frame->length / 2);
  }

  std::function<void(MERVOAudioFrame*)> hook;
  bool keepSamples = true;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

class RecordingCombinedCallback : public NqRTCAudioFrameCallback {
 public:
  void onLocalAudioFrame(MERVOAudioFrame* f) override { add("onLocalAudioFrame", f, nullptr); }
  void onLocalScreenAudioFrame(MERVOAudioFrame* f) override { add("onLocalScreenAudioFrame", f, nullptr); }
  void onRemoteUserAudioFrame(MERVOAudioFrame* f, const char* u) override { add("onRemoteUserAudioFrame", f, u); }
  void onRemoteUserScreenAudioFrame(MERVOAudioFrame* f, const char* u) override {
    add("onRemoteUserScreenAudioFrame", f, u);
  }
  void onRemoteMixedAudioFrame(MERVOAudioFrame* f) override { add("onRemoteMixedAudioFrame", f, nullptr); }
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }

 private:
  void add(const char* route, MERVOAudioFrame* frame, const char* user) {
    Delivery d;
    d.route = route;
    d.nullUser = user == nullptr;
    if (user) d.user = user;
    RecordingPlayCallback::fill(d, frame);
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(std::move(d));
  }
  std::mutex mutex_;
  std::vector<Delivery> deliveries_;
};

// Simulated time for the pull workers: a sleep moves the clock on at once
// (by the asked time plus the overshoot), so an hour of passes runs in a
// moment. Once the clock would pass parkAtMs, the sleeping worker waits
// until release(); after that sleeps no longer move the clock.
class SimPullClock : public AudioPullClock {
 public:
  explicit SimPullClock(int64_t parkAtMs = INT64_MAX) : parkAt_(parkAtMs) {}
  int64_t nowMs() override { return now_.load(); }
  void sleepMs(int64_t ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    sleeps_.push_back(ms);
    if (released_) return;
    int64_t step = ms;
    if (overshootEvery_ > 0 && sleeps_.size() % static_cast<size_t>(overshootEvery_) == 0) step += 1;
    if (now_.load() + step >= parkAt_) {
      parked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      return;
    }
    now_.fetch_add(step);
  }
  void advance(int64_t ms) { now_.fetch_add(ms); }
  // Every n-th sleep lasts one millisecond longer than asked, as real ones do.
  void overshootEvery(int n) { overshootEvery_ = n; }
  void waitParked() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return parked_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<int64_t> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  std::atomic<int64_t> now_{0};
  const int64_t parkAt_;
  int overshootEvery_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool parked_ = false;
  bool released_ = false;
  std::vector<int64_t> sleeps_;
};

}  // namespace testing
}  // namespace mervo
