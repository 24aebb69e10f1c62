#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class WdMHttpRequest;

// REST client of the meeting service: one operation per endpoint. The
// callback always gets a dictionary, the service's reply envelope or the
// network-failure envelope, after the null filter (codes and flags are
// texts), on the main queue; offline it gets the failure envelope before the
// call returns. Replies hold the client weakly: once it is released no
// callback of it runs, so a user keeps its client while it waits.
// Main thread only.
class WdSDKUserAuthentication : public std::enable_shared_from_this<WdSDKUserAuthentication> {
 public:
  using ReturnInfo = std::function<void(const nlohmann::json& reply)>;

  static constexpr int kMethodPost = 0;
  static constexpr int kMethodGet = 1;

  static constexpr const char* kSuccessCode = "000000";
  static constexpr const char* kNetworkFailureCode = "999999";
  static constexpr const char* kNetworkFailureDesc = "网络异常，请检查网络设置";
  // Compact, "desc" before "code".
  static constexpr const char* kNetworkFailureEnvelope = "{\"desc\":\"网络异常，请检查网络设置\",\"code\":\"999999\"}";

  static constexpr const char* kJoinVersion = "1.4.2";
  static constexpr const char* kDefaultBizId = "wdzs";
  static constexpr const char* kViaQvMeetingApp = "18";
  static constexpr const char* kViaThirdParty = "13";
  static constexpr int kScheduledWaitingRoom = 0;
  static constexpr const char* kTranslateLangConfigKey = "SUPPORT_TRANSCRIBE_LANGUAGE";

  // Replies longer than this many characters are printed cut to kLongReplyPrintedChars.
  static constexpr size_t kLongReplyThreshold = 9999;
  static constexpr size_t kLongReplyPrintedChars = 5000;
  static constexpr const char* kMask = "***";

  static std::shared_ptr<WdSDKUserAuthentication> create();
  ~WdSDKUserAuthentication();
  WdSDKUserAuthentication(const WdSDKUserAuthentication&) = delete;
  WdSDKUserAuthentication& operator=(const WdSDKUserAuthentication&) = delete;

  // --- Path words ---
  static std::string meetingPrefix();      // "L1_mtp"
  static std::string getSummaryService();  // "summary"
  static std::string summaryPrefix();      // "summary"
  static std::string getLogService();      // "log"
  // "app" under the business id "wdzs", else "third-party".
  static std::string moduleId();

  // --- Endpoints ---
  // A null-like meeting id or password is sent as ""; an empty user name is left out.
  void joinWdMetting(const std::string& meetingId, const std::string& password, const std::string& username,
                     ReturnInfo returnInfo);
  void creatWdMeetingParamDic(const nlohmann::json& paramDic, ReturnInfo returnInfo);
  void getTokenWithMeetingId(const std::string& meetingId, ReturnInfo returnInfo);
  void getSubtitleSystemConfigWithReturnInfo(ReturnInfo returnInfo);
  void queryUserSysConfig(const std::string& configKey, ReturnInfo returnInfo);
  void querySysConfig(const std::string& configKey, ReturnInfo returnInfo);
  void querySupportedTranslateLang(ReturnInfo returnInfo);
  void checkExsitMeetingRolename(const std::string& rolename, ReturnInfo returnInfo);
  void changeNodeMeetingId(const std::string& meetingId, const std::string& deviceId, ReturnInfo returnInfo);
  void shareWithMeetingId(const std::string& meetingId, ReturnInfo returnInfo);
  void getHostNameByMeetingId(const std::string& meetingId, ReturnInfo returnInfo);
  void joinMettingByJoinCode(const std::string& joinCode, ReturnInfo returnInfo);
  void getInternalToken(const nlohmann::json& param, ReturnInfo returnInfo);
  void querySdkInitParamReturnInfo(ReturnInfo returnInfo);
  void query3PartySdkInitParamReturnInfo(ReturnInfo returnInfo);
  // "id" goes as the id's 64-bit integer reading.
  void updateMeetingRecoredName(const std::string& recordId, const std::string& meetingName, ReturnInfo returnInfo);
  void postErrorLogReport(const nlohmann::json& param, ReturnInfo returnInfo);
  void rejoinCheckExistWdMeetingWithDic(const nlohmann::json& param, ReturnInfo returnInfo);
  void forceOccupyMeeting(const nlohmann::json& param, ReturnInfo returnInfo);
  void joinCheckInTheMeeting(const std::string& localPmi, const std::string& password, ReturnInfo returnInfo);
  // "id" goes as the appointment id's integer reading.
  void createWdScheduledMeeting(const std::string& appointId, ReturnInfo returnInfo);
  void bindUser(const nlohmann::json& param, ReturnInfo returnInfo);
  void bookMeetingWithStartTime(const std::string& startTime, const std::string& duration, int64_t attendeeCount,
                                const std::string& title, const std::string& password, const std::string& roleName,
                                ReturnInfo returnInfo);
  void startMeetingId(const std::string& meetingId, ReturnInfo returnInfo);
  void joinMeetingWithPmi(const std::string& pmi, const std::string& password, ReturnInfo returnInfo);

  // The path every endpoint ends in. GET parameters go as the query, POST
  // parameters as the JSON body. `header` is accepted for the interface's
  // sake: the request carries the service headers only.
  void startHttpWithUrlString(const std::string& url, int requestMethod, const nlohmann::json& parameter,
                              const nlohmann::json& header, ReturnInfo returnInfo);

  // --- Shared readers ---
  // The reply's result code: "code", else "retcode"; "" when it has neither.
  // The failure envelope carries "code" only, so a reader of "retcode"
  // alone would miss "999999".
  static std::string resultCode(const nlohmann::json& reply);
  static nlohmann::json networkFailureReply();
  // The log masker's (WdSDKLogMasker): secret values at any depth become "***".
  static nlohmann::json maskedForLog(const nlohmann::json& value);
  // The same for a text: JSON is masked and written out compact; any other
  // text has its "key":"value" pairs of secret keys masked.
  static std::string maskedTextForLog(const std::string& text);

  // What a caller gets for a reply body, with its log lines: the reply
  // envelope after the null filter, or the network-failure envelope for a
  // body that is empty, not UTF-8, not a JSON object or nested too deep.
  static nlohmann::json replyFromBody(const std::string& url, const nlohmann::json& parameter, const QByteArray& body);

  // The requests sent and not yet answered.
  const std::vector<std::shared_ptr<WdMHttpRequest>>& requestQueue() const { return requestQueue_; }

 private:
  WdSDKUserAuthentication() = default;

  std::string baseUrl() const;
  void handleReply(WdMHttpRequest* request, const std::string& url, const nlohmann::json& parameter,
                   const QByteArray& body, const ReturnInfo& returnInfo);
  void p_resultParser(const nlohmann::json& reply, const ReturnInfo& returnInfo);

  std::vector<std::shared_ptr<WdMHttpRequest>> requestQueue_;
};
