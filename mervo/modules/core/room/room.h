#pragma once

// One room of the room core: its signalling session (enter, exit, the
// signalling callbacks hopped to the room loop), its report pool, its ICE
// loops, its own media engine adapter, its publications and subscriptions,
// and the mixed remote audio source. Lives on the room loop ("room_mgr").

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/core/room/room_state.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace crovik {
class CrovikStackClient;
struct RoomCallback;
}  // namespace crovik

namespace mervo {

namespace net {
class EventLoop;
class EventLoopThreadPool;
}  // namespace net

class AudioPublisher;
class VideoPublisher;
class ScreenPublisher;
class AudioSubscriber;
class VideoSubscriber;
class ScreenSubscriber;
class MediaEngine;
class RemoteAudioSource;
class ThreadPool;
class CountDownLatch;

// What the room manager fills for each new room; the room copies it.
struct RoomParams {
  std::string userId;
  std::string roomId;
  std::string previousRoomId;
  std::vector<std::string> serverUrls;
  Permission permission;
  std::string sdkType;
  std::string sdkVersion;
  std::string osName;
  std::string osVersion;
  std::string netType;
  UserData userData;
  bool enableMediaSecure = false;
  std::string secureType;
  std::string mediaTransport;
  std::string location;
  UserType userType = 0;
  std::shared_ptr<crovik::CrovikStackClient> stackClient;
  std::weak_ptr<RoomCallback> callback;
  // The room that had this id before: its reports are told first.
  std::shared_ptr<CountDownLatch> previousReports;
};

// One user's network quality. Grades: 0 unknown, 1 best ... 6 no connection.
struct NetQualityInfo {
  std::string userId;
  int32_t quality = 0;
  bool hasMainAudio = false;
  StreamStatistics mainAudio;
  bool hasSubAudio = false;
  StreamStatistics subAudio;
  bool hasBigVideo = false;
  StreamStatistics bigVideo;
  bool hasScreen = false;
  StreamStatistics screen;
  bool hasSmallVideo = false;
  StreamStatistics smallVideo;
  bool hasMiddleVideo = false;
  StreamStatistics middleVideo;
  SimulcastType simulcastType = SimulcastType::kBig;
};

class Room : public Noncopyable, public std::enable_shared_from_this<Room> {
 public:
  static constexpr const char* kCallbackPoolName = "core_cb";
  static constexpr const char* kIcePoolName = "ice";
  static constexpr int kIceLoopCount = 2;

  // Signalling connection status.
  static constexpr int32_t kSignallingIdle = 0;
  static constexpr int32_t kSignallingEntering = 1;
  static constexpr int32_t kSignallingLost = 2;
  static constexpr int32_t kSignallingReconnecting = 3;
  static constexpr int32_t kSignallingRecovered = 4;

  using ExitCompletion = std::function<void()>;

  // The way rooms are made: the last reference, wherever it is dropped (an
  // engine thread, the signalling thread), hands the destruction to the
  // room loop while the room still knows it. Call on the room loop.
  static std::shared_ptr<Room> create(net::EventLoop* loop, const RoomParams& params);

  // Room loop thread (it starts the "ice" pool over it).
  Room(net::EventLoop* loop, const RoomParams& params);
  ~Room();

  // ---- Lifecycle, on the room loop.
  void enter();
  void exit(ExitCompletion completion);
  bool isEnterFailed() const;
  bool isExiting() const;
  bool isDropped() const { return dropped_; }
  // Later signalling callbacks post nothing; the mixed-audio statistics
  // timer is cancelled while the loop is still known.
  void detachLoop();
  void release();
  void clearStreams();
  void setMediaSecure(bool secure) { mediaSecure_ = secure; }
  void setSecureType(const std::string& secureType);

  // ---- Signalling callbacks, on the signalling client's thread.
  void onEnterRoom(const std::string& roomId, const Status& status, const std::string& roomUniqueId,
                   int32_t elapsedMs);
  void onRoomUniqueId(const std::string& roomId, const std::string& roomUniqueId);
  void onExitRoom(const std::string& roomId, const Status& status, ExitRoomReason reason);
  void onNotification(const std::string& roomId, crovik::NotificationType type,
                      const crovik::Notification& notification);
  void onConnectionLost(const std::string& roomId);
  void onTryToReconnect(const std::string& roomId);
  void onConnectionRecovery(const std::string& roomId, bool sessionTimeout);

