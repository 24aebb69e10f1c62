/*
 * Sends the meeting, user, summary and log requests of the SDK and hands each caller the reply as
 * a JSON value. An endpoint method builds a URL and a parameter dictionary and passes them to
 * startHttpWithUrlString, which logs them masked, queues a request and sends it. The answer comes
 * back through handleReply, which drops the request from the queue, lets replyFromBody turn the
 * bytes into JSON, and ends in p_resultParser, which runs the caller's callback. Bodies that
 * cannot be used are replaced by one fixed failure envelope, so callers read failures and answers
 * alike. The object has to be owned by a shared_ptr, because replies reach it through a weak
 * pointer.
 */
#include "app/core/wdsdk_user_authentication.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"
#include "app/core/wdm_http_request.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/core/wdsdk_log_masker.h"
#include "app/core/wdsdk_safe_value.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

using nlohmann::json;

namespace {

// The path words hold no slashes; each endpoint adds its own when it joins them.
constexpr const char* kMeetingPrefix = "L1_mtp";
constexpr const char* kSummaryService = "summary";
constexpr const char* kLogService = "log";
constexpr const char* kAppModule = "app";
constexpr const char* kThirdPartyModule = "third-party";
constexpr const char* kAuthCodeKey = "code";
constexpr const char* kAuthRetcodeKey = "retcode";
// Printed in the log for a null parameter and for a reply that does not parse. It never reaches a
// caller.
constexpr const char* kAuthAbsent = "(null)";
constexpr const char* kLogHead = "HTTP REQUEST --------\n";
constexpr size_t kHexGroupBytes = 4;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidAuthUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    uint32_t cp;
    // An ASCII byte is a whole character. The lead bytes below start at C2 because C0 and C1 could
    // only begin overlong forms, and end at F4 because higher ones would lie above U+10FFFF. A
    // continuation byte in lead position falls to the last branch and is refused.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the character is at i + extra, so that index must lie inside the text. A
    // character cut off at the end is refused here, before the loop below could read past it.
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For E5 BC A0 the lead gives 5, then 5 * 64 + 3C hex
      // is 17C hex, and the last byte makes it 5F20 hex, the character U+5F20.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 would decode to 0, ED A0 80 to the
    // surrogate D800, and F4 90 80 80 to 110000 hex. Two-byte forms need no check, since C2 80
    // already gives 80 hex.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Counts the bytes that are not continuation bytes, which in valid UTF-8 is one per character.
// Call it only after isValidAuthUtf8 has accepted the text.
size_t characterCount(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `count` characters of valid UTF-8 text.
std::string firstCharacters(std::string_view utf8, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // The cut falls just before the lead byte of the next character, so no character is split.
      // With count 2 and a text of one ASCII letter, one three-byte character and another letter,
      // it happens at byte 4. A text with no more than count characters is returned whole.
      if (seen == count) return std::string(utf8.substr(0, i));
      ++seen;
    }
  }
  return std::string(utf8);
}

// Raw bytes as the platform describes a data object: hex in groups of four.
std::string bytesDescription(const QByteArray& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "<";
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    // Five bytes FF 00 01 02 03 give "<ff000102 03>", and an empty body gives "<>". The test on i
    // keeps a blank from following the opening bracket.
    if (i > 0 && i % kHexGroupBytes == 0) out += ' ';
    // The cast matters where char is signed: a byte such as FF would otherwise be negative and
    // index kHex out of range.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out + ">";
}

std::string printed(const json& value) {
  if (value.is_null()) return kAuthAbsent;
  // Gives none for a value that is not a dictionary or array, and for one holding a non-finite
  // number or invalid UTF-8. Such values take the compact form below.
  if (std::optional<std::string> pretty = wdsdk_toJSONString(value)) return *std::move(pretty);
  // Written only when the pretty form is refused; a text that is no UTF-8
  // must not throw out of the caller.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Keeps the key in the request with an empty text where WdSDKCommonTool::isNULL reports the text
// as null. Only the endpoints that call it do so; the others send their texts as given.
std::string orEmptyWhenNull(const std::string& text) { return WdSDKCommonTool::isNULL(text) ? std::string() : text; }

void nslog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().nslog(text); }

}  // namespace

