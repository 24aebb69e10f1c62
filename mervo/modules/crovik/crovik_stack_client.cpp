/*
 * Keeps the rooms of one app by id and carries every room operation over to a single event loop
 * thread. A public method copies its arguments and posts them; its InLoop counterpart finds the
 * room there and passes the call on, or deals with the room being absent. The room map therefore
 * needs no lock, while the state and the transport factory, which callers reach from their own
 * threads, have a mutex each. Posting takes a shared pointer to the client, so it must be owned by
 * one before any of these calls. Results come back through the callbacks handed in.
 */
#include "mervo/modules/crovik/crovik_stack_client.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/crovik/stack/room/room_errors.h"

namespace crovik {

namespace {

constexpr float kMaxLoadFactor = 1.0f;

// The answer to a publish or subscribe whose room id is not in the map.
mervo::Status roomNotFound() { return mervo::Status(RoomErrors::kRoomNotFound, "room not exist"); }

// The loop body owns the clone; the caller may drop its record at once.
template <typename Record>
std::shared_ptr<const Record> cloneOf(const Record& record) {
  // A shared pointer because the loop body is stored in a std::function, which must be copyable; a
  // capture with a single owner would not compile there.
  return std::shared_ptr<const Record>(record.clone().release());
}

}  // namespace

CrovikStackClient::CrovikStackClient(std::string appId)
    : appId_(std::move(appId)), loopThread_(std::make_unique<mervo::net::EventLoopThread>(kThreadName)) {
  rooms_.max_load_factor(kMaxLoadFactor);
  MERVO_LOG_INFO("CrovikStackClient ctor[%p]", static_cast<void*>(this));
  // Joined by the destructor when it runs elsewhere, so nothing of the loop
  // outlives the client; on the loop's own thread the thread ends by itself.
  loop_ = loopThread_->startLoop(false);
}

CrovikStackClient::~CrovikStackClient() {
  MERVO_LOG_INFO("CrovikStackClient dtor[%p]", static_cast<void*>(this));
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Set under the lock, as for every change of the state, before the rooms are released.
    state_ = kDestroyed;
  }
  // Rooms own sockets registered on the loop: release them there, without
  // exit or deinit, so no logout is sent.
  if (loop_->isInLoopThread()) {
    // Posted bodies hold a strong reference, so the last one may be dropped on the loop's own
    // thread. Waiting for the loop here would then be waiting for itself.
    rooms_.clear();
  } else {
    // The map moves into a local that the loop body uses by reference, as it does the latch. That
    // is valid only because this thread stays in wait() until the body has counted down.
    auto rooms = std::move(rooms_);
    mervo::CountDownLatch released(1);
    loop_->runInLoop([&rooms, &released] {
      rooms.clear();
      released.countDown();
    });
    released.wait();
  }
  // Comes last, since releasing the rooms above needs the loop still running.
  loopThread_.reset();
}

// The way from any caller's thread to the loop. The body receives the client as an argument, so it
// need not capture `this`.
void CrovikStackClient::post(std::function<void(CrovikStackClient*)> body) {
  // Throws bad_weak_ptr when the client is not owned by a shared pointer.
  auto self = shared_from_this();
  // The captured strong reference keeps the client alive until the body has run, so the destructor
  // cannot start while posted work is outstanding.
  loop_->runInLoop([self, body = std::move(body)] { body(self.get()); });
}

// Takes effect once, from kCreated. The state only moves forward, so a client that was
// deinitialised cannot be initialised again and a repeated call just logs.
void CrovikStackClient::init() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (state_ != kCreated) {
    MERVO_LOG_INFO("CrovikStackClient has inited");
    return;
  }
  MERVO_LOG_INFO("CrovikStackClient::init");
  state_ = kInited;
}

// Returns before the rooms are gone: they are closed later on the loop. Setting kDeiniting first
// makes a second call return early instead of posting the work twice.
void CrovikStackClient::deinit() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (state_ != kInited) {
      MERVO_LOG_INFO("CrovikStackClient was not in inited state");
      return;
    }
    MERVO_LOG_INFO("CrovikStackClient::deinit");
    state_ = kDeiniting;
  }
  // Posted after the lock is released, because the body locks stateMutex_ itself and that mutex is
  // not recursive.
  post([](CrovikStackClient* self) { self->clearRoomsInloop(); });
}

