/*
 * Turns user actions in a meeting into JSON commands on one WebSocket, and turns the service's
 * messages into typed handler calls. Outgoing, a sender builds a command with optional data; an
 * open link gets it on the main queue, while a closed link leads to a toast or a log line.
 * Incoming, the link's message block feeds onSocketMsg, which records the operator and data per
 * command and posts the matching handler to the main queue. Handlers are locked by handlersMutex_
 * and may be swapped at runtime. The providers and text sinks are set by plain assignment, so
 * install them before messages flow.
 */
#pragma once

#include "app/signalling/qvim_socket_connection_object.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Forward declarations are enough because these types appear here only behind references,
// shared_ptr and std::function signatures. Code that touches their members has to include their
// own headers.
class QvIMAbsentAttendeeModel;
class QvMeetingSocketModel_Attendee;
class QvMeetingSocketModel_MeetingInfo;
class QvMUserModel;

// What the command layer needs of its connection. The meeting socket in the
// app (held weakly), a stand-in in tests.
class QvMeetingCommandLink {
 public:
  virtual ~QvMeetingCommandLink() = default;
  // The first question the gate asks: on an open link a command goes out, on a closed one it is
  // not queued for later but dropped.
  virtual bool isOpen() const = 0;
  // Matters once the link is closed, to pick the toast: true gives kToastServiceError, false gives
  // kToastNetworkError.
  virtual bool netAvailable() const = 0;
  // Gets the whole message, with the command name and, if there is one, its data.
  virtual void sendData(const nlohmann::json& dic) = 0;
  // Takes the block that feeds incoming messages to the manager. The link may still hold and call
  // that block after the manager is gone, and the call must then do nothing.
  virtual void setWsMsgBlk(QvIMSocketConnectionObject::WsMsgBlk block) = 0;
};

// Declares one handler property: a type, a getter and a setter, guarded by handlersMutex_.
#define QVM_HANDLER(name, setter, ...)                                       \
 public:                                                             \
  using name##Fn = std::function<void(__VA_ARGS__)>;                 \
  name##Fn name() const {                                            \
    std::lock_guard<std::mutex> lock(handlersMutex_);                \
    return name##_;                                                  \
  }                                                                  \
  void setter(name##Fn fn) {                                    \
    std::lock_guard<std::mutex> lock(handlersMutex_);                \
    name##_ = std::move(fn);                                         \
  }                                                                  \
                                                                     \
 private:                                                            \
  name##Fn name##_;

// The meeting-protocol command layer over one meeting WebSocket: user actions
// out as JSON commands, service pushes in as handler calls on the main queue.
class QvMeetingSocketCommandMgr : public std::enable_shared_from_this<QvMeetingSocketCommandMgr> {
 public:
  using Json = nlohmann::json;
  using StringList = std::vector<std::string>;
  using TextSink = std::function<void(const std::string& text)>;
  using AccountIdsProvider = std::function<StringList()>;
  using AttendeePtr = std::shared_ptr<QvMeetingSocketModel_Attendee>;
  // Hands an attendee record to the RTC participant with that user id; false when there is none.
  using ParticipantUpdate = std::function<bool(const AttendeePtr& attendee)>;
  // The RTC participant with this user id, none when there is no such participant.
  using ParticipantLookup = std::function<std::shared_ptr<QvMUserModel>(const std::string& userId)>;
  using AbsentList = std::vector<std::shared_ptr<QvIMAbsentAttendeeModel>>;

  // Shown for a gated command when the link is closed but the network is reachable.
  static constexpr const char* kToastServiceError = "服务异常, 请稍后重试";
  // Shown for a gated command when the network is unreachable, which includes a socket object that
  // no longer exists.
  static constexpr const char* kToastNetworkError = "网络异常, 请检查网络设置";
  // Written to the system log sink when the command is not a string, as in {"command": 5}. Such a
  // message is dropped before its operator is recorded.
  static constexpr const char* kFormatErrorLog = "Socket消息格式异常，无法解析";
  // Divisor for service times in milliseconds. The division is on integers, so a reply of 61999
  // gives 61 seconds and the remainder is lost.
  static constexpr int kMsPerSecond = 1000;
  static constexpr int64_t kOperatorRoleAdmin = 10;
  static constexpr int kAdminNoticeDelayMs = 250;
  static constexpr int64_t kAbsentActionCall = 0;
  static constexpr int64_t kAbsentActionRemove = 1;