// startHttpWithUrlString calls weak_from_this, which gives an empty pointer for an object that no
// shared_ptr owns. Replies would then be dropped without a word, so clients must be made here.
std::shared_ptr<WdSDKUserAuthentication> WdSDKUserAuthentication::create() {
  return std::shared_ptr<WdSDKUserAuthentication>(new WdSDKUserAuthentication());
}

// Requests still under way may outlive this object. Their replies then find the weak pointer
// expired, and the waiting callbacks are never run.
WdSDKUserAuthentication::~WdSDKUserAuthentication() = default;

// --- Path words ---

std::string WdSDKUserAuthentication::meetingPrefix() { return kMeetingPrefix; }
std::string WdSDKUserAuthentication::getSummaryService() { return kSummaryService; }
// Gives the same word as getSummaryService, from the same constant, so a change there reaches
// both.
std::string WdSDKUserAuthentication::summaryPrefix() { return kSummaryService; }
std::string WdSDKUserAuthentication::getLogService() { return kLogService; }

// Chooses the path by the configured business id: the token path becomes /L1_mtp/app/getToken for
// the default id and /L1_mtp/third-party/getToken for another. The id is read on each call, so a
// changed configuration applies from the next request on.
std::string WdSDKUserAuthentication::moduleId() {
  return QvMeetingSdkConfig::shared().bizId() == kDefaultBizId ? kAppModule : kThirdPartyModule;
}

std::string WdSDKUserAuthentication::baseUrl() const { return QvMeetingSdkConfig::shared().baseUrl(); }

// --- Endpoints ---

