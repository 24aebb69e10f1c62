#pragma once

// The application's receiver of every SDK event. Derive from it, override
// what you need and register the object with NqRTCCloud::addCallback; every
// operation has an empty default body, so the others are ignored.
//
// Calls come on the callback thread "api_cb", one at a time, in the order
// the events were raised; onNetQuality, onStatistics and onStreamStatistics
// come on the statistics thread instead, and onRemoteScreenCaptureResumed on
// the SDK's message loop thread. Every call of one event goes to all
// registered objects in registration order under the registry's lock: an
// operation may add or remove callbacks itself, but must not wait for
// another thread that is adding or removing one.
//
// Texts and records are valid only during the call; copy what you keep. Only
// onFirstVideoFrame passes an empty user id as null.

#include <cstdint>
#include <string>

#include "mervo/mervo_sdk/include/nq_rtc_types.h"

namespace mervo {

// A public error code: 0 success, negative a failure.
using MERVOAVError = int32_t;

// One user's volume in onUserVolumes.
struct MERVOVolumeInfoExt {
  const char* userId = nullptr;
  uint32_t volume = 0;
};

// One user's network quality: 1 to 6 as the room rates the link, 0 unknown.
struct MERVOQualityInfo {
  const char* userId = nullptr;  // null for the local user
  uint32_t quality = 0;
};

// The periodic statistics report. Only loss (percent, truncated) and rtt (ms)
// are filled; the rest stays 0 and both arrays empty.
struct MERVOStatistics {
  uint32_t loss = 0;
  uint32_t downLoss = 0;
  uint32_t appCpu = 0;
  uint32_t systemCpu = 0;
  uint32_t rtt = 0;
  uint32_t receivedBytes = 0;
  uint32_t sentBytes = 0;
  const void* localArray = nullptr;
  uint32_t localArraySize = 0;
  const void* remoteArray = nullptr;
  uint32_t remoteArraySize = 0;
};

// One audio stream in MERVOStreamStatistics.
struct MERVOAudioStatistics {
  const char* userId = nullptr;  // null when absent
  int32_t rtt = 0;               // ms
  int32_t loss = 0;              // percent
  int32_t reserved = 0;          // always 0
  int32_t value = 0;
};

// One video stream in MERVOStreamStatistics.
struct MERVOVideoStatistics {
  const char* userId = nullptr;  // null when absent
  int32_t rtt = 0;               // ms
  int32_t loss = 0;              // percent
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  int32_t value = 0;
};

// Statistics per stream: the local streams one by one, then the remote
// streams as arrays with their counts. Everything points into the SDK's
// store, refilled before each report.
struct MERVOStreamStatistics {
  const MERVOAudioStatistics* localMicAudio = nullptr;
  const MERVOAudioStatistics* localScreenAudio = nullptr;
  const MERVOVideoStatistics* localCameraVideo = nullptr;
  const MERVOVideoStatistics* localCameraSecondVideo = nullptr;
  const MERVOVideoStatistics* localCameraThirdVideo = nullptr;
  const MERVOVideoStatistics* localScreenVideo = nullptr;
  const MERVOAudioStatistics* remoteMicAudio = nullptr;
  uint32_t remoteMicAudioCount = 0;
  const MERVOAudioStatistics* remoteScreenAudio = nullptr;
  uint32_t remoteScreenAudioCount = 0;
  const MERVOVideoStatistics* remoteCameraVideo = nullptr;
  uint32_t remoteCameraVideoCount = 0;
  const MERVOVideoStatistics* remoteScreenVideo = nullptr;
  uint32_t remoteScreenVideoCount = 0;
};

class NqRTCCloudCallback {
 public:
  // The SDK never deletes a registered object.
  virtual ~NqRTCCloudCallback() = default;

