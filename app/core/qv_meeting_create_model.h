#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WdSDKUserAuthentication;

// The record of a meeting this client created: the create request's fields,
// the reply's meeting data and the meeting WebSocket URL built from them.
// Own it through a shared_ptr: replies of its own request hold it weakly.
// Main thread only.
class QvMeetingCreateModel : public std::enable_shared_from_this<QvMeetingCreateModel> {
 public:
  using CreateFail = std::function<void()>;
  using Completion = std::function<void()>;

  static constexpr const char* kClientType = "11";
  static constexpr const char* kTitleFormatSuffix = "的远程会议";

  QvMeetingCreateModel() = default;
  QvMeetingCreateModel(const QvMeetingCreateModel&) = delete;
  QvMeetingCreateModel& operator=(const QvMeetingCreateModel&) = delete;

  // The body of the model's own create request: a new empty dictionary.
  nlohmann::json createParam() const;
  // "pmi" (the configuration's), "creatorName", "title", "clientType",
  // "transcribe", "muteWhenJoin", "randomPmi" (0/1), "userIdList", then
  // "password" when there is one. Absent texts are "", an absent list [].
  nlohmann::ordered_json paramDic() const;
  // "<creatorName>的远程会议".
  std::string creatTitle() const;
  // Sends createParam(); the reply goes to dealWithWdCreateMeetingResult().
  // The completion is not used.
  void createMeeting(Completion completion);
  // Success ("000000") goes to parseWdCreateMeetingWithMettingInfo(); any
  // other code, the network failure's "999999" included, to the
  // configuration's delegate with the code and "desc".
  void dealWithWdCreateMeetingResult(const nlohmann::json& reply, const nlohmann::json& params);
  void parseWdCreateMeetingWithMettingInfo(const nlohmann::json& info);
  // A dictionary sets meetingId, startTime, token, creator, initiator, url,
  // pmi and roomId from the keys of those names ("" when absent); anything
  // else is ignored.
  void updateInfo(const nlohmann::json& info);
  // The meeting WebSocket URL, "" without `url`; always "wss://" + url.
  std::string wsurl() const;

  // The REST client, made on first use and kept.
  std::shared_ptr<WdSDKUserAuthentication> reqMgr();

  std::string password() const { return password_.value_or(""); }
  void setPassword(const std::string& value) { password_ = value; }
  // Always "11".
  std::string clientType() const { return kClientType; }
  void setClientType(const std::string& value) { clientType_ = value; }
  std::string transcribe() const { return transcribe_.value_or(""); }
  void setTranscribe(const std::string& value) { transcribe_ = value; }
  // The stored name, else the configuration's accountName.
  std::string creatorName() const;
  void setCreatorName(const std::string& value) { creatorName_ = value; }
  std::string muteWhenJoin() const { return muteWhenJoin_.value_or(""); }
  void setMuteWhenJoin(const std::string& value) { muteWhenJoin_ = value; }
  bool randomPmi() const { return randomPmi_; }
  void setRandomPmi(bool value) { randomPmi_ = value; }
  // An array of texts, or null while never set.
  const nlohmann::json& userIdList() const { return userIdList_; }
  void setUserIdList(const nlohmann::json& value) { userIdList_ = value; }
  std::string pmi() const { return pmi_.value_or(""); }
  void setPmi(const std::string& value) { pmi_ = value; }
  std::string meetingId() const { return meetingId_.value_or(""); }
  void setMeetingId(const std::string& value) { meetingId_ = value; }
  std::string startTime() const { return startTime_.value_or(""); }
  void setStartTime(const std::string& value) { startTime_ = value; }
  std::string token() const { return token_.value_or(""); }
  void setToken(const std::string& value) { token_ = value; }
  std::string creator() const { return creator_.value_or(""); }
  void setCreator(const std::string& value) { creator_ = value; }
  std::string initiator() const { return initiator_.value_or(""); }
  void setInitiator(const std::string& value) { initiator_ = value; }
  // The meeting node's address, without scheme.
  std::string url() const { return url_.value_or(""); }
  void setUrl(const std::string& value) { url_ = value; }
  std::string accessPort() const { return accessPort_.value_or(""); }
  void setAccessPort(const std::string& value) { accessPort_ = value; }
  std::string accessIp() const { return accessIp_.value_or(""); }
  void setAccessIp(const std::string& value) { accessIp_ = value; }
  std::string roomId() const { return roomId_.value_or(""); }
  void setRoomId(const std::string& value) { roomId_ = value; }
  const CreateFail& createFail() const { return createFail_; }
  void setCreateFail(CreateFail handler) { createFail_ = std::move(handler); }
  std::string joinUrl() const { return joinUrl_.value_or(""); }
  void setJoinUrl(const std::string& value) { joinUrl_ = value; }
  // Crash-reporter settings; nothing sets them, so they read as null.
  const nlohmann::json& crashReportInfo() const { return crashReportInfo_; }
  void setCrashReportInfo(const nlohmann::json& value) { crashReportInfo_ = value; }

 private:
  std::shared_ptr<WdSDKUserAuthentication> reqMgr_;
  std::optional<std::string> password_;
  std::optional<std::string> clientType_;  // stored, never answered
  std::optional<std::string> transcribe_;
  std::optional<std::string> creatorName_;
  std::optional<std::string> muteWhenJoin_;
  bool randomPmi_ = false;
  nlohmann::json userIdList_;
  std::optional<std::string> pmi_;
  std::optional<std::string> meetingId_;
  std::optional<std::string> startTime_;
  std::optional<std::string> token_;
  std::optional<std::string> creator_;
  std::optional<std::string> initiator_;
  std::optional<std::string> url_;
  std::optional<std::string> accessPort_;
  std::optional<std::string> accessIp_;
  std::optional<std::string> roomId_;
  CreateFail createFail_;
  std::optional<std::string> joinUrl_;
  nlohmann::json crashReportInfo_;
};
