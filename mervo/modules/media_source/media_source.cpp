/*
 * Supplies the shared behaviour of audio, video and screen sources: the checked state change,
 * parameter setters with their limits, and default answers for optional operations. Concrete
 * sources add Start, Pause, Resume and Stop and move through their states with changeState. A
 * setter that refuses a value returns an error status and leaves the stored value as it was.
 */
#include "mervo/modules/media_source/media_source.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

// Every source carries its own table, and it must be filled before the first changeState, which
// looks up each move in it.
MediaSource::MediaSource() { fillMediaStateTable(transition_table_); }

MediaSource::~MediaSource() = default;

// The load and the store are two separate steps, so two unlocked callers could both be allowed to
// leave the same state. A refused move, such as Created to Started, logs an error, returns false
// and keeps the state.
bool MediaSource::changeState(MediaState wanted) {
  const MediaState current = state_.load(std::memory_order_acquire);
  const auto from = static_cast<uint32_t>(current);
  const auto to = static_cast<uint32_t>(wanted);
  // Both range checks come before the lookup, so a value outside the enum cannot index past the
  // table.
  if (from < kMediaStateCount && to < kMediaStateCount && transition_table_[from][to]) {
    MERVO_LOG_INFO("Media Source: state change from %s to %s", mediaStateName(current), mediaStateName(wanted));
    // Release pairs with the acquire load in getState: a thread that sees the new state also sees
    // what was written before the change.
    state_.store(wanted, std::memory_order_release);
    return true;
  }
  MERVO_LOG_ERROR("Media Source: INVALID state change from %s to %s", mediaStateName(current), mediaStateName(wanted));
  return false;
}

AudioSource::AudioSource() = default;
AudioSource::~AudioSource() = default;
Status AudioSource::SetSampleRate(int32_t sample_rate) {
  // Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
    return Status(kMediaInvalidParameter, "Audio frame sample rate not at [8000, 48000]");
  }
  sample_rate_ = sample_rate;
  return Status();
}
Status AudioSource::SetChannels(int32_t channels) {
  if (channels != 1 && channels != 2) return Status(kMediaInvalidParameter, "Audio frame channels not at [1, 2]");
  channels_ = channels;
  return Status();
}
Status AudioSource::SetBitsPerSample(int32_t bits_per_sample) {
  bits_per_sample_ = bits_per_sample;
  return Status();
}
Status AudioSource::SetFrameDuration(int32_t duration_ms) {
  frame_duration_ = duration_ms;
  return Status();
}
int32_t AudioSource::GetSampleRate() { return sample_rate_; }
int32_t AudioSource::GetChannels() { return channels_; }
int32_t AudioSource::GetBitsPerSample() { return bits_per_sample_; }
int32_t AudioSource::GetFrameDuration() { return frame_duration_; }
// Pushed frames are dropped unless a derived class overrides this.
void AudioSource::PushAudioFrame(const AudioFrame*) {}
void AudioSource::ReservedAction() {}
double AudioSource::ReservedLevel() { return 0; }
int32_t AudioSource::ReservedFlag() { return 0; }
void AudioSource::EnableAutoAdjustVolume(bool enable) {
  MERVO_LOG_INFO("EnableAutoAdjustVolume: %d", enable ? 1 : 0);
  auto_adjust_volume_ = enable;
}
int32_t AudioSource::GetDeviceType() { return device_type_; }
std::string AudioSource::GetCurrentDeviceName() { return std::string(); }

VideoSource::VideoSource() = default;
VideoSource::~VideoSource() = default;
Status VideoSource::SetResolution(int32_t width, int32_t height) {
  // The long limit applies to the longer side. A square counts as landscape: 2160x2160 passes,
  // while 4096x4096 fails on its height and gets the landscape text.
  if (width < height) {
    if (width > kMaxShortSide || height > kMaxLongSide) {
      return Status(kMediaInvalidParameter, "Frame resolution exceeds upper limit, max is [2160, 4096]");
    }
  } else if (width > kMaxLongSide || height > kMaxShortSide) {
    return Status(kMediaInvalidParameter, "Frame resolution exceeds upper limit, max is [4096, 2160]");
  }
  width_ = width;
  height_ = height;
  return Status();
}
Status VideoSource::SetFrameRate(int32_t frame_rate) {
  // Unsigned, so a negative rate is refused as well.
  if (static_cast<uint32_t>(frame_rate) > static_cast<uint32_t>(kMaxFrameRate)) {
    return Status(kMediaInvalidParameter, "Frame rate exceeds upper limit, max is 60fps");
  }
  frame_rate_ = frame_rate;
  return Status();
}
int32_t VideoSource::GetFrameRate() { return frame_rate_; }
std::pair<int32_t, int32_t> VideoSource::GetResolution() { return {width_, height_}; }
bool VideoSource::ReservedQuery() { return true; }
// The argument is ignored; a source that can do this has to override the method, as with the three
// operations below.
Status VideoSource::SetCameraFacing(int32_t) {
  return Status(kMediaNotSupported, "Current Platform not support SetCameraFacing");
}
Status VideoSource::SwitchCamera() { return Status(kMediaNotSupported, "Current Platform not support SwitchCamera"); }
Status VideoSource::SetResolutionMode(int32_t) {
  return Status(kMediaNotSupported, "Current Platform not support SetResolutionMode");
}
Status VideoSource::SetCurrentDevice(const std::string&) {
  return Status(kMediaNotSupported, "SetCurrentDevice not implemented");
}
void VideoSource::PushVideoFrame(const VideoFrame*) {}

ScreenSource::ScreenSource() = default;
ScreenSource::~ScreenSource() = default;
void ScreenSource::SetSourceIdText(const std::string& text) { source_id_text_ = text; }
void ScreenSource::SetSourceStatuCb(const std::shared_ptr<SourceCallBack>& observer) {
  std::lock_guard<std::mutex> lock(screen_mutex_);
  // Only a weak reference is stored, so the caller must keep the observer alive. Passing null
  // clears it.
  status_observer_ = observer;
}

}  // namespace mervo
