#pragma once

// The SDK's implementation of NqRTCCloud. The application reaches the one
// instance through getInstance, keeps the pointer for the life of the process
// and never deletes it; destroyInstance ends it.
//
// Every operation follows one rule: it logs "<name> In", copies its
// arguments, runs its body ("<name>InLoop") at once when called on the
// message loop's thread "MsgFuncThread" and otherwise posts it there without
// waiting, then logs "<name> Out". Without a message loop (after release) it
// logs "m_msgLoop is null." and does nothing. The version, log and parameter
// settings run on the caller's thread.
//
// Application callbacks are called under the event hub's registry lock: a
// callback must not wait for a thread that is adding or removing callbacks.

#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_dns_resolver_callback.h"
#include "mervo/modules/core/room/room_callback.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

class AudioConsumer;
class AudioSource;
class ExtVideoBeautyFilter;
class MERVOVideoConsumer;
class NqRTCAudioFrameCallbackSink;
class NqRTCAudioEffectManagerImpl;
class NqRTCVideoRenderCallbackSink;
class VideoSource;
struct AudioFrame;
struct VideoFrame;
struct MERVOQualityInfo;
struct MERVOStatistics;
struct MERVOStreamStatistics;
struct NetQualityInfo;
class IRoomManager;
class MsgLoop;
class NqDeviceManagerImpl;
class NqRCTParticipantManager;
class NqRTCConference;
class NqRTCCoreCallback;
class NqRTCLogReport;
struct NqRTCRoomPrepareResult;
class MERVOVideoConsumer;
class NqRTCVideoRenderCallbackSink;
class RtmpSinkManager;
class SourceCallBack;
class SourceStateCallback;
class VideoSink;
class VideoSource;
class MacThumbnails;
class ThreadPool;
class VideoConsumer;
namespace net {
class EventLoop;
class EventLoopThread;
}  // namespace net

class NqRTCCloudImpl : public NqRTCCloud, public NqRTCDnsResolverCallback {
 public:
  enum RoomState : int32_t {
    kRoomStateCreated = 0,
    kRoomStateReleased = 1,
    kRoomStateIdle = 2,
    kRoomStateEntering = 3,
    kRoomStateInRoom = 4,
    kRoomStateExiting = 5,
  };

  // The facade's own copy of the enter-room parameters: owned texts, the
  // backup addresses without their null entries.
  struct EnterRoomParams {
    uint32_t sdkAppId = 0;
    std::string strSdkAppId;
    std::string serverAddress;
    std::string userId;
    std::string userSig;
    uint32_t roomId = 0;
    std::string strRoomId;
    MERVORoleType role = MERVORoleType_ANCHOR;
    std::string reserved1;
    std::string reserved2;
    std::string privateKey;
    std::string reserved3;
    int32_t enableApmConfig = 1;
    MERVOAudioProcessConfigExt apmConfig;
    std::string apmModelPath;  // apmConfig.modelPath points here when set
    std::vector<std::string> backupServers;
    std::string extraJson;
    MERVOCustomeSignatureCallback* signatureCallback = nullptr;
    int32_t enableAutoPlayer = 1;
  };

  // Makes the room manager of the first entry; tests hand in a stand-in.
  using RoomManagerFactory = std::function<std::shared_ptr<IRoomManager>()>;

  // The process-wide instance, made on the first call; null when it cannot
  // be made.
  static NqRTCCloud* getInstance();
  // Stops the hub's deliveries, then releases and deletes the process-wide
  // instance.
  static void destroyInstance();
  // Turns each service URL into one URL per address of its host and
  // registers the host as the address's domain; reports on the calling
  // thread before it returns. A null callback drops the results.
  static void resolveDomains(const NqRTCDnsResolveRequest& request, NqRTCDnsResolverCallback* callback);

  // Passes the flag to the hub's stopped switch when the hub exists.
  void stopCoreCallback(bool stopped);

