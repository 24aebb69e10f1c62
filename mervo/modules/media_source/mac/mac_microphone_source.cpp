/*
 * Drives the shared capture object through a state table and hands its buffers to the registered
 * push callbacks. The constructor installs a data block and an error block on the capture; Start
 * and Resume run it, Pause and Stop halt it, and between those calls the blocks bring buffers and
 * notices in. One frame object is refilled for each delivery, and a level sent back through it may
 * be written to the input device. Three locks divide the work: state_mutex_ for control calls,
 * push_cb_mutex_ for delivery, and g_owner_mutex for which source's blocks are installed.
 */
#include "mervo/modules/media_source/mac/mac_microphone_source.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/media_registry.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace mervo {

// The process's one microphone source is made by the registry on first use.
// It is kept until the process ends and never destroyed during exit, when
// the shared capture object and the logger may already be gone.
void MacMicrophoneSource::RegisterFactory() {
  static std::once_flag once;
  std::call_once(once, [] {
    MediaRegistry::GetInstance().setMicrophoneSourceFactory([] {
      // The heap-held pointer keeps one reference that is never released, so dropping the copies
      // handed out cannot destroy the source.
      static auto* const kept = new std::shared_ptr<AudioSource>(new MacMicrophoneSource());
      return *kept;
    });
  });
}

namespace {

constexpr const char* kAutoAdjust = "AutoAdjustVolumeBaseOnFeedbackFromMediaEngine";
// Written in capitals because the capture reports device names that way: "Jabra Speak 510 USB"
// arrives as "JABRA SPEAK 510 USB".
constexpr const char* kSpeakerphoneNames[] = {"QUORVEL-M2", "JABRA SPEAK 510 USB"};

// The source whose blocks the capture holds; a destroyed source clears them
// only while they are still its own, so a newer source keeps its frames.
std::mutex g_owner_mutex;
// Compared by address only, never dereferenced, and guarded by g_owner_mutex.
const MacMicrophoneSource* g_owner = nullptr;

}  // namespace

MacMicrophoneSource::MacMicrophoneSource() {
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::MacMicrophoneSource()");
  frame_.sample_rate_ = 48000;
  frame_.channels_ = 1;
  // A consumer calls this during delivery to send back its level. It captures this, so it must not
  // be called after the source is gone.
  frame_.callback_ = [this](uint32_t volume) { SetMediaVolume(volume); };
  std::shared_ptr<NqMacAudioCapture> capture = NqMacAudioCapture::sharedInstance();
  capture_ = capture;
  // Held over both setters and the owner mark, so a source being destroyed on another thread
  // cannot clear one block in between.
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  capture->setAudioDataBlock([this](NqMacCaptureAudioData* data) { OnCaptureData(data); });
  capture->setAudioErrorBlock([this](int code, const std::string& text) { OnCaptureError(code, text); });
  g_owner = this;
}

MacMicrophoneSource::~MacMicrophoneSource() {
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::~MacMicrophoneSource()");
  (void)MacMicrophoneSource::Stop();
  // Setting a block waits for a delivery or report under way, so none
  // reaches this source afterwards.
  const std::shared_ptr<NqMacAudioCapture> capture = capture_.lock();
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  // With sources A and then B created, A's destructor finds B here and leaves the blocks alone.
  if (g_owner == this) {
    if (capture) {
      capture->setAudioErrorBlock(nullptr);
      capture->setAudioDataBlock(nullptr);
    }
    g_owner = nullptr;
  }
}

