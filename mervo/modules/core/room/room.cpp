/*
 * Runs one room from entering to destruction. Signalling events come in through the on...
 * handlers, which hop to the room's loop; the matching ...InLoop handlers move the state machine,
 * and a refused state change ends the handler early. What the application should hear goes to a
 * callback pool with one worker, so reports keep their order and run off the loop. Packets from
 * the media engine take another path: the send hooks look up publishers and subscribers under one
 * lock per map. Exit and the destructor share the same stream tear-down, which may therefore run
 * twice.
 */
#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread_pool.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/room/room.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace mervo {

namespace {

// An exit that fails with this code is told to the application as an error in addition to the
// usual exit report.
constexpr int32_t kExitTimeoutCode = -100021;
constexpr const char* kExitTimeoutText = "exit room timeout";
constexpr const char* kUnknown = "unknown";

// Returns a reference to the argument itself or to a static string, so nothing is copied; the
// argument must outlive the use of the result.
const std::string& orUnknown(const std::string& text) {
  static const std::string unknown(kUnknown);
  return text.empty() ? unknown : text;
}

int64_t nowMs() { return Timestamp::now().milliSecondsSinceEpoch(); }

// Moves the map's references out under its lock; the caller drops them
// after unlocking, so that no stream is destroyed under a map lock.
template <typename Map>
Map takeAll(std::mutex& mutex, Map& map) {
  Map taken;
  std::lock_guard<std::mutex> lock(mutex);
  taken.swap(map);
  return taken;
}

}  // namespace

// A room on its way to the loop. Whoever lets it go last without the loop
// having run the task (a quitting loop drops it at once, an ended one never
// runs it) destroys the room, late rather than never.
namespace {
struct PendingRoomDelete {
  explicit PendingRoomDelete(Room* r) : room(r) {}
  ~PendingRoomDelete() { destroy(); }
  // The room's loop lock may still be inside its unlock on the releasing
  // thread: the room (and that lock) goes only once the release is over.
  void destroy() {
    // Returns at once if release() has already run; otherwise the loop thread blocks here until
    // the releasing thread has finished with the room's lock.
    released.wait(false);
    // The exchange makes a second call harmless. After the queued task has destroyed the room, the
    // destructor of this object calls destroy() again, gets null and deletes nothing.
    delete room.exchange(nullptr);
  }
  void release() {
    released.store(true);
    released.notify_all();
  }
  std::atomic<Room*> room;
  std::atomic<bool> released{false};
};
}  // namespace

// The deleter decides where the room dies. If the last reference goes on another thread while a
// loop is attached, destruction is queued to the loop; on the loop itself, or after detachLoop, it
// happens in place.
std::shared_ptr<Room> Room::create(net::EventLoop* loop, const RoomParams& params) {
  return std::shared_ptr<Room>(new Room(loop, params), [](Room* room) {
    // Held under the loop lock, so that detachLoop cannot pass in between
    // and the loop is still alive when the task is queued.
    std::unique_lock<std::mutex> lock(room->loopMutex_);
    net::EventLoop* roomLoop = room->loop_;
    if (roomLoop != nullptr && !roomLoop->isInLoopThread()) {
      auto pending = std::make_shared<PendingRoomDelete>(room);
      // The task shares ownership of the pending object with this thread, so whichever of the two
      // lets go last makes sure the room is destroyed.
      roomLoop->queueInLoop([pending] { pending->destroy(); });
      // The destructor takes the loop lock itself.
      lock.unlock();
      // Must follow the unlock: from here on the loop thread may delete the room, and the mutex
      // with it. Nothing below may touch the room.
      pending->release();
      // If the loop has already dropped the task, this is the last reference and the room is
      // destroyed here, on the releasing thread. The wait in destroy() does not block then,
      // because release() has run.
      pending.reset();
      return;
    }
    // The mutex is a member of the room, so it has to be unlocked before the delete.
    lock.unlock();
    delete room;
  });
}

