#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

AiEchoCancellationImpl::AiEchoCancellationImpl(CriticalSection* crit_render, CriticalSection* crit_capture,
                                               Clock* clock)
    : crit_render_(crit_render),
      crit_capture_(crit_capture),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()) {}

AiEchoCancellationImpl::~AiEchoCancellationImpl() = default;

int AiEchoCancellationImpl::Enable(bool enable) {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  enabled_ = enable;
  return 0;
}

bool AiEchoCancellationImpl::is_enabled() const {
  CritScope render(crit_render_);
  CritScope capture(crit_capture_);
  return enabled_;
}

void AiEchoCancellationImpl::SetModelPath(const std::string&) {}
void AiEchoCancellationImpl::ClearBuffer() {}
void AiEchoCancellationImpl::OnLog(const char*, int) {}
void AiEchoCancellationImpl::Initialize(size_t, int) {}
int AiEchoCancellationImpl::ProcessRenderAudio(const AudioBuffer*) { return 0; }
int AiEchoCancellationImpl::ProcessCaptureAudio(AudioBuffer*) { return 0; }

}  // namespace vesmo
