#include "app/core/qv_meeting_sdk.h"

#include "app/core/qv_meeting_create_model.h"
#include "app/core/qv_meeting_join_model.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

#include <QDebug>

namespace {

using json = nlohmann::json;

constexpr const char* kMasked = "***";

void sdkConsole(const std::string& text) { qInfo().noquote() << QString::fromStdString(text); }

std::string text(const std::optional<std::string>& value) { return value.value_or(""); }

// The text after the marker when the marker occurs exactly once.
std::optional<std::string> afterSoleMarker(const std::string& whole, const std::string& marker) {
  const size_t first = whole.find(marker);
  if (first == std::string::npos) return std::nullopt;
  const size_t rest = first + marker.size();
  if (whole.find(marker, rest) != std::string::npos) return std::nullopt;
  return whole.substr(rest);
}

// The reply's value read as a flag, the way a decoded text or number answers one.
bool boolValue(const json& dict, const char* key) {
  if (!dict.is_object() || !dict.contains(key)) return false;
  const json& value = dict[key];
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return wdsdk_boolValue(value.get<std::string>());
  return false;
}

// "mac" -> "dsn" of a crash-report settings dictionary, "" unless both levels are dictionaries.
std::string reportAddressOf(const json& info) {
  if (!info.is_object() || !info.contains("mac") || !info["mac"].is_object()) return {};
  return wdsdk_safe_StringFroKey(info["mac"], "dsn");
}

std::string configDescription() {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  json description = {{"baseUrl", config.baseUrl()},
                      {"bizId", config.bizId()},
                      {"token", config.token().empty() ? "" : kMasked},
                      {"sessionId", config.sessionId().empty() ? "" : kMasked},
                      {"applicationName", config.applicationName()},
                      {"accountId", config.accountId()},
                      {"accountName", config.accountName()},
                      {"pmi", config.pmi()},
                      {"debugMode", config.debugMode()}};
  return description.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

QvMeetingSDKInitContext::QvMeetingSDKInitContext(std::string networkServerUrl, std::string bizId, std::string token,
                                                 std::string sessionId, std::string appDisplayName,
                                                 std::string accountId, std::string accountName,
                                                 std::string personalMeetingId,
                                                 std::weak_ptr<QvMeetingSdkConfigDelegate> delegate, bool debugMode)
    : serverUrl_(std::move(networkServerUrl)),
      bizId_(std::move(bizId)),
      token_(std::move(token)),
      sessionId_(std::move(sessionId)),
      applicationName_(std::move(appDisplayName)),
      accountId_(std::move(accountId)),
      accountName_(std::move(accountName)),
      pmi_(std::move(personalMeetingId)),
      delegate_(std::move(delegate)),
      debugMode_(debugMode) {}

std::string QvMeetingSDK::sdkVersion() { return std::string(kShortVersionString) + "(" + kBundleVersion + ")"; }

void QvMeetingSDK::setupMeetingSDK(const QvMeetingSDKInitContext& context) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  config.setBaseUrl(context.serverUrl());
  config.setBizId(context.bizId());
  config.setToken(context.token());
  config.setApplicationName(context.applicationName());
  config.setDebugMode(context.debugMode());
  config.setAccountId(context.accountId());
  config.setAccountName(context.accountName());
  config.setPmi(context.pmi());
  config.setSessionId(context.sessionId());
  config.setDelegate(context.delegate());
  sdkConsole("-- QvMeetingSDK version: " + sdkVersion());
  sdkConsole("-- QvMeetingSDK initContext: " + configDescription());
}

json QvMeetingSDK::createParamDic(const QvMeetingConfigInfo& info) {
  const std::string accountName = QvMeetingSdkConfig::shared().accountName();
  const std::string roleName = info.nickname().empty() ? accountName : info.nickname();
  const std::string title = info.meetingTitle().empty() ? roleName + kDefaultTitleSuffix : info.meetingTitle();
  json params = {{"realName", accountName},
                 {"roleName", roleName},
                 {"title", title},
                 {"password", info.password()},
                 {"type", kCreateType},
                 {"via", kCreateVia},
                 {"transOn", info.transOn()},
                 {"attendeeCtrl", info.companyLimit() ? "1" : "0"},
                 {"saveSummary", info.saveSummary() ? "1" : "0"},
                 {"screenWatermark", info.screenWatermark() ? "1" : "0"},
                 {"meetingRoomType", info.meetingRoomType()},
                 {"maxPersonCount", kMaxPersonCount},
                 {"useZdSdk", kUseZdSdk},
                 {"transcribe", kTranscribe}};
  if (!info.memberIds().empty()) params["memberIds"] = info.memberIds();
  if (!info.pd().empty()) params["pd"] = info.pd();
  return params;
}

void QvMeetingSDK::createMeeting(const QvMeetingConfigInfo& info) {
  const json params = createParamDic(info);
  platform::dispatch::performOnMain([params] {
    QvMeetingSdkConfig::shared().paramRequestMgr()->creatWdMeetingParamDic(
        params, [params](const json& reply) { dealWithWdCreateMeetingResult(reply, params); });
  });
}

void QvMeetingSDK::dealWithWdCreateMeetingResult(const json& reply, const json& params) {
  // "code" or "retcode": the network-failure envelope carries only "code".
  const std::string code = WdSDKUserAuthentication::resultCode(reply);
  if (code == kSuccessCode) {
    const json biz = wdsdk_safe_DictionaryFroKey(reply, "biz");
    platform::dispatch::mainQueue()->async([biz, params] { applyCreateReply(biz, params); });
    return;
  }
  QvMeetingSdkConfig::onCreateResult(code, wdsdk_safe_StringFroKey(reply, "desc"));
}

void QvMeetingSDK::joinMeetingWithPmi(const std::string& pmi, const std::string& password) {
  platform::dispatch::performOnMain([pmi, password] {
    platform::foundation::UserDefaults::standard().removeObjectForKey(kFixVideoStringKey);
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    config.paramRequestMgr()->joinWdMetting(pmi, password, config.accountName(), [](const json& reply) {
      const std::string code = WdSDKUserAuthentication::resultCode(reply);
      if (code == kSuccessCode) {
        const json biz = wdsdk_safe_DictionaryFroKey(reply, "biz");
        platform::dispatch::mainQueue()->async([biz] { applyJoinReply(biz); });
        return;
      }
      QvMeetingSdkConfig::onJoinResult(code, wdsdk_safe_StringFroKey(reply, "desc"));
    });
  });
}

void QvMeetingSDK::applyRtcFields(const json& biz) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  config.setSdkRtcUrl(wdsdk_safe_StringFroKey(biz, "sdkRtcUrl"));
  if (biz.contains("zdUrl") && biz["zdUrl"].is_array()) config.setZdUrl(biz["zdUrl"]);
  config.setSdkAppId(wdsdk_safe_StringFroKey(biz, "sdkAppId"));
  config.setAccessPort(wdsdk_safe_StringFroKey(biz, "accessPort"));
  config.setAccessIp(wdsdk_safe_StringFroKey(biz, "accessIp"));
  config.setCustomAuthJson(wdsdk_toJSONString1(biz.value("zdRtcInfo", json())).value_or(""));
  config.setStartTime(wallClockNowMs());
}

