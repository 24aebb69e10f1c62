// What the audio consumer's tests share: a source that keeps its push
// callbacks in the base table and delivers on the caller's thread, and a
// capture of the SDK log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/inert_audio_source.h"

namespace mervo {
namespace test {

class TestAudioSource : public testing::InertAudioSource {
 public:
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    push_cbs_[id] = std::move(callback);
  }
  void RemovePushMediaDataCb(const std::string& id) override {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    push_cbs_.erase(id);
  }

  // Calls every installed callback, as a capture thread would.
  void Deliver(const AudioFrame& frame) {
    std::map<std::string, AudioFrameCallback> callbacks;
    {
      std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
      callbacks = push_cbs_;
    }
    for (auto& entry : callbacks) entry.second(&frame);
  }

  std::map<std::string, AudioFrameCallback> Callbacks() {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    return push_cbs_;
  }
};

// Collects the SDK's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    savedLevel_ = xlogGetLevel();
    savedWriter_ = logGetWriter();
    xlogSetLevel(kLogInfo);
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    xlogSetWriter(&Write);
  }
  ~LogCapture() {
    xlogSetWriter(savedWriter_);
    xlogSetLevel(savedLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    int level;
    std::string text;
  };

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }
  // Lines holding the text, at any level or at the one given.
  int Count(const std::string& text, int level = 0) const {
    int n = 0;
    for (const Line& line : Lines()) {
      if ((level == 0 || line.level == level) && line.text.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Line>& lines() {
    static std::vector<Line> l;
    return l;
  }
  static void Write(int level, const char* data, int len) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(Line{level, std::string(data, static_cast<size_t>(len))});
  }

  int savedLevel_ = kLogInfo;
  XlogFunc savedWriter_ = nullptr;
};

}  // namespace test
}  // namespace mervo