Room::Room(net::EventLoop* loop, const RoomParams& params)
    : loop_(loop),
      callbackPool_(std::make_shared<ThreadPool>(kCallbackPoolName)),
      reportsTold_(std::make_shared<CountDownLatch>(1)),
      icePool_(std::make_unique<net::EventLoopThreadPool>(loop, kIcePoolName)),
      userId_(params.userId),
      roomId_(params.roomId),
      previousRoomId_(params.previousRoomId),
      serverUrls_(params.serverUrls),
      permission_(params.permission),
      sdkType_(params.sdkType),
      sdkVersion_(params.sdkVersion),
      osName_(params.osName),
      osVersion_(params.osVersion),
      netType_(params.netType),
      userData_(params.userData),
      enableMediaSecure_(params.enableMediaSecure),
      secureType_(params.secureType),
      mediaTransport_(params.mediaTransport),
      callback_(params.callback),
      location_(params.location),
      userType_(params.userType),
      stackClient_(params.stackClient) {
  MERVO_LOG_INFO("Room ctor[%p] id: %s", static_cast<void*>(this), roomId_.c_str());
  // One worker, so that reports run one after another in the order they were posted.
  callbackPool_->start(1);
  // The room this one replaces drains its reports on a thread of its own:
  // the application hears them all before anything of this room.
  if (params.previousReports) callbackPool_->run([previous = params.previousReports] { previous->wait(); });
  icePool_->setThreadNum(kIceLoopCount);
  icePool_->start();
  // The engine's send hooks stay unset until entering succeeds; see onEnterRoomInLoop.
  mediaEngine_ = std::make_shared<MediaEngine>();
}

// The order matters: streams go first, then the last report is posted, then the mark that all
// reports are told, and only then is the pool stopped. An exit completion still stored is not run
// here.
Room::~Room() {
  MERVO_LOG_INFO("Room dtor[%p] id: %s", static_cast<void*>(this), roomId_.c_str());
  release();
  // Still Exiting means that exit() was accepted but no exit result was handled, so the
  // application would otherwise never hear that it is out.
  if (roomState_.state() == RoomStates::Exiting) {
    // Queued behind every report already posted, so it never overtakes
    // them; the pool's stop below still delivers it.
    report(MERVO_LOG_LINE_SENDER, reportLine("on room: %s exit while destroying in threadloop", roomId_.c_str()),
           [](RoomCallback& callback) { callback.onExitRoom(kExitRoomByUser); });
  }
  markReportsTold();
  stopReportPool(std::move(callbackPool_));
  roomState_.changeState(RoomStates::kDestroyed);
}

// Counting down as a pool task puts the mark behind every report posted before it. If there is no
// pool or it refuses the task, the latch is counted down at once; otherwise a following room,
// whose worker waits on it first, would never deliver a report. The task holds the latch itself,
// not the room.
void Room::markReportsTold() {
  if (!callbackPool_ || !callbackPool_->run([told = reportsTold_] { told->countDown(); })) reportsTold_->countDown();
}

// The call is handed to the callback pool, so callers capture copies of what they need rather than
// references into the handler that posted it.
bool Room::report(const char* sender, std::string line, std::function<void(RoomCallback&)> call) {
  return postReport(callbackPool_, callback_, sender, std::move(line), std::move(call));
}

// The lock covers only the read. Code that must not lose the loop while queueing holds the lock
// across both, as postToLoop does.
net::EventLoop* Room::loop() const {
  std::lock_guard<std::mutex> lock(loopMutex_);
  return loop_;
}

net::EventLoop* Room::nextIceLoop() { return icePool_->getNextLoop(); }

bool Room::isEnterFailed() const {
  const RoomStateType state = roomState_.state();
  return state == RoomStates::EnterFailed || state == RoomStates::EnterTimeout;
}

bool Room::isExiting() const { return roomState_.state() == RoomStates::Exiting; }

// Reconnecting still counts as lost, so the answer stays true from the loss until the status
// leaves both values.
bool Room::isConnectionLost() const {
  return signallingStatus_ == kSignallingLost || signallingStatus_ == kSignallingReconnecting;
}

// Only the two exact lower-case names change the mode; an empty or other name leaves it as it was.
void Room::setSecureType(const std::string& secureType) {
  if (secureType.empty()) return;
  if (secureType == "openssl")
    secureMode_ = kSecureTypeOpenssl;
  else if (secureType == "gmssl")
    secureMode_ = kSecureTypeGmssl;
}

void Room::detachLoop() {
  // The timer's loop is still known here; after this nothing reaches it.
  cancelMixedAudioStatsTimer();
  std::lock_guard<std::mutex> lock(loopMutex_);
  // From now on postToLoop drops its tasks, and the last reference to the room destroys it on
  // whatever thread releases it.
  loop_ = nullptr;
}

