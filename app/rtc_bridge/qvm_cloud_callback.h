#pragma once

#include "nq_rtc_cloud_callback.h"
#include "nq_rtc_log_callback.h"

class QvMeetingManagerSdkEvents;

namespace mervo {

// The client's receiver of the SDK's events: writes a console line per event
// and hands the events the client keeps to the meeting manager, on the
// calling thread. Holds no state; made once and never destroyed, since the
// SDK keeps a plain pointer.
class QvMCloudCallback : public NqRTCCloudCallback {
 public:
  // The process-wide meeting manager.
  QvMCloudCallback();
  // For tests: another receiver of the forwarded calls.
  explicit QvMCloudCallback(QvMeetingManagerSdkEvents& target) : target_(&target) {}
  QvMCloudCallback(const QvMCloudCallback&) = delete;
  QvMCloudCallback& operator=(const QvMCloudCallback&) = delete;

  void onError(MERVOAVError errCode, const char* errMsg, void* extraInfo) override;
  void onWarning(int32_t warningCode, const char* warningMsg, void* extraInfo) override;
  void onEnterRoom(int32_t result) override;
  void onExitRoom(int32_t reason) override;
  void onSwitchRole(MERVOAVError errCode, const char* errMsg) override;
  void onConnectOtherRoom(const char* userId, MERVOAVError errCode, const char* errMsg) override;
  void onDisconnectOtherRoom(MERVOAVError errCode, const char* errMsg) override;
  void onSwitchRoom(MERVOAVError errCode, const char* errMsg) override;
  void onRoomUniqueId(const char* uniqueId) override;
  void onRemoteUserEnterRoom(const char* userId, const char* userData) override;
  void onRemoteUserLeaveRoom(const char* userId, int32_t reason) override;
  void onUserVideoAvailable(const char* userId, bool available) override;
  void onUserSubStreamAvailable(const char* userId, bool available) override;
  void onUserAudioAvailable(const char* userId, MERVOAudioStreamType type, bool available) override;
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType streamType, int32_t width, int32_t height) override;
  void onFirstAudioFrame(const char* userId, MERVOAudioStreamType type) override;
  void onSendFirstLocalVideoFrame(MERVOVideoStreamType streamType) override;
  void onSendFirstLocalAudioFrame() override;
  void onSendFirstLocalScreenAudioFrame() override {}
  void onNetQuality(MERVOQualityInfo localQuality, const MERVOQualityInfo* remoteQuality,
                    uint32_t remoteQualityCount) override;
  void onStatistics(const MERVOStatistics& /*statistics*/) override {}
  void onStreamStatistics(const MERVOStreamStatistics& /*statistics*/) override {}
  void onConnectionLost() override;
  void onTryToReconnect() override;
  void onConnectionRecovery() override;
  void onSpeedTest() override;
  void onMediaConnectionLost() override {}
  void onMediaTryToReconnect() override {}
  void onMediaConnectionRecovery() override {}
  void onPubVideoMediaFirstConnected(int32_t /*streamType*/) override {}
  void onPubAudioMediaFirstConnected() override {}
  void onPubScreenAudioMediaFirstConnected() override {}
  void onRemoteUserAudioStreamEncoder(std::string /*userId*/, int32_t /*streamType*/, int32_t /*codecType*/) override {}
  void onRemoteUserVideoStreamEncoder(std::string /*userId*/, int32_t /*streamType*/, int32_t /*codecType*/) override {}
  void onCameraDidReady() override;
  void onMicDidReady() override;
  void onUserVolumes(const MERVOVolumeInfoExt* userVolumes, uint32_t userVolumesCount, uint32_t totalVolume) override;
  void onDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override;
  void onDefaultDeviceChange(const char* /*previousDeviceId*/, const char* /*currentDeviceId*/, int32_t /*type*/) override {}
  void onTestMicVolume(uint32_t volume) override;
  void onTestSpeakerVolume(uint32_t volume) override;
  void onAudioDeviceCaptureVolumeChanged(uint32_t /*volume*/, bool /*muted*/) override {}
  void onReservedEvent() override {}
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

 private:
  QvMeetingManagerSdkEvents* target_;
};

// The SDK's log sink: the client keeps no SDK lines from here.
class QvMCloudLogCallback : public NqRTCLogCallback {
 public:
  void onLog(const char* /*log*/, int32_t /*level*/, const char* /*category*/) override {}
};

}  // namespace mervo