Status MacMicrophoneSource::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource Start()");
  std::shared_ptr<NqMacAudioCapture> capture = NqMacAudioCapture::sharedInstance();
  // A muted input would deliver silence: unmute it, also for a Start that the
  // state table then refuses.
  const uint32_t deviceId = capture->getUsingUintAudioDeviceId();
  if (NqMacAudioDeviceUtil::getInputDeviceMuteFlagByDeviceId(deviceId)) {
    MERVO_LOG_WARN("[Mac] --- select input mic is muted, we set set it to unmuted now, deviceid = %d",
                   static_cast<int>(deviceId));
    NqMacAudioDeviceUtil::setInputDeviceMuteFlagByDeviceId(false, deviceId);
  } else {
    MERVO_LOG_WARN("[Mac] --- select input mic muted status %d , deviceid = %d", 0, static_cast<int>(deviceId));
  }
  // changeState returns false when the table does not allow the move, and the capture is then left
  // untouched.
  if (changeState(MediaState::Starting)) {
    const int result = capture->startAudioCapture();
    // The state becomes Started before the result is looked at, so a failed start returns
    // kMicCaptureError with the source in Started, from where Stop is allowed.
    changeState(MediaState::Started);
    if (result != 0) {
      MERVO_LOG_ERROR("[Mac] MacMicrophoneSource started error %d", result);
      return Status(kMicCaptureError, "MacMicrophoneSource start error");
    }
    return Status();
  }
  // A repeated Start counts as success without starting the capture again; a paused source, for
  // one, falls through to the error and needs Resume.
  if (getState() == MediaState::Started) {
    MERVO_LOG_INFO("Mic Audio Source has started, ignore this operation");
    return Status();
  }
  return Status(kMicStateError, "MacMicrophoneSource::Start error");
}

Status MacMicrophoneSource::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource :: Pause()");
  if (changeState(MediaState::Pausing)) {
    const int result = NqMacAudioCapture::sharedInstance()->stopAudioCapture();
    changeState(MediaState::Pased);
    if (result != 0) {
      MERVO_LOG_ERROR("[Mac] MacMicrophoneSource Pause error code:%d", result);
      return Status(kMicCaptureError, "MacMicrophoneSource pause error");
    }
    return Status();
  }
  if (getState() == MediaState::Pased) {
    MERVO_LOG_INFO("Mic Audio Source has paused, ignore this operation");
    return Status();
  }
  return Status(kMicStateError, "MacMicrophoneSource::Pause error");
}

Status MacMicrophoneSource::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::Resume()");
  // Unlike the other transitions, a repeat is not forgiven: Resume on a source already in Started
  // returns kMicStopError.
  if (!changeState(MediaState::Resuming)) return Status(kMicStopError, "MicrophoneSource::Resume error");
  const int result = NqMacAudioCapture::sharedInstance()->startAudioCapture();
  changeState(MediaState::Started);
  if (result != 0) {
    MERVO_LOG_ERROR("[Mac] MacMicrophoneSource resume error code:%d", result);
    return Status(kMicCaptureError, "MacMicrophoneSource resume error");
  }
  return Status();
}

Status MacMicrophoneSource::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::Stop()");
  if (changeState(MediaState::Stopping)) {
    const int result = NqMacAudioCapture::sharedInstance()->stopAudioCapture();
    changeState(MediaState::Stopped);
    // A capture error is only logged here. The source is Stopped and the caller gets success,
    // where Pause would return kMicCaptureError.
    if (result != 0) MERVO_LOG_ERROR("[Mac] MacMicrophoneSource Stop error code:%d", result);
    return Status();
  }
  if (getState() == MediaState::Stopped) {
    MERVO_LOG_INFO("Microphone Audio Source has stopped, ignore this operation");
    return Status();
  }
  return Status(kMicStopError, "IosRecordSource::Stop error");
}

// The three format setters only store what they are given. Delivered frames take their rate and
// channel count from each captured buffer instead.
Status MacMicrophoneSource::SetSampleRate(int32_t sample_rate) {
  sample_rate_ = sample_rate;
  return Status();
}

Status MacMicrophoneSource::SetChannels(int32_t channels) {
  channels_ = channels;
  return Status();
}

Status MacMicrophoneSource::SetBitsPerSample(int32_t bits_per_sample) {
  bits_per_sample_ = bits_per_sample;
  return Status();
}

void MacMicrophoneSource::SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) {
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::SetPushMediaDataCb %s", id.c_str());
  callbacks_.set(std::move(callback), id);
}

void MacMicrophoneSource::RemovePushMediaDataCb(const std::string& id) {
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::RemovePushMediaDataCb %s", id.c_str());
  // remove reports true when the last callback has gone, and only then is the source stopped; an
  // unknown id leaves it running.
  if (callbacks_.remove(id)) (void)Stop();
}

std::string MacMicrophoneSource::GetCurrentDeviceName() {
  const std::string name = NqMacAudioCapture::sharedInstance()->deviceName();
  MERVO_LOG_INFO("[Mac] %s : %s", "GetCurrentDeviceName", name.c_str());
  return name;
}

