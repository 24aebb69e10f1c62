#include "app/core/qv_meeting_join_model.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_user_authentication.h"

using nlohmann::json;

namespace {

// The truth value of a decoded value: texts by their boolean reading
// (replies have passed the null filter, so flags arrive as "1"/"0").
bool truthValue(const json& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end()) return false;
  if (it->is_string()) return wdsdk_boolValue(it->get<std::string>());
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  return false;
}

// "primary", else "fallback" when the reply has no "primary".
std::string textOrFallback(const json& dict, const char* primary, const char* fallback) {
  return wdsdk_safe_StringFroKey(dict, dict.contains(primary) ? primary : fallback);
}

}  // namespace

nlohmann::ordered_json QvMeetingJoinModel::paramDic() const {
  nlohmann::ordered_json dic;
  dic["pmi"] = pmi();
  dic["userName"] = userName();
  dic["clientType"] = clientType();
  if (!meetingId().empty()) dic["meetingId"] = meetingId();
  if (!password().empty()) dic["password"] = password();
  return dic;
}

nlohmann::ordered_json QvMeetingJoinModel::scheduleParamDic() const {
  nlohmann::ordered_json dic;
  dic["appointMeetingId"] = apmId();
  dic["pmi"] = pmi();
  dic["userName"] = userName();
  dic["clientType"] = clientType();
  if (!password().empty()) dic["password"] = password();
  return dic;
}

void QvMeetingJoinModel::joinScheduleMeeting(Completion /*complete*/) {}

void QvMeetingJoinModel::joinMeeting(Completion /*complete*/) {}

void QvMeetingJoinModel::parseJoinResp(const json& /*reply*/, Completion /*complete*/) {}

void QvMeetingJoinModel::updateInfo(const json& info) {
  if (!info.is_object()) return;
  meetingId_ = wdsdk_safe_StringFroKey(info, "meetingId");
  startTime_ = wdsdk_safe_StringFroKey(info, "startTime");
  token_ = wdsdk_safe_StringFroKey(info, "token");
  creator_ = textOrFallback(info, "creator", "creatorId");
  initiator_ = textOrFallback(info, "initiator", "initiatorId");
  url_ = wdsdk_safe_StringFroKey(info, "url");
  title_ = wdsdk_safe_StringFroKey(info, "title");
  allSoundOff_ = truthValue(info, "allSoundOff");
  allChatOff_ = truthValue(info, "allChatOff");
  allowSelfRelieve_ = truthValue(info, "allowSelfRelieve");
  allowTranscribe_ = truthValue(info, "allowTranscribe");
  muteWhenJoin_ = wdsdk_safe_NumberFroKey(info, "muteWhenJoin").get<double>() != 0.0;
  roomId_ = wdsdk_safe_StringFroKey(info, "roomId");
  const std::string initiatorName = wdsdk_safe_StringFroKey(info, "initiatorName");
  initiatorName_ = initiatorName.empty() ? wdsdk_safe_StringFroKey(info, "creatorName") : initiatorName;
}

std::string QvMeetingJoinModel::wsurl() const {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  return QvMeetingBuildWsUrl(url_,
                             {pmi_, meetingId_, config.accountId(), password_, config.accountName(), token_,
                              config.sessionId()},
                             QvMeetingWsUrlScheme::kAlwaysPrefixWss);
}

std::shared_ptr<WdSDKUserAuthentication> QvMeetingJoinModel::reqMgr() {
  if (!reqMgr_) reqMgr_ = WdSDKUserAuthentication::create();
  return reqMgr_;
}

std::string QvMeetingJoinModel::userName() const {
  if (userName_ && !userName_->empty()) return *userName_;
  return QvMeetingSdkConfig::shared().accountName();
}

std::string QvMeetingJoinModel::creator() {
  if (!creator_) creator_ = std::string();
  return *creator_;
}

std::string QvMeetingJoinModel::initiator() {
  if (!initiator_) initiator_ = std::string();
  return *initiator_;
}
