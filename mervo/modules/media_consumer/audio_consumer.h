#pragma once

#include <atomic>

#include "mervo/modules/media_consumer/consumer.h"
#include "mervo/modules/media_source/media_frame.h"

namespace mervo {

// Takes the frames one audio source pushes and hands each converted frame
// to one output callback.
class AudioConsumer : public Consumer {
 public:
  AudioConsumer() = default;
  ~AudioConsumer() override;

  // Replaces the output callback; an empty one detaches.
  virtual void SetCallback(AudioFrameCallback callback) = 0;
  // Input from the source, on its delivery thread.
  virtual void OnAudioFrame(const AudioFrame* frame) = 0;
  virtual void SetMute(bool mute);
  virtual bool IsMute();
  // Registers the input with the source.
  virtual void ConnectSource() = 0;

 private:
  std::atomic<bool> mute_{false};
};

}  // namespace mervo
