#include "mervo/modules/device_manager/mac/speaker_test.h"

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

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): a text that would not make a string counts as empty.
bool isUtf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string pathText(const char* path) {
  if (path == nullptr) return {};
  const size_t n = std::strlen(path);
  if (!isUtf8(reinterpret_cast<const unsigned char*>(path), n)) return {};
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