void CrovikStackClient::clearRoomsInloop() {
  loop_->assertInLoopThread();
  MERVO_LOG_INFO("CrovikStackClient::clearRoomsInloop");
  // Each room is deinitialised before the map lets go of it, unlike in the destructor, which drops
  // the rooms without that call.
  for (auto& entry : rooms_) entry.second->deinit();
  rooms_.clear();
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Set after the map is emptied, so kDeinited means that the rooms have been removed.
  state_ = kDeinited;
}

void CrovikStackClient::setTransportFactoryForTesting(mervo::net::WebSocketTransportFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex_);
  // Affects rooms entered from now on; a room already created keeps the factory it was given.
  transportFactory_ = std::move(factory);
}

// Hands out shared ownership, so the result stays valid even if the room leaves the map
// afterwards. Null for an unknown id.
std::shared_ptr<Room> CrovikStackClient::roomInLoop(const std::string& roomId) const {
  loop_->assertInLoopThread();
  auto found = rooms_.find(roomId);
  return found == rooms_.end() ? nullptr : found->second;
}

size_t CrovikStackClient::roomCountInLoop() const {
  loop_->assertInLoopThread();
  return rooms_.size();
}

// Gives a bare pointer that is good only while the entry stays in the map, so use it within the
// current loop body and do not store it. Null for an unknown id.
Room* CrovikStackClient::findInLoop(const std::string& roomId) const {
  auto found = rooms_.find(roomId);
  return found == rooms_.end() ? nullptr : found->second.get();
}

// Enter and exit ------------------------------------------------------------------

void CrovikStackClient::enterRoom(const std::string& userId, const std::string& roomId, mervo::UserType userType,
                                  const std::string& previousRoomId, const mervo::Permission& permission,
                                  const mervo::UserData& userData, const mervo::UserAgent& userAgent,
                                  const std::vector<std::string>& urls, RoomCallback callbacks) {
  MERVO_LOG_INFO("CrovikStackClient enterRoom: %s", roomId.c_str());
  // The by-value capture copies what the reference parameters refer to, so the caller's objects
  // may go at once. The body is mutable so that the callbacks can be moved on rather than copied.
  post([=, callbacks = std::move(callbacks)](CrovikStackClient* self) mutable {
    self->enterRoomInLoop(userId, roomId, userType, previousRoomId, permission, userData, userAgent, urls,
                          std::move(callbacks));
  });
}

// An id has at most one room. A leftover that is exiting, failed, timed out or dropped makes way
// for a new one; any other room keeps its place and the new request is turned down through its own
// callback.
void CrovikStackClient::enterRoomInLoop(const std::string& userId, const std::string& roomId,
                                        mervo::UserType userType, const std::string& previousRoomId,
                                        const mervo::Permission& permission, const mervo::UserData& userData,
                                        const mervo::UserAgent& userAgent, const std::vector<std::string>& urls,
                                        RoomCallback callbacks) {
  MERVO_LOG_INFO("CrovikStackClient enterRoomInLoop: %s", roomId.c_str());
  // The leftover has to be looked for here, since a room whose enter failed or that was dropped is
  // not removed from the map at that moment.
  if (auto found = rooms_.find(roomId); found != rooms_.end()) {
    Room& old = *found->second;
    if (old.isExiting()) {
      MERVO_LOG_INFO("current room: %s is exiting, force erase it in map", roomId.c_str());
    } else if (old.isEnterFailed() || old.isEnterTimeout()) {
      MERVO_LOG_INFO("current room: %s is enter failed or timeout lastly, force erase it in map", roomId.c_str());
    } else if (old.isDropped()) {
      MERVO_LOG_INFO("current room: %s is dropped lastly, force erase it in map", roomId.c_str());
    } else {
      MERVO_LOG_WARN("room: %s is existed, maybe entring, can not enter room repeatly", roomId.c_str());
      // The second caller learns at once that its enter will not happen.
      if (callbacks.onEnterRoom)
        callbacks.onEnterRoom(roomId, mervo::Status(RoomErrors::kRoomExists, "room is existed, maybe entering"), "",
                              -1);
      // The existing room and its callbacks are left untouched.
      return;
    }
    // Before the erase, because `old` refers to an object that the map may be the last to own.
    old.deinit();
    rooms_.erase(found);
  }
  Room::Options options;
  options.roomId = roomId;
  options.urls = urls;
  options.appId = appId_;
  options.loop = loop_;
  {
    std::lock_guard<std::mutex> lock(factoryMutex_);
    // Copied under the lock, as another thread may be setting the factory right now.
    options.transportFactory = transportFactory_;
  }
  auto room = std::make_shared<Room>(std::move(options));
  // Callbacks go in before init() and enter(), so that anything reported during those calls
  // already has a receiver.
  room->setCallbacks(std::move(callbacks));
  room->init();
  // In the map before enter() begins, so a lookup by this id made during the call finds the room.
  // The local pointer keeps it alive until enter() returns, even if the entry is erased meanwhile.
  rooms_[roomId] = room;
  room->enter(userId, userType, previousRoomId, permission, userData, userAgent);
}