void QvMeetingSDK::applyCreateReply(const json& biz, const json& params) {
  applyRtcFields(biz);
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  room.prepareToCreate();
  const std::shared_ptr<QvMeetingCreateModel> model = room.createModel();
  model->setPassword(wdsdk_safe_StringFroKey(biz, "password"));
  model->setTranscribe(wdsdk_safe_StringFroKey(params, "transOn"));
  model->setCreatorName(config.accountName());
  model->setMuteWhenJoin(biz.contains("muteOnEntry") ? wdsdk_safe_StringFroKey(biz, "muteOnEntry") : "0");
  model->setRandomPmi(false);
  model->setUserIdList(wdsdk_safe_ArrayFroKey(biz, "userIdList"));
  model->setMeetingId(wdsdk_safe_StringFroKey(biz, "meetingId"));
  model->setStartTime(wdsdk_safe_StringFroKey(biz, "startTime"));
  model->setToken(wdsdk_safe_StringFroKey(biz, "token"));
  model->setCreator(config.accountId());
  model->setInitiator(wdsdk_safe_StringFroKey(biz, "initiator"));
  model->setUrl(wdsdk_safe_StringFroKey(biz, "meeting_node_url"));
  model->setJoinUrl(wdsdk_safe_StringFroKey(biz, "joinUrl"));
  model->setPmi(wdsdk_safe_StringFroKey(biz, "localPmi"));
  model->setRoomId(wdsdk_safe_StringFroKey(biz, "localPmi"));

  QvIMCrashReportMgr::configCrashReport(reportAddressOf(model->crashReportInfo()), config.accountId(),
                                        config.accountName(), kHarnessEnvironment,
                                        {{"meeting", model->meetingId()}, {"pmi", model->pmi()}});
  showMeetingWindow();
}

