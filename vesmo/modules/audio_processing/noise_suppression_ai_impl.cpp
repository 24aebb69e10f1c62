#include "vesmo/modules/audio_processing/noise_suppression_ai_impl.h"

#include "vesmo/branch/rtc_base/critical_section.h"

namespace vesmo {

AiNoiseSuppressionImpl::AiNoiseSuppressionImpl(CriticalSection* crit_capture) : crit_capture_(crit_capture) {}
AiNoiseSuppressionImpl::~AiNoiseSuppressionImpl() = default;

int AiNoiseSuppressionImpl::Enable(bool enable) {
  CritScope capture(crit_capture_);
  enabled_ = enable;
  return 0;
}

bool AiNoiseSuppressionImpl::is_enabled() const {
  CritScope capture(crit_capture_);
  return enabled_;
}

int AiNoiseSuppressionImpl::set_level(Level) { return 0; }
NoiseSuppression::Level AiNoiseSuppressionImpl::level() const { return kModerate; }
float AiNoiseSuppressionImpl::speech_probability() const { return -4.0f; }
std::vector<float> AiNoiseSuppressionImpl::NoiseEstimate() { return {}; }
void AiNoiseSuppressionImpl::SetModelPaths(const std::string&, const std::string&) {}
void AiNoiseSuppressionImpl::OnLog(const char*, int) {}
void AiNoiseSuppressionImpl::Initialize(size_t, int) {}
void AiNoiseSuppressionImpl::AnalyzeCaptureAudio(AudioBuffer*) {}
void AiNoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer*) {}

}  // namespace vesmo