  // ---- NqRTCCloud, in its order.
  void addCallback(NqRTCCloudCallback* callback) override;
  void removeCallback(NqRTCCloudCallback* callback) override;
  void enterRoom(const MERVOParamsExt& params, MERVOAppScene scene) override;
  void exitRoom() override;
  void switchRole(MERVORoleType role) override;
  void reserved1() override;
  void reserved2() override;
  void setDefaultStreamRecvMode(bool autoRecvAudio, bool autoRecvVideo) override;
  NqRTCCloud* createSubInstance() override;
  void destroySubInstance(NqRTCCloud* instance) override;
  void setCustomeSignatureCallback(MERVOCustomeSignatureCallback* callback) override;
  void startLocalPreview(void* view) override;
  void updateLocalView(void* view) override;
  void stopLocalPreview() override;
  void muteLocalVideo(bool mute) override;
  void startRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view) override;
  void updateRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view) override;
  void stopRemoteView(const char* userId, MERVOVideoStreamType streamType) override;
  void stopAllRemoteView() override;
  void muteRemoteVideoStream(const char* userId, bool mute) override;
  void muteAllRemoteVideoStreams(bool mute) override;
  void setVideoEncoderParam(const MERVOVideoEncParamExt& params) override;
  void setNetworkQosParam(const MERVONetworkQosParam& params) override;
  void setLocalRenderParams(const MERVORenderParams& params) override;
  void setVideoEncoderRotation(MERVOVideoRotation rotation) override;
  void setVideoEncoderMirror(bool mirror) override;
  void setRemoteRenderParams(const char* userId, MERVOVideoStreamType streamType,
                             const MERVORenderParams& params) override;
  void enableSmallVideoStream(bool enable, const MERVOVideoEncParamExt& params) override;
  void enableMiddleVideoStream(bool enable, const MERVOVideoEncParamExt& params) override;
  void setRemoteVideoStreamType(const char* userId, MERVOVideoStreamType streamType) override;
  void reserved3() override;
  void startLocalAudio(MERVOAudioQuality quality) override;
  void stopLocalAudio() override;
  void muteLocalAudio(bool mute) override;
  void muteRemoteAudio(const char* userId, MERVOAudioStreamType streamType, bool mute) override;
  void muteAllRemoteAudio(bool mute) override;
  void setRemoteAudioVolume(const char* userId, int32_t volume) override;
  void setAudioCaptureVolume(int32_t volume) override;
  int32_t getAudioCaptureVolume() override;
  void setAudioPlayoutVolume(int32_t volume) override;
  int32_t getAudioPlayoutVolume() override;
  void enableAudioVolumeEvaluation(uint32_t intervalMs) override;
  void setAudioEncoderParam(const MERVOAudioEncParamExt& params) override;
  void enableAudioCaptureVolumeAutoChange(bool enable) override;
  void changeApmConfig(MERVOAudioType type, const MERVOAudioProcessConfigExt& config) override;
  NqDeviceManager* getDeviceManager() override;
  void setBeautyStyle(int32_t style) override;
  void setDenosie(int32_t level) override;
  void enableRemoteScreenWatermark(bool enable, const char* text) override;
  NqRTCAudioEffectManager* getAudioEffectManager() override;
  void startSystemAudioLoopback() override;
  void stopSystemAudioLoopback() override;
  void setSystemAudioLoopbackVolume(uint32_t volume) override;
  void muteLocalScreenAudio(bool mute) override;
  void startScreenCapture(void* view, MERVOVideoStreamType streamType, const MERVOVideoEncParamExt* params) override;
  void stopScreenCapture() override;
  void pauseScreenCapture() override;
  void muteScreenCapture(bool mute) override;
  void resumeScreenCapture() override;
  NqRTCScreenCaptureSourceList* getScreenCaptureSources(const SIZE& thumbSize, const SIZE& iconSize) override;
  void selectScreenCaptureTarget(const MERVOScreenCaptureSourceInfo& source, const RECT& captureRect,
                                 const MERVOScreenCaptureProperty& property) override;
  void setSubStreamEncoderParam(const MERVOVideoEncParamExt& params) override;
  void setSubStreamMixVolume(uint32_t volume) override;
  void addExcludedShareWindow(int64_t windowId) override;
  void removeExcludedShareWindow(int64_t windowId) override;
  void removeAllExcludedShareWindow() override;
  void enableCustomVideoCapture(bool enable) override;
  void sendCustomVideoData(MERVOVideoFrame* frame) override;
  void enableCustomAudioCapture(bool enable) override;
  void sendCustomAudioData(MERVOAudioFrame* frame) override;
  int32_t setLocalVideoRenderCallback(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                      NqRTCVideoRenderCallback* callback) override;
  int32_t setLocalVideoRenderCallback(const MERVOVideoRenderFormat* format, NqRTCVideoRenderCallback* callback) override;
  int32_t setRemoteVideoRenderCallback(const char* userId, MERVOVideoPixelFormat pixelFormat,
                                       MERVOVideoBufferType bufferType, NqRTCVideoRenderCallback* callback) override;
  int32_t setRemoteVideoRenderCallback(const char* userId, const MERVOVideoRenderFormat* format,
                                       NqRTCVideoRenderCallback* callback) override;
  int32_t setAudioFrameCallback(NqRTCAudioFrameCallback* callback) override;
  void enableCustomImageCapture(bool enable) override;
  int32_t setCustomVideoCaptureFormat(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                      NqRTCVideoFrameProcessCallback* callback) override;
  int32_t setLocalMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                        const MERVOAudioFrameFormat* format) override;
  int32_t setLocalScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                           const MERVOAudioFrameFormat* format) override;
  int32_t setRemoteMixAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                         const MERVOAudioFrameFormat* format) override;
  int32_t setRemoteUserAudioFrameCallback(const char* userId, MERVOAudioType audioType,
                                          NqRTCAudioFramePlayCallback* callback,
                                          const MERVOAudioFrameFormat* format) override;
  int32_t setLocalPreProcessedMicAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                    const MERVOAudioFrameFormat* format) override;
  int32_t setLocalPreProcessedScreenAudioFrameCallback(NqRTCAudioFramePlayCallback* callback,
                                                       const MERVOAudioFrameFormat* format) override;
  void initLocalRecord(int32_t recordType, const char* userId) override;
  void destroyLocalRecord() override;
  void setLocalRecordConfig(const MERVOLocalRecordConfig* config) override;
  void startLocalRecord(const MERVOLocalRecordParams* params) override;
  void updateLocalRecord(const MERVOLocalRecordParams* params) override;
  void pauseLocalRecord() override;
  void resumeLocalRecord() override;
  void stopLocalRecord() override;
  void setLocalRecordCallback(NqRTCLocalRecordCallback* callback) override;
  void setLocalRecordPlaceHolder(const char* imagePath, const char* userId) override;
  const char* getSDKVersion() override;
  void setLogLevel(int32_t level) override;
  void reserved4() override;
  void setLogDirPath(const char* path) override;
  void setLogCallback(NqRTCLogCallback* callback) override;
  void setDecodeEnable(int32_t kind, bool enable) override;
  void setParameters(const char* json) override;
  void SetMediaEngineAudioRenderMute(bool mute) override;

  // The last slot of the primary table as well.
  void onDnsResolved(bool success, const NqRTCDnsResolvedAddress* addresses, uint32_t count,
                     const char* error) override;

  // ---- Results the event hub hands over on "MsgFuncThread" before the
  // application hears of them.
  // The public enter result: the elapsed milliseconds, or a negative code.
  void onEnterRoom(int32_t result);
  // 0 the application's own exit; 1 removed, 2 dissolved, 3 logged in elsewhere.
  void onExitRoom(int32_t reason);

  // ---- Room state, each under m_roomStateMutex for the access only.
  RoomState getRoomState();
  void setRoomState(RoomState state);
  bool isRoomState(RoomState state);

  // ---- Support routines.
  // Copies of the current entry's texts, under the entry lock.
  std::string getUserId();
  std::string getRoomId();
  int64_t getMicAudioPublicationId() const { return m_localAudioPublicationId; }
  int64_t getVideoPublicationId() const { return m_localVideoPublicationId; }
  int64_t getScreenPublicationId() const { return m_localScreenPublicationId; }
  int64_t getScreenAudioPublicationId() const { return m_localScreenAudioPublicationId; }
  static void copyEnterRoomParams(EnterRoomParams& out, const MERVOParamsExt& params);
  // The member "iRTCEngine" of a JSON object text, compact; none for any
  // other text.
  static std::optional<std::string> engineParameters(const char* json);
  // Moves every entry of input to the end of output in a random order.
  static void randomizeAddressOrder(std::vector<std::string>& input, std::vector<std::string>& output);

  // ---- What the room core reported, handed on by the hub on
  // "MsgFuncThread" before the application hears of it
  // (nq_rtc_cloud_impl_remote.cpp). Outside the entered room each writes its
  // state-error line and does nothing.
  // result 0 success, -1 failure.
  void onPublish(int32_t result, int64_t publicationId);
  void onSubscribe(int32_t result, const std::string& userId, const std::string& streamId, int32_t mediaType);
  void onStreamUpdate(const std::string& userId, const std::string& streamId, const Simulcast& layers);
  void onRemoteUserStatusChanged(const std::string& userId, const std::string& streamId, const LiveStatus& status,
                                 uint8_t& changed);
  // Nothing is kept for a user without streams.
  void onRemoteUserEnterRoom(const std::string& userId, const Participant& participant);
  void onRemoteUserExitRoom(const std::string& userId, int32_t reason);
  void onRemoteStreamAvailable(const std::string& userId, const Stream& stream);
  void onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId, uint32_t mediaMask);
  // 1 camera video, 2 audio, 4 screen video of the stream id among the
  // user's recorded streams; 0 when none or without a conference.
  uint32_t getRemoteStreamMediaMask(const std::string& userId, const std::string& streamId);
  // On the producer's thread; only logs.
  void onPubMediaFirstConnected(int32_t mediaType);
  // 0 the signalling link is lost, 1 (any value with a low byte) it is back:
  // on recovery the requests held back meanwhile are replayed.
  void onConnectStatusChange(int32_t status);

  // Request kinds, the keys of the caches of requests held back while the
  // signalling link is down.
  static constexpr int32_t kRequestVideo = 1;
  static constexpr int32_t kRequestMicAudio = 2;
  static constexpr int32_t kRequestScreen = 4;
  static constexpr int32_t kRequestScreenAudio = 8;
  // Published flags.
  static constexpr int32_t kPublishNone = 0;
  static constexpr int32_t kPublishRequested = 1;
  static constexpr int32_t kPublishConfirmed = 2;
  // Stored calls with their arguments of the time; an empty one is not
  // pending.
  struct PendingPublishRequest {
    std::function<int64_t()> publish;              // gives the new publication id
    std::function<void(int64_t)> afterPublish;     // microphone: mixes music into the new publication
    std::function<void()> unpublish;
  };
  struct PendingMuteRequest {
    std::function<void(int64_t)> mute;             // takes the publication id current at replay
  };
  // The slots' way to hold a request back; on "MsgFuncThread". A publish of
  // a kind whose unpublish is pending cancels that unpublish; an unpublish
  // of a kind whose publish was never sent cancels the publish, so neither
  // is sent; a later mute of a kind replaces the earlier one.
  void holdPublish(int32_t kind, std::function<int64_t()> publish, std::function<void(int64_t)> afterPublish = {});
  void holdUnpublish(int32_t kind, std::function<void()> unpublish);
  void holdMute(int32_t kind, std::function<void(int64_t)> mute);

  // The SDK's version, without the engine's.
  static constexpr const char* kSdkVersion = "5.2024.6.0_00_hotfix3";

 protected:
  NqRTCCloudImpl();
  explicit NqRTCCloudImpl(RoomManagerFactory roomManagerFactory);
  ~NqRTCCloudImpl() override;

  // The release steps; a second run finds every service gone and stops
  // nothing twice.
  void release();
  // The room manager, made by the factory on first use and kept until release.
  std::shared_ptr<IRoomManager> roomInstance();
  // The room manager when one was made.
  std::shared_ptr<IRoomManager> currentRoomInstance();
  // The current entry's texts, written on "MsgFuncThread".
  void setEntryIds(const std::string& userId, const std::string& roomId);
  // The signature callback kept for the next entry.
  MERVOCustomeSignatureCallback* pendingSignatureCallback() {
    std::lock_guard<std::mutex> lock(m_entryMutex);
    return m_customSignatureCallback;
  }
  // The dispatch rule (nq_rtc_cloud_impl_dispatch.h).
  template <typename... Params, typename... Args>
  void dispatch(const char* name, void (NqRTCCloudImpl::*body)(Params...), Args&&... args);
  // The same once the slot has written its own "In" line.
  template <typename... Params, typename... Args>
  void dispatchLogged(const char* name, void (NqRTCCloudImpl::*body)(Params...), Args&&... args);
  // ---- Remote streams and the link: state the handlers keep.
  std::shared_ptr<NqRTCConference> conferenceInstance();
  void setConferenceInstance(std::shared_ptr<NqRTCConference> conference);
  std::shared_ptr<NqRCTParticipantManager> participantManager() { return m_participantManager; }
  // One local medium's publication state besides its id.
  struct LocalPublication {
    int32_t published = kPublishNone;
    bool userMuted = false;  // the application's last mute choice
    std::shared_ptr<AudioConsumer> audioConsumer;
    std::shared_ptr<VideoConsumer> videoConsumer;
  };
  LocalPublication& localPublication(int32_t kind);
  std::atomic<int64_t>& publicationIdOf(int32_t kind);
  std::map<int32_t, PendingPublishRequest>& pendingPublishRequests() { return m_pendingPublishRequests; }
  std::map<int32_t, PendingMuteRequest>& pendingMuteRequests() { return m_pendingMuteRequests; }
  bool networkOn() const { return m_signallingConnected.load(); }
  // The default receive mode the stream handlers follow, on "MsgFuncThread".
  void setAutoReceive(bool audio, bool video) {
    m_autoRecvAudio = audio;
    m_autoRecvVideo = video;
  }
  bool mixedAudioSubscribed() const { return m_mixedAudioSubscribed.load(); }
  // The last pre-processed audio-frame callbacks with their formats,
  // registered again after a replayed publication.
  struct PreProcessedCallback {
    NqRTCAudioFramePlayCallback* callback = nullptr;
    MERVOAudioFrameFormat format{};
  };
  PreProcessedCallback& preProcessedMicCallback() { return m_preProcessedMicCallback; }
  PreProcessedCallback& preProcessedScreenAudioCallback() { return m_preProcessedScreenAudioCallback; }

  // Null once released.
  std::shared_ptr<MsgLoop> msgLoop();
  std::shared_ptr<NqRTCCoreCallback> coreCallback();

  // Entry's hooks and kept state (nq_rtc_cloud_impl_entry.h).
  struct EntryServices;
  EntryServices& entryServices() { return *m_entryServices; }

 private:
  class HubLink;
  class PrepareReporter;

  // ---- Steps of entry and leaving (nq_rtc_cloud_impl_entry.cpp).
  // Reports to the log report and, with message, to the core callback.
  void reportEntryError(int32_t code, const char* message, bool toLogReport);
  // Runs the preparation on "http_mgr" and waits for it within the bound;
  // false when it failed or was given up.
  bool runPreparation(const EnterRoomParams& params, int32_t authType,
                      const std::map<std::string, std::string>& signature, NqRTCRoomPrepareResult& result);
  // The local media started before entry, published once it is entered;
  // each with its own medium.
  void publishMicOnEntry();
  void publishScreenAudioOnEntry();
  void publishScreenAudioAfterSwitchRole();
  // Under m_micAudioMutex: the loopback's consumer published as screen audio.
  void publishScreenAudioLocked(const char* line);
  void publishCameraOnEntry();
  // The camera pipeline taken down; cache tells whether an unpublish that
  // cannot be sent is kept for the link's recovery.
  void stopLocalPreviewImp(bool cache);
  // stopRecord, removeRecord, stopUpload and the signature callback of the
  // stay removed.
  void endRoomLogAndSignature(const std::string& userId, const std::string& roomId);

  // ---- Operation bodies, on "MsgFuncThread".
  void enterRoomInLoop(const EnterRoomParams& params, MERVOAppScene scene);
  void exitRoomInLoop();
  void switchRoleInLoop(MERVORoleType role);
  void setDefaultStreamRecvModeInLoop(bool autoRecvAudio, bool autoRecvVideo);
  void updateLocalViewInLoop();
  void muteLocalVideoInLoop(bool mute);
  void startRemoteViewInLoop(const char* userId, MERVOVideoStreamType streamType);
  void updateRemoteViewInLoop(const char* userId, MERVOVideoStreamType streamType);
  void stopRemoteViewInLoop(const char* userId, MERVOVideoStreamType streamType);
  void stopAllRemoteViewInLoop(const std::vector<std::string>& videoUsers, const std::vector<std::string>& screenUsers);
  void muteRemoteVideoStreamInLoop(const char* userId, bool mute);
  void muteAllRemoteVideoStreamsInLoop(bool mute);
  void setVideoEncoderParamInLoop(const MERVOVideoEncParamExt& params);
  void setNetworkQosParamInLoop(const MERVONetworkQosParam& params);
  void setLocalRenderParamsInLoop(const MERVORenderParams& params);
  void setVideoEncoderRotationInLoop(MERVOVideoRotation rotation);
  void setVideoEncoderMirrorInLoop(bool mirror);
  void setRemoteRenderParamsInLoop(const char* userId, MERVOVideoStreamType streamType,
                                   const MERVORenderParams& params);
  void enableSmallVideoStreamInLoop(bool enable, const MERVOVideoEncParamExt& params);
  void enableMiddleVideoStreamInLoop(bool enable, const MERVOVideoEncParamExt& params);
  void setRemoteVideoStreamTypeInLoop(const char* userId, MERVOVideoStreamType streamType);
  void startLocalAudioInLoop(MERVOAudioQuality quality);
  void stopLocalAudioInLoop();
  // Mutes an audio publication now, or holds the mute until the link is back.
  void muteAudioPublication(const std::shared_ptr<IRoomManager>& room, int32_t requestKey, int64_t publicationId,
                            bool mute, const char* caller);
  // What the microphone and the screen audio each keep of their publication.
  struct LocalAudioStream {
    LocalPublication& publication;
    bool& published;
    std::atomic<int64_t>& publicationId;
    std::atomic<bool>& recordAcquisition;
    int32_t requestKey;
    int32_t recordUser;
    const char* name;  // in log lines
  };
  LocalAudioStream micAudioStream();
  LocalAudioStream screenAudioStream();
  // Ends a local audio publication: withdraws it (while the link is down,
  // cancels its parked publish or parks its unpublish), drops its consumer,
  // takes it out of the recording and releases the recording's acquisition.
  // `caller` names the body in the lines.
  void endAudioPublication(const LocalAudioStream& stream, const std::shared_ptr<IRoomManager>& room,
                           const std::string& roomId, const char* caller);
  void withdrawAudioPublication(const std::shared_ptr<IRoomManager>& room, const std::string& roomId,
                                int32_t requestKey, std::atomic<int64_t>& publicationId, const char* caller);
  void muteLocalAudioInLoop(bool mute);
  void muteRemoteAudioInLoop(const char* userId, MERVOAudioStreamType streamType, bool mute);
  void muteAllRemoteAudioInLoop(bool mute);
  void setRemoteAudioVolumeInLoop(const char* userId, int32_t volume);
  void setAudioCaptureVolumeInLoop(int32_t volume);
  int32_t getAudioCaptureVolumeInLoop();
  void setAudioPlayoutVolumeInLoop(int32_t volume);
  int32_t getAudioPlayoutVolumeInLoop();
  void enableAudioVolumeEvaluationInLoop(uint32_t intervalMs);
  void setAudioEncoderParamInLoop(const MERVOAudioEncParamExt& params);
  void enableAudioCaptureVolumeAutoChangeInLoop(bool enable);
  void changeApmConfigInLoop(MERVOAudioType type, const MERVOAudioProcessConfigExt& config);
  void startSystemAudioLoopbackInLoop();
  void stopSystemAudioLoopbackInLoop();
  void setSystemAudioLoopbackVolumeInLoop(uint32_t volume);
  void muteLocalScreenAudioInLoop(bool mute);
  void startScreenCaptureInLoop(MERVOVideoStreamType streamType, const MERVOVideoEncParamExt* params);
  void stopScreenCaptureInLoop();
  void pauseScreenCaptureInLoop();
  void muteScreenCaptureInLoop(bool mute);
  void resumeScreenCaptureInLoop();
  void selectScreenCaptureTargetInLoop(const MERVOScreenCaptureSourceInfo& source, const RECT& captureRect,
                                       const MERVOScreenCaptureProperty& property);
  void setSubStreamEncoderParamInLoop(const MERVOVideoEncParamExt& params);
  void setSubStreamMixVolumeInLoop(uint32_t volume);
  void enableCustomVideoCaptureInLoop(bool enable);
  void enableCustomAudioCaptureInLoop(bool enable);
  void setLocalVideoRenderCallbackInLoop(const MERVOVideoRenderFormat* format, NqRTCVideoRenderCallback* callback);
  void setRemoteVideoRenderCallbackInLoop(const char* userId, const MERVOVideoRenderFormat* format,
                                          NqRTCVideoRenderCallback* callback);
  void setAudioFrameCallbackInLoop();
  void enableCustomImageCaptureInLoop(bool enable);
  void setCustomVideoCaptureFormatInLoop(MERVOVideoPixelFormat pixelFormat, MERVOVideoBufferType bufferType,
                                         NqRTCVideoFrameProcessCallback* callback);
  void setLocalMicAudioFrameCallbackInLoop();
  void setLocalScreenAudioFrameCallbackInLoop();
  void setRemoteMixAudioFrameCallbackInLoop();
  void setRemoteUserAudioFrameCallbackInLoop(const std::string& userId, MERVOAudioType audioType);
  void setLocalPreProcessedMicAudioFrameCallbackInLoop();
  void setLocalPreProcessedScreenAudioFrameCallbackInLoop();

  void dispatchIn(const char* name);
  void dispatchOut(const char* name);
  // The loop, or null after the "m_msgLoop is null." line.
  std::shared_ptr<MsgLoop> loopOrNull();
  static bool onLoopThread(const MsgLoop& loop);
  // The volume getters wait for their own body's figure; last keeps it for a
  // call made once the loop is gone.
  int32_t runVolumeGetter(const char* name, int32_t (NqRTCCloudImpl::*body)(), const std::atomic<int32_t>& last);

  // ---- Lifecycle and services.
  std::mutex m_roomStateMutex;
  RoomState m_roomState = kRoomStateCreated;  // under m_roomStateMutex
  std::mutex m_servicesMutex;  // guards the pointers m_msgLoop, m_releasedMsgLoop and m_callbackPool only
  std::shared_ptr<MsgLoop> m_msgLoop;
  std::shared_ptr<MsgLoop> m_releasedMsgLoop;  // kept, released, until the facade is destroyed
  std::shared_ptr<ThreadPool> m_callbackPool;
  std::unique_ptr<net::EventLoopThread> m_httpLoopThread;
  net::EventLoop* m_httpLoop = nullptr;
  std::mutex m_coreCallbackMutex;  // guards the pointer m_coreCallback only
  std::shared_ptr<NqRTCCoreCallback> m_coreCallback;
  std::shared_ptr<NqRTCLogReport> m_logReport;
  std::unique_ptr<NqDeviceManagerImpl> m_deviceManager;
  std::shared_ptr<NqRCTParticipantManager> m_participantManager;
  RoomManagerFactory m_roomManagerFactory;
  std::shared_ptr<IRoomManager> m_roomInstance;  // the pointer under m_entryMutex
  std::mutex m_conferenceMutex;
  std::shared_ptr<NqRTCConference> m_conferenceInstance;  // under m_conferenceMutex
  std::shared_ptr<RtmpSinkManager> m_rtmpSinkManager;
  std::unique_ptr<HubLink> m_hubLink;
  std::unique_ptr<EntryServices> m_entryServices;

  // ---- Current entry.
  // Guards m_userId, m_roomId and m_customSignatureCallback, which the
  // caller's-thread slots and the hub read while the loop writes them.
  std::mutex m_entryMutex;
  std::string m_userId;
  std::string m_roomId;
  int32_t m_appScene = 0;
  int32_t m_role = 20;
  MERVOCustomeSignatureCallback* m_customSignatureCallback = nullptr;
  std::atomic<bool> m_signallingConnected{true};
  bool m_enableAutoPlayer = true;
  std::atomic<bool> m_exitRequested{false};

  // ---- Server configuration learned during entry.
  bool m_hasServerHardEncode = false;
  bool m_serverHardEncode = false;
  bool m_hasServerHardDecode = false;
  bool m_serverHardDecode = false;
  bool m_hasServerMediaSecure = false;
  bool m_serverMediaSecure = false;
  std::string m_secureType;
  bool m_serverAiOff = false;
  bool m_serverAiValue = false;
  bool m_aiProcessingEnabled = false;
  std::vector<std::string> m_classicApmDevices;

  // ---- Preparation of an entry.
  std::vector<std::string> m_resolvedAddresses;
  std::vector<std::string> m_failedAddresses;
  std::vector<std::string> m_deferredSignalUrls;

  // ---- Local media state.
  std::recursive_mutex m_roomMutex;
  // Written on the loop; the music hooks on the application's thread and the
  // getters read them too.
  std::atomic<int64_t> m_localAudioPublicationId{-1};
  std::atomic<int64_t> m_localScreenAudioPublicationId{-1};
  std::atomic<int64_t> m_localVideoPublicationId{-1};
  std::atomic<int64_t> m_localScreenPublicationId{-1};
  MERVOAudioProcessConfigExt m_micApmConfig{true, true, true, false, false, nullptr};
  MERVOAudioProcessConfigExt m_screenAudioApmConfig{false, false, true, false, false, nullptr};
  bool m_autoCaptureVolumeChange = false;
  MERVOAudioEncParamExt m_audioEncParam;
  MERVOVideoEncParamExt m_cameraEncParam;
  MERVOVideoEncParamExt m_screenEncParam;
  bool m_autoRecvAudio = true;
  bool m_autoRecvVideo = true;
  std::atomic<bool> m_isAnchor{false};
  std::atomic<bool> m_multiAudioSinkReady{false};
  std::atomic<bool> m_mixAudioSubscribed{false};
  bool m_customImageCapture = false;
  bool m_micAudioPublished = false;
  bool m_screenAudioPublished = false;
  bool m_cameraVideoPublished = false;
  bool m_screenVideoPublished = false;
  NqRTCVideoRenderCallback* m_localVideoRenderCallback = nullptr;
  NqRTCVideoFrameProcessCallback* m_videoFrameProcessCallback = nullptr;
  std::atomic<int32_t> m_captureVolume{0};  // the last figure a getter's body produced
  std::atomic<int32_t> m_playoutVolume{0};

  // ---- Remote streams and the link (nq_rtc_cloud_impl_remote.cpp).
  // The remote-stream lock: held by the stream handlers for their run.
  std::recursive_mutex m_remoteStreamMutex;
  LocalPublication m_videoPublication;
  LocalPublication m_micAudioPublication;
  LocalPublication m_screenPublication;
  LocalPublication m_screenAudioPublication;
  // Guards the camera-video and the screen-video publication state.
  std::mutex m_videoPublicationMutex;
  std::mutex m_videoSourceMutex;
  std::atomic<bool> m_mixedAudioSubscribed{false};
  // Touched on "MsgFuncThread" only.
  std::map<int32_t, PendingPublishRequest> m_pendingPublishRequests;
  std::map<int32_t, PendingMuteRequest> m_pendingMuteRequests;
  PreProcessedCallback m_preProcessedMicCallback;
  PreProcessedCallback m_preProcessedScreenAudioCallback;

  // ---- Version text, built once.
  std::once_flag m_versionOnce;
  std::string m_versionText;

  // Custom capture and render callbacks.
  // Lock order: custom-video, then the camera lock, then the video source
  // lock, which comes before the video publication, state and render sink
  // locks; custom-audio before the audio source lock, which comes before the
  // microphone state and frame sink locks.
 protected:
  struct PendingRenderCallback {
    int32_t pixelFormat = 1;  // public codes
    int32_t bufferType = 1;
    NqRTCVideoRenderCallback* callback = nullptr;
    int32_t fps = 0;
  };
  // Hands the remote render requests made before entry to the conference.
  void applyPendingRemoteRenderCallbacks();
  std::map<std::string, PendingRenderCallback> pendingRemoteRenderCallbacks();
  std::shared_ptr<NqRTCLogReport> logReport() { return m_logReport; }
  std::shared_ptr<VideoSource> localVideoSource();
  std::shared_ptr<VideoSource> imageSource();
  bool customVideoCapture();
  bool customAudioCapture();
  std::shared_ptr<NqRTCVideoRenderCallbackSink> localRenderCallbackSink();
  std::shared_ptr<NqRTCVideoRenderCallbackSink> screenRenderSink();
  // The camera pipeline's consumer, where the process filter goes.
  void setCameraConsumer(std::shared_ptr<MERVOVideoConsumer> consumer);
  void setKeepPixelFormat(bool keep) { m_keepPixelFormat.store(keep); }
  void setAudioFrameCallbackSink(std::shared_ptr<NqRTCAudioFrameCallbackSink> sink);

 private:
  void reportRefusedFrame(int32_t code, const char* message);
  // Camera frames as the application's 32-bit pictures and back.
  void processVideoFrame(VideoFrame* input, VideoFrame* output);
  // Consumer over source, started, feeding sink through a weak callback.
  static void connectRenderSink(const std::shared_ptr<MERVOVideoConsumer>& consumer,
                                const std::shared_ptr<NqRTCVideoRenderCallbackSink>& sink);

  std::mutex m_customVideoMutex;
  bool m_customVideoCapture = false;  // under m_customVideoMutex
  // The camera or the custom video: one slot, written under the video
  // source lock on the loop thread.
  std::shared_ptr<VideoSource> m_localVideoSource;
  std::shared_ptr<VideoSource> m_imageSource;
  std::shared_ptr<MERVOVideoConsumer> m_pubCustomImageConsumer;
  std::shared_ptr<VideoSource> m_screenSource;
  std::atomic<bool> m_keepPixelFormat{false};
  std::mutex m_processCallbackMutex;  // guards m_videoFrameProcessCallback
  std::shared_ptr<ExtVideoBeautyFilter> m_videoProcessFilter;  // under m_videoSourceMutex
  std::mutex m_localRenderSinkMutex;  // also guards m_localVideoRenderCallback
  std::shared_ptr<NqRTCVideoRenderCallbackSink> m_localRenderCallbackSink;
  std::mutex m_screenRenderSinkMutex;
  std::shared_ptr<NqRTCVideoRenderCallbackSink> m_screenRenderSink;
  // Feeds m_localRenderCallbackSink, from the camera consumer or the source.
  std::shared_ptr<MERVOVideoConsumer> m_localRenderConsumer;  // under m_videoSourceMutex
  std::shared_ptr<MERVOVideoConsumer> m_screenRenderConsumer;
  std::atomic<int32_t> m_localRenderFps{0};
  std::atomic<int32_t> m_localRenderPixelFormat{1};
  std::atomic<int32_t> m_localRenderBufferType{1};
  std::mutex m_pendingRenderMutex;
  std::map<std::string, PendingRenderCallback> m_pendingRemoteRenderCallbacks;
  std::mutex m_customAudioMutex;
  bool m_customAudioCapture = false;  // under m_customAudioMutex
  // The one audio frame sink: the microphone and the custom source feed it.
  std::mutex m_frameSinkMutex;
  std::shared_ptr<NqRTCAudioFrameCallbackSink> m_audioFrameCallbackSink;  // under m_frameSinkMutex

  // Local and remote video state.
 protected:
  // The capture size of a resolution code: width in the low 32 bits, height
  // in the high 32 bits; 640 x 360 for codes the table does not list.
  static uint64_t resolutionSize(int32_t resolution);
  // Makes the local preview sink; the platform render sink by default.
  using LocalRenderSinkFactory = std::function<std::shared_ptr<VideoSink>()>;
  void setLocalRenderSinkFactory(LocalRenderSinkFactory factory);
  // Publishes every local stream that has a source but no publication, once
  // the switch to the publishing role is confirmed; on "MsgFuncThread".
  void publishAfterSwitchRole(bool mayPublish);
  // The audience's step: the camera and microphone publications withdrawn,
  // their sources kept for a switch back.
  void unpublishForAudience(IRoomManager& room, const std::string& roomId);
  // The publishing steps of the role switch besides the camera's; their
  // media fill them.
  virtual void publishCustomImageAfterSwitchRole();
  virtual void publishMicAfterSwitchRole();
  virtual void publishScreenAfterSwitchRole();
  virtual void mixMusicAfterSwitchRole();
  void setAnchor(bool anchor) { m_isAnchor.store(anchor); }
  // The watermark pair the next conference starts with.
  bool remoteScreenWatermarkEnabled();
  std::string remoteScreenWatermarkText();
  MERVOVideoEncParamExt cameraEncoderParams();
  bool keepPixelFormat() const { return m_keepPixelFormat.load(); }

 private:
  void startLocalPreviewImpl(bool frontCamera);
  void bindRemoteView(const char* userId, MERVOVideoStreamType streamType, void* view, bool update);
  void subscribeRemoteView(const std::string& user, MERVOVideoStreamType streamType);
  void stopLocalVideoInLoop(bool mayCache);
  void setDenosieInLoop();
  void runOnLoop(std::function<void()> step);
  // The camera lock, taken before the video source lock: the stored encoder
  // parameters and the camera pipeline over m_localVideoSource.
  std::mutex m_cameraMutex;
  std::shared_ptr<MERVOVideoConsumer> m_cameraConsumer;  // filters go here
  std::shared_ptr<MERVOVideoConsumer> m_previewConsumer;
  std::shared_ptr<SourceStateCallback> m_cameraStateCallback;
  std::string m_cameraEncFmtp;  // owns m_cameraEncParam.fmtp
  // The local preview sink, bound to the application's view.
  std::mutex m_localPreviewMutex;
  std::shared_ptr<VideoSink> m_localPreviewSink;
  MERVORenderParams m_localRenderParams{MERVOVideoRotation{}, 1, 2, MERVOColorSpace{}};
  LocalRenderSinkFactory m_localRenderSinkFactory;
  // Under m_videoPublicationMutex.
  bool m_encoderMirror = false;
  bool m_videoMuted = false;
  // Under m_conferenceMutex.
  bool m_remoteScreenWatermark = false;
  std::string m_remoteScreenWatermarkText;

  // Local audio state.
 public:
  // The statistics step of the hub's statistics thread: 0 with the outputs
  // filled (pointing into the facade's store until the next step), -1 when
  // no room is entered.
  int collectStatistics(MERVOQualityInfo& local, std::vector<std::pair<std::string, uint32_t>>& remote,
                        MERVOStatistics& statistics, MERVOStreamStatistics& streams);
  // Runs the microphone's device rule; the hub calls it with type 1 when the
  // capture starts on a device.
  void UpdataAudioAPMConfig(MERVOAudioType type);
  // The volume-evaluation thread's wait; tests give one on their own clock.
  using VolumeSleep = std::function<void(uint32_t ms)>;

 protected:
  void UpdataAudioAPMConfigInLoop();
  void reportNetworkQualityInLoop(const NetQualityInfo& local, const std::vector<NetQualityInfo>& remotes);
  void resetStatisticsStore();
  void volumeLoop(uint32_t intervalMs, const VolumeSleep& sleep);
  // Sets the microphone configuration's path from the owned text.
  void setMicModelPath(const std::string& path);
  void setVolumeSleep(VolumeSleep sleep) { m_volumeSleep = std::move(sleep); }
  // Reports the volume loop has posted, and loops running now.
  uint64_t volumeReportCount() const { return m_volumeReports.load(); }
  int32_t volumeLoopsRunning() const { return m_volumeLoops.load(); }
  // Applies m_micApmConfig to the publication or keeps it; under m_micAudioMutex.
  void applyMicApmConfig(const char* bodyName);
  // Parks the local audio publish while the link is down, or keeps the
  // publication a parked unpublish would remove, fed by the consumer; under
  // m_micAudioMutex.
  void parkLocalAudioPublish(const char* bodyName, const std::shared_ptr<IRoomManager>& room, const std::string& roomId,
                             const std::shared_ptr<AudioConsumer>& consumer, std::function<int64_t()> publish,
                             std::shared_ptr<AudioConsumer> music);
  // Stops and joins the volume-evaluation thread; nothing when none runs.
  void stopVolumeLoop();
  std::shared_ptr<AudioSource> micSource();
  // What the local recording, the music player and the server configuration
  // set; tests set them directly.
  void setLocalRecordingFlag(bool recording) { m_localRecording = recording; }
  void setMusicConsumer(std::shared_ptr<AudioConsumer> music) { m_musicConsumer = std::move(music); }
  void setApmServerRule(bool aiOff, std::vector<std::string> classicDevices) {
    m_serverAiOff = aiOff;
    m_serverAiValue = false;
    m_classicApmDevices = std::move(classicDevices);
  }
  const MERVOAudioProcessConfigExt& micApmConfig() const { return m_micApmConfig; }
  bool aiProcessingEnabled() const { return m_aiProcessingEnabled; }
  bool audioMuteRequested() const { return m_audioMuteRequested; }
  // Where the microphone source comes from instead of the registry.
  void setMicSourceFactory(std::function<std::shared_ptr<AudioSource>()> factory) {
    m_micSourceFactory = std::move(factory);
  }
  // Where the microphone's notices go instead of the hub.
  void setDeviceErrorTarget(std::weak_ptr<SourceCallBack> target) { m_deviceErrorTarget = std::move(target); }

 private:
  class MicErrorRelay;
  std::mutex m_audioSourceMutex;  // guards m_micSource
  // The local audio source: the microphone, or the custom source while
  // custom audio capture is on.
  std::shared_ptr<AudioSource> m_micSource;
  std::shared_ptr<MicErrorRelay> m_micErrorRelay;
  std::mutex m_micAudioMutex;  // the consumer, the mute flags and m_micApmConfig
  bool m_audioMuteRequested = false;
  bool m_audioStartMuted = false;
  // The recording-active flag: written by the record slots on the caller's
  // thread, read by the publishing bodies on "MsgFuncThread".
  std::atomic<bool> m_localRecording{false};
  std::shared_ptr<AudioConsumer> m_musicConsumer;
  std::atomic<int32_t> m_volumeEvalRunning{0};
  std::thread m_volumeEvalThread;
  VolumeSleep m_volumeSleep;
  std::atomic<uint64_t> m_volumeReports{0};
  std::atomic<int32_t> m_volumeLoops{0};
  std::string m_audioCodecParam;  // m_audioEncParam.codecParam points here
  std::weak_ptr<SourceCallBack> m_deviceErrorTarget;
  std::function<std::shared_ptr<AudioSource>()> m_micSourceFactory;
  // The statistics store, written by the statistics thread only.
  struct StatisticsStore;
  std::shared_ptr<StatisticsStore> m_statistics;  // made by the first step

  // ---- Audio frame callbacks, system-audio loopback and music
  // (nq_rtc_cloud_impl_audio_frame.cpp, nq_rtc_audio_effect_manager.cpp).
 public:
  // The effect manager's music hooks, on the application's thread: the first
  // music mixes the effect manager's consumer into the microphone
  // publication, the last one's end takes it out.
  void StartMusicPlay(std::shared_ptr<AudioSource> music);
  void StopMusicPlay();
  // The hub's device-change hooks, on "MsgFuncThread"; they only log.
  void OnDeviceChange(const char* deviceId, int32_t type, int32_t state);
  void onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type);

 protected:
  // onEnterRoom's steps: the frame sink to the new conference, then the
  // stored pre-processed callbacks again.
  void applyAudioFrameSinkOnEntry();
  void reapplyPreProcessedMicCallback();
  void reapplyPreProcessedScreenAudioCallback();
  // Stops every music of the effect manager when one exists; the room's end.
  void stopAllMusicOnExit();
  std::shared_ptr<AudioSource> loopbackSource();
  std::shared_ptr<AudioConsumer> musicConsumer();
  std::shared_ptr<NqRTCAudioFrameCallbackSink> audioFrameCallbackSink();
  bool screenAudioStartMuted();
  // Where the loopback source comes from instead of a new ShareAudioSource.
  void setLoopbackSourceFactory(std::function<std::shared_ptr<AudioSource>()> factory) {
    m_loopbackSourceFactory = std::move(factory);
  }

 private:
  // True, with the error line, on a thread inside a frame callback: every
  // slot of the family would wait there for the sink's lock.
  static bool refusedInsideFrameCallback(const char* name);
  // Runs or posts a body without the pattern's lines; false without a loop.
  bool runFrameBody(std::function<void()> body);
  // The pre-steps and the sink change of the pre-processed callbacks, on
  // "MsgFuncThread".
  void applyPreProcessedCallback(bool screen, NqRTCAudioFramePlayCallback* callback,
                                 std::optional<MERVOAudioFrameFormat> format);
  // A removal's sink change, on the caller's thread.
  void clearPreProcessedCallbackNow(bool screen);
  // Caller side of the per-source slots under the frame sink lock: refusal
  // (-1), stop or create, set, and start unless the conference starts it.
  int32_t changeFrameSinkKind(uint32_t kind, const char* refusal,
                              const std::function<void(NqRTCAudioFrameCallbackSink&)>& set, bool start,
                              const std::string& stopUser, int32_t stopAudioType);
  // Registers the sink's entry under name on source through a weak callback.
  void registerFrameEntry(const std::shared_ptr<AudioSource>& source, const char* name,
                          void (NqRTCAudioFrameCallbackSink::*entry)(const AudioFrame*));

  NqRTCAudioFrameCallback* m_audioFrameCallback = nullptr;  // under m_frameSinkMutex
  // Under m_frameSinkMutex, with m_preProcessedMicCallback and
  // m_preProcessedScreenAudioCallback.
  std::shared_ptr<AudioSource> m_preProcessedMicSource;
  std::shared_ptr<AudioSource> m_preProcessedScreenAudioSource;
  // Under m_audioSourceMutex; the consumer is m_screenAudioPublication's.
  std::shared_ptr<AudioSource> m_loopbackSource;
  std::function<std::shared_ptr<AudioSource>()> m_loopbackSourceFactory;
  bool m_screenAudioStartMuted = false;  // under m_micAudioMutex
  std::once_flag m_audioEffectManagerOnce;
  std::unique_ptr<NqRTCAudioEffectManagerImpl> m_audioEffectManager;
  std::shared_ptr<AudioSource> m_currentMusic;  // under m_micAudioMutex

  // ---- Local recording (nq_rtc_cloud_impl_record.cpp).
 public:
  bool localRecordingActive() const { return m_localRecording.load(); }

 protected:
  // The microphone and screen-audio publications the recording sees; tests
  // set them directly.
  void setLocalAudioPublicationIds(int64_t mic, int64_t screenAudio) {
    m_localAudioPublicationId = mic;
    m_localScreenAudioPublicationId = screenAudio;
  }

 private:
  // The steps of leaving the room that belong to the recording; under
  // m_conferenceMutex, before the conference goes.
  void endLocalRecordLocked();
  // At leaving, after the local publications were withdrawn: no recording
  // runs any more and none of its acquisition switches is still on.
  void forgetLocalRecording();
  // Whether the recording holds processed-frame acquisition on the current
  // microphone and screen-audio publication: set by whichever of the record
  // start and the publishing bodies switched it on, cleared by whichever of
  // the record stop and the stopping bodies releases it.
  std::atomic<bool> m_recordMicAcquisition{false};
  std::atomic<bool> m_recordScreenAudioAcquisition{false};

  // ---- Screen sharing (nq_rtc_cloud_impl_screen.cpp).
 public:
  // The screen publication paused or resumed in the room; the hub's step
  // for a capture that paused or resumed by itself. On "MsgFuncThread".
  void PauseScreenCaptureNotification();
  void ResumeScreenCaptureNotification();

 protected:
  // Makes the screen source when there is none; on "MsgFuncThread", or on
  // the caller's thread of the excluded-window slots.
  void createShareVideoSource();
  std::shared_ptr<VideoSource> screenSource();
  // The screen's preview sink; the platform render sink by default.
  void setScreenPreviewSinkFactory(LocalRenderSinkFactory factory);
  std::shared_ptr<VideoSink> screenPreviewSink();
  // Loop state, read by tests on "MsgFuncThread".
  const MERVOVideoEncParamExt& screenEncoderParams() const { return m_screenEncParam; }
  bool screenPublishMuted() const { return m_screenPublishMuted; }
  bool hasScreenPreviewConsumer() const { return m_screenPreviewConsumer != nullptr; }

 private:
  // The audience's step for the screen: its publication withdrawn, the
  // capture and its consumer kept for a switch back.
  void unpublishScreenForAudience(IRoomManager& room, const std::string& roomId);
  void addExcludedShareWindowInLoop(int64_t windowId);
  void removeExcludedShareWindowInLoop(int64_t windowId);
  void removeAllExcludedShareWindowInLoop();
  // Under m_videoSourceMutex, with m_screenSource and the publish consumer
  // (m_screenPublication.videoConsumer).
  std::shared_ptr<SourceStateCallback> m_screenStateCallback;
  std::shared_ptr<MERVOVideoConsumer> m_screenPreviewConsumer;
  // Made by startScreenCapture on the caller's thread, kept for the
  // facade's life.
  std::mutex m_screenPreviewMutex;
  std::shared_ptr<VideoSink> m_screenPreviewSink;  // under m_screenPreviewMutex
  LocalRenderSinkFactory m_screenPreviewSinkFactory;
  // What publishScreen is given; a stop keeps it. On "MsgFuncThread".
  bool m_screenPublishMuted = false;
  std::string m_screenEncFmtp;  // owns m_screenEncParam.fmtp
  std::once_flag m_thumbnailsOnce;
  std::shared_ptr<MacThumbnails> m_thumbnails;  // made once, under m_thumbnailsOnce
};

}  // namespace mervo