  // extraInfo is passed through; null for the SDK's own errors.
  virtual void onError(MERVOAVError /*errCode*/, const char* /*errMsg*/, void* /*extraInfo*/) {}
  virtual void onWarning(int32_t /*warningCode*/, const char* /*warningMsg*/, void* /*extraInfo*/) {}
  // 0 or more on success, a negative error code on failure.
  virtual void onEnterRoom(int32_t /*result*/) {}
  // 0 exitRoom was called, 1 removed by the server, 2 room dissolved,
  // 3 the same user logged in elsewhere.
  virtual void onExitRoom(int32_t /*reason*/) {}
  virtual void onSwitchRole(MERVOAVError /*errCode*/, const char* /*errMsg*/) {}
  virtual void onConnectOtherRoom(const char* /*userId*/, MERVOAVError /*errCode*/, const char* /*errMsg*/) {}
  virtual void onDisconnectOtherRoom(MERVOAVError /*errCode*/, const char* /*errMsg*/) {}
  virtual void onSwitchRoom(MERVOAVError /*errCode*/, const char* /*errMsg*/) {}
  virtual void onRoomUniqueId(const char* /*uniqueId*/) {}
  // userData: the user's data as compact JSON.
  virtual void onRemoteUserEnterRoom(const char* /*userId*/, const char* /*userData*/) {}
  // 0 left, 1 timed out, 2 removed, 3 displaced by a second login, 4 room dissolved.
  virtual void onRemoteUserLeaveRoom(const char* /*userId*/, int32_t /*reason*/) {}
  virtual void onUserVideoAvailable(const char* /*userId*/, bool /*available*/) {}
  virtual void onUserSubStreamAvailable(const char* /*userId*/, bool /*available*/) {}
  virtual void onUserAudioAvailable(const char* /*userId*/, MERVOAudioStreamType /*type*/, bool /*available*/) {}
  virtual void onFirstVideoFrame(const char* /*userId*/, MERVOVideoStreamType /*streamType*/, int32_t /*width*/, int32_t /*height*/) {}
  virtual void onFirstAudioFrame(const char* /*userId*/, MERVOAudioStreamType /*type*/) {}
  virtual void onSendFirstLocalVideoFrame(MERVOVideoStreamType /*streamType*/) {}
  virtual void onSendFirstLocalAudioFrame() {}
  virtual void onSendFirstLocalScreenAudioFrame() {}
  virtual void onNetQuality(MERVOQualityInfo /*localQuality*/, const MERVOQualityInfo* /*remoteQuality*/,
                            uint32_t /*remoteQualityCount*/) {}
  virtual void onStatistics(const MERVOStatistics& /*statistics*/) {}
  virtual void onStreamStatistics(const MERVOStreamStatistics& /*statistics*/) {}
  virtual void onConnectionLost() {}
  virtual void onTryToReconnect() {}
  virtual void onConnectionRecovery() {}
  virtual void onSpeedTest() {}
  virtual void onMediaConnectionLost() {}
  virtual void onMediaTryToReconnect() {}
  virtual void onMediaConnectionRecovery() {}
  // The first media connection of a local publication: the camera (1) or
  // the screen share (3), the microphone, the screen-share audio.
  virtual void onPubVideoMediaFirstConnected(int32_t /*streamType*/) {}
  virtual void onPubAudioMediaFirstConnected() {}
  virtual void onPubScreenAudioMediaFirstConnected() {}
  // streamType 1 microphone, 3 screen-share audio; codecType 0 to 4.
  virtual void onRemoteUserAudioStreamEncoder(std::string /*userId*/, int32_t /*streamType*/, int32_t /*codecType*/) {}
  // streamType 0 camera, 2 screen share; codecType 0 to 3.
  virtual void onRemoteUserVideoStreamEncoder(std::string /*userId*/, int32_t /*streamType*/, int32_t /*codecType*/) {}
  virtual void onCameraDidReady() {}
  virtual void onMicDidReady() {}
  virtual void onUserVolumes(const MERVOVolumeInfoExt* /*userVolumes*/, uint32_t /*userVolumesCount*/, uint32_t /*totalVolume*/) {}
  // type: kMervoDeviceTypeMicrophone, ...Speaker or ...Camera.
  virtual void onDeviceChange(const char* /*deviceId*/, int32_t /*type*/, MERVODeviceState /*state*/) {}
  virtual void onDefaultDeviceChange(const char* /*previousDeviceId*/, const char* /*currentDeviceId*/, int32_t /*type*/) {}
  virtual void onTestMicVolume(uint32_t /*volume*/) {}
  virtual void onTestSpeakerVolume(uint32_t /*volume*/) {}
  virtual void onAudioDeviceCaptureVolumeChanged(uint32_t /*volume*/, bool /*muted*/) {}
  virtual void onReservedEvent() {}
  virtual void onRecvCustomCmdMsg() {}
  virtual void onMissCustomCmdMsg() {}
  virtual void onRecvSEIMsg() {}
  virtual void onStartPublishing() {}
  virtual void onStopPublishing() {}
  virtual void onStartPublishCDNStream() {}
  virtual void onStopPublishCDNStream() {}
  virtual void onSetMixTranscodingConfig() {}
  virtual void onScreenCaptureStarted() {}
  virtual void onScreenCapturePaused(int32_t /*reason*/) {}
  virtual void onScreenCaptureResumed(int32_t /*reason*/) {}
  virtual void onScreenCaptureStoped(int32_t /*reason*/) {}
  virtual void onRemoteScreenCapturePaused(const char* /*userId*/) {}
  virtual void onRemoteScreenCaptureResumed(const char* /*userId*/) {}
  virtual void onSnapshotComplete() {}
};

}  // namespace mervo
