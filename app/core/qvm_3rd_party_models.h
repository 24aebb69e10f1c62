#pragma once

// Request and reply models of the meeting service's "third-party" module.
// Each model turns its fields into the request's parameter dictionary
// (inputParam) and the dictionary of the reply fields it holds
// (outputParam), keys in a fixed order: absent texts are "", integers
// numbers, flags the numbers 0 or 1. The endpoints build their own bodies;
// where keys differ, the endpoint's are the ones on the wire.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class QvM3rdPartyModel_base {
 public:
  QvM3rdPartyModel_base() = default;
  virtual ~QvM3rdPartyModel_base() = default;
  QvM3rdPartyModel_base(const QvM3rdPartyModel_base&) = default;
  QvM3rdPartyModel_base& operator=(const QvM3rdPartyModel_base&) = default;

  virtual nlohmann::ordered_json inputParam() const;   // base: {}
  virtual nlohmann::ordered_json outputParam() const;  // base: {}
  // {"Authorization": "Bearer <token>"} with the configuration's token; {} without one.
  nlohmann::ordered_json restHeader() const;
};

class QvM3rdPartyModel_bindUserInfo : public QvM3rdPartyModel_base {
 public:
  nlohmann::ordered_json inputParam() const override;   // name, phoneNumber
  nlohmann::ordered_json outputParam() const override;  // pmi, aid

  const std::string& name() const { return name_; }
  void setName(const std::string& value) { name_ = value; }
  const std::string& phoneNumber() const { return phoneNumber_; }
  void setPhoneNumber(const std::string& value) { phoneNumber_ = value; }
  const std::string& pmi() const { return pmi_; }
  void setPmi(const std::string& value) { pmi_ = value; }
  const std::string& aid() const { return aid_; }
  void setAid(const std::string& value) { aid_ = value; }

 private:
  std::string name_, phoneNumber_, pmi_, aid_;
};

class QvM3rdPartyModel_meetingAppoint : public QvM3rdPartyModel_base {
 public:
  // title, attendeeCount, startTime, endTime, password, creatorName,
  // joinBeforeHost, muteWhenJoin, randomPmi
  nlohmann::ordered_json inputParam() const override;
  nlohmann::ordered_json outputParam() const override;  // pmi, meetingId

  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }
  int64_t attendeeCount() const { return attendeeCount_; }
  void setAttendeeCount(int64_t value) { attendeeCount_ = value; }
  const std::string& startTime() const { return startTime_; }
  void setStartTime(const std::string& value) { startTime_ = value; }
  const std::string& endTime() const { return endTime_; }
  void setEndTime(const std::string& value) { endTime_ = value; }
  const std::string& password() const { return password_; }
  void setPassword(const std::string& value) { password_ = value; }
  const std::string& creatorName() const { return creatorName_; }
  void setCreatorName(const std::string& value) { creatorName_ = value; }
  bool joinBeforeHost() const { return joinBeforeHost_; }
  void setJoinBeforeHost(bool value) { joinBeforeHost_ = value; }
  bool muteWhenJoin() const { return muteWhenJoin_; }
  void setMuteWhenJoin(bool value) { muteWhenJoin_ = value; }
  bool randomPmi() const { return randomPmi_; }
  void setRandomPmi(bool value) { randomPmi_ = value; }
  const std::string& pmi() const { return pmi_; }
  void setPmi(const std::string& value) { pmi_ = value; }
  const std::string& meetingId() const { return meetingId_; }
  void setMeetingId(const std::string& value) { meetingId_ = value; }

 private:
  std::string title_;
  int64_t attendeeCount_ = 0;
  std::string startTime_, endTime_, password_, creatorName_;
  bool joinBeforeHost_ = false;
  bool muteWhenJoin_ = false;
  bool randomPmi_ = false;
  std::string pmi_, meetingId_;
};

class QvM3rdPartyModel_meetingAppointModify : public QvM3rdPartyModel_base {
 public:
  // meetingId, attendeeCount, title, password, creatorName, startTime,
  // endTime, joinBeforeHost, muteWhenJoin
  nlohmann::ordered_json inputParam() const override;

  const std::string& meetingId() const { return meetingId_; }
  void setMeetingId(const std::string& value) { meetingId_ = value; }
  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }
  int64_t attendeeCount() const { return attendeeCount_; }
  void setAttendeeCount(int64_t value) { attendeeCount_ = value; }
  const std::string& startTime() const { return startTime_; }
  void setStartTime(const std::string& value) { startTime_ = value; }
  const std::string& endTime() const { return endTime_; }
  void setEndTime(const std::string& value) { endTime_ = value; }
  const std::string& password() const { return password_; }
  void setPassword(const std::string& value) { password_ = value; }
  const std::string& creatorName() const { return creatorName_; }
  void setCreatorName(const std::string& value) { creatorName_ = value; }
  bool joinBeforeHost() const { return joinBeforeHost_; }
  void setJoinBeforeHost(bool value) { joinBeforeHost_ = value; }
  bool muteWhenJoin() const { return muteWhenJoin_; }
  void setMuteWhenJoin(bool value) { muteWhenJoin_ = value; }

 private:
  std::string meetingId_, title_;
  int64_t attendeeCount_ = 0;
  std::string startTime_, endTime_, password_, creatorName_;
  bool joinBeforeHost_ = false;
  bool muteWhenJoin_ = false;
};

class QvM3rdPartyModel_start : public QvM3rdPartyModel_base {
 public:
  nlohmann::ordered_json inputParam() const override;  // meetingId