void CrovikStackClient::exitRoom(const std::string& roomId) {
  MERVO_LOG_INFO("CrovikStackClient exitRoom: %s", roomId.c_str());
  post([roomId](CrovikStackClient* self) { self->exitRoomInLoop(roomId); });
}

// Only starts the exit. The room stays in the map until its completion arrives, which is how
// enterRoomInLoop can meet one that is still exiting. An unknown id is ignored without a report.
void CrovikStackClient::exitRoomInLoop(const std::string& roomId) {
  MERVO_LOG_INFO("CrovikStackClient exitRoomInLoop: %s", roomId.c_str());
  auto found = rooms_.find(roomId);
  if (found == rooms_.end()) return;
  // The completion is handed to a room that the client itself owns, so a strong reference could
  // tie the two into a cycle. With a weak one the completion does nothing once the client is gone.
  std::weak_ptr<CrovikStackClient> weak = weak_from_this();
  // Hold the room: a refused exit may report synchronously.
  const std::shared_ptr<Room> room = found->second;
  // A room that refuses (failed or timed-out enter, dropped) drops the
  // completion and stays until its id is entered again or we deinit.
  room->exit([weak, roomId] {
    if (auto self = weak.lock()) self->onRoomExitedInLoop(roomId);
  });
}

void CrovikStackClient::onRoomExitedInLoop(const std::string& roomId) {
  loop_->assertInLoopThread();
  // Looked up afresh, since the entry may have been removed between the request and its
  // completion, for example by deinit().
  auto found = rooms_.find(roomId);
  if (found == rooms_.end()) return;
  // Keep it alive to the end of the room's own call that brought us here.
  const std::shared_ptr<Room> room = found->second;
  room->deinit();
  rooms_.erase(found);
}

// Publish side ---------------------------------------------------------------------

std::string CrovikStackClient::publishStream(const std::string& roomId, mervo::StreamType type,
                                             mervo::StreamKind kind, int64_t publishId, const PublishParams& params,
                                             ResultCallback publishResult, ResultCallback republishResult) {
  MERVO_LOG_INFO("CrovikStackClient publishStream in room %s", roomId.c_str());
  // Made on the caller's thread so that it can be returned at once, before the loop has seen the
  // request. Having an id does not mean the stream is published; that comes with publishResult,
  // which gets the same id when the room is missing.
  std::string streamId = createUniqueId();
  // Cloned up front because the body runs later, when the caller's params may no longer exist.
  auto clone = cloneOf(params);
  post([=, publishResult = std::move(publishResult),
        republishResult = std::move(republishResult)](CrovikStackClient* self) mutable {
    self->publishStreamInLoop(roomId, streamId, type, kind, publishId, *clone, std::move(publishResult),
                              std::move(republishResult));
  });
  return streamId;
}

// Exactly one of two things happens to the callbacks: both move into the room, or, with no such
// room, publishResult is told so on the loop thread and republishResult is dropped uncalled.
void CrovikStackClient::publishStreamInLoop(const std::string& roomId, const std::string& streamId,
                                            mervo::StreamType type, mervo::StreamKind kind, int64_t publishId,
                                            const PublishParams& params, ResultCallback publishResult,
                                            ResultCallback republishResult) {
  MERVO_LOG_INFO("CrovikStackClient publishStreamInLoop: %s", streamId.c_str());
  Room* room = findInLoop(roomId);
  if (!room) {
    // Callbacks are optional, and calling an empty std::function would throw.
    if (publishResult) publishResult(roomId, streamId, roomNotFound(), "");
    return;
  }
  room->publishStream(streamId, type, kind, publishId, params, std::move(publishResult), std::move(republishResult));
}

void CrovikStackClient::unpublishStream(const std::string& roomId, const std::string& streamId, int64_t publishId) {
  MERVO_LOG_INFO("CrovikStackClient unpublishStream: %s[%lld]", streamId.c_str(), static_cast<long long>(publishId));
  post([=](CrovikStackClient* self) { self->unpublishStreamInLoop(roomId, streamId, publishId); });
}

