/*
 * Declares the client that holds rooms by id and offers operations on them. A public call names
 * its room by id, goes through post() to the loop thread and is finished there by its private
 * ...InLoop counterpart. That hop is what guards rooms_, which has no mutex of its own. Ids for
 * streams and subscriptions are returned at once, while the outcome follows through a callable.
 * Call init() before the first operation and deinit() when done.
 */
#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/websocket_transport.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/crovik/stack/room/room.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervo::net {
class EventLoop;
class EventLoopThread;
}  // namespace mervo::net

namespace crovik {

// The one entry into the signalling stack. Every operation may be called
// from any thread: it copies its arguments and runs its ...InLoop body on the
// client's own loop thread "crovik_thread", where the rooms live. Results
// come back only through the callables handed in, on that thread.
class CrovikStackClient : public std::enable_shared_from_this<CrovikStackClient> {
 public:
  using ResultCallback = Room::ResultCallback;
  using PermissionReply = Room::PermissionReply;

  static constexpr const char* kThreadName = "crovik_thread";

  // Keep the client in a shared_ptr: shared_from_this() has no owner to share for an object on the
  // stack.
  explicit CrovikStackClient(std::string appId);
  ~CrovikStackClient();
  CrovikStackClient(const CrovikStackClient&) = delete;
  CrovikStackClient& operator=(const CrovikStackClient&) = delete;

  void init();
  // The loop has to go on running bodies after this call: a test still asks for the room count on
  // it and waits for 0.
  void deinit();
  // The outcome goes to callbacks.onEnterRoom. Entering an id that is still held answers
  // kRoomExists, unless the room held there was dropped by the server; then the new one replaces
  // it.
  void enterRoom(const std::string& userId, const std::string& roomId, mervo::UserType userType,
                 const std::string& previousRoomId, const mervo::Permission& permission,
                 const mervo::UserData& userData, const mervo::UserAgent& userAgent,
                 const std::vector<std::string>& urls, RoomCallback callbacks);
  // Answered through the room's onExitRoom. A dropped room answers kExitRefused and keeps its
  // place in the map.
  void exitRoom(const std::string& roomId);
  // Returns the new stream id before any result is known, 32 characters without upper case. An id
  // comes back even if the room does not exist, so the caller can match the later kRoomNotFound to
  // this call.
  std::string publishStream(const std::string& roomId, mervo::StreamType type, mervo::StreamKind kind,
                            int64_t publishId, const PublishParams& params, ResultCallback publishResult,
                            ResultCallback republishResult);
  void unpublishStream(const std::string& roomId, const std::string& streamId, int64_t publishId);
  void publishControl(const std::string& roomId, const std::string& streamId, int64_t publishId,
                      PublishControlType type, const PublishControlParams& params);
  // The returned id and the caller's subscriptionNumber together name the subscription in the
  // later unsubscribe and control calls.
  std::string subscribeStream(const std::string& roomId, const std::string& userId, int64_t subscriptionNumber,
                              mervo::StreamKind kind, const SubscribeParams& params, ResultCallback subscribeResult,
                              ResultCallback resubscribeResult);
  void unsubscribeStream(const std::string& roomId, const std::string& subscriptionId, int64_t subscriptionNumber);
  void subscribeControl(const std::string& roomId, const std::string& subscriptionId, int64_t subscriptionNumber,
                        SubscribeControlType type, const SubscribeControlParams& params);
  // The reply carries a plain bool instead of a status; an unknown room gives false.
  void switchPermission(const std::string& roomId, const mervo::Permission& permission, PermissionReply reply);
  void controlCommand(const std::string& roomId, ControlCommandType type, const ControlCommandParams& params);
  void onPubMediaTransportDisconnected(const std::string& roomId, const std::string& streamId, int64_t publishId,
                                       const std::string& newOfferSdp);
  void onSubMediaTransportDisconnected(const std::string& roomId, const std::string& subscriptionId,
                                       int64_t subscriptionNumber, const std::string& newOfferSdp);

