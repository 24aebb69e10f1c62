/*
 * Declares the interface through which a client drives a message link without depending on the
 * class behind it. Events come back through callbacks handed over with the setters, while the
 * calls that start, send, close and reconnect each return a Status. The factory type lets the
 * caller supply another implementation, built from an event loop, a list of URLs and a timeout and
 * held by shared_ptr.
 */
#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/base/string_piece.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervo::net {

class EventLoop;

// What the JSON-RPC client needs of its link; WebSocketClient is the real one.
class WebSocketTransport {
 public:
  // Unscoped, so a value converts to int without a cast.
  enum ErrorType : int {
    kHeartbeatTimeout = 0,
    kSocketError = 1,
    kHandshakeTimeout = 2,
    kDnsResolverError = 3,
  };

  using OpenCallback = std::function<void()>;
  using MessageCallback = std::function<void(const std::string& message)>;
  using ErrorCallback = std::function<void(ErrorType type)>;
  using CloseCallback = std::function<void(bool lost)>;
  using RetryCallback = std::function<void()>;

  virtual ~WebSocketTransport() = default;

  virtual void setOpenCallback(OpenCallback callback) = 0;
  virtual void setMessageCallback(MessageCallback callback) = 0;
  virtual void setErrorCallback(ErrorCallback callback) = 0;
  virtual void setCloseCallback(CloseCallback callback) = 0;
  virtual void setRetryCallback(RetryCallback callback) = 0;

  virtual Status start() = 0;
  virtual Status sendText(StringPiece text) = 0;
  virtual Status close() = 0;
  virtual Status tryToReConnect() = 0;
};

using WebSocketTransportFactory = std::function<std::shared_ptr<WebSocketTransport>(
    EventLoop* loop, const std::vector<std::string>& urls, double firstConnectTimeout)>;

}  // namespace mervo::net
