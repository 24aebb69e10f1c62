/*
 * Declares the link between a descriptor and the handlers its loop runs for it. Each interest
 * setter edits events_ and pushes the change to the loop at once, while revents_ travels the other
 * way: it is filled in with setRevents before handleEvent reads it. Handlers are plain members, so
 * an unset one is skipped at dispatch.
 */
#pragma once

#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace mervo::net {

class EventLoop;

// One watched socket of a loop: interest set, returned events, handlers and
// an optional weak tie to the owner that must be alive for handlers to run.
// Always held by a shared pointer before it is registered.
class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  using EventCallback = std::function<void()>;
  using ReadEventCallback = std::function<void(Timestamp)>;

  static constexpr int kNoneEvent = 0;
  static constexpr int kReadEvent = 0x3;   // POLLIN | POLLPRI
  static constexpr int kWriteEvent = 0x4;  // POLLOUT

  EventChannel(EventLoop* loop, sockets::SocketHandle fd);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  void handleEvent(Timestamp receiveTime);
  void setReadCallback(ReadEventCallback callback) { readCallback_ = std::move(callback); }
  void setWriteCallback(EventCallback callback) { writeCallback_ = std::move(callback); }
  void setErrorCallback(EventCallback callback) { errorCallback_ = std::move(callback); }
  void tie(const std::shared_ptr<void>& owner);

  // The masks combine bit by bit: reading plus writing gives 0x7, and disabling reading then
  // leaves 0x4.
  void enableReading() { events_ |= kReadEvent; update(); }
  void disableReading() { events_ &= ~kReadEvent; update(); }
  void enableWriting() { events_ |= kWriteEvent; update(); }
  void disableWriting() { events_ &= ~kWriteEvent; update(); }
  // The channel stays registered with an empty interest set; remove() is the separate step that
  // takes it out, and the loop's destructor calls the two in this order.
  void disableAll() { events_ = kNoneEvent; update(); }
  bool isReading() const { return (events_ & kReadEvent) != 0; }
  bool isWriting() const { return (events_ & kWriteEvent) != 0; }
  bool isNoneEvent() const { return events_ == kNoneEvent; }

  void remove();

  sockets::SocketHandle fd() const { return fd_; }
  int events() const { return events_; }
  void setRevents(int revents) { revents_ = revents; }
  int index() const { return index_; }
  void setIndex(int index) { index_ = index; }
  EventLoop* ownerLoop() const { return loop_; }

 private:
  void update();
  void handleEventWithGuard(Timestamp receiveTime);

  EventLoop* const loop_;
  // Not owned: the destructor leaves the descriptor open, so whoever supplied it must close it.
  const sockets::SocketHandle fd_;
  // Slot in the poll array, -1 until one is assigned. It can change while the channel is
  // registered: of three channels, the last gets index 0 once the first is removed.
  int index_ = -1;
  int events_ = kNoneEvent;
  int revents_ = 0;
  ReadEventCallback readCallback_;
  EventCallback writeCallback_;
  EventCallback errorCallback_;
  // Weak, so an owner that holds this channel does not form a reference cycle with it.
  std::weak_ptr<void> tie_;
  // Tells a channel that was never tied, which dispatches freely, from one whose owner has gone,
  // which drops its events; tie_ is empty in both cases.
  bool tied_ = false;
  bool eventHandling_ = false;
  bool addedToLoop_ = false;
};

}  // namespace mervo::net