  const std::string& meetingId() const { return meetingId_; }
  void setMeetingId(const std::string& value) { meetingId_ = value; }
  const std::string& creator() const { return creator_; }
  void setCreator(const std::string& value) { creator_ = value; }
  const std::string& initiator() const { return initiator_; }
  void setInitiator(const std::string& value) { initiator_ = value; }
  const std::string& startTime() const { return startTime_; }
  void setStartTime(const std::string& value) { startTime_ = value; }
  const std::string& url() const { return url_; }
  void setUrl(const std::string& value) { url_ = value; }
  const std::string& token() const { return token_; }
  void setToken(const std::string& value) { token_ = value; }
  const std::string& pmi() const { return pmi_; }
  void setPmi(const std::string& value) { pmi_ = value; }
  const std::string& createName() const { return createName_; }
  void setCreateName(const std::string& value) { createName_ = value; }
  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }
  const std::string& password() const { return password_; }
  void setPassword(const std::string& value) { password_ = value; }
  const std::string& roomId() const { return roomId_; }
  void setRoomId(const std::string& value) { roomId_ = value; }

 private:
  std::string meetingId_, creator_, initiator_, startTime_, url_, token_, pmi_, createName_, title_, password_,
      roomId_;
};

class QvM3rdPartyModel_join : public QvM3rdPartyModel_base {
 public:
  nlohmann::ordered_json inputParam() const override;  // pmi, password, userName
  // meetingId, creator, title, password, initiator, startTime, token, url,
  // allSoundOff, allChatOff, allowSelfRelieve, muteWhenJoin (no roomId)
  nlohmann::ordered_json outputParam() const override;

  const std::string& pmi() const { return pmi_; }
  void setPmi(const std::string& value) { pmi_ = value; }
  const std::string& password() const { return password_; }
  void setPassword(const std::string& value) { password_ = value; }
  const std::string& userName() const { return userName_; }
  void setUserName(const std::string& value) { userName_ = value; }
  const std::string& meetingId() const { return meetingId_; }
  void setMeetingId(const std::string& value) { meetingId_ = value; }
  const std::string& creator() const { return creator_; }
  void setCreator(const std::string& value) { creator_ = value; }
  const std::string& title() const { return title_; }
  void setTitle(const std::string& value) { title_ = value; }
  const std::string& initiator() const { return initiator_; }
  void setInitiator(const std::string& value) { initiator_ = value; }
  const std::string& startTime() const { return startTime_; }
  void setStartTime(const std::string& value) { startTime_ = value; }
  const std::string& token() const { return token_; }
  void setToken(const std::string& value) { token_ = value; }
  const std::string& url() const { return url_; }
  void setUrl(const std::string& value) { url_ = value; }
  bool allSoundOff() const { return allSoundOff_; }
  void setAllSoundOff(bool value) { allSoundOff_ = value; }
  bool allChatOff() const { return allChatOff_; }
  void setAllChatOff(bool value) { allChatOff_ = value; }
  bool allowSelfRelieve() const { return allowSelfRelieve_; }
  void setAllowSelfRelieve(bool value) { allowSelfRelieve_ = value; }
  bool muteWhenJoin() const { return muteWhenJoin_; }
  void setMuteWhenJoin(bool value) { muteWhenJoin_ = value; }
  const std::string& roomId() const { return roomId_; }
  void setRoomId(const std::string& value) { roomId_ = value; }

 private:
  std::string pmi_, password_, userName_, meetingId_, creator_, title_, initiator_, startTime_, token_, url_;
  bool allSoundOff_ = false;
  bool allChatOff_ = false;
  bool allowSelfRelieve_ = false;
  bool muteWhenJoin_ = false;
  std::string roomId_;
};

class QvM3rdPartyModel_getRtcInfo : public QvM3rdPartyModel_base {
 public:
  // sdkRtcUrl, sdkJwtToken, sdkAppId (no access address or port)
  nlohmann::ordered_json outputParam() const override;

  const std::string& sdkRtcUrl() const { return sdkRtcUrl_; }
  void setSdkRtcUrl(const std::string& value) { sdkRtcUrl_ = value; }
  const std::string& sdkJwtToken() const { return sdkJwtToken_; }
  void setSdkJwtToken(const std::string& value) { sdkJwtToken_ = value; }
  const std::string& sdkAppId() const { return sdkAppId_; }
  void setSdkAppId(const std::string& value) { sdkAppId_ = value; }
  const std::string& accessPort() const { return accessPort_; }
  void setAccessPort(const std::string& value) { accessPort_ = value; }
  const std::string& accessIp() const { return accessIp_; }
  void setAccessIp(const std::string& value) { accessIp_ = value; }

 private:
  std::string sdkRtcUrl_, sdkJwtToken_, sdkAppId_, accessPort_, accessIp_;
};

class QvM3rdPartyModel_getToken : public QvM3rdPartyModel_base {
 public:
  const std::string& mid() const { return mid_; }
  void setMid(const std::string& value) { mid_ = value; }
  const std::string& token() const { return token_; }
  void setToken(const std::string& value) { token_ = value; }

 private:
  std::string mid_, token_;
};

class QvM3rdPartyModel_detail : public QvM3rdPartyModel_base {
 public:
  nlohmann::ordered_json outputParam() const override;  // aid, userId

  const std::string& aid() const { return aid_; }
  void setAid(const std::string& value) { aid_ = value; }
  const std::string& userId() const { return userId_; }
  void setUserId(const std::string& value) { userId_ = value; }

 private:
  std::string aid_, userId_;
};
