#pragma once

// The one interface through which an application reaches the RTC SDK. Its
// virtual operations keep their order: an application built against this
// header reaches each one by its place in the table.
//
// Every operation can be called from any thread. Texts are zero-terminated
// UTF-8 that need to live only during the call (null counts as empty);
// records are copied before the call returns. Objects the application hands
// in stay the application's and must stay alive while registered; the device
// manager and the audio effect manager stay the SDK's, a share source list is
// freed with its release(), a sub-instance with destroySubInstance.

#include <cstdint>

#include "mervo/mervo_sdk/include/mervo_custom_signature.h"
#include "mervo/mervo_sdk/include/nq_device_manager.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_effect_manager.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/include/nq_rtc_log_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_params.h"
#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_property.h"
#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_source_list.h"
#include "mervo/mervo_sdk/include/nq_rtc_types.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame_process_callback.h"

namespace mervo {

class NqRTCCloud {
 public:
  virtual ~NqRTCCloud() = default;

  // Events reach a callback from the moment addCallback returns until
  // removeCallback has returned.
  virtual void addCallback(NqRTCCloudCallback* callback) = 0;
  virtual void removeCallback(NqRTCCloudCallback* callback) = 0;
  virtual void enterRoom(const MERVOParamsExt& params, MERVOAppScene scene) = 0;
  virtual void exitRoom() = 0;
  virtual void switchRole(MERVORoleType role) = 0;
  virtual void reserved1() = 0;
  virtual void reserved2() = 0;
  virtual void setDefaultStreamRecvMode(bool autoRecvAudio, bool autoRecvVideo) = 0;
  // A further instance with its own loops, callbacks and room; it shares the
  // process-wide media registry (devices, local sources and sinks), the log
  // pipeline and upload, and the signature cache (one signature callback per
  // room and user) with every other instance.
  virtual NqRTCCloud* createSubInstance() = 0;
  // Null is ignored.
  virtual void destroySubInstance(NqRTCCloud* instance) = 0;
  virtual void setCustomeSignatureCallback(MERVOCustomeSignatureCallback* callback) = 0;

