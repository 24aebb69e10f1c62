/*
 * Builds the create request's fields, sends the request and sorts its reply, and keeps the meeting
 * data from which the WebSocket URL is made. createMeeting() passes the reply to
 * dealWithWdCreateMeetingResult(), which reports failures to the configuration's delegate. Meeting
 * data enters separately through updateInfo(), and wsurl() combines it with the configuration's
 * account and session.
 */
#include "app/core/qv_meeting_create_model.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_user_authentication.h"

using nlohmann::json;

nlohmann::json QvMeetingCreateModel::createParam() const { return json::object(); }

nlohmann::ordered_json QvMeetingCreateModel::paramDic() const {
  // ordered_json keeps the order of insertion, so the order of these lines is the order of the
  // keys in the output.
  nlohmann::ordered_json dic;
  // Taken from the configuration; the pmi_ that updateInfo() stores is used by wsurl() instead.
  dic["pmi"] = QvMeetingSdkConfig::shared().pmi();
  dic["creatorName"] = creatorName();
  dic["title"] = creatTitle();
  dic["clientType"] = clientType();
  dic["transcribe"] = transcribe();
  dic["muteWhenJoin"] = muteWhenJoin();
  dic["randomPmi"] = randomPmi_ ? 1 : 0;
  dic["userIdList"] = userIdList_.is_array() ? nlohmann::ordered_json(userIdList_) : nlohmann::ordered_json::array();
  if (!password().empty()) dic["password"] = password();
  return dic;
}

std::string QvMeetingCreateModel::creatTitle() const { return creatorName() + kTitleFormatSuffix; }

void QvMeetingCreateModel::createMeeting(Completion /*completion*/) {
  // Held weakly so that a pending request does not keep the model alive. If the model is gone when
  // the reply comes, or was never owned by a shared_ptr, lock() gives null and the reply is
  // dropped.
  std::weak_ptr<QvMeetingCreateModel> weak = weak_from_this();
  const json params = createParam();
  reqMgr()->creatWdMeetingParamDic(params, [weak, params](const json& reply) {
    if (auto self = weak.lock()) self->dealWithWdCreateMeetingResult(reply, params);
  });
}

void QvMeetingCreateModel::dealWithWdCreateMeetingResult(const json& reply, const json& /*params*/) {
  // "code" first: the network-failure reply carries no "retcode".
  const std::string code = WdSDKUserAuthentication::resultCode(reply);
  if (code == WdSDKUserAuthentication::kSuccessCode) {
    // The key is checked first because operator[] on a const json must not be given a missing key;
    // without "biz" a null value is passed on.
    parseWdCreateMeetingWithMettingInfo(reply.is_object() && reply.contains("biz") ? reply["biz"] : json());
    return;
  }
  QvMeetingSdkConfig::onCreateResult(code, wdsdk_safe_StringFroKey(reply, "desc"));
}

void QvMeetingCreateModel::parseWdCreateMeetingWithMettingInfo(const json& /*info*/) {
  // The SDK entry reads the reply itself; nothing to take over here.
}

void QvMeetingCreateModel::updateInfo(const json& info) {
  if (!info.is_object()) return;
  // Absent keys overwrite too: an update without "roomId" leaves it "" and does not keep the
  // earlier room. The password and creator name are not touched.
  meetingId_ = wdsdk_safe_StringFroKey(info, "meetingId");
  startTime_ = wdsdk_safe_StringFroKey(info, "startTime");
  token_ = wdsdk_safe_StringFroKey(info, "token");
  creator_ = wdsdk_safe_StringFroKey(info, "creator");
  initiator_ = wdsdk_safe_StringFroKey(info, "initiator");
  url_ = wdsdk_safe_StringFroKey(info, "url");
  pmi_ = wdsdk_safe_StringFroKey(info, "pmi");
  roomId_ = wdsdk_safe_StringFroKey(info, "roomId");
}

std::string QvMeetingCreateModel::wsurl() const {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  // The values are matched by position, so their order has to follow the parameter type's fields.
  return QvMeetingBuildWsUrl(url_,
                             {pmi_, meetingId_, config.accountId(), password_, config.accountName(), token_,
                              config.sessionId()},
                             QvMeetingWsUrlScheme::kAlwaysPrefixWss);
}

std::shared_ptr<WdSDKUserAuthentication> QvMeetingCreateModel::reqMgr() {
  if (!reqMgr_) reqMgr_ = WdSDKUserAuthentication::create();
  return reqMgr_;
}

std::string QvMeetingCreateModel::creatorName() const {
  // A stored empty name counts as none, so the title falls back to the account name as well.
  if (creatorName_ && !creatorName_->empty()) return *creatorName_;
  return QvMeetingSdkConfig::shared().accountName();
}
