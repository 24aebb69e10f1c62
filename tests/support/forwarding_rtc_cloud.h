/*
 * Puts a pass-through layer between a caller and an existing RTC instance, so that a derived class
 * can catch a call on its way down. Control runs from the caller to the derived override, if there
 * is one, then to the forwarder here and on to the inner instance. Callbacks, managers and
 * sub-instances are handed through as bare pointers, so events and calls on those objects run
 * directly between the caller and the real SDK. The pointer to the inner instance is the single
 * piece of state: there is no lock, queue or cache, and a call returns when the inner one does.
 */
#pragma once

// The RTC interface over another instance: every operation goes on to it
// unchanged. A test program derives from it to watch the few calls it
// cares about while the real SDK does the work.

#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"

namespace testsupport {

// A derived override replaces the forwarding of that call, so it has to call the version here, or
// the same method on inner(), if the SDK is still to act. The override keyword on the forwarders
// turns a changed signature in the interface into a compile error; a new virtual method with a
// body of its own would compile without a forwarder and run on this object instead of the inner
// one.
class ForwardingRtcCloud : public mervo::NqRTCCloud {
 public:
  // The pointer is borrowed: it is stored without a null check and not deleted here, so the
  // instance must exist before the first call and outlive the last one.
  explicit ForwardingRtcCloud(mervo::NqRTCCloud* inner) : inner_(inner) {}
  ForwardingRtcCloud(const ForwardingRtcCloud&) = delete;
  ForwardingRtcCloud& operator=(const ForwardingRtcCloud&) = delete;

  // Calls made on this pointer go around the derived overrides, so a watcher that counts or
  // records calls does not see them.
  mervo::NqRTCCloud* inner() const { return inner_; }

