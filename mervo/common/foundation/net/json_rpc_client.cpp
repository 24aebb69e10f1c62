/*
 * Runs JSON-RPC 2.0 over a WebSocket transport on one event loop. Public calls check the state
 * under mutex_ and post a task to the loop, where the rest happens. call() builds a request,
 * callInLoop() stores its callbacks under the id and sends it or parks it until onOpen(), and
 * handleReply() finds the callbacks again by id. Cached requests are also remembered until
 * answered, so sendCacheRequests() can repeat them after a reconnect. The state goes from idle to
 * started, then moves between open and lost; stopped is final.
 */
#include "mervo/common/foundation/net/json_rpc_client.h"

#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_message.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/common/foundation/net/websocket_client.h"

#include <algorithm>

namespace mervo {

namespace {

constexpr const char* kJsonRpcVersion = "2.0";
constexpr int kReadableIndent = 2;
constexpr const char* kCannotStart = "rpc client has started or stopped, can not start again";
constexpr const char* kCannotStop = "rpc client not start or stopped, can not stop";
constexpr const char* kForbidSending = "rpc client not start or stopped, forbid sending messages";
constexpr const char* kNotLost = "rpc client connection not lost, can not retry";
constexpr const char* kAlreadyRetrying = "rpc client is in trying reconnect, do not repeat";
constexpr const char* kNotOpen = "rpc client connection not open, request not sent";
constexpr const char* kStoppedWhilePending = "rpc client stopped, request not answered";

// Weak task on the client: does nothing once the client is gone.
template <typename F>
std::function<void()> weakTask(const std::shared_ptr<JsonRpcClient>& self, F body) {
  std::weak_ptr<JsonRpcClient> weak = self;
  // The lock keeps the client alive while the body runs. The lambda is mutable because call()'s
  // body moves its callbacks out, so such a task is good for one run.
  return [weak, body = std::move(body)]() mutable {
    if (auto strong = weak.lock()) body(strong.get());
  };
}

// The key a request is kept under: its id's text, or the compact JSON of an
// id that is no text, so no id ever throws on the loop thread.
std::string requestKey(const nlohmann::json& request) {
  if (!request.is_object()) return {};
  const auto id = request.find("id");
  if (id == request.end()) return {};
  if (id->is_string()) return id->get<std::string>();
  // A numeric id 7 becomes the key "7". Requests built by call() carry text ids and do not get
  // here.
  return id->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Stands in for a success callback the caller left empty, and accepts null.
void defaultSuccessCallback(const nlohmann::json* result) {
  MERVO_LOG_DEBUG("defaultSuccessCallback: success: %s", result ? JsonRpcClient::loggable(*result).c_str() : "null");
}

void defaultErrorCallback(const nlohmann::json* error) {
  MERVO_LOG_DEBUG("defaultErrorCallback: error: %s", error ? JsonRpcClient::loggable(*error).c_str() : "null");
}

JsonRpcClient::JsonRpcClient(JsonRpcClientOptions options) : options_(std::move(options)) {
  MERVO_LOG_INFO("JsonRpcClient::ctor %p loop %p", static_cast<void*>(this), static_cast<void*>(options_.loop));
}

JsonRpcClient::~JsonRpcClient() {
  MERVO_LOG_INFO("JsonRpcClient::dtor %p", static_cast<void*>(this));
  // The heartbeat's weak callback finds no owner later; no cancel needed.
  heartbeatTimer_.reset();
}

// Bad UTF-8 in a caller's text must not throw on the loop thread; it goes out
// as U+FFFD instead.
std::string JsonRpcClient::compact(const nlohmann::json& value) {
  // Indent -1 puts everything on one line, the form that is sent.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bodies carry offers and answers, logins and tokens: the log only ever sees
// them masked.
std::string JsonRpcClient::readable(const nlohmann::json& value) {
  return maskJsonSecrets(value).dump(kReadableIndent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The masked one-line form for logs. Use compact() only for text that goes out on the link, as it
// masks nothing.
std::string JsonRpcClient::loggable(const nlohmann::json& value) { return compact(maskJsonSecrets(value)); }

// Takes mutex_ itself, so it must not be called while that lock is held.
int JsonRpcClient::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool JsonRpcClient::ready() const {
  MERVO_LOG_TRACE("JsonRpcClient::ready");
  return state() == kOpen;
}

// Works once per client: after stop() the state is never idle again. The client must already be
// held by a shared_ptr, because shared_from_this() is used here.
Status JsonRpcClient::start() {
  MERVO_LOG_INFO("JsonRpcClient::start %p", static_cast<void*>(this));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kIdle) {
      MERVO_LOG_ERROR("%s", kCannotStart);
      return Status(kStatusRefused, kCannotStart);
    }
    // Set before the task is posted, so a second start() from another thread is refused even if
    // the loop has not run yet.
    state_ = kStarted;
  }
  options_.loop->runInLoop(weakTask(shared_from_this(), [](JsonRpcClient* self) { self->startInLoop(); }));
  return Status::OK();
}

void JsonRpcClient::startInLoop() {
  MERVO_LOG_INFO("JsonRpcClient::startInLoop %p", static_cast<void*>(this));
  { std::lock_guard<std::mutex> lock(mutex_); }
  // An owner can supply its own transport; the WebSocket client is the default.
  if (!options_.transportFactory) options_.transportFactory = &net::WebSocketClient::create;
  webSocket_ = options_.transportFactory(options_.loop, options_.urls, options_.firstConnectTimeout);
  // webSocket_ can be null from here on, which is why every later use checks it.
  if (!webSocket_) return;
  const auto self = shared_from_this();
  // Weak callbacks avoid a cycle: the client holds the transport and the transport holds these.
  // They are installed before start() so that no early event is missed.
  webSocket_->setOpenCallback(makeWeakCallback(self, &JsonRpcClient::onOpen));
  webSocket_->setMessageCallback(
      WeakCallback<JsonRpcClient, const std::string&>(self, &JsonRpcClient::onWebSocketMessage));
  webSocket_->setErrorCallback(makeWeakCallback(self, &JsonRpcClient::onError));
  webSocket_->setCloseCallback(makeWeakCallback(self, &JsonRpcClient::onClose));
  webSocket_->setRetryCallback(makeWeakCallback(self, &JsonRpcClient::onRetryConnect));
  const Status status = webSocket_->start();
  if (!status.ok()) MERVO_LOG_ERROR("JsonRpcClient::startInLoop %s", status.toString().c_str());
}

Status JsonRpcClient::stop() {
  MERVO_LOG_INFO("JsonRpcClient::stop %p", static_cast<void*>(this));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kIdle || state_ == kStopped) return Status(kStatusRefused, kCannotStop);
    // From this point call() refuses new requests, and callInLoop() answers those already posted
    // with an error.
    state_ = kStopped;
  }
  reconnecting_ = false;
  // Strong: the close must run even if the owner drops the client now.
  auto self = shared_from_this();
  options_.loop->queueInLoop([self] { self->stopInLoop(); });
  return Status::OK();
}

void JsonRpcClient::stopInLoop() {
  MERVO_LOG_INFO("JsonRpcClient::stopInLoop %p", static_cast<void*>(this));
  std::unordered_map<std::string, RpcResponseCallbacks> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callbacks are taken out under the lock but called after it is released, since they may
    // call back into the client, which locks mutex_ again.
    pending.swap(responseCallbacks_);
    // Parked requests lose nothing by this: callInLoop() stored their callbacks before parking
    // them, so they are in pending too.
    preOpenQueue_.clear();
    unansweredRequests_.clear();
    unansweredIds_.clear();
  }
  cancelHeartbeat();
  if (webSocket_) {
    const Status status = webSocket_->close();
    if (!status.ok()) {
      MERVO_LOG_ERROR("JsonRpcClient::stopInLoop close websocket client error %s", status.toString().c_str());
    }
  }
  // No answer can come any more; nobody is left waiting.
  for (auto& entry : pending) failCallback(entry.second.errorCallback, kStoppedWhilePending);
}

// Builds a local error object with code and message, shaped like a server's error. The pointer is
// valid only during the callback, and an empty callback is skipped.
void JsonRpcClient::failCallback(const JsonCallback& errorCallback, const char* why) {
  const nlohmann::json error = {{"code", kStatusRefused}, {"message", why}};
  if (errorCallback) errorCallback(&error);
}

// Checks the state, builds the request and posts it. OK means only that it was accepted; the
// outcome comes through the callbacks. With cache set, a request is also accepted while connecting
// or lost; without it, the link must be open.
Status JsonRpcClient::call(const char* method, RpcResponseCallbacks callbacks, const nlohmann::json* params,
                           bool cache) {
  MERVO_LOG_DEBUG("JsonRpcClient::call %p", static_cast<void*>(this));
  bool notOpen = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kIdle || state_ == kStopped) {
      MERVO_LOG_ERROR("%s", kForbidSending);
      return Status(kStatusRefused, kForbidSending);
    }
    // In the started state, for example, a cached call goes on and an uncached one is refused.
    notOpen = !cache && state_ != kOpen;
  }
  if (notOpen) {
    // Nothing would ever answer it: the caller hears now, on the loop.
    MERVO_LOG_ERROR("%s: %s", kNotOpen, method);
    // This refusal is reported twice, by the error callback and by the returned Status. Refusals
    // in the idle or stopped state above come by Status alone.
    options_.loop->runInLoop(weakTask(shared_from_this(), [errorCallback = std::move(callbacks.errorCallback)](
                                                              JsonRpcClient*) { failCallback(errorCallback, kNotOpen); }));
    return Status(kStatusRefused, kNotOpen);
  }
  nlohmann::json request = nlohmann::json::object();
  request["jsonrpc"] = kJsonRpcVersion;
  request["method"] = method;
  // A null params pointer is sent as a JSON null, not left out.
  request["params"] = params ? *params : nlohmann::json(nullptr);
  const uint64_t sequence = nextSequence_.fetch_add(1);
  // Prefix p, time 5000 and sequence 4 give p_5000_4. The sequence keeps two calls within the same
  // millisecond apart.
  request["id"] = idPrefix_ + "_" + std::to_string(Timestamp::now().milliSecondsSinceEpoch()) + "_" +
                  std::to_string(sequence);
  options_.loop->runInLoop(weakTask(shared_from_this(), [request = std::move(request),
                                                          callbacks = std::move(callbacks),
                                                          cache](JsonRpcClient* self) mutable {
    self->callInLoop(request, std::move(callbacks), cache);
  }));
  return Status::OK();
}