  // ---- Their loop halves, on the room loop.
  void onEnterRoomInLoop(const std::string& roomId, const Status& status, const std::string& roomUniqueId,
                         int32_t elapsedMs);
  void onRoomUniqueIdInLoop(const std::string& roomId, const std::string& roomUniqueId);
  void onExitRoomInLoop(const std::string& roomId, const Status& status, ExitRoomReason reason);
  // Owns the room's copy of the notification; the copy is gone when the
  // handler has returned (room_notifications.cpp).
  void onNotificationInLoop(const std::string& roomId, crovik::NotificationType type,
                            std::shared_ptr<crovik::Notification> notification);
  void onConnectionLostInLoop(const std::string& roomId);
  void onTryToReconnectInLoop(const std::string& roomId);
  void onConnectionRecoveryInLoop(const std::string& roomId, bool sessionTimeout);

  // ---- Engine packet hooks, on the engine's send threads.
  void sendAudioRtp(const uint8_t* data, uint64_t length);
  void sendAudioRtcp(const uint8_t* data, uint64_t length);
  void sendVideoRtp(const uint8_t* data, uint64_t length);
  void sendVideoRtcp(const uint8_t* data, uint64_t length);

  // ---- The mixed remote audio source's pull, on the reader's thread.
  void getMixedAudioData(uint8_t* data, int32_t length, int32_t* sampleRate, int32_t* channels);

  // ---- Getters the room manager calls, on the room loop.
  void getLocalMainAudioVolume(int64_t publishId, float* volume);
  void GetRemoteAudioMixedVolume(float* volume);
  void getRemoteAudioVolume(int64_t subscribeId, float* volume);
  void getRemoteAudioLevel(int64_t subscribeId, uint32_t* level);
  uint32_t getLocalMixedAudioLevel();
  void getNetworkQuality(NetQualityInfo* local, std::vector<NetQualityInfo>* remotes);
  bool isConnectionLost() const;

  // ---- Reads of the room's fields.
  const std::string& roomId() const { return roomId_; }
  const std::string& userId() const { return userId_; }
  RoomStateType state() const { return roomState_.state(); }
  int32_t signallingStatus() const { return signallingStatus_; }
  const Permission& permission() const { return permission_; }
  bool mediaSecure() const { return mediaSecure_; }
  int32_t secureMode() const { return secureMode_; }
  net::EventLoop* loop() const;
  const std::shared_ptr<ThreadPool>& callbackPool() const { return callbackPool_; }
  // Opened once the last report of this room has been told (at its
  // destruction); a room entered later under the same id waits for it.
  const std::shared_ptr<CountDownLatch>& reportsTold() const { return reportsTold_; }
  // Room loop. Opens it once what is queued now has been told: for a room
  // the manager let go that is still held elsewhere, whose later reports
  // are no longer those of its id.
  void markReportsTold();
  const std::shared_ptr<MediaEngine>& mediaEngine() const { return mediaEngine_; }
  // The next of the two "ice" loops.
  net::EventLoop* nextIceLoop();