  // The manager holds this socket weakly, so the caller has to keep it alive. Once it is gone the
  // link counts as closed and unreachable, and socketObj() returns null.
  static std::shared_ptr<QvMeetingSocketCommandMgr> initWithSocketObj(
      const std::shared_ptr<QvIMSocketConnectionObject>& socketObj);
  // Builds the manager over another link implementation. The manager shares ownership of the link,
  // so a caller may hand in a temporary shared_ptr.
  static std::shared_ptr<QvMeetingSocketCommandMgr> initWithLink(const std::shared_ptr<QvMeetingCommandLink>& link);
  ~QvMeetingSocketCommandMgr();
  // Not copyable: posted tasks and the link's block find this one object through weak pointers,
  // and a copy would not be connected to them.
  QvMeetingSocketCommandMgr(const QvMeetingSocketCommandMgr&) = delete;
  QvMeetingSocketCommandMgr& operator=(const QvMeetingSocketCommandMgr&) = delete;

  // Sending and the gate.
  void sendCommand(const Json& message);
  // Returns false on an open link, and sending goes on. On a closed link a gated command ends in
  // one failure toast and no log line. An ungated one is dropped with a warning that holds the
  // command name but not the data, since data can contain chat text.
  bool tryShowReconnectingTip(const Json& message);
  // Gives the payload as an object or null. The data field may be an object or the JSON text of
  // one; an array or a number gives null. Without data, a top-level lang is kept by itself, so
  // {"lang": "en", "x": 1} becomes {"lang": "en"}.
  static Json parseMessageData(const Json& message);
  static bool privateCloudEnvironment();
  // Commands whose loss the user is told about. Names are compared exactly, so "changename" in
  // lower case is not gated. OVER, NETWORK_QUALITY and QUERY_MEETING_TIME are not in the list and
  // fail without a toast.
  static const StringList& gatedCommands();

  // Incoming.
  void onSocketMsg(const Json& message);
  // Lets a test feed a message without going through the link. Handlers still run on the main
  // queue, so the test has to drain it before looking at results.
  void test_onSocketMsg(const Json& message) { onSocketMsg(message); }

