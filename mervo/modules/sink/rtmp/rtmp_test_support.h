#pragma once

// Test support of the RTMP relay: a stand-in for the library's publisher
// that records what the pusher asks of it.

#include "brisko/rtmp/av_rtmp_pusher.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/thread_count_test_support.h"
#include "mervo/modules/sink/rtmp/rtmp_pusher.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing {

// The pushers' connection, reconnect and dispatch threads, by the names
// they give them.
inline size_t pusherThreads() {
  return threadsNamed("rtmp_connect") + threadsNamed("rtmp_reconnect") + threadsNamed("rtmp_dispatch");
}

// A joined thread can stay listed in /proc/self/task for a moment while the
// kernel releases it; the bound is only against a hang.
inline bool noPusherThreadsLeft() {
  for (int round = 0; round < 2000; ++round) {
    if (pusherThreads() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline size_t linesWith(const std::string& text) { return MediaLogCapture::matching(text).size(); }

// Only against a hang.
inline bool waitForLines(const std::string& text, size_t count) {
  for (int round = 0; round < 4000; ++round) {
    if (linesWith(text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Shared by every stand-in publisher of one test.
class FakePublishers {
 public:
  static constexpr int kBoundMs = 20000;  // only against a hang

  // Start's answer for a URL; by default the library's: an empty URL fails.
  void setStartResult(std::function<int32_t(const std::string& url)> result) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_result_ = std::move(result);
  }

  // Called by every publisher's Stop before it counts, outside the lock.
  void setStopHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_hook_ = std::move(hook);
  }

  RtmpPusher::Hooks hooks(const Clock* clock = nullptr) {
    RtmpPusher::Hooks hooks;
    hooks.clock = clock;
    hooks.create_publisher = [this] { return new Publisher(*this); };
    hooks.destroy_publisher = [this](brisko::AVRtmpPusher* publisher) {
      delete publisher;
      change([this] { ++destroyed_; });
    };
    return hooks;
  }

  int created() { return read([this] { return created_; }); }
  int destroyed() { return read([this] { return destroyed_; }); }
  int stops() { return read([this] { return stops_; }); }
  int startCalls() { return read([this] { return static_cast<int>(start_urls_.size()); }); }
  int started() { return read([this] { return started_; }); }
  int videoPushes() { return read([this] { return video_pushes_; }); }
  int audioPushes() { return read([this] { return audio_pushes_; }); }
  // The fifth byte of every video unit pushed, in order.
  std::vector<int> videoMarks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_marks_;
  }
  std::vector<std::string> startUrls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_urls_;
  }
  brisko::AVRtmpPusherConfig lastConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_config_;
  }

  // Waits until the condition holds (checked under the lock); false when the bound passed.
  bool waitFor(const std::function<bool()>& condition, int boundMs = kBoundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(boundMs), condition);
  }
  // Members for the conditions of waitFor (read under its lock).
  int createdLocked() const { return created_; }
  int startCallsLocked() const { return static_cast<int>(start_urls_.size()); }
  int startedLocked() const { return started_; }
  int stopsLocked() const { return stops_; }
  // Publishers not yet destroyed, and those of them that started.
  int liveLocked() const { return created_ - destroyed_; }
  int liveStartedLocked() const { return live_started_; }

 private:
  class Publisher : public brisko::AVRtmpPusher {
   public:
    explicit Publisher(FakePublishers& owner) : owner_(owner) { owner_.change([this] { ++owner_.created_; }); }
    ~Publisher() override {
      if (started_) owner_.change([this] { --owner_.live_started_; });
    }
    int32_t Start(const brisko::AVRtmpPusherConfig& config) override {
      std::function<int32_t(const std::string&)> result;
      {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        result = owner_.start_result_;
      }
      // Like the library's: Start holds the publisher's lock while it connects.
      std::lock_guard<std::mutex> publisherLock(lock_);
      const int32_t answer = result(config.url);
      owner_.change([&] {
        owner_.start_urls_.push_back(config.url);
        owner_.last_config_ = config;
        if (answer == 0) {
          ++owner_.started_;
          ++owner_.live_started_;
          started_ = true;
        }
      });
      return answer;
    }
    int32_t Stop() override {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        hook = owner_.stop_hook_;
      }
      if (hook) hook();
      owner_.change([this] { ++owner_.stops_; });
      return 0;
    }
    int32_t PushVideoFrame(const brisko::AVVideoFrameData* frame) override {
      std::lock_guard<std::mutex> publisherLock(lock_);
      // The byte after a 4-byte start code, read now: the record's bytes are the caller's.
      const int mark = frame != nullptr && frame->data != nullptr && frame->size > 4 ? frame->data[4] : -1;
      owner_.change([&] {
        ++owner_.video_pushes_;
        owner_.video_marks_.push_back(mark);
      });
      return 1;
    }
    int32_t PushAudioFrame(const brisko::AVAudioFrameData* frame) override {
      std::lock_guard<std::mutex> publisherLock(lock_);
      owner_.change([this] { ++owner_.audio_pushes_; });
      return frame != nullptr ? frame->size : -1;
    }

   private:
    FakePublishers& owner_;
    std::mutex lock_;
    bool started_ = false;
  };

  template <typename F>
  void change(F&& f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    changed_.notify_all();
  }
  template <typename F>
  int read(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> stop_hook_;
  std::function<int32_t(const std::string&)> start_result_ = [](const std::string& url) { return url.empty() ? -1 : 0; };
  int created_ = 0;
  int destroyed_ = 0;
  int stops_ = 0;
  int started_ = 0;
  int live_started_ = 0;
  int video_pushes_ = 0;
  std::vector<int> video_marks_;
  int audio_pushes_ = 0;
  std::vector<std::string> start_urls_;
  brisko::AVRtmpPusherConfig last_config_{};
};

}  // namespace mervo::testing