  // ---- Subscribing and stream control (room_subscribing.cpp), on the room loop.
  void subscribeAudio(int64_t subscribeId, const std::string& userId, const std::string& streamId,
                      AudioSourceType sourceType);
  void subscribeVideo(int64_t subscribeId, const std::string& userId, const std::string& streamId,
                      SimulcastType simulcastType, VideoDecodeType decodeType);
  void subscribeScreen(int64_t subscribeId, const std::string& userId, const std::string& streamId,
                       VideoDecodeType decodeType);
  void unsubscribeAudio(int64_t subscribeId);
  void unsubscribeVideo(int64_t subscribeId);
  void unsubscribeScreen(int64_t subscribeId);
  void updateVideoDecodeType(int64_t subscribeId, VideoDecodeType decodeType);
  void updateScreenDecodeType(int64_t subscribeId, VideoDecodeType decodeType);
  void switchSimulcast(int64_t subscribeId, SimulcastType simulcastType);
  void changeApmConfig(int64_t publishId, const AudioProcessConfig& config);
  void muteLocalAudio(int64_t publishId, bool mute);
  void muteLocalVideo(int64_t publishId, bool mute);
  void muteLocalScreen(int64_t publishId, bool mute);
  void pauseScreen(int64_t publishId);
  void resumeScreen(int64_t publishId);
  void switchPermission(const Permission& permission);
  // The mixed-audio statistics tick, every second from the first audio
  // subscription on.
  void onMixedAudioStatsTimer();
  bool hasMixedAudioStatsTimerForTesting() const { return mixedAudioStatsTimer_.has_value(); }
  // Tests only, on the room loop: the subscription of that id, or null.
  std::shared_ptr<AudioSubscriber> audioSubscriptionForTesting(int64_t subscribeId) const;
  std::shared_ptr<VideoSubscriber> videoSubscriptionForTesting(int64_t subscribeId) const;
  std::shared_ptr<ScreenSubscriber> screenSubscriptionForTesting(int64_t subscribeId) const;

 private:
  // onSubscribe -110011 on "core_cb" for a subscription refused before entering.
  void refuseSubscribe(int64_t subscribeId);
  // Puts the previous permission back unless a later switch has been made since.
  void restorePermission(const Permission& previous, uint64_t switchNumber);
  // Counts the switches that stored a new permission.
  uint64_t permissionSwitches_ = 0;

 public:

  // ---- Tests only, on the room loop: put streams made elsewhere into the
  // room's maps (under their locks), until the room makes its own.
  void addAudioPublicationForTesting(int64_t publishId, std::shared_ptr<AudioPublisher> publisher);
  void addVideoPublicationForTesting(int64_t publishId, std::shared_ptr<VideoPublisher> publisher);
  void addScreenPublicationForTesting(int64_t publishId, std::shared_ptr<ScreenPublisher> publisher);
  void addAudioSubscriptionForTesting(int64_t subscribeId, std::shared_ptr<AudioSubscriber> subscriber);
  void addVideoSubscriptionForTesting(int64_t subscribeId, std::shared_ptr<VideoSubscriber> subscriber);
  void addScreenSubscriptionForTesting(int64_t subscribeId, std::shared_ptr<ScreenSubscriber> subscriber);
  // Sizes of the six maps: audio, video, screen publications, then
  // audio, video, screen subscriptions.
  std::vector<size_t> streamCountsForTesting();
  bool hasMixedAudioSourceForTesting() const { return mixedAudioSource_ != nullptr; }
  const std::shared_ptr<RemoteAudioSource>& mixedAudioSourceForTesting() const { return mixedAudioSource_; }

 private:
  // Notification handling, one per kind (room_notifications.cpp).
  void onParticipantJoinInLoop(const std::string& roomId, const crovik::ParticipantJoin& notification);
  void onParticipantLeaveInLoop(const std::string& roomId, const crovik::ParticipantLeave& notification);
  void onStreamAddInLoop(const std::string& roomId, const crovik::StreamAdd& notification);
  void onStreamUpdateInLoop(const std::string& roomId, const crovik::StreamUpdate& notification);
  void onStreamRemoveInLoop(const std::string& roomId, const crovik::StreamRemove& notification);
  void onDropInLoop(const std::string& roomId, const crovik::DropByServer& notification);
  void onPermissionChangeInLoop(const std::string& roomId, const crovik::PermissionChange& notification);
  static ExitRoomReason exitReasonForDropCause(crovik::DropCause cause);
  static Permission permissionFromNotification(const crovik::PermissionChange& notification);

  // Builds the record of seven functions, each bound weakly to the room.
  crovik::RoomCallback makeSignallingCallbacks();
  // Posts the task to the room loop under the loop lock; nothing once the
  // loop is detached.
  void postToLoop(std::function<void()> task);
  // Out of the registry, its pull emptied, the room's reference dropped.
  void withdrawMixedAudioSource();
  void cancelMixedAudioStatsTimer();
  // One report to the room callback on "core_cb"; false once the pool is stopped.
  bool report(const char* sender, std::string line, std::function<void(RoomCallback&)> call);

