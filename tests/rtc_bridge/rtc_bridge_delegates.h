#pragma once

// The bridge program's delegates of the meeting manager: every call becomes
// one line {"type":"callback","name":<method>,"args":{...}} (and the thread
// it came on), so a test reads the meeting manager as the root controller
// would see it.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "tests/sdk/sdk_client_output.h"

class QvMUserModel;

namespace rtcbridge {

// A participant as printed: none is {"userId":null}.
nlohmann::json userJson(const std::shared_ptr<QvMUserModel>& user);

class RecordingMeetingState final : public QvMeetingManager_meeting_state_delegete {
 public:
  explicit RecordingMeetingState(sdkclient::LineWriter& out) : out_(out) {}

  void onRtcEnterRoom(int32_t result) override;
  void onRtcExitRoom(int32_t reason) override;
  void onRtcCleaningStateComplete() override;

  void onRtcUserVolume(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcLocalMicVolume(int64_t volume) override;
  void onRtcUserInputVolume(const std::vector<std::shared_ptr<QvMUserModel>>& users) override;
  void onNetworkQualityWithUserId(const std::string& userId, uint64_t netQualityType) override;
  void onRtcError(const std::string& code, const std::string& msg) override;
  void onRtcReconnectSuccess() override;
  void onRtcReconnectStart() override;
  void onRtcConnectLost() override;
  void onRtcSendFirstLocalAudioFrame() override;

  void onRtcMyScreenShareStarted() override;
  void onRtcMyScreenSharePaused() override;
  void onRtcMyScreenShareResumed() override;
  void onRtcMyScreenShareStopped(int32_t reason) override;
  void onRtcOtherScreenSharePaused() override;
  void onRtcOtherScreenShareResumed() override;

 private:
  void print(const char* name, nlohmann::json args = nlohmann::json::object());
  sdkclient::LineWriter& out_;
};

class RecordingUserState final : public QvMeetingManager_user_state_delegete {
 public:
  explicit RecordingUserState(sdkclient::LineWriter& out) : out_(out) {}

  void onRtcUserAdded(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserRemoved(const std::shared_ptr<QvMUserModel>& user, int64_t index) override;
  void onRtcUserVideoChanged(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserAudioChanged(const std::shared_ptr<QvMUserModel>& user) override;
  void onRtcUserSubstreamChanged(const std::shared_ptr<QvMUserModel>& subUser) override;

  // What the layout does with a new entry or a share entry's change, after its line.
  std::function<void(const std::shared_ptr<QvMUserModel>&)> onUserAdded;
  std::function<void(const std::shared_ptr<QvMUserModel>&)> onSubstreamChanged;

 private:
  void print(const char* name, nlohmann::json args);
  sdkclient::LineWriter& out_;
};

}  // namespace rtcbridge
