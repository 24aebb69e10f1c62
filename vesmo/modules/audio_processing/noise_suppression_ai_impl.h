#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vesmo/aie/aie_log.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"

namespace vesmo {

class AudioBuffer;
class CriticalSection;

// The AI noise suppression slot: it takes and reports the suppressor's
// settings and keeps the model paths, but leaves the audio alone. The AI
// echo stage removes the noise; the module falls back to the classic
// suppressor when that stage gives up.
class AiNoiseSuppressionImpl : public AiNoiseSuppression, public aie::LogCallback {
 public:
  // Speech probability reported: the module's code for an unsupported
  // function, as a float.
  static constexpr float kUnsupportedSpeechProbability = -4.0f;

  explicit AiNoiseSuppressionImpl(CriticalSection* crit_capture);
  ~AiNoiseSuppressionImpl() override;
  AiNoiseSuppressionImpl(const AiNoiseSuppressionImpl&) = delete;
  AiNoiseSuppressionImpl& operator=(const AiNoiseSuppressionImpl&) = delete;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  // Ignored: the level stays moderate.
  int set_level(Level level) override;
  Level level() const override;
  float speech_probability() const override;
  std::vector<float> NoiseEstimate() override;
  // Stored only; no lock, no initialisation.
  void SetModelPaths(const std::string& model1_path, const std::string& model2_path) override;

  void OnLog(const char* text, int level) override;

  void Initialize(size_t num_channels, int sample_rate_hz);
  void AnalyzeCaptureAudio(AudioBuffer* audio);
  void ProcessCaptureAudio(AudioBuffer* audio);

  const std::string& model1_path() const { return model1_path_; }
  const std::string& model2_path() const { return model2_path_; }

 private:
  CriticalSection* const crit_capture_;
  bool enabled_ = false;
  const Level level_ = kModerate;
  size_t num_channels_ = 0;
  int sample_rate_hz_ = 0;
  std::string model1_path_;
  std::string model2_path_;
};

}  // namespace vesmo
