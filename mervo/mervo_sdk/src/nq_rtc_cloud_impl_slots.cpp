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
  dispatch("exitRoom", &Self::exitRoomInLoop);
}
void Self::switchRole(MERVORoleType role) { dispatch("switchRole", &Self::switchRoleInLoop, role); }
void Self::reserved1() {}
void Self::reserved2() {}
void Self::setDefaultStreamRecvMode(bool autoRecvAudio, bool autoRecvVideo) {
  dispatch("setDefaultStreamRecvMode", &Self::setDefaultStreamRecvModeInLoop, autoRecvAudio, autoRecvVideo);
}

// ---- Local and remote video.

void Self::muteLocalVideo(bool mute) { dispatch("muteLocalVideo", &Self::muteLocalVideoInLoop, mute); }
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
void Self::setRemoteRenderParams(const char* userId, MERVOVideoStreamType streamType,
                                 const MERVORenderParams& params) {
  dispatch("setRemoteRenderParams", &Self::setRemoteRenderParamsInLoop, userId, streamType, params);
}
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
void Self::setRemoteAudioVolume(const char* userId, int32_t volume) {
  dispatch("setRemoteAudioVolume", &Self::setRemoteAudioVolumeInLoop, userId, volume);
}
void Self::setAudioCaptureVolume(int32_t volume) {
  dispatch("setAudioCaptureVolume", &Self::setAudioCaptureVolumeInLoop, volume);
}
int32_t Self::getAudioCaptureVolume() {
  return runVolumeGetter("getAudioCaptureVolume", &Self::getAudioCaptureVolumeInLoop, m_captureVolume);
}
void Self::setAudioPlayoutVolume(int32_t volume) {
  dispatch("setAudioPlayoutVolume", &Self::setAudioPlayoutVolumeInLoop, volume);
}
int32_t Self::getAudioPlayoutVolume() {
  return runVolumeGetter("getAudioPlayoutVolume", &Self::getAudioPlayoutVolumeInLoop, m_playoutVolume);
}
void Self::enableAudioVolumeEvaluation(uint32_t intervalMs) {
  dispatch("enableAudioVolumeEvaluation", &Self::enableAudioVolumeEvaluationInLoop, intervalMs);
}
void Self::setAudioEncoderParam(const MERVOAudioEncParamExt& params) {
  dispatch("setAudioEncoderParam", &Self::setAudioEncoderParamInLoop, params);
}
void Self::enableAudioCaptureVolumeAutoChange(bool enable) {
  dispatch("enableAudioCaptureVolumeAutoChange", &Self::enableAudioCaptureVolumeAutoChangeInLoop, enable);
}
void Self::changeApmConfig(MERVOAudioType type, const MERVOAudioProcessConfigExt& config) {
  if (type != MERVOAudioType_MIC) {
    MERVO_LOG_WARN("Now not support non-mic apm config");
    return;
  }
  dispatch("changeApmConfig", &Self::changeApmConfigInLoop, type, config);
}

// ---- Service getters and unsupported effects, on the caller's thread.

NqDeviceManager* Self::getDeviceManager() { return m_deviceManager.get(); }
NqRTCAudioEffectManager* Self::getAudioEffectManager() { return m_audioEffectManager; }
void Self::setBeautyStyle(int32_t /*style*/) {
  dispatchIn("setBeautyStyle");
  MERVO_LOG_INFO("setBeautyStyle now not support");
  dispatchOut("setBeautyStyle");
}
void Self::setDenosie(int32_t /*level*/) {
  dispatchIn("setDenosie");
  MERVO_LOG_INFO("setDenosie now not support");
  dispatchOut("setDenosie");
}

// ---- System audio and screen sharing.

void Self::startSystemAudioLoopback() {
  dispatch("startSystemAudioLoopback", &Self::startSystemAudioLoopbackInLoop);
}
void Self::stopSystemAudioLoopback() { dispatch("stopSystemAudioLoopback", &Self::stopSystemAudioLoopbackInLoop); }
void Self::setSystemAudioLoopbackVolume(uint32_t volume) {
  dispatch("setSystemAudioLoopbackVolume", &Self::setSystemAudioLoopbackVolumeInLoop, volume);
}
void Self::muteLocalScreenAudio(bool mute) {
  dispatch("muteLocalScreenAudio", &Self::muteLocalScreenAudioInLoop, mute);
}
void Self::startScreenCapture(void* view, MERVOVideoStreamType streamType, const MERVOVideoEncParamExt* params) {
  dispatch("startScreenCapture", &Self::startScreenCaptureInLoop, view, streamType, params);
}
void Self::stopScreenCapture() { dispatch("stopScreenCapture", &Self::stopScreenCaptureInLoop); }
void Self::pauseScreenCapture() { dispatch("pauseScreenCapture", &Self::pauseScreenCaptureInLoop); }
void Self::muteScreenCapture(bool mute) { dispatch("muteScreenCapture", &Self::muteScreenCaptureInLoop, mute); }
void Self::resumeScreenCapture() { dispatch("resumeScreenCapture", &Self::resumeScreenCaptureInLoop); }
// The source list and the excluded windows are the caller's thread's.
NqRTCScreenCaptureSourceList* Self::getScreenCaptureSources(const SIZE& /*thumbSize*/, const SIZE& /*iconSize*/) {
  return nullptr;
}
void Self::selectScreenCaptureTarget(const MERVOScreenCaptureSourceInfo& source, const RECT& captureRect,
                                     const MERVOScreenCaptureProperty& property) {
  dispatch("selectScreenCaptureTarget", &Self::selectScreenCaptureTargetInLoop, source, captureRect, property);
}
void Self::setSubStreamEncoderParam(const MERVOVideoEncParamExt& params) {
  dispatch("setSubStreamEncoderParam", &Self::setSubStreamEncoderParamInLoop, params);
}
void Self::setSubStreamMixVolume(uint32_t volume) {
  dispatch("setSubStreamMixVolume", &Self::setSubStreamMixVolumeInLoop, volume);
}
void Self::addExcludedShareWindow(int64_t /*windowId*/) {}
void Self::removeExcludedShareWindow(int64_t /*windowId*/) {}
void Self::removeAllExcludedShareWindow() {}

