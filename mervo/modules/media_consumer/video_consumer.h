#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "mervo/modules/filter/filter.h"
#include "mervo/modules/media_consumer/consumer.h"
#include "mervo/modules/media_source/media_frame.h"

namespace mervo {

// Takes the pictures one video source (or one other video consumer) pushes
// and hands each converted picture to any number of named callbacks.
class VideoConsumer : public Consumer {
 public:
  // The name SetCallback installs its function under.
  static constexpr const char* kPushDataCallbackName = "push_data_call_back";

  VideoConsumer() = default;
  ~VideoConsumer() override;

  // A non-empty function is added under kPushDataCallbackName, an empty one
  // removes that name.
  virtual void SetCallback(VideoFrameCallback callback);
  virtual void AddCallback(VideoFrameCallback callback, const std::string& name) = 0;
  virtual void RemoveCallback(const std::string& name) = 0;
  // Input from the source or the upstream consumer, on its delivery thread.
  virtual void OnVideoFrame(const VideoFrame* frame) = 0;
  virtual void SetMute(bool mute);
  virtual bool IsMute();
  virtual void SetMirror(bool mirror);
  virtual void AddFilter(const std::shared_ptr<VideoFilter>& filter) = 0;
  virtual void RemoveFilter(const std::shared_ptr<VideoFilter>& filter) = 0;
  virtual void ConnectSource() = 0;
  virtual void ConnectUpstream() = 0;

 private:
  std::atomic<bool> mute_{false};
  std::atomic<bool> mirror_{false};
};

}  // namespace mervo
