#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

class QWidget;
class QvIMAttendeeSortHelper;
class QvIMMasterInMeetingCell;
class QvIMUserInfoModel;
class QvMeetingFocusCell;
class QvMeetingSocketModel_Attendee;

// One RTC participant of the meeting: the local user, a remote participant,
// or the extra entry of a remote screen share (user id ending in "+sub").
// Main thread. The setters that decide the attendee order forward to the
// ordering key once one is attached.
class QvMUserModel {
 public:
  static constexpr uint64_t kRoleCreator = 1;
  static constexpr uint64_t kRoleHost = 2;
  static constexpr uint64_t kRoleCoHost = 4;
  static constexpr uint64_t kRoleAttendee = 8;

  static constexpr uint64_t kStreamLocalCamera = 0;
  static constexpr uint64_t kStreamRemoteBig = 1;
  static constexpr uint64_t kStreamRemoteSmall = 2;
  static constexpr uint64_t kStreamScreenShare = 3;

  static constexpr int64_t kLocalColorIndex = -1;
  static constexpr const char* kLocalColor = "1E64FF";
  static constexpr int64_t kColorCount = 7;

  QvMUserModel() = default;
  ~QvMUserModel();
  QvMUserModel(const QvMUserModel&) = delete;
  QvMUserModel& operator=(const QvMUserModel&) = delete;

  bool videoAvailable() const { return videoAvailable_; }
  void setVideoAvailable(bool value);
  bool audioAvailable() const { return audioAvailable_; }
  void setAudioAvailable(bool value);
  bool focusVideoStatus() const { return focusVideoStatus_; }
  void setFocusVideoStatus(bool value);
  bool substreamAvailable() const { return substreamAvailable_; }
  void setSubstreamAvailable(bool value) { substreamAvailable_ = value; }
  bool isShowing() const { return isShowing_; }
  void setIsShowing(bool value) { isShowing_ = value; }
  bool isVisible() const { return isVisible_; }
  // YES also makes the tile when there is none yet.
  void setIsVisible(bool value);
  bool isVideoMute() const { return isVideoMute_; }
  void setIsVideoMute(bool value) { isVideoMute_ = value; }
  bool isScreenSharing() const { return isScreenSharing_; }
  void setIsScreenSharing(bool value);

  // The stored name, else the user id, else the account id.
  const std::string& name() const;
  void setName(const std::string& value);
  const std::string& avatarColorStr() const { return avatarColorStr_; }
  const std::string& userId() const { return userId_; }
  void setUserId(const std::string& value) { userId_ = value; }
  // The userName of the user data; empty without it.
  std::string userName() const;
  const std::string& userInfoJson() const { return userInfoJson_; }
  void setUserInfoJson(const std::string& value) { userInfoJson_ = value; }
  int64_t deviceOperationTime() const { return deviceOperationTime_; }
  void setDeviceOperationTime(int64_t value);
  uint64_t streamType() const { return streamType_; }
  void setStreamType(uint64_t value) { streamType_ = value; }
  const std::shared_ptr<QvIMUserInfoModel>& userInfoModel() const { return userInfoModel_; }
  void setUserInfoModel(std::shared_ptr<QvIMUserInfoModel> value) { userInfoModel_ = std::move(value); }
  const std::string& accountId() const { return accountId_; }
  void setAccountId(const std::string& value);
  // Whether the account id is one of the null texts (the screen-share entry
  // has none); kept with the id, since the attendee sort asks it of everyone.
  bool accountIdIsNull() const { return accountIdIsNull_; }
  const std::string& phone() const { return phone_; }
  void setPhone(const std::string& value) { phone_ = value; }
  uint64_t role() const { return role_; }
  void setRole(uint64_t value);
  double joinTime() const { return joinTime_; }
  // Does not reach the ordering key: the join rank is fixed when it is made.
  void setJoinTime(double value) { joinTime_ = value; }
  int64_t colorIndex() const { return colorIndex_; }
  // -1 gives the local user's colour and keeps the index; n >= 0 stores n mod 7.
  void setColorIndex(int64_t value);
  const std::shared_ptr<QvIMAttendeeSortHelper>& sortHelper() const { return sortHelper_; }
  void setSortHelper(std::shared_ptr<QvIMAttendeeSortHelper> value) { sortHelper_ = std::move(value); }
  int64_t currentVolume() const { return currentVolume_; }
  void setCurrentVolume(int64_t value) { currentVolume_ = value; }
  // The in-meeting row showing this participant, held weakly; none when the
  // list shows no row for it.
  std::shared_ptr<QvIMMasterInMeetingCell> crtCell() const { return crtCell_.lock(); }
  void setCrtCell(const std::shared_ptr<QvIMMasterInMeetingCell>& value) { crtCell_ = value; }

  // The video tile, none until made; the model owns it.
  QvMeetingFocusCell* focusCell() const;
  // Makes the tile (160 x 98) when there is none; true when it made one.
  bool setupCell();
  // Hands this model to its tile again.
  void refreshUi();
  // The tile's view the RTC stack renders into; none without a tile.
  QWidget* videoView() const;

  // One or two characters for the avatar, from name; never a part of a
  // composed character (an emoji stays whole).
  std::string avatarLetter() const;

  // Takes the meeting service's view of this participant: display name,
  // role, phone, focus-video state and join time.
  void updateWithWsModel(const QvMeetingSocketModel_Attendee& attendee);

  bool isSelf() const;
  bool isCreator() const { return (role_ & kRoleCreator) != 0; }
  bool isInitiator() const { return (role_ & kRoleHost) != 0; }
  bool isCoinitiator() const { return (role_ & kRoleCoHost) != 0; }
  bool isAttendee() const { return !isInitiator() && !isCoinitiator(); }

 private:
  bool videoAvailable_ = false;
  bool audioAvailable_ = false;
  bool focusVideoStatus_ = false;
  bool substreamAvailable_ = false;
  bool isShowing_ = false;
  bool isVisible_ = false;
  bool isVideoMute_ = false;
  bool isScreenSharing_ = false;
  std::string name_;
  std::string avatarColorStr_;
  std::string userId_;
  std::string userInfoJson_;
  int64_t deviceOperationTime_ = 0;
  uint64_t streamType_ = 0;
  std::shared_ptr<QvIMUserInfoModel> userInfoModel_;
  std::string accountId_;
  bool accountIdIsNull_ = true;
  std::string phone_;
  uint64_t role_ = 0;
  double joinTime_ = 0;
  int64_t colorIndex_ = 0;
  std::shared_ptr<QvIMAttendeeSortHelper> sortHelper_;
  int64_t currentVolume_ = 0;
  std::weak_ptr<QvIMMasterInMeetingCell> crtCell_;
  // A layout may put the tile into a view of its own that goes first.
  QPointer<QvMeetingFocusCell> focusCell_;
};
