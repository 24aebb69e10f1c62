/*
 * Declares the model that holds one meeting's settings, its attendees and its outstanding
 * invitations. Attendees are held in three ways: the last list given, the set that additions and
 * removals work on, and a cache by account id, all sharing the same record objects. The plain
 * settings are stored as given, while the list setters do the filtering, sorting and colouring.
 * Code that changes a record's sort key directly has to call sortAttendeeSet() afterwards, as
 * nothing here watches the records.
 */
#pragma once

#include "app/core/guarded.h"
#include "platform/foundation/json_mapper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Forward declarations are enough here because the records are only held through shared_ptr or
// taken by reference; code that looks inside them includes their own headers.
class QvMeetingSocketModel_Attendee;
class QvIMAbsentAttendeeModel;

// The room as the meeting service describes it: settings, the attendees in
// display order and the invited people who have not joined. Main thread
// only, except absentAttendeeList(), which the command layer also reads on
// its receive queue.
class QvMeetingSocketModel_MeetingInfo {
 public:
  using AttendeePtr = std::shared_ptr<QvMeetingSocketModel_Attendee>;
  using AbsentPtr = std::shared_ptr<QvIMAbsentAttendeeModel>;

  static constexpr uint64_t kShareRangeEveryone = 1;  // any other value: host and co-hosts
  static constexpr uint64_t kChatRangeForbidden = 4;
  // lock() is a string, so compare it with this constant; an unset lock is empty and does not
  // match.
  static constexpr const char* kLockOn = "on";
  // A name of exactly this length stays whole; a longer one is cut to one character less, plus
  // three dots.
  static constexpr size_t kShortCreatorNameMax = 20;  // composed characters
  // Returned for an unset creator, for one whose name was never recorded and for one recorded with
  // an empty name.
  static constexpr const char* kNotFound = "not found";
  // Returned when the room manager finds no record for the initiator, or one without a name.
  static constexpr const char* kNoInitiatorName = "未入会";

  // One shared instance serves all parsing. A new JSON field needs an entry there as well as a
  // setter here.
  static const platform::foundation::JsonMapper<QvMeetingSocketModel_MeetingInfo>& jsonMapper();
  static std::shared_ptr<QvMeetingSocketModel_MeetingInfo> fromJson(const nlohmann::json& object);

  QvMeetingSocketModel_MeetingInfo() = default;
  // Not copyable: a copy would hold the same record objects, and a role or colour changed through
  // one would show in the other.
  QvMeetingSocketModel_MeetingInfo(const QvMeetingSocketModel_MeetingInfo&) = delete;
  QvMeetingSocketModel_MeetingInfo& operator=(const QvMeetingSocketModel_MeetingInfo&) = delete;

  // --- Attendees ---
  // Stores the list, caches every record, drops administrators, then
  // rebuilds, sorts and colours the set and records the names.
  void setAttendeeList(const std::vector<AttendeePtr>& list);
  // Reflects the last whole list without administrators. Single additions and removals do not
  // change it, so use attendeeSet() for who is present now.
  const std::vector<AttendeePtr>& attendeeList() const { return attendeeList_; }
  // Records once each, compared as objects.
  void setAttendeeSet(const std::vector<AttendeePtr>& set);
  // A live reference: adding, removing or sorting changes it, so do not keep iterators or call
  // such methods while looping over it.
  const std::vector<AttendeePtr>& attendeeSet() const { return attendeeSet_; }

  // Also hands out colours, so it must follow any change to membership or keys.
  void sortAttendeeSet();
  void assignColorToAttendee();
  void assignColorToAttendee_absent();
  void updateAttendeeDic();
  // Affects attendeeList_ alone and drops null entries along with administrators.
  void removeAdminIfAny();
  void addAttendee(const AttendeePtr& attendee);
  // Has no effect on the local user, nor on the recorded names or the cache.
  void removeAttendee(const std::string& accountId);
  // The given record is merged into those present and cached, but not itself added.
  void updateAttendee(const AttendeePtr& attendee);
  // This very record is in the set.
  bool hasAttendee(const AttendeePtr& attendee) const;
  // Compares account ids, unlike hasAttendee(), so a different record of the same person counts.
  bool hasAttendeeWithId(const std::string& accountId) const;
  void changeName(const std::string& name, const std::string& accountId);
  // The creator bit survives; a new host takes the host bit from the others.
  void changeRole(uint64_t role, const std::string& accountId);

  // Account id -> display name of everybody seen; entries are never removed.
  std::map<std::string, std::string>& attendeeDic() { return attendeeDic_; }
  // Account id -> the last confirmed record.
  const std::map<std::string, AttendeePtr>& cachedUserInfo() const { return cachedUserInfo_; }
  void cacheAttendeeList(const std::vector<AttendeePtr>& list);
  void cacheAttendeeInfo(const AttendeePtr& attendee);
  // Meant for a record that knows little more than its account id; the cached details are merged
  // into it.
  void applyCachedAttendeeInfoTo(const AttendeePtr& attendee);
  void removeCachedAttendeeInfo(const std::string& accountId);