// May be called repeatedly: the id is cleared after the first call. With the loop already detached
// the id is just forgotten.
void Room::cancelMixedAudioStatsTimer() {
  if (!mixedAudioStatsTimer_) return;
  net::EventLoop* roomLoop = loop();
  if (roomLoop != nullptr) roomLoop->cancel(*mixedAudioStatsTimer_);
  mixedAudioStatsTimer_.reset();
}

// Unregisters the source first, so that it can't be newly looked up, then empties its pull
// callback in case someone else still holds it.
void Room::withdrawMixedAudioSource() {
  MediaRegistry::GetInstance().removeRemoteAudioSource(roomId_);
  if (mixedAudioSource_) {
    mixedAudioSource_->SetPullDataCb({});
    mixedAudioSource_.reset();
  }
}

// ---- Enter and exit.

crovik::RoomCallback Room::makeSignallingCallbacks() {
  // Needs a room owned by a shared_ptr, which create() provides. The callbacks hold the room
  // weakly, so the signalling client does not keep it alive and a late event for a destroyed room
  // does nothing.
  const std::shared_ptr<Room> self = shared_from_this();
  crovik::RoomCallback callbacks;
  callbacks.onEnterRoom = makeWeakCallback(self, &Room::onEnterRoom);
  callbacks.onRoomUniqueId = makeWeakCallback(self, &Room::onRoomUniqueId);
  callbacks.onExitRoom = makeWeakCallback(self, &Room::onExitRoom);
  callbacks.onNotification = makeWeakCallback(self, &Room::onNotification);
  callbacks.onConnectionLost = makeWeakCallback(self, &Room::onConnectionLost);
  callbacks.onConnectionRetry = makeWeakCallback(self, &Room::onTryToReconnect);
  callbacks.onConnectionRecovery = makeWeakCallback(self, &Room::onConnectionRecovery);
  return callbacks;
}

// Only starts the entry; the result arrives later through onEnterRoom. Nothing is sent if the
// state machine refuses Entering.
void Room::enter() {
  if (!roomState_.changeState(RoomStates::Entering)) return;
  MERVO_LOG_INFO("Enter room: %s", roomId_.c_str());
  // Taken before the request goes out, because onEnterRoomInLoop subtracts it from the arrival
  // time of the answer.
  enterStartMs_ = nowMs();
  signallingStatus_ = kSignallingEntering;
  crovik::RoomCallback callbacks = makeSignallingCallbacks();

  UserAgent agent;
  agent.sdkType = orUnknown(sdkType_);
  agent.sdkVersion = orUnknown(sdkVersion_);
  agent.osName = orUnknown(osName_);
  agent.osVersion = orUnknown(osVersion_);
  agent.netType = orUnknown(netType_);
  agent.isp = kUnknown;
  agent.location = orUnknown(location_);
  agent.trickleIce = false;
  agent.secure = enableMediaSecure_;
  agent.secureType = secureType_;
  mediaSecure_ = enableMediaSecure_;
  setSecureType(secureType_);

  if (!stackClient_) {
    MERVO_LOG_ERROR("enter room(%s) without signalling client", roomId_.c_str());
    return;
  }
  stackClient_->enterRoom(userId_, roomId_, userType_, previousRoomId_, permission_, userData_, agent, serverUrls_,
                          std::move(callbacks));
}

// The completion is kept only when the exit really starts, and onExitRoomInLoop runs it. When the
// state change is refused it is dropped without being called.
void Room::exit(ExitCompletion completion) {
  // Read before the change is tried: a refusal alone does not tell a room that never entered from
  // one that is already leaving.
  const RoomStateType before = roomState_.state();
  if (!roomState_.changeState(RoomStates::Exiting)) {
    // A room that never entered, or failed to, has nothing to leave; its
    // caller still hears that it is out. A running exit or a drop has
    // reported (or will report) on its own.
    if (before == RoomStates::Created || before == RoomStates::EnterFailed || before == RoomStates::EnterTimeout) {
      report(MERVO_LOG_LINE_SENDER, reportLine("on room: %s exit success reason: %d in threadloop", roomId_.c_str(),
                                               kExitRoomByUser),
             [](RoomCallback& callback) { callback.onExitRoom(kExitRoomByUser); });
    }
    return;
  }
  MERVO_LOG_INFO("Exiting room: %s", roomId_.c_str());
  cancelMixedAudioStatsTimer();
  // Stored before the client is asked to leave, since an answer delivered on the loop from inside
  // that call is handled at once and must find it.
  exitCompletion_ = std::move(completion);
  if (stackClient_) stackClient_->exitRoom(roomId_);
}

