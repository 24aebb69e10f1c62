/*
 * Declares the subscription object together with its options, result callbacks and retry limits.
 * The owner fills Options, creates the object in a shared_ptr, installs both callbacks and then
 * calls subscribe. After that it passes on link and media events, and outcomes come back through
 * the callbacks. The accessors expose the current id, offer, layers and delay without changing
 * anything.
 */
#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/crovik/stack/subscribe/subscription_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mervo {
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

// Signalling side of one subscription to a remote stream: subscribe,
// retries, re-subscribe under fresh subscription ids, and a layer choice held
// back while it cannot be sent. Lives on the signalling loop.
class Subscription : public std::enable_shared_from_this<Subscription> {
 public:
  // Connected holds only until the first loss or recovery is reported; from then on the value is
  // Lost or Recovered, so a check for a working link has to accept both Connected and Recovered.
  enum LinkState { Connected = 1, Lost = 2, Recovered = 4 };

  // The client and loop pointers are not owned and have to stay valid while the subscription uses
  // them. A stream id is sent only if its hasAudio or hasVideo flag is set.
  struct Options {
    std::string roomId;
    std::string userId;
    std::string subscriptionId;
    int64_t subscriptionNumber = 0;
    std::string offerSdp;
    bool hasAudio = false;
    std::string audioStreamId;
    bool hasVideo = false;
    std::string videoStreamId;
    SimulcastRid rid = SimulcastRid::kNone;
    mervo::JsonRpcClient* rpcClient = nullptr;
    // The JSON-RPC client's loop; carries the retry timers.
    mervo::net::EventLoop* loop = nullptr;
  };

  using ResultCallback = std::function<void(const std::string& roomId, const std::string& subscriptionId,
                                            const mervo::Status& status, const std::string& sdp)>;

  static constexpr int kRetryDelayStepMs = 500;
  static constexpr int kRetryDelayMaxMs = 10000;
  // Reported when a reply has no usable code or content, and for server codes without a mapping of
  // their own.
  static constexpr int32_t kStatusFailed = -130000;

  explicit Subscription(Options options);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void subscribe();
  void resubscribe();
  void unsubscribe();
  void subscribeControl(SimulcastRid rid);
  void onConnectionLost();
  void onConnectionRecovered(bool sessionTimeout);
  void onMediaTransportDisconnected(const std::string& newOfferSdp);

  uint32_t state() const { return state_.current(); }
  int linkState() const { return linkState_; }
  int retryDelayMs() const { return retryDelayMs_; }
  const std::string& subscriptionId() const { return subscriptionId_; }
  const std::string& offerSdp() const { return offerSdp_; }
  SimulcastRid rid() const { return rid_; }
  SimulcastRid cachedRid() const { return cachedRid_; }

  // Installed by the owner before subscribe.
  ResultCallback subscribeResultCallback;
  // Receives the outcome of each resubscribe that ends. After a failure the status is not OK and
  // the sdp is empty, yet the subscription is back in Subscribed.
  ResultCallback resubscribeResultCallback;

 private:
  // Travels with the request through replies and retries, so a retried resubscribe still reports
  // to the resubscribe callback.
  enum class Attempt { kSubscribe, kResubscribe };

  void sendSubscribe(Attempt attempt);
  void onSubscribeReply(Attempt attempt, uint64_t token, bool success, const nlohmann::json* value);
  void onSubscribeSuccess(Attempt attempt, const nlohmann::json* result);
  void onSubscribeError(Attempt attempt, const nlohmann::json* error);
  void failAttempt(Attempt attempt, int32_t code, const std::string& message);
  void scheduleRetry(Attempt attempt);
  void retry(Attempt attempt, uint64_t token);
  void replaceSubscriptionId();
  void markTimeout();
  void runRecoveryOperations();
  static std::optional<int32_t> finalStatusCode(int32_t serverCode);

  std::string roomId_;
  std::string userId_;
  // Changes on every retry, link recovery and handled media loss, so it should not be kept as a
  // lasting key.
  std::string subscriptionId_;
  int64_t subscriptionNumber_;
  std::string offerSdp_;
  bool hasAudio_;
  std::string audioStreamId_;
  bool hasVideo_;
  std::string videoStreamId_;
  // The layer last sent, or the initial one; subscribe requests carry this value.
  SimulcastRid rid_;
  SubscriptionState state_;
  int linkState_ = Connected;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
  // The layer last accepted. It differs from rid_ only while a choice is held back.
  SimulcastRid cachedRid_;
  int retryDelayStepMs_ = kRetryDelayStepMs;
  // The delay used last, not the next one; 0 means no retry since the last success.
  int retryDelayMs_ = 0;
  int retryDelayMaxMs_ = kRetryDelayMaxMs;
  // Only the reply to the latest subscribe or resubscribe counts.
  uint64_t requestToken_ = 0;
};

}  // namespace crovik
