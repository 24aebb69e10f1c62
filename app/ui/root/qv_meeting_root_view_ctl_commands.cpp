// The meeting commands' handlers of the root controller: their registration
// on each new command layer, and the room state they bring in and keep.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qvim_format.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/main_queue.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

namespace {

// commandTagLog puts this before each of its lines. The tests search for the joined text, so a
// change here has to reach them too.
constexpr const char* kCommandTag = "[mac-rtc][mac-websocket] ";
// The camera and the microphone of the first room state start this much later.
constexpr std::chrono::seconds kMediaStartDelay{1};

void commandLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void commandTagLog(const std::string& text) { commandLog(kCommandTag + text); }
// Begin and end lines pair up only when a handler runs to its end. A return in between leaves the
// begin line alone, as happens in onAttendeeJoin for an unknown participant.
void handlerBeginLog(const char* handler) { commandTagLog(std::string(handler) + " 处理开始 >>>"); }
void handlerEndLog(const char* handler) { commandTagLog(std::string(handler) + " 处理完成 <<<"); }

// A handler that reaches the controller only while it lives.
template <class... Args>
std::function<void(Args...)> handlerToController(std::weak_ptr<QvMeetingRootViewCtl> weak,
                                          void (QvMeetingRootViewCtl::*method)(Args...)) {
  // The lock yields a shared pointer that lasts for the whole call, so the controller cannot be
  // destroyed while its method runs. Once the controller is gone the call does nothing. A captured
  // shared pointer would close a cycle instead, because the controller holds the command layer and
  // the layer holds these handlers.
  return [weak = std::move(weak), method](Args... args) {
    if (auto self = weak.lock()) ((*self).*method)(args...);
  };
}

// A function-local static is built on first use, so the lock is ready whichever caller comes
// first.
std::mutex& preferredLanguagesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds the replacement for the system's language list and is empty until one is set. Touch it
// only with preferredLanguagesMutex held, as both of its users here do.
QvMeetingRootViewCtl::PreferredLanguages& preferredLanguagesOverride() {
  static QvMeetingRootViewCtl::PreferredLanguages source;
  return source;
}

// Gives the preferred languages in order of preference, from the replacement source if there is
// one and otherwise from Qt's system locale. The result may be empty, so callers must check before
// taking the first entry.
std::vector<std::string> systemPreferredLanguages() {
  {
    std::lock_guard<std::mutex> lock(preferredLanguagesMutex());
    // The source runs with the lock still held. It must not call setPreferredLanguagesForTesting,
    // which takes the same non-recursive mutex and would block.
    if (preferredLanguagesOverride()) return preferredLanguagesOverride()();
  }
  std::vector<std::string> languages;
  for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
  return languages;
}

}  // namespace

// The replacement applies to the whole process and stays until the next call. Passing an empty
// function brings the system's list back, because systemPreferredLanguages tests the source before
// calling it.
void QvMeetingRootViewCtl::setPreferredLanguagesForTesting(PreferredLanguages source) {
  std::lock_guard<std::mutex> lock(preferredLanguagesMutex());
  preferredLanguagesOverride() = std::move(source);
}

// Reduces a language tag to one of two subtitle codes. "EN-us" is lowered to "en-us", contains
// "en" and gives "en"; "zh-Hans" does not contain it and gives "cn", and so does an empty tag.
std::string QvMeetingRootViewCtl::subtitleLanguageForSystemLanguage(const std::string& language) {
  std::string lower = language;
  // The unsigned char parameter is needed because std::tolower is undefined for the negative
  // values a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("en") != std::string::npos ? "en" : "cn";
}

// Builds the layer on the socket object held at this moment, so a new socket needs a new layer and
// a fresh run of setupSocketCommandManager.
std::shared_ptr<QvMeetingSocketCommandMgr> QvMeetingRootViewCtl::makeSocketCommandMgr() {
  return QvMeetingSocketCommandMgr::initWithSocketObj(wsObj_);
}

