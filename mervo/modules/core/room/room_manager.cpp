/*
 * Keeps rooms by id and runs them on one event loop thread that the manager owns. Entering,
 * exiting and deinit are posted to that loop as tasks, while the getters post a task and block
 * until it has answered. The room map, the reports of rooms that have left and the worker for
 * refusals are used on the loop without a lock; only the signalling client, which init replaces on
 * the caller's thread, is guarded by clientMutex_. A room can enter only between init and deinit,
 * and is otherwise refused through its callback. A room that leaves its id hands its count of
 * outstanding reports to the next room of that id.
 */
#include "mervo/modules/core/room/room_manager.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"

#include <atomic>
#include <utility>

namespace mervo {

namespace {

// Shared by every manager in the process, so an id is never given twice within its kind. The two
// counters run separately: publish 0 and subscribe 0 can both exist.
std::atomic<int64_t> publishIdCounter{0};
std::atomic<int64_t> subscribeIdCounter{0};

constexpr const char* kUserThreadName = "user";

// Called on the caller's thread by the public entry points before their first log line.
void registerUser() { xlogRegisterThread(kUserThreadName); }

}  // namespace

// Runs body on the loop and does not wait for it, unless the caller is already on the loop: then
// it runs before post returns. Body gets a raw pointer because the task holds the manager until it
// has run.
template <typename Body>
void RoomManager::post(Body body) {
  // Throws bad_weak_ptr when the manager is not owned by a shared pointer.
  std::shared_ptr<RoomManager> self = shared_from_this();
  // The task may end up with the last reference, in which case the manager is destroyed on its own
  // loop thread. The destructor handles that case.
  loop_->runInLoop([self = std::move(self), body = std::move(body)] { body(self.get()); });
}

// Runs body on the loop and returns its result to the blocked caller. Result must be default
// constructible and movable, since the value exists before the task runs and is moved out at the
// end.
template <typename Result, typename Body>
Result RoomManager::call(Body body) {
  std::shared_ptr<RoomManager> self = shared_from_this();
  // On the loop the task would run at once anyway: answer without a round trip.
  if (loop_->isInLoopThread()) return body(self.get());
  // The completion belongs to this call alone and outlives whichever side
  // lets go of it last, so nothing is ever written into a returned frame.
  struct Completion {
    CountDownLatch done{1};
    // Value-initialised, so a task that never ran yields 0 for a number and not an indeterminate
    // value.
    Result value{};
  };
  // Shared by this frame and the deleter of release, and by the task for as long as it exists.
  auto completion = std::make_shared<Completion>();
  // Opens the wait when the task is let go: after it ran, or unrun when a
  // quitting loop refuses it (the zero default then).
  auto release = std::shared_ptr<void>(nullptr, [completion](void*) { completion->done.countDown(); });
  // The task never uses release; destroying the capture is the signal. It must be moved in: a copy
  // left in this frame would keep the deleter from running, and the wait below would never end.
  loop_->runInLoop([self = std::move(self), completion, release = std::move(release), body = std::move(body)] {
    completion->value = body(self.get());
  });
  completion->done.wait();
  // The task is gone once the wait opens, so nobody else touches the value and it can be moved
  // out. That spares a copy of the vector in NetworkQuality.
  return std::move(completion->value);
}

// Starts the loop thread but creates no signalling client; that is left to init. The loop starts
// last, when the map is already set up.
RoomManager::RoomManager(Options options)
    : options_(std::move(options)), loopThread_(std::make_unique<net::EventLoopThread>(kThreadName)) {
  rooms_.max_load_factor(kMaxLoadFactor);
  registerUser();
  MERVO_LOG_INFO("RoomManager ctor[%p]", static_cast<void*>(this));
  loop_ = loopThread_->startLoop(true);
}

// Runs on whichever thread drops the last reference, possibly the loop itself. Posted tasks hold
// the manager, so none of them is still waiting here and the members can be read without going
// through the loop.
RoomManager::~RoomManager() {
  registerUser();
  MERVO_LOG_INFO("RoomManager dtor[%p]", static_cast<void*>(this));
  std::shared_ptr<crovik::CrovikStackClient> client;
  {
    // Only the move happens under the lock. Ending the client blocks, so that is done later with
    // the lock free.
    std::lock_guard<std::mutex> lock(clientMutex_);
    client = std::move(stackClient_);
  }
  // Released without deinit: the rooms still belong on the loop. Queued
  // before the quit below, the clearing runs in the loop's last pass.
  if (!rooms_.empty() || client) {
    // Already on the loop, the clearing can be done in place, before the loop is told to quit.
    if (loop_->isInLoopThread()) {
      clearInLoop(rooms_, client);
    } else {
      // The map and the client move into the task, because the members are gone by the time it
      // runs. It is mutable since clearInLoop empties both through references.
      loop_->runInLoop([rooms = std::move(rooms_), client = std::move(client)]() mutable {
        clearInLoop(rooms, client);
      });
    }
  }
  // Its worker holds the pool until stopped; queued refusals still go out.
  stopReportPool(std::move(reportPool_));
  // Detached: the thread is told to quit and ends by itself.
  loopThread_.reset();
}

// Works on the caller's thread, not on the loop. It may be called again: the new client takes the
// place of the old one, which is ended before the new one starts.
void RoomManager::init() {
  registerUser();
  MERVO_LOG_INFO("RoomManager::init");
  auto client = std::make_shared<crovik::CrovikStackClient>(options_.appId);
  std::shared_ptr<crovik::CrovikStackClient> previous;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    // Exchanged in one step under the lock, so each earlier client is handed to exactly one caller
    // to end, even when two calls overlap.
    previous = std::exchange(stackClient_, client);
  }
  // A second init must not leave the first client's loop thread running.
  if (previous) deinitClient(previous);
  client->init();
}

