#pragma once

#include "platform/foundation/json_mapper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The launch record the host hands over for one meeting. JSON keys are the
// property names; an absent key leaves the property none (texts), false or 0.
class QvMeetingPreModuleModel {
 public:
  static const platform::foundation::JsonMapper<QvMeetingPreModuleModel>& jsonMapper();
  static QvMeetingPreModuleModel fromJson(const nlohmann::json& object);

  const std::optional<std::string>& accountId() const { return accountId_; }
  void setAccountId(const std::string& value) { accountId_ = value; }
  bool cameraForbid() const { return cameraForbid_; }
  void setCameraForbid(bool value) { cameraForbid_ = value; }
  bool soundForbid() const { return soundForbid_; }
  void setSoundForbid(bool value) { soundForbid_ = value; }
  const std::optional<std::string>& clientType() const { return clientType_; }
  void setClientType(const std::string& value) { clientType_ = value; }
  const std::optional<std::string>& lang() const { return lang_; }
  void setLang(const std::string& value) { lang_ = value; }
  const std::optional<std::string>& meetingId() const { return meetingId_; }
  void setMeetingId(const std::string& value) { meetingId_ = value; }
  const std::optional<std::string>& name() const { return name_; }
  void setName(const std::string& value) { name_ = value; }
  const std::optional<std::string>& password() const { return password_; }
  void setPassword(const std::string& value) { password_ = value; }
  const std::optional<std::string>& pmi() const { return pmi_; }
  void setPmi(const std::string& value) { pmi_ = value; }
  const std::optional<std::string>& sdkAppId() const { return sdkAppId_; }
  void setSdkAppId(const std::string& value) { sdkAppId_ = value; }
  const std::optional<std::string>& sdkJwtToken() const { return sdkJwtToken_; }
  void setSdkJwtToken(const std::string& value) { sdkJwtToken_ = value; }
  const std::optional<std::string>& sdkRtcUrl() const { return sdkRtcUrl_; }
  void setSdkRtcUrl(const std::string& value) { sdkRtcUrl_ = value; }
  const nlohmann::json& zdUrl() const { return zdUrl_; }
  void setZdUrl(const nlohmann::json& value) { zdUrl_ = value; }
  const std::optional<std::string>& serverUrl() const { return serverUrl_; }
  void setServerUrl(const std::string& value) { serverUrl_ = value; }
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  void setSessionId(const std::string& value) { sessionId_ = value; }
  const std::optional<std::string>& token() const { return token_; }
  void setToken(const std::string& value) { token_ = value; }
  const std::optional<std::string>& topic() const { return topic_; }
  void setTopic(const std::string& value) { topic_ = value; }
  const std::optional<std::string>& url() const { return url_; }
  void setUrl(const std::string& value) { url_ = value; }
  const nlohmann::json& userIdList() const { return userIdList_; }
  void setUserIdList(const nlohmann::json& value) { userIdList_ = value; }
  const nlohmann::json& zdRtcInfo() const { return zdRtcInfo_; }
  void setZdRtcInfo(const nlohmann::json& value) { zdRtcInfo_ = value; }
  const std::optional<std::string>& accessPort() const { return accessPort_; }
  void setAccessPort(const std::string& value) { accessPort_ = value; }
  const std::optional<std::string>& accessIp() const { return accessIp_; }
  void setAccessIp(const std::string& value) { accessIp_ = value; }
  const std::optional<std::string>& joinUrl() const { return joinUrl_; }
  void setJoinUrl(const std::string& value) { joinUrl_ = value; }
  const std::optional<std::string>& webUrl() const { return webUrl_; }
  void setWebUrl(const std::string& value) { webUrl_ = value; }
  int64_t transcribe() const { return transcribe_; }
  void setTranscribe(int64_t value) { transcribe_ = value; }
  bool waterMark() const { return waterMark_; }
  void setWaterMark(bool value) { waterMark_ = value; }
  const std::optional<std::string>& XBIZVER() const { return XBIZVER_; }
  void setXBIZVER(const std::string& value) { XBIZVER_ = value; }
  const std::optional<std::string>& XClientAgent() const { return XClientAgent_; }
  void setXClientAgent(const std::string& value) { XClientAgent_ = value; }
  bool joinWaitingRoom() const { return joinWaitingRoom_; }
  void setJoinWaitingRoom(bool value) { joinWaitingRoom_ = value; }
  bool waitingRoom() const { return waitingRoom_; }
  void setWaitingRoom(bool value) { waitingRoom_ = value; }
  const nlohmann::json& extension() const { return extension_; }
  void setExtension(const nlohmann::json& value) { extension_ = value; }
  const std::optional<std::string>& XBizId() const { return XBizId_; }
  void setXBizId(const std::string& value) { XBizId_ = value; }
  const std::optional<std::string>& jwtToken() const { return jwtToken_; }
  void setJwtToken(const std::string& value) { jwtToken_ = value; }
  int64_t startup() const { return startup_; }
  void setStartup(int64_t value) { startup_ = value; }

