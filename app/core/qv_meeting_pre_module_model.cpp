#include "app/core/qv_meeting_pre_module_model.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_format.h"
#include "app/core/wall_clock.h"

const platform::foundation::JsonMapper<QvMeetingPreModuleModel>& QvMeetingPreModuleModel::jsonMapper() {
  static const auto* mapper = &(*new platform::foundation::JsonMapper<QvMeetingPreModuleModel>())
      .property("accountId", &QvMeetingPreModuleModel::setAccountId)
      .property("cameraForbid", &QvMeetingPreModuleModel::setCameraForbid)
      .property("soundForbid", &QvMeetingPreModuleModel::setSoundForbid)
      .property("clientType", &QvMeetingPreModuleModel::setClientType)
      .property("lang", &QvMeetingPreModuleModel::setLang)
      .property("meetingId", &QvMeetingPreModuleModel::setMeetingId)
      .property("name", &QvMeetingPreModuleModel::setName)
      .property("password", &QvMeetingPreModuleModel::setPassword)
      .property("pmi", &QvMeetingPreModuleModel::setPmi)
      .property("sdkAppId", &QvMeetingPreModuleModel::setSdkAppId)
      .property("sdkJwtToken", &QvMeetingPreModuleModel::setSdkJwtToken)
      .property("sdkRtcUrl", &QvMeetingPreModuleModel::setSdkRtcUrl)
      .property("zdUrl", &QvMeetingPreModuleModel::setZdUrl)
      .property("serverUrl", &QvMeetingPreModuleModel::setServerUrl)
      .property("sessionId", &QvMeetingPreModuleModel::setSessionId)
      .property("token", &QvMeetingPreModuleModel::setToken)
      .property("topic", &QvMeetingPreModuleModel::setTopic)
      .property("url", &QvMeetingPreModuleModel::setUrl)
      .property("userIdList", &QvMeetingPreModuleModel::setUserIdList)
      .property("zdRtcInfo", &QvMeetingPreModuleModel::setZdRtcInfo)
      .property("accessPort", &QvMeetingPreModuleModel::setAccessPort)
      .property("accessIp", &QvMeetingPreModuleModel::setAccessIp)
      .property("joinUrl", &QvMeetingPreModuleModel::setJoinUrl)
      .property("webUrl", &QvMeetingPreModuleModel::setWebUrl)
      .property("transcribe", &QvMeetingPreModuleModel::setTranscribe)
      .property("waterMark", &QvMeetingPreModuleModel::setWaterMark)
      .property("XBIZVER", &QvMeetingPreModuleModel::setXBIZVER)
      .property("XClientAgent", &QvMeetingPreModuleModel::setXClientAgent)
      .property("joinWaitingRoom", &QvMeetingPreModuleModel::setJoinWaitingRoom)
      .property("waitingRoom", &QvMeetingPreModuleModel::setWaitingRoom)
      .property("extension", &QvMeetingPreModuleModel::setExtension)
      .property("XBizId", &QvMeetingPreModuleModel::setXBizId)
      .property("jwtToken", &QvMeetingPreModuleModel::setJwtToken)
      .property("startup", &QvMeetingPreModuleModel::setStartup);
  return *mapper;
}

QvMeetingPreModuleModel QvMeetingPreModuleModel::fromJson(const nlohmann::json& object) {
  QvMeetingPreModuleModel model;
  jsonMapper().fill(model, object);
  return model;
}

std::string QvMeetingPreModuleModel::wsurl() const {
  return QvMeetingBuildWsUrl(url_, {pmi_, meetingId_, accountId_, password_, name_, token_, sessionId_});
}

namespace {

constexpr const char* kAbsent = "(null)";

std::string queryValue(const std::optional<std::string>& value) {
  return value ? wdsdk_URLEncodedString(*value) : std::string(kAbsent);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string QvMeetingBuildWsUrl(const std::optional<std::string>& endpoint, const QvMeetingWsUrlFields& f,
                                QvMeetingWsUrlScheme scheme) {
  if (!endpoint || endpoint->empty()) return {};
  const std::string t = std::to_string(wallClockNowMs());
  // A scheme is recognised only in lower case; anything else gets "wss://".
  const bool keep = scheme == QvMeetingWsUrlScheme::kKeepGivenScheme &&
                    (startsWith(*endpoint, "wss://") || startsWith(*endpoint, "ws://"));
  std::string url = keep ? *endpoint : "wss://" + *endpoint;
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  // Every value is encoded, not only the name: a password or token holding
  // "&", "=" or "#" must not end its value or add a key.
  url += "?pmi=" + queryValue(f.pmi);
  url += "&meetingId=" + queryValue(f.meetingId);
  url += "&sn=" + queryValue(f.accountId);
  url += "&password=" + queryValue(f.password);
  url += "&lang=" + queryValue(config.language());
  url += "&tmpUserId=0";
  url += "&name=" + queryValue(f.name);
  url += "&accountId=" + queryValue(f.accountId);
  url += "&deviceId=" + queryValue(f.accountId);
  url += "&deviceType=" + queryValue(config.clientType());
  url += "&token=" + queryValue(f.token);
  url += "&sid=" + queryValue(f.sessionId);
  url += "&bizId=" + queryValue(config.bizId());
  url += "&speex=10";
  url += "&t=" + t;
  return url;
}
