#pragma once

// Test support of the RTMP sinks: stand-in publishers that keep, per stream
// name, what the pushers of a sink handed them.

#include "brisko/base/av_frame_data.h"
#include "brisko/rtmp/av_rtmp_pusher.h"
#include "mervo/modules/sink/rtmp/rtmp_pusher.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

class StreamPublishers {
 public:
  static constexpr int kBoundMs = 20000;  // only against a hang

  // What one stream's publishers were given, over all of them.
  struct Stream {
    int created = 0;  // publishers that started for this stream
    int live = 0;     // of them, not destroyed yet
    int videoPushes = 0;
    int audioPushes = 0;
    brisko::AVVideoFrameData lastVideo{};
    brisko::AVAudioFrameData lastAudio{};
  };

  // Start's answer; by default every non-empty URL starts.
  void setStartResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_result_ = result;
  }

  RtmpPusher::Hooks hooks() {
    RtmpPusher::Hooks hooks;
    hooks.create_publisher = [this] {
      change([this] { ++created_; });
      return new Publisher(*this);
    };
    hooks.destroy_publisher = [this](brisko::AVRtmpPusher* publisher) {
      auto* own = static_cast<Publisher*>(publisher);
      change([&] {
        ++destroyed_;
        if (!own->stream_.empty()) --streams_[own->stream_].live;
      });
      delete own;
    };
    return hooks;
  }

  // The stream's record ("" for a name never started).
  Stream stream(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = streams_.find(name);
    return found == streams_.end() ? Stream{} : found->second;
  }
  int created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  int destroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }
  int startCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_calls_;
  }
  // Waits until the condition holds (read under the lock); false when the bound passed.
  bool waitFor(const std::function<bool()>& condition, int boundMs = kBoundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(boundMs), condition);
  }
  // A publisher of the stream has started and is not destroyed.
  bool waitLive(const std::string& name) {
    return waitFor([&] {
      const auto found = streams_.find(name);
      return found != streams_.end() && found->second.live > 0;
    });
  }
  // Members for waitFor's conditions.
  int startCallsLocked() const { return start_calls_; }

 private:
  // The stream name is what follows the room's "/live/<room>-" in the URL.
  static std::string streamOf(const std::string& url) {
    const size_t live = url.rfind("/live/");
    if (live == std::string::npos) return url;
    const std::string tail = url.substr(live + 6);
    const size_t dash = tail.find('-');
    return dash == std::string::npos ? tail : tail.substr(dash + 1);
  }

  class Publisher : public brisko::AVRtmpPusher {
   public:
    explicit Publisher(StreamPublishers& owner) : owner_(owner) {}
    int32_t Start(const brisko::AVRtmpPusherConfig& config) override {
      int32_t result = -1;
      owner_.change([&] {
        ++owner_.start_calls_;
        result = config.url.empty() ? -1 : owner_.start_result_;
        if (result == 0 && stream_.empty()) {
          stream_ = streamOf(config.url);
          Stream& stream = owner_.streams_[stream_];
          ++stream.created;
          ++stream.live;
        }
      });
      return result;
    }
    int32_t Stop() override { return 0; }
    int32_t PushVideoFrame(const brisko::AVVideoFrameData* frame) override {
      owner_.change([&] {
        if (stream_.empty()) return;
        Stream& stream = owner_.streams_[stream_];
        ++stream.videoPushes;
        stream.lastVideo = *frame;
      });
      return 1;
    }
    int32_t PushAudioFrame(const brisko::AVAudioFrameData* frame) override {
      owner_.change([&] {
        if (stream_.empty()) return;
        Stream& stream = owner_.streams_[stream_];
        ++stream.audioPushes;
        stream.lastAudio = *frame;
      });
      return frame->size;
    }

    std::string stream_;  // set once Start succeeded; under the owner's lock

   private:
    StreamPublishers& owner_;
  };

  template <typename F>
  void change(F&& f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t start_result_ = 0;
  int created_ = 0;
  int destroyed_ = 0;
  int start_calls_ = 0;
  std::map<std::string, Stream> streams_;
};

}  // namespace mervo::testing