// Called on the loop, the task runs before this returns and so ahead of tasks already queued; from
// other threads it is queued in order. Without a loop it is dropped silently.
void Room::postToLoop(std::function<void()> task) {
  {
    // Held across the check and the queueing, so that detachLoop cannot pass in between and leave
    // a pointer to a loop that is gone.
    std::lock_guard<std::mutex> lock(loopMutex_);
    if (loop_ == nullptr) return;
    if (!loop_->isInLoopThread()) {
      loop_->queueInLoop(std::move(task));
      return;
    }
  }
  // Already on the loop: run at once, without the loop lock, which the
  // handlers themselves may take (detachLoop, the timer's cancel).
  task();
}

void Room::onEnterRoom(const std::string& roomId, const Status& status, const std::string& roomUniqueId,
                       int32_t elapsedMs) {
  // The handler refers to the room weakly, so a queued task does not prolong its life. The lambda
  // below copies the arguments, because the references end with this call; the other signalling
  // handlers follow the same pattern.
  const WeakCallback<Room, const std::string&, const Status&, const std::string&, int32_t> handler(
      shared_from_this(), &Room::onEnterRoomInLoop);
  postToLoop([handler, roomId, status, roomUniqueId, elapsedMs] { handler(roomId, status, roomUniqueId, elapsedMs); });
}

void Room::onRoomUniqueId(const std::string& roomId, const std::string& roomUniqueId) {
  const WeakCallback<Room, const std::string&, const std::string&> handler(shared_from_this(),
                                                                           &Room::onRoomUniqueIdInLoop);
  postToLoop([handler, roomId, roomUniqueId] { handler(roomId, roomUniqueId); });
}

void Room::onExitRoom(const std::string& roomId, const Status& status, ExitRoomReason reason) {
  const WeakCallback<Room, const std::string&, const Status&, ExitRoomReason> handler(shared_from_this(),
                                                                                      &Room::onExitRoomInLoop);
  postToLoop([handler, roomId, status, reason] { handler(roomId, status, reason); });
}

void Room::onNotification(const std::string& roomId, crovik::NotificationType type,
                          const crovik::Notification& notification) {
  // The record given lives only for this call.
  std::shared_ptr<crovik::Notification> copy(notification.clone());
  const WeakCallback<Room, const std::string&, crovik::NotificationType, std::shared_ptr<crovik::Notification>>
      handler(shared_from_this(), &Room::onNotificationInLoop);
  // The lambda is mutable so that the pointer can be moved out of it; a const capture would be
  // copied instead. A shared_ptr is used because std::function needs a copyable lambda.
  postToLoop([handler, roomId, type, copy = std::move(copy)]() mutable { handler(roomId, type, std::move(copy)); });
}

void Room::onConnectionLost(const std::string& roomId) {
  MERVO_LOG_INFO("room(%s) network loss connection!", roomId.c_str());
  const WeakCallback<Room, const std::string&> handler(shared_from_this(), &Room::onConnectionLostInLoop);
  postToLoop([handler, roomId] { handler(roomId); });
}

void Room::onTryToReconnect(const std::string& roomId) {
  MERVO_LOG_INFO("room(%s) network try to reconnect!", roomId.c_str());
  const WeakCallback<Room, const std::string&> handler(shared_from_this(), &Room::onTryToReconnectInLoop);
  postToLoop([handler, roomId] { handler(roomId); });
}

void Room::onConnectionRecovery(const std::string& roomId, bool sessionTimeout) {
  MERVO_LOG_INFO("room(%s) network recover connection in loop!", roomId.c_str());
  const WeakCallback<Room, const std::string&, bool> handler(shared_from_this(), &Room::onConnectionRecoveryInLoop);
  postToLoop([handler, roomId, sessionTimeout] { handler(roomId, sessionTimeout); });
}

