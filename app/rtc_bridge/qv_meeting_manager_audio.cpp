// Audio options, volume reports, network quality and SDK errors of the meeting manager.
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "nq_rtc_cloud.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"

#include <QString>

#include <optional>

namespace {

void audioLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-mervo] " + text); }

std::string bit(bool value) { return value ? "1" : "0"; }

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// An empty userId marks the local participant. The defaults also stand in for fields a report
// leaves out.
struct VolumeEntry {
  std::string userId;
  int64_t volume = 0;
};

VolumeEntry entryOf(const nlohmann::json& item) {
  VolumeEntry entry;
  if (!item.is_object()) return entry;
  const auto id = item.find("userId");
  if (id != item.end() && id->is_string()) entry.userId = id->get<std::string>();
  const auto volume = item.find("volume");
  if (volume != item.end() && volume->is_number()) entry.volume = volume->get<int64_t>();
  return entry;
}

}  // namespace

// Professional audio is tested first and so wins when both switches are on. Gain control follows
// its own switch in all three branches. The model path stays null here; MervoChangeAudioApmConfig
// fills it in.
mervo::MERVOAudioProcessConfigExt QvMeetingManager::returnConfig() const {
  mervo::MERVOAudioProcessConfigExt config;
  const bool professional = WdSDKCommonTool::getProfessionalAudio();
  const bool lowNoiseLevel = WdSDKCommonTool::getBackNoiseLevelLow();
  if (professional) {
    config.enableANS = false;
    config.enableAEC = true;
    config.enableAIAECNS = false;
  } else if (lowNoiseLevel) {
    config.enableANS = true;
    config.enableAEC = true;
    config.enableAIAECNS = false;
  } else {
    // Every supported system runs the AI engine; the engine decides what runs without a model.
    config.enableANS = true;
    config.enableAEC = false;
    config.enableAIAECNS = true;
  }
  config.enableAGC = !WdSDKCommonTool::getRefuseAudioGain();
  config.enableAIANS = false;
  config.modelPath = nullptr;
  audioLog("音频设置 enableANS：" + bit(config.enableANS) + ",enableAIAECNS:" + bit(config.enableAIAECNS) +
           ",enableAEC:" + bit(config.enableAEC) + ",enableAGC:" + bit(config.enableAGC));
  return config;
}

void QvMeetingManager::MervoChangeAudioApmConfig() {
  mervo::MERVOAudioProcessConfigExt config = returnConfig();
  // The config carries a bare pointer, so the path is kept in a member: its characters outlive
  // this call, until the next call assigns the member again.
  apmModelPath_ = WdSDKCommonTool::sdkNibBundle() + kAecModelSuffix;
  config.modelPath = apmModelPath_.c_str();
  audioLog("更改音频配置，Kelvara模型路径: " + apmModelPath_);
  if (rtcCloud_) rtcCloud_->changeApmConfig(mervo::MERVOAudioType_MIC, config);
}

void QvMeetingManager::MervoRefuseReceiveAudio(bool refuse) {
  if (rtcCloud_) rtcCloud_->SetMediaEngineAudioRenderMute(refuse);
  // The log states whether audio is received, the inverse of the argument: refuse = true prints 0.
  audioLog("设置 接收语音:" + bit(!refuse));
}

void QvMeetingManager::userVolumes(const nlohmann::json& volumes) {
  bool expected = false;
  // The exchange succeeds for one report and raises the flag; reports arriving while it is up are
  // dropped, not queued.
  if (!omitVolumeCallback_->compare_exchange_strong(expected, true)) return;
  auto global = reportQueue_ ? reportQueue_ : platform::dispatch::globalQueue();
  // Armed before the work is queued, so the spacing counts from the report's arrival. The lambda
  // holds the flag itself rather than the manager.
  global->after(kVolumeReportSpacing, [omit = omitVolumeCallback_] { omit->store(false); });
  global->async([this, volumes] {
    // The first pass reads only the report.
    std::optional<VolumeEntry> loudest;
    std::optional<VolumeEntry> local;
    std::vector<VolumeEntry> entries;
    if (volumes.is_array()) {
      for (const nlohmann::json& item : volumes) {
        VolumeEntry entry = entryOf(item);
        if (!entry.userId.empty()) {
          // Strictly greater keeps the first of equals: with a=40 and b=40, a stays. Local entries
          // don't compete here, however loud they are.
          if (!loudest || entry.volume > loudest->volume) loudest = entry;
        } else {
          local = entry;
        }
        entries.push_back(std::move(entry));
      }
    }
    // User models are looked up and changed only in this second pass, on the main queue; it works
    // on copies of the parsed entries.
    platform::dispatch::mainQueue()->async([this, loudest, local, entries] {
      auto delegate = meetingStateDelegate();
      const std::shared_ptr<QvMUserModel> me = myself();
      // With no remote entry the local user counts as speaking. A loudest id without a model gives
      // the delegate a null user, not the next loudest.
      std::shared_ptr<QvMUserModel> speaking = loudest && !loudest->userId.empty() ? userForId(loudest->userId) : me;
      if (delegate) delegate->onRtcUserVolume(speaking);
      if (delegate) delegate->onRtcLocalMicVolume(local ? local->volume : 0);
      std::vector<std::shared_ptr<QvMUserModel>> list;
      for (const VolumeEntry& entry : entries) {
        auto user = entry.userId.empty() ? me : userForId(entry.userId);
        if (!user) continue;
        user->setCurrentVolume(entry.volume);
        // A share has no volume of its own here: it takes its owner's and is listed right before
        // the owner.
        if (auto sub = userForId(user->userId() + kSubStreamSuffix)) {
          sub->setCurrentVolume(entry.volume);
          list.push_back(sub);
        }
        list.push_back(user);
      }
      if (delegate) delegate->onRtcUserInputVolume(list);
    });
  });
}

// Calls the delegate straight on the calling thread, unlike the volume and error reports.
void QvMeetingManager::userIdNetQualityType(const std::string& userId, int64_t quality) {
  if (auto delegate = meetingStateDelegate()) delegate->onNetworkQualityWithUserId(userId, static_cast<uint64_t>(quality));
}

void QvMeetingManager::onErrorMsg(const std::string& code, const std::string& msg) {
  platform::dispatch::mainQueue()->async([this, code, msg] {
    const std::string text = trimmed(msg);
    audioLog("sdk on error: " + code + ", " + text);
    // Cleared before the delegate is told, so onLog already drops SDK lines by the time onRtcError
    // runs.
    isEnteringRoom_ = false;
    if (auto delegate = meetingStateDelegate()) delegate->onRtcError(code, text);
  });
}

void QvMeetingManager::onLog(const std::string& log, const std::string& moodule) {
  // SDK log lines are kept only while a room is being entered; testing first spares trimming the
  // rest.
  if (!isEnteringRoom_.load()) return;
  WdSDKFlowLogManager::sharedInstance().insertLogForSDK("[mac-rtc][mac-mervo] sdk on log: " + trimmed(log) + ", " + moodule);
}
