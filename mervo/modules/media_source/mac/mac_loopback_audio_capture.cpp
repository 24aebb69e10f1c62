#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"

namespace mervo {

MacLoopbackAudioCapture* MacLoopbackAudioCapture::GetInstance() {
  static MacLoopbackAudioCapture* instance = new MacLoopbackAudioCapture();
  return instance;
}

std::string MacLoopbackAudioCapture::getVirtualDeviceUid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return virtualDeviceUid_;
}

void MacLoopbackAudioCapture::setVirtualDeviceUid(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  virtualDeviceUid_ = uid;
}

std::string MacLoopbackAudioCapture::playoutDeviceUid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return playoutDeviceUid_;
}

void MacLoopbackAudioCapture::setPlayoutDeviceUid(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  playoutDeviceUid_ = uid;
}

}  // namespace mervo