  std::string shortCreatorName() const;
  std::string fullCreatorName() const;
  std::string currentInitiatorName() const;

  // --- Invited people who have not joined ---
  void setAbsentAttendeeList(const std::vector<AbsentPtr>& list);
  // Returns a copy taken through the guard, so the caller can walk it while another thread sets a
  // new list.
  std::vector<AbsentPtr> absentAttendeeList() const { return absentAttendeeList_.get(); }
  // Empty unless the client runs as the stand-alone meeting app.
  std::vector<AbsentPtr> absentAttendeeSet() const;
  // Equal items are skipped. Only the first addition, before any list was set, also fills
  // absentAttendeeList().
  void addAbsentAttendees(const std::vector<AbsentPtr>& list);
  // Matched against the records' aids, not their user ids as in the update below.
  void removeAbsentAttendeeWithAccountIds(const std::vector<std::string>& accountIds);
  // Matched against the records' user ids.
  void updateAbsentAttendeeWithAccountId(const std::string& userId, uint64_t callStatus);
  bool hasAbsentAttendees() const;
  // Also true when there is nobody to call.
  bool isCallingAll() const;
  std::vector<std::string> allAbsentAttendeeAids() const;
  // With withoutInitiator set, the initiator of the room manager's current meeting is left out,
  // found by aid.
  std::vector<std::string> allAbsentAttendeeUids(bool withoutInitiator) const;
  std::vector<std::string> allAbsentAttendeeUids_notCalling() const;

