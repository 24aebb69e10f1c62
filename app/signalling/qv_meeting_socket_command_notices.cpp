// The notices the command layer shows itself: perspective layouts, and what a
// system administrator did, told to the host. Also the layout lists and the
// absent-attendee rows it keeps.

#include "app/core/wdsdk_safe_value.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/json_value_conversion.h"

#include <algorithm>
#include <array>
#include <chrono>

using Self = QvMeetingSocketCommandMgr;
using Json = nlohmann::json;
using StringList = Self::StringList;

namespace {

constexpr const char* kGlobalLayout = "NOTIFY_SET_GLOBAL_PERSPECTIVE_LAYOUT";
constexpr const char* kSpecifyMemberLayout = "NOTIFY_SET_SPECIFY_MEMBER_PERSPECTIVE_LAYOUT";
constexpr const char* kGlobalKey = "globalPerspectiveUserIds";
constexpr const char* kSpecifyKey = "specifyMemberUserIds";
constexpr const char* kVideoScreenKey = "videoScreenUserIds";
constexpr uint64_t kNoticeAskTypeAll = 1;
constexpr uint64_t kShareRangeEveryone = 1;
constexpr uint64_t kShareRangeHosts = 2;

// The nullopt result keeps a missing key apart from an empty list: updateCrtRoomCustomLayoutInfo
// leaves the stored list alone for the first and clears it for the second, while toastForCmd reads
// both as empty.
std::optional<StringList> listOf(const Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  const auto found = data.find(key);
  if (found == data.end()) return std::nullopt;
  return platform::foundation::json_conversion::toTextList(*found);
}

bool contains(const StringList& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string myAccountId() { return QvMeetingManager::shared().myself()->accountId(); }

// Picks the wording by where the local user was and is; the text has no subject, since toastForCmd
// puts one in front, and nullptr means no notice. With old {a} and new {a, me} the view was
// already open, so the text tells just of the user's window; with old {} it also announces the
// opening.
const char* globalNotice(const StringList& oldList, const StringList& newList, const std::string& me) {
  const bool inOld = contains(oldList, me);
  const bool inNew = contains(newList, me);
  if (!inOld && inNew) return oldList.empty() ? "已开启全员视角，\n并将您设为全员视角窗口" : "已将您设为全员视角窗口";
  if (inOld && !inNew) return newList.empty() ? "已取消全员视角" : "已取消您的全员视角窗口";
  // From here the user is in both lists or in neither. Being in both rules out an empty list, so
  // these two cases concern other people's windows.
  if (!oldList.empty() && newList.empty()) return "已取消全员视角";
  if (oldList.empty() && !newList.empty()) return "已开启全员视角";
  return nullptr;
}

// The S lists hold the members the view is set for, the V lists those shown as its windows. The
// new view counts as on when both new lists have entries; otherwise the one possible notice is the
// cancellation at the end.
const char* specifyMemberNotice(const StringList& oldS, const StringList& newS, const StringList& oldV,
                                const StringList& newV, const std::string& me) {
  const bool inOldS = contains(oldS, me);
  const bool inNewS = contains(newS, me);
  const bool inOldV = contains(oldV, me);
  const bool inNewV = contains(newV, me);
  const bool gained = !inOldS && inNewS;
  const bool lost = inOldS && !inNewS;
  if (!newS.empty() && !newV.empty()) {
    if (!inOldV && inNewV) {
      if (oldV.empty()) return gained ? "已开启指定成员视角，\n并将您设为指定成员视角窗口" : "已将您设为指定成员视角窗口";
      if (gained) return "已开启您的指定成员视角，\n并将您设为指定成员视角窗口";
      if (lost) return "已取消您的指定成员视角，\n并将您设为指定成员视角窗口";
      return "已将您设为指定成员视角窗口";
    }
    if (inOldV && !inNewV) {
      if (lost) return "已取消您的指定成员视角，\n并取消您的指定成员视角窗口";
      if (gained) return "已开启您的指定成员视角，\n并取消您的指定成员视角窗口";
      return "已取消您的指定成员视角窗口";
    }
    if (lost) return "已取消您的指定成员视角";
    // If either old list was empty the view itself has just opened, so the general wording is
    // used; otherwise it was already running for others and the text says it opened for this user.
    if (gained) return oldS.empty() || oldV.empty() ? "已开启指定成员视角" : "已开启您的指定成员视角";
    return nullptr;
  }
  // One of the new lists is empty here, so a view that was on has ended. Old S {a} with old V {me}
  // gives the notice; old V {b} gives none, as the user had no part in it.
  if (!oldS.empty() && !oldV.empty() && (inOldS || inOldV)) return "已取消指定成员视角";
  return nullptr;
}

// The participant's display name in quotes, or "您" for the local user.
std::string namePart(const std::shared_ptr<QvMUserModel>& user) {
  // An empty result means nobody was found. A found user gives at least the two quotes, even with
  // an empty name.
  if (!user) return {};
  if (user->isSelf()) return "您";
  return "\"" + user->name() + "\"";
}

}  // namespace

// --- Layout lists ---

bool QvMeetingSocketCommandMgr::hasChangeFromList(const StringList& from, const StringList& to) {
  // Order counts as well as content, so {a, b} against {b, a} is a change.
  return from != to;
}

// Stores the lists that came with the message and returns whether any of the three differs from
// what was held. It overwrites the old lists that toastForCmd compares against, so a notice has to
// be worked out first.
bool QvMeetingSocketCommandMgr::updateCrtRoomCustomLayoutInfo(const Json& data) {
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  const auto model = room.meetingInfoModel();
  if (!model) return false;  // nothing to store the lists in before the first meeting info
  // Taken before the setters run, because the layout type follows from the stored lists and could
  // not be compared afterwards.
  const int64_t layoutBefore = room.videoLayoutType();
  using Getter = const StringList& (QvMeetingSocketModel_MeetingInfo::*)() const;
  using Setter = void (QvMeetingSocketModel_MeetingInfo::*)(const StringList&);
  struct Slot {
    const char* key;
    Getter get;
    Setter set;
  };
  const std::array<Slot, 3> lists = {{
      {kGlobalKey, &QvMeetingSocketModel_MeetingInfo::globalPerspectiveUserIds,
       &QvMeetingSocketModel_MeetingInfo::setGlobalPerspectiveUserIds},
      {kSpecifyKey, &QvMeetingSocketModel_MeetingInfo::specifyMemberUserIds,
       &QvMeetingSocketModel_MeetingInfo::setSpecifyMemberUserIds},
      {kVideoScreenKey, &QvMeetingSocketModel_MeetingInfo::videoScreenUserIds,
       &QvMeetingSocketModel_MeetingInfo::setVideoScreenUserIds},
  }};
  bool changed = false;
  for (const Slot& slot : lists) {
    const auto incoming = listOf(data, slot.key);
    // The comparison must precede the setter. A missing key compares as an empty list, so it
    // reports a change when the stored list has entries, although that list is kept. Once a change
    // is found just the comparison is skipped; later lists are still stored.
    if (!changed) changed = hasChangeFromList(incoming.value_or(StringList()), ((*model).*slot.get)());
    if (incoming) ((*model).*slot.set)(*incoming);
  }
  model->setLayoutTypeChanged(room.videoLayoutType() != layoutBefore);
  return changed;
}

// Compares the lists in the message with those still in the meeting model and shows at most one
// notice. It leaves the model as it is, so calling it twice with the same data gives the same
// text.
void QvMeetingSocketCommandMgr::toastForCmd(const std::string& command, const Json& data) {
  auto& room = QvMeetingCrtRoomInfoMgr::shared();
  const bool iAmHost = room.amiInitiator();
  const bool byAdmin = static_cast<int64_t>(qvimUintForKey(data, "operatorRole")) == kOperatorRoleAdmin;
  // A global layout set by an administrator is credited to the administrator just on the host's
  // screen; other attendees read that the host did it. The member layout names the administrator
  // to everyone.
  std::string prefix = byAdmin && (iAmHost || command == kSpecifyMemberLayout) ? "系统管理员" : "主持人";
  // The flag serves one call: it is cleared even if the local user is not the host or no notice
  // results.
  if (showSingleGlobalLayoutToast()) {
    setShowSingleGlobalLayoutToast(false);
    if (iAmHost) prefix = "系统管理员";
  }
  const auto model = room.meetingInfoModel();
  const StringList none;
  const std::string me = myAccountId();
  const char* text = nullptr;
  if (command == kGlobalLayout) {
    text = globalNotice(model ? model->globalPerspectiveUserIds() : none, listOf(data, kGlobalKey).value_or(none), me);
  } else if (command == kSpecifyMemberLayout) {
    text = specifyMemberNotice(model ? model->specifyMemberUserIds() : none, listOf(data, kSpecifyKey).value_or(none),
                               model ? model->videoScreenUserIds() : none,
                               listOf(data, kVideoScreenKey).value_or(none), me);
  }
  if (text) successToast_(prefix + text);
}

// --- Absent attendees ---

bool QvMeetingSocketCommandMgr::absentListHasChange(const AbsentList& list) const {
  // Without a meeting model the current list counts as empty, so an empty incoming list is then no
  // change.
  const auto model = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  const AbsentList current = model ? model->absentAttendeeList() : AbsentList();
  if (list.size() != current.size()) return true;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& a = list[i] ? list[i]->socketModel() : nullptr;
    const auto& b = current[i] ? current[i]->socketModel() : nullptr;
    // A row without an aid equals nothing.
    if (!a || !b || !a->aid() || !b->aid() || *a->aid() != *b->aid()) return true;
  }
  return false;
}