// Replaces the command layer, links it to the meeting manager and fills its callback slots.
// Nothing is carried over from the former layer, so a handler missing here is missing after every
// new connection. Whoever still holds the former layer can deliver into its old handlers, which
// reach the same controller through the weak pointer.
void QvMeetingRootViewCtl::setupSocketCommandManager() {
  socketCommandMgr_ = makeSocketCommandMgr();
  meetingManager().connectSocketCommandMgr(*socketCommandMgr_);
  QvMeetingSocketCommandMgr& commands = *socketCommandMgr_;
  const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();

  // The full order: moderation (mute all, unmute all, kick, rename, rename
  // notice), start info, meeting time, room state, attendee leave, leave
  // notice, end, sign-in elsewhere, seat take-over, attendee join, then the
  // moderation, chat, meeting-time, lock, watermark, waiting-room, focus,
  // subtitle, camera, chat-range, mute-on-join, share-range, recording, call,
  // absent-attendee, whiteboard, transcription and layout handlers, the
  // attendee-info pair, fraud warning, end-of-meeting tip and the two audio
  // upload notices. Each later handler goes in at its place in this order.
  commands.setOnMuteAll(handlerToController(weak, &QvMeetingRootViewCtl::onMuteAll));
  commands.setOnUnMuteAll(handlerToController(weak, &QvMeetingRootViewCtl::onUnMuteAll));
  commands.setOnRespKick(handlerToController(weak, &QvMeetingRootViewCtl::onRespKick));
  commands.setOnRespChangeName(handlerToController(weak, &QvMeetingRootViewCtl::onRespChangeName));
  commands.setOnNotifyChangeName(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyChangeName));
  commands.setOnMeetingStartInfo(handlerToController(weak, &QvMeetingRootViewCtl::onMeetingStartInfo));
  commands.setOnRspQueryMeetingTime(handlerToController(weak, &QvMeetingRootViewCtl::onRspQueryMeetingTime));
  commands.setOnMeetingInfo(handlerToController(weak, &QvMeetingRootViewCtl::onMeetingInfo));
  // Participants leave through the RTC room's own events.
  commands.setOnAttendeeLeave([](const std::string&, const std::string&, uint64_t) {});
  commands.setOnNotifyLeave(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyLeave));
  // The meeting's end reaches the window through the socket's report and the RTC exit.
  commands.setOnEndMeeting([](const std::string&) {});
  commands.setOnRemoteLogin(handlerToController(weak, &QvMeetingRootViewCtl::onRemoteLogin));
  commands.setOnForceOccupy(handlerToController(weak, &QvMeetingRootViewCtl::onForceOccupy));
  commands.setOnAttendeeJoin(handlerToController(weak, &QvMeetingRootViewCtl::onAttendeeJoin));
  commands.setOnRespSetRole(handlerToController(weak, &QvMeetingRootViewCtl::onRespSetRole));
  commands.setOnNotifyRoleChange(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyRoleChange));
  commands.setOnAskSoundSwitch(handlerToController(weak, &QvMeetingRootViewCtl::onAskSoundSwitch));
  commands.setOnAskCameraSwitch(handlerToController(weak, &QvMeetingRootViewCtl::onAskCameraSwitch));
  commands.setOnChatMessage(handlerToController(weak, &QvMeetingRootViewCtl::onChatMessage));
  commands.setOnMeetingRoomRemainTime(handlerToController(weak, &QvMeetingRootViewCtl::onMeetingRoomRemainTime));
  commands.setOnExtendMeetingTimeTip(handlerToController(weak, &QvMeetingRootViewCtl::onExtendMeetingTimeTip));
  commands.setOnRspExtendMeetingTime(handlerToController(weak, &QvMeetingRootViewCtl::onRspExtendMeetingTime));
  commands.setOnNotifyLock(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyLock));
  commands.setOnRespSwitchWatermark(handlerToController(weak, &QvMeetingRootViewCtl::onRespSwitchWatermark));
  commands.setOnNotifyAllSwitchWatermark(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyAllSwitchWatermark));
  commands.setOnRspScreenWatermarkSwitch(handlerToController(weak, &QvMeetingRootViewCtl::onRspScreenWatermarkSwitch));
  commands.setOnRspScreenWatermarkEffectiveUser(
      handlerToController(weak, &QvMeetingRootViewCtl::onRspScreenWatermarkEffectiveUser));
  commands.setOnNotifyWaitRoomAttendeeJoin(
      handlerToController(weak, &QvMeetingRootViewCtl::onNotifyWaitRoomAttendeeJoin));
  commands.setOnResponseStartWaitingRoom(handlerToController(weak, &QvMeetingRootViewCtl::onResponseStartWaitingRoom));
  commands.setOnResponseCloseWaitingRoom(handlerToController(weak, &QvMeetingRootViewCtl::onResponseCloseWaitingRoom));
  commands.setOnNotifyQuitWaitingRoom(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyQuitWaitingRoom));
  commands.setOnResponseWaitingRoomEnterMeeting(
      handlerToController(weak, &QvMeetingRootViewCtl::onResponseWaitingRoomEnterMeeting));
  commands.setOnResponseRemoveWaitingRoom(
      handlerToController(weak, &QvMeetingRootViewCtl::onResponseRemoveWaitingRoom));
  commands.setOnResponseAllWaitingRoomEnterMeeting(
      handlerToController(weak, &QvMeetingRootViewCtl::onResponseAllWaitingRoomEnterMeeting));
  commands.setOnResponseAllRemoveWaitingRoom(
      handlerToController(weak, &QvMeetingRootViewCtl::onResponseAllRemoveWaitingRoom));
  commands.setOnResponseQueryWaitingRoom(handlerToController(weak, &QvMeetingRootViewCtl::onResponseQueryWaitingRoom));
  commands.setOnNotifyEstablishFocusVideo(
      handlerToController(weak, &QvMeetingRootViewCtl::onNotifyEstablishFocusVideo));
  commands.setOnNotifyUndoFocusVideo(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyUndoFocusVideo));
  commands.setOnNotifyReplaceFocusVideo(handlerToController(weak, &QvMeetingRootViewCtl::onNotifyReplaceFocusVideo));
  commands.setOnRespEstablishFocusVideo(handlerToController(weak, &QvMeetingRootViewCtl::onRespEstablishFocusVideo));
  commands.setOnRespUndoFocusVideo(handlerToController(weak, &QvMeetingRootViewCtl::onRespUndoFocusVideo));
  commands.setOnRespReplaceFocusVideo(handlerToController(weak, &QvMeetingRootViewCtl::onRespReplaceFocusVideo));
  commands.setOnMessage(handlerToController(weak, &QvMeetingRootViewCtl::onMessage));
  commands.setOnResponseSetSubtitlesLang(handlerToController(weak, &QvMeetingRootViewCtl::onResponseSetSubtitlesLang));
  commands.setOnResponseSetSubtitlesTranslateLang(
      handlerToController(weak, &QvMeetingRootViewCtl::onResponseSetSubtitlesTranslateLang));
  commands.setOnResponseSwitchSubtitles(handlerToController(weak, &QvMeetingRootViewCtl::onResponseSwitchSubtitles));
  // An empty handler fills the slot without any reaction: the slot tests as set, but the reply
  // changes nothing in the controller. The other empty lambdas in this list work the same way.
  commands.setOnResponseSwitchAttendeeSubtitles([](bool, bool) {});
  commands.setOnNotifySwitchAttendeeSubtitles(
      handlerToController(weak, &QvMeetingRootViewCtl::onNotifySwitchAttendeeSubtitles));
  commands.setOnCameraSwitchResult([](bool) {});
  commands.setOnRespSetChatRange([](uint64_t, bool) {});
  commands.setOnNotifySetChatRange(handlerToController(weak, &QvMeetingRootViewCtl::onNotifySetChatRange));
  commands.setOnRespSetMuteWhenJoin([](bool) {});
  commands.setOnNotifySetMuteWhenJoin(handlerToController(weak, &QvMeetingRootViewCtl::onNotifySetMuteWhenJoin));
  commands.setOnNotifySetShareRange(handlerToController(weak, &QvMeetingRootViewCtl::onNotifySetShareRange));
  commands.setOnRespStartReport(handlerToController(weak, &QvMeetingRootViewCtl::onRespStartReport));
  commands.setOnRespEndReport(handlerToController(weak, &QvMeetingRootViewCtl::onRespEndReport));
  commands.setOnNotifyStartReport([](const std::string&, bool) {});
  commands.setOnNotifyEndReport([](const std::string&, bool) {});
  commands.setOnRespSetReportLayout([](const std::string&, bool) {});
  commands.setOnNotifySetReportLayout([](const std::string&, bool) {});
  commands.setOnRespCall([](const nlohmann::json&, bool) {});
  commands.setOnNotifyRespCall([] {});
  commands.setOnRespAbsentAttendeeList(handlerToController(weak, &QvMeetingRootViewCtl::onRespAbsentAttendeeList));
  commands.setOnNotifyAbsentAttendeeCallStatusChange(
      handlerToController(weak, &QvMeetingRootViewCtl::onNotifyAbsentAttendeeCallStatusChange));
  commands.setOnRespRemoveAbsentAttendees(handlerToController(weak, &QvMeetingRootViewCtl::onRespRemoveAbsentAttendees));
  commands.setOnNotifyRespRemoveAbsentAttendees([] {});
  commands.setOnRespSwitchWhiteboardShare(handlerToController(weak, &QvMeetingRootViewCtl::onRespSwitchWhiteboardShare));
  commands.setOnNotifySwitchWhiteboardShare(handlerToController(weak, &QvMeetingRootViewCtl::onNotifySwitchWhiteboardShare));
  commands.setOnRespSwitchWhiteboardCollab(handlerToController(weak, &QvMeetingRootViewCtl::onRespSwitchWhiteboardCollab));
  commands.setOnNotifySwitchWhiteboardCollab(handlerToController(weak, &QvMeetingRootViewCtl::onNotifySwitchWhiteboardCollab));
  commands.setOnNotifyTransNumberDefect([](int64_t, const std::string&) {});
  // The command layer shows the layout notices and keeps the custom layout itself.
  commands.setOnNotifySetGlobalPerspectiveLayout([](int64_t, bool) {});
  commands.setOnNotifySetSpecifyMemberPerspectiveLayout([](int64_t, bool) {});
  commands.setOnNotifySetSingleGlobalPerspectiveLayout([](int64_t, const std::string&, int64_t) {});
  commands.setOnRespMeetingCustomLayout([](bool) {});
  commands.setOnRespSetMeetingAttendeeInfo([](bool) {});
  commands.setOnQueryMeetingAttendeeInfo([] {});
  commands.setOnWarnFraud([](const nlohmann::json&) {});
  commands.setOnNtyEndMeetingInfo(handlerToController(weak, &QvMeetingRootViewCtl::onNtyEndMeetingInfo));
  commands.setAudioOffsetLimit(handlerToController(weak, &QvMeetingRootViewCtl::audioOffsetLimit));
  commands.setAudioWaitTimeout(handlerToController(weak, &QvMeetingRootViewCtl::audioWaitTimeout));
}