  // --- Settings ---
  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }
  // "yyyy-MM-dd HH:mm:ss"
  const std::string& startTime() const { return startTime_; }
  void setStartTime(const std::string& value) { startTime_ = value; }
  const std::string& creator() const { return creator_; }
  void setCreator(const std::string& value) { creator_ = value; }
  const std::string& initiator() const { return initiator_; }
  void setInitiator(const std::string& value) { initiator_ = value; }
  const std::string& focusUserId() const { return focusUserId_; }
  void setFocusUserId(const std::string& value) { focusUserId_ = value; }
  const std::vector<std::string>& focusUserIds() const { return focusUserIds_; }
  // Kept exactly as given, repeats included, unlike the three id lists further down.
  void setFocusUserIds(const std::vector<std::string>& value) { focusUserIds_ = value; }
  const std::string& lock() const { return lock_; }
  void setLock(const std::string& value) { lock_ = value; }
  bool muteWhenJoin() const { return muteWhenJoin_; }
  void setMuteWhenJoin(bool value) { muteWhenJoin_ = value; }
  uint64_t shareRange() const { return shareRange_; }
  void setShareRange(uint64_t value) { shareRange_ = value; }
  uint64_t chatRange() const { return chatRange_; }
  void setChatRange(uint64_t value) { chatRange_ = value; }
  bool waterMark() const { return waterMark_; }
  void setWaterMark(bool value) { waterMark_ = value; }
  uint64_t waterMarkType() const { return waterMarkType_; }
  void setWaterMarkType(uint64_t value) { waterMarkType_ = value; }
  bool whiteboardCollaboration() const { return whiteboardCollaboration_; }
  void setWhiteboardCollaboration(bool value) { whiteboardCollaboration_ = value; }
  bool whiteboardSharing() const { return whiteboardSharing_; }
  void setWhiteboardSharing(bool value) { whiteboardSharing_ = value; }
  const std::string& whiteboardSharingAid() const { return whiteboardSharingAid_; }
  void setWhiteboardSharingAid(const std::string& value) { whiteboardSharingAid_ = value; }
  bool attendeeSubtitlesStatus() const { return attendeeSubtitlesStatus_; }
  void setAttendeeSubtitlesStatus(bool value) { attendeeSubtitlesStatus_ = value; }
  bool allowTranscribe() const { return allowTranscribe_; }
  void setAllowTranscribe(bool value) { allowTranscribe_ = value; }
  bool allSoundOff() const { return allSoundOff_; }
  void setAllSoundOff(bool value) { allSoundOff_ = value; }
  bool allowSelfRelieve() const { return allowSelfRelieve_; }
  void setAllowSelfRelieve(bool value) { allowSelfRelieve_ = value; }
  int64_t allSoundOffTime() const { return allSoundOffTime_; }
  void setAllSoundOffTime(int64_t value) { allSoundOffTime_ = value; }
  bool cloudRecordStatus() const { return cloudRecordStatus_; }
  void setCloudRecordStatus(bool value) { cloudRecordStatus_ = value; }
  // Ordered sets: a repeated id is kept once, at its first place.
  const std::vector<std::string>& globalPerspectiveUserIds() const { return globalPerspectiveUserIds_; }
  void setGlobalPerspectiveUserIds(const std::vector<std::string>& value);
  const std::vector<std::string>& specifyMemberUserIds() const { return specifyMemberUserIds_; }
  void setSpecifyMemberUserIds(const std::vector<std::string>& value);
  const std::vector<std::string>& videoScreenUserIds() const { return videoScreenUserIds_; }
  void setVideoScreenUserIds(const std::vector<std::string>& value);
  bool layoutTypeChanged() const { return layoutTypeChanged_; }
  void setLayoutTypeChanged(bool value) { layoutTypeChanged_ = value; }
  bool allowTranslate() const { return allowTranslate_; }
  void setAllowTranslate(bool value) { allowTranslate_ = value; }
  bool aiServicePermission() const { return aiServicePermission_; }
  void setAiServicePermission(bool value) { aiServicePermission_ = value; }
  const std::string& meetingRoomType() const { return meetingRoomType_; }
  void setMeetingRoomType(const std::string& value) { meetingRoomType_ = value; }
  bool isEnterpriseMeetingRoom() const { return isEnterpriseMeetingRoom_; }
  void setIsEnterpriseMeetingRoom(bool value) { isEnterpriseMeetingRoom_ = value; }
  const std::string& meetingLimitTime() const { return meetingLimitTime_; }
  void setMeetingLimitTime(const std::string& value) { meetingLimitTime_ = value; }
  const std::string& meetingRemindTime() const { return meetingRemindTime_; }
  void setMeetingRemindTime(const std::string& value) { meetingRemindTime_ = value; }
  int64_t meetingEscapeTime() const { return meetingEscapeTime_; }
  void setMeetingEscapeTime(int64_t value) { meetingEscapeTime_ = value; }
  bool waitingRoom() const { return waitingRoom_; }
  void setWaitingRoom(bool value) { waitingRoom_ = value; }

 private:
  // Null if nobody matches. The pointer returned shares ownership, so the record survives its
  // removal from the set.
  AttendeePtr firstAttendeeOfId(const std::string& accountId) const;
  void setDisplayName(const QvMeetingSocketModel_Attendee& attendee);

  // Null entries and administrators are removed when it is set.
  std::vector<AttendeePtr> attendeeList_;
  // Holds no nulls and no object twice, and the loops over it dereference entries without
  // checking. Keep both rules when adding a new way in.
  std::vector<AttendeePtr> attendeeSet_;
  // Filled from lists, additions and updates; outside code can write to it as well, through the
  // reference attendeeDic() returns.
  std::map<std::string, std::string> attendeeDic_;
  // Shares its objects with the set in part, and may hold administrators, who never reach the set
  // through a list.
  std::map<std::string, AttendeePtr> cachedUserInfo_;
  // Guarded because it is the one member read off the main thread; the set below has no such
  // protection.
  Guarded<std::vector<AbsentPtr>> absentAttendeeList_;
  // None until a list was first given.
  std::optional<std::vector<AbsentPtr>> absentAttendeeSet_;

  std::string title_;
  std::string startTime_;
  // An account id, used as the key into attendeeDic_ to find the creator's name.
  std::string creator_;
  // Looked up through the room manager for the host's name, and compared with the aids of absent
  // people.
  std::string initiator_;
  std::string focusUserId_;
  std::vector<std::string> focusUserIds_;
  std::string lock_;
  bool muteWhenJoin_ = false;
  // The default of 0 is not kShareRangeEveryone, so until a value is set sharing counts as limited
  // to host and co-hosts.
  uint64_t shareRange_ = 0;
  uint64_t chatRange_ = 0;
  bool waterMark_ = false;
  uint64_t waterMarkType_ = 0;
  bool whiteboardCollaboration_ = false;
  bool whiteboardSharing_ = false;
  std::string whiteboardSharingAid_;
  bool attendeeSubtitlesStatus_ = false;
  bool allowTranscribe_ = false;
  bool allSoundOff_ = false;
  bool allowSelfRelieve_ = false;
  int64_t allSoundOffTime_ = 0;
  bool cloudRecordStatus_ = false;
  // This list and the two after it are written only by setters that drop repeats, so readers can
  // count on distinct ids.
  std::vector<std::string> globalPerspectiveUserIds_;
  std::vector<std::string> specifyMemberUserIds_;
  std::vector<std::string> videoScreenUserIds_;
  bool layoutTypeChanged_ = false;
  bool allowTranslate_ = false;
  bool aiServicePermission_ = false;
  std::string meetingRoomType_;
  bool isEnterpriseMeetingRoom_ = false;
  // The limit and remind times are held as text, while the escape time below is a number, so they
  // cannot be compared directly.
  std::string meetingLimitTime_;
  std::string meetingRemindTime_;
  int64_t meetingEscapeTime_ = 0;
  bool waitingRoom_ = false;
};
