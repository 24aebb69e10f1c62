#include "mervo/modules/media_source/media_source.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

MediaSource::MediaSource() { fillMediaStateTable(transition_table_); }

MediaSource::~MediaSource() = default;

bool MediaSource::changeState(MediaState wanted) {
  (void)wanted;
  return false;
}

AudioSource::AudioSource() = default;
AudioSource::~AudioSource() = default;
Status AudioSource::SetSampleRate(int32_t sample_rate) {
  sample_rate_ = sample_rate;
  return Status();
}
Status AudioSource::SetChannels(int32_t channels) {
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
void AudioSource::PushAudioFrame(const AudioFrame*) {}
void AudioSource::ReservedAction() {}
double AudioSource::ReservedLevel() { return 0; }
int32_t AudioSource::ReservedFlag() { return 0; }
void AudioSource::EnableAutoAdjustVolume(bool enable) { auto_adjust_volume_ = enable; }
int32_t AudioSource::GetDeviceType() { return device_type_; }
std::string AudioSource::GetCurrentDeviceName() { return std::string(); }

VideoSource::VideoSource() = default;
VideoSource::~VideoSource() = default;
Status VideoSource::SetResolution(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  return Status();
}
Status VideoSource::SetFrameRate(int32_t frame_rate) {
  frame_rate_ = frame_rate;
  return Status();
}
int32_t VideoSource::GetFrameRate() { return frame_rate_; }
std::pair<int32_t, int32_t> VideoSource::GetResolution() { return {width_, height_}; }
bool VideoSource::ReservedQuery() { return true; }
Status VideoSource::SetCameraFacing(int32_t) { return Status(); }
Status VideoSource::SwitchCamera() { return Status(); }
Status VideoSource::SetResolutionMode(int32_t) { return Status(); }
Status VideoSource::SetCurrentDevice(const std::string&) { return Status(); }
void VideoSource::PushVideoFrame(const VideoFrame*) {}

ScreenSource::ScreenSource() = default;
ScreenSource::~ScreenSource() = default;
void ScreenSource::SetSourceIdText(const std::string& text) { source_id_text_ = text; }
void ScreenSource::SetSourceStatuCb(const std::shared_ptr<SourceCallBack>& observer) {
  std::lock_guard<std::mutex> lock(screen_mutex_);
  status_observer_ = observer;
}

}  // namespace mervo
