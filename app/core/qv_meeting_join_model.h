#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WdSDKUserAuthentication;

// The record of a meeting this client joined: the join request's fields,
// the reply's meeting data and the meeting WebSocket URL built from them.
// Main thread only.
class QvMeetingJoinModel {
 public:
  using JoinFail = std::function<void()>;
  using Completion = std::function<void()>;

  static constexpr const char* kClientType = "11";

  QvMeetingJoinModel() = default;
  QvMeetingJoinModel(const QvMeetingJoinModel&) = delete;
  QvMeetingJoinModel& operator=(const QvMeetingJoinModel&) = delete;

  // "pmi", "userName", "clientType" ("" when absent), then "meetingId" and
  // "password" when each is not empty.
  nlohmann::ordered_json paramDic() const;
  // "appointMeetingId", "pmi", "userName", "clientType", then "password"
  // when it is not empty.
  nlohmann::ordered_json scheduleParamDic() const;
  // The SDK entry sends the join requests and reads the replies itself.
  void joinScheduleMeeting(Completion complete);
  void joinMeeting(Completion complete);
  void parseJoinResp(const nlohmann::json& reply, Completion complete);
  // A dictionary sets the reply's meeting data; anything else is ignored.
  void updateInfo(const nlohmann::json& info);
  // The meeting WebSocket URL, "" without `url`; always "wss://" + url.
  std::string wsurl() const;

  // The REST client, made on first use and kept.
  std::shared_ptr<WdSDKUserAuthentication> reqMgr();

  std::string apmId() const { return apmId_.value_or(""); }
  void setApmId(const std::string& value) { apmId_ = value; }
  std::string pmi() const { return pmi_.value_or(""); }
  void setPmi(const std::string& value) { pmi_ = value; }
  std::string password() const { return password_.value_or(""); }
  void setPassword(const std::string& value) { password_ = value; }
  // The stored name, else the configuration's accountName.
  std::string userName() const;
  void setUserName(const std::string& value) { userName_ = value; }
  // Always "11".
  std::string clientType() const { return kClientType; }
  void setClientType(const std::string& value) { clientType_ = value; }
  std::string title() const { return title_.value_or(""); }
  void setTitle(const std::string& value) { title_ = value; }
  std::string meetingId() const { return meetingId_.value_or(""); }
  void setMeetingId(const std::string& value) { meetingId_ = value; }
  std::string startTime() const { return startTime_.value_or(""); }
  void setStartTime(const std::string& value) { startTime_ = value; }
  std::string token() const { return token_.value_or(""); }
  void setToken(const std::string& value) { token_ = value; }
  std::string url() const { return url_.value_or(""); }
  void setUrl(const std::string& value) { url_ = value; }
  std::string roomId() const { return roomId_.value_or(""); }
  void setRoomId(const std::string& value) { roomId_ = value; }
  std::string accessPort() const { return accessPort_.value_or(""); }
  void setAccessPort(const std::string& value) { accessPort_ = value; }
  std::string accessIp() const { return accessIp_.value_or(""); }
  void setAccessIp(const std::string& value) { accessIp_ = value; }
  std::string joinUrl() const { return joinUrl_.value_or(""); }
  void setJoinUrl(const std::string& value) { joinUrl_ = value; }
  // Never none: a first read stores "".
  std::string creator();
  void setCreator(const std::string& value) { creator_ = value; }
  std::string initiator();
  void setInitiator(const std::string& value) { initiator_ = value; }
  std::string initiatorName() const { return initiatorName_.value_or(""); }
  void setInitiatorName(const std::string& value) { initiatorName_ = value; }
  bool allSoundOff() const { return allSoundOff_; }
  void setAllSoundOff(bool value) { allSoundOff_ = value; }
  bool allChatOff() const { return allChatOff_; }
  void setAllChatOff(bool value) { allChatOff_ = value; }
  bool allowSelfRelieve() const { return allowSelfRelieve_; }
  void setAllowSelfRelieve(bool value) { allowSelfRelieve_ = value; }
  bool allowTranscribe() const { return allowTranscribe_; }
  void setAllowTranscribe(bool value) { allowTranscribe_ = value; }
  bool muteWhenJoin() const { return muteWhenJoin_; }
  void setMuteWhenJoin(bool value) { muteWhenJoin_ = value; }
  const JoinFail& joinFail() const { return joinFail_; }
  void setJoinFail(JoinFail handler) { joinFail_ = std::move(handler); }
  // Crash-reporter settings; nothing sets them, so they read as null.
  const nlohmann::json& crashReportInfo() const { return crashReportInfo_; }
  void setCrashReportInfo(const nlohmann::json& value) { crashReportInfo_ = value; }

 private:
  std::shared_ptr<WdSDKUserAuthentication> reqMgr_;
  std::optional<std::string> apmId_;
  std::optional<std::string> pmi_;
  std::optional<std::string> password_;
  std::optional<std::string> userName_;
  std::optional<std::string> clientType_;  // stored, never answered
  std::optional<std::string> title_;
  std::optional<std::string> meetingId_;
  std::optional<std::string> startTime_;
  std::optional<std::string> token_;
  std::optional<std::string> url_;
  std::optional<std::string> roomId_;
  std::optional<std::string> accessPort_;
  std::optional<std::string> accessIp_;
  std::optional<std::string> joinUrl_;
  std::optional<std::string> creator_;
  std::optional<std::string> initiator_;
  std::optional<std::string> initiatorName_;
  bool allSoundOff_ = false;
  bool allChatOff_ = false;
  bool allowSelfRelieve_ = false;
  bool allowTranscribe_ = false;
  bool muteWhenJoin_ = false;
  JoinFail joinFail_;
  nlohmann::json crashReportInfo_;
};
