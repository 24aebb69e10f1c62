#pragma once

// The room core's entry point: one loop thread "room_mgr" per manager on
// which its rooms live, the signalling client they share, and the two
// process-wide id counters.

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace crovik {
class CrovikStackClient;
}  // namespace crovik

namespace mervo {

class RoomCallback;
class ThreadPool;

namespace net {
class EventLoop;
class EventLoopThread;
}  // namespace net

class RoomManager : public IRoomManager, public Noncopyable, public std::enable_shared_from_this<RoomManager> {
 public:
  struct Options {
    std::string appId;
    std::string sdkType;
    std::string sdkVersion;
    std::string osName;
    std::string osVersion;
    std::string netType;
    bool enableMediaSecure = false;
    std::string secureType;
    std::string location;
    std::string mediaTransport;
  };

  static constexpr const char* kThreadName = "room_mgr";

  // Create it with std::make_shared: every operation that posts needs the
  // shared ownership. The loop thread runs from here on.
  explicit RoomManager(Options options);
  ~RoomManager() override;

  void init() override;
  // Posts the clearing of every room and of the signalling client; returns
  // at once.
  void deinit() override;

  // Any thread; the outcome reaches the room callback.
  void enterRoom(const std::string& userId, const std::string& roomId, const std::string& previousRoomId,
                 const std::vector<std::string>& serverUrls, const Permission& permission, const UserData& userData,
                 UserType userType, const std::weak_ptr<RoomCallback>& callback) override;
  void exitRoom(const std::string& roomId) override;