// Keeps the request's body by id and, separately, the order in which requests were recorded,
// because a lookup by id does not give that order. handleReply() has to remove both parts.
void JsonRpcClient::recordUnanswered(const nlohmann::json& request) {
  const std::string id = requestKey(request);
  unansweredRequests_[id] = request;
  unansweredIds_.push_back(id);
}

void JsonRpcClient::callInLoop(const nlohmann::json& request, RpcResponseCallbacks callbacks, bool cache) {
  MERVO_LOG_DEBUG("JsonRpcClient::callInLoop %p", static_cast<void*>(this));
  std::unique_lock<std::mutex> lock(mutex_);
  // The state may have changed since call(); a request that cannot go out is
  // answered with an error instead of waiting for ever.
  const char* refusal = state_ == kStopped ? kStoppedWhilePending : (!cache && state_ != kOpen ? kNotOpen : nullptr);
  if (refusal) {
    // Released first, because the error callback may call the client again and mutex_ is not
    // recursive.
    lock.unlock();
    MERVO_LOG_ERROR("%s", refusal);
    failCallback(callbacks.errorCallback, refusal);
    return;
  }
  // Empty callbacks are replaced so that even an unclaimed answer is logged, masked.
  if (!callbacks.successCallback) callbacks.successCallback = defaultSuccessCallback;
  if (!callbacks.errorCallback) callbacks.errorCallback = defaultErrorCallback;
  // Stored before sending, so a quick answer already finds its callbacks.
  if (request.contains("id")) responseCallbacks_[requestKey(request)] = std::move(callbacks);
  // Not recorded as unanswered yet; onOpen() does that once it takes the request from the queue.
  if (state_ == kStarted && cache) {
    preOpenQueue_.push_back(request);
    return;
  }
  // Reached when open or lost. A cached request made while lost is only recorded here and goes out
  // when sendCacheRequests() runs.
  if (cache) recordUnanswered(request);
  if (state_ == kOpen && webSocket_) {
    MERVO_LOG_INFO("========send request========");
    // Masking and formatting the whole body is costly, so the level is checked before readable()
    // runs.
    if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", readable(request).c_str());
    const Status status = webSocket_->sendText(compact(request));
    if (!status.ok()) MERVO_LOG_ERROR("%s", status.toString().c_str());
  }
}