void MacMicrophoneSource::SetCurrentDeviceId(const char* uid) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::SetCurrentDeviceId %s", uid == nullptr ? "" : uid);
  // Null becomes "no choice", which returns to the system default; an empty string is passed on as
  // a uid.
  NqMacAudioDeviceAdapte::setInputDeviceId(uid == nullptr ? std::nullopt : std::optional<std::string>(uid));
}

std::string MacMicrophoneSource::GetCurrentDeviceId() {
  const std::string id = NqMacAudioCapture::sharedInstance()->getAudioDeviceId();
  MERVO_LOG_INFO("[Mac] MacMicrophoneSource::GetCurrentDeviceId %s", id.c_str());
  return id;
}

void MacMicrophoneSource::SetMediaVolume(uint32_t volume) { media_volume_.store(volume); }

void MacMicrophoneSource::OnCaptureData(NqMacCaptureAudioData* data) {
  if (data == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
  // fetch_add returns the old value, so adding one numbers the first buffer 1 and makes the tenth
  // a multiple of ten. Buffers count even when no callback is registered.
  const uint64_t count = buffer_count_.fetch_add(1) + 1;
  callbacks_.walkLocked([&](const AudioFrameCallback& callback) {
    // The samples are not copied and frame_ is refilled for the next delivery, so a callback must
    // copy whatever it wants to keep.
    frame_.data_ = reinterpret_cast<uint8_t*>(data->data);
    frame_.length_ = data->length;
    frame_.sample_rate_ = static_cast<int32_t>(data->sampleRate);
    frame_.channels_ = static_cast<int32_t>(data->channels);
    frame_.extra_ = static_cast<int32_t>(data->volume);
    capture_volume_.store(static_cast<int32_t>(data->volume));
    if (callback) callback(&frame_);
    // Runs after the callback, so a level sent back during this very delivery is already used.
    // Being inside the walk, it does not happen without callbacks.
    if (auto_adjust_volume_ && count % kAdjustEveryBuffers == 0) AutoAdjustVolumeBaseOnFeedbackFromMediaEngine();
  });
}

void MacMicrophoneSource::AutoAdjustVolumeBaseOnFeedbackFromMediaEngine() {
  const uint32_t media = media_volume_.load();
  const int32_t captured = capture_volume_.load();
  if (media > kMaxLevel) return;
  // Both levels are widened to 64 bits so the unsigned one cannot wrap. Media 200 against capture
  // 197 differs by 3 and returns; against 196 it differs by 4 and goes on.
  if (std::llabs(static_cast<int64_t>(media) - static_cast<int64_t>(captured)) < kAdjustMinDifference) return;
  const std::shared_ptr<NqMacAudioCapture> capture = capture_.lock();
  const uint32_t deviceId = capture ? capture->getUsingUintAudioDeviceId() : 0;
  if (deviceId == 0) {
    MERVO_LOG_INFO("[Mac] %s get current device error", kAutoAdjust);
    return;
  }
  // The device takes a scalar from 0 to 1, so level 200 is written as 200/255, about 0.78.
  NqMacAudioDeviceUtil::setInputDeviceVolume(static_cast<float>(media) / static_cast<float>(kMaxLevel), deviceId);
  MERVO_LOG_INFO("[Mac] %s AudioDevice:%d volume(media:%d capture:%d)", kAutoAdjust, static_cast<int>(deviceId),
                 static_cast<int>(media), static_cast<int>(captured));
}

void MacMicrophoneSource::OnCaptureError(int code, const std::string& text) {
  // The profile is refreshed before the notice is passed on, so an observer that asks for the
  // device type sees the new one.
  if (code == kNqCaptureStartNotice) UpdateDeviceProfile();
  ReportError(code, text);
}

void MacMicrophoneSource::UpdateDeviceProfile() {
  const std::shared_ptr<NqMacAudioCapture> capture = capture_.lock();
  const std::string name = capture ? capture->deviceName() : std::string();
  // Starting from the default each time drops the speakerphone profile once another device is in
  // use. Only a whole-name match sets it.
  int32_t type = kDefaultDeviceType;
  for (const char* speakerphone : kSpeakerphoneNames) {
    if (name == speakerphone) type = kMicSpeakerphoneDeviceType;
  }
  device_type_ = type;
}

}  // namespace mervo
