/*
 * Supplies the audio log texts and error codes to the shared template and forwards registrations
 * and pushed frames to it; state changes, locking and delivery happen in that base.
 */
#include "mervo/mervo_sdk/src/nq_rtc_custom_audio_source.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

namespace {

// Filled by position, so the order must follow the fields of NqRTCCustomSourceTexts: two swapped
// strings would still compile and only log the wrong text.
constexpr NqRTCCustomSourceTexts kAudioTexts = {
    "NqRTCCustomAudioSource",
    NqRTCCustomAudioSource::kStartErrorCode,
    "NqRTCCustomAudioSource::Start error",
    "Custom Audio Source has started, ignore this operation",
    NqRTCCustomAudioSource::kPauseErrorCode,
    "NqRTCCustomAudioSource::Pause error",
    "Custom Audio Source has paused, ignore this operation",
    NqRTCCustomAudioSource::kResumeErrorCode,
    "NqRTCCustomAudioSource::Resume error",
    NqRTCCustomAudioSource::kStopErrorCode,
    "NqRTCCustomAudioSource::Stop error",
    "Custom Audio Source has stopped, ignore this operation",
};

}  // namespace

NqRTCCustomAudioSource::NqRTCCustomAudioSource() : NqRTCCustomSource(kAudioTexts) {
  MERVO_LOG_INFO("NqRTCCustomAudioSource ctor: %p", static_cast<void*>(this));
}

NqRTCCustomAudioSource::~NqRTCCustomAudioSource() {
  MERVO_LOG_INFO("NqRTCCustomAudioSource dtor: %p", static_cast<void*>(this));
}

void NqRTCCustomAudioSource::SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) {
  addSink(std::move(callback), id);
}

// A frame pushed while the source isn't running is dropped without a log line or an error.
void NqRTCCustomAudioSource::PushAudioFrame(const AudioFrame* frame) { deliver(frame); }

}  // namespace mervo
