// Room entry, the entry result and the exit decision of the meeting manager.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_signature_callback.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "nq_rtc_cloud.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

void entryLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

constexpr int32_t kReasonRemovedByServer = 1;
constexpr int32_t kReasonRoomDissolved = 2;

}  // namespace

std::string QvMeetingManager::extraJson() const {
  // Ordered, so the name comes first as other clients expect to read it.
  nlohmann::ordered_json userData;
  userData["userName"] = QvMeetingSdkConfig::shared().accountName();
  userData["clientType"] = kClientType;
  nlohmann::ordered_json extra;
  extra["userData"] = std::move(userData);
  // A name that is not valid UTF-8 still gives valid JSON.
  return extra.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void QvMeetingManager::enterRoom() {
  entryLog("[mac-rtc][mac-mervo] enterroom");
  platform::dispatch::mainQueue()->async([this] { enterRoomOnMain(); });
}

void QvMeetingManager::enterRoomOnMain() {
  {
    std::lock_guard<std::mutex> lock(myselfMutex_);
    myself_.reset();
  }
  auto me = myself();
  {
    std::lock_guard<std::mutex> lock(usersMutex_);
    users_ = {me};
  }
  entryLog("[mac-rtc][mac-mervo] 添加自身模型完成");

  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  // The record points into these; the SDK copies them before enterRoom returns.
  const std::string sdkAppId = config.sdkAppId();
  const std::string serverAddress = config.sdkRtcUrl();
  const std::string userId = config.accountId();
  const std::string extra = extraJson();
  const std::string roomId = QvMeetingCrtRoomInfoMgr::shared().roomId().value_or("");

  mervo::MERVOParamsExt params;
  params.sdkAppId = 0;
  params.roomId = 0;
  params.role = mervo::MERVORoleType_ANCHOR;
  params.enableApmConfig = 1;
  params.enableAutoPlayer = 1;
  params.strSdkAppId = sdkAppId.c_str();
  entryLog("[mac-rtc][mac-mervo] 设置 strSdkAppId 完成");
  params.serverAddress = serverAddress.c_str();
  entryLog("[mac-rtc][mac-mervo] 设置 serverAddress 完成");
  params.userId = userId.c_str();
  entryLog("[mac-rtc][mac-mervo] 设置 userId 完成");
  params.userSig = kUserSigPlaceholder;
  entryLog("[mac-rtc][mac-mervo] 设置 userSig 完成");
  entryLog("[mac-rtc] 生成 extraJson: " + extra);
  params.extraJson = extra.c_str();
  entryLog("[mac-rtc] 设置 extraJson 完成");
  params.strRoomId = roomId.c_str();
  entryLog("[mac-rtc] 设置 strRoomId 完成");
  params.signatureCallback = signatureCallback_.get();
  entryLog("[mac-rtc] 设置 签名回调 完成");

  if (rtcCloud_) rtcCloud_->enableAudioCaptureVolumeAutoChange(true);
  entryLog("[mac-rtc] 入会前设置 enableAudioCaptureVolumeAutoChange:1");

  params.apmConfig = returnConfig();
  const std::string modelPath = WdSDKCommonTool::sdkNibBundle() + kAecModelSuffix;
  entryLog("[mac-rtc][mac-mervo] Kelvara入会，Kelvara模型路径: " + modelPath);
  params.apmConfig.modelPath = modelPath.c_str();

  const nlohmann::json backups = config.zdUrl();
  std::vector<std::string> backupTexts;
  if (backups.is_array()) {
    for (const nlohmann::json& entry : backups)
      backupTexts.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
  }
  std::vector<const char*> backupPointers;
  for (const std::string& text : backupTexts) backupPointers.push_back(text.c_str());
  if (backupPointers.empty()) {
    entryLog("[mac-rtc][mac-mervo] Kelvara备用地址 无");
  } else {
    params.backupServers = backupPointers.data();
    params.backupServerCount = static_cast<uint32_t>(backupPointers.size());
    entryLog("[mac-rtc][mac-mervo] Kelvara备用地址 " +
             nlohmann::json(backupTexts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  const char* version = rtcCloud_ ? rtcCloud_->getSDKVersion() : nullptr;
  entryLog(std::string("[mac-rtc][mac-mervo] sdk version:") + (version ? version : ""));

  // Remote audio arrives by itself; remote video only where a view asks for it.
  if (rtcCloud_) rtcCloud_->setDefaultStreamRecvMode(true, false);
  entryLog("[mac-rtc][mac-mervo] 设置 setDefaultStreamRecvMode 完成");

  isEnteringRoom_ = true;
  enterTime_ = wallClockNowMs();
  if (rtcCloud_) rtcCloud_->enterRoom(params, mervo::MERVOAppScene_DEFAULT);
  entryLog("[mac-rtc][mac-mervo] enterRoom api 已调用");
}

void QvMeetingManager::onEnterRoom(int32_t result) {
  entryLog("[mac-rtc][mac-mervo] onEnterRoom - result: " + std::to_string(result));
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseZdsdkInit, enterTime(), room.meetingId(),
                                                 QvMeetingSdkConfig::shared().accountId(), room.pmi());

  isEnteringRoom_ = false;
  std::call_once(localAudioOnce_, [this] {
    localAudioParams_ = std::make_unique<mervo::MERVOAudioFrameFormat>();
    localAudioParams_->audio_format = 1;
    localAudioParams_->sample_rate = kLocalAudioSampleRate;
    localAudioParams_->channel = kLocalAudioChannels;
    localAudioParams_->bit_depth = kLocalAudioBitDepth;
    localAudioCallback_ = std::make_unique<QvLocalAudioCallback>();
  });
  if (rtcCloud_)
    rtcCloud_->setLocalPreProcessedMicAudioFrameCallback(localAudioCallback_.get(), localAudioParams_.get());
  entryLog("[mac-rtc][mac-mervo] setLocalPreProcessedAudioFrameCallback");

  checkScreenSharePermit();
  entryLog(std::string("[mac-rtc][mac-mervo] 是否有共享权限: ") + (canScreenShare() ? "1" : "0"));

  platform::dispatch::mainQueue()->async([this, result] {
    if (auto delegate = meetingStateDelegate()) delegate->onRtcEnterRoom(result);
  });

  if (rtcCloud_) rtcCloud_->enableAudioCaptureVolumeAutoChange(true);
  entryLog("[mac-rtc][mac-mervo] 入会成功后设置 enableAudioCaptureVolumeAutoChange:1");
  MervoRefuseReceiveAudio(WdSDKCommonTool::getRefuseReceiveAudio());
}

void QvMeetingManager::onExitRoom(int32_t reason) {
  entryLog("[mac-rtc][mac-mervo] onExitRoom - reason: " + std::to_string(reason) +
           " (0：主动调用 exitRoom 退房；1：被服务器踢出当前房间；2：当前房间整个被解散; "
           "3:重复登录，被其它新登录的客户端挤出)");
  platform::dispatch::mainQueue()->async([this, reason] { exitRoomDecision(reason); });
}

void QvMeetingManager::exitRoomDecision(int32_t reason) {
  if (markExitForEnterFailed_) {
    entryLog("[mac-rtc][mac-mervo] onExitRoom - 重试情况");
    return;
  }
  // Once leaving has begun the exit is the leave's own, even when it cut a
  // re-entry short: entering again would bring the user back into the room.
  if (markExitForReconnect_ && !ignoreCmds()) {
    entryLog("[mac-rtc][mac-mervo] onExitRoom - 重新入会情况");
    enterRoom();
    return;
  }
  setIgnoreCmds();
  if (auto delegate = meetingStateDelegate()) delegate->onRtcExitRoom(reason);
  // Removal, and a dissolved room for anyone but the host, leave the rest to
  // the root controller. The host bit is the one the room state reads: this
  // manager's local participant.
  const bool rootDecides =
      reason == kReasonRemovedByServer || (reason == kReasonRoomDissolved && !myself()->isInitiator());
  if (!rootDecides) cleanStateOnMain();
}
