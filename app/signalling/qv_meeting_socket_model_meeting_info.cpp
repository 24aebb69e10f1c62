/*
 * Keeps the in-memory state of one meeting and fills it from the service's JSON through a
 * setter-based mapper. A new attendee list is cached, stripped of administrators, turned into a
 * set of distinct objects, sorted by key and coloured, and its names are recorded; single
 * additions, removals, updates and role changes then work on the set and end in the same sort.
 * Invited people who have not joined sit in a separate set that reads as empty outside the meeting
 * app. Names and cached records outlive an attendee's departure, so later lookups can still use
 * them.
 */
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_format.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_avatar_palette.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"

#include <algorithm>

using MeetingInfo = QvMeetingSocketModel_MeetingInfo;
using Attendee = QvMeetingSocketModel_Attendee;

namespace {

void meetingInfoLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

// A record without a sort helper counts as 0, so it ranks level with zero keys and above negative
// ones.
int64_t sortValue(const Attendee& attendee) {
  return attendee.sortHelper() ? attendee.sortHelper()->Value() : 0;
}

// Keeps the first occurrence of each id in its place: {"u1", "u1", "u2"} becomes {"u1", "u2"}.
// Each id is searched for in the output so far, so the cost grows with the square of the length,
// which suits short lists.
std::vector<std::string> uniqueInOrder(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Two items match if they are the same object or if isEqual() says so. Both the item and the
// entries of the set must be non-null, since they are dereferenced here; insertAbsent() sees to
// that.
bool containsAbsent(const std::vector<MeetingInfo::AbsentPtr>& set, const MeetingInfo::AbsentPtr& item) {
  return std::any_of(set.begin(), set.end(), [&](const MeetingInfo::AbsentPtr& present) {
    return present == item || present->isEqual(*item);
  });
}

// The null test comes first because containsAbsent() dereferences the item. Building the set
// through this function keeps it free of nulls and equal items, which
// assignColorToAttendee_absent() relies on when it dereferences entries unchecked.
void insertAbsent(std::vector<MeetingInfo::AbsentPtr>& set, const MeetingInfo::AbsentPtr& item) {
  if (item && !containsAbsent(set, item)) set.push_back(item);
}

// Hands out a borrowed pointer that owns nothing, so use it only while the item still holds its
// socket model. Null stands for a missing item or a missing record, and callers test for it.
const QvIMAbsentAttendeeSocketModel* recordOf(const MeetingInfo::AbsentPtr& item) {
  return item ? item->socketModel().get() : nullptr;
}

}  // namespace

const platform::foundation::JsonMapper<MeetingInfo>& MeetingInfo::jsonMapper() {
  // Built on the first call and kept for the life of the process; it is never deleted, so no
  // destruction order at exit matters. Values go through the setters, so "attendeeList" runs the
  // whole of setAttendeeList() and the id lists lose their duplicates on the way in.
  static const auto* mapper = &(*new platform::foundation::JsonMapper<MeetingInfo>())
      .property("title", &MeetingInfo::setTitle)
      .property("startTime", &MeetingInfo::setStartTime)
      .property("creator", &MeetingInfo::setCreator)
      .property("initiator", &MeetingInfo::setInitiator)
      .property("focusUserId", &MeetingInfo::setFocusUserId)
      .property("focusUserIds", &MeetingInfo::setFocusUserIds)
      .property("lock", &MeetingInfo::setLock)
      .property("muteWhenJoin", &MeetingInfo::setMuteWhenJoin)
      .property("shareRange", &MeetingInfo::setShareRange)
      .property("chatRange", &MeetingInfo::setChatRange)
      .property("waterMark", &MeetingInfo::setWaterMark)
      .property("waterMarkType", &MeetingInfo::setWaterMarkType)
      .property("whiteboardCollaboration", &MeetingInfo::setWhiteboardCollaboration)
      .property("whiteboardSharing", &MeetingInfo::setWhiteboardSharing)
      .property("whiteboardSharingAid", &MeetingInfo::setWhiteboardSharingAid)
      .property("attendeeSubtitlesStatus", &MeetingInfo::setAttendeeSubtitlesStatus)
      .property("allowTranscribe", &MeetingInfo::setAllowTranscribe)
      .property("allSoundOff", &MeetingInfo::setAllSoundOff)
      .property("allowSelfRelieve", &MeetingInfo::setAllowSelfRelieve)
      .property("allSoundOffTime", &MeetingInfo::setAllSoundOffTime)
      .property("cloudRecordStatus", &MeetingInfo::setCloudRecordStatus)
      .arrayOf("attendeeList", &MeetingInfo::setAttendeeList)
      .property("globalPerspectiveUserIds", &MeetingInfo::setGlobalPerspectiveUserIds)
      .property("specifyMemberUserIds", &MeetingInfo::setSpecifyMemberUserIds)
      .property("videoScreenUserIds", &MeetingInfo::setVideoScreenUserIds)
      .property("layoutTypeChanged", &MeetingInfo::setLayoutTypeChanged)
      .property("allowTranslate", &MeetingInfo::setAllowTranslate)
      .property("aiServicePermission", &MeetingInfo::setAiServicePermission)
      .property("meetingRoomType", &MeetingInfo::setMeetingRoomType)
      .property("isEnterpriseMeetingRoom", &MeetingInfo::setIsEnterpriseMeetingRoom)
      .property("meetingLimitTime", &MeetingInfo::setMeetingLimitTime)
      .property("meetingRemindTime", &MeetingInfo::setMeetingRemindTime)
      .property("meetingEscapeTime", &MeetingInfo::setMeetingEscapeTime)
      .property("waitingRoom", &MeetingInfo::setWaitingRoom);
  return *mapper;
}

std::shared_ptr<MeetingInfo> MeetingInfo::fromJson(const nlohmann::json& object) {
  return platform::foundation::sharedModelFromJson<MeetingInfo>(object);
}

// --- Attendees ---

void MeetingInfo::setAttendeeList(const std::vector<AttendeePtr>& list) {
  attendeeList_ = list;
  // Administrators are cached too: a later command may still name them.
  cacheAttendeeList(list);
  // This has to run before the set is built and the names are recorded: it also drops null
  // entries, which updateAttendeeDic() would dereference, and it keeps administrators out of both
  // attendeeSet_ and attendeeDic_.
  removeAdminIfAny();
  setAttendeeSet(attendeeList_);
  sortAttendeeSet();
  updateAttendeeDic();
}

// Distinct means distinct objects: the same pointer given twice is stored once, while two records
// with one account id both stay. The result is neither sorted nor coloured, so a caller that needs
// display order must call sortAttendeeSet() next.
void MeetingInfo::setAttendeeSet(const std::vector<AttendeePtr>& set) {
  attendeeSet_.clear();
  for (const AttendeePtr& attendee : set) {
    if (attendee && !hasAttendee(attendee)) attendeeSet_.push_back(attendee);
  }
}

// Highest key first. The sort is stable, so records with equal keys keep their present order and
// do not jump about on each refresh. Colours come after the sort because a new colour depends on
// the neighbour above.
void MeetingInfo::sortAttendeeSet() {
  std::stable_sort(attendeeSet_.begin(), attendeeSet_.end(), [](const AttendeePtr& a, const AttendeePtr& b) {
    return sortValue(*a) > sortValue(*b);
  });
  assignColorToAttendee();
}

// Walks the set in display order and gives each uncoloured record the index after the one last
// seen, wrapping at kAutoColorCount. With six colours, a newcomer below index 2 gets 3, and one
// below index 5 gets (5 + 1) % 6 = 0.
void MeetingInfo::assignColorToAttendee() {
  int64_t running = QvMeetingAvatarPalette::kLocalUserIndex;
  for (const AttendeePtr& attendee : attendeeSet_) {
    if (attendee->isMyself()) {
      attendee->setColorIndex(QvMeetingAvatarPalette::kLocalUserIndex);
      // Leaves running untouched, so the local user does not interrupt the sequence: with index 0
      // above and an uncoloured record below, that record gets 1.
      continue;
    }
    // A colour once given stays, so nobody changes colour when others come and go.
    if (attendee->avatarColorStr().empty()) {
      attendee->setColorIndex((running + 1) % QvMeetingAvatarPalette::kAutoColorCount);
    }
    // Taken from records that already had a colour too, so a newcomer continues from its neighbour
    // and not from the highest index in use. Two attendees can therefore share a colour even in a
    // small meeting.
    running = attendee->colorIndex();
  }
}

// Same sequence as for attendees, but without a local user to pass over. Only
// setAbsentAttendeeList() calls it here, so items appended to an existing set stay uncoloured
// until a whole list is set again.
void MeetingInfo::assignColorToAttendee_absent() {
  if (!QvMeetingSdkConfig::shared().isQvMeetingApp() || !absentAttendeeSet_) return;
  int64_t running = QvMeetingAvatarPalette::kLocalUserIndex;
  for (const AbsentPtr& item : *absentAttendeeSet_) {
    if (item->avatarColorStr().empty()) {
      item->setColorIndex((running + 1) % QvMeetingAvatarPalette::kAutoColorCount);
    }
    running = item->colorIndex();
  }
}

// Reads attendeeList_, not the set, and needs it free of nulls. Names are added or overwritten,
// never erased, so people from an earlier list stay known.
void MeetingInfo::updateAttendeeDic() {
  for (const AttendeePtr& attendee : attendeeList_) setDisplayName(*attendee);
}

// Filters attendeeList_ only. The set stays free of administrators because setAttendeeList()
// copies from the filtered list and addAttendee() turns them away.
void MeetingInfo::removeAdminIfAny() {
  std::erase_if(attendeeList_, [](const AttendeePtr& attendee) { return !attendee || attendee->isAdmin(); });
}

// Adds to the set only; attendeeList_ keeps what the last whole list gave. Presence is judged by
// object, so another record for an account already there is appended as a second entry. A record
// added for the first time is not cached here; the update branch does that.
void MeetingInfo::addAttendee(const AttendeePtr& attendee) {
  meetingInfoLog("[mac-rtc] meetingInfoModel addAttendee - 开始");
  if (!attendee) return;
  if (attendee->isAdmin()) {
    meetingInfoLog("[mac-rtc] meetingInfoModel addAttendee - 发现是管理员，中止");
    return;
  }
  if (hasAttendee(attendee)) {
    // A place-holder already in the set carries nothing new, so the method ends before the sort
    // and the recorded name stays as it was. A place-holder seen for the first time goes on and is
    // added.
    if (attendee->isPlaceHolder()) {
      meetingInfoLog("[mac-rtc] meetingInfoModel addAttendee - 发现是已经存在的 placeholder，中止");
      return;
    }
    meetingInfoLog("[mac-rtc] meetingInfoModel addAttendee - 发现是已经存在的 attendee, 更新(updateAttendee)");
    updateAttendee(attendee);
  } else {
    attendeeSet_.push_back(attendee);
  }
  meetingInfoLog("[mac-rtc] meetingInfoModel sortAttendeeSet 开始");
  sortAttendeeSet();
  meetingInfoLog("[mac-rtc] meetingInfoModel attendeeDic setValue 开始");
  setDisplayName(*attendee);
  meetingInfoLog("[mac-rtc] meetingInfoModel addAttendee 完成");
}

// Takes out the first record of the account and leaves attendeeList_, attendeeDic_ and the cache
// alone, so the name can still be looked up afterwards. The local user is never removed, and an
// unknown id changes no membership.
void MeetingInfo::removeAttendee(const std::string& accountId) {
  meetingInfoLog("[mac-rtc] meetingInfoModel removeAttendee - 开始");
  const AttendeePtr found = firstAttendeeOfId(accountId);
  meetingInfoLog("[mac-rtc] meetingInfoModel removeAttendee attendeeSet - 遍历结束");
  if (found && found->isMyself()) {
    meetingInfoLog("[mac-rtc] meetingInfoModel removeAttendee - 发现是自己，中止");
    return;
  }
  // The pointer found is a copy of its own, not a reference into the vector, so it stays valid
  // while the elements shift during the erase.
  if (found) std::erase(attendeeSet_, found);
  meetingInfoLog("[mac-rtc] meetingInfoModel removeAttendee sortAttendeeSet");
  sortAttendeeSet();
  meetingInfoLog("[mac-rtc] meetingInfoModel removeAttendee - 结束");
}

// Merges the given record into every set entry with its account id, but does not add it to the
// set. Even if no entry matches, its name is recorded and the record is cached.
void MeetingInfo::updateAttendee(const AttendeePtr& attendee) {
  meetingInfoLog("[mac-rtc] meetingInfoModel - updateAttendee: 开始");
  if (!attendee) return;
  for (const AttendeePtr& present : attendeeSet_) {
    if (present->accountId() == attendee->accountId()) present->updateWithWsModel(*attendee);
  }
  meetingInfoLog("[mac-rtc] meetingInfoModel - updateAttendee: - sortAttendeeSet");
  // Sorting comes after the merge, so that a key changed by it counts towards the new order.
  sortAttendeeSet();
  meetingInfoLog("[mac-rtc] meetingInfoModel - updateAttendee: - attendeeDic setValue");
  setDisplayName(*attendee);
  meetingInfoLog("[mac-rtc] meetingInfoModel - updateAttendee: - cacheAttendeeInfo");
  cacheAttendeeInfo(attendee);
  meetingInfoLog("[mac-rtc] meetingInfoModel - updateAttendee: 结束");
}

bool MeetingInfo::hasAttendee(const AttendeePtr& attendee) const {
  return attendee && std::find(attendeeSet_.begin(), attendeeSet_.end(), attendee) != attendeeSet_.end();
}

bool MeetingInfo::hasAttendeeWithId(const std::string& accountId) const {
  return firstAttendeeOfId(accountId) != nullptr;
}

// Reaches the first record of the account only. An unknown id does nothing, and the order is not
// recomputed.
void MeetingInfo::changeName(const std::string& name, const std::string& accountId) {
  if (const AttendeePtr found = firstAttendeeOfId(accountId)) found->setName(name);
}

// Visits every record, since a new host affects the others as well. The initiator_ field is not
// touched; it has its own setter.
void MeetingInfo::changeRole(uint64_t role, const std::string& accountId) {
  const bool newHost = QvMeetingRole::isInitiator(role);
  for (const AttendeePtr& attendee : attendeeSet_) {
    if (attendee->accountId() == accountId) {
      // The new role replaces all bits except the creator's: a creator and co-host, 1 | 4 = 5,
      // given role 2 becomes (5 & 1) | 2 = 3.
      attendee->setRole((attendee->role() & QvMeetingRole::kCreator) | role);
      continue;
    }
    uint64_t other = attendee->role();
    // Only a new host takes the bit away, so naming a co-host leaves the host in place. An old
    // host with role 3 keeps 1; one with role 2 drops to 0 and becomes a plain attendee on the
    // next line.
    if (newHost && QvMeetingRole::isInitiator(other)) other &= ~QvMeetingRole::kHost;
    if (other == 0) other = QvMeetingRole::kAttendee;
    attendee->setRole(other);
  }
  // Waits until all roles are set, because a role change can alter a record's sort key and both
  // the old and the new host may have to move.
  sortAttendeeSet();
}

void MeetingInfo::cacheAttendeeList(const std::vector<AttendeePtr>& list) {
  for (const AttendeePtr& attendee : list) cacheAttendeeInfo(attendee);
}

void MeetingInfo::cacheAttendeeInfo(const AttendeePtr& attendee) {
  if (!attendee) {
    meetingInfoLog("[mac-rtc] cacheAttendeeInfo - attendee 为空 return");
    return;
  }
  // A place-holder must not overwrite the confirmed record of the same account, and an empty id
  // would put unrelated people under one key.
  if (attendee->isPlaceHolder() || attendee->accountId().empty()) return;
  // Stores the shared object, not a copy: later changes to that record show in the cache, and a
  // newer record for the account replaces it.
  cachedUserInfo_[attendee->accountId()] = attendee;
}

// Fills the given record from the cached one, the reverse of cacheAttendeeInfo(). Without a cached
// record it is left exactly as it came.
void MeetingInfo::applyCachedAttendeeInfoTo(const AttendeePtr& attendee) {
  if (!attendee || attendee->accountId().empty()) return;
  const auto cached = cachedUserInfo_.find(attendee->accountId());
  if (cached == cachedUserInfo_.end() || !cached->second) return;
  attendee->updateWithWsModel(*cached->second);
}

void MeetingInfo::removeCachedAttendeeInfo(const std::string& accountId) {
  if (accountId.empty()) return;
  const auto cached = cachedUserInfo_.find(accountId);
  if (cached == cachedUserInfo_.end()) return;
  meetingInfoLog("[mac-rtc] cacheAttendeeInfo - 移除 attendee 缓存");
  cachedUserInfo_.erase(cached);
}

// Counts characters rather than bytes, so a multi-byte character is never cut in half. Up to 20
// characters are returned whole; a name of 25 gives its first 19 followed by "...".
std::string MeetingInfo::shortCreatorName() const {
  const std::string full = fullCreatorName();
  const std::vector<std::string> characters = safeCharacters(full);
  if (characters.size() <= kShortCreatorNameMax) return full;
  std::string cut;
  for (size_t i = 0; i + 1 < kShortCreatorNameMax; ++i) cut += characters[i];
  return cut + "...";
}

// Looks the name up in attendeeDic_, so a creator who has left is still found. An empty recorded
// name counts as not found.
std::string MeetingInfo::fullCreatorName() const {
  const auto found = attendeeDic_.find(creator_);
  if (creator_.empty() || found == attendeeDic_.end() || found->second.empty()) return kNotFound;
  return found->second;
}

// Asks the shared room manager and not this object's own set, so the answer depends on which
// meeting the manager holds at the moment.
std::string MeetingInfo::currentInitiatorName() const {
  const AttendeePtr host = QvMeetingCrtRoomInfoMgr::shared().attendeeOfAid(initiator_);
  if (!host || host->name().empty()) return kNoInitiatorName;
  return host->name();
}

// --- Invited people who have not joined ---

void MeetingInfo::setAbsentAttendeeList(const std::vector<AbsentPtr>& list) {
  // The list is kept as given, duplicates and nulls included; only the set below is filtered.
  absentAttendeeList_.set(list);
  std::vector<AbsentPtr> set;
  for (const AbsentPtr& item : list) insertAbsent(set, item);
  // Once this runs the set exists, even if the list was empty, and later additions append to it
  // instead of coming back here.
  absentAttendeeSet_ = std::move(set);
  assignColorToAttendee_absent();
}

// Returns a copy of the vector, whose pointers still lead to the shared items. A change to an item
// is seen everywhere; a change to the returned vector is not.
std::vector<MeetingInfo::AbsentPtr> MeetingInfo::absentAttendeeSet() const {
  if (!QvMeetingSdkConfig::shared().isQvMeetingApp() || !absentAttendeeSet_) return {};
  return *absentAttendeeSet_;
}

void MeetingInfo::addAbsentAttendees(const std::vector<AbsentPtr>& list) {
  // Outside the meeting app the set always reads empty, so there is nothing to add to.
  if (!QvMeetingSdkConfig::shared().isQvMeetingApp()) return;
  // The first addition acts as a whole list, so it also fills absentAttendeeList_ and assigns
  // colours. Later additions extend the set alone.
  if (!absentAttendeeSet_) {
    setAbsentAttendeeList(list);
    return;
  }
  for (const AbsentPtr& item : list) insertAbsent(*absentAttendeeSet_, item);
}

// Each given id removes at most one item, the first with that aid. Matches are collected first and
// erased in a second pass, because erasing inside the loop would invalidate its iterators. For
// {"c", "a", "zzz"} on a, b, c, the items a and c go and "zzz" is ignored.
void MeetingInfo::removeAbsentAttendeeWithAccountIds(const std::vector<std::string>& accountIds) {
  if (!QvMeetingSdkConfig::shared().isQvMeetingApp() || !absentAttendeeSet_) return;
  std::vector<std::string> remaining = accountIds;
  std::vector<AbsentPtr> marked;
  for (const AbsentPtr& item : *absentAttendeeSet_) {
    if (remaining.empty()) break;
    const auto* record = recordOf(item);
    if (!record || !record->aid()) continue;
    const auto id = std::find(remaining.begin(), remaining.end(), *record->aid());
    if (id == remaining.end()) continue;
    marked.push_back(item);
    remaining.erase(id);
  }
  std::erase_if(*absentAttendeeSet_, [&](const AbsentPtr& item) {
    return std::find(marked.begin(), marked.end(), item) != marked.end();
  });
}

// Walks a copy of the set, yet the change lasts because the items are shared. Only the first match
// is updated, and a record without a user id never matches.
void MeetingInfo::updateAbsentAttendeeWithAccountId(const std::string& userId, uint64_t callStatus) {
  for (const AbsentPtr& item : absentAttendeeSet()) {
    const auto* record = recordOf(item);
    if (record && record->userId() == userId) {
      item->socketModel()->setCallStatus(callStatus);
      return;
    }
  }
}

bool MeetingInfo::hasAbsentAttendees() const { return !absentAttendeeSet().empty(); }

// True for an empty set, and so always true outside the meeting app; pair it with
// hasAbsentAttendees() where that matters. An item without a record makes it false.
bool MeetingInfo::isCallingAll() const {
  const std::vector<AbsentPtr> set = absentAttendeeSet();
  return std::all_of(set.begin(), set.end(), [](const AbsentPtr& item) {
    const auto* record = recordOf(item);
    return record && record->callStatus() == QvIMAbsentAttendeeModel::kCallStatusCalling;
  });
}

std::vector<std::string> MeetingInfo::allAbsentAttendeeAids() const {
  std::vector<std::string> aids;
  for (const AbsentPtr& item : absentAttendeeSet()) {
    const auto* record = recordOf(item);
    if (record && record->aid()) aids.push_back(*record->aid());
  }
  return aids;
}

std::vector<std::string> MeetingInfo::allAbsentAttendeeUids(bool withoutInitiator) const {
  std::optional<std::string> initiator;
  if (withoutInitiator) {
    // The initiator comes from the manager's current meeting, which need not be this object.
    // Without a current meeting nobody is left out.
    if (const auto current = QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()) initiator = current->initiator();
  }
  std::vector<std::string> uids;
  for (const AbsentPtr& item : absentAttendeeSet()) {
    const auto* record = recordOf(item);
    if (!record || !record->userId()) continue;
    // The initiator is compared by aid although user ids are returned. An item without an aid
    // never equals a known initiator, so it stays in the result.
    if (initiator && record->aid() == initiator) continue;
    uids.push_back(*record->userId());
  }
  return uids;
}

std::vector<std::string> MeetingInfo::allAbsentAttendeeUids_notCalling() const {
  std::vector<std::string> uids;
  for (const AbsentPtr& item : absentAttendeeSet()) {
    const auto* record = recordOf(item);
    if (!record || !record->userId()) continue;
    if (record->callStatus() == QvIMAbsentAttendeeModel::kCallStatusCalling) continue;
    uids.push_back(*record->userId());
  }
  return uids;
}

// --- Settings ---

void MeetingInfo::setGlobalPerspectiveUserIds(const std::vector<std::string>& value) {
  globalPerspectiveUserIds_ = uniqueInOrder(value);
}

void MeetingInfo::setSpecifyMemberUserIds(const std::vector<std::string>& value) {
  specifyMemberUserIds_ = uniqueInOrder(value);
}

void MeetingInfo::setVideoScreenUserIds(const std::vector<std::string>& value) {
  videoScreenUserIds_ = uniqueInOrder(value);
}

// --- Helpers ---

MeetingInfo::AttendeePtr MeetingInfo::firstAttendeeOfId(const std::string& accountId) const {
  // Searches in display order, so where an account has two records the sort decides which one is
  // returned.
  const auto found = std::find_if(attendeeSet_.begin(), attendeeSet_.end(),
                                  [&](const AttendeePtr& attendee) { return attendee->accountId() == accountId; });
  return found == attendeeSet_.end() ? nullptr : *found;
}

void MeetingInfo::setDisplayName(const Attendee& attendee) {
  // Overwrites any earlier name, even with an empty one, which fullCreatorName() then reports as
  // not found.
  if (!attendee.accountId().empty()) attendeeDic_[attendee.accountId()] = attendee.name();
}