  // View handles are the platform's native view objects.
  virtual void startLocalPreview(void* view) = 0;
  virtual void updateLocalView(void* view) = 0;
  virtual void stopLocalPreview() = 0;
  virtual void muteLocalVideo(bool mute) = 0;
  virtual void startRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view) = 0;
  virtual void updateRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view) = 0;
  virtual void stopRemoteView(const char* userId, MERVOVideoStreamType streamType) = 0;
  virtual void stopAllRemoteView() = 0;
  virtual void muteRemoteVideoStream(const char* userId, bool mute) = 0;
  virtual void muteAllRemoteVideoStreams(bool mute) = 0;
  virtual void setVideoEncoderParam(const MERVOVideoEncParamExt& params) = 0;
  virtual void setNetworkQosParam(const MERVONetworkQosParam& params) = 0;
  virtual void setLocalRenderParams(const MERVORenderParams& params) = 0;
  virtual void setVideoEncoderRotation(MERVOVideoRotation rotation) = 0;
  virtual void setVideoEncoderMirror(bool mirror) = 0;
  virtual void setRemoteRenderParams(const char* userId, MERVOVideoStreamType streamType,
                                     const MERVORenderParams& params) = 0;
  virtual void enableSmallVideoStream(bool enable, const MERVOVideoEncParamExt& params) = 0;
  virtual void enableMiddleVideoStream(bool enable, const MERVOVideoEncParamExt& params) = 0;
  virtual void setRemoteVideoStreamType(const char* userId, MERVOVideoStreamType streamType) = 0;
  virtual void reserved3() = 0;

  virtual void startLocalAudio(MERVOAudioQuality quality) = 0;
  virtual void stopLocalAudio() = 0;
  virtual void muteLocalAudio(bool mute) = 0;
  virtual void muteRemoteAudio(const char* userId, MERVOAudioStreamType streamType, bool mute) = 0;
  virtual void muteAllRemoteAudio(bool mute) = 0;
  // Volumes run from 0 to 150; 100 leaves the sound unchanged.
  virtual void setRemoteAudioVolume(const char* userId, int32_t volume) = 0;
  virtual void setAudioCaptureVolume(int32_t volume) = 0;
  virtual int32_t getAudioCaptureVolume() = 0;
  virtual void setAudioPlayoutVolume(int32_t volume) = 0;
  virtual int32_t getAudioPlayoutVolume() = 0;
  // Volume reports to the callbacks every interval ms; 0 stops them.
  virtual void enableAudioVolumeEvaluation(uint32_t intervalMs) = 0;
  virtual void setAudioEncoderParam(const MERVOAudioEncParamExt& params) = 0;
  virtual void enableAudioCaptureVolumeAutoChange(bool enable) = 0;
  virtual void changeApmConfig(MERVOAudioType type, const MERVOAudioProcessConfigExt& config) = 0;
  virtual NqDeviceManager* getDeviceManager() = 0;
  // Not supported; they only log so.
  virtual void setBeautyStyle(int32_t style) = 0;
  virtual void setDenosie(int32_t level) = 0;
  virtual void enableRemoteScreenWatermark(bool enable, const char* text) = 0;
  virtual NqRTCAudioEffectManager* getAudioEffectManager() = 0;

  virtual void startSystemAudioLoopback() = 0;
  virtual void stopSystemAudioLoopback() = 0;
  virtual void setSystemAudioLoopbackVolume(uint32_t volume) = 0;
  virtual void muteLocalScreenAudio(bool mute) = 0;
  // params may be null.
  virtual void startScreenCapture(void* view, MERVOVideoStreamType streamType, const MERVOVideoEncParamExt* params) = 0;
  virtual void stopScreenCapture() = 0;
  virtual void pauseScreenCapture() = 0;
  virtual void muteScreenCapture(bool mute) = 0;
  virtual void resumeScreenCapture() = 0;
  virtual NqRTCScreenCaptureSourceList* getScreenCaptureSources(const SIZE& thumbSize, const SIZE& iconSize) = 0;
  virtual void selectScreenCaptureTarget(const MERVOScreenCaptureSourceInfo& source, const RECT& captureRect,
                                         const MERVOScreenCaptureProperty& property) = 0;
  virtual void setSubStreamEncoderParam(const MERVOVideoEncParamExt& params) = 0;
  virtual void setSubStreamMixVolume(uint32_t volume) = 0;
  // Window numbers of the window server.
  virtual void addExcludedShareWindow(int64_t windowId) = 0;
  virtual void removeExcludedShareWindow(int64_t windowId) = 0;
  virtual void removeAllExcludedShareWindow() = 0;

  virtual void enableCustomVideoCapture(bool enable) = 0;
  virtual void sendCustomVideoData(MERVOVideoFrame* frame) = 0;
  virtual void enableCustomAudioCapture(bool enable) = 0;
  virtual void sendCustomAudioData(MERVOAudioFrame* frame) = 0;
  // The same as the next overload with a format of no frame-rate limit.
  virtual int32_t setLocalVideoRenderCallback(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                              NqRTCVideoRenderCallback* callback) = 0;
  // A null format asks for I420 in memory, every frame.
  virtual int32_t setLocalVideoRenderCallback(const MERVOVideoRenderFormat* format,
                                              NqRTCVideoRenderCallback* callback) = 0;
  virtual int32_t setRemoteVideoRenderCallback(const char* userId, MERVOVideoPixelFormat pixelFormat,
                                               MERVOVideoBufferType bufferType, NqRTCVideoRenderCallback* callback) = 0;
  virtual int32_t setRemoteVideoRenderCallback(const char* userId, const MERVOVideoRenderFormat* format,
                                               NqRTCVideoRenderCallback* callback) = 0;
  // -1 while a per-kind audio frame callback is registered.
  virtual int32_t setAudioFrameCallback(NqRTCAudioFrameCallback* callback) = 0;
  virtual void enableCustomImageCapture(bool enable) = 0;
  // The application's processing of the camera pictures: 0, -1337 for a pixel
  // format other than BGRA32, -1338 for a buffer type other than MEMORY.
  virtual int32_t setCustomVideoCaptureFormat(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                              NqRTCVideoFrameProcessCallback* callback) = 0;
  // A null callback removes the receiver, a null format asks for the default
  // one. -1 while the combined audio frame callback is registered.
  virtual int32_t setLocalMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                const MERVOAudioFrameFormat* format) = 0;
  virtual int32_t setLocalScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                   const MERVOAudioFrameFormat* format) = 0;
  virtual int32_t setRemoteMixAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                 const MERVOAudioFrameFormat* format) = 0;
  // A null or empty user id stands for every user; audio type MIC or any
  // other value for the screen-share audio.
  virtual int32_t setRemoteUserAudioFrameCallback(const char* userId, MERVOAudioType audioType,
                                                  NqRTCAudioFramePlayCallback* callback,
                                                  const MERVOAudioFrameFormat* format) = 0;
  // The microphone after echo cancelling, noise suppression and gain control,
  // as sent; frames of kind kMERVOAudioFramePreProcessedMic.
  virtual int32_t setLocalPreProcessedMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                            const MERVOAudioFrameFormat* format) = 0;
  virtual int32_t setLocalPreProcessedScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                               const MERVOAudioFrameFormat* format) = 0;

  // Record type 4, the mixed recording of the room into one file, is the only one.
  virtual void initLocalRecord(int32_t recordType, const char* userId) = 0;
  virtual void destroyLocalRecord() = 0;
  virtual void setLocalRecordConfig(const MERVOLocalRecordConfig* config) = 0;
  virtual void startLocalRecord(const MERVOLocalRecordParams* params) = 0;
  virtual void updateLocalRecord(const MERVOLocalRecordParams* params) = 0;
  virtual void pauseLocalRecord() = 0;
  virtual void resumeLocalRecord() = 0;
  virtual void stopLocalRecord() = 0;
  virtual void setLocalRecordCallback(NqRTCLocalRecordCallback* callback) = 0;
  // A PNG shown for the user while he has no video.
  virtual void setLocalRecordPlaceHolder(const char* imagePath, const char* userId) = 0;

  // Owned by the SDK.
  virtual const char* getSDKVersion() = 0;
  virtual void setLogLevel(int32_t level) = 0;
  virtual void reserved4() = 0;
  virtual void setLogDirPath(const char* path) = 0;
  virtual void setLogCallback(NqRTCLogCallback* callback) = 0;
  // kind 1 remote audio, any other value remote video.
  virtual void setDecodeEnable(int32_t kind, bool enable) = 0;
  virtual void setParameters(const char* json) = 0;
  virtual void SetMediaEngineAudioRenderMute(bool mute) = 0;
};

}  // namespace mervo