// Both values are overwritten each time, so a missing isQuorvelUser becomes false and does not
// keep its former value. The watermark is not redrawn here; onMeetingInfo copies waterMarkStatu_
// into each room state and shows it then.
void QvMeetingRootViewCtl::onMeetingStartInfo(const nlohmann::json& data) {
  waterMarkStatu_ = wdsdk_boolValue(wdsdk_safe_StringFroKey(data, "screenWatermark"));
  isQuorvelUser_ = qvimBoolForKey(data, "isQuorvelUser");
}

// Stores the elapsed time one second ahead of the report: 65 is stored as 66, while the log line
// says 65. Without a room state the storing is skipped, and without a header the refresh is, each
// independently of the other.
void QvMeetingRootViewCtl::onRspQueryMeetingTime(int64_t seconds) {
  if (const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()) info->setMeetingEscapeTime(seconds + 1);
  commandTagLog("会议已经进行的时间：" + std::to_string(seconds) + "(秒)");
  if (headerView_) headerView_->updateTimeCount();
}

// The argument is not used. What counts is the flag, after which the controller, as the socket's
// delegate, answers that reconnecting should stop.
void QvMeetingRootViewCtl::onNotifyLeave(const std::string&) {
  isNotifyLeave_ = true;
  commandTagLog(std::string("onNotifyLeave 回调结束 isNotifyLeave:") + (isNotifyLeave_ ? "1" : "0"));
}

