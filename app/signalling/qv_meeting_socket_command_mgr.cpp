/*
 * Turns meeting actions into JSON messages with a "command" name and optional "data", and sends
 * them over the meeting socket. Senders go through sendCommand, which moves to the main thread,
 * where sendOnMain transmits the message, shows a failure toast or writes a warning, depending on
 * the connection and the command. In the other direction, install registers a handler on the link
 * that passes incoming messages to onSocketMsg. Instances must be owned by a shared_ptr, because
 * both paths derive pointers from the object itself. The two reply dictionaries are shared state
 * and are accessed here under dicMutex_.
 */
#include "app/signalling/qv_meeting_socket_command_mgr.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"

#include <algorithm>

namespace {

using Json = nlohmann::json;

// The meeting socket as the command layer sees it; holds the socket weakly.
class SocketLink : public QvMeetingCommandLink {
 public:
  explicit SocketLink(std::weak_ptr<QvIMSocketConnectionObject> socket) : socket_(std::move(socket)) {}
  bool isOpen() const override {
    // Locking once into a local keeps the socket alive for the whole expression. A socket that is
    // gone counts as closed, just as netAvailable reports no network for it.
    auto socket = socket_.lock();
    return socket && socket->connectionState() == QvIMSocketConnectionObject::kReadyOpen;
  }
  bool netAvailable() const override {
    auto socket = socket_.lock();
    return socket && socket->netAvailable();
  }
  void sendData(const Json& dic) override {
    if (auto socket = socket_.lock()) socket->sendData(dic, false, {});
  }
  void setWsMsgBlk(QvIMSocketConnectionObject::WsMsgBlk block) override {
    // With no live socket the handler is not stored anywhere, so no incoming messages would reach
    // the manager through this link.
    if (auto socket = socket_.lock()) socket->setWsMsgBlk(std::move(block));
  }

 private:
  std::weak_ptr<QvIMSocketConnectionObject> socket_;
};

// Commands encode flags in different ways: words such as "on", the strings "true" and "false", the
// numbers 1 and 0, or plain JSON booleans. The choice of helper is therefore part of the message
// format, and swapping one for another changes what goes on the wire.
const char* onOff(bool on) { return on ? "on" : "off"; }
const char* trueFalse(bool value) { return value ? "true" : "false"; }
int zeroOne(bool value) { return value ? 1 : 0; }

// Strips spaces and tabs from both ends only; inner blanks and line breaks stay. For "  Ann\t",
// first is 2 and the last kept index is 4, so substr(2, 3) gives "Ann".
std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text that is empty or all blanks has no first character to keep; without this return, substr
  // would get npos as its start and throw.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::shared_ptr<QvMeetingSocketCommandMgr> QvMeetingSocketCommandMgr::initWithSocketObj(
    const std::shared_ptr<QvIMSocketConnectionObject>& socketObj) {
  std::shared_ptr<QvMeetingSocketCommandMgr> mgr(
      new QvMeetingSocketCommandMgr(std::make_shared<SocketLink>(socketObj), socketObj));
  // Has to wait until the shared_ptr exists: inside the constructor weak_from_this would still be
  // empty and the handler could never reach the manager.
  mgr->install();
  return mgr;
}

// Takes a ready-made link instead of a socket, leaving socketObj_ empty. The link must not be
// null, since install uses it at once.
std::shared_ptr<QvMeetingSocketCommandMgr> QvMeetingSocketCommandMgr::initWithLink(
    const std::shared_ptr<QvMeetingCommandLink>& link) {
  std::shared_ptr<QvMeetingSocketCommandMgr> mgr(new QvMeetingSocketCommandMgr(link, {}));
  mgr->install();
  return mgr;
}

