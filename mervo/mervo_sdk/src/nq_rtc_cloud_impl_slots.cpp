// The public operations that follow the dispatch rule, and those that run on
// the caller's thread. Bodies left empty are filled with their operations.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_device_manager_impl.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_dispatch.h"

namespace mervo {

using Self = NqRTCCloudImpl;

// ---- Room, role and receive modes.

void Self::exitRoom() {
  // Read by the preparation of an entry, which holds the loop meanwhile.
  m_exitRequested.store(true);
  // Must stay after the store: dispatched first, the exit step could start while the flag still
  // reads false.
  dispatch("exitRoom", &Self::exitRoomInLoop);
}
// The pattern for the forwarders below: the operation's name, the member that does the work, then
// the arguments in that member's parameter order. The name and the member must be changed
// together, since the text is not checked against the pointer.
void Self::switchRole(MERVORoleType role) { dispatch("switchRole", &Self::switchRoleInLoop, role); }
void Self::reserved1() {}
void Self::reserved2() {}
void Self::setDefaultStreamRecvMode(bool autoRecvAudio, bool autoRecvVideo) {
  dispatch("setDefaultStreamRecvMode", &Self::setDefaultStreamRecvModeInLoop, autoRecvAudio, autoRecvVideo);
}

// ---- Local and remote video.

void Self::muteLocalVideo(bool mute) { dispatch("muteLocalVideo", &Self::muteLocalVideoInLoop, mute); }
// The user id is handed to dispatch as given; this layer neither tests it for null nor looks the
// user up.
void Self::muteRemoteVideoStream(const char* userId, bool mute) {
  dispatch("muteRemoteVideoStream", &Self::muteRemoteVideoStreamInLoop, userId, mute);
}
void Self::muteAllRemoteVideoStreams(bool mute) {
  dispatch("muteAllRemoteVideoStreams", &Self::muteAllRemoteVideoStreamsInLoop, mute);
}
void Self::setNetworkQosParam(const MERVONetworkQosParam& params) {
  dispatch("setNetworkQosParam", &Self::setNetworkQosParamInLoop, params);
}
void Self::setLocalRenderParams(const MERVORenderParams& params) {
  dispatch("setLocalRenderParams", &Self::setLocalRenderParamsInLoop, params);
}
void Self::setVideoEncoderRotation(MERVOVideoRotation rotation) {
  dispatch("setVideoEncoderRotation", &Self::setVideoEncoderRotationInLoop, rotation);
}
void Self::setVideoEncoderMirror(bool mirror) {
  dispatch("setVideoEncoderMirror", &Self::setVideoEncoderMirrorInLoop, mirror);
}
// User id and stream type together select the picture that the parameters apply to, so both travel
// with them to the step.
void Self::setRemoteRenderParams(const char* userId, MERVOVideoStreamType streamType,
                                 const MERVORenderParams& params) {
  dispatch("setRemoteRenderParams", &Self::setRemoteRenderParamsInLoop, userId, streamType, params);
}
// The encoder parameters are passed on even when enable is false; what they mean in that case is
// left to the step. The middle stream below works the same way.
void Self::enableSmallVideoStream(bool enable, const MERVOVideoEncParamExt& params) {
  dispatch("enableSmallVideoStream", &Self::enableSmallVideoStreamInLoop, enable, params);
}
void Self::enableMiddleVideoStream(bool enable, const MERVOVideoEncParamExt& params) {
  dispatch("enableMiddleVideoStream", &Self::enableMiddleVideoStreamInLoop, enable, params);
}
void Self::setRemoteVideoStreamType(const char* userId, MERVOVideoStreamType streamType) {
  dispatch("setRemoteVideoStreamType", &Self::setRemoteVideoStreamTypeInLoop, userId, streamType);
}
void Self::reserved3() {}

// ---- Local and remote audio.

void Self::startLocalAudio(MERVOAudioQuality quality) {
  dispatch("startLocalAudio", &Self::startLocalAudioInLoop, quality);
}
void Self::stopLocalAudio() { dispatch("stopLocalAudio", &Self::stopLocalAudioInLoop); }
void Self::muteLocalAudio(bool mute) { dispatch("muteLocalAudio", &Self::muteLocalAudioInLoop, mute); }
void Self::muteRemoteAudio(const char* userId, MERVOAudioStreamType streamType, bool mute) {
  dispatch("muteRemoteAudio", &Self::muteRemoteAudioInLoop, userId, streamType, mute);
}
void Self::muteAllRemoteAudio(bool mute) { dispatch("muteAllRemoteAudio", &Self::muteAllRemoteAudioInLoop, mute); }
// No range is enforced here, nor in the capture and playout setters below: the step receives the
// number exactly as the caller gave it.
void Self::setRemoteAudioVolume(const char* userId, int32_t volume) {
  dispatch("setRemoteAudioVolume", &Self::setRemoteAudioVolumeInLoop, userId, volume);
}
void Self::setAudioCaptureVolume(int32_t volume) {
  dispatch("setAudioCaptureVolume", &Self::setAudioCaptureVolumeInLoop, volume);
}
// A getter needs a result for its caller, so it goes through runVolumeGetter instead of dispatch.
// The step and the member passed with it form a pair: capture with m_captureVolume here, playout
// with m_playoutVolume below. Crossing them would still compile if both members share a type.
int32_t Self::getAudioCaptureVolume() {
  return runVolumeGetter("getAudioCaptureVolume", &Self::getAudioCaptureVolumeInLoop, m_captureVolume);
}
void Self::setAudioPlayoutVolume(int32_t volume) {
  dispatch("setAudioPlayoutVolume", &Self::setAudioPlayoutVolumeInLoop, volume);
}
int32_t Self::getAudioPlayoutVolume() {
  return runVolumeGetter("getAudioPlayoutVolume", &Self::getAudioPlayoutVolumeInLoop, m_playoutVolume);
}
// The interval, in milliseconds, is forwarded unchanged, zero included; no minimum is applied at
// this level.
void Self::enableAudioVolumeEvaluation(uint32_t intervalMs) {
  dispatch("enableAudioVolumeEvaluation", &Self::enableAudioVolumeEvaluationInLoop, intervalMs);
}
void Self::setAudioEncoderParam(const MERVOAudioEncParamExt& params) {
  dispatch("setAudioEncoderParam", &Self::setAudioEncoderParamInLoop, params);
}
void Self::enableAudioCaptureVolumeAutoChange(bool enable) {
  dispatch("enableAudioCaptureVolumeAutoChange", &Self::enableAudioCaptureVolumeAutoChangeInLoop, enable);
}
// The type is tested on the caller's thread, before anything is dispatched. Any type but the
// microphone ends with a warning in the log, and the caller gets no other sign since nothing is
// returned. Through this path the step therefore sees MERVOAudioType_MIC only.
void Self::changeApmConfig(MERVOAudioType type, const MERVOAudioProcessConfigExt& config) {
  if (type != MERVOAudioType_MIC) {
    MERVO_LOG_WARN("Now not support non-mic apm config");
    return;
  }
  dispatch("changeApmConfig", &Self::changeApmConfigInLoop, type, config);
}

// ---- Service getters and unsupported effects, on the caller's thread.

NqDeviceManager* Self::getDeviceManager() { return m_deviceManager.get(); }
// The style is ignored and no step is handed to the loop. The call only writes its log line,
// between a dispatchIn and a dispatchOut that carry the same name; an early return added between
// them would leave the pair unbalanced.
void Self::setBeautyStyle(int32_t /*style*/) {
  dispatchIn("setBeautyStyle");
  MERVO_LOG_INFO("setBeautyStyle now not support");
  dispatchOut("setBeautyStyle");
}
// Same shape as setBeautyStyle: the level has no effect, and the in and out calls must keep
// matching names.
void Self::setDenosie(int32_t /*level*/) {
  dispatchIn("setDenosie");
  MERVO_LOG_INFO("setDenosie now not support");
  dispatchOut("setDenosie");
}

// ---- Screen sharing: nq_rtc_cloud_impl_screen.cpp; the system audio is
// nq_rtc_cloud_impl_audio_frame.cpp's.
// ---- Audio frame callbacks: nq_rtc_cloud_impl_audio_frame.cpp.
// ---- Local recording: nq_rtc_cloud_impl_record.cpp.

}  // namespace mervo
