#pragma once

// The room core's entry point: one loop thread "room_mgr" per manager on
// which its rooms live, the signalling client they share, and the two
// process-wide id counters.

#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <cstdint>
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

class RoomManager : public Noncopyable, public std::enable_shared_from_this<RoomManager> {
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
  ~RoomManager();

  void init();
  // Posts the clearing of every room and of the signalling client; returns
  // at once.
  void deinit();

  // Any thread; the outcome reaches the room callback.
  void enterRoom(const std::string& userId, const std::string& roomId, const std::string& previousRoomId,
                 const std::vector<std::string>& serverUrls, const Permission& permission, const UserData& userData,
                 UserType userType, const std::weak_ptr<RoomCallback>& callback);
  void exitRoom(const std::string& roomId);

  // Any thread; each call waits for its own loop task, with no time-out, and
  // gets the zero default when the room is missing. Called on the loop
  // thread they answer at once.
  void getLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float* volume);
  void getRemoteAudioMixedVolume(const std::string& roomId, float* volume);
  void getRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float* volume);
  uint32_t getRemoteAudioLevel(const std::string& roomId, int64_t subscribeId);
  uint32_t getLocalMixedAudioLevel(const std::string& roomId);
  void getNetworkQuality(const std::string& roomId, NetQualityInfo* local, std::vector<NetQualityInfo>* remotes);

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

  static constexpr float kMaxLoadFactor = 1.0f;

  Options options_;
  std::unique_ptr<net::EventLoopThread> loopThread_;
  net::EventLoop* loop_ = nullptr;
  // Written by init on the caller's thread, read and emptied on the loop.
  std::mutex clientMutex_;
  std::shared_ptr<crovik::CrovikStackClient> stackClient_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  std::shared_ptr<ThreadPool> reportPool_;
};

// kind 1 switches audio decoding, every other kind video decoding.
void setDecodeEnable(int32_t kind, bool enable);
std::string getMediaEngineVersion();

}  // namespace mervo
