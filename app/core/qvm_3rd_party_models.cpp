#include "app/core/qvm_3rd_party_models.h"

#include "app/core/qv_meeting_sdk_config.h"

using Dict = nlohmann::ordered_json;

namespace {

constexpr const char* kBearerPrefix = "Bearer ";

int flag(bool value) { return value ? 1 : 0; }

}  // namespace

Dict QvM3rdPartyModel_base::inputParam() const { return Dict::object(); }

Dict QvM3rdPartyModel_base::outputParam() const { return Dict::object(); }

Dict QvM3rdPartyModel_base::restHeader() const {
  const std::string token = QvMeetingSdkConfig::shared().token();
  if (token.empty()) return Dict::object();
  return {{"Authorization", kBearerPrefix + token}};
}

Dict QvM3rdPartyModel_bindUserInfo::inputParam() const { return {{"name", name_}, {"phoneNumber", phoneNumber_}}; }

Dict QvM3rdPartyModel_bindUserInfo::outputParam() const { return {{"pmi", pmi_}, {"aid", aid_}}; }

Dict QvM3rdPartyModel_meetingAppoint::inputParam() const {
  return {{"title", title_},
          {"attendeeCount", attendeeCount_},
          {"startTime", startTime_},
          {"endTime", endTime_},
          {"password", password_},
          {"creatorName", creatorName_},
          {"joinBeforeHost", flag(joinBeforeHost_)},
          {"muteWhenJoin", flag(muteWhenJoin_)},
          {"randomPmi", flag(randomPmi_)}};
}

Dict QvM3rdPartyModel_meetingAppoint::outputParam() const { return {{"pmi", pmi_}, {"meetingId", meetingId_}}; }

Dict QvM3rdPartyModel_meetingAppointModify::inputParam() const {
  return {{"meetingId", meetingId_},
          {"attendeeCount", attendeeCount_},
          {"title", title_},
          {"password", password_},
          {"creatorName", creatorName_},
          {"startTime", startTime_},
          {"endTime", endTime_},
          {"joinBeforeHost", flag(joinBeforeHost_)},
          {"muteWhenJoin", flag(muteWhenJoin_)}};
}

Dict QvM3rdPartyModel_start::inputParam() const { return {{"meetingId", meetingId_}}; }

Dict QvM3rdPartyModel_join::inputParam() const {
  return {{"pmi", pmi_}, {"password", password_}, {"userName", userName_}};
}

Dict QvM3rdPartyModel_join::outputParam() const {
  return {{"meetingId", meetingId_},
          {"creator", creator_},
          {"title", title_},
          {"password", password_},
          {"initiator", initiator_},
          {"startTime", startTime_},
          {"token", token_},
          {"url", url_},
          {"allSoundOff", flag(allSoundOff_)},
          {"allChatOff", flag(allChatOff_)},
          {"allowSelfRelieve", flag(allowSelfRelieve_)},
          {"muteWhenJoin", flag(muteWhenJoin_)}};
}

Dict QvM3rdPartyModel_getRtcInfo::outputParam() const {
  return {{"sdkRtcUrl", sdkRtcUrl_}, {"sdkJwtToken", sdkJwtToken_}, {"sdkAppId", sdkAppId_}};
}

Dict QvM3rdPartyModel_detail::outputParam() const { return {{"aid", aid_}, {"userId", userId_}}; }
