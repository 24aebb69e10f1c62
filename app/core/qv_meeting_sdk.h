/*
 * Declares the calls through which a host application sets up the meeting module, creates or joins
 * a meeting, or enters one with a launch record, plus the two value types they take. A context
 * goes to setupMeetingSDK() and a meeting description to createMeeting(). The entry class has no
 * instance and no data of its own: what it fills in lives in the process-wide session
 * configuration and room manager. Setup therefore comes before create or join, which need the
 * service address and account stored there.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Forward declarations are enough here because both types appear just inside smart pointers. Code
// that calls methods on what delegate() returns has to include the configuration header itself.
class QvMeetingPreModuleModel;
class QvMeetingSdkConfigDelegate;

// Parameters of setupMeetingSDK(): the service, the account and the result delegate.
class QvMeetingSDKInitContext {
 public:
  // Eight string parameters stand side by side, so two swapped arguments still compile. Check the
  // order by hand at the call.
  QvMeetingSDKInitContext(std::string networkServerUrl, std::string bizId, std::string token, std::string sessionId,
                          std::string appDisplayName, std::string accountId, std::string accountName,
                          std::string personalMeetingId, std::weak_ptr<QvMeetingSdkConfigDelegate> delegate,
                          bool debugMode);

  // The text getters hand out references into this object, so a reference must not outlive the
  // context it came from.
  const std::string& serverUrl() const { return serverUrl_; }
  const std::string& bizId() const { return bizId_; }
  const std::string& token() const { return token_; }
  const std::string& sessionId() const { return sessionId_; }
  const std::string& applicationName() const { return applicationName_; }
  const std::string& accountId() const { return accountId_; }
  const std::string& accountName() const { return accountName_; }
  const std::string& pmi() const { return pmi_; }
  // Null once the owner of the delegate has let it go, so test the result. While the returned
  // pointer is held, the delegate stays alive.
  std::shared_ptr<QvMeetingSdkConfigDelegate> delegate() const { return delegate_.lock(); }
  bool debugMode() const { return debugMode_; }

  // Not taken over by setupMeetingSDK().
  const std::string& sdkRtcUrl() const { return sdkRtcUrl_; }
  void setSdkRtcUrl(const std::string& value) { sdkRtcUrl_ = value; }
  const std::string& sdkJwtToken() const { return sdkJwtToken_; }
  void setSdkJwtToken(const std::string& value) { sdkJwtToken_ = value; }
  const std::string& sdkAppId() const { return sdkAppId_; }
  void setSdkAppId(const std::string& value) { sdkAppId_ = value; }
  const std::string& accessPort() const { return accessPort_; }
  void setAccessPort(const std::string& value) { accessPort_ = value; }
  const std::string& accessIp() const { return accessIp_; }
  void setAccessIp(const std::string& value) { accessIp_ = value; }
  const std::string& customAuthJson() const { return customAuthJson_; }
  void setCustomAuthJson(const std::string& value) { customAuthJson_ = value; }

 private:
  std::string serverUrl_;
  std::string bizId_;
  std::string token_;
  std::string sessionId_;
  std::string applicationName_;
  std::string accountId_;
  std::string accountName_;
  std::string pmi_;
  std::weak_ptr<QvMeetingSdkConfigDelegate> delegate_;
  bool debugMode_ = false;
  std::string sdkRtcUrl_;
  std::string sdkJwtToken_;
  std::string sdkAppId_;
  std::string accessPort_;
  std::string accessIp_;
  std::string customAuthJson_;
};

// Parameters of a meeting to create. Empty texts count as none.
class QvMeetingConfigInfo {
 public:
  // Starting value of meetingRoomType_: an info whose type was not set goes out with
  // meetingRoomType 2, as a JSON number.
  static constexpr int64_t kDefaultMeetingRoomType = 2;

  const std::string& nickname() const { return nickname_; }
  // Left empty, the account name stands in, both as roleName and in the default title.
  void setNickname(const std::string& value) { nickname_ = value; }
  const std::string& password() const { return password_; }
  void setPassword(const std::string& value) { password_ = value; }
  const std::string& meetingTitle() const { return meetingTitle_; }
  void setMeetingTitle(const std::string& value) { meetingTitle_ = value; }
  int64_t meetingRoomType() const { return meetingRoomType_; }
  void setMeetingRoomType(int64_t value) { meetingRoomType_ = value; }
  bool saveSummary() const { return saveSummary_; }
  void setSaveSummary(bool value) { saveSummary_ = value; }
  bool screenWatermark() const { return screenWatermark_; }
  void setScreenWatermark(bool value) { screenWatermark_ = value; }
  bool transOn() const { return transOn_; }
  // Goes into the create request as a JSON boolean, while the switches for summary, watermark and
  // company limit go out as the texts "0" and "1".
  void setTransOn(bool value) { transOn_ = value; }
  bool companyLimit() const { return companyLimit_; }
  // Leaves under another key: true becomes attendeeCtrl "1" in the create request, false "0".
  void setCompanyLimit(bool value) { companyLimit_ = value; }
  const std::string& pd() const { return pd_; }
  void setPd(const std::string& value) { pd_ = value; }
  const std::vector<std::string>& memberIds() const { return memberIds_; }
  // Copies the list. When it is empty, the create request has no memberIds key, just as an empty
  // pd leaves out pd.
  void setMemberIds(const std::vector<std::string>& value) { memberIds_ = value; }

 private:
  std::string nickname_;
  std::string password_;
  std::string meetingTitle_;
  int64_t meetingRoomType_ = kDefaultMeetingRoomType;
  bool saveSummary_ = false;
  bool screenWatermark_ = false;
  bool transOn_ = false;
  bool companyLimit_ = false;
  std::string pd_;
  std::vector<std::string> memberIds_;
};

// The entry to the meeting module: takes the launch record (or a create or
// join through the REST client), fills the session configuration and the
// current room, and opens the meeting window or the waiting room. Callable
// from any thread; records are applied and windows made on the main queue.
class QvMeetingSDK {
 public:
  using FinishBlock = std::function<void()>;

  // The client's bundle information.
  static constexpr const char* kShortVersionString = "1.0.0";
  static constexpr const char* kBundleVersion = "1";

  // Searched for in the url of a launch record. What follows it, up to the end of the url, becomes
  // the record's version: "X-BIZ-VER=3.1&t=1" gives "3.1&t=1". A url holding the marker twice
  // leaves the version as it was.
  static constexpr const char* kVersionMarker = "X-BIZ-VER=";
  static constexpr const char* kSuccessCode = "000000";
  // Appended to the nickname, or to the account name without one, when no title is given.
  static constexpr const char* kDefaultTitleSuffix = "的云会议";
  // A text, unlike the room type, whose default 2 is a number.
  static constexpr const char* kCreateType = "2";
  static constexpr const char* kCreateVia = "18";
  static constexpr int kMaxPersonCount = 25;
  static constexpr int kUseZdSdk = 1;
  static constexpr int kTranscribe = 1;
  static constexpr const char* kFixVideoStringKey = "fixVideoString";
  static constexpr const char* kHarnessEnvironment = "Develop";

  QvMeetingSDK() = delete;

  // "<short version>(<build number>)".
  static std::string sdkVersion();

  static void setupMeetingSDK(const QvMeetingSDKInitContext& context);
  // Returns before the outcome is known. A successful reply opens the meeting window, while a
  // failure arrives through the delegate's qvmeetingCreateResult().
  static void createMeeting(const QvMeetingConfigInfo& info);
  static void dealWithWdCreateMeetingResult(const nlohmann::json& reply, const nlohmann::json& params);
  // The pmi travels in the request's meetingId field. A refusal goes to qvmeetingJoinResult() and
  // opens no window.
  static void joinMeetingWithPmi(const std::string& pmi, const std::string& password);

  // A process holds one launch record: while one is held, another is dropped.
  static void enterRoomWithPreModuleInfo(std::shared_ptr<QvMeetingPreModuleModel> info);
  // Applies the record but opens no window. finishBlock runs from the main queue once the record
  // is taken; for a dropped record it does not run, so don't rely on it for cleanup.
  static void waitRoomWithPreModuleInfo(std::shared_ptr<QvMeetingPreModuleModel> info, FinishBlock finishBlock);
  // Opens the window that waitRoomWithPreModuleInfo() left out, so it belongs after that call.
  static void waitRoomEnterMeeting();
  static void terminateInMeetingModule();

  // The create request of a meeting (also used by the harness's tests).
  static nlohmann::json createParamDic(const QvMeetingConfigInfo& info);

 private:
  static bool applyPreModuleInfo(const std::shared_ptr<QvMeetingPreModuleModel>& info);
  static void applyRtcFields(const nlohmann::json& biz);
  static void applyCreateReply(const nlohmann::json& biz, const nlohmann::json& params);
  static void applyJoinReply(const nlohmann::json& biz);
  static void showMeetingWindow();
};