  // Outgoing commands.
  void changeName(const std::string& name, const std::string& oldName, const std::string& accountId);
  // The switch goes out as the text "on" or "off". Other senders use numbers, JSON booleans or
  // "true" and "false" as text, so look up the form of a command before copying a neighbour.
  void soundSwitch(bool on);
  void cameraSwitch(bool on);
  void askSoundSwitch(bool on, const std::string& accountId);
  void askCameraSwitch(bool on, const std::string& accountId);
  // Keeps the lowest bit of the attendee's present role. An attendee with role 9 who is given role
  // 4 is sent as 5, because 9 & 1 is 1 and 4 | 1 is 5. Sending the bare 4 would take that bit
  // away.
  void setRole(uint64_t role, const QvMeetingSocketModel_Attendee& attendee);
  // The flag travels as the text "true" or "false", not as a JSON boolean; notAllowJoin in
  // kickAttendee does the same.
  void muteAllAllowAttendeeUnmute(bool allow);
  void unMuteAll();
  void kickAttendee(const std::string& accountId, bool notAllowJoin);
  // An empty targetAccountId means a message to everyone, and the key is then left out of data
  // instead of being sent empty.
  void chatToAll(const std::string& text, const std::string& targetAccountId);
  // The string goes out unchanged as switchStatus, so the caller supplies the wire word, such as
  // "on".
  void lockMeeting(const std::string& switchStatus);
  void muteWhenJoin(bool on);
  // Sent as decimal text: 2 becomes "2". setChatRange follows the same form.
  void setShareRange(int64_t range);
  void setChatRange(uint64_t range);
  void setFocusVideo(const std::string& userId);
  void replaceFocusVideo(const std::string& userId);
  void cancelFocusVideo(const std::string& userId);
  // The stream type is sent as decimal text, so 1 becomes "1"; the layout command does the same.
  void startRecordWithStreamType(int64_t streamType, const std::string& userId);
  void endRecord();
  void setRecordLayoutWithStreamType(int64_t streamType, const std::string& userId);
  void queryAbsentAttendeeList();
  void removeAbsentAttendees(const StringList& userIds, bool notAllowJoin, bool isAll);
  // An empty userIds sends nothing, even with isAll set. Otherwise data holds userIds and no trace
  // of isAll.
  void callAttendees(const StringList& userIds, bool isAll, bool showLoading);
  // Goes out as QUERY_STARED_MEETING_TIME, and the reply uses the same spelling. The name is part
  // of the protocol, so it must stay as it is.
  void queryStartedMeetingTime();
  // Both optionals must hold a value; if either is nullopt nothing is sent. The type goes out as a
  // number here, not as text.
  void notifyServerOperationInProgress(uint64_t type, const std::optional<std::string>& aid,
                                       const std::optional<std::string>& name);
  // Shares the OVER command with leaveMeeting. The type tells them apart: "1" ends the meeting,
  // "2" leaves it.
  void endMeeting();
  void leaveMeeting(bool flag);
  // The two whiteboard commands put "on" or "off" under the key status, where other switches use
  // switchStatus.
  void switchWhiteboardShare(bool on);
  void switchWhiteboardCollab(bool on);
  // Uses "start" for true, not "on" as the microphone and camera switches do.
  void switchWatermark(bool on);
  void queryScreenWaterMarkSwitch();
  // Asks the account id provider for the current participants and sends an array with one {"aid":
  // id} object per entry, in the provider's order. With no participants the command still goes out
  // with an empty array.
  void queryScreenWaterMarkEffectiveUser();
  // Carries an empty object as data, unlike the queries that leave the data key out.
  void queryExtendMeetingTime();
  // Sends the seconds as text plus an extend flag: 900 gives time "900" with extend "1", and 0
  // gives time "0" with extend "0".
  void extendMeetingTime(int64_t seconds);
  void queryMeetingCustomLayout();
  // The given object becomes data as it stands; a null one sends nothing.
  void setMeetingAttendeeInfo(const Json& info);
  void queryRoomTypeAndPermitInfo();
  void waitRoomStart();
  // Waiting-room flags are sent as the numbers 1 and 0, as allowJoin is in the remove commands.
  void waitRoomClose(bool isAllAdmit);
  void waitRoomLeave(const std::string& type, const std::string& reason);
  void waitRoomEnterMeeting(const std::string& accountId);
  void waitRoomRemove(const std::string& accountId, bool allowJoin);
  void waitRoomAllEnter();
  void waitRoomAllRemove(bool allowJoin);
  void waitRoomQuery();
  // The key for this switch is switchScribe, not switchStatus.
  void transcribeSwitch(bool on);
  void setSubtitlesLanguage(const std::string& lang);
  // Here switchStatus is a real JSON boolean, as in the other two subtitle switches, and the
  // language goes under translateLang.
  void setSubtitlesTranslateLanguage(const std::string& lang, bool switchStatus);
  void switchSubtitles(bool on);
  void switchAttendeeSubtitles(bool on);
  void queryMeetingTime();
  void mervoReconnectSuccess();
  void uploadMERVONetworkQuality(int64_t quality);
  static Json composeOverCommandIsEnding(bool ending);