// Toasts and logs go through callable members that start out bound to the shared helpers. The
// sending path calls them unchecked, so they must stay callable.
QvMeetingSocketCommandMgr::QvMeetingSocketCommandMgr(std::shared_ptr<QvMeetingCommandLink> link,
                                                     std::weak_ptr<QvIMSocketConnectionObject> socketObj)
    : link_(std::move(link)),
      socketObj_(std::move(socketObj)),
      successToast_([](const std::string& text) { WdSDKCommonTool::showSuccessToastOnly(text); }),
      failureToast_([](const std::string& text) { WdSDKCommonTool::showFailureToastOnly(text); }),
      warnLog_([](const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertWarnLog(text); }),
      systemLog_([](const std::string& text) { WdSDKFlowLogManager::sharedInstance().nslog(text); }) {}

QvMeetingSocketCommandMgr::~QvMeetingSocketCommandMgr() = default;

void QvMeetingSocketCommandMgr::install() {
  // The handler holds the manager weakly, so a registered handler does not prolong the manager's
  // life, and a message arriving after its destruction is ignored.
  std::weak_ptr<QvMeetingSocketCommandMgr> weak = weak_from_this();
  link_->setWsMsgBlk([weak](const Json& dic) {
    if (auto self = weak.lock()) self->onSocketMsg(dic);
  });
}

// Chooses the message format in changeName, kickAttendee and leaveMeeting. With the constant
// false, they use the non-private form.
bool QvMeetingSocketCommandMgr::privateCloudEnvironment() { return false; }

// Commands whose failure on a closed connection is shown to the user as a toast. Matching is by
// exact name, so a new or renamed command must be added here to get one; others, such as CALL or
// END_CLOUD_RECORD, only leave a warning in the log.
const QvMeetingSocketCommandMgr::StringList& QvMeetingSocketCommandMgr::gatedCommands() {
  static const StringList list = {
      "SOUND_SWITCH", "CAMERA_SWITCH", "LOCK", "SET_ROLE", "CHANGENAME", "SWITCH_TRANSCRIBE", "ALL_SOUND_MUTE",
      "SET_CHAT_RANGE", "ESTABLISH_FOCUS_VIDEO", "REPLACE_FOCUS_VIDEO", "UNDO_FOCUS_VIDEO", "SET_SHARE_RANGE",
      "ASK_SOUND_SWITCH", "ALL_CAMERA_SWITCH", "ASK_CAMERA_SWITCH", "START_CLOUD_RECORD", "EXTEND_MEETING_TIME",
      "BROADCAST_MESSAGE_ZD", "SET_MUTE_WHEN_JOIN", "CANCEL_ALL_SOUND_MUTE", "KICK", "ALL_WAITING_ROOM_ENTER",
      "ALL_REMOVE_WAITING_ROOM", "WAITING_ROOM_ENTER_MEETING", "MOVEIN_WAITING_ROOM", "SET_SUBTITLES_LANG",
      "SET_SUBTITLES_TRANSLATE_LANG", "SWITCH_SUBTITLES", "SWITCH_ATTENDEE_SUBTITLES"};
  return list;
}

void QvMeetingSocketCommandMgr::sendCommand(const Json& message) {
  // Kept alive until the hand-over, so a send just before the owner lets go still leaves.
  WdSDKCommonTool::performOnMainThread([self = shared_from_this(), message] { self->sendOnMain(message); });
}

// The tip check runs first so that a gated command yields a toast and no log line. With the link
// closed, LOCK ends in the toast, while QUIT_WAITING_ROOM falls through to the warning.
void QvMeetingSocketCommandMgr::sendOnMain(const Json& message) {
  if (tryShowReconnectingTip(message)) return;
  if (!link_->isOpen()) {
    // The socket would drop it silently; leave a trace. Only the name: data may hold chat text.
    const auto command = wdsdk_safe_StringFroKey(message, "command");
    warnLog_("ws未连接, 指令未发送: " + command);
    return;
  }
  link_->sendData(message);
}