int32_t Self::setAudioFrameCallback(NqRTCAudioFrameCallback* callback) {
  dispatch("setAudioFrameCallback", &Self::setAudioFrameCallbackInLoop, callback);
  return 0;
}
int32_t Self::setLocalMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                            const MERVOAudioFrameFormat* format) {
  dispatch("setLocalMicAudioFrameCallback", &Self::setLocalMicAudioFrameCallbackInLoop, callback, format);
  return 0;
}
int32_t Self::setLocalScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                               const MERVOAudioFrameFormat* format) {
  dispatch("setLocalScreenAudioFrameCallback", &Self::setLocalScreenAudioFrameCallbackInLoop, callback, format);
  return 0;
}
int32_t Self::setRemoteMixAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                             const MERVOAudioFrameFormat* format) {
  dispatch("setRemoteMixAudioFrameCallback", &Self::setRemoteMixAudioFrameCallbackInLoop, callback, format);
  return 0;
}
int32_t Self::setRemoteUserAudioFrameCallback(const char* userId, MERVOAudioType audioType,
                                              NqRTCAudioFramePlayCallback* callback,
                                              const MERVOAudioFrameFormat* format) {
  dispatch("setRemoteUserAudioFrameCallback", &Self::setRemoteUserAudioFrameCallbackInLoop, userId, audioType,
           callback, format);
  return 0;
}
int32_t Self::setLocalPreProcessedMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                        const MERVOAudioFrameFormat* format) {
  dispatch("setLocalPreProcessedMicAudioFrameCallback", &Self::setLocalPreProcessedMicAudioFrameCallbackInLoop,
           callback, format);
  return 0;
}
int32_t Self::setLocalPreProcessedScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                           const MERVOAudioFrameFormat* format) {
  dispatch("setLocalPreProcessedScreenAudioFrameCallback", &Self::setLocalPreProcessedScreenAudioFrameCallbackInLoop,
           callback, format);
  return 0;
}

// ---- Local recording: nq_rtc_cloud_impl_record.cpp.

// ---- Bodies on "MsgFuncThread", filled with their operations.

void Self::startSystemAudioLoopbackInLoop() {}
void Self::stopSystemAudioLoopbackInLoop() {}
void Self::setSystemAudioLoopbackVolumeInLoop(uint32_t /*volume*/) {}
void Self::muteLocalScreenAudioInLoop(bool /*mute*/) {}
void Self::startScreenCaptureInLoop(void* /*view*/, MERVOVideoStreamType /*streamType*/,
                                    const MERVOVideoEncParamExt* /*params*/) {}
void Self::stopScreenCaptureInLoop() {}
void Self::pauseScreenCaptureInLoop() {}
void Self::muteScreenCaptureInLoop(bool /*mute*/) {}
void Self::resumeScreenCaptureInLoop() {}
void Self::selectScreenCaptureTargetInLoop(const MERVOScreenCaptureSourceInfo& /*source*/, const RECT& /*captureRect*/,
                                           const MERVOScreenCaptureProperty& /*property*/) {}
void Self::setSubStreamEncoderParamInLoop(const MERVOVideoEncParamExt& /*params*/) {}
void Self::setSubStreamMixVolumeInLoop(uint32_t /*volume*/) {}
void Self::setAudioFrameCallbackInLoop(NqRTCAudioFrameCallback* /*callback*/) {}
void Self::setLocalMicAudioFrameCallbackInLoop(NqRTCAudioFramePlayCallback* /*callback*/,
                                               const MERVOAudioFrameFormat* /*format*/) {}
void Self::setLocalScreenAudioFrameCallbackInLoop(NqRTCAudioFramePlayCallback* /*callback*/,
                                                  const MERVOAudioFrameFormat* /*format*/) {}
void Self::setRemoteMixAudioFrameCallbackInLoop(NqRTCAudioFramePlayCallback* /*callback*/,
                                                const MERVOAudioFrameFormat* /*format*/) {}
void Self::setRemoteUserAudioFrameCallbackInLoop(const char* /*userId*/, MERVOAudioType /*audioType*/,
                                                 NqRTCAudioFramePlayCallback* /*callback*/,
                                                 const MERVOAudioFrameFormat* /*format*/) {}
void Self::setLocalPreProcessedMicAudioFrameCallbackInLoop(NqRTCAudioFramePlayCallback* /*callback*/,
                                                           const MERVOAudioFrameFormat* /*format*/) {}
void Self::setLocalPreProcessedScreenAudioFrameCallbackInLoop(NqRTCAudioFramePlayCallback* /*callback*/,
                                                              const MERVOAudioFrameFormat* /*format*/) {}

}  // namespace mervo
