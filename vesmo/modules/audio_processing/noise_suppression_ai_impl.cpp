/*
 * Keeps the enabled flag, the stream format and two model paths, and leaves the audio as it is.
 * Enable, Initialize and the getters take the capture lock, and Enable calls Initialize with it
 * already held, so the lock must be re-entrant.
 */
#include "vesmo/modules/audio_processing/noise_suppression_ai_impl.h"

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

AiNoiseSuppressionImpl::AiNoiseSuppressionImpl(CriticalSection* crit_capture) : crit_capture_(crit_capture) {}

AiNoiseSuppressionImpl::~AiNoiseSuppressionImpl() {
  { CritScope capture(crit_capture_); }
  model1_path_.clear();
  model2_path_.clear();
}

int AiNoiseSuppressionImpl::Enable(bool enable) {
  CritScope capture(crit_capture_);
  if (enable != enabled_) {
    enabled_ = enable;
    // Runs only on a real change and passes the stored format back in, so the format stays the
    // same.
    Initialize(num_channels_, sample_rate_hz_);
  }
  return 0;
}

bool AiNoiseSuppressionImpl::is_enabled() const {
  CritScope capture(crit_capture_);
  return enabled_;
}

// The requested level is ignored and reported as success; level() keeps returning the stored
// value.
int AiNoiseSuppressionImpl::set_level(Level) { return AudioProcessing::kNoError; }

NoiseSuppression::Level AiNoiseSuppressionImpl::level() const {
  CritScope capture(crit_capture_);
  return level_;
}

float AiNoiseSuppressionImpl::speech_probability() const {
  CritScope capture(crit_capture_);
  return kUnsupportedSpeechProbability;
}

std::vector<float> AiNoiseSuppressionImpl::NoiseEstimate() {
  CritScope capture(crit_capture_);
  return {};
}

void AiNoiseSuppressionImpl::SetModelPaths(const std::string& model1_path, const std::string& model2_path) {
  model1_path_ = model1_path;
  model2_path_ = model2_path;
}

// Maps numeric levels to log severities: 0 and 1 are verbose, 2 info, 3 warning, 4 error. Null
// text and other levels are dropped.
void AiNoiseSuppressionImpl::OnLog(const char* text, int level) {
  if (text == nullptr) return;
  switch (level) {
    case 0:
    case 1:
      RTC_LOG(LS_VERBOSE) << text;
      break;
    case 2:
      RTC_LOG(LS_INFO) << text;
      break;
    case 3:
      RTC_LOG(LS_WARNING) << text;
      break;
    case 4:
      RTC_LOG(LS_ERROR) << text;
      break;
    default:
      break;
  }
}

void AiNoiseSuppressionImpl::Initialize(size_t num_channels, int sample_rate_hz) {
  CritScope capture(crit_capture_);
  num_channels_ = num_channels;
  sample_rate_hz_ = sample_rate_hz;
}

void AiNoiseSuppressionImpl::AnalyzeCaptureAudio(AudioBuffer*) {}

void AiNoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer*) {}

}  // namespace vesmo