  // Notices and layout bookkeeping, main thread (absentListHasChange also on the receive queue).
  void toastForCmd(const std::string& command, const Json& data);
  bool updateCrtRoomCustomLayoutInfo(const Json& data);
  // A missing list counts as empty; order matters.
  static bool hasChangeFromList(const StringList& from, const StringList& to);
  bool absentListHasChange(const AbsentList& list) const;
  void onAbsentAttendeeAction(int64_t action, const std::string& userId, const std::string& aid, bool isAll);
  bool isOperatorAdminForCmd(const std::string& command) const;
  bool tryDisplayAdminMsgOnHostScreenForCmd(const std::string& command);

  // State.
  std::shared_ptr<QvIMSocketConnectionObject> socketObj() const { return socketObj_.lock(); }
  // Returns a copy, so the caller can walk it while messages come in. It maps a command to the
  // last operator id seen for it. A later message without an operator leaves the old id in place:
  // NOTIFY_OVER from a1, then one without an id, still reads a1.
  std::map<std::string, std::string> operatorAidDic() const;
  // A copy of the latest data per command. New data replaces the old object as a whole, without
  // merging, and a message without data adds no entry.
  std::map<std::string, Json> cmdRespDic() const;
  // Needed because an operator id otherwise stays until a later message for the same command
  // brings another.
  void removeOperatorAid(const std::string& command);
  // While this is true incoming messages are dropped before dispatch, without a format warning.
  bool ignoreMessages() const { return ignoreMessages_.load(); }
  void setIgnoreMessages(bool value) { ignoreMessages_ = value; }
  // Turned on when NOTIFY_SET_SINGLE_GLOBAL_PERSPECTIVE_LAYOUT arrives, whether or not a handler
  // is set. The same message also sends a layout query.
  bool showSingleGlobalLayoutToast() const { return showSingleGlobalLayoutToast_.load(); }
  void setShowSingleGlobalLayoutToast(bool value) { showSingleGlobalLayoutToast_ = value; }

  // Where the account ids of the RTC participants come from, in their order (empty by default).
  void setParticipantAccountIds(AccountIdsProvider provider) { participantAccountIds_ = std::move(provider); }
  // How room-state attendees reach the RTC participants, and their re-sort (none by default).
  void setParticipantUpdate(ParticipantUpdate update) { participantUpdate_ = std::move(update); }
  // Runs once for a room-state message, not once per attendee.
  void setParticipantsResort(std::function<void()> resort) { participantsResort_ = std::move(resort); }
  void setParticipantForId(ParticipantLookup lookup) { participantForId_ = std::move(lookup); }
  // Default: the toolbox's success toast.
  void setSuccessToast(TextSink sink) { successToast_ = std::move(sink); }
  // Defaults: the toolbox's failure toast, the flow log's warning and its console line.
  void setFailureToast(TextSink sink) { failureToast_ = std::move(sink); }
  // Receives the line for an ungated command dropped on a closed link.
  void setWarnLog(TextSink sink) { warnLog_ = std::move(sink); }
  // Receives kFormatErrorLog when a message has no usable command name.
  void setSystemLog(TextSink sink) { systemLog_ = std::move(sink); }