  mervo::net::EventLoop* loop() const { return loop_; }
  // Tests only: rooms made from now on build their link with this factory.
  void setTransportFactoryForTesting(mervo::net::WebSocketTransportFactory factory);
  // Loop thread only.
  std::shared_ptr<Room> roomInLoop(const std::string& roomId) const;
  size_t roomCountInLoop() const;

 private:
  // The fixed int32_t type lets a value be stored in state_ without a cast.
  enum State : int32_t { kCreated = 0, kInited = 1, kDeiniting = 2, kDeinited = 3, kDestroyed = 4 };

  // The body is given the client as its argument, so a lambda handed in need not capture this.
  void post(std::function<void(CrovikStackClient*)> body);
  void clearRoomsInloop();
  void enterRoomInLoop(const std::string& userId, const std::string& roomId, mervo::UserType userType,
                       const std::string& previousRoomId, const mervo::Permission& permission,
                       const mervo::UserData& userData, const mervo::UserAgent& userAgent,
                       const std::vector<std::string>& urls, RoomCallback callbacks);
  void exitRoomInLoop(const std::string& roomId);
  // Separate from exitRoomInLoop() because an exit waits for the logout: the room has to stay in
  // rooms_ until that has ended.
  void onRoomExitedInLoop(const std::string& roomId);
  // Takes the stream id as an argument because publishStream() has already returned it to the
  // caller.
  void publishStreamInLoop(const std::string& roomId, const std::string& streamId, mervo::StreamType type,
                           mervo::StreamKind kind, int64_t publishId, const PublishParams& params,
                           ResultCallback publishResult, ResultCallback republishResult);
  void unpublishStreamInLoop(const std::string& roomId, const std::string& streamId, int64_t publishId);
  void publishControlInLoop(const std::string& roomId, const std::string& streamId, int64_t publishId,
                            PublishControlType type, const PublishControlParams& params);
  void subscribeStreamInLoop(const std::string& roomId, const std::string& subscriptionId, const std::string& userId,
                             int64_t subscriptionNumber, mervo::StreamKind kind, const SubscribeParams& params,
                             ResultCallback subscribeResult, ResultCallback resubscribeResult);
  void unsubscribeStreamInLoop(const std::string& roomId, const std::string& subscriptionId,
                               int64_t subscriptionNumber);
  void subscribeControlInLoop(const std::string& roomId, const std::string& subscriptionId,
                              int64_t subscriptionNumber, SubscribeControlType type,
                              const SubscribeControlParams& params);
  void switchPermissionInLoop(const std::string& roomId, const mervo::Permission& permission, PermissionReply reply);
  void controlCommandInLoop(const std::string& roomId, ControlCommandType type, const ControlCommandParams& params);
  void onPubMediaTransportDisconnectedInLoop(const std::string& roomId, const std::string& streamId,
                                             int64_t publishId, const std::string& newOfferSdp);
  void onSubMediaTransportDisconnectedInLoop(const std::string& roomId, const std::string& subscriptionId,
                                             int64_t subscriptionNumber, const std::string& newOfferSdp);
  // A borrowed pointer, good only while rooms_ keeps the entry. Use roomInLoop() to share
  // ownership.
  Room* findInLoop(const std::string& roomId) const;

  std::string appId_;
  int32_t state_ = kCreated;
  std::mutex stateMutex_;
  std::unique_ptr<mervo::net::EventLoopThread> loopThread_;
  mervo::net::EventLoop* loop_ = nullptr;
  // One room for each id. Members are destroyed in reverse order, so rooms still held here go
  // before loopThread_.
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  // Read on the loop thread when a room is made; set before use by tests.
  std::mutex factoryMutex_;
  mervo::net::WebSocketTransportFactory transportFactory_;
};

}  // namespace crovik
