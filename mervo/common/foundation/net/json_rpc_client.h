/*
 * Carries JSON-RPC 2.0 calls over one WebSocket link and pings it to notice a loss. start comes
 * first; call then hands its request to the loop side, which sends it, queues it until the first
 * open if the cache flag is set, or fails its callback. Cached requests stay recorded until their
 * replies arrive. Link events come back through the private on... handlers, which move the state
 * on and run the owner callbacks. After a loss the owner asks for the reconnect and, once
 * recovered, for the resend.
 */
#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/common/foundation/net/websocket_transport.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervo {

struct JsonRpcMessage;

namespace net {
class EventLoop;
}

// The client's tests reach its loop-side calls through this.
class JsonRpcClientTestAccess;

struct JsonRpcClientOptions {
  static constexpr double kDefaultFirstConnectTimeout = 2.0;

  std::vector<std::string> urls;
  double firstConnectTimeout = kDefaultFirstConnectTimeout;
  net::EventLoop* loop = nullptr;
  // Makes the link; empty means the WebSocket client.
  net::WebSocketTransportFactory transportFactory;
};

void defaultSuccessCallback(const nlohmann::json* result);
void defaultErrorCallback(const nlohmann::json* error);

// Must be owned by a shared_ptr, since shared_from_this works only on an object that one already
// owns.
class JsonRpcClient : public std::enable_shared_from_this<JsonRpcClient> {
 public:
  using JsonCallback = std::function<void(const nlohmann::json*)>;
  using EventCallback = std::function<void()>;

  struct RpcResponseCallbacks {
    JsonCallback successCallback;
    JsonCallback errorCallback;
  };

  enum State : int { kIdle = 0, kStarted = 1, kOpen = 2, kLost = 3, kStopped = 4 };

  // Serves as the code of a refused Status and as the code member of the error JSON an error
  // callback gets.
  static constexpr int32_t kStatusRefused = 70013;
  static constexpr int kDefaultHeartbeatIntervalSeconds = 10;
  // With a limit of 1, a single ping left unanswered for one interval means the link is lost.
  static constexpr int kMaxMissedHeartbeats = 1;
  // Successive backoff attempts wait 500, 1000, 1500 ms and so on; the twentieth reaches the 10000
  // ms ceiling and later ones stay there.
  static constexpr int kReconnectStepMs = 500;
  static constexpr int kMaxReconnectDelayMs = 10000;

  explicit JsonRpcClient(JsonRpcClientOptions options);
  ~JsonRpcClient();
  JsonRpcClient(const JsonRpcClient&) = delete;
  JsonRpcClient& operator=(const JsonRpcClient&) = delete;

  Status start();
  Status stop();
  // A null params is sent as JSON null. On a started client whose link is not open, an uncached
  // call is refused and its error callback runs as well.
  Status call(const char* method, RpcResponseCallbacks callbacks, const nlohmann::json* params, bool cache);
  // Accepted only while the link is lost and no attempt is pending; false retries without delay
  // and starts the backoff over.
  Status tryReconnect(bool backoff);
  Status sendCacheRequests();
  bool ready() const;

  void setIdPrefix(std::string prefix) { idPrefix_ = std::move(prefix); }
  const std::string& idPrefix() const { return idPrefix_; }
  int state() const;
  int reconnectDelayMs() const { return reconnectDelayMs_; }

  // Compact JSON text of a value with its secrets masked, for log lines.
  static std::string loggable(const nlohmann::json& value);

  // Owner callbacks, assigned before start; they run on the loop thread.
  JsonCallback requestCallback;
  JsonCallback notificationCallback;
  EventCallback connectedCallback;
  EventCallback connectionLostCallback;
  EventCallback connectionRetryCallback;
  EventCallback connectionRecoveryCallback;

 private:
  friend class JsonRpcClientTestAccess;

  void startInLoop();
  void stopInLoop();
  void callInLoop(const nlohmann::json& request, RpcResponseCallbacks callbacks, bool cache);
  static void failCallback(const JsonCallback& errorCallback, const char* why);
  void sendCacheRequestsInLoop();
  void tryReconnectInLoop();
  void sendPingNotification();
  void onHeartbeatTimer();
  void startHeartbeat();
  void cancelHeartbeat();
  void recordUnanswered(const nlohmann::json& request);
  void handleReply(const JsonRpcMessage& reply);

  void onOpen();
  void onWebSocketMessage(const std::string& text);
  void onError(net::WebSocketTransport::ErrorType type);
  void onClose(bool lost);
  void onRetryConnect();

  static std::string readable(const nlohmann::json& value);
  static std::string compact(const nlohmann::json& value);

  JsonRpcClientOptions options_;
  mutable std::mutex mutex_;
  int state_ = kIdle;
  std::atomic<bool> reconnecting_{false};
  std::string idPrefix_;
  std::atomic<uint64_t> nextSequence_{1};
  std::deque<nlohmann::json> preOpenQueue_;
  std::unordered_map<std::string, RpcResponseCallbacks> responseCallbacks_;
  std::unordered_map<std::string, nlohmann::json> unansweredRequests_;
  std::vector<std::string> unansweredIds_;
  std::shared_ptr<net::WebSocketTransport> webSocket_;
  int heartbeatInterval_ = kDefaultHeartbeatIntervalSeconds;
  bool pongReceived_ = true;
  std::optional<net::TimerId> heartbeatTimer_;
  int missedHeartbeats_ = 0;
  int maxMissedHeartbeats_ = kMaxMissedHeartbeats;
  int reconnectStepMs_ = kReconnectStepMs;
  std::atomic<int> reconnectDelayMs_{0};
  int maxReconnectDelayMs_ = kMaxReconnectDelayMs;
};

}  // namespace mervo
