#include "tests/sdk/sdk_client_callback.h"

#include <set>

namespace sdkclient {
namespace {

using nlohmann::json;

// Null stays null in the line, so a test can tell it from "".
json text(const char* value) { return value != nullptr ? json(value) : json(nullptr); }

json audioStatistics(const mervo::MERVOAudioStatistics* s) {
  if (s == nullptr) return nullptr;
  return {{"userId", text(s->userId)}, {"rtt", s->rtt}, {"loss", s->loss}, {"value", s->value}};
}

json videoStatistics(const mervo::MERVOVideoStatistics* s) {
  if (s == nullptr) return nullptr;
  return {{"userId", text(s->userId)}, {"rtt", s->rtt},       {"loss", s->loss},    {"value1", s->value1},
          {"value2", s->value2},       {"value3", s->value3}, {"value", s->value}};
}

template <typename T, typename F>
json listOf(const T* entries, uint32_t count, F&& one) {
  json list = json::array();
  for (uint32_t i = 0; entries != nullptr && i < count; ++i) list.push_back(one(&entries[i]));
  return list;
}

const std::set<std::string>& callbackNames() {
  static const std::set<std::string> names = {
      "onError", "onWarning", "onEnterRoom", "onExitRoom", "onSwitchRole", "onConnectOtherRoom",
      "onDisconnectOtherRoom", "onSwitchRoom", "onRoomUniqueId", "onRemoteUserEnterRoom", "onRemoteUserLeaveRoom",
      "onUserVideoAvailable", "onUserSubStreamAvailable", "onUserAudioAvailable", "onFirstVideoFrame",
      "onFirstAudioFrame", "onSendFirstLocalVideoFrame", "onSendFirstLocalAudioFrame",
      "onSendFirstLocalScreenAudioFrame", "onNetQuality", "onStatistics", "onStreamStatistics", "onConnectionLost",
      "onTryToReconnect", "onConnectionRecovery", "onSpeedTest", "onMediaConnectionLost", "onMediaTryToReconnect",
      "onMediaConnectionRecovery", "onPubVideoMediaFirstConnected", "onPubAudioMediaFirstConnected",
      "onPubScreenAudioMediaFirstConnected", "onRemoteUserAudioStreamEncoder", "onRemoteUserVideoStreamEncoder",
      "onCameraDidReady", "onMicDidReady", "onUserVolumes", "onDeviceChange", "onDefaultDeviceChange",
      "onTestMicVolume", "onTestSpeakerVolume", "onAudioDeviceCaptureVolumeChanged", "onReservedEvent",
      "onRecvCustomCmdMsg", "onMissCustomCmdMsg", "onRecvSEIMsg", "onStartPublishing", "onStopPublishing",
      "onStartPublishCDNStream", "onStopPublishCDNStream", "onSetMixTranscodingConfig", "onScreenCaptureStarted",
      "onScreenCapturePaused", "onScreenCaptureResumed", "onScreenCaptureStoped", "onRemoteScreenCapturePaused",
      "onRemoteScreenCaptureResumed", "onSnapshotComplete", "onLog",
      // Local recording.
      "onLocalRecordError", "onLocalRecordStarted",
  };
  return names;
}

}  // namespace

bool isCallbackName(const std::string& name) { return callbackNames().count(name) != 0; }

void PrintingCallback::emit(const char* name, json args) {
  std::string printed = args.dump(-1, ' ', false, json::error_handler_t::replace);
  out_.write({{"type", "callback"}, {"name", name}, {"args", std::move(args)}});
  log_.record(name, std::move(printed));
}

// extraInfo is the application's own pointer: only whether there was one.
void PrintingCallback::onError(mervo::MERVOAVError errCode, const char* errMsg, void* extraInfo) {
  emit("onError", {{"errCode", errCode}, {"errMsg", text(errMsg)}, {"extraInfo", extraInfo != nullptr}});
}
void PrintingCallback::onWarning(int32_t warningCode, const char* warningMsg, void* extraInfo) {
  emit("onWarning",
       {{"warningCode", warningCode}, {"warningMsg", text(warningMsg)}, {"extraInfo", extraInfo != nullptr}});
}
void PrintingCallback::onEnterRoom(int32_t result) { emit("onEnterRoom", {{"result", result}}); }
void PrintingCallback::onExitRoom(int32_t reason) { emit("onExitRoom", {{"reason", reason}}); }
void PrintingCallback::onSwitchRole(mervo::MERVOAVError errCode, const char* errMsg) {
  emit("onSwitchRole", {{"errCode", errCode}, {"errMsg", text(errMsg)}});
}
void PrintingCallback::onConnectOtherRoom(const char* userId, mervo::MERVOAVError errCode, const char* errMsg) {
  emit("onConnectOtherRoom", {{"userId", text(userId)}, {"errCode", errCode}, {"errMsg", text(errMsg)}});
}
void PrintingCallback::onDisconnectOtherRoom(mervo::MERVOAVError errCode, const char* errMsg) {
  emit("onDisconnectOtherRoom", {{"errCode", errCode}, {"errMsg", text(errMsg)}});
}
void PrintingCallback::onSwitchRoom(mervo::MERVOAVError errCode, const char* errMsg) {
  emit("onSwitchRoom", {{"errCode", errCode}, {"errMsg", text(errMsg)}});
}
void PrintingCallback::onRoomUniqueId(const char* uniqueId) { emit("onRoomUniqueId", {{"uniqueId", text(uniqueId)}}); }
void PrintingCallback::onRemoteUserEnterRoom(const char* userId, const char* userData) {
  emit("onRemoteUserEnterRoom", {{"userId", text(userId)}, {"userData", text(userData)}});
}
void PrintingCallback::onRemoteUserLeaveRoom(const char* userId, int32_t reason) {
  emit("onRemoteUserLeaveRoom", {{"userId", text(userId)}, {"reason", reason}});
}
void PrintingCallback::onUserVideoAvailable(const char* userId, bool available) {
  emit("onUserVideoAvailable", {{"userId", text(userId)}, {"available", available}});
}
void PrintingCallback::onUserSubStreamAvailable(const char* userId, bool available) {
  emit("onUserSubStreamAvailable", {{"userId", text(userId)}, {"available", available}});
}
void PrintingCallback::onUserAudioAvailable(const char* userId, mervo::MERVOAudioStreamType type, bool available) {
  emit("onUserAudioAvailable",
       {{"userId", text(userId)}, {"type", static_cast<int32_t>(type)}, {"available", available}});
}
void PrintingCallback::onFirstVideoFrame(const char* userId, mervo::MERVOVideoStreamType streamType, int32_t width,
                                         int32_t height) {
  emit("onFirstVideoFrame", {{"userId", text(userId)},
                             {"streamType", static_cast<int32_t>(streamType)},
                             {"width", width},
                             {"height", height}});
}
void PrintingCallback::onFirstAudioFrame(const char* userId, mervo::MERVOAudioStreamType type) {
  emit("onFirstAudioFrame", {{"userId", text(userId)}, {"type", static_cast<int32_t>(type)}});
}
void PrintingCallback::onSendFirstLocalVideoFrame(mervo::MERVOVideoStreamType streamType) {
  emit("onSendFirstLocalVideoFrame", {{"streamType", static_cast<int32_t>(streamType)}});
}
void PrintingCallback::onSendFirstLocalAudioFrame() { emit("onSendFirstLocalAudioFrame"); }
void PrintingCallback::onSendFirstLocalScreenAudioFrame() { emit("onSendFirstLocalScreenAudioFrame"); }
void PrintingCallback::onNetQuality(mervo::MERVOQualityInfo localQuality, const mervo::MERVOQualityInfo* remoteQuality,
                                    uint32_t remoteQualityCount) {
  const auto quality = [](const mervo::MERVOQualityInfo* q) {
    return json{{"userId", text(q->userId)}, {"quality", q->quality}};
  };
  emit("onNetQuality",
       {{"local", quality(&localQuality)}, {"remote", listOf(remoteQuality, remoteQualityCount, quality)}});
}
void PrintingCallback::onStatistics(const mervo::MERVOStatistics& s) {
  emit("onStatistics", {{"loss", s.loss},
                        {"downLoss", s.downLoss},
                        {"appCpu", s.appCpu},
                        {"systemCpu", s.systemCpu},
                        {"rtt", s.rtt},
                        {"receivedBytes", s.receivedBytes},
                        {"sentBytes", s.sentBytes},
                        {"localArraySize", s.localArraySize},
                        {"remoteArraySize", s.remoteArraySize}});
}
void PrintingCallback::onStreamStatistics(const mervo::MERVOStreamStatistics& s) {
  const auto audio = [](const mervo::MERVOAudioStatistics* a) { return audioStatistics(a); };
  const auto video = [](const mervo::MERVOVideoStatistics* v) { return videoStatistics(v); };
  emit("onStreamStatistics",
       {{"localMicAudio", audioStatistics(s.localMicAudio)},
        {"localScreenAudio", audioStatistics(s.localScreenAudio)},
        {"localCameraVideo", videoStatistics(s.localCameraVideo)},
        {"localCameraSecondVideo", videoStatistics(s.localCameraSecondVideo)},
        {"localCameraThirdVideo", videoStatistics(s.localCameraThirdVideo)},
        {"localScreenVideo", videoStatistics(s.localScreenVideo)},
        {"remoteMicAudio", listOf(s.remoteMicAudio, s.remoteMicAudioCount, audio)},
        {"remoteScreenAudio", listOf(s.remoteScreenAudio, s.remoteScreenAudioCount, audio)},
        {"remoteCameraVideo", listOf(s.remoteCameraVideo, s.remoteCameraVideoCount, video)},
        {"remoteScreenVideo", listOf(s.remoteScreenVideo, s.remoteScreenVideoCount, video)}});
}
void PrintingCallback::onConnectionLost() { emit("onConnectionLost"); }
void PrintingCallback::onTryToReconnect() { emit("onTryToReconnect"); }
void PrintingCallback::onConnectionRecovery() { emit("onConnectionRecovery"); }
void PrintingCallback::onSpeedTest() { emit("onSpeedTest"); }
void PrintingCallback::onMediaConnectionLost() { emit("onMediaConnectionLost"); }
void PrintingCallback::onMediaTryToReconnect() { emit("onMediaTryToReconnect"); }
void PrintingCallback::onMediaConnectionRecovery() { emit("onMediaConnectionRecovery"); }
void PrintingCallback::onPubVideoMediaFirstConnected(int32_t streamType) {
  emit("onPubVideoMediaFirstConnected", {{"streamType", streamType}});
}
void PrintingCallback::onPubAudioMediaFirstConnected() { emit("onPubAudioMediaFirstConnected"); }
void PrintingCallback::onPubScreenAudioMediaFirstConnected() { emit("onPubScreenAudioMediaFirstConnected"); }
void PrintingCallback::onRemoteUserAudioStreamEncoder(std::string userId, int32_t streamType, int32_t codecType) {
  emit("onRemoteUserAudioStreamEncoder", {{"userId", userId}, {"streamType", streamType}, {"codecType", codecType}});
}
void PrintingCallback::onRemoteUserVideoStreamEncoder(std::string userId, int32_t streamType, int32_t codecType) {
  emit("onRemoteUserVideoStreamEncoder", {{"userId", userId}, {"streamType", streamType}, {"codecType", codecType}});
}
void PrintingCallback::onCameraDidReady() { emit("onCameraDidReady"); }
void PrintingCallback::onMicDidReady() { emit("onMicDidReady"); }
void PrintingCallback::onUserVolumes(const mervo::MERVOVolumeInfoExt* userVolumes, uint32_t userVolumesCount,
                                     uint32_t totalVolume) {
  const auto volume = [](const mervo::MERVOVolumeInfoExt* v) {
    return json{{"userId", text(v->userId)}, {"volume", v->volume}};
  };
  emit("onUserVolumes", {{"userVolumes", listOf(userVolumes, userVolumesCount, volume)}, {"totalVolume", totalVolume}});
}
void PrintingCallback::onDeviceChange(const char* deviceId, int32_t type, mervo::MERVODeviceState state) {
  emit("onDeviceChange", {{"deviceId", text(deviceId)}, {"type", type}, {"state", static_cast<int32_t>(state)}});
}
void PrintingCallback::onDefaultDeviceChange(const char* previousDeviceId, const char* currentDeviceId, int32_t type) {
  emit("onDefaultDeviceChange",
       {{"previousDeviceId", text(previousDeviceId)}, {"currentDeviceId", text(currentDeviceId)}, {"type", type}});
}
void PrintingCallback::onTestMicVolume(uint32_t volume) { emit("onTestMicVolume", {{"volume", volume}}); }
void PrintingCallback::onTestSpeakerVolume(uint32_t volume) { emit("onTestSpeakerVolume", {{"volume", volume}}); }
void PrintingCallback::onAudioDeviceCaptureVolumeChanged(uint32_t volume, bool muted) {
  emit("onAudioDeviceCaptureVolumeChanged", {{"volume", volume}, {"muted", muted}});
}
void PrintingCallback::onReservedEvent() { emit("onReservedEvent"); }
void PrintingCallback::onRecvCustomCmdMsg() { emit("onRecvCustomCmdMsg"); }
void PrintingCallback::onMissCustomCmdMsg() { emit("onMissCustomCmdMsg"); }
void PrintingCallback::onRecvSEIMsg() { emit("onRecvSEIMsg"); }
void PrintingCallback::onStartPublishing() { emit("onStartPublishing"); }
void PrintingCallback::onStopPublishing() { emit("onStopPublishing"); }
void PrintingCallback::onStartPublishCDNStream() { emit("onStartPublishCDNStream"); }
void PrintingCallback::onStopPublishCDNStream() { emit("onStopPublishCDNStream"); }
void PrintingCallback::onSetMixTranscodingConfig() { emit("onSetMixTranscodingConfig"); }
void PrintingCallback::onScreenCaptureStarted() { emit("onScreenCaptureStarted"); }
void PrintingCallback::onScreenCapturePaused(int32_t reason) { emit("onScreenCapturePaused", {{"reason", reason}}); }
void PrintingCallback::onScreenCaptureResumed(int32_t reason) { emit("onScreenCaptureResumed", {{"reason", reason}}); }
void PrintingCallback::onScreenCaptureStoped(int32_t reason) { emit("onScreenCaptureStoped", {{"reason", reason}}); }
void PrintingCallback::onRemoteScreenCapturePaused(const char* userId) {
  emit("onRemoteScreenCapturePaused", {{"userId", text(userId)}});
}
void PrintingCallback::onRemoteScreenCaptureResumed(const char* userId) {
  emit("onRemoteScreenCaptureResumed", {{"userId", text(userId)}});
}
void PrintingCallback::onSnapshotComplete() { emit("onSnapshotComplete"); }

void PrintingCallback::onLog(const char* log, int32_t level, const char* category) {
  emit("onLog", {{"log", text(log)}, {"level", level}, {"category", text(category)}});
}

// Local recording.
void PrintingCallback::onLocalRecordError(int32_t errCode, const char* errMsg) {
  emit("onLocalRecordError", {{"errCode", errCode}, {"errMsg", text(errMsg)}});
}
void PrintingCallback::onLocalRecordStarted(const char* filePath) {
  emit("onLocalRecordStarted", {{"filePath", text(filePath)}});
}

}  // namespace sdkclient
