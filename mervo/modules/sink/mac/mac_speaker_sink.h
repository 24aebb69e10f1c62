#pragma once

#include "mervo/common/foundation/base/render_slot.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/sink.h"
#include "platform/audio/audio_types.h"

#include <memory>
#include <string>

namespace mervo {

// Plays the room's mixed remote audio through the shared audio player: one
// pulled 16-bit stereo frame per 10 ms render cycle, handed on as float.
class MacSpeakerSink : public AudioSink, public std::enable_shared_from_this<MacSpeakerSink> {
 public:
  static constexpr int32_t kPcmBufferBytes = 1920;
  static constexpr int32_t kFloatBufferBytes = 192000;
  static constexpr int32_t kSampleRate = 48000;
  static constexpr int32_t kChannels = 2;

  // Makes this class the media registry's speaker sink, made on first use. The
  // device manager's creation calls it at the SDK's start-up; calling it
  // again changes nothing.
  static void RegisterFactory();

  MacSpeakerSink();
  ~MacSpeakerSink() override;
  MacSpeakerSink(const MacSpeakerSink&) = delete;
  MacSpeakerSink& operator=(const MacSpeakerSink&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void SetPullDataCb(AudioPullCallback callback) override;

  void SetCurrentDevice(const char* deviceUid);
  // Owned by the sink, valid until the next call.
  const char* GetCurrentDeviceId();

  // One render cycle of the player; exposed for the player's handler and tests.
  // frame is the handler's own pull frame.
  void renderCycle(AudioFrame* frame, platform::audio::AudioBufferList* ioData, int32_t sampleRate);

 private:
  // Read by the player's I/O thread without a lock.
  RenderSlot<AudioPullCallback> get_audio_data_callback_;
  uint8_t* pcm_buffer_ = nullptr;
  uint8_t* float_buffer_ = nullptr;
  std::string current_device_id_;
  bool handler_installed_ = false;
};

}  // namespace mervo
