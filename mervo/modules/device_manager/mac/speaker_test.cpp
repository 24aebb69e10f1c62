#include "mervo/modules/device_manager/mac/speaker_test.h"

#include "mervo/common/foundation/base/string_util.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace mervo {

namespace {

constexpr const char* kStartSpeakerDeviceTest = "StartSpeakerDeviceTest";
constexpr const char* kSetSpeakerVolume = "SetSpeakerVolume";
constexpr const char* kGetSpeakerVolume = "GetSpeakerVolume";

std::string pathText(const char* path) {
  if (path == nullptr) return {};
  const size_t n = std::strlen(path);
  if (!isUtf8(std::string_view(path, n))) return {};
  return std::string(path, n);
}

}  // namespace

SpeakerTest::SpeakerTest() : tester_(NqMacSpeakerTester::create()), callback_(std::make_shared<CallbackSlot>()) {
  // The tester's callback only forwards to the slot, so it is given once,
  // before any start: the report the timer makes at once is not lost.
  std::weak_ptr<CallbackSlot> slot = callback_;
  tester_->setVolumeCallback([slot](int level) {
    std::shared_ptr<CallbackSlot> owner = slot.lock();
    if (!owner) return;
    VolumeCallback callback;
    {
      std::lock_guard<std::mutex> lock(owner->mutex);
      callback = owner->callback;
    }
    if (callback) callback(level);
  });
}

SpeakerTest::~SpeakerTest() {
  tester_->clear();
  tester_->setVolumeCallback(nullptr);
  std::lock_guard<std::mutex> lock(callback_->mutex);
  callback_->callback = nullptr;
}

void SpeakerTest::SetVolumeCallback(VolumeCallback callback) {
  std::lock_guard<std::mutex> lock(callback_->mutex);
  callback_->callback = std::move(callback);
}

int SpeakerTest::StartSpeakerDeviceTest(const char* path, int, int) {
  if (state_ != kStateIdle) return -1;
  const std::string text = pathText(path);
  if (text.empty()) {
    MERVO_LOG_ERROR("%s path length == 0", kStartSpeakerDeviceTest);
    return -1;
  }
  platform::audio::AVAudioPlayerError error;
  if (!tester_->setPath(text, &error)) {
    MERVO_LOG_ERROR("%s %s", kStartSpeakerDeviceTest, error.localizedDescription.c_str());
    return -1;
  }
  const std::string uid = NqMacAudioPlayer::sharedInstance()->getAudioDeviceId();
  const int result = tester_->play(uid);
  if (result == 0) {
    state_ = kStateRunning;
  } else {
    MERVO_LOG_ERROR("%s play on %s did not start", kStartSpeakerDeviceTest, uid.c_str());
  }
  return result;
}

int SpeakerTest::Stop() {
  if (state_ != kStateRunning) return -1;
  const int result = tester_->stop();
  state_ = kStateIdle;
  return result;
}

void SpeakerTest::SetSpeakerVolume(int volume) {
  const uint32_t device = NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId();
  NqMacAudioDeviceUtil::setOutputDeviceVolume(static_cast<float>(volume) / 100.0f, device);
  MERVO_LOG_INFO("[Mac] %s deviceId:%d volume:%d", kSetSpeakerVolume, static_cast<int>(device), volume);
}

int SpeakerTest::GetSpeakerVolume() {
  const uint32_t device = NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId();
  const float scalar = NqMacAudioDeviceUtil::getOutputDeviceVolumeByDeviceId(device);
  if (scalar == NqMacAudioDeviceUtil::kVolumeReadFailed) {
    MERVO_LOG_ERROR("[Mac] %s deviceId:%d volume:%d", kGetSpeakerVolume, static_cast<int>(device),
                    kVolumeReadFailed);
    return kVolumeReadFailed;
  }
  const int volume = static_cast<int>(std::lround(scalar * 100.0f));
  MERVO_LOG_INFO("[Mac] %s deviceId:%d volume:%d", kGetSpeakerVolume, static_cast<int>(device), volume);
  return volume;
}

}  // namespace mervo