  // Handlers, called on the main queue.
  QVM_HANDLER(onMessage, setOnMessage, const Json& message)
  QVM_HANDLER(onEndMeeting, setOnEndMeeting, const std::string& operatorId)
  QVM_HANDLER(onNotifyChangeName, setOnNotifyChangeName, const std::string& accountId, const std::string& modifierId,
              const std::string& newName, const std::string& name, bool examine)
  QVM_HANDLER(onRespChangeName, setOnRespChangeName, const std::string& accountId, const std::string& modifierId,
              const std::string& newName, const std::string& name, bool result)
  QVM_HANDLER(onAttendeeLeave, setOnAttendeeLeave, const std::string& accountId, const std::string& name, uint64_t role)
  QVM_HANDLER(onNotifyRoleChange, setOnNotifyRoleChange, bool showTips, const std::string& targetAccountId, uint64_t targetRole,
              const std::string& operatorId)
  QVM_HANDLER(onRespSetRole, setOnRespSetRole, const std::string& targetAccountId, uint64_t originalRole, uint64_t targetRole,
              bool result)
  QVM_HANDLER(onAskSoundSwitch, setOnAskSoundSwitch, bool askSwitchStatus, const std::string& askAccountId, const std::string& askName,
              uint64_t askRole, bool forAll)
  QVM_HANDLER(onMuteAll, setOnMuteAll, bool allowSelfRelieve, const std::string& operatorId, const std::string& command,
              const std::string& allSoundOffTime)
  QVM_HANDLER(onCameraSwitchResult, setOnCameraSwitchResult, bool result)
  QVM_HANDLER(onAskCameraSwitch, setOnAskCameraSwitch, bool askSwitchStatus, const std::string& askAccountId, const std::string& askName,
              uint64_t askRole, bool forAll)
  QVM_HANDLER(onRespKick, setOnRespKick, const std::string& targetAccountId, bool result)
  QVM_HANDLER(onChatMessage, setOnChatMessage, const std::string& msg, const std::string& fromAccountId,
              const std::string& targetAccountId, const std::string& fromAccountName, double timeStamp)
  QVM_HANDLER(onUnMuteAll, setOnUnMuteAll, const std::string& operatorAid)
  QVM_HANDLER(onAttendeeJoin, setOnAttendeeJoin, const std::shared_ptr<QvMeetingSocketModel_Attendee>& attendee)
  QVM_HANDLER(onMeetingStartInfo, setOnMeetingStartInfo, const Json& data)
  QVM_HANDLER(onMeetingInfo, setOnMeetingInfo, const std::shared_ptr<QvMeetingSocketModel_MeetingInfo>& meetingInfo)
  QVM_HANDLER(onRemoteLogin, setOnRemoteLogin)
  QVM_HANDLER(onRespSetMuteWhenJoin, setOnRespSetMuteWhenJoin, bool result)
  QVM_HANDLER(onNotifySetMuteWhenJoin, setOnNotifySetMuteWhenJoin, bool switchStatus)
  QVM_HANDLER(onNotifyLock, setOnNotifyLock, const std::string& operatorAid, const std::string& switchStatus)
  QVM_HANDLER(onNotifyExtendMeetingTime, setOnNotifyExtendMeetingTime, uint64_t time)
  QVM_HANDLER(onRespExtendMeetingTime, setOnRespExtendMeetingTime, bool success, uint64_t availableTime, uint64_t time)
  QVM_HANDLER(onNotifySetShareRange, setOnNotifySetShareRange, int64_t shareRange)
  QVM_HANDLER(onNotifyMeetingOver, setOnNotifyMeetingOver, uint64_t remainTime)
  QVM_HANDLER(onRespSetChatRange, setOnRespSetChatRange, uint64_t chatRange, bool result)
  QVM_HANDLER(onNotifySetChatRange, setOnNotifySetChatRange, uint64_t chatRange)
  QVM_HANDLER(onNotifyEstablishFocusVideo, setOnNotifyEstablishFocusVideo, const std::string& focusUserId, const std::string& operatorId)
  QVM_HANDLER(onNotifyUndoFocusVideo, setOnNotifyUndoFocusVideo, const std::string& focusUserId, const std::string& operatorId)
  QVM_HANDLER(onNotifyReplaceFocusVideo, setOnNotifyReplaceFocusVideo, const std::string& focusUserId, const std::string& operatorId)
  QVM_HANDLER(onRespEstablishFocusVideo, setOnRespEstablishFocusVideo, bool result)
  QVM_HANDLER(onRespUndoFocusVideo, setOnRespUndoFocusVideo, bool result)
  QVM_HANDLER(onRespReplaceFocusVideo, setOnRespReplaceFocusVideo, bool result)
  QVM_HANDLER(onRespStartReport, setOnRespStartReport, const std::string& msg, const std::string& userId, bool result)
  QVM_HANDLER(onNotifyStartReport, setOnNotifyStartReport, const std::string& msg, bool result)
  QVM_HANDLER(onRespEndReport, setOnRespEndReport, const std::string& msg, bool result)
  QVM_HANDLER(onNotifyEndReport, setOnNotifyEndReport, const std::string& msg, bool result)
  QVM_HANDLER(onRespSetReportLayout, setOnRespSetReportLayout, const std::string& msg, bool result)
  QVM_HANDLER(onNotifySetReportLayout, setOnNotifySetReportLayout, const std::string& msg, bool result)
  QVM_HANDLER(onRespCall, setOnRespCall, const Json& userIds, bool result)
  QVM_HANDLER(onRespAbsentAttendeeList, setOnRespAbsentAttendeeList, const AbsentList& list, bool changed)
  QVM_HANDLER(onRespRemoveAbsentAttendees, setOnRespRemoveAbsentAttendees, bool result, bool type)
  QVM_HANDLER(onNotifyAbsentAttendeeCallStatusChange, setOnNotifyAbsentAttendeeCallStatusChange, const std::string& userId, int64_t callStatus)
  QVM_HANDLER(onNotifyRespRemoveAbsentAttendees, setOnNotifyRespRemoveAbsentAttendees)
  QVM_HANDLER(onNotifyRespCall, setOnNotifyRespCall)
  QVM_HANDLER(onRespQueryExtendMeetingTime, setOnRespQueryExtendMeetingTime, double time, double endTime)
  QVM_HANDLER(onRespQueryStartedMeetingTime, setOnRespQueryStartedMeetingTime, double time)
  QVM_HANDLER(onRespOperationInProgress, setOnRespOperationInProgress, const std::string& aid, uint64_t type)
  QVM_HANDLER(onRespSwitchWhiteboardShare, setOnRespSwitchWhiteboardShare, bool result)
  QVM_HANDLER(onNotifySwitchWhiteboardShare, setOnNotifySwitchWhiteboardShare, bool status, const std::string& operatorAid)
  QVM_HANDLER(onRespSwitchWhiteboardCollab, setOnRespSwitchWhiteboardCollab, bool result)
  QVM_HANDLER(onNotifySwitchWhiteboardCollab, setOnNotifySwitchWhiteboardCollab, bool status, const std::string& operatorAid)
  QVM_HANDLER(onNotifyTransNumberDefect, setOnNotifyTransNumberDefect, int64_t warnType, const std::string& accountId)
  QVM_HANDLER(onNotifySetGlobalPerspectiveLayout, setOnNotifySetGlobalPerspectiveLayout, int64_t operatorRole,
              bool layoutChanged)
  QVM_HANDLER(onNotifySetSpecifyMemberPerspectiveLayout, setOnNotifySetSpecifyMemberPerspectiveLayout,
              int64_t operatorRole, bool layoutChanged)
  QVM_HANDLER(onRespMeetingCustomLayout, setOnRespMeetingCustomLayout, bool layoutChanged)
  QVM_HANDLER(onNotifySetSingleGlobalPerspectiveLayout, setOnNotifySetSingleGlobalPerspectiveLayout, int64_t status,
              const std::string& globalPerspectiveUserid, int64_t operatorRole)
  QVM_HANDLER(onRespSetMeetingAttendeeInfo, setOnRespSetMeetingAttendeeInfo, bool result)
  QVM_HANDLER(onQueryMeetingAttendeeInfo, setOnQueryMeetingAttendeeInfo)
  QVM_HANDLER(onNotifyLeave, setOnNotifyLeave, const std::string& reason)
  QVM_HANDLER(onWarnFraud, setOnWarnFraud, const Json& data)
  QVM_HANDLER(onForceOccupy, setOnForceOccupy, const Json& data)
  QVM_HANDLER(onRspQueryRoomTypeAndPermitInfo, setOnRspQueryRoomTypeAndPermitInfo, const Json& data)
  QVM_HANDLER(onNtyEndMeetingInfo, setOnNtyEndMeetingInfo, const Json& data)
  QVM_HANDLER(audioOffsetLimit, setAudioOffsetLimit)
  QVM_HANDLER(audioWaitTimeout, setAudioWaitTimeout)
  QVM_HANDLER(onRespSwitchWatermark, setOnRespSwitchWatermark, const std::string& switchStatus, const std::string& switchResult)
  QVM_HANDLER(onNotifyAllSwitchWatermark, setOnNotifyAllSwitchWatermark, const std::string& switchStatus)
  QVM_HANDLER(onRspScreenWatermarkSwitch, setOnRspScreenWatermarkSwitch, const std::string& screenWatermarkSwitch)
  QVM_HANDLER(onRspScreenWatermarkEffectiveUser, setOnRspScreenWatermarkEffectiveUser, const Json& oldVersionAttendees)
  QVM_HANDLER(onMeetingRoomRemainTime, setOnMeetingRoomRemainTime, int64_t time)
  QVM_HANDLER(onExtendMeetingTimeTip, setOnExtendMeetingTimeTip, int64_t time, const std::string& extendFlag)
  QVM_HANDLER(onRspExtendMeetingTime, setOnRspExtendMeetingTime, int64_t extendResult)
  QVM_HANDLER(onNotifyWaitRoomAttendeeJoin, setOnNotifyWaitRoomAttendeeJoin, const Json& data)
  QVM_HANDLER(onNotifyWaitRoomMeetingInfo, setOnNotifyWaitRoomMeetingInfo, const Json& data)
  QVM_HANDLER(onResponseStartWaitingRoom, setOnResponseStartWaitingRoom, bool result)
  QVM_HANDLER(onNotifyStartWaitingRoom, setOnNotifyStartWaitingRoom, bool result)
  QVM_HANDLER(onResponseCloseWaitingRoom, setOnResponseCloseWaitingRoom, bool result)
  QVM_HANDLER(onNotifyCloseWaitingRoom, setOnNotifyCloseWaitingRoom, const std::string& meetingId, const std::string& operatorAid)
  QVM_HANDLER(onResponseWaitingRoomEnterMeeting, setOnResponseWaitingRoomEnterMeeting, bool result, const std::string& targetAccountId)
  QVM_HANDLER(onNotifyWaitingRoomEnterMeeting, setOnNotifyWaitingRoomEnterMeeting, const std::string& meetingId, const std::string& operatorAid,
              const std::string& targetAccountId)
  QVM_HANDLER(onResponseQuitWaitingRoom, setOnResponseQuitWaitingRoom, bool result)
  QVM_HANDLER(onNotifyQuitWaitingRoom, setOnNotifyQuitWaitingRoom, const std::string& meetingId, const std::string& targetAccountId,
              const std::string& type, const std::string& reason)
  QVM_HANDLER(onResponseRemoveWaitingRoom, setOnResponseRemoveWaitingRoom, bool result, const std::string& targetAccountId)
  QVM_HANDLER(onNotifyRemoveWaitingRoom, setOnNotifyRemoveWaitingRoom, const std::string& meetingId, const std::string& operatorAid,
              const std::string& targetAccountId)
  QVM_HANDLER(onResponseAllWaitingRoomEnterMeeting, setOnResponseAllWaitingRoomEnterMeeting, bool result)
  QVM_HANDLER(onNotifyAllWaitingRoomEnterMeeting, setOnNotifyAllWaitingRoomEnterMeeting, const std::string& meetingId, const std::string& operatorAid)
  QVM_HANDLER(onResponseAllRemoveWaitingRoom, setOnResponseAllRemoveWaitingRoom, bool result)
  QVM_HANDLER(onNotifyAllRemoveWaitingRoom, setOnNotifyAllRemoveWaitingRoom, const std::string& meetingId, const std::string& operatorAid)
  QVM_HANDLER(onResponseQueryWaitingRoom, setOnResponseQueryWaitingRoom, bool waitingRoom, const Json& accountList)
  QVM_HANDLER(onResponseSetSubtitlesLang, setOnResponseSetSubtitlesLang, bool result, const std::string& lang, bool engineConnect)
  QVM_HANDLER(onResponseSetSubtitlesTranslateLang, setOnResponseSetSubtitlesTranslateLang, bool result, const std::string& lang, bool switchStatus)
  QVM_HANDLER(onResponseSwitchSubtitles, setOnResponseSwitchSubtitles, bool result, bool switchStatus)
  QVM_HANDLER(onResponseSwitchAttendeeSubtitles, setOnResponseSwitchAttendeeSubtitles, bool result, bool switchStatus)
  QVM_HANDLER(onNotifySwitchAttendeeSubtitles, setOnNotifySwitchAttendeeSubtitles, bool result, bool switchStatus)
  QVM_HANDLER(onRspQueryMeetingTime, setOnRspQueryMeetingTime, int64_t seconds)

