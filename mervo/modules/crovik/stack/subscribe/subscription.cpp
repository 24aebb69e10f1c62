/*
 * Runs one stream subscription over JSON-RPC. Both subscribe and resubscribe change the state
 * first and then send through sendSubscribe; the reply comes back through onSubscribeReply and
 * ends in success, a final failure or a timed retry. A token raised on each send ties replies and
 * retry timers to the latest request. Link recovery and media loss re-enter the same path under a
 * fresh subscription id. Nothing here takes a lock, so calls, replies and timers must share one
 * loop.
 */
#include "mervo/modules/crovik/stack/subscribe/subscription.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/crovik/stack/room/reply_error.h"

#include <algorithm>

namespace crovik {

namespace {

using Json = nlohmann::json;
// A double on purpose: runAfter is given seconds, and 500 / 1000.0 yields 0.5 where integer
// division would yield 0.
constexpr double kSubscriptionMsPerSecond = 1000.0;

// These five codes lead to a retry. finalStatusCode returns no status for them, and any other code
// ends the attempt.
constexpr int32_t kSubscribeCodeNoResource = -90002;
constexpr int32_t kCodeStreamNotFound = -90001;
constexpr int32_t kSubscribeCodeGrpcError = -32602;
constexpr int32_t kSubscribeCodeServerGone = -32001;
constexpr int32_t kSubscribeCodeServerNotFound = -30000;

using Handler = mervo::WeakCallback<Subscription, const Json*>;

}  // namespace

// Both rid_ and cachedRid_ start from options.rid, so no layer choice counts as held back until
// subscribeControl caches a different one. The client and loop are kept as raw pointers and are
// not owned.
Subscription::Subscription(Options options)
    : roomId_(std::move(options.roomId)),
      userId_(std::move(options.userId)),
      subscriptionId_(std::move(options.subscriptionId)),
      subscriptionNumber_(options.subscriptionNumber),
      offerSdp_(std::move(options.offerSdp)),
      hasAudio_(options.hasAudio),
      audioStreamId_(std::move(options.audioStreamId)),
      hasVideo_(options.hasVideo),
      videoStreamId_(std::move(options.videoStreamId)),
      rid_(options.rid),
      rpcClient_(options.rpcClient),
      loop_(options.loop),
      cachedRid_(options.rid) {
  MERVO_LOG_INFO("Subscription ctor[%p], id: %s[%lld]", static_cast<void*>(this), subscriptionId_.c_str(),
                 static_cast<long long>(subscriptionNumber_));
}

Subscription::~Subscription() {
  MERVO_LOG_INFO("Subscription dtor[%p], id: %s[%lld]", static_cast<void*>(this), subscriptionId_.c_str(),
                 static_cast<long long>(subscriptionNumber_));
  state_.changeState(SubscriptionState::Destroy);
}

// The state change is the guard: a second call while Subscribing is refused by the table and sends
// nothing. Needs an object held by a shared_ptr, because the reply handlers are built from
// weak_from_this.
void Subscription::subscribe() {
  MERVO_LOG_INFO("Subscription: %s stream", subscriptionId_.c_str());
  if (!state_.changeState(SubscriptionState::Subscribing)) return;
  sendSubscribe(Attempt::kSubscribe);
}

void Subscription::resubscribe() {
  MERVO_LOG_INFO("Resubscribe: %s stream", subscriptionId_.c_str());
  if (!state_.changeState(SubscriptionState::Resubscribing)) return;
  sendSubscribe(Attempt::kResubscribe);
}

// Sends without touching the state, so a retry or a media loss can repeat a request while the
// state stays Subscribing or Resubscribing. Id, offer and layer are read at send time, so a repeat
// carries their latest values.
void Subscription::sendSubscribe(Attempt attempt) {
  SubscribeRequest request;
  request.userId = userId_;
  request.subscriptionId = subscriptionId_;
  request.hasAudio = hasAudio_;
  if (hasAudio_) request.audioStreamId = audioStreamId_;
  request.hasVideo = hasVideo_;
  if (hasVideo_) {
    request.videoStreamId = videoStreamId_;
    request.videoRid = rid_;
  }
  request.sdp = offerSdp_;
  Json params;
  to_json(params, request);
  // Raising the token here makes the replies to all earlier requests stale, as well as any retry
  // timer still waiting on an earlier token.
  const uint64_t token = ++requestToken_;
  auto handler = [weak = weak_from_this(), attempt, token](bool success) {
    return Handler(weak, [attempt, token, success](Subscription* self, const Json* v) {
      self->onSubscribeReply(attempt, token, success, v);
    });
  };
  // The two handlers differ only in the success flag and share one token, so the stale check
  // covers results and errors alike.
  rpcClient_->call("subscribe", {handler(true), handler(false)}, &params, false);
}

// Single entry for both outcomes. With token 1 sent and then token 2, a late reply to 1 is dropped
// here before it can change the state or reach the owner.
void Subscription::onSubscribeReply(Attempt attempt, uint64_t token, bool success, const Json* value) {
  if (token != requestToken_) {
    MERVO_LOG_INFO("Subscribe: %s stream drops the reply of a replaced request", subscriptionId_.c_str());
    return;
  }
  success ? onSubscribeSuccess(attempt, value) : onSubscribeError(attempt, value);
}

// The state is checked before the reply is parsed. Otherwise an unreadable answer arriving during
// Unsubscribing would reach failAttempt, and the table lets Unsubscribing go to Destroy, so the
// owner would be told of a failure after asking to leave.
void Subscription::onSubscribeSuccess(Attempt attempt, const Json* result) {
  const bool first = attempt == Attempt::kSubscribe;
  const uint32_t target = first ? SubscriptionState::Subscribed : SubscriptionState::Resubscribed;
  // An answer the state no longer takes (an unsubscribe began) is dropped,
  // readable or not; the refused change logs it.
  if (!state_.isTransitionAllowed(state_.current(), target)) {
    state_.changeState(target);
    return;
  }
  SubscribeResponse response;
  std::string readError = "no result";
  if (!result || !tryFromJson(*result, response, &readError)) {
    MERVO_LOG_ERROR("Subscribe: %s stream unreadable reply: %s", subscriptionId_.c_str(), readError.c_str());
    return failAttempt(attempt, kStatusFailed, compactJsonText(result));
  }
  if (!state_.changeState(target)) return;
  // The next series of failures starts again at the first step instead of continuing from the last
  // delay.
  retryDelayMs_ = 0;
  MERVO_LOG_INFO(first ? "Subscribe: %s stream success" : "Resubscribe: %s stream success", subscriptionId_.c_str());
  // Has to follow the state change: while the state is still Subscribing or Resubscribing,
  // subscribeControl would only cache the layer again instead of sending it.
  runRecoveryOperations();
  const ResultCallback& callback = first ? subscribeResultCallback : resubscribeResultCallback;
  // The owner gets the id from the server's reply, which may differ from subscriptionId_; later
  // requests keep using subscriptionId_.
  if (callback) callback(roomId_, response.subscriptionId, mervo::Status::OK(), response.sdp);
}

// An empty result means "retry"; a value is the status to report. For example -60015 becomes
// -110042, while an unlisted code such as 1 becomes kStatusFailed.
std::optional<int32_t> Subscription::finalStatusCode(int32_t serverCode) {
  switch (serverCode) {
    case kSubscribeCodeNoResource:
    case kCodeStreamNotFound:
    case kSubscribeCodeGrpcError:
    case kSubscribeCodeServerGone:
    case kSubscribeCodeServerNotFound:
      return std::nullopt;
    case -60015:
      return -110042;
    case -60013:
      return -110041;
    case -60012:
      return -110040;
    default:
      return kStatusFailed;
  }
}

// Sorts an error into three outcomes: wait for the link recovery, report a final status through
// failAttempt, or schedule a retry. An error without a readable code cannot be classified and is
// reported as kStatusFailed.
void Subscription::onSubscribeError(Attempt attempt, const Json* error) {
  const bool first = attempt == Attempt::kSubscribe;
  MERVO_LOG_INFO(first ? "Subscribe: %s stream error" : "Resubscribe: %s stream error", subscriptionId_.c_str());
  const std::optional<int32_t> code = replyErrorCode(error);
  if (!code) return failAttempt(attempt, kStatusFailed, compactJsonText(error));
  if (*code == mervo::JsonRpcClient::kStatusRefused && linkState_ == Lost) {
    // Not sent because the link is down: the recovery sends it again.
    MERVO_LOG_INFO("Subscribe: %s not sent while the link is lost, waiting for the recovery", subscriptionId_.c_str());
    return;
  }
  MERVO_LOG_ERROR("Subscribe stream: code error: %d", *code);
  const std::optional<int32_t> status = finalStatusCode(*code);
  if (status) return failAttempt(attempt, *status, compactJsonText(error));
  if (*code == kSubscribeCodeNoResource) {
    MERVO_LOG_WARN("Server report: Vornel does not enough of resource!");
  } else if (*code == kCodeStreamNotFound) {
    MERVO_LOG_WARN("Server report: Not found stream in vornel!");
  } else if (*code == kSubscribeCodeGrpcError) {
    MERVO_LOG_WARN(first ? "Server report:gRPC request error, will retry subscribe"
                         : "Server report:gRPC request error, will retry resubscribe");
  } else {
    MERVO_LOG_WARN(first ? "Server report: VORNEL not found, will retry subscribe!"
                         : "Server report: VORNEL not found, will retry resubscribe!");
  }
  // The state is left at Subscribing or Resubscribing during the delay, so layer choices made
  // meanwhile are cached and an unsubscribe is still accepted.
  scheduleRetry(attempt);
}

// A failed first subscribe ends in Destroy, which has no way out, while a failed resubscribe falls
// back to Subscribed and can be tried again. The callback runs only if the state change was
// accepted, and its sdp is empty.
void Subscription::failAttempt(Attempt attempt, int32_t code, const std::string& message) {
  if (attempt == Attempt::kSubscribe) {
    if (!state_.changeState(SubscriptionState::Destroy)) return;
    if (subscribeResultCallback) subscribeResultCallback(roomId_, subscriptionId_, mervo::Status(code, message), "");
    return;
  }
  // The earlier subscription stands, but the owner learns the new media path
  // got no answer.
  if (!state_.changeState(SubscriptionState::Subscribed)) return;
  if (resubscribeResultCallback) resubscribeResultCallback(roomId_, subscriptionId_, mervo::Status(code, message), "");
}

// The delay grows by a fixed step up to the cap: 500, 1000, 1500 and so on, reaching 10000 ms at
// the twentieth failure in a row. The timer holds a weak reference, so it does not keep the
// subscription alive.
void Subscription::scheduleRetry(Attempt attempt) {
  retryDelayMs_ = std::min(retryDelayMs_ + retryDelayStepMs_, retryDelayMaxMs_);
  const uint64_t token = requestToken_;
  loop_->runAfter(retryDelayMs_ / kSubscriptionMsPerSecond,
                  mervo::WeakCallback<Subscription>(weak_from_this(),
                                                    [attempt, token](Subscription* self) { self->retry(attempt, token); }));
}

// The timer is never cancelled, so it checks on firing whether it is still wanted: not once an
// unsubscribe has begun or the subscription has ended.
void Subscription::retry(Attempt attempt, uint64_t token) {
  const uint32_t s = state_.current();
  if (s == SubscriptionState::Unsubscribing || s == SubscriptionState::Unsubscribed || s == SubscriptionState::Destroy)
    return;
  // Something newer (a recovery, a media loss) already went out meanwhile.
  if (token != requestToken_) return;
  replaceSubscriptionId();
  sendSubscribe(attempt);
}

// The old id must go out in the unsubscribe before it is overwritten. No handlers are passed, so
// the outcome of that unsubscribe is ignored. This does not send a subscribe; that is left to the
// caller.
void Subscription::replaceSubscriptionId() {
  const Json params = {{"id", subscriptionId_}};
  rpcClient_->call("unsubscribe", {}, &params, true);
  subscriptionId_ = createUniqueId();
}

// Both the result and the error end in Unsubscribed, so a server that refuses the request does not
// leave the state at Unsubscribing.
void Subscription::unsubscribe() {
  MERVO_LOG_INFO("Unsubscribe: %s stream", subscriptionId_.c_str());
  if (!state_.changeState(SubscriptionState::Unsubscribing)) return;
  const Json params = {{"id", subscriptionId_}};
  auto weak = weak_from_this();
  rpcClient_->call("unsubscribe",
                   {Handler(weak,
                            [](Subscription* self, const Json*) {
                              if (self->state_.changeState(SubscriptionState::Unsubscribed))
                                MERVO_LOG_INFO("Unsubscribe: %s stream success", self->subscriptionId_.c_str());
                            }),
                    Handler(weak,
                            [](Subscription* self, const Json*) {
                              if (self->state_.changeState(SubscriptionState::Unsubscribed))
                                MERVO_LOG_INFO("Unsubscribe stream: %s error", self->subscriptionId_.c_str());
                            })},
                   &params, true);
}

// Sends a layer switch at once, or holds the choice in cachedRid_ while the link is lost or a
// subscribe is pending. Only the last held choice survives.
void Subscription::subscribeControl(SimulcastRid rid) {
  MERVO_LOG_INFO("switch simulcast stream: %s", subscriptionId_.c_str());
  const uint32_t s = state_.current();
  // Relies on the numeric order of the states: 1 (Subscribing) to 6 (Resubscribed) pass, which
  // includes both timeout states.
  if (s < SubscriptionState::Subscribing || s > SubscriptionState::Resubscribed) {
    MERVO_LOG_ERROR("subscription not in subscribing/subscribed/resubscribing/resubscribed, can not switch simulcast");
    return;
  }
  if (!hasVideo_) {
    MERVO_LOG_INFO("audio stream can not simulcast");
    return;
  }
  if (linkState_ == Lost) {
    MERVO_LOG_INFO("connection is lost, caching operation");
    cachedRid_ = rid;
    return;
  }
  if (s == SubscriptionState::Subscribing || s == SubscriptionState::Resubscribing) {
    MERVO_LOG_INFO("now is in subscribing or resubscriing, caching operation");
    cachedRid_ = rid;
    return;
  }
  // Set on sending, not on confirmation, and the error handler does not restore the old layer.
  // Making both fields equal is what tells runRecoveryOperations that nothing is held.
  rid_ = rid;
  cachedRid_ = rid;
  SubscribeControlRequest request;
  request.subscriptionId = subscriptionId_;
  request.rid = rid_;
  Json params;
  to_json(params, request);
  auto weak = weak_from_this();
  rpcClient_->call("subscribeControl",
                   {Handler(weak,
                            [](Subscription* self, const Json*) {
                              MERVO_LOG_INFO("switch simulcast stream: %s success", self->subscriptionId_.c_str());
                            }),
                    Handler(weak,
                            [](Subscription* self, const Json*) {
                              MERVO_LOG_INFO("switch simulcast stream: %s error", self->subscriptionId_.c_str());
                            })},
                   &params, true);
}

void Subscription::runRecoveryOperations() {
  MERVO_LOG_INFO("Subscription recovery opertions===");
  if (cachedRid_ != rid_) subscribeControl(cachedRid_);
}

void Subscription::onConnectionLost() { linkState_ = Lost; }

// Passes through the timeout state because the table has no step from Subscribing to itself;
// without it the second subscribe would be refused and nothing sent.
void Subscription::markTimeout() {
  if (state_.current() == SubscriptionState::Subscribing) {
    MERVO_LOG_INFO("Subscribe: %s stream maybe timeout", subscriptionId_.c_str());
    if (state_.changeState(SubscriptionState::SubscribingTimeout)) subscribe();
  } else if (state_.current() == SubscriptionState::Resubscribing) {
    MERVO_LOG_INFO("Subscribe: %s stream maybe timeout", subscriptionId_.c_str());
    if (state_.changeState(SubscriptionState::ResubscribingTimeout)) resubscribe();
  }
}

// An established subscription is renewed, and a pending one is sent again. The link state is set
// first, since a refused request or a layer choice is treated differently while it is Lost.
void Subscription::onConnectionRecovered(bool sessionTimeout) {
  linkState_ = Recovered;
  replaceSubscriptionId();
  if (state_.current() == SubscriptionState::Subscribed || state_.current() == SubscriptionState::Resubscribed) {
    resubscribe();
  } else {
    markTimeout();
  }
  // Right after a resend the state is Subscribing or Resubscribing, so a held layer is only cached
  // again here and goes out once the reply succeeds.
  if (!sessionTimeout) runRecoveryOperations();
}

void Subscription::onMediaTransportDisconnected(const std::string& newOfferSdp) {
  MERVO_LOG_INFO("Subscription::onMediaTransportDisconnected");
  // Stored before the link check, so an offer that arrives while the link is lost is carried by
  // the request the recovery sends. An empty offer keeps the previous one.
  if (!newOfferSdp.empty()) offerSdp_ = newOfferSdp;
  if (linkState_ != Connected && linkState_ != Recovered) {
    MERVO_LOG_INFO("Subscription::onMediaTransportDisconnected current network is lost, no more action for media lost");
    return;
  }
  if (state_.current() == SubscriptionState::Resubscribing) return;
  if (state_.current() == SubscriptionState::Subscribing) {
    // The first subscribe is still out under the id about to be dropped:
    // subscribe again under the new id, so its answer is what the owner gets.
    replaceSubscriptionId();
    sendSubscribe(Attempt::kSubscribe);
    return;
  }
  replaceSubscriptionId();
  resubscribe();
}

}  // namespace crovik