void WdSDKUserAuthentication::joinWdMetting(const std::string& meetingId, const std::string& password,
                                            const std::string& username, ReturnInfo returnInfo) {
  const std::string url = baseUrl() + "/" + meetingPrefix() + "/app/joinMeeting?version=" + kJoinVersion;
  json body = {{"meetingId", orEmptyWhenNull(meetingId)}, {"password", orEmptyWhenNull(password)},
               {"via", kViaQvMeetingApp}};
  // Unlike the meeting id and the password, an empty username leaves its key out of the body
  // altogether.
  if (!username.empty()) body["username"] = username;
  startHttpWithUrlString(url, kMethodPost, body, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::creatWdMeetingParamDic(const json& paramDic, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/createMeeting", kMethodPost, paramDic, nullptr,
                         std::move(returnInfo));
}

// The parameter t carries the current wall-clock time in milliseconds, as text and not as a
// number, so later calls normally send a different value.
void WdSDKUserAuthentication::getTokenWithMeetingId(const std::string& meetingId, ReturnInfo returnInfo) {
  const std::string url = baseUrl() + "/" + meetingPrefix() + "/" + moduleId() + "/getToken";
  startHttpWithUrlString(url, kMethodGet, {{"mid", meetingId}, {"t", std::to_string(wallClockNowMs())}}, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::getSubtitleSystemConfigWithReturnInfo(ReturnInfo returnInfo) {
  const std::string url = baseUrl() + "/" + meetingPrefix() + "/" + moduleId() + "/subtitles/sysConfig";
  // An extra entry in the flow log, written before sending. The general request line in
  // startHttpWithUrlString still follows.
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(WdMHttpRequest::maskedURLForLog(url));
  startHttpWithUrlString(url, kMethodGet, nullptr, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::queryUserSysConfig(const std::string& configKey, ReturnInfo returnInfo) {
  // The double braces are needed: they make one key with its value, hence a dictionary. With
  // single braces the json library would build an array of two texts. The other endpoints with a
  // single parameter depend on the same form.
  startHttpWithUrlString(baseUrl() + "/user/sys/getSysConfig", kMethodGet, {{"configKey", configKey}}, nullptr,
                         std::move(returnInfo));
}

// Takes the same parameter as queryUserSysConfig but asks a different path, under the meeting
// prefix and "device" and not under "user", so the two are not interchangeable.
void WdSDKUserAuthentication::querySysConfig(const std::string& configKey, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/device/getSysConfig", kMethodGet,
                         {{"configKey", configKey}}, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::querySupportedTranslateLang(ReturnInfo returnInfo) {
  querySysConfig(kTranslateLangConfigKey, std::move(returnInfo));
}

void WdSDKUserAuthentication::checkExsitMeetingRolename(const std::string& rolename, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/checkExistMeeting", kMethodGet,
                         {{"rolename", orEmptyWhenNull(rolename)}}, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::changeNodeMeetingId(const std::string& meetingId, const std::string& deviceId,
                                                  ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/changeNode", kMethodGet,
                         {{"meetingId", meetingId}, {"deviceId", deviceId}}, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::shareWithMeetingId(const std::string& meetingId, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/share", kMethodGet, {{"id", meetingId}}, nullptr,
                         std::move(returnInfo));
}

// The id is a segment of the path and not a parameter: id 123 gives
// /L1_mtp/app/meeting/123/host/name. An empty id would leave an empty segment, so the caller must
// pass a real one. The join code in the next method is placed in its path likewise.
void WdSDKUserAuthentication::getHostNameByMeetingId(const std::string& meetingId, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/meeting/" + meetingId + "/host/name", kMethodGet,
                         nullptr, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::joinMettingByJoinCode(const std::string& joinCode, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/meeting/join/" + joinCode, kMethodGet, nullptr,
                         nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::getInternalToken(const json& param, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/internal/getToken", kMethodGet, param, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::querySdkInitParamReturnInfo(ReturnInfo returnInfo) {
  // The base URL is joined without a slash here.
  startHttpWithUrlString(baseUrl() + "user/app/user/service/init", kMethodGet, nullptr, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::query3PartySdkInitParamReturnInfo(ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "user/third-party/service/init", kMethodGet, nullptr, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::updateMeetingRecoredName(const std::string& recordId, const std::string& meetingName,
                                                       ReturnInfo returnInfo) {
  // The id is sent as a json number: "12" becomes 12. A text without a leading number becomes 0,
  // and one beyond the int64 range stops at its limit, so the caller should pass plain decimal
  // digits.
  startHttpWithUrlString(baseUrl() + "/" + getSummaryService() + "/app/updateMeetingRecoredName", kMethodPost,
                         {{"id", wdsdk_integerValue(recordId)}, {"meetingName", meetingName}}, nullptr,
                         std::move(returnInfo));
}

// The caller's dictionary is sent as it stands. Nothing here checks or completes its keys, and the
// same holds for the other endpoints that take a param.
void WdSDKUserAuthentication::postErrorLogReport(const json& param, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + getLogService() + "/app/log/report", kMethodPost, param, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::rejoinCheckExistWdMeetingWithDic(const json& param, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/reJoinCheckExistMeeting", kMethodPost, param,
                         nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::forceOccupyMeeting(const json& param, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/forceOccupyMeeting", kMethodPost, param, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::joinCheckInTheMeeting(const std::string& localPmi, const std::string& password,
                                                    ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/joinCheckInTheMeeting", kMethodPost,
                         {{"localPmi", localPmi}, {"password", password}}, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::createWdScheduledMeeting(const std::string& appointId, ReturnInfo returnInfo) {
  // The same test as in moduleId, but here it sets a body field and leaves the path alone. The two
  // choices should stay in step when the meaning of the default id changes.
  const char* via = QvMeetingSdkConfig::shared().bizId() == kDefaultBizId ? kViaQvMeetingApp : kViaThirdParty;
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/app/appoint/meeting/created", kMethodPost,
                         {{"id", wdsdk_integerValue(appointId)}, {"waitingRoom", kScheduledWaitingRoom}, {"via", via}},
                         nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::bindUser(const json& param, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + "/" + meetingPrefix() + "/third-party/bindUserInfo", kMethodPost, param, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::bookMeetingWithStartTime(const std::string& startTime, const std::string& duration,
                                                       int64_t attendeeCount, const std::string& title,
                                                       const std::string& password, const std::string& roleName,
                                                       ReturnInfo returnInfo) {
  // startTime and duration go out as texts, attendeeCount as a number. No field is left out when
  // empty.
  const json body = {{"startTime", startTime}, {"duration", duration}, {"attendeeCount", attendeeCount},
                     {"title", title},         {"password", password}, {"roleName", roleName}};
  startHttpWithUrlString(baseUrl() + meetingPrefix() + "/third-party/appointmentMeeting", kMethodPost, body, nullptr,
                         std::move(returnInfo));
}

void WdSDKUserAuthentication::startMeetingId(const std::string& meetingId, ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + meetingPrefix() + "/third-party/startMeeting", kMethodPost,
                         {{"meetingId", meetingId}}, nullptr, std::move(returnInfo));
}

void WdSDKUserAuthentication::joinMeetingWithPmi(const std::string& pmi, const std::string& password,
                                                 ReturnInfo returnInfo) {
  startHttpWithUrlString(baseUrl() + meetingPrefix() + "/third-party/thirdJoinMeeting", kMethodPost,
                         {{"localPmi", orEmptyWhenNull(pmi)}, {"password", orEmptyWhenNull(password)}}, nullptr,
                         std::move(returnInfo));
}

// --- Sending and replies ---

void WdSDKUserAuthentication::startHttpWithUrlString(const std::string& url, int requestMethod,
                                                     const json& parameter, const json& /*header*/,
                                                     ReturnInfo returnInfo) {
  // Only the log gets masked copies; the request below is sent with the original URL and
  // parameters. A null parameter is printed as "(null)".
  nslog(std::string(kLogHead) + "parameter = " + printed(maskedForLog(parameter)) +
        ", url = " + WdMHttpRequest::maskedURLForLog(url));

  auto request = WdMHttpRequest::create();
  // Queued before sending, so that a reply arriving during the send call already finds its entry
  // to remove. If it were added afterwards, such an entry would stay in the queue for good.
  requestQueue_.push_back(request);
  // With a strong pointer, a pending request would keep this client alive. The weak one lets the
  // owner drop the client at any time.
  std::weak_ptr<WdSDKUserAuthentication> weak = weak_from_this();
  // The request is named by address only: it keeps itself alive until it
  // has answered, and holding it here would tie it to its own callback.
  WdMHttpRequest* requestId = request.get();
  // The URL and parameters are captured by copy, because the caller's references may be gone when
  // the reply comes. The header argument of this method is not used; null is passed on in its
  // place.
  request->sendPOSTRequest(url, requestMethod, parameter, nullptr,
                           [weak, requestId, url, parameter, returnInfo = std::move(returnInfo)](const QByteArray& body) {
                             // The locked pointer keeps the client alive until handleReply
                             // returns, even if the caller's callback releases the last other
                             // reference to it.
                             auto self = weak.lock();
                             if (!self) return;
                             self->handleReply(requestId, url, parameter, body, returnInfo);
                           });
}

void WdSDKUserAuthentication::handleReply(WdMHttpRequest* request, const std::string& url, const json& parameter,
                                          const QByteArray& body, const ReturnInfo& returnInfo) {
  // The pointer is only compared, never followed. Removal comes before the callback, so a callback
  // that starts a new request finds the finished one already gone from the queue.
  requestQueue_.erase(std::remove_if(requestQueue_.begin(), requestQueue_.end(),
                                     [request](const auto& queued) { return queued.get() == request; }),
                      requestQueue_.end());
  p_resultParser(replyFromBody(url, parameter, body), returnInfo);
}

json WdSDKUserAuthentication::replyFromBody(const std::string& url, const json& parameter, const QByteArray& body) {
  const std::string loggedUrl = WdMHttpRequest::maskedURLForLog(url);
  std::string text = body.toStdString();
  // The nesting depth is checked before anything parses the text, so a refused body never reaches
  // the parser. It is replaced by the envelope, and the UTF-8 check and the reply log below are
  // skipped.
  if (wdsdk_refuseDeepJson(text, "[mac-rtc] HTTP REQUEST responseData, url = " + loggedUrl)) {
    text = kNetworkFailureEnvelope;
  } else if (isValidAuthUtf8(text)) {
    // The limit counts characters, not bytes: a text of three-byte characters may be three times
    // as long in bytes. The 10000 in the printed label is fixed text and does not follow the
    // constant.
    if (characterCount(text) > kLongReplyThreshold) {
      // Masking comes before the cut, so the masker sees the whole text and not one that breaks
      // off in the middle of a value.
      nslog(std::string(kLogHead) + "responseData(>10000) = " +
            firstCharacters(maskedTextForLog(text), kLongReplyPrintedChars) + ",url = " + loggedUrl);
    } else {
      const std::optional<json> parsed = wdsdk_objectFromJSONString(text);
      nslog(std::string(kLogHead) + "responseData = " + (parsed ? printed(maskedForLog(*parsed)) : kAuthAbsent) +
            ",url = " + loggedUrl + "\n");
    }
    const std::optional<json> parsed = text.empty() ? std::nullopt : wdsdk_objectFromJSONString(text);
    // The top must be a dictionary: a body such as [1,2] parses but is still replaced by the
    // envelope, as are an empty body and broken JSON.
    if (!parsed || !parsed->is_object()) text = kNetworkFailureEnvelope;
  } else {
    // A body that is not UTF-8 cannot be logged as text, so its bytes are printed in hex.
    nslog(std::string(kLogHead) + "response string init failed: " + bytesDescription(body) + ", url = " + loggedUrl);
    text = kNetworkFailureEnvelope;
  }

  // Written after any replacement, so for a failed reply this entry shows the envelope and not the
  // received body. The lines above are where the original can be found.
  WdSDKFlowLogManager::sharedInstance().inserDebugLog(loggedUrl, maskedForLog(parameter), maskedTextForLog(text));

  // Parses the final text anew, so a real reply and the envelope take the same way through the
  // filter. If the text still gives none, an empty dictionary goes in.
  return WdSDKCommonTool::exceptionalDataFilter(wdsdk_objectFromJSONString(text).value_or(json::object()));
}

void WdSDKUserAuthentication::p_resultParser(const json& reply, const ReturnInfo& returnInfo) {
  // An expired session is the caller's to handle; the client reports it like any reply.
  (void)WdSDKCommonTool::isSessionValid(resultCode(reply));
  // The callback may be empty, for callers who do not need the answer; calling it without this
  // test would throw.
  if (returnInfo) returnInfo(reply);
}

// --- Shared readers ---

std::string WdSDKUserAuthentication::resultCode(const json& reply) {
  if (!reply.is_object()) return {};
  const auto code = reply.find(kAuthCodeKey);
  // A null "code" counts as missing, so {"code":null,"retcode":"7"} gives "7". Any other "code"
  // wins, even an unreadable one: {"code":[],"retcode":"7"} gives "" and does not fall back. With
  // neither key the result is "" too.
  if (code != reply.end() && !code->is_null()) return wdsdk_safe_StringFroKey(reply, kAuthCodeKey);
  return wdsdk_safe_StringFroKey(reply, kAuthRetcodeKey);
}

// Parsing throws on malformed text, so the envelope constant must stay valid JSON. This reply does
// not pass through exceptionalDataFilter, unlike the failures that replyFromBody returns.
json WdSDKUserAuthentication::networkFailureReply() { return json::parse(kNetworkFailureEnvelope); }

// Returns a masked copy and leaves the value itself as it was, so the caller can log the one and
// send the other.
json WdSDKUserAuthentication::maskedForLog(const json& value) { return WdSDKLogMasker::masked(value); }

std::string WdSDKUserAuthentication::maskedTextForLog(const std::string& text) {
  return WdSDKLogMasker::maskedText(text);
}
