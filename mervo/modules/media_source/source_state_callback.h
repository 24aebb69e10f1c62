#pragma once

#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/source_callback.h"

#include <atomic>
#include <memory>
#include <string>

namespace mervo {

// Turns the first local camera or screen frame into one event. The owner keeps
// it in a shared pointer and installs videoFrameCallback()/screenFrameCallback()
// on the source under getId(); destruction removes it from a live source.
class SourceStateCallback {
 public:
  SourceStateCallback(const std::shared_ptr<MediaSource>& source, const std::shared_ptr<SourceCallBack>& observer);
  ~SourceStateCallback();
  SourceStateCallback(const SourceStateCallback&) = delete;
  SourceStateCallback& operator=(const SourceStateCallback&) = delete;

  std::string getId() const { return id_; }

  void LocalVideoFirstFrame(const VideoFrame* frame);
  void LocalScreenFirstFrame(const VideoFrame* frame);

  // Weak-owner callables: a call after the watcher is gone does nothing.
  static VideoFrameCallback videoFrameCallback(const std::shared_ptr<SourceStateCallback>& watcher);
  static VideoFrameCallback screenFrameCallback(const std::shared_ptr<SourceStateCallback>& watcher);

  bool armed() const { return armed_.load(std::memory_order_acquire); }

 private:
  std::weak_ptr<MediaSource> source_;
  std::weak_ptr<SourceCallBack> observer_;
  std::atomic<bool> armed_{true};
  std::string id_;
};

}  // namespace mervo