 private:
  // Row refers to this type only by reference, so the declaration is enough and its fields stay
  // out of the header.
  struct Incoming;
  using Row = std::function<void(QvMeetingSocketCommandMgr& self, const Incoming& in)>;
  // Pairs a command name with the code that reads its fields and calls its handler. A command
  // without a row calls nothing, yet its operator and data are still recorded.
  static const std::vector<std::pair<std::string, Row>>& dispatchTable();

  // Private so that instances come from the two factories. A shared_ptr has to own the object
  // before weak_from_this() yields a live pointer, which is not yet the case inside a constructor.
  QvMeetingSocketCommandMgr(std::shared_ptr<QvMeetingCommandLink> link,
                            std::weak_ptr<QvIMSocketConnectionObject> socketObj);
  void install();
  // Sends made on the main thread reach the link at once. Those from other threads wait for the
  // main queue and keep their order.
  void sendOnMain(const Json& message);
  // Leaves the data key out altogether, which on the wire differs from an empty object.
  void send(const std::string& command);
  void send(const std::string& command, const Json& data);
  static std::string operatorIdOf(const Json& data);
  // Does nothing without an onMeetingInfo handler. Otherwise the previous focus user becomes
  // lastFocus, and each attendee goes to its RTC participant or, when the update returns false,
  // into the room's attendee dictionary. The handler then gets a model whose attendee list is
  // already empty.
  void meetingInfoOnMain(const Json& data);
  // Runs the task on the main queue while the manager lives.
  void post(std::function<void(QvMeetingSocketCommandMgr& self)> task);
  void perspectiveOnMain(const std::string& command, const Json& data);
  static AbsentList absentListOf(const Json& rawData, const std::weak_ptr<QvMeetingSocketCommandMgr>& weak);
  std::string adminNoticeFor(const std::string& command, const Json& data, bool& handled, bool& keepOperator);

