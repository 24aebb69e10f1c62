#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/media_source/media_source.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace mervo {

// What one kind of custom source logs and returns; each kind keeps its own.
struct NqRTCCustomSourceTexts {
  const char* name;  // leads the Start and Stop lines
  int32_t start_code;
  const char* start_error;
  const char* started;
  int32_t pause_code;
  const char* pause_error;
  const char* paused;
  int32_t resume_code;
  const char* resume_error;
  int32_t stop_code;
  const char* stop_error;
  const char* stopped;
};

// The state steps and sink table shared by the application-fed sources. Base
// is AudioSource or VideoSource; the kind only supplies its texts and its own
// entry points, which forward to addSink and deliver.
template <typename Base, typename Callback, typename Frame>
class NqRTCCustomSource : public Base {
 public:
  Status Start() override {
    std::lock_guard<std::recursive_mutex> lock(this->state_mutex_);
    MERVO_LOG_INFO("%s Start: %p", texts_.name, static_cast<void*>(this));
    if (this->changeState(MediaState::Starting)) {
      this->running_.store(true, std::memory_order_release);
      this->changeState(MediaState::Started);
      return Status();
    }
    if (this->getState() == MediaState::Started) {
      MERVO_LOG_INFO("%s", texts_.started);
      return Status();
    }
    return Status(texts_.start_code, texts_.start_error);
  }

  Status Pause() override {
    std::lock_guard<std::recursive_mutex> lock(this->state_mutex_);
    if (this->changeState(MediaState::Pausing)) {
      this->running_.store(false, std::memory_order_release);
      this->changeState(MediaState::Pased);
      return Status();
    }
    if (this->getState() == MediaState::Pased) {
      MERVO_LOG_INFO("%s", texts_.paused);
      return Status();
    }
    return Status(texts_.pause_code, texts_.pause_error);
  }

  Status Resume() override {
    std::lock_guard<std::recursive_mutex> lock(this->state_mutex_);
    if (this->changeState(MediaState::Resuming)) {
      this->running_.store(true, std::memory_order_release);
      this->changeState(MediaState::Started);
      return Status();
    }
    return Status(texts_.resume_code, texts_.resume_error);
  }

  Status Stop() override {
    std::lock_guard<std::recursive_mutex> lock(this->state_mutex_);
    MERVO_LOG_INFO("%s Stop: %p", texts_.name, static_cast<void*>(this));
    if (this->changeState(MediaState::Stopping)) {
      this->running_.store(false, std::memory_order_release);
      this->changeState(MediaState::Stopped);
      return Status();
    }
    if (this->getState() == MediaState::Stopped) {
      MERVO_LOG_INFO("%s", texts_.stopped);
      return Status();
    }
    return Status(texts_.stop_code, texts_.stop_error);
  }

  void RemovePushMediaDataCb(const std::string& id) override {
    if (this->callback_count_.load(std::memory_order_acquire) == 0) return;
    {
      std::lock_guard<std::recursive_mutex> lock(this->push_cb_mutex_);
      auto found = this->push_cbs_.find(id);
      // The entry stays: a delivery walking the map may be inside this call.
      if (found != this->push_cbs_.end() && found->second) {
        this->callback_count_.fetch_sub(1, std::memory_order_acq_rel);
        found->second = nullptr;
      }
    }
    if (this->callback_count_.load(std::memory_order_acquire) == 0) Stop();
  }

 protected:
  explicit NqRTCCustomSource(const NqRTCCustomSourceTexts& texts) : texts_(texts) {}

  // Every call counts as one more sink, also one that replaces the callback
  // of a name already registered.
  void addSink(Callback callback, const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(this->push_cb_mutex_);
    this->callback_count_.fetch_add(1, std::memory_order_acq_rel);
    this->push_cbs_[id] = std::move(callback);
  }

  // Hands the frame, uncopied, to every callback in name order.
  void deliver(const Frame* frame) {
    if (!this->running_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> lock(this->push_cb_mutex_);
    for (const auto& entry : this->push_cbs_) {
      if (!entry.second) continue;
      // A copy, so a callback may replace or remove itself while it runs.
      Callback callback = entry.second;
      callback(frame);
    }
  }

 private:
  const NqRTCCustomSourceTexts texts_;
};

}  // namespace mervo
