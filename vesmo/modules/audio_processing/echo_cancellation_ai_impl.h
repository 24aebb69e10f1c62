#pragma once

#include <cstddef>
#include <string>

#include "vesmo/aie/aie_log.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class AudioBuffer;
class Clock;
class CriticalSection;

class AiEchoCancellationImpl : public AiEchoCancellation, public aie::LogCallback {
 public:
  // Both locks are the module's; a null clock is the real-time clock.
  AiEchoCancellationImpl(CriticalSection* crit_render, CriticalSection* crit_capture, Clock* clock = nullptr);
  ~AiEchoCancellationImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  void SetModelPath(const std::string& path) override;
  void ClearBuffer() override;

  void OnLog(const char* text, int level) override;

  // Called by the module at each locked initialisation (and by Enable).
  void Initialize(size_t num_channels, int sample_rate_hz);
  // Render lock held by the caller.
  int ProcessRenderAudio(const AudioBuffer* audio);
  // Capture lock held by the caller; kNotEnabledError on the frame on which
  // the stage switches itself off.
  int ProcessCaptureAudio(AudioBuffer* audio);

 private:
  CriticalSection* const crit_render_;
  CriticalSection* const crit_capture_;
  Clock* const clock_;
  bool enabled_ = false;
};

}  // namespace vesmo