// Returns true when the command has been answered with a toast; the caller must then stop, and the
// message is dropped rather than queued. An open link, a missing command name or an ungated
// command gives false.
bool QvMeetingSocketCommandMgr::tryShowReconnectingTip(const Json& message) {
  if (link_->isOpen()) return false;
  const auto command = qvimStrForKey(message, "command");
  const auto& gated = gatedCommands();
  if (!command || std::find(gated.begin(), gated.end(), *command) == gated.end()) return false;
  // A closed socket with the network up is reported as a service error, otherwise as a network
  // error. An expired socket reports no network, so it leads to the network text.
  failureToast_(link_->netAvailable() ? kToastServiceError : kToastNetworkError);
  return true;
}

// Normalises the payload of a message, which may carry "data" as an object or as a string holding
// JSON. Null means there is no usable payload, so callers must check for it before reading keys.
QvMeetingSocketCommandMgr::Json QvMeetingSocketCommandMgr::parseMessageData(const Json& message) {
  if (!message.is_object()) return nullptr;
  if (message.contains("data")) {
    const auto& data = message["data"];
    if (data.is_object()) return data;
    if (data.is_string()) {
      auto parsed = wdsdk_objectFromJSONString(data.get<std::string>());
      // Text that does not parse becomes JSON null instead of an error.
      return parsed ? *parsed : Json(nullptr);
    }
    // A "data" key of another type, such as a number or an array, ends here; the "lang" fallback
    // below applies only when "data" is absent.
    return nullptr;
  }
  // Some messages carry the language at top level. It is wrapped so that {"command": "X", "lang":
  // "en"} yields {"lang": "en"}, the same shape as a regular payload.
  if (message.contains("lang")) return Json{{"lang", message["lang"]}};
  return nullptr;
}

// Returns a copy made under the lock, so callers can iterate without holding the mutex but do not
// see later changes. cmdRespDic works the same way.
std::map<std::string, std::string> QvMeetingSocketCommandMgr::operatorAidDic() const {
  std::lock_guard<std::mutex> lock(dicMutex_);
  return operatorAidDic_;
}

std::map<std::string, QvMeetingSocketCommandMgr::Json> QvMeetingSocketCommandMgr::cmdRespDic() const {
  std::lock_guard<std::mutex> lock(dicMutex_);
  return cmdRespDic_;
}

void QvMeetingSocketCommandMgr::removeOperatorAid(const std::string& command) {
  std::lock_guard<std::mutex> lock(dicMutex_);
  // Erasing a command that has no entry does nothing, so repeated removal is harmless.
  operatorAidDic_.erase(command);
}

// Leaves the "data" key out entirely, unlike the overload below, which includes it even when the
// payload is empty.
void QvMeetingSocketCommandMgr::send(const std::string& command) { sendCommand(Json{{"command", command}}); }

void QvMeetingSocketCommandMgr::send(const std::string& command, const Json& data) {
  sendCommand(Json{{"command", command}, {"data", data}});
}

// Outgoing commands.

void QvMeetingSocketCommandMgr::changeName(const std::string& name, const std::string& oldName,
                                           const std::string& accountId) {
  if (privateCloudEnvironment()) {
    // Here "name" carries the old name and "targetName" the new one, whereas the other form puts
    // the new name in "name".
    send("CHANGE_NAME", {{"targetAccountId", accountId}, {"name", oldName}, {"targetName", name}});
  } else {
    // Only outer blanks are removed; a name made of blanks alone is sent as an empty string.
    send("CHANGENAME", {{"accountId", accountId}, {"name", trimBlanks(name)}});
  }
}

void QvMeetingSocketCommandMgr::soundSwitch(bool on) { send("SOUND_SWITCH", {{"switchStatus", onOff(on)}}); }
void QvMeetingSocketCommandMgr::cameraSwitch(bool on) { send("CAMERA_SWITCH", {{"switchStatus", onOff(on)}}); }

void QvMeetingSocketCommandMgr::askSoundSwitch(bool on, const std::string& accountId) {
  send("ASK_SOUND_SWITCH", {{"targetAccountId", accountId}, {"switchStatus", onOff(on)}});
}

void QvMeetingSocketCommandMgr::askCameraSwitch(bool on, const std::string& accountId) {
  send("ASK_CAMERA_SWITCH", {{"targetAccountId", accountId}, {"switchStatus", onOff(on)}});
}