// Handles the first open and a recovery differently. The first reports the connection and sends
// the parked requests; a recovery only reports itself, and the owner decides whether to call
// sendCacheRequests(). Both start the heartbeat.
void JsonRpcClient::onOpen() {
  MERVO_LOG_INFO("JsonRpcClient::onOpen start");
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kStarted) {
    state_ = kOpen;
    // The owner's callback may call state() or call(), which lock mutex_.
    lock.unlock();
    MERVO_LOG_INFO("JsonRpcClient::onOpen connection first connect");
    if (connectedCallback) connectedCallback();
    // Front to back, so parked requests go out in the order they were made, after
    // connectedCallback has run.
    while (!preOpenQueue_.empty()) {
      const nlohmann::json request = std::move(preOpenQueue_.front());
      preOpenQueue_.pop_front();
      MERVO_LOG_INFO("========send caching request(cached before network connect or recovery)========");
      if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", readable(request).c_str());
      if (webSocket_) webSocket_->sendText(compact(request));
      // Only cached requests are ever parked, so each one is recorded for a possible repeat.
      recordUnanswered(request);
    }
    MERVO_LOG_INFO("JsonRpcClient start heartbeat timer on first conenct");
    startHeartbeat();
  } else if (state_ == kLost) {
    // Ends the current attempt, so a later loss can be followed by a new tryReconnect().
    reconnecting_ = false;
    state_ = kOpen;
    lock.unlock();
    if (connectionRecoveryCallback) {
      MERVO_LOG_INFO("JsonRpcClient::onOpen connection recovery");
      connectionRecoveryCallback();
    }
    MERVO_LOG_INFO("JsonRpcClient start heartbeat timer on recovery");
    startHeartbeat();
  } else {
    // Stopped, or an open that cannot happen in idle/open: nothing to do.
    if (state_ != kStopped) MERVO_LOG_ERROR("JsonRpcClient::onOpen unexpected in state %d", state_);
    return;
  }
  MERVO_LOG_INFO("JsonRpcClient::onOpen end");
}

