#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/pull_function_slot.h"
#include "mervo/modules/media_source/push_callback_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mervo {

// The audio of one subscribed remote stream (or a room's mixed remote audio),
// pulled by its sinks on their own threads. It has no thread and no life
// cycle of its own.
class RemoteAudioSource : public AudioSource {
 public:
  // Fills (bytes, byte count) and reports the sample rate and channels it
  // produced through the two pointers.
  using PullDataCallback = std::function<void(uint8_t* data, int32_t length, int32_t* sample_rate, int32_t* channels)>;

  RemoteAudioSource(std::string user_id, std::string stream_id);
  ~RemoteAudioSource() override;
  RemoteAudioSource(const RemoteAudioSource&) = delete;
  RemoteAudioSource& operator=(const RemoteAudioSource&) = delete;

  // Succeed at once; the state stays Created.
  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;

  // Stored only: remote audio reaches its users by pull.
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override;
  void RemovePushMediaDataCb(const std::string& id) override;

  // Never waits: while a pull runs the change is kept and applied when that
  // pull ends (an empty function uninstalls).
  void SetPullDataCb(PullDataCallback callback);

  // Fills the caller's frame: `length_` bytes from the pull function, with
  // format 1 and the configured rate and channels; silence of `length_` bytes
  // (other fields untouched) while no pull function is installed.
  void GetAudioData(AudioFrame* frame);

  const std::string& userId() const { return user_id_; }
  const std::string& streamId() const { return stream_id_; }

 private:
  const std::string user_id_;
  const std::string stream_id_;
  PushCallbackTable<const AudioFrame*> push_table_;
  PullFunctionSlot<PullDataCallback> pull_;
};

}  // namespace mervo