// Called off the loop, this returns without waiting for the rooms to be gone. The loop thread
// keeps running until the manager is destroyed.
void RoomManager::deinit() {
  registerUser();
  MERVO_LOG_INFO("RoomManager::deinit");
  post([](RoomManager* self) { self->clearRoomsInloop(); });
}

// Empties both arguments and uses no member, so the destructor's task can call it without a
// manager. The rooms go before the client, which they were given on entering. A null client is
// allowed.
void RoomManager::clearInLoop(std::unordered_map<std::string, std::shared_ptr<Room>>& rooms,
                              std::shared_ptr<crovik::CrovikStackClient>& stackClient) {
  // Every room stops posting before the first one goes.
  for (auto& entry : rooms) entry.second->detachLoop();
  rooms.clear();
  if (stackClient) deinitClient(stackClient);
}

// Blocks until the client's loop has worked off its deinit task, then drops the caller's reference
// and leaves the pointer null. The client must not be null, and this must not run on the client's
// own loop thread.
void RoomManager::deinitClient(std::shared_ptr<crovik::CrovikStackClient>& client) {
  client->deinit();
  // The deinit task holds the client until it has run; dropped by that task
  // the client would end on its own loop thread, which is then never joined.
  // Wait for it, so the last reference, and the join, are ours.
  CountDownLatch drained(1);
  client->loop()->runInLoop([&drained] { drained.countDown(); });
  drained.wait();
  client.reset();
}

// Takes the client along with the rooms, so a later enterRoom is refused until init has made a new
// one.
void RoomManager::clearRoomsInloop() {
  MERVO_LOG_INFO("RoomManager clearRoomsInloop");
  loop_->assertInLoopThread();
  std::shared_ptr<crovik::CrovikStackClient> client;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client = std::move(stackClient_);
  }
  // Weak references, so this list does not keep alive the rooms that the clearing is meant to
  // destroy.
  std::vector<std::pair<std::string, std::weak_ptr<Room>>> leaving;
  for (const auto& entry : rooms_) {
    // Read before the clearing, while the room is certain to exist. It replaces whatever an
    // earlier room of the same id left here.
    reportsOfLeftRooms_[entry.first] = entry.second->reportsTold();
    leaving.emplace_back(entry.first, entry.second);
  }
  clearInLoop(rooms_, client);
  // The rule of letGoInLoop for many rooms at once: a destroyed room no longer locks and is
  // skipped, while one still held elsewhere must not keep its successor waiting.
  for (const auto& [roomId, weak] : leaving)
    if (const std::shared_ptr<Room> held = weak.lock()) held->markReportsTold();
}

void RoomManager::enterRoom(const std::string& userId, const std::string& roomId, const std::string& previousRoomId,
                            const std::vector<std::string>& serverUrls, const Permission& permission,
                            const UserData& userData, UserType userType, const std::weak_ptr<RoomCallback>& callback) {
  registerUser();
  MERVO_LOG_INFO("RoomManager enterRoom: %s", roomId.c_str());
  // The arguments are captured by value, since the caller's references may be gone when the task
  // runs. The callback stays weak, so a waiting task does not prolong its life.
  post([userId, roomId, previousRoomId, serverUrls, permission, userData, userType, callback](RoomManager* self) {
    self->enterRoomInLoop(userId, roomId, previousRoomId, serverUrls, permission, userData, userType, callback);
  });
}