void QvMeetingSDK::applyJoinReply(const json& biz) {
  applyRtcFields(biz);
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  room.prepareToJoin();
  const std::shared_ptr<QvMeetingJoinModel> model = room.joinModel();
  model->setPmi(wdsdk_safe_StringFroKey(biz, "onShowMeetingId"));
  model->setUserName(config.accountName());
  model->setPassword(wdsdk_safe_StringFroKey(biz, "password"));
  model->setMeetingId(wdsdk_safe_StringFroKey(biz, "connectMeetingId"));
  model->setStartTime(wdsdk_safe_StringFroKey(biz, "startTime"));
  model->setToken(wdsdk_safe_StringFroKey(biz, "token"));
  model->setCreator(wdsdk_safe_StringFroKey(biz, biz.contains("creator") ? "creator" : "creatorId"));
  model->setInitiator(wdsdk_safe_StringFroKey(biz, biz.contains("initiator") ? "initiator" : "initiatorId"));
  model->setUrl(wdsdk_safe_StringFroKey(biz, "meeting_node_url"));
  model->setJoinUrl(wdsdk_safe_StringFroKey(biz, "joinUrl"));
  model->setTitle(wdsdk_safe_StringFroKey(biz, "title"));
  model->setAllSoundOff(boolValue(biz, "allSoundOff"));
  model->setAllChatOff(boolValue(biz, "allChatOff"));
  model->setAllowSelfRelieve(boolValue(biz, "allowSelfRelieve"));
  model->setAllowTranscribe(boolValue(biz, "allowTranscribe"));
  model->setMuteWhenJoin(boolValue(biz, "muteWhenJoin"));
  model->setRoomId(wdsdk_safe_StringFroKey(biz, "onShowMeetingId"));
  const std::string initiatorName = wdsdk_safe_StringFroKey(biz, "initiatorName");
  model->setInitiatorName(initiatorName.empty() ? wdsdk_safe_StringFroKey(biz, "creatorName") : initiatorName);

  QvIMCrashReportMgr::configCrashReport(reportAddressOf(model->crashReportInfo()), config.accountId(),
                                        config.accountName(), kHarnessEnvironment,
                                        {{"meeting", model->meetingId()}, {"pmi", model->pmi()}});
  showMeetingWindow();
}

void QvMeetingSDK::enterRoomWithPreModuleInfo(std::shared_ptr<QvMeetingPreModuleModel> info) {
  platform::dispatch::mainQueue()->async([info = std::move(info)] {
    if (!applyPreModuleInfo(info)) return;
    QvMeetingCrtRoomInfoMgr::shared().setWindowCreateTime(wallClockNowMs());
    showMeetingWindow();
  });
}

void QvMeetingSDK::waitRoomWithPreModuleInfo(std::shared_ptr<QvMeetingPreModuleModel> info, FinishBlock finishBlock) {
  platform::dispatch::mainQueue()->async([info = std::move(info), finishBlock = std::move(finishBlock)] {
    if (!applyPreModuleInfo(info)) return;
    if (finishBlock) finishBlock();
  });
}

bool QvMeetingSDK::applyPreModuleInfo(const std::shared_ptr<QvMeetingPreModuleModel>& info) {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  if (room.preModel()) {
    WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc] 收到会前参数，发现已经有数据存在，中止");
    return false;
  }
  if (!info) return false;
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  if (!text(info->XBizId()).empty()) config.setBizId(*info->XBizId());
  if (!text(info->url()).empty()) {
    if (auto version = afterSoleMarker(*info->url(), kVersionMarker)) info->setXBIZVER(*version);
  }

  config.setSdkRtcUrl(text(info->sdkRtcUrl()));
  if (info->zdUrl().is_array()) config.setZdUrl(info->zdUrl());
  config.setSdkAppId(text(info->sdkAppId()));
  config.setAccessPort(text(info->accessPort()));
  config.setAccessIp(text(info->accessIp()));
  config.setSdkJwtToken(text(info->sdkJwtToken()));
  config.setCustomAuthJson(wdsdk_toJSONString1(info->zdRtcInfo()).value_or(""));
  config.setStartTime(wallClockNowMs());
  config.setAccountId(text(info->accountId()));
  config.setJwtToken(text(info->jwtToken()));
  config.setToken(text(info->token()));
  config.setClientType(text(info->clientType()));
  config.setAccountName(text(info->name()));
  config.setPmi(text(info->pmi()));
  config.setSdkAppId(text(info->sdkAppId()));
  config.setBaseUrl(text(info->serverUrl()));
  config.setWebUrl(text(info->webUrl()));
  config.setSessionId(text(info->sessionId()));
  config.setXClientAgent(text(info->XClientAgent()));

  room.prepareForPreModel();
  room.setPreModel(info);
  return true;
}

void QvMeetingSDK::showMeetingWindow() {
  auto controller = std::make_shared<QvMeetingWindowCtl>();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(controller);
  controller->show();
}

void QvMeetingSDK::waitRoomEnterMeeting() { platform::dispatch::performOnMain([] { showMeetingWindow(); }); }

void QvMeetingSDK::terminateInMeetingModule() {
  platform::dispatch::performOnMain([] {
    auto controller = std::dynamic_pointer_cast<QvMeetingWindowCtl>(QvMeetingSdkConfig::shared().meetingWindowCtl());
    if (!controller) return;
    if (QvMeetingRootViewCtl* root = controller->rootViewCtl()) root->onMeetingWindowDidPressClose();
  });
}
