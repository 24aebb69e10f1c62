/*
 * Turns one message from the meeting socket into a call of the handler registered for its command.
 * onSocketMsg() unpacks the data, remembers the last operator and data per command under a mutex,
 * and looks the command up in a fixed table. The matching row reads its arguments at once, on the
 * calling thread, and post() carries them to the main queue, where the handler is fetched again
 * and called if it is still set. Rows that must also change the room, show a notice or send a
 * query do that work in the same main-queue task. A command without a row is remembered and
 * otherwise ignored.
 */
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "platform/dispatch/main_queue.h"

#include <array>
#include <tuple>

using Self = QvMeetingSocketCommandMgr;
using Json = nlohmann::json;

// A view of one message for the length of one row call. The members are references to the message
// and to locals of onSocketMsg(), so a posted task must never capture this object; rows copy out
// the values they need before posting.
struct QvMeetingSocketCommandMgr::Incoming {
  const Json& message;
  const std::string& command;
  const Json& data;  // null when the message has none to unpack
  const std::string& operatorId;

  // A missing string becomes an empty one, so a handler can't tell the two apart. A row that needs
  // the difference uses word().
  std::string str(const char* key) const { return qvimStrForKey(data, key).value_or(std::string()); }
  uint64_t uint(const char* key) const { return qvimUintForKey(data, key); }
  // Reads through the unsigned helper, so a value with the top bit set comes out negative.
  int64_t integer(const char* key) const { return static_cast<int64_t>(qvimUintForKey(data, key)); }
  bool flag(const char* key) const { return qvimBoolForKey(data, key); }
  // When there is no array the result is a JSON null, not an empty array, and handlers that take
  // it must expect both.
  Json arr(const char* key) const { return qvimArrForKey(data, key).value_or(Json(nullptr)); }
  // A string that is missing or one of the null words reads as none.
  std::optional<std::string> word(const char* key) const {
    // Lets a row choose its own default. NOTIFY_ROLE_CHANGE passes true when showTips is none and
    // reads the flag otherwise, so leaving the key out isn't the same as sending false.
    auto value = qvimStrForKey(data, key);
    if (!value || WdSDKCommonTool::isNULL(*value)) return std::nullopt;
    return value;
  }
};