// There is no result to report, so a stream whose room has already gone is passed over silently.
void CrovikStackClient::unpublishStreamInLoop(const std::string& roomId, const std::string& streamId,
                                              int64_t publishId) {
  MERVO_LOG_INFO("CrovikStackClient unpublishStreamInLoop: %s", streamId.c_str());
  if (Room* room = findInLoop(roomId)) room->unpublishStream(streamId, publishId);
}

void CrovikStackClient::publishControl(const std::string& roomId, const std::string& streamId, int64_t publishId,
                                       PublishControlType type, const PublishControlParams& params) {
  MERVO_LOG_INFO("CrovikStackClient publishControl: %s", streamId.c_str());
  auto clone = cloneOf(params);
  // The body shares ownership of the clone, so the reference passed on stays valid for the whole
  // call.
  post([=](CrovikStackClient* self) { self->publishControlInLoop(roomId, streamId, publishId, type, *clone); });
}

void CrovikStackClient::publishControlInLoop(const std::string& roomId, const std::string& streamId,
                                             int64_t publishId, PublishControlType type,
                                             const PublishControlParams& params) {
  MERVO_LOG_INFO("CrovikStackClient publishControlInLoop: %s", streamId.c_str());
  // A control that arrives after its room has been removed is dropped; the caller is not told.
  if (Room* room = findInLoop(roomId)) room->publishControl(streamId, publishId, type, params);
}

// Subscribe side -------------------------------------------------------------------

std::string CrovikStackClient::subscribeStream(const std::string& roomId, const std::string& userId,
                                               int64_t subscriptionNumber, mervo::StreamKind kind,
                                               const SubscribeParams& params, ResultCallback subscribeResult,
                                               ResultCallback resubscribeResult) {
  MERVO_LOG_INFO("CrovikStackClient subscribeStream in room: %s", roomId.c_str());
  // As with publishing, the id exists before the request is handled. The caller can use it at once
  // to unsubscribe or send a control, naming the same room.
  std::string subscriptionId = createUniqueId();
  auto clone = cloneOf(params);
  post([=, subscribeResult = std::move(subscribeResult),
        resubscribeResult = std::move(resubscribeResult)](CrovikStackClient* self) mutable {
    self->subscribeStreamInLoop(roomId, subscriptionId, userId, subscriptionNumber, kind, *clone,
                                std::move(subscribeResult), std::move(resubscribeResult));
  });
  return subscriptionId;
}

// Mirrors the publish side: a missing room is reported through subscribeResult alone, and the
// callback for resubscribing is let go.
void CrovikStackClient::subscribeStreamInLoop(const std::string& roomId, const std::string& subscriptionId,
                                              const std::string& userId, int64_t subscriptionNumber,
                                              mervo::StreamKind kind, const SubscribeParams& params,
                                              ResultCallback subscribeResult, ResultCallback resubscribeResult) {
  MERVO_LOG_INFO("CrovikStackClient subscribeStreamInLoop: %s", subscriptionId.c_str());
  Room* room = findInLoop(roomId);
  if (!room) {
    if (subscribeResult) subscribeResult(roomId, subscriptionId, roomNotFound(), "");
    return;
  }
  // The room takes the subscription number ahead of the user id, the reverse of this method's
  // order.
  room->subscribeStream(subscriptionId, subscriptionNumber, userId, kind, params, std::move(subscribeResult),
                        std::move(resubscribeResult));
}

void CrovikStackClient::unsubscribeStream(const std::string& roomId, const std::string& subscriptionId,
                                          int64_t subscriptionNumber) {
  MERVO_LOG_INFO("CrovikStackClient unsubscribeStream: %s", subscriptionId.c_str());
  post([=](CrovikStackClient* self) { self->unsubscribeStreamInLoop(roomId, subscriptionId, subscriptionNumber); });
}

// Removing a subscription from an unknown room has no effect and no answer.
void CrovikStackClient::unsubscribeStreamInLoop(const std::string& roomId, const std::string& subscriptionId,
                                                int64_t subscriptionNumber) {
  MERVO_LOG_INFO("CrovikStackClient unsubscribeStreamInLoop: %s", subscriptionId.c_str());
  if (Room* room = findInLoop(roomId)) room->unsubscribeStream(subscriptionId, subscriptionNumber);
}

void CrovikStackClient::subscribeControl(const std::string& roomId, const std::string& subscriptionId,
                                         int64_t subscriptionNumber, SubscribeControlType type,
                                         const SubscribeControlParams& params) {
  MERVO_LOG_INFO("CrovikStackClient subscribeControl: %s", subscriptionId.c_str());
  // The copy lets the caller change or free its params as soon as this method returns.
  auto clone = cloneOf(params);
  post([=](CrovikStackClient* self) {
    self->subscribeControlInLoop(roomId, subscriptionId, subscriptionNumber, type, *clone);
  });
}