// Ignores the elapsed time given by signalling and measures its own: started at 1000 ms and
// answered at 1350 ms, the application is told 350.
void Room::onEnterRoomInLoop(const std::string& roomId, const Status& status, const std::string& roomUniqueId,
                             int32_t) {
  enterResultMs_ = nowMs();
  const int32_t elapsedMs = static_cast<int32_t>(enterResultMs_ - enterStartMs_);
  if (!status.ok()) {
    if (!roomState_.changeState(RoomStates::EnterFailed)) return;
    MERVO_LOG_ERROR("enter room(%s) failed, the error code is %d", roomId.c_str(), status.code());
    // Both calls travel in one report, so the application hears onEnterRoom and then onError with
    // no other report between them.
    report(MERVO_LOG_LINE_SENDER, reportLine("on room: %s enter failed in threadloop", roomId.c_str()),
           [status, roomUniqueId, elapsedMs](RoomCallback& callback) {
             callback.onEnterRoom(status, roomUniqueId, elapsedMs);
             callback.onError(status.code(), status.toString(), nullptr);
           });
    return;
  }
  if (!roomState_.changeState(RoomStates::Entered)) return;
  MERVO_LOG_INFO("enter room(%s) success, consume time is %d", roomId.c_str(), elapsedMs);

  const std::shared_ptr<Room> self = shared_from_this();
  mixedAudioSource_ = std::make_shared<RemoteAudioSource>(roomId_, roomId_);
  MediaRegistry::GetInstance().addRemoteAudioSource(roomId_, mixedAudioSource_);
  // The callback must be weak: the room owns the source, and a strong reference back would form a
  // cycle that keeps both alive.
  mixedAudioSource_->SetPullDataCb(makeWeakCallback(self, &Room::getMixedAudioData));

  // Weak for the same reason, as the room also owns the engine. The RTP hooks are single slots,
  // while the RTCP hooks are lists; running this twice would send each RTCP packet twice, so the
  // state change has to come first.
  mediaEngine_->audioRtpSendFunction = makeWeakCallback(self, &Room::sendAudioRtp);
  mediaEngine_->audioRtcpSendFunctions.push_back(makeWeakCallback(self, &Room::sendAudioRtcp));
  mediaEngine_->videoRtpSendFunction = makeWeakCallback(self, &Room::sendVideoRtp);
  mediaEngine_->videoRtcpSendFunctions.push_back(makeWeakCallback(self, &Room::sendVideoRtcp));

  // Posted last, so that the source and the send hooks are in place before the application can
  // hear of the success.
  report(MERVO_LOG_LINE_SENDER, reportLine("on room: %s enter success in threadloop", roomId.c_str()),
         [roomUniqueId, elapsedMs](RoomCallback& callback) {
           callback.onEnterRoom(Status::OK(), roomUniqueId, elapsedMs);
         });
}

void Room::onRoomUniqueIdInLoop(const std::string& roomId, const std::string& roomUniqueId) {
  MERVO_LOG_INFO("room(%s) unique id cb in loop!", roomId.c_str());
  report(MERVO_LOG_LINE_SENDER, reportLine("room(%s) onRoomUniqueIdInLoop in threadloop.", roomId.c_str()),
         [roomUniqueId](RoomCallback& callback) { callback.onRoomUniqueId(roomUniqueId); });
}

