/*
 * Relays what the audio observer reports to the SDK callback and answers mute questions about the
 * device in use. SetDeviceCallback installs blocks that hold a shared link instead of this object,
 * so a report reaches the object only while the link is uncut. Device and default reports go
 * through the link to a handler, which calls the callback and then logs; volume reports only make
 * the capture refresh its level. The mute calls stand apart: they ask the capture or playout
 * singleton for its device id and pass that to the device utility. Reports can overlap on several
 * threads, so the callback pointer is atomic and the last id has its own mutex.
 */
#include "mervo/modules/device_manager/mac/audio_detection.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

namespace mervo {

namespace {

constexpr const char* kGetCurrentDeviceMute = "getCurrentDeviceMute";
constexpr const char* kSetCurrentDeviceMute = "setCurrentDeviceMute";

// The numeric id of the device the unit of that type uses; 0 without one.
uint32_t usingDeviceOf(int32_t type) {
  // Everything but the speaker falls through to the capture, so callers check isAudioType first; a
  // camera type would otherwise get the microphone's device.
  if (type == kMervoDeviceTypeSpeaker) return NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId();
  return NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId();
}

bool isAudioType(int32_t type) { return type == kMervoDeviceTypeMicrophone || type == kMervoDeviceTypeSpeaker; }

}  // namespace

// No block is set here, so what the observer reports before SetDeviceCallback is called is not
// passed on.
AudioDetection::AudioDetection() : link_(std::make_shared<DeviceDetectionLink<AudioDetection>>(this)) {
  // The reporter's line comes before whatever starting the observer logs.
  MERVO_LOG_INFO("[Mac] AudioDetection::AudioDetection");
  observer_ = std::make_unique<NqMacAudioDeveiceObser>();
}

AudioDetection::~AudioDetection() {
  MERVO_LOG_INFO("[Mac] AudioDetection::~AudioDetection");
  // The blocks are emptied while the observer still exists, so that later reports find nothing to
  // call.
  observer_->setDeviceBlock(nullptr);
  observer_->setVolumeBlock(nullptr);
  observer_->setDefaultDeviceBlock(nullptr);
  // A listener thread may already hold a copy of a block. The copy shares the link and keeps it
  // alive, so after the cut it finds no owner and does nothing.
  link_->cut();
  observer_.reset();
}

void AudioDetection::SetDeviceCallback(DeviceDetectionCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored before the blocks are set, so the first report through them already finds the new
  // callback.
  callback_.store(callback);
  MERVO_LOG_INFO("[Mac] AudioDetection::SetDeviceCallback");
  // The blocks capture this local copy; naming link_ inside them would capture this.
  std::shared_ptr<DeviceDetectionLink<AudioDetection>> link = link_;
  observer_->setDeviceBlock([link](int32_t state, uint64_t type, const std::string& deviceId) {
    link->withOwner([&](AudioDetection& owner) { owner.onAudioReport(state, type, deviceId); });
  });
  observer_->setVolumeBlock([link](int32_t, uint64_t, uint32_t) {
    // The refresh touches nothing of the owner, so it runs outside the link's
    // gate: it takes the capture's lock, which the capture holds while it
    // calls the observer, which holds its own gate while it calls us.
    bool alive = false;
    link->withOwner([&](AudioDetection&) { alive = true; });
    if (alive) onVolumeRefresh();
  });
  observer_->setDefaultDeviceBlock([link](uint64_t type, const std::string& previousId, const std::string& newId) {
    link->withOwner([&](AudioDetection& owner) { owner.onDefaultReport(type, previousId, newId); });
  });
}

std::string AudioDetection::lastDeviceId() const {
  std::lock_guard<std::mutex> lock(lastDeviceIdMutex_);
  return lastDeviceId_;
}

// Runs inside the link's gate. For example, state 1 with type 1 and id "usb-spk" calls
// OnDeviceChange("usb-spk", speaker, 1) and logs "Remove Speaker".
void AudioDetection::onAudioReport(int32_t state, uint64_t type, const std::string& deviceId) {
  const char* name = nullptr;
  int32_t deviceType = 0;
  if (type == 1) {
    name = "Speaker";
    deviceType = kMervoDeviceTypeSpeaker;
  } else if (type == 0) {
    name = "Microphone";
    deviceType = kMervoDeviceTypeMicrophone;
  } else {
    MERVO_LOG_INFO("[Mac] OnDeviceChange Audio unknown device type:%llu", static_cast<unsigned long long>(type));
    // Leaves before lastDeviceId_ is written, so a dropped report keeps the previous id.
    return;
  }
  {
    // The lock ends with this block, so the callback can call lastDeviceId() without a deadlock.
    std::lock_guard<std::mutex> lock(lastDeviceIdMutex_);
    lastDeviceId_ = deviceId;
  }
  // This report's own copy: reports from other threads may overlap.
  if (DeviceDetectionCallback* callback = callback_.load()) {
    // The state is not checked: a value outside 0 to 2 reaches the callback as it came, and the
    // log then shows the name alone.
    callback->OnDeviceChange(deviceId.c_str(), deviceType, static_cast<MERVODeviceState>(state));
  }
  std::string description;
  switch (state) {
    case 0:
      description = std::string("Add ") + name;
      break;
    case 1:
      description = std::string("Remove ") + name;
      break;
    case 2:
      description = std::string("Active ") + name;
      break;
    default:
      description = name;
      break;
  }
  MERVO_LOG_INFO("[Mac] OnDeviceChange %s %s ", deviceId.c_str(), description.c_str());
}

// Leaves lastDeviceId_ alone, since a changed default is not a device report.
void AudioDetection::onDefaultReport(uint64_t type, const std::string& previousId, const std::string& newId) {
  if (type != 0 && type != 1) {
    MERVO_LOG_INFO("[Mac] DefaultDeviceBlock Audio unknown device type:%llu", static_cast<unsigned long long>(type));
    return;
  }
  if (DeviceDetectionCallback* callback = callback_.load()) {
    callback->onDefaultDeviceChange(previousId.c_str(), newId.c_str(), static_cast<int32_t>(type));
  }
  MERVO_LOG_INFO("[Mac] OnDefaultDeviceBlock %d pre:%s cur:%s", static_cast<int>(type), previousId.c_str(),
                 newId.c_str());
}

void AudioDetection::onVolumeRefresh() { NqMacAudioCapture::sharedInstance()->setCaptureVolumeFromSystemApi(); }

// False can mean unmuted, no device or not an audio type; only the log tells them apart.
bool AudioDetection::getCurrentDeviceMute(int32_t type) {
  MERVO_LOG_INFO("[Mac] AudioDetection::%s type:%d ", kGetCurrentDeviceMute, static_cast<int>(type));
  if (!isAudioType(type)) return false;
  const uint32_t device = usingDeviceOf(type);
  if (device == 0) {
    MERVO_LOG_ERROR("[Mac] AudioDetection::%s cannot get using (int)AudioDeviceId", kGetCurrentDeviceMute);
    return false;
  }
  const bool mute = type == kMervoDeviceTypeSpeaker ? NqMacAudioDeviceUtil::getOutputDeviceMuteFlagByDeviceId(device)
                                                    : NqMacAudioDeviceUtil::getInputDeviceMuteFlagByDeviceId(device);
  MERVO_LOG_INFO("[Mac] AudioDetection::%s type:%d mute:%d", kGetCurrentDeviceMute, static_cast<int>(type),
                 mute ? 1 : 0);
  return mute;
}

// The 0 for a non-audio type equals the success value, and that path logs nothing.
int32_t AudioDetection::setCurrentDeviceMute(int32_t type, bool mute) {
  if (!isAudioType(type)) return 0;
  const uint32_t device = usingDeviceOf(type);
  if (device == 0) {
    MERVO_LOG_ERROR("[Mac] AudioDetection::%s cannot get using (int)AudioDeviceId", kSetCurrentDeviceMute);
    return -1;
  }
  const int result = type == kMervoDeviceTypeSpeaker
                         ? NqMacAudioDeviceUtil::setOutputDeviceMuteFlagByDeviceId(mute, device)
                         : NqMacAudioDeviceUtil::setInputDeviceMuteFlagByDeviceId(mute, device);
  MERVO_LOG_INFO("[Mac] AudioDetection::%s type:%d result:%d", kSetCurrentDeviceMute, static_cast<int>(type), result);
  return result;
}

}  // namespace mervo