// Pings at once and then once per interval, so the first timer tick already has a ping to judge.
void JsonRpcClient::startHeartbeat() {
  sendPingNotification();
  heartbeatTimer_ = options_.loop->runEvery(static_cast<double>(heartbeatInterval_),
                                            makeWeakCallback(shared_from_this(), &JsonRpcClient::onHeartbeatTimer));
}

// Can be called repeatedly: the reset turns a second call into a no-op. That matters because a
// heartbeat timeout cancels in onHeartbeatTimer() and then passes through onError().
void JsonRpcClient::cancelHeartbeat() {
  if (!heartbeatTimer_) return;
  options_.loop->cancel(*heartbeatTimer_);
  heartbeatTimer_.reset();
}

void JsonRpcClient::sendPingNotification() {
  MERVO_LOG_INFO("========send ping notification========");
  // Without an id this is a notification, so no callback is stored; the answer is recognised by
  // its kind in onWebSocketMessage(). The text never changes and is built once.
  static const std::string kPing = nlohmann::json{{"jsonrpc", kJsonRpcVersion}, {"method", "ping"}}.dump();
  const Status status = webSocket_ ? webSocket_->sendText(kPing) : Status(kStatusUnknown, "no link");
  if (status.ok()) {
    // Cleared only when a ping was sent: from now until the next tick a pong has to arrive.
    pongReceived_ = false;
  } else {
    MERVO_LOG_ERROR("JsonRpcClient::sendPingNotification send ping message error %s", status.toString().c_str());
  }
}

// Each tick judges the ping sent before it, then sends the next. With a limit of 3 and no pongs,
// the first two ticks count 1 and 2 and ping again; the third reaches 3 and reports a timeout. One
// pong sets the count back to 0.
void JsonRpcClient::onHeartbeatTimer() {
  options_.loop->assertInLoopThread();
  if (pongReceived_) {
    missedHeartbeats_ = 0;
  } else if (++missedHeartbeats_ >= maxMissedHeartbeats_) {
    cancelHeartbeat();
    MERVO_LOG_INFO("JsonRpcClient heartbeat timeout");
    onError(net::WebSocketTransport::kHeartbeatTimeout);
    return;
  }
  sendPingNotification();
}

// Delivers a reply to the callback stored for its id, then forgets the request. An unknown id,
// such as a second answer to the same request, is ignored.
void JsonRpcClient::handleReply(const JsonRpcMessage& reply) {
  auto found = responseCallbacks_.find(reply.id);
  if (found == responseCallbacks_.end()) return;
  // Copy first: the callback may call again and change the map.
  const JsonCallback callback =
      reply.kind == JsonRpcMessage::Kind::kSuccessReply ? found->second.successCallback : found->second.errorCallback;
  if (callback) callback(&reply.replyMember());
  // Erased by id, not through found: the callback may have added entries, and a rehash invalidates
  // iterators.
  responseCallbacks_.erase(reply.id);
  const auto position = std::find(unansweredIds_.begin(), unansweredIds_.end(), reply.id);
  // Uncached requests were never recorded, so not finding the id is normal.
  if (position != unansweredIds_.end()) unansweredIds_.erase(position);
  unansweredRequests_.erase(reply.id);
}

