#pragma once

// The SDK client program's application callback: every event becomes one
// line {"type":"callback","name":...,"args":{...},"thread":...} that
// wait_for can wait on. As the log callback (setLogCallback), each SDK log
// line becomes such a line named "onLog"; as the local recording's callback,
// its events are "onLocalRecordError" and "onLocalRecordStarted".

#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/include/nq_rtc_log_callback.h"
#include "tests/sdk/sdk_client_output.h"

#include <string>

namespace sdkclient {

// True for the name of an operation of NqRTCCloudCallback, "onLog" and the
// recording's events.
bool isCallbackName(const std::string& name);

class PrintingCallback : public mervo::NqRTCCloudCallback,
                         public mervo::NqRTCLogCallback,
                         public mervo::NqRTCLocalRecordCallback {
 public:
  PrintingCallback(LineWriter& out, CallbackLog& log) : out_(out), log_(log) {}

  void onError(mervo::MERVOAVError errCode, const char* errMsg, void* extraInfo) override;
  void onWarning(int32_t warningCode, const char* warningMsg, void* extraInfo) override;
  void onEnterRoom(int32_t result) override;
  void onExitRoom(int32_t reason) override;
  void onSwitchRole(mervo::MERVOAVError errCode, const char* errMsg) override;
  void onConnectOtherRoom(const char* userId, mervo::MERVOAVError errCode, const char* errMsg) override;
  void onDisconnectOtherRoom(mervo::MERVOAVError errCode, const char* errMsg) override;
  void onSwitchRoom(mervo::MERVOAVError errCode, const char* errMsg) override;
  void onRoomUniqueId(const char* uniqueId) override;
  void onRemoteUserEnterRoom(const char* userId, const char* userData) override;
  void onRemoteUserLeaveRoom(const char* userId, int32_t reason) override;
  void onUserVideoAvailable(const char* userId, bool available) override;
  void onUserSubStreamAvailable(const char* userId, bool available) override;
  void onUserAudioAvailable(const char* userId, mervo::MERVOAudioStreamType type, bool available) override;
  void onFirstVideoFrame(const char* userId, mervo::MERVOVideoStreamType streamType, int32_t width,
                         int32_t height) override;
  void onFirstAudioFrame(const char* userId, mervo::MERVOAudioStreamType type) override;
  void onSendFirstLocalVideoFrame(mervo::MERVOVideoStreamType streamType) override;
  void onSendFirstLocalAudioFrame() override;
  void onSendFirstLocalScreenAudioFrame() override;
  void onNetQuality(mervo::MERVOQualityInfo localQuality, const mervo::MERVOQualityInfo* remoteQuality,
                    uint32_t remoteQualityCount) override;
  void onStatistics(const mervo::MERVOStatistics& statistics) override;
  void onStreamStatistics(const mervo::MERVOStreamStatistics& statistics) override;
  void onConnectionLost() override;
  void onTryToReconnect() override;
  void onConnectionRecovery() override;
  void onSpeedTest() override;
  void onMediaConnectionLost() override;
  void onMediaTryToReconnect() override;
  void onMediaConnectionRecovery() override;
  void onPubVideoMediaFirstConnected(int32_t streamType) override;
  void onPubAudioMediaFirstConnected() override;
  void onPubScreenAudioMediaFirstConnected() override;
  void onRemoteUserAudioStreamEncoder(std::string userId, int32_t streamType, int32_t codecType) override;
  void onRemoteUserVideoStreamEncoder(std::string userId, int32_t streamType, int32_t codecType) override;
  void onCameraDidReady() override;
  void onMicDidReady() override;
  void onUserVolumes(const mervo::MERVOVolumeInfoExt* userVolumes, uint32_t userVolumesCount,
                     uint32_t totalVolume) override;
  void onDeviceChange(const char* deviceId, int32_t type, mervo::MERVODeviceState state) override;
  void onDefaultDeviceChange(const char* previousDeviceId, const char* currentDeviceId, int32_t type) override;
  void onTestMicVolume(uint32_t volume) override;
  void onTestSpeakerVolume(uint32_t volume) override;
  void onAudioDeviceCaptureVolumeChanged(uint32_t volume, bool muted) override;
  void onReservedEvent() override;
  void onRecvCustomCmdMsg() override;
  void onMissCustomCmdMsg() override;
  void onRecvSEIMsg() override;
  void onStartPublishing() override;
  void onStopPublishing() override;
  void onStartPublishCDNStream() override;
  void onStopPublishCDNStream() override;
  void onSetMixTranscodingConfig() override;
  void onScreenCaptureStarted() override;
  void onScreenCapturePaused(int32_t reason) override;
  void onScreenCaptureResumed(int32_t reason) override;
  void onScreenCaptureStoped(int32_t reason) override;
  void onRemoteScreenCapturePaused(const char* userId) override;
  void onRemoteScreenCaptureResumed(const char* userId) override;
  void onSnapshotComplete() override;

  void onLog(const char* log, int32_t level, const char* category) override;

  // Local recording.
  void onLocalRecordError(int32_t errCode, const char* errMsg) override;
  void onLocalRecordStarted(const char* filePath) override;

 private:
  void emit(const char* name, nlohmann::json args = nlohmann::json::object());

  LineWriter& out_;
  CallbackLog& log_;
};

}  // namespace sdkclient