void Room::onExitRoomInLoop(const std::string& roomId, const Status& status, ExitRoomReason reason) {
  // A second exit result that the state machine refuses stops here, so it neither reports again
  // nor reaches the completion.
  if (!roomState_.changeState(RoomStates::Exited)) return;
  withdrawMixedAudioSource();
  // Streams are torn down before a report is posted, so the application hears of the exit only
  // afterwards.
  clearStreams();
  if (!status.ok()) {
    MERVO_LOG_ERROR("exit room: %s failed, cause: %s", roomId.c_str(), status.toString().c_str());
    // A failed exit is still reported as an exit, since on this side the streams are gone either
    // way.
    report(MERVO_LOG_LINE_SENDER, reportLine("on room: %s exit failed in threadloop", roomId.c_str()),
           [](RoomCallback& callback) { callback.onExitRoom(kExitRoomByUser); });
    // A separate report, queued behind the one above: onExitRoom comes first, then onError.
    if (status.code() == kExitTimeoutCode) {
      report(MERVO_LOG_LINE_SENDER, reportLine("on room: %s exit timeout in threadloop", roomId.c_str()),
             [](RoomCallback& callback) { callback.onError(kExitTimeoutCode, kExitTimeoutText, nullptr); });
    }
  } else {
    MERVO_LOG_INFO("exit room: %s success, the reason is %d", roomId.c_str(), reason);
    report(MERVO_LOG_LINE_SENDER,
           reportLine("on room: %s exit success reason: %d in threadloop", roomId.c_str(), reason),
           [reason](RoomCallback& callback) { callback.onExitRoom(reason); });
  }
  if (exitCompletion_) {
    // The completion may drop the manager's reference; the caller of this
    // handler still holds the room until it returns.
    ExitCompletion completion = std::move(exitCompletion_);
    // A moved-from function object has unspecified content, so the member is emptied explicitly
    // before the completion runs. The local copy keeps the completion alive during its own call.
    exitCompletion_ = nullptr;
    completion();
  }
}

// ---- Tear-down.

void Room::clearStreams() {
  // Of the publications only the first in each map is told to unpublish, while every subscription
  // is told to unsubscribe. No map lock is held during these calls, so a send hook that fires
  // meanwhile can still take it. On a second run the maps are empty and nothing happens.
  if (!audioPublishers_.empty()) audioPublishers_.begin()->second->unpublish(true);
  if (!videoPublishers_.empty()) videoPublishers_.begin()->second->unpublish(true);
  if (!screenPublishers_.empty()) screenPublishers_.begin()->second->unpublish(true);
  for (auto& entry : audioSubscribers_) entry.second->unsubscribe(true);
  for (auto& entry : videoSubscribers_) entry.second->unsubscribe(true);
  for (auto& entry : screenSubscribers_) entry.second->unsubscribe(true);

  // Every reference (a second audio publication too) goes after its lock.
  { auto taken = takeAll(audioPublishersMutex_, audioPublishers_); }
  { auto taken = takeAll(videoPublishersMutex_, videoPublishers_); }
  { auto taken = takeAll(screenPublishersMutex_, screenPublishers_); }
  { auto taken = takeAll(audioSubscribersMutex_, audioSubscribers_); }
  // Mirrors the size of the subscriber map that was just emptied.
  audioSubscriptionCount_.store(0, std::memory_order_relaxed);
  { auto taken = takeAll(videoSubscribersMutex_, videoSubscribers_); }
  { auto taken = takeAll(screenSubscribersMutex_, screenSubscribers_); }
}

void Room::release() {
  cancelMixedAudioStatsTimer();
  // The removal goes by room id alone. Without this check, a room that never had a source, or
  // already withdrew it, would unregister one that another room has added under the same id.
  if (mixedAudioSource_) withdrawMixedAudioSource();
  clearStreams();
}

// ---- Engine packet hooks.

void Room::sendAudioRtp(const uint8_t* data, uint64_t length) {
  xlogRegisterThread("mtid");
  // Held during the send, so clearStreams cannot take the publisher out of the map and drop it
  // until the packet is handed over.
  std::lock_guard<std::mutex> lock(audioPublishersMutex_);
  for (auto& entry : audioPublishers_) {
    // Only the first microphone publication gets the packet; with none, it is dropped.
    if (entry.second->sourceType() == AudioSourceType::kMic) {
      entry.second->sendRtp(AudioSourceType::kMic, data, static_cast<size_t>(length));
      return;
    }
  }
}

void Room::sendAudioRtcp(const uint8_t* data, uint64_t length) {
  xlogRegisterThread("mtid");
  {
    // The two map locks are taken one after the other and never together, so no lock order has to
    // be kept.
    std::lock_guard<std::mutex> lock(audioPublishersMutex_);
    for (auto& entry : audioPublishers_) entry.second->sendRtcpPacket(data, static_cast<size_t>(length));
  }
  std::lock_guard<std::mutex> lock(audioSubscribersMutex_);
  for (auto& entry : audioSubscribers_) entry.second->sendRtcpPacket(data, static_cast<size_t>(length));
}