  RoomState roomState_;
  int32_t signallingStatus_ = kSignallingIdle;
  mutable std::mutex loopMutex_;
  net::EventLoop* loop_;
  std::shared_ptr<ThreadPool> callbackPool_;
  const std::shared_ptr<CountDownLatch> reportsTold_;
  std::unique_ptr<net::EventLoopThreadPool> icePool_;
  std::string userId_;
  std::string roomId_;
  std::string previousRoomId_;
  std::vector<std::string> serverUrls_;
  Permission permission_;
  std::string sdkType_;
  std::string sdkVersion_;
  std::string osName_;
  std::string osVersion_;
  std::string netType_;
  UserData userData_;
  bool enableMediaSecure_ = false;
  std::string secureType_;
  std::string mediaTransport_;
  std::weak_ptr<RoomCallback> callback_;
  std::string location_;
  UserType userType_ = 0;
  std::shared_ptr<crovik::CrovikStackClient> stackClient_;
  std::shared_ptr<MediaEngine> mediaEngine_;
  ExitCompletion exitCompletion_;
  int64_t enterStartMs_ = 0;
  int64_t enterResultMs_ = 0;
  bool dropped_ = false;

  std::mutex audioPublishersMutex_;
  std::mutex videoPublishersMutex_;
  std::mutex screenPublishersMutex_;
  std::unordered_map<int64_t, std::shared_ptr<AudioPublisher>> audioPublishers_;
  std::unordered_map<int64_t, std::shared_ptr<VideoPublisher>> videoPublishers_;
  std::unordered_map<int64_t, std::shared_ptr<ScreenPublisher>> screenPublishers_;
  std::mutex audioSubscribersMutex_;
  std::mutex videoSubscribersMutex_;
  std::mutex screenSubscribersMutex_;
  std::unordered_map<int64_t, std::shared_ptr<AudioSubscriber>> audioSubscribers_;
  std::unordered_map<int64_t, std::shared_ptr<VideoSubscriber>> videoSubscribers_;
  std::unordered_map<int64_t, std::shared_ptr<ScreenSubscriber>> screenSubscribers_;

  bool middleLayerEnabled_ = false;
  bool smallLayerEnabled_ = false;
  std::shared_ptr<RemoteAudioSource> mixedAudioSource_;
  float localMainAudioVolume_ = -1.0f;
  float remoteAudioMixedVolume_ = -1.0f;
  float localScreenAudioVolume_ = -1.0f;
  float localAuxiliaryMixRatio_ = -1.0f;
  bool mediaSecure_ = false;
  int32_t secureMode_ = 0;
  std::optional<net::TimerId> mixedAudioStatsTimer_;

  // ---- Publishing (room_publishing.cpp), on the room loop.
 public:
  // At most one audio publication per source type, two in all.
  static constexpr size_t kMaxAudioPublications = 2;
  static constexpr float kMaxCaptureVolume = 1.5f;
  static constexpr float kMaxSubAudioMixRatio = 1.0f;

