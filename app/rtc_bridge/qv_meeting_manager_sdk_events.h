#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// What the SDK's event callback hands on to the meeting manager, one call per
// SDK event it keeps, on the SDK's callback thread. The manager moves the
// work to the main queue where it needs to; an operation not yet taken up
// does nothing.
class QvMeetingManagerSdkEvents {
 public:
  virtual ~QvMeetingManagerSdkEvents() = default;

  // The local participant's user id, for reports that name no user.
  virtual std::string localUserId() { return {}; }

  virtual void onErrorMsg(const std::string& /*code*/, const std::string& /*msg*/) {}
  virtual void onEnterRoom(int32_t /*result*/) {}
  virtual void onExitRoom(int32_t /*reason*/) {}
  virtual void addUser(const std::string& /*userId*/, const std::string& /*userData*/) {}
  virtual void removeUser(const std::string& /*userId*/) {}
  virtual void userVideoAvailable(const std::string& /*userId*/, bool /*available*/) {}
  virtual void userSubstreamAvailable(const std::string& /*userId*/, bool /*available*/) {}
  virtual void userAudioAvailable(const std::string& /*userId*/, bool /*available*/) {}
  virtual void userVideoFirstFrameType(const std::string& /*userId*/, int64_t /*streamType*/, int32_t /*width*/,
                                       int32_t /*height*/) {}
  virtual void userAudioFirstFrame(const std::string& /*userId*/) {}
  virtual void onSendFirstLocalVideoFrame(int32_t /*streamType*/) {}
  virtual void onSendFirstLocalAudioFrame() {}
  // 1-6, else 0. On the SDK's statistics thread.
  virtual void userIdNetQualityType(const std::string& /*userId*/, int64_t /*quality*/) {}
  virtual void mervoConnectLost() {}
  virtual void mervoReconnectStart() {}
  virtual void mervoReconnectSuccess() {}
  // [{"userId": text, "volume": unsigned}, ...] in report order.
  virtual void userVolumes(const nlohmann::json& /*volumes*/) {}
  virtual void avDeviceAddedTypePid(int32_t /*type*/, const std::string& /*pid*/) {}
  virtual void avDeviceRemovedTypePid(int32_t /*type*/, const std::string& /*pid*/) {}
  virtual void avDeviceActivatedTypePid(int32_t /*type*/, const std::string& /*pid*/) {}
  virtual void onTestMicrophoneVolume(uint32_t /*volume*/) {}
  virtual void onTestSpeakerVolume(uint32_t /*volume*/) {}
  virtual void onMyScreenShareStarted() {}
  virtual void onMyScreenSharePaused() {}
  virtual void onMyScreenShareResumed() {}
  virtual void onMyScreenShareStopped(int32_t /*reason*/) {}
  virtual void onOtherScreenSharePaused() {}
  virtual void onOtherScreenShareResumed() {}
};
