#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vesmo/aie/aie_log.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class AudioBuffer;
class CriticalSection;

class AiNoiseSuppressionImpl : public AiNoiseSuppression, public aie::LogCallback {
 public:
  explicit AiNoiseSuppressionImpl(CriticalSection* crit_capture);
  ~AiNoiseSuppressionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_level(Level level) override;
  Level level() const override;
  float speech_probability() const override;
  std::vector<float> NoiseEstimate() override;
  void SetModelPaths(const std::string& model1_path, const std::string& model2_path) override;

  void OnLog(const char* text, int level) override;

  // Capture lock held by the caller.
  void Initialize(size_t num_channels, int sample_rate_hz);
  void AnalyzeCaptureAudio(AudioBuffer* audio);
  void ProcessCaptureAudio(AudioBuffer* audio);

 private:
  CriticalSection* const crit_capture_;
  bool enabled_ = false;
};

}  // namespace vesmo