  // The pointer is const and so is fixed for the manager's life; threads can read it without a
  // lock.
  const std::shared_ptr<QvMeetingCommandLink> link_;  // holds the socket weakly in the app
  // Weak, so the manager does not prolong the socket's life. Lock it for each use and expect null.
  const std::weak_ptr<QvIMSocketConnectionObject> socketObj_;
  // For the two maps below, which are filled as messages arrive and copied out by const getters;
  // hence mutable.
  mutable std::mutex dicMutex_;
  std::map<std::string, std::string> operatorAidDic_;
  std::map<std::string, Json> cmdRespDic_;
  // Atomic because the flag is read while messages are received and may be set from another
  // thread.
  std::atomic<bool> ignoreMessages_{false};
  std::atomic<bool> showSingleGlobalLayoutToast_{false};
  // From here to systemLog_ the callbacks have no lock in their setters. Replace them only while
  // no message or send can be using them.
  AccountIdsProvider participantAccountIds_;
  ParticipantUpdate participantUpdate_;
  std::function<void()> participantsResort_;
  ParticipantLookup participantForId_;
  TextSink successToast_;
  TextSink failureToast_;
  TextSink warnLog_;
  TextSink systemLog_;
  // Guards the handler fields made by QVM_HANDLER. Getters return a copy, so a caller can run the
  // handler after the lock is released. That matters because a handler may call a setter, and
  // std::mutex cannot be locked twice by one thread.
  mutable std::mutex handlersMutex_;
};

#undef QVM_HANDLER