void CrovikStackClient::subscribeControlInLoop(const std::string& roomId, const std::string& subscriptionId,
                                               int64_t subscriptionNumber, SubscribeControlType type,
                                               const SubscribeControlParams& params) {
  MERVO_LOG_INFO("CrovikStackClient subscribeControlInLoop: %s", subscriptionId.c_str());
  // Id and number are both handed on as given; nothing is checked here except that the room
  // exists.
  if (Room* room = findInLoop(roomId)) room->subscribeControl(subscriptionId, subscriptionNumber, type, params);
}

// Room-wide requests and media reports ------------------------------------------------

void CrovikStackClient::switchPermission(const std::string& roomId, const mervo::Permission& permission,
                                         PermissionReply reply) {
  MERVO_LOG_INFO("CrovikStackClient switchPermission: %s", roomId.c_str());
  // The permission is copied into the body, and the reply is moved along so that it ends up with
  // one holder, the room or the refusal below.
  post([=, reply = std::move(reply)](CrovikStackClient* self) mutable {
    self->switchPermissionInLoop(roomId, permission, std::move(reply));
  });
}

void CrovikStackClient::switchPermissionInLoop(const std::string& roomId, const mervo::Permission& permission,
                                               PermissionReply reply) {
  MERVO_LOG_INFO("CrovikStackClient switchPermissionInLoop: %s", roomId.c_str());
  Room* room = findInLoop(roomId);
  if (!room) {
    // A missing room counts as a refused switch: the reply gets false, with no status to tell the
    // two apart.
    if (reply) reply(roomId, false);
    return;
  }
  room->switchPermission(permission, std::move(reply));
}

void CrovikStackClient::controlCommand(const std::string& roomId, ControlCommandType type,
                                       const ControlCommandParams& params) {
  MERVO_LOG_INFO("CrovikStackClient controlCommand");
  auto clone = cloneOf(params);
  post([=](CrovikStackClient* self) { self->controlCommandInLoop(roomId, type, *clone); });
}

// Addressed to the room as a whole, so no stream or subscription id goes with it. Without the room
// the command is dropped.
void CrovikStackClient::controlCommandInLoop(const std::string& roomId, ControlCommandType type,
                                             const ControlCommandParams& params) {
  if (Room* room = findInLoop(roomId)) room->controlCommand(type, params);
}

void CrovikStackClient::onPubMediaTransportDisconnected(const std::string& roomId, const std::string& streamId,
                                                        int64_t publishId, const std::string& newOfferSdp) {
  MERVO_LOG_INFO("CrovikStackClient onPubMediaTransportDisconnected");
  // The offer is copied into the body, so the reporting side need not keep its string until the
  // loop gets to it.
  post([=](CrovikStackClient* self) {
    self->onPubMediaTransportDisconnectedInLoop(roomId, streamId, publishId, newOfferSdp);
  });
}

void CrovikStackClient::onPubMediaTransportDisconnectedInLoop(const std::string& roomId, const std::string& streamId,
                                                              int64_t publishId, const std::string& newOfferSdp) {
  // By the time the report is handled the room may have been exited; then there is nothing left to
  // reconnect and it is ignored.
  if (Room* room = findInLoop(roomId)) room->onPubMediaTransportDisconnected(streamId, publishId, newOfferSdp);
}

void CrovikStackClient::onSubMediaTransportDisconnected(const std::string& roomId, const std::string& subscriptionId,
                                                        int64_t subscriptionNumber, const std::string& newOfferSdp) {
  MERVO_LOG_INFO("CrovikStackClient onSubMediaTransportDisconnected");
  // The same path as for a published stream, with the subscription's id and number naming what
  // lost its transport.
  post([=](CrovikStackClient* self) {
    self->onSubMediaTransportDisconnectedInLoop(roomId, subscriptionId, subscriptionNumber, newOfferSdp);
  });
}

void CrovikStackClient::onSubMediaTransportDisconnectedInLoop(const std::string& roomId,
                                                              const std::string& subscriptionId,
                                                              int64_t subscriptionNumber,
                                                              const std::string& newOfferSdp) {
  // A report for a room no longer in the map ends here, without a callback.
  if (Room* room = findInLoop(roomId))
    room->onSubMediaTransportDisconnected(subscriptionId, subscriptionNumber, newOfferSdp);
}

}  // namespace crovik