  void publishAudio(int64_t publishId, std::shared_ptr<AudioConsumer> consumer, AudioSourceType sourceType,
                    const AudioEncParam& encodeParam, bool startMuted, const AudioProcessConfig& processConfig);
  void publishVideo(int64_t publishId, std::shared_ptr<VideoConsumer> consumer, const VideoEncodeParam& encodeParam,
                    bool startMuted);
  void publishScreen(int64_t publishId, std::shared_ptr<VideoConsumer> consumer, const VideoEncodeParam& encodeParam,
                     bool startMuted);
  void unpublishAudio(int64_t publishId);
  void unpublishVideo(int64_t publishId);
  void unpublishScreen(int64_t publishId);
  void updateAudioConsumer(int64_t publishId, std::shared_ptr<AudioConsumer> consumer);
  void updateVideoConsumer(int64_t publishId, std::shared_ptr<VideoConsumer> consumer);
  void updateVideoEncodeParam(int64_t publishId, const VideoEncodeParam& param, SimulcastType type);
  void updateScreenEncodeParam(int64_t publishId, const VideoEncodeParam& param);
  void enableMiddleVideo(int64_t publishId, const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer);
  void disableMiddleVideo(int64_t publishId);
  void enableSmallVideo(int64_t publishId, const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer);
  void disableSmallVideo(int64_t publishId);
  void mixSubAudio(int64_t publishId, SubAudioSource kind, std::shared_ptr<AudioConsumer> consumer);
  void unmixSubAudio(int64_t publishId, SubAudioSource kind);
  void enableAudioProcessedFrameAcquisition(int64_t publishId, bool enable);
  void setLocalMainAudioVolume(int64_t publishId, float volume);
  void SetSubAudioVolume(int64_t publishId, float volume);
  void SetSubAudioMixVolumeRatio(int64_t publishId, float ratio);

  // Tests only, on the room loop: the publication of that id, or null.
  std::shared_ptr<AudioPublisher> audioPublicationForTesting(int64_t publishId) const;
  std::shared_ptr<VideoPublisher> videoPublicationForTesting(int64_t publishId) const;
  std::shared_ptr<ScreenPublisher> screenPublicationForTesting(int64_t publishId) const;

 private:
  bool isEntered() const { return roomState_.state() == RoomStates::Entered; }
  // Refusal report on "core_cb": holds the weak callback and the id only.
  void postPublishRefusal(int64_t publishId, int32_t code, const char* message);
  template <typename Config, typename EncodeParam>
  void fillShared(Config& config, int64_t publishId, const EncodeParam& encodeParam) const;
  AudioPublisherConfig audioPublisherConfig(int64_t publishId, std::shared_ptr<AudioConsumer> consumer,
                                            AudioSourceType sourceType, const AudioEncParam& encodeParam,
                                            bool startMuted, const AudioProcessConfig& processConfig) const;
  VideoPublisherConfig videoPublisherConfig(int64_t publishId, std::shared_ptr<VideoConsumer> consumer,
                                            const VideoEncodeParam& encodeParam, bool startMuted) const;
  bool serverAddressIsIpv4() const;

  VideoEncodeParam middleVideoParam_;
  VideoEncodeParam smallVideoParam_;
  std::shared_ptr<VideoConsumer> smallVideoConsumer_;
  std::shared_ptr<VideoConsumer> middleVideoConsumer_;
  // What new camera and screen publications are given; set by the QoS call.
  NetworkQosParam sendQosParam_;

  // ---- Connection events, volumes and mixed audio (room_connection.cpp).
 public:
  static constexpr float kMaxRemoteAudioVolume = 1.5f;
  static constexpr size_t kMixedAudioStatsTicks = 5;

  void setRemoteAudioMixedVolume(float volume);
  void setRemoteAudioVolume(int64_t subscribeId, float volume);
  void setSendNetworkQosParam(const NetworkQosParam& param) { sendQosParam_ = param; }
  void enableAudioProcessModule(bool enable) { audioProcessModuleEnabled_ = enable; }
  void RefreashRemoteKeyFrame(int64_t subscribeId);
  void SetMediaEngineAudioRenderMute(bool mute);
  const NetworkQosParam& sendNetworkQosParam() const { return sendQosParam_; }
  bool audioProcessModuleEnabled() const { return audioProcessModuleEnabled_; }

 private:
  bool audioProcessModuleEnabled_ = true;
  // Touched by the pulling side only.
  bool firstMixedFrameReported_ = false;
  std::atomic<int32_t> mixedPulledBytes_{0};
  std::atomic<int32_t> mixedPullCount_{0};
  std::atomic<bool> mixedHasAudioSubscription_{false};
  // The audio subscription map's size, for the pull's thread.
  std::atomic<int32_t> audioSubscriptionCount_{0};
  std::vector<float> mixedRateHistory_;
  std::vector<int32_t> mixedPullRateHistory_;
};

}  // namespace mervo
