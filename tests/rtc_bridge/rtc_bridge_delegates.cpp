/*
 * Each override packs its arguments into a JSON object and passes it to its class's print, which
 * adds the method name and a monotonic time and hands the result to the shared line writer.
 * Participants go through userJson, so they look the same in both delegates. An added user or a
 * substream change goes on to an optional hook once its line is written. Both classes hold the
 * writer by reference only, so it must outlive them.
 */
#include "tests/rtc_bridge/rtc_bridge_delegates.h"

#include "app/rtc_bridge/qvm_user_model.h"

#include <chrono>

namespace rtcbridge {

using nlohmann::json;

namespace {

// Monotonic milliseconds, so a reader can time one call against another.
int64_t monotonicMs() {
  // The epoch of steady_clock is arbitrary, so only the difference of two values means anything;
  // the cast drops fractions of a millisecond.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

json userJson(const std::shared_ptr<QvMUserModel>& user) {
  // For no user the object has this one key, so a reader must not count on the other fields being
  // there.
  if (!user) return {{"userId", nullptr}};
  return {{"userId", user->userId()},
          {"accountId", user->accountId()},
          {"name", user->name()},
          {"userName", user->userName()},
          {"streamType", user->streamType()},
          {"role", user->role()},
          {"currentVolume", user->currentVolume()},
          {"audioAvailable", user->audioAvailable()},
          {"videoAvailable", user->videoAvailable()},
          {"isScreenSharing", user->isScreenSharing()},
          {"substreamAvailable", user->substreamAvailable()},
          {"isSelf", user->isSelf()}};
}

// Methods without arguments rely on the default in the declaration, an empty object, so "args" is
// an object in their lines too.
void RecordingMeetingState::print(const char* name, json args) {
  out_.write({{"type", "callback"}, {"name", name}, {"args", std::move(args)}, {"ms", monotonicMs()}});
}

void RecordingMeetingState::onRtcEnterRoom(int32_t result) { print("onRtcEnterRoom", {{"result", result}}); }
void RecordingMeetingState::onRtcExitRoom(int32_t reason) { print("onRtcExitRoom", {{"reason", reason}}); }
void RecordingMeetingState::onRtcCleaningStateComplete() { print("onRtcCleaningStateComplete"); }

void RecordingMeetingState::onRtcUserVolume(const std::shared_ptr<QvMUserModel>& user) {
  print("onRtcUserVolume", userJson(user));
}

void RecordingMeetingState::onRtcLocalMicVolume(int64_t volume) { print("onRtcLocalMicVolume", {{"volume", volume}}); }

void RecordingMeetingState::onRtcUserInputVolume(const std::vector<std::shared_ptr<QvMUserModel>>& users) {
  // Starting from an array makes an empty user list print as [], where a default json value would
  // print as null.
  json list = json::array();
  for (const auto& user : users) list.push_back(userJson(user));
  print("onRtcUserInputVolume", {{"users", std::move(list)}});
}

void RecordingMeetingState::onNetworkQualityWithUserId(const std::string& userId, uint64_t netQualityType) {
  print("onNetworkQualityWithUserId", {{"userId", userId}, {"netQualityType", netQualityType}});
}

void RecordingMeetingState::onRtcError(const std::string& code, const std::string& msg) {
  print("onRtcError", {{"code", code}, {"msg", msg}});
}

void RecordingMeetingState::onRtcReconnectSuccess() { print("onRtcReconnectSuccess"); }
void RecordingMeetingState::onRtcReconnectStart() { print("onRtcReconnectStart"); }
void RecordingMeetingState::onRtcConnectLost() { print("onRtcConnectLost"); }
void RecordingMeetingState::onRtcSendFirstLocalAudioFrame() { print("onRtcSendFirstLocalAudioFrame"); }
void RecordingMeetingState::onRtcMyScreenShareStarted() { print("onRtcMyScreenShareStarted"); }
void RecordingMeetingState::onRtcMyScreenSharePaused() { print("onRtcMyScreenSharePaused"); }
void RecordingMeetingState::onRtcMyScreenShareResumed() { print("onRtcMyScreenShareResumed"); }
void RecordingMeetingState::onRtcMyScreenShareStopped(int32_t reason) {
  print("onRtcMyScreenShareStopped", {{"reason", reason}});
}
void RecordingMeetingState::onRtcOtherScreenSharePaused() { print("onRtcOtherScreenSharePaused"); }
void RecordingMeetingState::onRtcOtherScreenShareResumed() { print("onRtcOtherScreenShareResumed"); }

void RecordingUserState::print(const char* name, json args) {
  out_.write({{"type", "callback"}, {"name", name}, {"args", std::move(args)}, {"ms", monotonicMs()}});
}

void RecordingUserState::onRtcUserAdded(const std::shared_ptr<QvMUserModel>& user) {
  print("onRtcUserAdded", userJson(user));
  // The hook runs after the line is written, so whatever it prints follows the callback that
  // caused it. The test matters because calling an empty std::function throws.
  if (onUserAdded) onUserAdded(user);
}

void RecordingUserState::onRtcUserRemoved(const std::shared_ptr<QvMUserModel>& user, int64_t index) {
  json args = userJson(user);
  // The index joins the user's own fields in one flat object; a null user gives
  // {"userId":null,"index":n}.
  args["index"] = index;
  print("onRtcUserRemoved", std::move(args));
}

void RecordingUserState::onRtcUserVideoChanged(const std::shared_ptr<QvMUserModel>& user) {
  print("onRtcUserVideoChanged", userJson(user));
}

void RecordingUserState::onRtcUserAudioChanged(const std::shared_ptr<QvMUserModel>& user) {
  print("onRtcUserAudioChanged", userJson(user));
}

void RecordingUserState::onRtcUserSubstreamChanged(const std::shared_ptr<QvMUserModel>& subUser) {
  print("onRtcUserSubstreamChanged", userJson(subUser));
  // The hook gets the pointer as it came, null included, so a hook must check it.
  if (onSubstreamChanged) onSubstreamChanged(subUser);
}

}  // namespace rtcbridge