// Settles first whether the id is free, then whether a client exists, and only then builds the
// room. For example, entering "a" while "a" is running is refused and leaves the running room
// untouched; while "a" is exiting, the old room is dropped and a new one takes its place.
void RoomManager::enterRoomInLoop(const std::string& userId, const std::string& roomId,
                                  const std::string& previousRoomId, const std::vector<std::string>& serverUrls,
                                  const Permission& permission, const UserData& userData, UserType userType,
                                  const std::weak_ptr<RoomCallback>& callback) {
  MERVO_LOG_INFO("RoomManager enterRoomInLoop: %s", roomId.c_str());
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    const std::shared_ptr<Room>& old = found->second;
    // The exit of this room may still complete later. deleteExitedRoomInLoop recognises by the
    // pointer that the room has been replaced.
    if (old->isExiting()) {
      MERVO_LOG_INFO("current room: %s is exiting, force erase it in map", roomId.c_str());
    } else if (old->isEnterFailed()) {
      MERVO_LOG_INFO("current room: %s is enter failed lastly, force erase it in map", roomId.c_str());
    } else if (old->isDropped()) {
      MERVO_LOG_INFO("current room: %s is dropped, force erase it in map", roomId.c_str());
    } else {
      MERVO_LOG_WARN("room: %s is existed, can not enter room repeatly", roomId.c_str());
      // The caller would otherwise wait for an answer that never comes.
      reportEnterRefusedInLoop(callback, roomId, kStatusRoomExisted,
                               "room: " + roomId + " is existed, can not enter room repeatly");
      return;
    }
    // Moved out before the erase, so that the room ends inside letGoInLoop, after its report count
    // has been saved. The reference old names the emptied map slot from here on and must not be
    // used.
    std::shared_ptr<Room> leaving = std::move(found->second);
    rooms_.erase(found);
    letGoInLoop(roomId, std::move(leaving));
  }
  std::shared_ptr<crovik::CrovikStackClient> client;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    // Copied, not moved: the manager keeps its reference for the rooms that enter later.
    client = stackClient_;
  }
  // A replaced room has already left the map by now, so this refusal leaves the id with no room at
  // all.
  if (!client) {
    MERVO_LOG_ERROR("room: %s can not enter room, room manager is not inited", roomId.c_str());
    reportEnterRefusedInLoop(callback, roomId, kStatusRoomManagerNotInited, kStatusRoomManagerNotInitedText);
    return;
  }
  RoomParams params;
  params.userId = userId;
  params.roomId = roomId;
  params.previousRoomId = previousRoomId;
  params.serverUrls = serverUrls;
  params.permission = permission;
  params.sdkType = options_.sdkType;
  params.sdkVersion = options_.sdkVersion;
  params.osName = options_.osName;
  params.osVersion = options_.osVersion;
  params.netType = options_.netType;
  params.userData = userData;
  params.enableMediaSecure = options_.enableMediaSecure;
  params.secureType = options_.secureType;
  params.mediaTransport = options_.mediaTransport;
  params.location = options_.location;
  params.userType = userType;
  params.stackClient = std::move(client);
  params.callback = callback;
  // Handed over once and then removed. When a room was replaced just above, this is the entry that
  // letGoInLoop has just stored for it.
  if (auto left = reportsOfLeftRooms_.find(roomId); left != reportsOfLeftRooms_.end()) {
    params.previousReports = std::move(left->second);
    reportsOfLeftRooms_.erase(left);
  }
  std::shared_ptr<Room> room = Room::create(loop_, params);
  // Stored before enter, so that a lookup made during the call finds the room. The local reference
  // keeps the room alive even if its entry is erased meanwhile.
  rooms_[roomId] = room;
  room->enter();
}