  // Derived, never filled from JSON.
  const std::optional<std::string>& roomId() const { return pmi_; }
  const std::optional<std::string>& startTime() const { return startTime_; }
  // The meeting WebSocket URL, built anew on every read (fresh "t" and token).
  std::string wsurl() const;

 private:
  std::optional<std::string> accountId_;
  bool cameraForbid_ = false;
  bool soundForbid_ = false;
  std::optional<std::string> clientType_;
  std::optional<std::string> lang_;
  std::optional<std::string> meetingId_;
  std::optional<std::string> name_;
  std::optional<std::string> password_;
  std::optional<std::string> pmi_;
  std::optional<std::string> sdkAppId_;
  std::optional<std::string> sdkJwtToken_;
  std::optional<std::string> sdkRtcUrl_;
  nlohmann::json zdUrl_;
  std::optional<std::string> serverUrl_;
  std::optional<std::string> sessionId_;
  std::optional<std::string> token_;
  std::optional<std::string> topic_;
  std::optional<std::string> url_;
  nlohmann::json userIdList_;
  nlohmann::json zdRtcInfo_;
  std::optional<std::string> accessPort_;
  std::optional<std::string> accessIp_;
  std::optional<std::string> joinUrl_;
  std::optional<std::string> webUrl_;
  int64_t transcribe_ = 0;
  bool waterMark_ = false;
  std::optional<std::string> XBIZVER_;
  std::optional<std::string> XClientAgent_;
  bool joinWaitingRoom_ = false;
  bool waitingRoom_ = false;
  nlohmann::json extension_;
  std::optional<std::string> XBizId_;
  std::optional<std::string> jwtToken_;
  int64_t startup_ = 0;
  std::optional<std::string> startTime_;  // never filled
};

// The meeting WebSocket URL for an endpoint and the record's values; shared by
// the launch record and the create and join flows. Absent values are written
// "(null)"; every present value is percent-encoded with the URL text encoding.
struct QvMeetingWsUrlFields {
  std::optional<std::string> pmi;
  std::optional<std::string> meetingId;
  std::optional<std::string> accountId;
  std::optional<std::string> password;
  std::optional<std::string> name;
  std::optional<std::string> token;
  std::optional<std::string> sessionId;
};
// How the endpoint gets its scheme: the launch record keeps a lower-case
// "wss://" or "ws://" it already has; the create and join flows always put
// "wss://" in front, whatever the endpoint begins with.
enum class QvMeetingWsUrlScheme { kKeepGivenScheme, kAlwaysPrefixWss };
std::string QvMeetingBuildWsUrl(const std::optional<std::string>& endpoint, const QvMeetingWsUrlFields& fields,
                                QvMeetingWsUrlScheme scheme = QvMeetingWsUrlScheme::kKeepGivenScheme);