// The queue holds only a weak pointer, so a pending task doesn't keep the manager alive and does
// nothing once the manager is gone. While a task runs, the locked pointer keeps the manager in
// existence. The manager must be owned by a shared_ptr, as otherwise the weak pointer is empty and
// each task is dropped.
void QvMeetingSocketCommandMgr::post(std::function<void(Self& self)> task) {
  std::weak_ptr<Self> weak = weak_from_this();
  platform::dispatch::mainQueue()->async([weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

namespace {

// Reads the arguments now and calls the handler on the main queue if it is still set there.
#define QVM_CALL(handler, ...)                                                   \
  do {                                                                           \
    auto args = std::make_tuple(__VA_ARGS__);                                    \
    self.post([args](Self& s) {                                                  \
      if (auto h = s.handler()) std::apply(h, args);                             \
    });                                                                          \
  } while (0)

// A plain row: nothing happens unless the handler is set when the message arrives.
#define QVM_ROW(command, handler, ...)                                           \
  {                                                                              \
    command, [](Self& self, const Self::Incoming& in) {                          \
      (void)in;                                                                  \
      if (!self.handler()) return;                                               \
      QVM_CALL(handler, ##__VA_ARGS__);                                          \
    }                                                                            \
  }

// The order is a priority. accountId comes last because in several commands it names the person
// concerned rather than the one acting, so it answers only when no other key has a value. With
// modifierId "m" and accountId "u" the operator is "m".
constexpr std::array<const char*, 5> kOperatorKeys = {"operatorAid", "operatorAccountId", "askAccountId",
                                                      "modifierId", "accountId"};
// Any other askType reaches the ask handlers as false in their last argument.
constexpr uint64_t kAskTypeAll = 1;
// The row for RESPONSE_EXTEND_MEETING_TIME knows just these three results; with another value it
// calls no handler.
constexpr uint64_t kExtendOk = 1;
constexpr uint64_t kExtendLimited = 2;
constexpr uint64_t kExtendRefused = 3;

}  // namespace

// Gives an empty string when no key matches, which onSocketMsg() takes as a sign not to record an
// operator.
std::string QvMeetingSocketCommandMgr::operatorIdOf(const Json& data) {
  for (const char* key : kOperatorKeys) {
    auto value = qvimStrForKey(data, key);
    // An empty value counts as missing, so a blank operatorAid doesn't hide a filled key further
    // down.
    if (value && !value->empty()) return *value;
  }
  return {};
}

// Built once, on the first call, and shared by all managers. That works because the rows capture
// nothing and get the manager and the message as arguments. To add a plain command, use QVM_ROW
// with the arguments in the order of the handler's parameters; write a lambda when the row has to
// filter, choose between handlers or touch the room.
const std::vector<std::pair<std::string, Self::Row>>& QvMeetingSocketCommandMgr::dispatchTable() {
  static const std::vector<std::pair<std::string, Row>> table = {
      QVM_ROW("NOTIFY_OVER", onEndMeeting, in.operatorId),
      QVM_ROW("NOTIFY_CHANGE_NAME", onNotifyChangeName, in.str("accountId"), in.str("modifierId"), in.str("newName"),
              in.str("name"), in.flag("examine")),
      QVM_ROW("RESPONSE_CHANGE_NAME", onRespChangeName, in.str("accountId"), in.str("modifierId"), in.str("newName"),
              in.str("name"), in.flag("result")),
      QVM_ROW("NOTIFY_ATTENDEE_LEAVE", onAttendeeLeave, in.str("accountId"), in.str("name"), in.uint("role")),
      QVM_ROW("NOTIFY_ROLE_CHANGE", onNotifyRoleChange, !in.word("showTips") || in.flag("showTips"),
              in.str("targetAccountId"), in.uint("targetRole"), in.operatorId),
      QVM_ROW("RESPONSE_SET_ROLE", onRespSetRole, in.str("targetAccountId"), in.uint("originalRole"),
              in.uint("targetRole"), in.flag("result")),
      QVM_ROW("NOTIFY_ASK_SOUND_SWITCH", onAskSoundSwitch, in.flag("askSwitchStatus"), in.str("askAccountId"),
              in.str("askName"), in.uint("askRole"), in.uint("askType") == kAskTypeAll),
      QVM_ROW("ALL_SOUND_MUTE", onMuteAll, in.flag("allowSelfRelieve"), in.operatorId, in.command,
              in.str("allSoundOffTime")),
      QVM_ROW("RESPONSE_CAMERA_SWITCH", onCameraSwitchResult, in.flag("result")),
      QVM_ROW("NOTIFY_ASK_CAMERA_SWITCH", onAskCameraSwitch, in.flag("askSwitchStatus"), in.str("askAccountId"),
              in.str("askName"), in.uint("askRole"), in.uint("askType") == kAskTypeAll),
      QVM_ROW("RESPONSE_KICK", onRespKick, in.str("targetAccountId"), in.flag("result")),
      {"NOTIFY_BROADCAST_MESSAGE_ZD",
       [](Self& self, const Incoming& in) {
         // Messages with status 0 are dropped here. Unlike a plain row this one doesn't look at
         // the handler on arrival, so only the check on the main queue decides whether it is
         // called.
         if (in.uint("msgStatus") == 0) return;
         QVM_CALL(onChatMessage, in.str("msg"), in.str("fromAccountId"), in.str("targetAccountId"),
                  in.str("fromAccountName"), static_cast<double>(in.uint("timeStamp")));
       }},
      QVM_ROW("NOTIFY_CANCEL_ALL_SOUND_MUTE", onUnMuteAll, in.str("operatorAid")),
      QVM_ROW("NOTIFY_ALL_SOUND_MUTE", onMuteAll, in.flag("allowSelfRelieve"), in.operatorId, in.command,
              in.str("allSoundOffTime")),
      QVM_ROW("NOTIFY_ATTENDEE_JOIN", onAttendeeJoin, QvMeetingSocketModel_Attendee::fromJson(in.data)),
      QVM_ROW("MEETING_START_INFO", onMeetingStartInfo, in.data),
      {"NOTIFY_MEETING_INFO",
       [](Self& self, const Incoming& in) {
         // Saves copying and posting the data when nobody listens. meetingInfoOnMain() checks
         // again, because the handler can be removed before the task runs.
         if (!self.onMeetingInfo()) return;
         // The data is copied into the task, since the reference in the incoming view ends with
         // this call.
         self.post([data = in.data](Self& s) { s.meetingInfoOnMain(data); });
       }},
      QVM_ROW("REMOTE_LOGIN", onRemoteLogin),
      QVM_ROW("RESPONSE_SET_MUTE_WHEN_JOIN", onRespSetMuteWhenJoin, in.flag("result")),
      QVM_ROW("NOTIFY_SET_MUTE_WHEN_JOIN", onNotifySetMuteWhenJoin, in.flag("switchStatus")),
      QVM_ROW("NOTIFY_LOCK", onNotifyLock, in.str("operatorAid"), in.word("switchStatus").value_or(std::string())),
      QVM_ROW("NOTIFY_EXTEND_MEETING_TIME", onNotifyExtendMeetingTime, in.uint("time")),
      {"RESPONSE_EXTEND_MEETING_TIME",
       [](Self& self, const Incoming& in) {
         if (!self.onRespExtendMeetingTime()) return;
         // Both values are read once, ahead of the three tests, which exclude each other, so at
         // most one call is posted.
         const uint64_t result = in.uint("extendResult");
         const uint64_t time = in.uint("time");
         if (result == kExtendOk) QVM_CALL(onRespExtendMeetingTime, true, uint64_t{0}, time);
         // The middle argument carries a value only in this case. With extendResult 2,
         // availableTime 10 and time 30 the handler gets false, 10, 30; a refusal with the same
         // time gives false, 0, 30.
         if (result == kExtendLimited) QVM_CALL(onRespExtendMeetingTime, false, in.uint("availableTime"), time);
         if (result == kExtendRefused) QVM_CALL(onRespExtendMeetingTime, false, uint64_t{0}, time);
       }},
      QVM_ROW("NOTIFY_SET_SHARE_RANGE", onNotifySetShareRange, in.integer("shareRange")),
      QVM_ROW("NOTIFY_MEETING_OVER", onNotifyMeetingOver, in.uint("remainTime")),
      QVM_ROW("RESPONSE_SET_CHAT_RANGE", onRespSetChatRange, in.uint("chatRange"), in.flag("result")),
      QVM_ROW("NOTIFY_SET_CHAT_RANGE", onNotifySetChatRange, in.uint("chatRange")),
      QVM_ROW("NOTIFY_ESTABLISH_FOCUS_VIDEO", onNotifyEstablishFocusVideo, in.str("focusUserId"), in.operatorId),
      QVM_ROW("NOTIFY_UNDO_FOCUS_VIDEO", onNotifyUndoFocusVideo, in.str("focusUserId"), in.operatorId),
      QVM_ROW("NOTIFY_REPLACE_FOCUS_VIDEO", onNotifyReplaceFocusVideo, in.str("focusUserId"), in.operatorId),
      QVM_ROW("RESPONSE_ESTABLISH_FOCUS_VIDEO", onRespEstablishFocusVideo, in.flag("result")),
      QVM_ROW("RESPONSE_UNDO_FOCUS_VIDEO", onRespUndoFocusVideo, in.flag("result")),
      QVM_ROW("RESPONSE_REPLACE_FOCUS_VIDEO", onRespReplaceFocusVideo, in.flag("result")),
      QVM_ROW("RESPONSE_START_CLOUD_RECORD", onRespStartReport, in.str("msg"), in.str("userId"), in.flag("result")),
      // The saving-wait notice these replies dismiss is inert here.
      QVM_ROW("NOTIFY_START_CLOUD_RECORD", onNotifyStartReport, in.str("msg"), in.flag("result")),
      QVM_ROW("RESPONSE_END_CLOUD_RECORD", onRespEndReport, in.str("msg"), in.flag("result")),
      QVM_ROW("NOTIFY_END_CLOUD_RECORD", onNotifyEndReport, in.str("msg"), in.flag("result")),
      QVM_ROW("RESPONSE_SET_CLOUD_RECORD_LAYOUT", onRespSetReportLayout, in.str("msg"), in.flag("result")),
      QVM_ROW("NOTIFY_SET_CLOUD_RECORD_LAYOUT", onNotifySetReportLayout, in.str("msg"), in.flag("result")),
      QVM_ROW("RESPONSE_CALL", onRespCall, in.arr("userIds"), in.flag("result")),
      {"RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN",
       [](Self& self, const Incoming& in) {
         if (!self.onRespAbsentAttendeeList()) return;
         // This row needs the data as an array and takes it straight from the message instead of
         // the unpacked copy. If it is missing or of another type the handler isn't called, while
         // an empty array goes through as an empty list.
         const auto rawData = in.message.find("data");
         if (rawData == in.message.end() || !rawData->is_array()) return;
         auto list = absentListOf(*rawData, self.weak_from_this());
         // Has to come before the call below, which moves the list away; comparing afterwards
         // would look at an empty list.
         const bool changed = self.absentListHasChange(list);
         QVM_CALL(onRespAbsentAttendeeList, std::move(list), changed);
       }},
      {"RESPONSE_REMOVE_INVITED_ATTENDEE",
       [](Self& self, const Incoming& in) {
         if (!self.onRespRemoveAbsentAttendees()) return;
         // Both flags are read before posting because the task can't use the incoming view.
         const bool result = in.flag("result");
         const bool type = in.flag("type");
         self.post([result, type](Self& s) {
           auto handler = s.onRespRemoveAbsentAttendees();
           if (!handler) return;
           handler(result, type);
           // The handler hears the result first, then a successful removal asks the service for
           // the list again. The query is skipped when the removal failed, when the room doesn't
           // allow call invitations, or when the handler was gone and the task returned above.
           if (result && QvMeetingCrtRoomInfoMgr::shared().canMakeCallInvitation()) s.queryAbsentAttendeeList();
         });
       }},
      QVM_ROW("CALLSTATUS_CHANGE", onNotifyAbsentAttendeeCallStatusChange, in.str("userId"), in.integer("callStatus")),
      QVM_ROW("NOTIFY_RESPONSE_REMOVE_INVITED_ATTENDEE", onNotifyRespRemoveAbsentAttendees),
      QVM_ROW("NOTIFY_RESPONSE_CALL", onNotifyRespCall),
      QVM_ROW("RESPONSE_QUERY_EXTEND_MEETING_TIME", onRespQueryExtendMeetingTime,
              static_cast<double>(in.uint("time")), static_cast<double>(in.uint("endTime"))),
      QVM_ROW("RESPONSE_QUERY_STARED_MEETING_TIME", onRespQueryStartedMeetingTime,
              static_cast<double>(in.uint("time"))),
      QVM_ROW("RESPONSE_OPERATION_IN_PROGRESS", onRespOperationInProgress, in.str("aid"), in.uint("type")),
      QVM_ROW("RESPONSE_SWITCH_WHITEBOARD_SHARING", onRespSwitchWhiteboardShare, in.flag("result")),
      QVM_ROW("NOTIFY_SWITCH_WHITEBOARD_SHARING", onNotifySwitchWhiteboardShare, in.flag("whiteBoardShareStatus"),
              in.str("operatorAid")),
      QVM_ROW("RESPONSE_SWITCH_WHITEBOARD_COLLABORATION", onRespSwitchWhiteboardCollab, in.flag("result")),
      QVM_ROW("NOTIFY_SWITCH_WHITEBOARD_COLLABORATION", onNotifySwitchWhiteboardCollab,
              in.flag("whiteboardCollaborationStatus"), in.str("operatorAid")),
      QVM_ROW("NOTIFY_TRANS_NUMBER_DEFECT", onNotifyTransNumberDefect, in.integer("warnType"), in.str("accountId")),
      {"NOTIFY_SET_GLOBAL_PERSPECTIVE_LAYOUT",
       [](Self& self, const Incoming& in) {
         // There is no handler check on arrival, because the notice and the room's layout have to
         // be brought up to date even if nobody listens.
         self.post([command = in.command, data = in.data](Self& s) { s.perspectiveOnMain(command, data); });
       }},
      {"NOTIFY_SET_SPECIFY_MEMBER_PERSPECTIVE_LAYOUT",
       [](Self& self, const Incoming& in) {
         self.post([command = in.command, data = in.data](Self& s) { s.perspectiveOnMain(command, data); });
       }},
      {"RESPONSE_QUERY_MEETING_CUSTOM_LAYOUT",
       [](Self& self, const Incoming& in) {
         self.post([data = in.data](Self& s) {
           // The flag is set by the row for a single global layout, which sends the query this
           // message replies to. The notice is requested under the name of the global layout
           // command, so it takes the same path as a direct layout change.
           if (s.showSingleGlobalLayoutToast()) s.toastForCmd("NOTIFY_SET_GLOBAL_PERSPECTIVE_LAYOUT", data);
           const bool changed = s.updateCrtRoomCustomLayoutInfo(data);
           // Called after the room update, so a handler that reads the layout from the room finds
           // the new state.
           if (auto h = s.onRespMeetingCustomLayout()) h(changed);
         });
       }},
      {"NOTIFY_SET_SINGLE_GLOBAL_PERSPECTIVE_LAYOUT",
       [](Self& self, const Incoming& in) {
         // The values go into a tuple in the order of the handler's parameters, because
         // std::apply() hands them over by position.
         self.post([args = std::make_tuple(in.integer("status"), in.str("globalPerspectiveUserid"),
                                           in.integer("operatorRole"))](Self& s) {
           // The custom-layout reply shows the notice for this change.
           s.setShowSingleGlobalLayoutToast(true);
           // Runs after the flag is set, so the reply finds it, and before the handler is looked
           // up, so the layout is refreshed even without one.
           s.queryMeetingCustomLayout();
           if (auto h = s.onNotifySetSingleGlobalPerspectiveLayout()) std::apply(h, args);
         });
       }},
      QVM_ROW("RESPONSE_MEETING_ATTENDEE_INFO", onRespSetMeetingAttendeeInfo, in.flag("result")),
      QVM_ROW("QUERY_MEETING_ATTENDEE_INFO", onQueryMeetingAttendeeInfo),
      {"JOIN_MEETING",
       [](Self& self, const Incoming& in) {
         if (!self.onAttendeeJoin()) return;
         auto aid = in.word("aid");
         // Without a usable account id there is no one to announce, so a missing value or a null
         // word ends the row here.
         if (!aid) return;
         // Builds the attendee by hand from the few fields this command carries and reports it
         // through the same handler as NOTIFY_ATTENDEE_JOIN. Whatever isn't set below keeps the
         // model's defaults.
         auto attendee = std::make_shared<QvMeetingSocketModel_Attendee>();
         attendee->setAccountId(*aid);
         attendee->setDeviceType(in.uint("deviceType"));
         attendee->setName(in.str("name"));
         attendee->setRole(in.uint("role"));
         // The one id in the message serves as both account id and user id, so lookups by either
         // key find this attendee.
         attendee->setUserId(*aid);
         attendee->setFocusVideoStatus(in.flag("focusVideoStatus"));
         QVM_CALL(onAttendeeJoin, attendee);
       }},
      {"CHANGENAME",
       [](Self& self, const Incoming& in) {
         // The message has a single name, so it fills both the new-name and the name argument, and
         // handlers written for the two-name commands can be used unchanged.
         const auto args = std::make_tuple(in.str("accountId"), in.str("modifierId"), in.str("name"), in.str("name"));
         const bool result = in.flag("result");
         const bool examine = in.flag("examine");
         // One command stands for both the reply and the notification. If the local user made the
         // change and it succeeded, both handlers run, the reply first; if it failed, only the
         // reply runs. A successful change by someone else gives just the notification, and a
         // failed one gives nothing.
         self.post([args, result, examine](Self& s) {
           auto [accountId, modifier, newName, name] = args;
           // The local participant belongs to the main thread, so the comparison is made here.
           if (modifier == QvMeetingManager::shared().myself()->accountId()) {
             if (auto h = s.onRespChangeName()) h(accountId, modifier, newName, name, result);
           }
           // Independent of the test above and not an else branch, so the local user's own
           // successful change is announced as well.
           if (result) {
             if (auto h = s.onNotifyChangeName()) h(accountId, modifier, newName, name, examine);
           }
         });
       }},
      QVM_ROW("NOTIFY_LEAVE", onNotifyLeave, in.str("reason")),
      {"LEAVE", [](Self&, const Incoming&) {}},
      QVM_ROW("WARN_FRAUD", onWarnFraud, in.data),
      QVM_ROW("FORCE_OCCUPY", onForceOccupy, in.data),
      QVM_ROW("RSP_QUERY_MEETING_ROOM_INFO", onRspQueryRoomTypeAndPermitInfo, in.data),
      QVM_ROW("NTY_END_MEETING_TIP", onNtyEndMeetingInfo, in.data),
      QVM_ROW("NTY_AUDIO_OFFSET_LIMIT", audioOffsetLimit),
      QVM_ROW("NTY_AUDIO_WAIT_TIMEOUT", audioWaitTimeout),
      QVM_ROW("RSP_SWITCH_SCREEN_WATERMARK_STATUS", onRespSwitchWatermark, in.str("switchStatus"),
              in.str("switchResult")),
      QVM_ROW("NTY_SWITCH_SCREEN_WATERMARK_STATUS", onNotifyAllSwitchWatermark, in.str("switchStatus")),
      QVM_ROW("RSP_SCREEN_WATERMARK_SWITCH", onRspScreenWatermarkSwitch, in.str("screenWatermarkSwitch")),
      QVM_ROW("RSP_SCREEN_WATERMARK_EFFECTIVE_USER", onRspScreenWatermarkEffectiveUser, in.arr("oldVersionAttendees")),
      QVM_ROW("MEETING_ROOM_REMAIN_TIME", onMeetingRoomRemainTime, in.integer("time")),
      QVM_ROW("EXTEND_MEETING_TIME_TIP", onExtendMeetingTimeTip, in.integer("time"), in.str("extendFlag")),
      QVM_ROW("RSP_EXTEND_MEETING_TIME", onRspExtendMeetingTime, in.integer("extendResult")),
      QVM_ROW("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN", onNotifyWaitRoomAttendeeJoin, in.data),
      QVM_ROW("NOTIFY_WAIT_ROOM_MEETING_INFO", onNotifyWaitRoomMeetingInfo, in.data),
      QVM_ROW("RESPONSE_START_WAITING_ROOM", onResponseStartWaitingRoom, in.flag("result")),
      QVM_ROW("NOTIFY_START_WAITING_ROOM", onNotifyStartWaitingRoom, in.flag("result")),
      QVM_ROW("RESPONSE_CLOSE_WAITING_ROOM", onResponseCloseWaitingRoom, in.flag("result")),
      QVM_ROW("NOTIFY_CLOSE_WAITING_ROOM", onNotifyCloseWaitingRoom, in.str("meetingId"), in.str("operatorAid")),
      QVM_ROW("RESPONSE_WAITING_ROOM_ENTER_MEETING", onResponseWaitingRoomEnterMeeting, in.flag("result"),
              in.str("targetAccountId")),
      QVM_ROW("NOTIFY_WAITING_ROOM_ENTER_MEETING", onNotifyWaitingRoomEnterMeeting, in.str("meetingId"),
              in.str("operatorAid"), in.str("targetAccountId")),
      QVM_ROW("RESPONSE_QUIT_WAITING_ROOM", onResponseQuitWaitingRoom, in.flag("result")),
      QVM_ROW("NOTIFY_QUIT_WAITING_ROOM", onNotifyQuitWaitingRoom, in.str("meetingId"), in.str("targetAccountId"),
              in.str("type"), in.str("reason")),
      QVM_ROW("RESPONSE_REMOVE_WAITING_ROOM", onResponseRemoveWaitingRoom, in.flag("result"),
              in.str("targetAccountId")),
      QVM_ROW("NOTIFY_REMOVE_WAITING_ROOM", onNotifyRemoveWaitingRoom, in.str("meetingId"), in.str("operatorAid"),
              in.str("targetAccountId")),
      QVM_ROW("RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING", onResponseAllWaitingRoomEnterMeeting, in.flag("result")),
      QVM_ROW("NOTIFY_ALL_WAITING_ROOM_ENTER_MEETING", onNotifyAllWaitingRoomEnterMeeting, in.str("meetingId"),
              in.str("operatorAid")),
      QVM_ROW("RESPONSE_ALL_REMOVE_WAITING_ROOM", onResponseAllRemoveWaitingRoom, in.flag("result")),
      QVM_ROW("NOTIFY_ALL_REMOVE_WAITING_ROOM", onNotifyAllRemoveWaitingRoom, in.str("meetingId"),
              in.str("operatorAid")),
      QVM_ROW("RESPONSE_QUERY_WAITING_ROOM", onResponseQueryWaitingRoom, in.flag("waitingRoom"), in.arr("accountList")),
      QVM_ROW("RESPONSE_SET_SUBTITLES_LANG", onResponseSetSubtitlesLang, in.flag("result"), in.str("lang"),
              in.flag("engineConnect")),
      QVM_ROW("RESPONSE_SET_SUBTITLES_TRANSLATE_LANG", onResponseSetSubtitlesTranslateLang, in.flag("result"),
              in.str("lang"), in.flag("switchStatus")),
      QVM_ROW("RESPONSE_SWITCH_SUBTITLES", onResponseSwitchSubtitles, in.flag("result"), in.flag("switchStatus")),
      QVM_ROW("RESPONSE_SWITCH_ATTENDEE_SUBTITLES", onResponseSwitchAttendeeSubtitles, in.flag("result"),
              in.flag("switchStatus")),
      QVM_ROW("NOTIFY_SWITCH_ATTENDEE_SUBTITLES", onNotifySwitchAttendeeSubtitles, in.flag("result"),
              in.flag("switchStatus")),
      QVM_ROW("RSP_QUERY_MEETING_TIME", onRspQueryMeetingTime, in.integer("time") / kMsPerSecond),
  };
  return table;
}

// Shared by the two rows for layout changes and must run on the main queue. The steps are notice,
// room update, handler, so the handler sees the room as it is after the change and learns from its
// second argument whether anything differed.
void QvMeetingSocketCommandMgr::perspectiveOnMain(const std::string& command, const Json& data) {
  toastForCmd(command, data);
  const bool changed = updateCrtRoomCustomLayoutInfo(data);
  const int64_t operatorRole = static_cast<int64_t>(qvimUintForKey(data, "operatorRole"));
  // Any command other than the global one picks the specify-member handler, so a further layout
  // command routed here would need its own case.
  auto handler = command == "NOTIFY_SET_GLOBAL_PERSPECTIVE_LAYOUT" ? onNotifySetGlobalPerspectiveLayout()
                                                                    : onNotifySetSpecifyMemberPerspectiveLayout();
  if (handler) handler(operatorRole, changed);
}

// Makes one row per JSON object, in the order received, and skips elements of other types, so the
// result can be shorter than the input. It works without a manager instance and gets a weak
// pointer only for the row actions.
QvMeetingSocketCommandMgr::AbsentList QvMeetingSocketCommandMgr::absentListOf(const Json& rawData,
                                                                              const std::weak_ptr<Self>& weak) {
  AbsentList list;
  for (const auto& element : rawData) {
    if (!element.is_object()) continue;
    auto socketModel = QvIMAbsentAttendeeSocketModel::fromJson(element);
    auto row = std::make_shared<QvIMAbsentAttendeeModel>();
    row->setSocketModel(socketModel);
    // The action keeps its own copies of the ids and the type, with an empty string for a missing
    // id. The weak pointer lets a list outlive the manager: an action triggered after that does
    // nothing, and rows held elsewhere don't keep the manager alive.
    row->setAction([weak, userId = socketModel->userId().value_or(std::string()),
                    aid = socketModel->aid().value_or(std::string()), isAll = socketModel->type()](int64_t action) {
      if (auto self = weak.lock()) self->onAbsentAttendeeAction(action, userId, aid, isAll);
    });
    list.push_back(std::move(row));
  }
  return list;
}

// Spreads the attendees over the live participants and the room's dictionary, then hands the
// remaining meeting model to the handler. It touches the shared room record and therefore belongs
// on the main queue.
void QvMeetingSocketCommandMgr::meetingInfoOnMain(const Json& data) {
  auto handler = onMeetingInfo();
  if (!handler) return;
  auto model = QvMeetingSocketModel_MeetingInfo::fromJson(data);
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  if (model) {
    for (const auto& attendee : model->attendeeList()) {
      if (!attendee) continue;
      // An attendee the update callback doesn't accept, or that arrives with no callback set, is
      // parked in the dictionary under its account id. A second one with the same account id
      // replaces the first.
      if (!participantUpdate_ || !participantUpdate_(attendee)) room.attendeeDictionary()[attendee->accountId()] = attendee;
    }
    // Sorting waits until the whole list is applied, so it runs once per message and not once per
    // attendee.
    if (participantsResort_) participantsResort_();
    // The attendees have been handed on by now, so the handler gets a model with an empty list and
    // must not look for them there.
    model->setAttendeeList({});
  }
  // The focus before this message, while the room still holds the old model.
  auto previous = room.meetingInfoModel();
  // Must come before the handler call, since a handler that installs the new model would make the
  // old focus unreadable. Without an old model the last focus becomes empty.
  room.setLastFocus(previous ? previous->focusUserId() : std::string());
  // Also reached when the data gave no model, so a handler has to cope with null.
  handler(model);
}

// Entry point for each message from the socket. At most one row runs, on the calling thread;
// handlers are reached later through the main queue, so they haven't run yet when this returns.
void QvMeetingSocketCommandMgr::onSocketMsg(const Json& message) {
  // Comes first, so an ignored message isn't remembered in the dictionaries either.
  if (ignoreMessages_) return;
  const auto command = qvimStrForKey(message, "command");
  // This command is passed on whole, with its data still packed. It returns before the
  // bookkeeping, so it leaves no operator or data behind and needs no row in the table.
  if (command && *command == "MESSAGE") {
    if (!onMessage()) return;
    // Captures a copy of the message, because the caller's object may be gone when the task runs.
    post([message](Self& s) {
      if (auto h = s.onMessage()) h(message);
    });
    return;
  }
  // Without a command there is no key to store under and nothing to look up, so the message is
  // logged and dropped.
  if (!command) {
    systemLog_(kFormatErrorLog);
    return;
  }
  // These two locals have to live until the row returns, as the incoming view only refers to them.
  const Json data = parseMessageData(message);
  const std::string operatorId = operatorIdOf(data);
  {
    // The lock covers just the two writes. It is released before the row runs, because a row that
    // locked this mutex again on the same thread would deadlock.
    std::lock_guard<std::mutex> lock(dicMutex_);
    // Only the latest value per command is kept. A message without an operator, or without data,
    // leaves the earlier entry for its command as it was.
    if (!operatorId.empty()) operatorAidDic_[*command] = operatorId;
    if (!data.is_null()) cmdRespDic_[*command] = data;
  }
  // A linear search for the exact name; the first match wins, so a second row under the same
  // command would never be reached.
  for (const auto& [name, row] : dispatchTable()) {
    if (name != *command) continue;
    // The values follow the declaration order of the members. Command and operator id have the
    // same type, so swapping them would still compile.
    row(*this, Incoming{message, *command, data, operatorId});
    return;
  }
}
