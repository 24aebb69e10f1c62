/*
 * Keeps the state of the current meeting for the whole process and answers questions about it. One
 * of three entry records (join, create or pre-meeting) supplies ids and URLs, while the meeting
 * info model supplies the title, the attendees and the room's settings. The local user's role
 * comes from QvMeetingManager and the account id from QvMeetingSdkConfig. A prepare method has to
 * run before the record getters have anything to return, and clearMeetingInfo() drops the records
 * and the meeting info together. The waiting-room list is separate state with its own methods.
 */
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"

#include "app/core/qv_meeting_create_model.h"
#include "app/core/qv_meeting_join_model.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cmath>

// The identifier of the edition that offers call invitations; a build
// setting. Empty: no edition does.
#ifndef CORANDEL_CALL_INVITATION_EDITION_ID
#define CORANDEL_CALL_INVITATION_EDITION_ID ""
#endif

namespace {

constexpr const char* kCallInvitationEditionId = CORANDEL_CALL_INVITATION_EDITION_ID;

// The desktop file name plays the part of the application's bundle identifier.
bool isCallInvitationEdition() {
  // The emptiness check matters: without it, an unset edition id would match an application that
  // has no desktop file name.
  const std::string edition = kCallInvitationEditionId;
  return !edition.empty() && QGuiApplication::desktopFileName().toStdString() == edition;
}

// Searching resumes where the last match was erased, so text before that point is not looked at
// again: removing "ab" from "aabb" leaves "ab". `part` must not be empty, because the loop only
// makes progress by erasing.
std::string removingAll(std::string text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// The size is compared first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// A function-local static is initialised once even when first calls race. As the object is never
// deleted, references to it and callbacks that capture `this` stay valid during static
// destruction.
QvMeetingCrtRoomInfoMgr& QvMeetingCrtRoomInfoMgr::shared() {
  static QvMeetingCrtRoomInfoMgr* instance = new QvMeetingCrtRoomInfoMgr();  // lives for the process
  return *instance;
}

// --- Entry records ---

void QvMeetingCrtRoomInfoMgr::prepareToJoin() {
  // Every call starts a blank record, so details of an earlier attempt do not carry over. The
  // other two are cleared because the getters take the first record they find, and a leftover one
  // could answer for the wrong meeting.
  joinModel_.set(std::make_shared<QvMeetingJoinModel>());
  createModel_.set(nullptr);
  preModel_.set(nullptr);
}

void QvMeetingCrtRoomInfoMgr::prepareToCreate() {
  createModel_.set(std::make_shared<QvMeetingCreateModel>());
  joinModel_.set(nullptr);
  preModel_.set(nullptr);
}

// Leaves no record at all, the pre-meeting one included. Until one is set, the record getters
// return nullopt, apart from pmi(), which falls back to the configuration.
void QvMeetingCrtRoomInfoMgr::prepareForPreModel() {
  joinModel_.set(nullptr);
  createModel_.set(nullptr);
  preModel_.set(nullptr);
}

// Writes to whichever records exist at the time of the call. With none, the token is dropped and
// not kept for a later record, so a prepare method has to come first.
void QvMeetingCrtRoomInfoMgr::setInMeetingToken(const std::string& token) {
  if (const auto join = joinModel()) join->setToken(token);
  if (const auto create = createModel()) create->setToken(token);
  if (const auto pre = preModel()) pre->setToken(token);
}

// Resetting the meeting info model is what turns isInMeeting() false. The waiting-room list and
// the panel widths are not touched here.
void QvMeetingCrtRoomInfoMgr::clearMeetingInfo() {
  isLocalMirrorOff_ = false;
  meetingInfoModel_.set(nullptr);
  joinModel_.set(nullptr);
  createModel_.set(nullptr);
  preModel_.set(nullptr);
  unReadNum_ = 0;
  audioTransmission_.set(nullptr);
}

void QvMeetingCrtRoomInfoMgr::joinScheduleMeetingWithApmId(const std::string& apmId, const std::string& pmi,
                                                           const std::string& pwd, const std::string& userName,
                                                           JoinSuccessHandler successHandler) {
  // The texts and the handler are captured by value because the task may run after this method has
  // returned and its reference parameters are gone.
  WdSDKCommonTool::performOnMainThread([this, apmId, pmi, pwd, userName, successHandler] {
    // The "加入会议中..." waiting notice belongs to the UI kit, which does not
    // show one yet; nothing to dismiss on failure either.
    prepareToJoin();
    const auto join = joinModel();
    join->setApmId(apmId);
    join->setPmi(pmi);
    join->setUserName(userName);
    join->setPassword(pwd);
    // The failure callback and all the fields are set before joinScheduleMeeting(), so the request
    // starts from a complete record.
    join->setJoinFail([] {});
    join->joinScheduleMeeting([successHandler] {
      // The caller may pass an empty handler, and calling an empty std::function throws.
      if (successHandler) successHandler();
    });
  });
}

// --- Ids and URLs ---

template <class Read>
std::optional<std::string> QvMeetingCrtRoomInfoMgr::fromEntryRecord(Read read) const {
  // Join wins over create, and create over pre-meeting. Each record is held in a local pointer
  // while it is read, so the one tested is the one used. `read` is a generic lambda instantiated
  // for all three types, so a getter used through here must exist under the same name in each of
  // them.
  if (const auto join = joinModel()) return read(*join);
  if (const auto create = createModel()) return read(*create);
  if (const auto pre = preModel()) return read(*pre);
  return std::nullopt;
}

std::optional<std::string> QvMeetingCrtRoomInfoMgr::meetingId() const {
  return fromEntryRecord([](const auto& record) -> std::optional<std::string> { return record.meetingId(); });
}

std::optional<std::string> QvMeetingCrtRoomInfoMgr::roomId() const {
  return fromEntryRecord([](const auto& record) -> std::optional<std::string> { return record.roomId(); });
}

std::optional<std::string> QvMeetingCrtRoomInfoMgr::wsUrl() const {
  return fromEntryRecord([](const auto& record) -> std::optional<std::string> { return record.wsurl(); });
}

std::optional<std::string> QvMeetingCrtRoomInfoMgr::joinUrl() const {
  return fromEntryRecord([](const auto& record) -> std::optional<std::string> { return record.joinUrl(); });
}

std::optional<std::string> QvMeetingCrtRoomInfoMgr::meetingPwd() const {
  return fromEntryRecord([](const auto& record) -> std::optional<std::string> { return record.password(); });
}

std::optional<std::string> QvMeetingCrtRoomInfoMgr::pmi() const {
  // The configured value is used only when there is no record. Once one exists its own pmi is
  // returned, even if that is empty.
  if (!joinModel() && !createModel() && !preModel()) return QvMeetingSdkConfig::shared().pmi();
  return fromEntryRecord([](const auto& record) -> std::optional<std::string> { return record.pmi(); });
}

std::string QvMeetingCrtRoomInfoMgr::meetingTitle() const {
  const auto model = meetingInfoModel();
  return model ? model->title() : std::string();
}

std::string QvMeetingCrtRoomInfoMgr::meetingStartTime() const {
  const auto model = meetingInfoModel();
  return model ? model->startTime() : std::string();
}

std::optional<int64_t> QvMeetingCrtRoomInfoMgr::meetingStartMillis() const {
  // Two forms are accepted: a date text in kStartTimeFormat, or a plain number already in
  // milliseconds. The date is tried first, and white space around either is ignored.
  const QString start = QString::fromStdString(meetingStartTime()).trimmed();
  const QDateTime local = QDateTime::fromString(start, QString::fromLatin1(kStartTimeFormat));
  if (local.isValid()) return local.toMSecsSinceEpoch();
  bool isNumber = false;
  const double millis = start.toDouble(&isNumber);
  // Anything else shows nothing rather than a date in 1970.
  if (isNumber && std::isfinite(millis) && millis > 0 && millis < 1e15) return static_cast<int64_t>(millis);
  return std::nullopt;
}

// Differs from meetingStartMillis() in three ways: the result is in seconds, the text is not
// trimmed, and a numeric text is not understood. Anything that does not parse gives 0, which
// callers have to treat as unknown.
double QvMeetingCrtRoomInfoMgr::meetingStartTimeInterval() const {
  const QDateTime time =
      QDateTime::fromString(QString::fromStdString(meetingStartTime()), QString::fromLatin1(kStartTimeFormat));
  return time.isValid() ? static_cast<double>(time.toSecsSinceEpoch()) : 0;
}

bool QvMeetingCrtRoomInfoMgr::isInMeeting() const { return meetingInfoModel() != nullptr; }

// Builds room@ip and appends :port only for a port that is present and differs from
// kDefaultH323Port. Without a room id or an ip the result is empty.
std::string QvMeetingCrtRoomInfoMgr::h323Addr() const {
  const std::optional<std::string> room = roomId();
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  const std::string ip = config.accessIp();
  const std::string port = config.accessPort();
  // This check also guards the dereference of `room` on the next line.
  if (WdSDKCommonTool::isNULL(room) || WdSDKCommonTool::isNULL(ip)) return {};
  std::string address = *room + "@" + ip;
  if (!WdSDKCommonTool::isNULL(port) && port != kDefaultH323Port) address += ":" + port;
  return address;
}

// --- The local user ---

QvMeetingCrtRoomInfoMgr::AttendeePtr QvMeetingCrtRoomInfoMgr::myInfo() const {
  // A new record is built on each call, so changing the result does not alter the attendee list.
  // The account id doubles as the user id. With no local user yet, only the ids are filled and the
  // name, role and join time keep the model's defaults.
  auto info = std::make_shared<QvMeetingSocketModel_Attendee>();
  const std::string accountId = QvMeetingSdkConfig::shared().accountId();
  info->setAccountId(accountId);
  info->setUserId(accountId);
  if (const auto me = QvMeetingManager::shared().myself()) {
    info->setName(me->name());
    info->setRole(me->role());
    info->setJoinTime(me->joinTime());
  }
  return info;
}

// Like the three role checks after it, this answers false while there is no local user, so a false
// here does not prove that the user holds another role.
bool QvMeetingCrtRoomInfoMgr::amiCreator() const {
  const auto me = QvMeetingManager::shared().myself();
  return me && me->isCreator();
}

bool QvMeetingCrtRoomInfoMgr::amiInitiator() const {
  const auto me = QvMeetingManager::shared().myself();
  return me && me->isInitiator();
}

bool QvMeetingCrtRoomInfoMgr::amiCoinitiator() const {
  const auto me = QvMeetingManager::shared().myself();
  return me && me->isCoinitiator();
}

bool QvMeetingCrtRoomInfoMgr::amiAttendee() const {
  const auto me = QvMeetingManager::shared().myself();
  return me && me->isAttendee();
}

// Hosts and co-hosts may always speak. For the others the room's mute-all decides: while it is on,
// allowSelfRelieve() gives the answer. With no meeting info there is no mute-all to obey, so the
// answer is true.
bool QvMeetingCrtRoomInfoMgr::canOpenMic() const {
  const auto me = QvMeetingManager::shared().myself();
  if (!me) return false;
  if (me->isInitiator() || me->isCoinitiator()) return true;
  const auto model = meetingInfoModel();
  if (model && model->allSoundOff()) return model->allowSelfRelieve();
  return true;
}

// The default is the opposite of canOpenMic(): without meeting info, someone who is neither host
// nor co-host is refused.
bool QvMeetingCrtRoomInfoMgr::hasAuthToShareScreen() const {
  const AttendeePtr me = myInfo();
  if (me->isInitiator() || me->isCoinitiator()) return true;
  const auto model = meetingInfoModel();
  return model && model->shareRange() == QvMeetingSocketModel_MeetingInfo::kShareRangeEveryone;
}

bool QvMeetingCrtRoomInfoMgr::canMakeCallInvitation() const {
  if (!isCallInvitationEdition()) return false;
  return amiInitiator() || amiCoinitiator();
}

// Only a strictly earlier join time counts against the local user, so the user's own entry in the
// list, having the same time, does no harm and ties count as earliest. With a join time of 10,
// others at 10 and 20 give true and one at 9 gives false. No meeting info or an empty list also
// gives true.
bool QvMeetingCrtRoomInfoMgr::amiEarliestInCurrentList() const {
  const auto model = meetingInfoModel();
  if (!model) return true;
  const double mine = myInfo()->joinTime();
  const auto& set = model->attendeeSet();
  return std::none_of(set.begin(), set.end(), [mine](const AttendeePtr& other) { return other->joinTime() < mine; });
}

// --- Layout ---

int64_t QvMeetingCrtRoomInfoMgr::videoLayoutType() const {
  const auto model = meetingInfoModel();
  if (!model) return kLayoutNone;
  const auto& members = model->specifyMemberUserIds();
  const std::string me = QvMeetingSdkConfig::shared().accountId();
  // The video screen takes precedence, but only for accounts among the specified members. Anyone
  // else falls through to the global perspective check, even while a video screen is set.
  if (!model->videoScreenUserIds().empty() && !members.empty() &&
      std::find(members.begin(), members.end(), me) != members.end()) {
    return kLayoutVideoScreen;
  }
  if (!model->globalPerspectiveUserIds().empty()) return kLayoutGlobalPerspective;
  return kLayoutNone;
}

// --- Attendee lookups ---

QvMeetingCrtRoomInfoMgr::AttendeePtr QvMeetingCrtRoomInfoMgr::attendeeOfAid(const std::string& accountId) const {
  // A linear search that returns null both outside a meeting and for an unknown account, so
  // callers have to test the result. The entries are dereferenced unchecked, so the set must not
  // contain null pointers.
  const auto model = meetingInfoModel();
  if (!model) return nullptr;
  for (const AttendeePtr& attendee : model->attendeeSet()) {
    if (attendee->accountId() == accountId) return attendee;
  }
  return nullptr;
}

QvMeetingCrtRoomInfoMgr::AttendeePtr QvMeetingCrtRoomInfoMgr::attendeeOfUid(const std::string& userId) const {
  const auto model = meetingInfoModel();
  if (!model) return nullptr;
  for (const AttendeePtr& attendee : model->attendeeSet()) {
    if (attendee->userId() == userId) return attendee;
  }
  return nullptr;
}

QvMeetingCrtRoomInfoMgr::AbsentPtr QvMeetingCrtRoomInfoMgr::attendeeOfAid_absent(const std::string& accountId) const {
  const auto model = meetingInfoModel();
  if (!model) return nullptr;
  for (const AbsentPtr& item : model->absentAttendeeSet()) {
    // An absent entry may have no socket model; such entries are skipped because there is no id to
    // compare.
    if (item->socketModel() && item->socketModel()->aid() == accountId) return item;
  }
  return nullptr;
}

QvMeetingCrtRoomInfoMgr::AbsentPtr QvMeetingCrtRoomInfoMgr::attendeeOfUid_absent(const std::string& userId) const {
  const auto model = meetingInfoModel();
  if (!model) return nullptr;
  for (const AbsentPtr& item : model->absentAttendeeSet()) {
    if (item->socketModel() && item->socketModel()->userId() == userId) return item;
  }
  return nullptr;
}

uint64_t QvMeetingCrtRoomInfoMgr::roleOfId(const std::string& id) const {
  // An id ending in kSubStreamSuffix is looked up under the account it belongs to, since the
  // attendee list is searched by the bare account id. An id without that ending is used as it
  // stands, even if the suffix occurs inside it.
  const std::string owner = endsWith(id, kSubStreamSuffix) ? removingAll(id, kSubStreamSuffix) : id;
  const AttendeePtr attendee = attendeeOfAid(owner);
  // An unknown id gets the lowest-risk reading, a plain attendee, so callers need no separate
  // not-found case.
  return attendee ? attendee->role() : QvMeetingRole::kAttendee;
}

// Decides by elimination: a non-empty account that is neither the local user, nor the meeting's
// initiator, nor in the attendee list. Without meeting info the last two tests exclude nobody, so
// any other non-empty id gives true.
bool QvMeetingCrtRoomInfoMgr::isAdminAid(const std::string& accountId) const {
  if (accountId.empty()) return false;
  if (accountId == myInfo()->accountId()) return false;
  const auto model = meetingInfoModel();
  if (model && accountId == model->initiator()) return false;
  return attendeeOfAid(accountId) == nullptr;
}

// --- Waiting room ---

int64_t QvMeetingCrtRoomInfoMgr::waitRoomUnReadCount() const {
  // Counted from the entries' own flags on each call, independently of the stored waitRoomUnRead_.
  return std::count_if(waitRoomAttendeeList_.begin(), waitRoomAttendeeList_.end(),
                       [](const WaitRoomAttendeePtr& attendee) { return !attendee->hasRead(); });
}

bool QvMeetingCrtRoomInfoMgr::waitRoomHasAttendee(const std::string& accountId) const {
  return waitRoomAttendeeOfAccountId(accountId) != nullptr;
}

QvMeetingCrtRoomInfoMgr::WaitRoomAttendeePtr QvMeetingCrtRoomInfoMgr::waitRoomAttendeeOfAccountId(
    const std::string& accountId) const {
  // Searches from the back, so if an account were listed twice the later entry would be returned.
  const auto found = std::find_if(waitRoomAttendeeList_.rbegin(), waitRoomAttendeeList_.rend(),
                                  [&](const WaitRoomAttendeePtr& attendee) { return attendee->accountId() == accountId; });
  return found == waitRoomAttendeeList_.rend() ? nullptr : *found;
}

void QvMeetingCrtRoomInfoMgr::waitRoomAddAttendee(const WaitRoomAttendeePtr& attendee) {
  if (!attendee || waitRoomHasAttendee(attendee->accountId())) return;
  std::vector<WaitRoomAttendeePtr> list = waitRoomAttendeeList_;
  // The index is the list length before the insertion, so the first entry gets 0. Indexes are not
  // renumbered on removal and can repeat: after 0, 1, 2 and the removal of one entry, the next
  // arrival gets 2 again. Do not use them as identifiers.
  attendee->setColorIndex(static_cast<int64_t>(list.size()));
  list.push_back(attendee);
  waitRoomAttendeeList_ = std::move(list);
}

void QvMeetingCrtRoomInfoMgr::waitRoomRemoveAttendee(const std::string& accountId) {
  const WaitRoomAttendeePtr found = waitRoomAttendeeOfAccountId(accountId);
  if (!found) return;
  std::vector<WaitRoomAttendeePtr> list = waitRoomAttendeeList_;
  // A reverse iterator's base() points one place past its element, hence the - 1: for the last
  // entry, base() is end(). The search cannot fail, because `found` came from the same list.
  list.erase(std::find(list.rbegin(), list.rend(), found).base() - 1);
  waitRoomAttendeeList_ = std::move(list);
}

void QvMeetingCrtRoomInfoMgr::waitRoomAttendeeAllRead() {
  std::vector<WaitRoomAttendeePtr> list = waitRoomAttendeeList_;
  // The copied vector shares its attendee objects with the stored list, so the flag is set on the
  // entries themselves and any other holder of them sees it.
  for (const WaitRoomAttendeePtr& attendee : list) attendee->setHasRead(true);
  waitRoomUnRead_ = 0;
  waitRoomAttendeeList_ = std::move(list);
}

// --- Properties ---

double QvMeetingCrtRoomInfoMgr::readWidth(double& width) {
  // A width of 0 means not set yet. The default is written back through the reference, which is
  // why the two width getters are not const.
  if (width == 0) width = kDefaultPanelWidth;
  return width;
}

double QvMeetingCrtRoomInfoMgr::subtitleWidth() { return readWidth(subtitleWidth_); }

double QvMeetingCrtRoomInfoMgr::chatWidth() { return readWidth(chatWidth_); }

void QvMeetingCrtRoomInfoMgr::resetForTesting() {
  // Clears the three entry records. The single instance outlives each test, so a field left out
  // here would carry its value into the next one.
  prepareForPreModel();
  meetingInfoModel_.set(nullptr);
  meetingSocket_.reset();
  audioTransmission_.set(nullptr);
  attendeeDictionary_.clear();
  waitRoomAttendeeList_.clear();
  waitRoomUnRead_ = 0;
  unReadNum_ = 0;
  subtitleWidth_ = 0;
  chatWidth_ = 0;
  isLocalMirrorOff_ = false;
  isFocusModel_ = false;
  needForceBack_ = false;
  lastFocus_.clear();
  allSoundOffTime_ = 0;
  windowCreateTime_ = 0;
  crtVideoPage_ = 0;
  mostRecentMeetingIdForWhiteboard_.clear();
}