// Runs a row's action for that one person. A row without a user id does nothing, and neither does
// an action other than call or remove.
void QvMeetingSocketCommandMgr::onAbsentAttendeeAction(int64_t action, const std::string& userId,
                                                       const std::string& /*aid*/, bool isAll) {
  if (userId.empty()) return;
  if (action == kAbsentActionCall) callAttendees({userId}, isAll, true);
  if (action == kAbsentActionRemove) removeAbsentAttendees({userId}, false, isAll);
}

// --- Administrator notices ---

bool QvMeetingSocketCommandMgr::isOperatorAdminForCmd(const std::string& command) const {
  if (command.empty()) return false;
  std::string operatorId;
  {
    // The lock covers just the lookup and copy, so the room is asked without holding it. A command
    // with no recorded operator goes on with an empty id.
    std::lock_guard<std::mutex> lock(dicMutex_);
    const auto found = operatorAidDic_.find(command);
    if (found != operatorAidDic_.end()) operatorId = found->second;
  }
  return QvMeetingCrtRoomInfoMgr::shared().isAdminAid(operatorId);
}

// Returns true when the administrator's action was dealt with here, which can be so without any
// text to show. If the operator is no administrator or the local user is not host, the recorded
// operator stays in place.
bool QvMeetingSocketCommandMgr::tryDisplayAdminMsgOnHostScreenForCmd(const std::string& command) {
  if (command.empty()) return false;
  const bool byAdmin = isOperatorAdminForCmd(command);
  const bool iAmHost = QvMeetingManager::shared().myself()->isInitiator();
  systemLog_(command + "指令是否来自管理员：" + (byAdmin ? "1" : "0") + ", 我是否是主持人：" + (iAmHost ? "1" : "0"));
  if (!byAdmin || !iAmHost) return false;
  Json data;
  {
    // The reply is copied out so that adminNoticeFor, which calls the participantForId_ callback,
    // runs without the mutex.
    std::lock_guard<std::mutex> lock(dicMutex_);
    const auto found = cmdRespDic_.find(command);
    if (found != cmdRespDic_.end()) data = found->second;
  }
  bool handled = false;
  bool keepOperator = false;
  const std::string notice = adminNoticeFor(command, data, handled, keepOperator);
  if (keepOperator) return handled;
  removeOperatorAid(command);
  if (!notice.empty()) {
    // The delayed task holds the manager weakly: it does not prolong its life, and the notice is
    // dropped if the manager is gone by then.
    std::weak_ptr<Self> weak = weak_from_this();
    platform::dispatch::mainQueue()->after(std::chrono::milliseconds(kAdminNoticeDelayMs), [weak, notice] {
      if (auto self = weak.lock()) self->successToast_(notice);
    });
  }
  return handled;
}