// Parses one message, logs it masked and passes it on by kind: replies to the stored callbacks,
// requests and notifications to the owner, and pongs to the heartbeat.
void JsonRpcClient::onWebSocketMessage(const std::string& text) {
  MERVO_LOG_TRACE("JsonRpcClient::onWebSocketMessage");
  const JsonRpcMessage incoming = JsonRpcMessage::read(text);
  if (incoming.kind == JsonRpcMessage::Kind::kMalformed) {
    // The parser's message quotes the text it stopped in.
    MERVO_LOG_INFO("message struct is error: %s", maskJsonParseError(incoming.parseError).c_str());
    MERVO_LOG_INFO("%s", maskSecretText(text).c_str());
    return;
  }
  const nlohmann::json& message = incoming.message;
  MERVO_LOG_INFO("====jsonrpcclient receive message=====");
  if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", readable(message).c_str());
  if (incoming.warning != nullptr) MERVO_LOG_WARN("%s", incoming.warning);
  switch (incoming.kind) {
    case JsonRpcMessage::Kind::kSuccessReply:
    case JsonRpcMessage::Kind::kErrorReply:
      handleReply(incoming);
      break;
    // call() writes text ids only, so a reply with another kind of id cannot belong to any of its
    // requests and is dropped after logging.
    case JsonRpcMessage::Kind::kUnmatchableReply:
      MERVO_LOG_INFO("message struct is error: %s", "id is not a string");
      if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", loggable(message).c_str());
      break;
    case JsonRpcMessage::Kind::kRequest:
      if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", readable(message).c_str());
      // The message lives only until this method returns; an owner that needs it longer must copy
      // it.
      if (requestCallback) requestCallback(&message);
      break;
    case JsonRpcMessage::Kind::kPong:
      MERVO_LOG_INFO("========recv pong notification========");
      // Read by the next heartbeat tick.
      pongReceived_ = true;
      break;
    case JsonRpcMessage::Kind::kNotification:
    // Malformed messages have already returned above, so only notifications reach this branch.
    case JsonRpcMessage::Kind::kMalformed:
      if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", readable(message).c_str());
      if (notificationCallback) notificationCallback(&message);
      break;
  }
}

// Turns transport errors into state changes. The lock is released before each callback or retry,
// since both can lock mutex_ again.
void JsonRpcClient::onError(net::WebSocketTransport::ErrorType type) {
  std::unique_lock<std::mutex> lock(mutex_);
  MERVO_LOG_ERROR("JsonRpcClient::onError %d", state_);
  if (state_ == kStopped) return;
  // Counts as a loss in any state but stopped. A first connection that times out thus goes from
  // started to lost, where tryReconnect() is allowed.
  if (type == net::WebSocketTransport::kHandshakeTimeout) {
    MERVO_LOG_ERROR("JsonRpcClient::onError connection lost");
    state_ = kLost;
    reconnecting_ = false;
    lock.unlock();
    if (connectionLostCallback) connectionLostCallback();
    return;
  }
  if (type == net::WebSocketTransport::kDnsResolverError) {
    MERVO_LOG_ERROR("JsonRpcClient::onError dns resolver error");
    // A reconnect that cannot resolve has ended: the owner must hear so and
    // may try again, which a pending reconnect flag would refuse.
    if (state_ == kLost && reconnecting_.exchange(false)) {
      lock.unlock();
      if (connectionLostCallback) connectionLostCallback();
    }
    return;
  }
  // A socket error while already lost starts another attempt at once, without delay and without
  // telling the owner of a new loss.
  if (type == net::WebSocketTransport::kSocketError && state_ == kLost) {
    MERVO_LOG_ERROR("JsonRpcClient::onError socket error");
    MERVO_LOG_ERROR("JsonRpcClient::onError auto  retry connect");
    lock.unlock();
    tryReconnectInLoop();
    return;
  }
  // What remains matters only on an open link. While still connecting, a socket error changes
  // nothing here.
  if (state_ != kOpen) return;
  MERVO_LOG_ERROR(type == net::WebSocketTransport::kHeartbeatTimeout ? "JsonRpcClient::onError network timeout"
                                                                      : "JsonRpcClient::onError socket error");
  MERVO_LOG_ERROR("JsonRpcClient::onError connection lost");
  state_ = kLost;
  lock.unlock();
  cancelHeartbeat();
  if (connectionLostCallback) connectionLostCallback();
}

