#pragma once

#include "app/core/guarded.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QvIMAbsentAttendeeModel;
class QvIMSocketConnectionObject;
class QvMAudioTransmission;
class QvMeetingCreateModel;
class QvMeetingJoinModel;
class QvMeetingPreModuleModel;
class QvMeetingSocketModel_Attendee;
class QvMeetingSocketModel_InWaitRoomAttendee;
class QvMeetingSocketModel_MeetingInfo;

// The process-wide record of the meeting the client is in: the entry record
// it came through, the room state, the connection and uploader, and the
// local user's rights. Used on the main thread, except meetingId() and the
// entry-record and room-state pointers, which the flow log, the session
// configuration and the command layer also read from their own queues.
class QvMeetingCrtRoomInfoMgr {
 public:
  using AttendeePtr = std::shared_ptr<QvMeetingSocketModel_Attendee>;
  using AbsentPtr = std::shared_ptr<QvIMAbsentAttendeeModel>;
  using WaitRoomAttendeePtr = std::shared_ptr<QvMeetingSocketModel_InWaitRoomAttendee>;
  using JoinSuccessHandler = std::function<void()>;

  static constexpr double kDefaultPanelWidth = 360;
  static constexpr const char* kSubStreamSuffix = "+sub";
  static constexpr const char* kDefaultH323Port = "1720";
  static constexpr const char* kStartTimeFormat = "yyyy-MM-dd HH:mm:ss";
  static constexpr int64_t kLayoutNone = 0;
  static constexpr int64_t kLayoutGlobalPerspective = 1;
  static constexpr int64_t kLayoutVideoScreen = 2;

  static QvMeetingCrtRoomInfoMgr& shared();

  QvMeetingCrtRoomInfoMgr(const QvMeetingCrtRoomInfoMgr&) = delete;
  QvMeetingCrtRoomInfoMgr& operator=(const QvMeetingCrtRoomInfoMgr&) = delete;

  // --- Entry records (join, else create, else launch record) ---
  void prepareToJoin();
  void prepareToCreate();
  // All entry records become none; the caller then sets the launch record.
  void prepareForPreModel();
  // Every existing entry record takes the new meeting token.
  void setInMeetingToken(const std::string& token);
  void clearMeetingInfo();
  // Joins a scheduled meeting through a fresh join flow.
  void joinScheduleMeetingWithApmId(const std::string& apmId, const std::string& pmi, const std::string& pwd,
                                    const std::string& userName, JoinSuccessHandler successHandler);

  // --- Ids and URLs: none while there is no entry record ---
  std::optional<std::string> meetingId() const;
  std::optional<std::string> roomId() const;
  std::optional<std::string> wsUrl() const;
  std::optional<std::string> joinUrl() const;
  std::optional<std::string> meetingPwd() const;
  // Falls back to the session configuration's pmi.
  std::optional<std::string> pmi() const;
  std::string meetingTitle() const;
  std::string meetingStartTime() const;
  // The start time as seconds since 1970 (local time zone); 0 when unreadable.
  double meetingStartTimeInterval() const;
  // The start as milliseconds since 1970: the service's local text, or a
  // number of milliseconds as it is; none when unreadable.
  std::optional<int64_t> meetingStartMillis() const;
  bool isInMeeting() const;
  // "room@ip" or "room@ip:port"; the default port is left out.
  std::string h323Addr() const;

  // --- The local user ---
  // A new record for the local user on every call.
  AttendeePtr myInfo() const;
  bool amiCreator() const;
  bool amiInitiator() const;
  bool amiCoinitiator() const;
  bool amiAttendee() const;
  bool canOpenMic() const;
  bool hasAuthToShareScreen() const;
  bool canMakeCallInvitation() const;
  bool amiEarliestInCurrentList() const;

  // --- Layout ---
  int64_t videoLayoutType() const;
  bool hasCustomVideoLayoutSettings() const { return videoLayoutType() != kLayoutNone; }
  bool shouldCustomVideoLayout() const { return true; }

  // --- Attendee lookups (first match in set order) ---
  AttendeePtr attendeeOfAid(const std::string& accountId) const;
  AttendeePtr attendeeOfUid(const std::string& userId) const;
  AbsentPtr attendeeOfAid_absent(const std::string& accountId) const;
  AbsentPtr attendeeOfUid_absent(const std::string& userId) const;
  // A screen-share stream's id answers its owner's role; 8 without a record.
  uint64_t roleOfId(const std::string& id) const;
  // An id from outside the room: not mine, not the host's, nobody listed.
  bool isAdminAid(const std::string& accountId) const;

  // --- Waiting room (host side); every change stores a new list ---
  std::vector<WaitRoomAttendeePtr> waitRoomAttendeeList() const { return waitRoomAttendeeList_; }
  void setWaitRoomAttendeeList(const std::vector<WaitRoomAttendeePtr>& list) { waitRoomAttendeeList_ = list; }
  int64_t waitRoomCount() const { return static_cast<int64_t>(waitRoomAttendeeList_.size()); }
  int64_t waitRoomUnReadCount() const;
  bool waitRoomHasAttendee(const std::string& accountId) const;
  WaitRoomAttendeePtr waitRoomAttendeeOfAccountId(const std::string& accountId) const;
  void waitRoomAddAttendee(const WaitRoomAttendeePtr& attendee);
  void waitRoomRemoveAttendee(const std::string& accountId);
  void waitRoomAttendeeAllRead();