// A refused enter has no room to report through, so the manager keeps a worker of its own, started
// on the first refusal. With a single thread, refusals are delivered in the order they were made.
void RoomManager::reportEnterRefusedInLoop(const std::weak_ptr<RoomCallback>& callback, const std::string& roomId,
                                           int32_t code, const std::string& text) {
  if (!reportPool_) {
    reportPool_ = std::make_shared<ThreadPool>("core_cb");
    reportPool_->start(1);
  }
  const Status status(code, text);
  // The status is captured by value because the report runs later on the worker. The callback
  // hears onEnterRoom first, then onError with the same code.
  postReport(reportPool_, callback, MERVO_LOG_LINE_SENDER,
             reportLine("on room: %s enter failed in threadloop", roomId.c_str()), [status](RoomCallback& report) {
               report.onEnterRoom(status, std::string(), -1);
               report.onError(status.code(), status.toString(), nullptr);
             });
}

void RoomManager::exitRoom(const std::string& roomId) {
  registerUser();
  MERVO_LOG_INFO("RoomManager exitRoom: %s", roomId.c_str());
  post([roomId](RoomManager* self) { self->exitRoomInLoop(roomId); });
}

// An unknown id is ignored without a report. A known room stays in the map until its exit
// completes, so until then enterRoomInLoop sees it as exiting.
void RoomManager::exitRoomInLoop(const std::string& roomId) {
  MERVO_LOG_INFO("RoomManager exitRoomInLoop: %s", roomId.c_str());
  auto found = rooms_.find(roomId);
  if (found == rooms_.end()) return;
  // Weak: a completion that runs after the manager is gone does nothing.
  WeakCallback<RoomManager, const std::string&, const Room*> deleteRoom(weak_from_this(),
                                                                        &RoomManager::deleteExitedRoomInLoop);
  // Holds the room during the call: if the completion runs inside exit, it erases the map entry,
  // which may be the last other reference.
  std::shared_ptr<Room> room = found->second;
  // Serves only as an identity to compare and is never dereferenced. A shared pointer in the
  // completion would have the room keep itself alive.
  const Room* exiting = room.get();
  room->exit([deleteRoom, roomId, exiting] { deleteRoom(roomId, exiting); });
}

// Example: room A under "r" is exiting when B replaces it. A's completion finds B under "r", sees
// a different pointer and leaves B alone. With no room under the id, deleteRoomInLoop does
// nothing.
void RoomManager::deleteExitedRoomInLoop(const std::string& roomId, const Room* exited) {
  // A replaced room kept alive by a hook or a signalling callback can still
  // finish its exit; the room now under its id is not the one that exited.
  auto found = rooms_.find(roomId);
  if (found != rooms_.end() && found->second.get() != exited) {
    MERVO_LOG_INFO("room: %s exited after it was replaced, keep the new one", roomId.c_str());
    return;
  }
  deleteRoomInLoop(roomId);
}

void RoomManager::deleteRoomInLoop(const std::string& roomId) {
  loop_->assertInLoopThread();
  MERVO_LOG_INFO("delete room: %s in room manager", roomId.c_str());
  auto found = rooms_.find(roomId);
  if (found == rooms_.end()) return;
  // Taken out of the map first, so nothing that runs while the room ends can still find it under
  // its id.
  std::shared_ptr<Room> leaving = std::move(found->second);
  rooms_.erase(found);
  letGoInLoop(roomId, std::move(leaving));
}

// Drops the manager's reference to a room already out of the map, and keeps its report count for
// the next room of the id. Callers move their pointer in; a copy left with them would make the
// room look held elsewhere.
void RoomManager::letGoInLoop(const std::string& roomId, std::shared_ptr<Room> room) {
  // Removes entries whose reports have all been told, so the map does not grow with ids that are
  // never entered again.
  for (auto it = reportsOfLeftRooms_.begin(); it != reportsOfLeftRooms_.end();)
    it = it->second->getCount() <= 0 ? reportsOfLeftRooms_.erase(it) : std::next(it);
  reportsOfLeftRooms_[roomId] = room->reportsTold();
  // After the reset, this is how to tell whether the room was destroyed or somebody still holds
  // it.
  const std::weak_ptr<Room> weak = room;
  // Ours was the last reference: the destructor has told its last report.
  room.reset();
  // Held elsewhere (an engine hook, a signalling callback): the next room of
  // the id waits only for what it has said so far.
  if (const std::shared_ptr<Room> held = weak.lock()) held->markReportsTold();
}

// Getters -----------------------------------------------------------------------

void RoomManager::getLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float* volume) {
  // All getters share this shape: a blocking trip to the loop, where the InLoop method looks up
  // the room. The output pointer is written in every case and must not be null.
  registerUser();
  MERVO_LOG_DEBUG("get local main audio volume for publish[%lld] in room: %s", static_cast<long long>(publishId),
                  roomId.c_str());
  *volume = call<float>(
      [roomId, publishId](RoomManager* self) { return self->getLocalMainAudioVolumeInLoop(roomId, publishId); });
}

