/*
 * Sets the contract between callers and the object that owns the rooms: abstract calls only,
 * holding no state. Every call except init and deinit names its room by a string id, so the caller
 * keeps no room object. Control runs from init to enterRoom, then to publishing or subscribing,
 * whose returned int64_t id picks out that stream in later calls, and finally to exitRoom and
 * deinit. Most operations return void, so their signatures carry no sign of failure.
 */
#pragma once

// The operations the SDK calls on the room core, so that the SDK can hold the
// room manager through this and tests can put a recording stand-in in its
// place. RoomManager implements every one of them.

#include "mervo/modules/core/room/room.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo {

// A forward declaration is enough because enterRoom only names the type inside a std::weak_ptr;
// code that locks the pointer and calls through it needs the full definition.
class RoomCallback;

class IRoomManager {
 public:
  // Virtual so that deleting an implementation through this type runs its own destructor;
  // RoomManager owns a loop thread that must be released that way.
  virtual ~IRoomManager() = default;

  // RoomManager's loop thread already runs from construction, so this does not start it. It sets
  // the signalling client on the caller's thread, while the loop reads and empties it, hence the
  // mutex there.
  virtual void init() = 0;
  // Posts the clearing of every room and of the signalling client; returns
  // at once.
  virtual void deinit() = 0;

  // Any thread; the outcome reaches the room callback.
  virtual void enterRoom(const std::string& userId, const std::string& roomId, const std::string& previousRoomId,
                         const std::vector<std::string>& serverUrls, const Permission& permission, const UserData& userData,
                         UserType userType, const std::weak_ptr<RoomCallback>& callback) = 0;
  // A return does not mean the room is gone. RoomManager removes the entry in an exit completion
  // that compares room objects: if "r1" is left and entered again, the first room's completion
  // finds the second room under "r1" and leaves it in place.
  virtual void exitRoom(const std::string& roomId) = 0;