// Returns the text, possibly empty, and sets handled to what the caller will answer. keepOperator
// is written just when it becomes true, so the caller must pass it in as false.
std::string QvMeetingSocketCommandMgr::adminNoticeFor(const std::string& command, const Json& data, bool& handled,
                                                      bool& keepOperator) {
  auto participant = [&](const char* key) -> std::shared_ptr<QvMUserModel> {
    const std::string id = qvimStrForKey(data, key).value_or(std::string());
    return participantForId_ ? participantForId_(id) : nullptr;
  };
  handled = true;
  if (command == "NOTIFY_OVER") return "系统管理员已结束本次会议";
  if (command == "NOTIFY_ROLE_CHANGE") {
    const std::string name = namePart(participant("targetAccountId"));
    const uint64_t role = qvimUintForKey(data, "targetRole");
    // Roles are tested as bits, host first. The tests use 3, which reads as host, 4 as co-host,
    // and 8, which matches neither and ends unhandled.
    const std::string roleWord =
        (role & QvMUserModel::kRoleHost) ? "主持人" : (role & QvMUserModel::kRoleCoHost) ? "联席主持人" : "";
    handled = !name.empty() && !roleWord.empty();
    return handled ? "系统管理员已将" + name + "设为" + roleWord : std::string();
  }
  if (command == "NOTIFY_ESTABLISH_FOCUS_VIDEO") {
    const auto user = participant("focusUserId");
    // With the focused person not found, the operator record is kept, so a later call for this
    // command can still tell that an administrator acted.
    if (!user) {
      handled = false;
      keepOperator = true;
      return {};
    }
    handled = qvimBoolForKey(data, "result");
    return handled ? "系统管理员已将" + namePart(user) + "设为全员焦点视频" : std::string();
  }
  if (command == "NOTIFY_UNDO_FOCUS_VIDEO") {
    handled = qvimBoolForKey(data, "result");
    return handled ? "系统管理员已取消全员焦点视频" : std::string();
  }
  if (command == "NOTIFY_ALL_SOUND_MUTE") return "系统管理员已开启全员静音";
  if (command == "NOTIFY_CANCEL_ALL_SOUND_MUTE") return "系统管理员已解除全员静音";
  if (command == "NOTIFY_ASK_CAMERA_SWITCH") {
    if (qvimUintForKey(data, "askType") != kNoticeAskTypeAll) return {};
    if (!qvimBoolForKey(data, "askSwitchStatus")) return "全员的摄像头已被系统管理员关闭";
    // The host is asked to turn the camera on if video is available; otherwise the command still
    // counts as handled, with no text.
    return QvMeetingManager::shared().myself()->videoAvailable() ? "系统管理员已请求全员开启摄像头" : "";
  }
  if (command == "NOTIFY_ASK_SOUND_SWITCH") {
    if (qvimUintForKey(data, "askType") != kNoticeAskTypeAll) return {};
    return qvimBoolForKey(data, "askSwitchStatus") ? "系统管理员已请求全员开启麦克风" : "全员的麦克风已被系统管理员关闭";
  }
  if (command == "NOTIFY_CHANGE_NAME") {
    handled = qvimStrForKey(data, "accountId").value_or(std::string()) == myAccountId();
    return handled ? "您已被系统管理员改名为 \"" + qvimStrForKey(data, "newName").value_or(std::string()) + "\""
                   : std::string();
  }
  if (command == "NOTIFY_SET_SHARE_RANGE") {
    const uint64_t range = qvimUintForKey(data, "shareRange");
    if (range == kShareRangeEveryone) return "系统管理员已设置共享权限为【全体成员可共享】";
    if (range == kShareRangeHosts) return "系统管理员已设置共享权限为【仅主持人/联席主持人可共享】";
    return {};
  }
  if (command == "NOTIFY_START_CLOUD_RECORD") return "系统管理员已开启录制，将根据正在发言人动态切换录制画面";
  if (command == "NOTIFY_END_CLOUD_RECORD") {
    const auto creator = participant("originalCreatorId");
    // The creator is sent to their own history; anyone else gets the creator's name from the
    // message, so it works even if that person is no longer a known participant.
    if (creator && creator->isSelf()) return "系统管理员已结束录制，可通过首页【历史会议】查看录制文件";
    return "系统管理员已结束录制，可联系【" + qvimStrForKey(data, "originalCreatorName").value_or(std::string()) +
           "】获取录制查看链接";
  }
  // Any other command is unhandled, yet keepOperator stays false, so the caller still drops its
  // operator record.
  handled = false;
  return {};
}