float RoomManager::getLocalMainAudioVolumeInLoop(const std::string& roomId, int64_t publishId) {
  // Remains 0 when the room is missing or does not write to it, so the caller cannot tell a
  // missing room from silence; only the warning in the log does.
  float volume = 0.0f;
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    MERVO_LOG_DEBUG("get local main audio volume for publish[%lld] in room: %s in loop",
                    static_cast<long long>(publishId), roomId.c_str());
    found->second->getLocalMainAudioVolume(publishId, &volume);
  } else {
    MERVO_LOG_WARN("can not get local main audio volume for publish[%lld] in room: %s in loop, room is not existed",
                   static_cast<long long>(publishId), roomId.c_str());
  }
  MERVO_LOG_DEBUG("getLocalMainAudioVolumeInLoop countdown");
  return volume;
}

// Asks for the room's mixed remote volume, so no stream id is needed.
void RoomManager::getRemoteAudioMixedVolume(const std::string& roomId, float* volume) {
  registerUser();
  MERVO_LOG_DEBUG("get remote audio mixed volume in room: %s", roomId.c_str());
  *volume = call<float>([roomId](RoomManager* self) { return self->getRemoteAudioMixedVolumeInLoop(roomId); });
}

float RoomManager::getRemoteAudioMixedVolumeInLoop(const std::string& roomId) {
  float volume = 0.0f;
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    MERVO_LOG_DEBUG("get remote audio mixed volume in room: %s in loop", roomId.c_str());
    found->second->GetRemoteAudioMixedVolume(&volume);
  } else {
    MERVO_LOG_WARN("can not get remote audio mixed volume in room: %s in loop, room is not existed", roomId.c_str());
  }
  MERVO_LOG_DEBUG("getRemoteAudioMixedVolumeInLoop countdown");
  return volume;
}

// Takes an id from the subscribe counter. The same number may also name a publication, which this
// does not look at.
void RoomManager::getRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float* volume) {
  registerUser();
  MERVO_LOG_DEBUG("get remote audio volume for subscribe[%lld] in room: %s", static_cast<long long>(subscribeId),
                  roomId.c_str());
  *volume = call<float>(
      [roomId, subscribeId](RoomManager* self) { return self->getRemoteAudioVolumeInLoop(roomId, subscribeId); });
}

float RoomManager::getRemoteAudioVolumeInLoop(const std::string& roomId, int64_t subscribeId) {
  float volume = 0.0f;
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    MERVO_LOG_DEBUG("get remote audio volume for subscribe[%lld] in room: %s in loop",
                    static_cast<long long>(subscribeId), roomId.c_str());
    found->second->getRemoteAudioVolume(subscribeId, &volume);
  } else {
    MERVO_LOG_WARN("can not get remote audio volume for subscribe[%lld] in room: %s in loop, room is not existed",
                   static_cast<long long>(subscribeId), roomId.c_str());
  }
  MERVO_LOG_DEBUG("getRemoteAudioVolumeInLoop countdown");
  return volume;
}

// Returns the level instead of writing through a pointer; an unknown room reads as 0.
uint32_t RoomManager::getRemoteAudioLevel(const std::string& roomId, int64_t subscribeId) {
  registerUser();
  MERVO_LOG_DEBUG("get remote audio level for subscribe[%lld] in room: %s", static_cast<long long>(subscribeId),
                  roomId.c_str());
  return call<uint32_t>(
      [roomId, subscribeId](RoomManager* self) { return self->getRemoteAudioLevelInLoop(roomId, subscribeId); });
}

uint32_t RoomManager::getRemoteAudioLevelInLoop(const std::string& roomId, int64_t subscribeId) {
  uint32_t level = 0;
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    MERVO_LOG_DEBUG("get remote audio level for subscribe[%lld] in room: %s in loop",
                    static_cast<long long>(subscribeId), roomId.c_str());
    found->second->getRemoteAudioLevel(subscribeId, &level);
  } else {
    MERVO_LOG_WARN("can not get remote audio level for subscribe[%lld] in room: %s in loop, room is not existed",
                   static_cast<long long>(subscribeId), roomId.c_str());
  }
  MERVO_LOG_DEBUG("getRemoteAudioLevelInLoop countdown");
  return level;
}