  // Any thread; each call waits for its own loop task, with no time-out, and
  // gets the zero default when the room is missing. Called on the loop
  // thread they answer at once.
  virtual void getLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float* volume) = 0;
  virtual void getRemoteAudioMixedVolume(const std::string& roomId, float* volume) = 0;
  // subscribeId must come from subscribeAudio. Publish and subscribe ids are drawn from separate
  // counters, so the same number can exist as both, and the compiler cannot catch a mix-up because
  // both are int64_t.
  virtual void getRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float* volume) = 0;
  // A result of 0 is ambiguous: it is also what a missing room gives.
  virtual uint32_t getRemoteAudioLevel(const std::string& roomId, int64_t subscribeId) = 0;
  virtual uint32_t getLocalMixedAudioLevel(const std::string& roomId) = 0;
  // RoomManager collects both outputs in one loop task, so the local and remote figures belong to
  // the same pass.
  virtual void getNetworkQuality(const std::string& roomId, NetQualityInfo* local, std::vector<NetQualityInfo>* remotes) = 0;

  // ---- Operations on one entered room, from any thread (room_manager_operations.cpp).
  // The six publish and subscribe operations return the new id; the five
  // that wait return once their loop half has run.
  virtual int64_t publishAudio(const std::string& roomId, const std::shared_ptr<AudioConsumer>& consumer,
                               AudioSourceType sourceType, const AudioEncParam& encodeParam, bool startMuted,
                               const AudioProcessConfig& processConfig) = 0;
  // The id does not confirm a working subscription: RoomManager's loop half receives it as an
  // argument and returns void. Do not use 0 to mean "no stream", since the counters start there.
  virtual int64_t subscribeAudio(const std::string& roomId, const std::string& userId, const std::string& streamId,
                                 AudioSourceType sourceType) = 0;
  virtual int64_t publishVideo(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                               const VideoEncodeParam& encodeParam, bool startMuted) = 0;
  virtual int64_t subscribeVideo(const std::string& roomId, const std::string& userId, const std::string& streamId,
                                 SimulcastType simulcastType, VideoDecodeType decodeType) = 0;
  virtual int64_t publishScreen(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                                const VideoEncodeParam& encodeParam, bool startMuted) = 0;
  virtual int64_t subscribeScreen(const std::string& roomId, const std::string& userId, const std::string& streamId,
                                  VideoDecodeType decodeType) = 0;
  // Swaps the consumer under an existing publishId, so ids the caller has stored stay usable.
  virtual void updateAudioConsumer(const std::string& roomId, int64_t publishId, const std::shared_ptr<AudioConsumer>& consumer) = 0;
  virtual void updateVideoConsumer(const std::string& roomId, int64_t publishId, const std::shared_ptr<VideoConsumer>& consumer) = 0;
  virtual void updateVideoCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                                SimulcastType simulcastType) = 0;
  virtual void updateScreenCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam) = 0;
  virtual void switchSimulcast(const std::string& roomId, int64_t subscribeId, SimulcastType simulcastType) = 0;
  virtual void unpublishAudio(const std::string& roomId, int64_t publishId) = 0;
  virtual void unsubscribeAudio(const std::string& roomId, int64_t subscribeId) = 0;
  virtual void unpublishVideo(const std::string& roomId, int64_t publishId) = 0;
  virtual void unsubscribeVideo(const std::string& roomId, int64_t subscribeId) = 0;
  virtual void updateVideoDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) = 0;
  virtual void updateScreenDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) = 0;
  virtual void unpublishScreen(const std::string& roomId, int64_t publishId) = 0;
  virtual void unsubscribeScreen(const std::string& roomId, int64_t subscribeId) = 0;
  // The stream is addressed by publishId and source together; unmixSubAudio needs the same pair,
  // but no consumer.
  virtual void mixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio,
                           const std::shared_ptr<AudioConsumer>& consumer) = 0;
  virtual void unmixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio) = 0;
  // Attaches to an existing publishId with its own encode settings and consumer, and returns no
  // new id; disabling therefore needs only the publishId.
  virtual void enableMiddleVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                                 const std::shared_ptr<VideoConsumer>& consumer) = 0;
  virtual void disableMiddleVideo(const std::string& roomId, int64_t publishId) = 0;
  virtual void enableSmallVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                                const std::shared_ptr<VideoConsumer>& consumer) = 0;
  virtual void disableSmallVideo(const std::string& roomId, int64_t publishId) = 0;
  virtual void enableAudioProcessedFrameAcquisition(const std::string& roomId, int64_t publishId, bool enable) = 0;
  virtual void changeApmConfig(const std::string& roomId, int64_t publishId, const AudioProcessConfig& processConfig) = 0;
  virtual void muteLocalAudio(const std::string& roomId, int64_t publishId, bool mute) = 0;
  virtual void muteLocalVideo(const std::string& roomId, int64_t publishId, bool mute) = 0;
  // The capital M is part of the interface, as an override must match the name exactly; the same
  // goes for RefreashRemoteKeyFrame.
  virtual void MuteLocalScreen(const std::string& roomId, int64_t publishId, bool mute) = 0;
  virtual void pauseScreen(const std::string& roomId, int64_t publishId) = 0;
  virtual void resumeScreen(const std::string& roomId, int64_t publishId) = 0;
  virtual void switchPermission(const std::string& roomId, const Permission& permission) = 0;
  virtual void setLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float volume) = 0;
  virtual void setLocalSubAudioVolume(const std::string& roomId, int64_t publishId, float volume) = 0;
  virtual void setSubAudioMixVolumeRatio(const std::string& roomId, int64_t publishId, float ratio) = 0;
  // Room-wide, so it takes no id; setRemoteAudioVolume addresses a single subscription.
  virtual void setRemoteAudioMixedVolume(const std::string& roomId, float volume) = 0;
  virtual void setRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float volume) = 0;
  virtual void setSendNetworkQosParam(const std::string& roomId, const NetworkQosParam& param) = 0;
  virtual void enableAudioProcessModule(const std::string& roomId, bool enable) = 0;
  virtual void RefreashRemoteKeyFrame(const std::string& roomId, int64_t subscribeId) = 0;
  virtual void SetMediaEngineAudioRenderMute(const std::string& roomId, bool mute) = 0;
};

}  // namespace mervo