  // --- Properties ---
  std::shared_ptr<QvMeetingPreModuleModel> preModel() const { return preModel_.get(); }
  void setPreModel(std::shared_ptr<QvMeetingPreModuleModel> model) { preModel_.set(std::move(model)); }
  std::shared_ptr<QvMeetingCreateModel> createModel() const { return createModel_.get(); }
  void setCreateModel(std::shared_ptr<QvMeetingCreateModel> model) { createModel_.set(std::move(model)); }
  std::shared_ptr<QvMeetingJoinModel> joinModel() const { return joinModel_.get(); }
  void setJoinModel(std::shared_ptr<QvMeetingJoinModel> model) { joinModel_.set(std::move(model)); }
  std::shared_ptr<QvMeetingSocketModel_MeetingInfo> meetingInfoModel() const { return meetingInfoModel_.get(); }
  void setMeetingInfoModel(std::shared_ptr<QvMeetingSocketModel_MeetingInfo> model) {
    meetingInfoModel_.set(std::move(model));
  }
  // The connection last registered; held weakly, its owner keeps it.
  std::shared_ptr<QvIMSocketConnectionObject> meetingSocket() const { return meetingSocket_.lock(); }
  void setMeetingSocket(const std::shared_ptr<QvIMSocketConnectionObject>& socket) { meetingSocket_ = socket; }
  // Read by the SDK's audio thread as well: guarded.
  std::shared_ptr<QvMAudioTransmission> audioTransmission() const { return audioTransmission_.get(); }
  void setAudioTransmission(std::shared_ptr<QvMAudioTransmission> value) { audioTransmission_.set(std::move(value)); }
  // Participants the service reported that have no RTC user yet.
  std::map<std::string, AttendeePtr>& attendeeDictionary() { return attendeeDictionary_; }

  int64_t waitRoomUnRead() const { return waitRoomUnRead_; }
  void setWaitRoomUnRead(int64_t value) { waitRoomUnRead_ = value; }
  uint64_t unReadNum() const { return unReadNum_; }
  void setUnReadNum(uint64_t value) { unReadNum_ = value; }
  // Side panel widths; 0 reads as the default width, which is then kept.
  double subtitleWidth();
  void setSubtitleWidth(double value) { subtitleWidth_ = value; }
  double chatWidth();
  void setChatWidth(double value) { chatWidth_ = value; }
  bool isLocalMirrorOff() const { return isLocalMirrorOff_; }
  void setIsLocalMirrorOff(bool value) { isLocalMirrorOff_ = value; }
  bool isFocusModel() const { return isFocusModel_; }
  void setIsFocusModel(bool value) { isFocusModel_ = value; }
  bool needForceBack() const { return needForceBack_; }
  void setNeedForceBack(bool value) { needForceBack_ = value; }
  const std::string& lastFocus() const { return lastFocus_; }
  void setLastFocus(const std::string& value) { lastFocus_ = value; }
  int64_t allSoundOffTime() const { return allSoundOffTime_; }
  void setAllSoundOffTime(int64_t value) { allSoundOffTime_ = value; }
  int64_t windowCreateTime() const { return windowCreateTime_; }
  void setWindowCreateTime(int64_t value) { windowCreateTime_ = value; }
  int64_t crtVideoPage() const { return crtVideoPage_; }
  void setCrtVideoPage(int64_t value) { crtVideoPage_ = value; }
  const std::string& mostRecentMeetingIdForWhiteboard() const { return mostRecentMeetingIdForWhiteboard_; }
  void setMostRecentMeetingIdForWhiteboard(const std::string& value) { mostRecentMeetingIdForWhiteboard_ = value; }

  // Tests start from an empty room.
  void resetForTesting();

 private:
  QvMeetingCrtRoomInfoMgr() = default;

  // The first entry record that exists answers, even with an empty value.
  template <class Read>
  std::optional<std::string> fromEntryRecord(Read read) const;
  static double readWidth(double& width);

  Guarded<std::shared_ptr<QvMeetingPreModuleModel>> preModel_;
  Guarded<std::shared_ptr<QvMeetingCreateModel>> createModel_;
  Guarded<std::shared_ptr<QvMeetingJoinModel>> joinModel_;
  Guarded<std::shared_ptr<QvMeetingSocketModel_MeetingInfo>> meetingInfoModel_;
  std::weak_ptr<QvIMSocketConnectionObject> meetingSocket_;
  Guarded<std::shared_ptr<QvMAudioTransmission>> audioTransmission_;
  std::map<std::string, AttendeePtr> attendeeDictionary_;
  std::vector<WaitRoomAttendeePtr> waitRoomAttendeeList_;
  int64_t waitRoomUnRead_ = 0;
  uint64_t unReadNum_ = 0;
  double subtitleWidth_ = 0;
  double chatWidth_ = 0;
  bool isLocalMirrorOff_ = false;
  bool isFocusModel_ = false;
  bool needForceBack_ = false;
  std::string lastFocus_;
  int64_t allSoundOffTime_ = 0;
  int64_t windowCreateTime_ = 0;
  int64_t crtVideoPage_ = 0;
  std::string mostRecentMeetingIdForWhiteboard_;
};