void QvMeetingSocketCommandMgr::setRole(uint64_t role, const QvMeetingSocketModel_Attendee& attendee) {
  constexpr uint64_t kCreatorBit = 1;  // never taken away by a role change
  // Combines the requested role with the attendee's current lowest bit. With role 4 and a current
  // role of 3, 3 & 1 is 1 and 4 | 1 sends 5; with a current role of 2 it sends 4. The attendee
  // must hold the present role, or the bit is lost.
  send("SET_ROLE", {{"targetAccountId", attendee.accountId()}, {"targetRole", role | (attendee.role() & kCreatorBit)}});
}

void QvMeetingSocketCommandMgr::muteAllAllowAttendeeUnmute(bool allow) {
  send("ALL_SOUND_MUTE", {{"allowSelfRelieve", trueFalse(allow)}});
}

void QvMeetingSocketCommandMgr::unMuteAll() { send("CANCEL_ALL_SOUND_MUTE"); }

void QvMeetingSocketCommandMgr::kickAttendee(const std::string& accountId, bool notAllowJoin) {
  const char* idKey = privateCloudEnvironment() ? "targetAccountId" : "accountId";
  send("KICK", {{idKey, accountId}, {"notAllowJoin", trueFalse(notAllowJoin)}});
}

void QvMeetingSocketCommandMgr::chatToAll(const std::string& text, const std::string& targetAccountId) {
  Json data{{"msg", text}, {"msgType", 0}};
  // The key is added only for a real target, so an empty id is never sent as an empty string.
  if (!targetAccountId.empty()) data["targetAccountId"] = targetAccountId;
  send("BROADCAST_MESSAGE_ZD", data);
}

void QvMeetingSocketCommandMgr::lockMeeting(const std::string& switchStatus) {
  send("LOCK", {{"switchStatus", switchStatus}});
}

void QvMeetingSocketCommandMgr::muteWhenJoin(bool on) { send("SET_MUTE_WHEN_JOIN", {{"switchStatus", onOff(on)}}); }

void QvMeetingSocketCommandMgr::setShareRange(int64_t range) {
  // The range travels as decimal text, so 2 is sent as "2"; setChatRange and the stream types of
  // the recording commands do the same.
  send("SET_SHARE_RANGE", {{"shareRange", std::to_string(range)}});
}

void QvMeetingSocketCommandMgr::setChatRange(uint64_t range) {
  send("SET_CHAT_RANGE", {{"chatRange", std::to_string(range)}});
}

void QvMeetingSocketCommandMgr::setFocusVideo(const std::string& userId) {
  send("ESTABLISH_FOCUS_VIDEO", {{"focusUserId", userId}});
}

void QvMeetingSocketCommandMgr::replaceFocusVideo(const std::string& userId) {
  send("REPLACE_FOCUS_VIDEO", {{"focusUserId", userId}});
}

void QvMeetingSocketCommandMgr::cancelFocusVideo(const std::string& userId) {
  send("UNDO_FOCUS_VIDEO", {{"focusUserId", userId}});
}

// The saving-wait notice these recording and call senders would show is inert here.
void QvMeetingSocketCommandMgr::startRecordWithStreamType(int64_t streamType, const std::string& userId) {
  send("START_CLOUD_RECORD", {{"userId", userId}, {"streamType", std::to_string(streamType)}});
}

void QvMeetingSocketCommandMgr::endRecord() { send("END_CLOUD_RECORD"); }

void QvMeetingSocketCommandMgr::setRecordLayoutWithStreamType(int64_t streamType, const std::string& userId) {
  send("SET_CLOUD_RECORD_LAYOUT", {{"userId", userId}, {"streamType", std::to_string(streamType)}});
}

void QvMeetingSocketCommandMgr::queryAbsentAttendeeList() { send("MEETING_ATTENDEE_LIST_UNJOIN"); }