  // Any thread; each call waits for its own loop task, with no time-out, and
  // gets the zero default when the room is missing. Called on the loop
  // thread they answer at once.
  void getLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float* volume) override;
  void getRemoteAudioMixedVolume(const std::string& roomId, float* volume) override;
  void getRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float* volume) override;
  uint32_t getRemoteAudioLevel(const std::string& roomId, int64_t subscribeId) override;
  uint32_t getLocalMixedAudioLevel(const std::string& roomId) override;
  void getNetworkQuality(const std::string& roomId, NetQualityInfo* local, std::vector<NetQualityInfo>* remotes) override;

  // ---- Operations on one entered room, from any thread (room_manager_operations.cpp).
  // The six publish and subscribe operations return the new id; the five
  // that wait return once their loop half has run.
  int64_t publishAudio(const std::string& roomId, const std::shared_ptr<AudioConsumer>& consumer,
                       AudioSourceType sourceType, const AudioEncParam& encodeParam, bool startMuted,
                       const AudioProcessConfig& processConfig) override;
  int64_t subscribeAudio(const std::string& roomId, const std::string& userId, const std::string& streamId,
                         AudioSourceType sourceType) override;
  int64_t publishVideo(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                       const VideoEncodeParam& encodeParam, bool startMuted) override;
  int64_t subscribeVideo(const std::string& roomId, const std::string& userId, const std::string& streamId,
                         SimulcastType simulcastType, VideoDecodeType decodeType) override;
  int64_t publishScreen(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                        const VideoEncodeParam& encodeParam, bool startMuted) override;
  int64_t subscribeScreen(const std::string& roomId, const std::string& userId, const std::string& streamId,
                          VideoDecodeType decodeType) override;
  void updateAudioConsumer(const std::string& roomId, int64_t publishId, const std::shared_ptr<AudioConsumer>& consumer) override;
  void updateVideoConsumer(const std::string& roomId, int64_t publishId, const std::shared_ptr<VideoConsumer>& consumer) override;
  void updateVideoCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                        SimulcastType simulcastType) override;
  void updateScreenCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam) override;
  void switchSimulcast(const std::string& roomId, int64_t subscribeId, SimulcastType simulcastType) override;
  void unpublishAudio(const std::string& roomId, int64_t publishId) override;
  void unsubscribeAudio(const std::string& roomId, int64_t subscribeId) override;
  void unpublishVideo(const std::string& roomId, int64_t publishId) override;
  void unsubscribeVideo(const std::string& roomId, int64_t subscribeId) override;
  void updateVideoDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) override;
  void updateScreenDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) override;
  void unpublishScreen(const std::string& roomId, int64_t publishId) override;
  void unsubscribeScreen(const std::string& roomId, int64_t subscribeId) override;
  void mixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio,
                   const std::shared_ptr<AudioConsumer>& consumer) override;
  void unmixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio) override;
  void enableMiddleVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                         const std::shared_ptr<VideoConsumer>& consumer) override;
  void disableMiddleVideo(const std::string& roomId, int64_t publishId) override;
  void enableSmallVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                        const std::shared_ptr<VideoConsumer>& consumer) override;
  void disableSmallVideo(const std::string& roomId, int64_t publishId) override;
  void enableAudioProcessedFrameAcquisition(const std::string& roomId, int64_t publishId, bool enable) override;
  void changeApmConfig(const std::string& roomId, int64_t publishId, const AudioProcessConfig& processConfig) override;
  void muteLocalAudio(const std::string& roomId, int64_t publishId, bool mute) override;
  void muteLocalVideo(const std::string& roomId, int64_t publishId, bool mute) override;
  void MuteLocalScreen(const std::string& roomId, int64_t publishId, bool mute) override;
  void pauseScreen(const std::string& roomId, int64_t publishId) override;
  void resumeScreen(const std::string& roomId, int64_t publishId) override;
  void switchPermission(const std::string& roomId, const Permission& permission) override;
  void setLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float volume) override;
  void setLocalSubAudioVolume(const std::string& roomId, int64_t publishId, float volume) override;
  void setSubAudioMixVolumeRatio(const std::string& roomId, int64_t publishId, float ratio) override;
  void setRemoteAudioMixedVolume(const std::string& roomId, float volume) override;
  void setRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float volume) override;
  void setSendNetworkQosParam(const std::string& roomId, const NetworkQosParam& param) override;
  void enableAudioProcessModule(const std::string& roomId, bool enable) override;
  void RefreashRemoteKeyFrame(const std::string& roomId, int64_t subscribeId) override;
  void SetMediaEngineAudioRenderMute(const std::string& roomId, bool mute) override;

  // Their loop halves, loop thread only: the new id first for the six
  // publish and subscribe operations, otherwise the caller's arguments.
  void publishAudioInLoop(int64_t publishId, const std::string& roomId, const std::shared_ptr<AudioConsumer>& consumer,
                          AudioSourceType sourceType, const AudioEncParam& encodeParam, bool startMuted,
                          const AudioProcessConfig& processConfig);
  void subscribeAudioInLoop(int64_t subscribeId, const std::string& roomId, const std::string& userId,
                            const std::string& streamId, AudioSourceType sourceType);
  void publishVideoInLoop(int64_t publishId, const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                          const VideoEncodeParam& encodeParam, bool startMuted);
  void subscribeVideoInLoop(int64_t subscribeId, const std::string& roomId, const std::string& userId,
                            const std::string& streamId, SimulcastType simulcastType, VideoDecodeType decodeType);
  void publishScreenInLoop(int64_t publishId, const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                           const VideoEncodeParam& encodeParam, bool startMuted);
  void subscribeScreenInLoop(int64_t subscribeId, const std::string& roomId, const std::string& userId,
                             const std::string& streamId, VideoDecodeType decodeType);
  void updateAudioConsumerInLoop(const std::string& roomId, int64_t publishId,
                                 const std::shared_ptr<AudioConsumer>& consumer);
  void updateVideoConsumerInLoop(const std::string& roomId, int64_t publishId,
                                 const std::shared_ptr<VideoConsumer>& consumer);
  void updateVideoCodecInLoop(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                              SimulcastType simulcastType);
  void updateScreenCodecInLoop(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam);
  void switchSimulcastInLoop(const std::string& roomId, int64_t subscribeId, SimulcastType simulcastType);
  void unpublishAudioInLoop(const std::string& roomId, int64_t publishId);
  void unsubscribeAudioInLoop(const std::string& roomId, int64_t subscribeId);
  void unpublishVideoInLoop(const std::string& roomId, int64_t publishId);
  void unsubscribeVideoInLoop(const std::string& roomId, int64_t subscribeId);
  void updateVideoDecodeTypeInLoop(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType);
  void updateScreenDecodeTypeInLoop(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType);
  void unpublishScreenInLoop(const std::string& roomId, int64_t publishId);
  void unsubscribeScreenInLoop(const std::string& roomId, int64_t subscribeId);
  void mixSubAudioInLoop(const std::string& roomId, int64_t publishId, SubAudioSource subAudio,
                         const std::shared_ptr<AudioConsumer>& consumer);
  void unmixSubAudioInLoop(const std::string& roomId, int64_t publishId, SubAudioSource subAudio);
  void enableMiddleVideoInLoop(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                               const std::shared_ptr<VideoConsumer>& consumer);
  void disableMiddleVideoInLoop(const std::string& roomId, int64_t publishId);
  void enableSmallVideoInLoop(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                              const std::shared_ptr<VideoConsumer>& consumer);
  void disableSmallVideoInLoop(const std::string& roomId, int64_t publishId);
  void enableAudioProcessedFrameAcquisitionInLoop(const std::string& roomId, int64_t publishId, bool enable);
  void changeApmConfigInLoop(const std::string& roomId, int64_t publishId, const AudioProcessConfig& processConfig);
  void muteLocalAudioInLoop(const std::string& roomId, int64_t publishId, bool mute);
  void muteLocalVideoInLoop(const std::string& roomId, int64_t publishId, bool mute);
  void MuteLocalScreenInLoop(const std::string& roomId, int64_t publishId, bool mute);
  void pauseScreenInLoop(const std::string& roomId, int64_t publishId);
  void resumeScreenInLoop(const std::string& roomId, int64_t publishId);
  void switchPermissionInLoop(const std::string& roomId, const Permission& permission);
  void setLocalMainAudioVolumeInLoop(const std::string& roomId, int64_t publishId, float volume);
  void setLocalSubAudioVolumeInLoop(const std::string& roomId, int64_t publishId, float volume);
  void setSubAudioMixVolumeRatioInLoop(const std::string& roomId, int64_t publishId, float ratio);
  void setRemoteAudioMixedVolumeInLoop(const std::string& roomId, float volume);
  void setRemoteAudioVolumeInLoop(const std::string& roomId, int64_t subscribeId, float volume);
  void setSendNetworkQosParamInLoop(const std::string& roomId, const NetworkQosParam& param);
  void enableAudioProcessModuleInLoop(const std::string& roomId, bool enable);
  void RefreashRemoteKeyFrameInLoop(const std::string& roomId, int64_t subscribeId);
  void SetMediaEngineAudioRenderMuteInLoop(const std::string& roomId, bool mute);

  // Tests only, set on the loop thread: while set, a found room's operation
  // (its member pointer) and the arguments it would get (a tuple of copies)
  // go here instead of to the room.
  using RoomCallRecorder = std::function<void(Room& room, const std::any& roomOperation, const std::any& arguments)>;
  void setRoomCallRecorderForTesting(RoomCallRecorder recorder) { roomCallRecorder_ = std::move(recorder); }

 private:
  // The forwarded operations' two halves, written once for all of them.
  template <const auto& Op, typename LoopHalf, typename... Args>
  int64_t forward(LoopHalf loopHalf, const std::string& roomId, const Args&... args);
  template <const auto& Op, typename RoomOperation, typename... Args>
  void forwardInLoop(RoomOperation roomOperation, const std::string& roomId, const Args&... args);
  RoomCallRecorder roomCallRecorder_;

 public:
  // Process-wide, from one atomic counter each, starting at 0.
  static int64_t newPublishId();
  static int64_t newSubscribeId();

  static void enableHardEncode(bool enable);
  static void enableHardDecode(bool enable);

  net::EventLoop* loop() const { return loop_; }

  // Loop thread only.
  void enterRoomInLoop(const std::string& userId, const std::string& roomId, const std::string& previousRoomId,
                       const std::vector<std::string>& serverUrls, const Permission& permission,
                       const UserData& userData, UserType userType, const std::weak_ptr<RoomCallback>& callback);
  void exitRoomInLoop(const std::string& roomId);
  void deleteRoomInLoop(const std::string& roomId);
  void clearRoomsInloop();
  float getLocalMainAudioVolumeInLoop(const std::string& roomId, int64_t publishId);
  float getRemoteAudioMixedVolumeInLoop(const std::string& roomId);
  float getRemoteAudioVolumeInLoop(const std::string& roomId, int64_t subscribeId);
  uint32_t getRemoteAudioLevelInLoop(const std::string& roomId, int64_t subscribeId);
  uint32_t getLocalMixedAudioLevelInLoop(const std::string& roomId);
  struct NetworkQuality {
    NetQualityInfo local;
    std::vector<NetQualityInfo> remotes;
  };
  NetworkQuality getNetworkQualityInLoop(const std::string& roomId);

  // Tests only, loop thread only.
  std::shared_ptr<Room> roomInLoopForTesting(const std::string& roomId) const;
  size_t roomCountInLoopForTesting() const { return rooms_.size(); }

 private:
  // Runs the loop half with the manager held strongly; the task always runs.
  template <typename Body>
  void post(Body body);
  // Runs the loop half and waits for its value; every call has its own
  // completion, so concurrent callers never release one another.
  template <typename Result, typename Body>
  Result call(Body body);
  // The exit completion: deletes the room id's entry only while it still
  // holds the room that exited.
  void deleteExitedRoomInLoop(const std::string& roomId, const Room* exited);
  // Refusals that have no room to report them: on the manager's own
  // one-worker pool, made on first use.
  void reportEnterRefusedInLoop(const std::weak_ptr<RoomCallback>& callback, const std::string& roomId,
                                int32_t code, const std::string& text);
  // Rooms are let go on the loop: detached first, then released, then the
  // signalling client is deinitialised.
  // Deinitialises the client and lets it go once its own loop is done with it.
  static void deinitClient(std::shared_ptr<crovik::CrovikStackClient>& client);
  static void clearInLoop(std::unordered_map<std::string, std::shared_ptr<Room>>& rooms,
                          std::shared_ptr<crovik::CrovikStackClient>& stackClient);
  // A room out of the map is let go here: the end of its reports stays for
  // the next room of its id (those already told are forgotten on the way).
  void letGoInLoop(const std::string& roomId, std::shared_ptr<Room> room);

  static constexpr float kMaxLoadFactor = 1.0f;

  Options options_;
  std::unique_ptr<net::EventLoopThread> loopThread_;
  net::EventLoop* loop_ = nullptr;
  // Written by init on the caller's thread, read and emptied on the loop.
  std::mutex clientMutex_;
  std::shared_ptr<crovik::CrovikStackClient> stackClient_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  std::unordered_map<std::string, std::shared_ptr<CountDownLatch>> reportsOfLeftRooms_;
  std::shared_ptr<ThreadPool> reportPool_;
};

// kind 1 switches audio decoding, every other kind video decoding.
void setDecodeEnable(int32_t kind, bool enable);
std::string getMediaEngineVersion();
// The engine logs into the folder at 5 minus the SDK's logger level (5 from
// level 6 on), its lines handed to the SDK log when useCallback is set. The
// number is not read.
void setMediaEngineLog(const std::string& folder, int32_t unused, bool useCallback);
void initMediaEngineLog(const std::string& folder, int32_t unused, bool useCallback);
// Takes the engine part of the application's parameters; the engine has no
// use for it yet.
void setMediaEngineParameters(const std::string& parameters);

}  // namespace mervo