  // The callback is registered with the inner instance itself, so its events arrive without
  // passing through this object. To watch events, a derived class has to override this and
  // register a callback of its own in between.
  void addCallback(mervo::NqRTCCloudCallback* callback) override { inner_->addCallback(callback); }
  // Takes the pointer that went to addCallback. An override that swaps the callback there has to
  // make the same swap here, or the inner instance is asked to remove one it was never given.
  void removeCallback(mervo::NqRTCCloudCallback* callback) override { inner_->removeCallback(callback); }
  // The params go on by reference, so the inner instance reads the caller's own object. An
  // override that wants other values has to fill in a changed copy and pass that down.
  void enterRoom(const mervo::MERVOParamsExt& params, mervo::MERVOAppScene scene) override {
    inner_->enterRoom(params, scene);
  }
  void exitRoom() override { inner_->exitRoom(); }
  void switchRole(mervo::MERVORoleType role) override { inner_->switchRole(role); }
  void reserved1() override { inner_->reserved1(); }
  void reserved2() override { inner_->reserved2(); }
  // Two flags of the same type, audio first: swapping them would still compile.
  void setDefaultStreamRecvMode(bool autoRecvAudio, bool autoRecvVideo) override {
    inner_->setDefaultStreamRecvMode(autoRecvAudio, autoRecvVideo);
  }
  // The sub-instance comes back as the inner instance made it, not wrapped. Calls on it are
  // therefore invisible to a derived class, unless that class overrides this method and returns a
  // forwarder around the result.
  mervo::NqRTCCloud* createSubInstance() override { return inner_->createSubInstance(); }
  // The pointer goes down as given, so it must be the one the inner instance returned. If
  // createSubInstance is overridden to return a wrapper, this has to be overridden too, to pass
  // the wrapper's inner() and dispose of the wrapper.
  void destroySubInstance(mervo::NqRTCCloud* instance) override { inner_->destroySubInstance(instance); }
  void setCustomeSignatureCallback(mervo::MERVOCustomeSignatureCallback* callback) override {
    inner_->setCustomeSignatureCallback(callback);
  }
  void startLocalPreview(void* view) override { inner_->startLocalPreview(view); }
  void updateLocalView(void* view) override { inner_->updateLocalView(view); }
  void stopLocalPreview() override { inner_->stopLocalPreview(); }
  void muteLocalVideo(bool mute) override { inner_->muteLocalVideo(mute); }
  // No table of users or views is kept here, so start, update and stop are not paired up: a stop
  // with no start before it still reaches the inner instance.
  void startRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType, void* view) override {
    inner_->startRemoteView(userId, streamType, view);
  }
  void updateRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType, void* view) override {
    inner_->updateRemoteView(userId, streamType, view);
  }
  void stopRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType) override {
    inner_->stopRemoteView(userId, streamType);
  }
  void stopAllRemoteView() override { inner_->stopAllRemoteView(); }
  void muteRemoteVideoStream(const char* userId, bool mute) override { inner_->muteRemoteVideoStream(userId, mute); }
  void muteAllRemoteVideoStreams(bool mute) override { inner_->muteAllRemoteVideoStreams(mute); }
  void setVideoEncoderParam(const mervo::MERVOVideoEncParamExt& params) override {
    inner_->setVideoEncoderParam(params);
  }
  void setNetworkQosParam(const mervo::MERVONetworkQosParam& params) override { inner_->setNetworkQosParam(params); }
  void setLocalRenderParams(const mervo::MERVORenderParams& params) override { inner_->setLocalRenderParams(params); }
  void setVideoEncoderRotation(mervo::MERVOVideoRotation rotation) override {
    inner_->setVideoEncoderRotation(rotation);
  }
  void setVideoEncoderMirror(bool mirror) override { inner_->setVideoEncoderMirror(mirror); }
  void setRemoteRenderParams(const char* userId, mervo::MERVOVideoStreamType streamType,
                             const mervo::MERVORenderParams& params) override {
    inner_->setRemoteRenderParams(userId, streamType, params);
  }
  // The params are a reference, so a caller needs a real object for them even when enable is
  // false.
  void enableSmallVideoStream(bool enable, const mervo::MERVOVideoEncParamExt& params) override {
    inner_->enableSmallVideoStream(enable, params);
  }
  void enableMiddleVideoStream(bool enable, const mervo::MERVOVideoEncParamExt& params) override {
    inner_->enableMiddleVideoStream(enable, params);
  }
  void setRemoteVideoStreamType(const char* userId, mervo::MERVOVideoStreamType streamType) override {
    inner_->setRemoteVideoStreamType(userId, streamType);
  }
  void reserved3() override { inner_->reserved3(); }
  void startLocalAudio(mervo::MERVOAudioQuality quality) override { inner_->startLocalAudio(quality); }
  void stopLocalAudio() override { inner_->stopLocalAudio(); }
  void muteLocalAudio(bool mute) override { inner_->muteLocalAudio(mute); }
  void muteRemoteAudio(const char* userId, mervo::MERVOAudioStreamType streamType, bool mute) override {
    inner_->muteRemoteAudio(userId, streamType, mute);
  }
  void muteAllRemoteAudio(bool mute) override { inner_->muteAllRemoteAudio(mute); }
  void setRemoteAudioVolume(const char* userId, int32_t volume) override {
    inner_->setRemoteAudioVolume(userId, volume);
  }
  // Nothing is clamped on the way: 150 goes down as 150 and -1 as -1, which leaves the range rules
  // to the inner instance.
  void setAudioCaptureVolume(int32_t volume) override { inner_->setAudioCaptureVolume(volume); }
  // Asked of the inner instance on each call and not remembered from the last set, so the answer
  // stays right when the volume was changed through inner().
  int32_t getAudioCaptureVolume() override { return inner_->getAudioCaptureVolume(); }
  void setAudioPlayoutVolume(int32_t volume) override { inner_->setAudioPlayoutVolume(volume); }
  int32_t getAudioPlayoutVolume() override { return inner_->getAudioPlayoutVolume(); }
  void enableAudioVolumeEvaluation(uint32_t intervalMs) override { inner_->enableAudioVolumeEvaluation(intervalMs); }
  void setAudioEncoderParam(const mervo::MERVOAudioEncParamExt& params) override {
    inner_->setAudioEncoderParam(params);
  }
  void enableAudioCaptureVolumeAutoChange(bool enable) override { inner_->enableAudioCaptureVolumeAutoChange(enable); }
  void changeApmConfig(mervo::MERVOAudioType type, const mervo::MERVOAudioProcessConfigExt& config) override {
    inner_->changeApmConfig(type, config);
  }
  // The manager belongs to the inner instance's side: what a test does with it afterwards does not
  // come back through this class.
  mervo::NqDeviceManager* getDeviceManager() override { return inner_->getDeviceManager(); }
  void setBeautyStyle(int32_t style) override { inner_->setBeautyStyle(style); }
  void setDenosie(int32_t level) override { inner_->setDenosie(level); }
  void enableRemoteScreenWatermark(bool enable, const char* text) override {
    inner_->enableRemoteScreenWatermark(enable, text);
  }
  ::NqRTCAudioEffectManager* getAudioEffectManager() override { return inner_->getAudioEffectManager(); }
  void startSystemAudioLoopback() override { inner_->startSystemAudioLoopback(); }
  void stopSystemAudioLoopback() override { inner_->stopSystemAudioLoopback(); }
  // Unsigned, where the capture and playout volumes are signed: a caller's int of -1 is converted
  // before it gets here and goes down as 4294967295.
  void setSystemAudioLoopbackVolume(uint32_t volume) override { inner_->setSystemAudioLoopbackVolume(volume); }
  void muteLocalScreenAudio(bool mute) override { inner_->muteLocalScreenAudio(mute); }
  void startScreenCapture(void* view, mervo::MERVOVideoStreamType streamType,
                          const mervo::MERVOVideoEncParamExt* params) override {
    inner_->startScreenCapture(view, streamType, params);
  }
  void stopScreenCapture() override { inner_->stopScreenCapture(); }
  void pauseScreenCapture() override { inner_->pauseScreenCapture(); }
  void muteScreenCapture(bool mute) override { inner_->muteScreenCapture(mute); }
  void resumeScreenCapture() override { inner_->resumeScreenCapture(); }
  // Two sizes of one type, thumbnail before icon, so a swap would compile. The list is returned as
  // the inner instance gave it, and nothing here keeps hold of it or releases it.
  mervo::NqRTCScreenCaptureSourceList* getScreenCaptureSources(const mervo::SIZE& thumbSize,
                                                               const mervo::SIZE& iconSize) override {
    return inner_->getScreenCaptureSources(thumbSize, iconSize);
  }
  void selectScreenCaptureTarget(const mervo::MERVOScreenCaptureSourceInfo& source, const mervo::RECT& captureRect,
                                 const mervo::MERVOScreenCaptureProperty& property) override {
    inner_->selectScreenCaptureTarget(source, captureRect, property);
  }
  void setSubStreamEncoderParam(const mervo::MERVOVideoEncParamExt& params) override {
    inner_->setSubStreamEncoderParam(params);
  }
  void setSubStreamMixVolume(uint32_t volume) override { inner_->setSubStreamMixVolume(volume); }
  void addExcludedShareWindow(int64_t windowId) override { inner_->addExcludedShareWindow(windowId); }
  void removeExcludedShareWindow(int64_t windowId) override { inner_->removeExcludedShareWindow(windowId); }
  void removeAllExcludedShareWindow() override { inner_->removeAllExcludedShareWindow(); }
  void enableCustomVideoCapture(bool enable) override { inner_->enableCustomVideoCapture(enable); }
  // The frame is not const, so the inner instance is free to write to the caller's struct. An
  // override that wants the frame as it was sent has to read it before forwarding.
  void sendCustomVideoData(mervo::MERVOVideoFrame* frame) override { inner_->sendCustomVideoData(frame); }
  void enableCustomAudioCapture(bool enable) override { inner_->enableCustomAudioCapture(enable); }
  void sendCustomAudioData(mervo::MERVOAudioFrame* frame) override { inner_->sendCustomAudioData(frame); }
  // One of two overloads. A derived class that overrides just one of them misses calls to the
  // other, and hides the other's name for callers that use the derived type directly.
  int32_t setLocalVideoRenderCallback(mervo::MERVOVideoPixelFormat pixelFormat, mervo::MERVOVideoBufferType bufferType,
                                      mervo::NqRTCVideoRenderCallback* callback) override {
    return inner_->setLocalVideoRenderCallback(pixelFormat, bufferType, callback);
  }
  // Forwards to the matching overload and does not unpack the format, so a null or unusual format
  // is judged by the inner instance.
  int32_t setLocalVideoRenderCallback(const mervo::MERVOVideoRenderFormat* format,
                                      mervo::NqRTCVideoRenderCallback* callback) override {
    return inner_->setLocalVideoRenderCallback(format, callback);
  }
  int32_t setRemoteVideoRenderCallback(const char* userId, mervo::MERVOVideoPixelFormat pixelFormat,
                                       mervo::MERVOVideoBufferType bufferType,
                                       mervo::NqRTCVideoRenderCallback* callback) override {
    return inner_->setRemoteVideoRenderCallback(userId, pixelFormat, bufferType, callback);
  }
  int32_t setRemoteVideoRenderCallback(const char* userId, const mervo::MERVOVideoRenderFormat* format,
                                       mervo::NqRTCVideoRenderCallback* callback) override {
    return inner_->setRemoteVideoRenderCallback(userId, format, callback);
  }
  // The result is the inner instance's own code, passed back unread; an override that returns
  // something else changes what the caller sees as success or failure.
  int32_t setAudioFrameCallback(mervo::NqRTCAudioFrameCallback* callback) override {
    return inner_->setAudioFrameCallback(callback);
  }
  void enableCustomImageCapture(bool enable) override { inner_->enableCustomImageCapture(enable); }
  int32_t setCustomVideoCaptureFormat(mervo::MERVOVideoPixelFormat pixelFormat, mervo::MERVOVideoBufferType bufferType,
                                      mervo::NqRTCVideoFrameProcessCallback* callback) override {
    return inner_->setCustomVideoCaptureFormat(pixelFormat, bufferType, callback);
  }
  int32_t setLocalMicAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                        const mervo::MERVOAudioFrameFormat* format) override {
    return inner_->setLocalMicAudioFrameCallback(callback, format);
  }
  int32_t setLocalScreenAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                           const mervo::MERVOAudioFrameFormat* format) override {
    return inner_->setLocalScreenAudioFrameCallback(callback, format);
  }
  int32_t setRemoteMixAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                         const mervo::MERVOAudioFrameFormat* format) override {
    return inner_->setRemoteMixAudioFrameCallback(callback, format);
  }
  // In the play callback setters the format follows the callback, while in the video render
  // setters it comes before it.
  int32_t setRemoteUserAudioFrameCallback(const char* userId, mervo::MERVOAudioType audioType,
                                          mervo::NqRTCAudioFramePlayCallback* callback,
                                          const mervo::MERVOAudioFrameFormat* format) override {
    return inner_->setRemoteUserAudioFrameCallback(userId, audioType, callback, format);
  }
  int32_t setLocalPreProcessedMicAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                                    const mervo::MERVOAudioFrameFormat* format) override {
    return inner_->setLocalPreProcessedMicAudioFrameCallback(callback, format);
  }
  int32_t setLocalPreProcessedScreenAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                                       const mervo::MERVOAudioFrameFormat* format) override {
    return inner_->setLocalPreProcessedScreenAudioFrameCallback(callback, format);
  }
  void initLocalRecord(int32_t recordType, const char* userId) override { inner_->initLocalRecord(recordType, userId); }
  void destroyLocalRecord() override { inner_->destroyLocalRecord(); }
  void setLocalRecordConfig(const mervo::MERVOLocalRecordConfig* config) override {
    inner_->setLocalRecordConfig(config);
  }
  void startLocalRecord(const mervo::MERVOLocalRecordParams* params) override { inner_->startLocalRecord(params); }
  void updateLocalRecord(const mervo::MERVOLocalRecordParams* params) override { inner_->updateLocalRecord(params); }
  void pauseLocalRecord() override { inner_->pauseLocalRecord(); }
  void resumeLocalRecord() override { inner_->resumeLocalRecord(); }
  void stopLocalRecord() override { inner_->stopLocalRecord(); }
  void setLocalRecordCallback(mervo::NqRTCLocalRecordCallback* callback) override {
    inner_->setLocalRecordCallback(callback);
  }
  // The image path comes first and the user second, the reverse of the remote stream calls, where
  // userId leads. Both are plain C strings, so a swap would compile.
  void setLocalRecordPlaceHolder(const char* imagePath, const char* userId) override {
    inner_->setLocalRecordPlaceHolder(imagePath, userId);
  }
  // The string is the inner instance's, not a copy, so it is good for as long as that instance
  // keeps it.
  const char* getSDKVersion() override { return inner_->getSDKVersion(); }
  void setLogLevel(int32_t level) override { inner_->setLogLevel(level); }
  void reserved4() override { inner_->reserved4(); }
  void setLogDirPath(const char* path) override { inner_->setLogDirPath(path); }
  void setLogCallback(mervo::NqRTCLogCallback* callback) override { inner_->setLogCallback(callback); }
  // An integer and a bool convert to each other silently, so arguments in the wrong order would
  // still compile: (true, 2) would go down as kind 1, enabled.
  void setDecodeEnable(int32_t kind, bool enable) override { inner_->setDecodeEnable(kind, enable); }
  void setParameters(const char* json) override { inner_->setParameters(json); }
  // The capital S is part of the interface's name; C++ names are case-sensitive, so a tidied
  // spelling would no longer override it.
  void SetMediaEngineAudioRenderMute(bool mute) override { inner_->SetMediaEngineAudioRenderMute(mute); }

 private:
  // Not owned. Set once by the constructor and dereferenced by the forwarders without a check.
  mervo::NqRTCCloud* inner_;
};

}  // namespace testsupport