// The service has no request for this; its replies are still dispatched.
void QvMeetingSocketCommandMgr::removeAbsentAttendees(const StringList&, bool, bool) {}

void QvMeetingSocketCommandMgr::callAttendees(const StringList& userIds, bool, bool) {
  // An empty list sends nothing, so no CALL without recipients goes out.
  if (userIds.empty()) return;
  send("CALL", {{"userIds", userIds}});
}

void QvMeetingSocketCommandMgr::queryStartedMeetingTime() { send("QUERY_STARED_MEETING_TIME"); }

void QvMeetingSocketCommandMgr::notifyServerOperationInProgress(uint64_t type, const std::optional<std::string>& aid,
                                                                const std::optional<std::string>& name) {
  // Both values must be present, otherwise the notice is skipped without a log entry. Empty
  // strings count as present and are sent.
  if (!aid || !name) return;
  send("OPERATION_IN_PROGRESS", {{"aid", *aid}, {"userName", *name}, {"type", type}});
}

// Ending and leaving share the OVER command and differ only in "type": the string "1" ends the
// meeting, "2" leaves it.
QvMeetingSocketCommandMgr::Json QvMeetingSocketCommandMgr::composeOverCommandIsEnding(bool ending) {
  return Json{{"command", "OVER"}, {"data", {{"type", ending ? "1" : "2"}}}};
}

void QvMeetingSocketCommandMgr::endMeeting() { sendCommand(composeOverCommandIsEnding(true)); }

// The flag reaches the message only in the private form, as 1 or 0; the OVER form does not carry
// it.
void QvMeetingSocketCommandMgr::leaveMeeting(bool flag) {
  if (privateCloudEnvironment()) {
    send("QUIT", {{"type", zeroOne(flag)}});
  } else {
    sendCommand(composeOverCommandIsEnding(false));
  }
}

void QvMeetingSocketCommandMgr::switchWhiteboardShare(bool on) {
  send("SWITCH_WHITEBOARD_SHARING", {{"status", onOff(on)}});
}

void QvMeetingSocketCommandMgr::switchWhiteboardCollab(bool on) {
  // Built once so that the logged text and the sent message are identical. The log line is written
  // before the connection check, so it does not prove that the command left.
  const Json message{{"command", "SWITCH_WHITEBOARD_COLLABORATION"}, {"data", {{"status", onOff(on)}}}};
  systemLog_(std::string("switchWhiteboardCollab, 发送ws指令:") + message.dump());
  sendCommand(message);
}

void QvMeetingSocketCommandMgr::switchWatermark(bool on) {
  // This command uses "start" and "stop", so onOff does not fit here.
  send("SWITCH_SCREEN_WATERMARK_STATUS", {{"switchStatus", on ? "start" : "stop"}});
}

void QvMeetingSocketCommandMgr::queryScreenWaterMarkSwitch() { send("QUERY_SCREEN_WATERMARK_SWITCH"); }

void QvMeetingSocketCommandMgr::queryScreenWaterMarkEffectiveUser() {
  // Starts as an explicit array so that a missing callback or an empty participant list sends []
  // rather than null. Ids "a" and "b" give [{"aid":"a"},{"aid":"b"}]. The callback runs on the
  // calling thread, before the switch to the main thread.
  Json users = Json::array();
  if (participantAccountIds_) {
    for (const auto& id : participantAccountIds_()) users.push_back({{"aid", id}});
  }
  send("QUERY_SCREEN_WATERMARK_EFFECTIVE_USER", users);
}

// The explicit empty object puts "data": {} into the message; the one-argument send would omit the
// key.
void QvMeetingSocketCommandMgr::queryExtendMeetingTime() { send("QUERY_EXTEND_MEETING_TIME", Json::object()); }

void QvMeetingSocketCommandMgr::extendMeetingTime(int64_t seconds) {
  // Values below 1 mark the request as not extending: 600 sends time "600" with extend "1", while
  // 0 sends "0" with "0". A negative value is sent unchanged as the time, also with extend "0".
  send("EXTEND_MEETING_TIME", {{"time", std::to_string(seconds)}, {"extend", seconds < 1 ? "0" : "1"}});
}