// Takes in a room state. The work common to all of them comes first, then the first one starts the
// camera and microphone the launch record allows, while a later one reapplies mute-all and reports
// an open microphone again. Subtitles, watermark and waiting room follow for both. The steps share
// the stored model, so their order matters.
void QvMeetingRootViewCtl::onMeetingInfo(const std::shared_ptr<QvMeetingSocketModel_MeetingInfo>& meetingInfo) {
  // A room state that could not be read changes nothing: storing none would
  // make the next one a first room state again.
  if (!meetingInfo) return;
  handlerBeginLog("onMeetingInfo");
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  QvMeetingManager& manager = meetingManager();
  // Read before the new model is stored. Read afterwards it would not be null any more, and no
  // room state would count as the first.
  const auto previous = room.meetingInfoModel();
  const bool first = previous == nullptr;
  // From here on the room manager answers from the new model. Later steps rely on that, for
  // example reopenOrCloseSubtitles, which fetches the model from there and not from this argument.
  room.setMeetingInfoModel(meetingInfo);
  // The transcript page shows its list or its empty state by the room's switch.
  if ((previous && previous->allowTranscribe()) != meetingInfo->allowTranscribe())
    attendeeListVc()->subtitleCtrl()->showSubtitleAction();
  if (first) {
    // Window bar, header and maximum duration belong to the first room state only. Later ones must
    // find the same header view still in place.
    setupWindowBar();
    setupHeaderView();
    queryMeetingMaxDuration();
    commandTagLog("首次获取meetingInfo ");
    // A millisecond stamp is formatted; a start time the service already wrote out stays as it is.
    const std::string start = room.meetingStartTime();
    // all_of is true for an empty string, hence the separate check. "2026-12-30 09:00:00" stops at
    // its first dash and is logged unchanged, while a string of digits only goes through
    // returnMeetingInfoTimeString.
    const bool stamp = !start.empty() && std::all_of(start.begin(), start.end(), [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
    commandTagLog("会议开始时间：" + (stamp ? returnMeetingInfoTimeString(start) : start));
  } else {
    commandTagLog("重连逻辑 ");
  }

  // As long as the list is missing, each room state asks for it again; once it is there, none
  // does.
  if (!QvIMSubtitleManager::shared().translateLangArray()) {
    commandLog("[mac-rtc][mac-mervo] 可用语种接口调用失败，重新获取");
    queryAvailableLanguage();
  }

  // The local copy keeps this layer alive to the end of the handler even if the member is replaced
  // meanwhile. It can be null, so each use below checks it.
  const std::shared_ptr<QvMeetingSocketCommandMgr> commands = socketCommandMgr_;
  if (commands) commands->queryMeetingTime();
  setupFootMenu();
  reloadFocusView("会中信息");
  reconnectMeetingUploadAction();
  dealWithFocusStatu();

  if (first) {
    // Without a launch record neither the camera nor the microphone is started.
    if (const auto preModel = room.preModel()) {
      commandLog("[mac-rtc] 会前模型 preModel处理");
      const std::weak_ptr<QvMeetingRootViewCtl> weak = weakSelf();
      if (!preModel->cameraForbid()) {
        // The timer holds a weak pointer, so a controller that goes away within the second is
        // neither kept alive nor called.
        platform::dispatch::mainQueue()->after(kMediaStartDelay, [weak] {
          if (auto self = weak.lock()) self->qvimFootMenuDidPressVideo();
        });
      }
      // The launch record and the room must both allow the microphone. An all-muted room keeps it
      // off while the camera still starts.
      if (!preModel->soundForbid() && !meetingInfo->allSoundOff()) {
        platform::dispatch::mainQueue()->after(kMediaStartDelay, [weak] {
          if (auto self = weak.lock()) self->switchMicrophoneStateWithAllMuteFlag(false);
        });
      }
    }
  } else {
    if (meetingInfo->allSoundOff()) {
      commandTagLog("本地记录 全员静音 操作时间：" + std::to_string(room.allSoundOffTime()));
      commandTagLog("会议信息 全员静音 操作时间：" + std::to_string(meetingInfo->allSoundOffTime()));
      // Only a mute-all newer than the recorded one closes the microphone. With 100 recorded, a
      // state stamped 200 closes it; one stamped 100 or 50 does not, so a participant who was
      // unmuted since is not muted again by an old order.
      if (room.allSoundOffTime() < meetingInfo->allSoundOffTime()) switchMicrophoneStateWithAllMuteFlag(true);
    }
    if (manager.myself()->audioAvailable() && commands) commands->soundSwitch(true);
  }

  chooseSubtitleLanguages();
  reopenOrCloseSubtitles();
  // Must stay below the comparison with the recorded time. Stored earlier, both sides would be
  // equal and a mute-all would never be applied on a later room state. The value is taken over
  // even when it is smaller than the recorded one.
  room.setAllSoundOffTime(meetingInfo->allSoundOffTime());
  // The value from the start information wins: a room state that arrives with its watermark off is
  // set to on if waterMarkStatu_ is true.
  meetingInfo->setWaterMark(waterMarkStatu_);
  watermarkViewDisplay(waterMarkStatu_);

  // The host asks for the waiting list with each room state whose waiting room is on. Everybody
  // else loses the extension prompts and any list left from an earlier time as host.
  if (room.amiInitiator()) {
    if (meetingInfo->waitingRoom()) {
      commandLog("[mac-rtc][mac-mervo] Kelvara入会成功，查询等候室数据");
      if (commands) commands->waitRoomQuery();
    }
  } else {
    hideExtendPrompts();
    clearWaitRoomForAttendee();
  }
  handlerEndLog("onMeetingInfo");
}

// Sends the speech language, and with a stored one the translation choice too. For a stored "英文"
// with translation "中文" it sends "en" and then "cn" switched on. With nothing stored, the first
// system language decides and no translation command goes out.
void QvMeetingRootViewCtl::chooseSubtitleLanguages() {
  const std::shared_ptr<QvMeetingSocketCommandMgr> commands = socketCommandMgr_;
  if (!commands) return;
  QvIMSubtitleManager& subtitles = QvIMSubtitleManager::shared();
  const std::optional<std::string> speak = subtitles.getSubtitleSpeakLanguage();
  if (WdSDKCommonTool::isNULL(speak)) {
    const std::vector<std::string> languages = systemPreferredLanguages();
    const std::string system = languages.empty() ? std::string() : languages.front();
    commandTagLog("系统当前语种为:" + system);
    // Set before the command is sent, and only when the language comes from the system. It is not
    // put back to false here.
    setSpeakByUser_ = true;
    commands->setSubtitlesLanguage(subtitleLanguageForSystemLanguage(system));
    return;
  }
  commands->setSubtitlesLanguage(subtitles.getLangFromName(*speak));
  const std::optional<std::string> translate = subtitles.getSubtitleTransportLanguage();
  // No stored translation language means no translation, not one into an empty language.
  if (WdSDKCommonTool::isNULL(translate) || *translate == QvIMSubtitleManager::kNoTranslation) {
    commands->setSubtitlesTranslateLanguage("", false);
  } else {
    commands->setSubtitlesTranslateLanguage(subtitles.getTranslateLangFromName(*translate), true);
  }
}

// Repeats the subtitle state of the last use, if that was on. The host, or an attendee the room
// allows, gets them opened; any other attendee gets a closing command. Needs the new room state
// stored already, since the permission is read from it; with no state at all an attendee counts as
// not allowed.
void QvMeetingRootViewCtl::reopenOrCloseSubtitles() {
  const std::shared_ptr<QvMeetingSocketCommandMgr> commands = socketCommandMgr_;
  if (!commands || !QvIMSubtitleManager::shared().getSubtitleStatus()) return;
  commandTagLog("上次字幕打开");
  const QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  const auto info = room.meetingInfoModel();
  if (room.amiInitiator()) {
    commandTagLog("当前为主持人-走打开字幕逻辑");
  } else if (info && info->attendeeSubtitlesStatus()) {
    commandTagLog("当前不是主持人&&允许成员开启字幕-走打开字幕逻辑");
  } else {
    commandTagLog("当前不是主持人&&不允许成员开启字幕-走关闭字幕逻辑");
    // Raised before the command goes out, so it is already in place when the answer arrives.
    closeByInitial_ = true;
    commands->switchSubtitles(false);
    return;
  }
  // This check stands after the permission check. An attendee who is not allowed is therefore sent
  // the closing command even with the window open, while a permitted user with an open window
  // causes no second opening command.
  if (hasSubtitleCtrl()) {
    commandTagLog("字幕窗口存在-不发送开启字幕指令");
    return;
  }
  commands->switchSubtitles(true);
}

void QvMeetingRootViewCtl::clearWaitRoomForAttendee() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  // With an empty list there is nothing to announce, so repeated room states do not trigger badge
  // and count updates over and over.
  if (room.waitRoomAttendeeList().empty()) return;
  room.setWaitRoomUnRead(0);
  room.setWaitRoomAttendeeList({});
  setWaitRoomBadges(0);
  waitRoomCountChange();
}

// Merges the attendee record from the socket into the participant known from the RTC side. If that
// participant does not exist yet, the record is only cached. A participant in focus also becomes
// the room's focus user and may take the big view.
void QvMeetingRootViewCtl::onAttendeeJoin(const std::shared_ptr<QvMeetingSocketModel_Attendee>& attendee) {
  handlerBeginLog("onAttendeeJoin");
  if (!attendee) return;
  QvMeetingManager& manager = meetingManager();
  const std::string accountId = attendee->accountId();
  const std::shared_ptr<QvMUserModel> user = manager.userForId(accountId);
  if (!user) {
    commandTagLog("当前参会人不存在于Kelvara模型中 - return");
    // Keyed by account id, so a second join notice for the same id replaces the record cached
    // before.
    QvMeetingCrtRoomInfoMgr::shared().attendeeDictionary()[accountId] = attendee;
    return;
  }
  // Has to come before the focus check below, which reads the participant's flag as this update
  // leaves it.
  user->updateWithWsModel(*attendee);
  manager.sortUsersSet();
  reloadFocusView("成员信息刷新-join meeting");
  joinMeetingUploadAction(user);
  if (user->focusVideoStatus()) {
    commandTagLog("当前入会成员是焦点");
    // The focus user is recorded even while somebody shares the screen; only the big view below
    // depends on sharing.
    if (const auto info = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()) info->setFocusUserId(accountId);
    reloadFocusStatu(user);
    // A screen share is a participant of its own, found under the account id plus the suffix. Its
    // focus mark needs a redraw as well, and without a share the lookup finds nothing.
    if (const auto share = manager.userForId(accountId + QvMeetingManager::kSubStreamSuffix)) reloadFocusStatu(share);
    // A running screen share keeps the big view, whoever is in focus.
    if (!someoneIsScreenSharing()) setFocusViewWithRightModel(user, true);
  } else {
    commandTagLog("当前入会成员不是焦点");
  }
  handlerEndLog("onAttendeeJoin");
}