void JsonRpcClient::onClose(bool /*lost*/) {
  std::unique_lock<std::mutex> lock(mutex_);
  MERVO_LOG_INFO("JsonRpcClient::onClose %d", state_);
  // One loss is reported once: if onError() came first, the state is already lost and this close
  // is ignored, and the same holds the other way round.
  if (state_ != kOpen) return;
  MERVO_LOG_ERROR("JsonRpcClient::onClose connection lost");
  state_ = kLost;
  lock.unlock();
  cancelHeartbeat();
  if (connectionLostCallback) connectionLostCallback();
}

void JsonRpcClient::onRetryConnect() {
  // Attempts are reported only while one asked for through tryReconnect() is pending.
  if (connectionRetryCallback && reconnecting_) {
    MERVO_LOG_INFO("JsonRpcClient::onRetryConnect connection retry");
    connectionRetryCallback();
  }
}

// Accepts one attempt at a time and only while lost, then schedules it on the loop. OK means
// scheduled, not connected.
Status JsonRpcClient::tryReconnect(bool backoff) {
  MERVO_LOG_INFO("JsonRpcClient::tryReconnect");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kLost) return Status(kStatusRefused, kNotLost);
  }
  bool expected = false;
  // Tests and sets in one step, so of two threads calling together only one gets through.
  if (!reconnecting_.compare_exchange_strong(expected, true)) return Status(kStatusRefused, kAlreadyRetrying);
  // With step 500 and maximum 1200, backoff from 0 gives 500, 1000, 1200 and then stays at 1200. A
  // call without backoff stores 0, so the growth starts again.
  const int delay = backoff ? std::min(maxReconnectDelayMs_, reconnectDelayMs_ + reconnectStepMs_) : 0;
  reconnectDelayMs_ = delay;
  MERVO_LOG_INFO("JsonRpcClient::tryReconnect after %d milliseconds", delay);
  // The timer takes seconds; dividing as double keeps 500 ms as 0.5 instead of 0.
  options_.loop->runAfter(delay / static_cast<double>(Timestamp::kMillisecondsPerSecond),
                          makeWeakCallback(shared_from_this(), &JsonRpcClient::tryReconnectInLoop));
  return Status::OK();
}

void JsonRpcClient::tryReconnectInLoop() {
  MERVO_LOG_INFO("JsonRpcClient::tryReconnectInLoop");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because the client may have been stopped or reconnected during the delay.
    if (state_ == kStopped || state_ == kOpen) {
      MERVO_LOG_INFO("JsonRpcClient::tryReconnectInLoop  client already Actively Closed or connected, not need retry");
      return;
    }
    if (state_ != kLost) MERVO_LOG_ERROR("JsonRpcClient::tryReconnectInLoop not disconnected %d", state_);
  }
  // The new link starts with a clear heartbeat record, so pings missed on the old one do not count
  // against it.
  pongReceived_ = true;
  missedHeartbeats_ = 0;
  if (webSocket_) webSocket_->tryToReConnect();
}

// Repeats nothing by itself on recovery; the owner has to ask for it. Refused before start() and
// after stop().
Status JsonRpcClient::sendCacheRequests() {
  MERVO_LOG_INFO("sonRpcClient::sendCacheRequests");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kIdle || state_ == kStopped) return Status(kStatusRefused, kForbidSending);
  }
  options_.loop->runInLoop(
      weakTask(shared_from_this(), [](JsonRpcClient* self) { self->sendCacheRequestsInLoop(); }));
  return Status::OK();
}

void JsonRpcClient::sendCacheRequestsInLoop() {
  MERVO_LOG_INFO("sonRpcClient::sendCacheRequestsInLoop, msg number: %d",
                 static_cast<int>(unansweredRequests_.size()));
  if (state() == kStopped) return;
  // Follows the id list, so requests are repeated in their recorded order. They keep their ids and
  // stay recorded until a reply comes, so the original callbacks still match and a second call
  // sends them again.
  for (const std::string& id : unansweredIds_) {
    const nlohmann::json& request = unansweredRequests_[id];
    MERVO_LOG_INFO("========send request(sent, but response has not received)========");
    if (logLevel() >= kLogInfo) MERVO_LOG_INFO("%s", readable(request).c_str());
    if (webSocket_) webSocket_->sendText(compact(request));
  }
}

}  // namespace mervo