void QvMeetingSocketCommandMgr::queryMeetingCustomLayout() { send("QUERY_MEETING_CUSTOM_LAYOUT"); }

void QvMeetingSocketCommandMgr::setMeetingAttendeeInfo(const Json& info) {
  // Only JSON null is skipped; an empty object is still sent.
  if (info.is_null()) return;
  send("SET_MEETING_ATTENDEE_INFO", info);
}

void QvMeetingSocketCommandMgr::queryRoomTypeAndPermitInfo() { send("QUERY_MEETING_ROOM_INFO"); }
void QvMeetingSocketCommandMgr::waitRoomStart() { send("START_WAITING_ROOM"); }

void QvMeetingSocketCommandMgr::waitRoomClose(bool isAllAdmit) {
  send("CLOSE_WAITING_ROOM", {{"isAllAdmit", zeroOne(isAllAdmit)}});
}

void QvMeetingSocketCommandMgr::waitRoomLeave(const std::string& type, const std::string& reason) {
  send("QUIT_WAITING_ROOM", {{"type", type}, {"reason", reason}});
}

void QvMeetingSocketCommandMgr::waitRoomEnterMeeting(const std::string& accountId) {
  send("WAITING_ROOM_ENTER_MEETING", {{"targetAccountId", accountId}});
}

void QvMeetingSocketCommandMgr::waitRoomRemove(const std::string& accountId, bool allowJoin) {
  // Here allowJoin is the number 1 or 0, while notAllowJoin in kickAttendee has the opposite sense
  // and is sent as text.
  send("REMOVE_WAITING_ROOM", {{"targetAccountId", accountId}, {"allowJoin", zeroOne(allowJoin)}});
}

void QvMeetingSocketCommandMgr::waitRoomAllEnter() { send("ALL_WAITING_ROOM_ENTER"); }

void QvMeetingSocketCommandMgr::waitRoomAllRemove(bool allowJoin) {
  send("ALL_REMOVE_WAITING_ROOM", {{"allowJoin", zeroOne(allowJoin)}});
}

void QvMeetingSocketCommandMgr::waitRoomQuery() { send("QUERY_WAITING_ROOM", {{"scene", 1}}); }
void QvMeetingSocketCommandMgr::transcribeSwitch(bool on) { send("SWITCH_TRANSCRIBE", {{"switchScribe", onOff(on)}}); }
void QvMeetingSocketCommandMgr::setSubtitlesLanguage(const std::string& lang) {
  send("SET_SUBTITLES_LANG", {{"lang", lang}});
}

void QvMeetingSocketCommandMgr::setSubtitlesTranslateLanguage(const std::string& lang, bool switchStatus) {
  // switchStatus is a JSON boolean here and in the two subtitle switches below, not the "on" or
  // "off" string that soundSwitch sends under the same key.
  send("SET_SUBTITLES_TRANSLATE_LANG", {{"translateLang", lang}, {"switchStatus", switchStatus}});
}

void QvMeetingSocketCommandMgr::switchSubtitles(bool on) { send("SWITCH_SUBTITLES", {{"switchStatus", on}}); }
void QvMeetingSocketCommandMgr::switchAttendeeSubtitles(bool on) {
  send("SWITCH_ATTENDEE_SUBTITLES", {{"switchStatus", on}});
}

void QvMeetingSocketCommandMgr::queryMeetingTime() { send("QUERY_MEETING_TIME"); }
void QvMeetingSocketCommandMgr::mervoReconnectSuccess() { send("NOTIFY_ZD_RECONNECTED"); }
void QvMeetingSocketCommandMgr::uploadMERVONetworkQuality(int64_t quality) {
  // Quality is sent as a JSON number. The command is not gated, so reports made while disconnected
  // are logged and dropped without disturbing the user with a toast.
  send("NETWORK_QUALITY", {{"networkQuality", quality}});
}
