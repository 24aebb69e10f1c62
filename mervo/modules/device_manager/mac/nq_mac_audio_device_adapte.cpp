#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include <mutex>

namespace mervo {

namespace {

std::mutex& adapterMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::string& outputChoice() {
  static std::string* choice = new std::string();
  return *choice;
}

void switchPlayerTo(const std::string& uid) {
  NqMacAudioPlayer::sharedInstance()->setAudioDeviceId(uid);
  MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid(uid);
}

}  // namespace

void NqMacAudioDeviceAdapte::setOutputDeviceId(const std::string& uid) {
  std::lock_guard<std::mutex> lock(adapterMutex());
  outputChoice() = uid;
  MERVO_LOG_INFO("[Mac] [AD] user set output deviceid:%s", uid.c_str());
  if (!uid.empty()) {
    switchPlayerTo(uid);
    return;
  }
  std::string systemUid = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice().value(kDevicePIdKey, std::string());
  if (NqMacAudioPlayer::sharedInstance()->getAudioDeviceId() == systemUid) {
    MERVO_LOG_INFO("[Mac] [AD] user set output nil and current devices is equal to system, so no need to set");
    return;
  }
  switchPlayerTo(systemUid);
}

std::string NqMacAudioDeviceAdapte::outputDeviceId() {
  std::lock_guard<std::mutex> lock(adapterMutex());
  return outputChoice();
}

void NqMacAudioDeviceAdapte::restartPlayoutOnly() {
  std::lock_guard<std::mutex> lock(adapterMutex());
  NqMacAudioPlayer::sharedInstance()->releaseDeviceAndRestart();
}

}  // namespace mervo