// This hook sends through the first video publication only and marks every packet as the big
// layer. Without a publication the packet is dropped.
void Room::sendVideoRtp(const uint8_t* data, uint64_t length) {
  xlogRegisterThread("mtid");
  std::lock_guard<std::mutex> lock(videoPublishersMutex_);
  if (!videoPublishers_.empty())
    videoPublishers_.begin()->second->sendRtp(SimulcastType::kBig, data, static_cast<size_t>(length));
}

// Goes to the first video publication, then to every video and screen subscription; screen
// publications get nothing from this hook.
void Room::sendVideoRtcp(const uint8_t* data, uint64_t length) {
  xlogRegisterThread("mtid");
  {
    std::lock_guard<std::mutex> lock(videoPublishersMutex_);
    if (!videoPublishers_.empty())
      videoPublishers_.begin()->second->sendRtcpPacket(data, static_cast<size_t>(length));
  }
  {
    std::lock_guard<std::mutex> lock(videoSubscribersMutex_);
    for (auto& entry : videoSubscribers_) entry.second->sendRtcpPacket(data, static_cast<size_t>(length));
  }
  std::lock_guard<std::mutex> lock(screenSubscribersMutex_);
  for (auto& entry : screenSubscribers_) entry.second->sendRtcpPacket(data, static_cast<size_t>(length));
}

// ---- Tests only.

void Room::addAudioPublicationForTesting(int64_t publishId, std::shared_ptr<AudioPublisher> publisher) {
  std::lock_guard<std::mutex> lock(audioPublishersMutex_);
  // An entry already stored under this id is replaced; the other helpers below behave the same
  // way.
  audioPublishers_[publishId] = std::move(publisher);
}

void Room::addVideoPublicationForTesting(int64_t publishId, std::shared_ptr<VideoPublisher> publisher) {
  std::lock_guard<std::mutex> lock(videoPublishersMutex_);
  videoPublishers_[publishId] = std::move(publisher);
}

void Room::addScreenPublicationForTesting(int64_t publishId, std::shared_ptr<ScreenPublisher> publisher) {
  std::lock_guard<std::mutex> lock(screenPublishersMutex_);
  screenPublishers_[publishId] = std::move(publisher);
}

void Room::addAudioSubscriptionForTesting(int64_t subscribeId, std::shared_ptr<AudioSubscriber> subscriber) {
  std::lock_guard<std::mutex> lock(audioSubscribersMutex_);
  audioSubscribers_[subscribeId] = std::move(subscriber);
  // Stored while the map lock is still held, so the count matches the map it was taken from.
  audioSubscriptionCount_.store(static_cast<int32_t>(audioSubscribers_.size()), std::memory_order_relaxed);
}

void Room::addVideoSubscriptionForTesting(int64_t subscribeId, std::shared_ptr<VideoSubscriber> subscriber) {
  std::lock_guard<std::mutex> lock(videoSubscribersMutex_);
  videoSubscribers_[subscribeId] = std::move(subscriber);
}

void Room::addScreenSubscriptionForTesting(int64_t subscribeId, std::shared_ptr<ScreenSubscriber> subscriber) {
  std::lock_guard<std::mutex> lock(screenSubscribersMutex_);
  screenSubscribers_[subscribeId] = std::move(subscriber);
}

// The order is audio, video and screen publications, then audio, video and screen subscriptions:
// one audio publication and two video subscriptions give 1, 0, 0, 0, 2, 0. Each map is locked on
// its own, so the counts are not one common snapshot if streams change meanwhile.
std::vector<size_t> Room::streamCountsForTesting() {
  std::vector<size_t> counts;
  {
    std::lock_guard<std::mutex> lock(audioPublishersMutex_);
    counts.push_back(audioPublishers_.size());
  }
  {
    std::lock_guard<std::mutex> lock(videoPublishersMutex_);
    counts.push_back(videoPublishers_.size());
  }
  {
    std::lock_guard<std::mutex> lock(screenPublishersMutex_);
    counts.push_back(screenPublishers_.size());
  }
  {
    std::lock_guard<std::mutex> lock(audioSubscribersMutex_);
    counts.push_back(audioSubscribers_.size());
  }
  {
    std::lock_guard<std::mutex> lock(videoSubscribersMutex_);
    counts.push_back(videoSubscribers_.size());
  }
  {
    std::lock_guard<std::mutex> lock(screenSubscribersMutex_);
    counts.push_back(screenSubscribers_.size());
  }
  return counts;
}

}  // namespace mervo