uint32_t RoomManager::getLocalMixedAudioLevel(const std::string& roomId) {
  registerUser();
  MERVO_LOG_DEBUG("get local audio mixed level in room: %s", roomId.c_str());
  return call<uint32_t>([roomId](RoomManager* self) { return self->getLocalMixedAudioLevelInLoop(roomId); });
}

uint32_t RoomManager::getLocalMixedAudioLevelInLoop(const std::string& roomId) {
  uint32_t level = 0;
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    MERVO_LOG_DEBUG("get local audio mixed level in room: %s in loop", roomId.c_str());
    // The room returns this value directly, unlike the other getters here, which fill an output
    // argument.
    level = found->second->getLocalMixedAudioLevel();
  } else {
    MERVO_LOG_WARN("can not get local audio mixed level in room: %s in loop, room is not existed", roomId.c_str());
  }
  MERVO_LOG_DEBUG("getLocalMixedAudioLevelInLoop countdown");
  return level;
}

// Local and remote figures travel in one result, so a single trip to the loop reads both and they
// belong together. Earlier contents of both outputs are replaced, and an unknown room leaves
// remotes empty.
void RoomManager::getNetworkQuality(const std::string& roomId, NetQualityInfo* local,
                                    std::vector<NetQualityInfo>* remotes) {
  registerUser();
  MERVO_LOG_DEBUG("getnetwork quality in room: %s", roomId.c_str());
  NetworkQuality quality =
      call<NetworkQuality>([roomId](RoomManager* self) { return self->getNetworkQualityInLoop(roomId); });
  *local = std::move(quality.local);
  *remotes = std::move(quality.remotes);
}

RoomManager::NetworkQuality RoomManager::getNetworkQualityInLoop(const std::string& roomId) {
  NetworkQuality quality;
  auto found = rooms_.find(roomId);
  if (found != rooms_.end()) {
    MERVO_LOG_DEBUG("getnetwork quality in room: %s in loop", roomId.c_str());
    found->second->getNetworkQuality(&quality.local, &quality.remotes);
  } else {
    MERVO_LOG_WARN("can not getnetwork quality in room: %s in loop, room is not existed", roomId.c_str());
  }
  MERVO_LOG_DEBUG("getNetworkQualityInLoop countdown");
  return quality;
}

// Must be called on the loop, as it reads the map without a lock. The returned reference keeps the
// room alive, and letGoInLoop would then treat it as held elsewhere.
std::shared_ptr<Room> RoomManager::roomInLoopForTesting(const std::string& roomId) const {
  loop_->assertInLoopThread();
  auto found = rooms_.find(roomId);
  return found == rooms_.end() ? nullptr : found->second;
}

// Process-wide -------------------------------------------------------------------

int64_t RoomManager::newPublishId() { return publishIdCounter.fetch_add(1); }
// fetch_add returns the value before the increment, so the ids run 0, 1, 2 and so on. It can be
// called from any thread without a lock.
int64_t RoomManager::newSubscribeId() { return subscribeIdCounter.fetch_add(1); }

// Goes straight to the media engine on the caller's thread, not through the loop, and is not tied
// to a room.
void RoomManager::enableHardEncode(bool enable) {
  registerUser();
  MERVO_LOG_INFO("enableHardEncode: %d", enable ? 1 : 0);
  MediaEngine::enableHardEncode(enable);
}

void RoomManager::enableHardDecode(bool enable) {
  registerUser();
  MERVO_LOG_INFO("enableHardDecode: %d", enable ? 1 : 0);
  MediaEngine::enableHardDecode(enable);
}

// Only 1 selects audio. Every other value, 0 and negative ones included, switches video decoding.
void setDecodeEnable(int32_t kind, bool enable) {
  if (kind == 1) {
    setAudioDecodeEnable(enable);
  } else {
    setVideoDecodeEnable(enable);
  }
}

std::string getMediaEngineVersion() { return MediaEngine::getVersion(); }

// Makes the same call as initMediaEngineLog below. Despite its name, the second argument is passed
// on to the engine.
void setMediaEngineLog(const std::string& folder, int32_t unused, bool useCallback) {
  MediaEngine::initLog(folder, unused, useCallback);
}

void initMediaEngineLog(const std::string& folder, int32_t unused, bool useCallback) {
  MediaEngine::initLog(folder, unused, useCallback);
}

void setMediaEngineParameters(const std::string& /*parameters*/) {}

}  // namespace mervo
