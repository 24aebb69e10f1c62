/*
 * Checks the transition table and then drives a Subscription through a client whose requests are
 * captured and answered by hand. Time moves only through advanceMs, so retry delays can be checked
 * to the millisecond. Most tests compare trail(), the sent methods with one chosen parameter each,
 * and results_, which the two result callbacks fill.
 */
#include "mervo/modules/crovik/stack/subscribe/subscription.h"

#include "mervo/modules/crovik/stack/room/attempt_test_support.h"
#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <optional>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik {
namespace subscription_test {

using S = SubscriptionState;
using nlohmann::json;

// Resubscribing is the only state that may change to itself, and Destroy can be reached from every
// other state but never left.
TEST(SubscriptionStateTest, TableAllowsExactlyTheSubscriptionLifecycle) {
  const std::set<testing::Pair> allowed = {
      {S::Create, S::Subscribing},           {S::Create, S::Destroy},
      {S::Subscribing, S::SubscribingTimeout}, {S::Subscribing, S::Subscribed},
      {S::Subscribing, S::Unsubscribing},    {S::Subscribing, S::Destroy},
      {S::SubscribingTimeout, S::Subscribing}, {S::SubscribingTimeout, S::Unsubscribing},
      {S::SubscribingTimeout, S::Destroy},   {S::Subscribed, S::Resubscribing},
      {S::Subscribed, S::Unsubscribing},     {S::Subscribed, S::Destroy},
      {S::Resubscribing, S::Subscribed},     {S::Resubscribing, S::Resubscribing},
      {S::Resubscribing, S::ResubscribingTimeout}, {S::Resubscribing, S::Resubscribed},
      {S::Resubscribing, S::Unsubscribing},  {S::Resubscribing, S::Destroy},
      {S::ResubscribingTimeout, S::Resubscribing}, {S::ResubscribingTimeout, S::Unsubscribing},
      {S::ResubscribingTimeout, S::Destroy}, {S::Resubscribed, S::Resubscribing},
      {S::Resubscribed, S::Unsubscribing},   {S::Resubscribed, S::Destroy},
      {S::Unsubscribing, S::Unsubscribed},   {S::Unsubscribing, S::Destroy},
      {S::Unsubscribed, S::Destroy},
  };
  // The set drops duplicates, so a pair listed twice by mistake would show up as a smaller count.
  ASSERT_EQ(allowed.size(), 27u);
  // The timeout of a resubscribe prints like the resubscribe itself.
  testing::checkTransitionTable<SubscriptionState>(
      S::kStateCount, S::Create, allowed, "Subscription: ",
      {"Create", "Subscribing", "SubscribingTimeout", "Subscribed", "Resubscribing", "Resubscribing", "Resubscribed",
       "Unsubscribing", "Unsubscribed", "Destroy"});
}

// The base fixture is told which parameter to show for each method: an unsubscribe prints its id,
// a subscribe its subscriptionId and a subscribeControl its rid.
class SubscriptionTest : public testing::AttemptFixture {
 protected:
  SubscriptionTest()
      : AttemptFixture({{"unsubscribe", "id"}, {"subscribe", "subscriptionId"}, {"subscribeControl", "rid"}},
                       "subscriptionId") {}

  void SetUp() override {
    startAndOpen();
    make(true);
  }

  // Builds a fresh subscription in Create, replacing the one before, so table-driven tests can
  // call it once per case. Without video it starts with the layer kNone.
  void make(bool video) {
    Subscription::Options options;
    options.roomId = "room";
    options.userId = "bob";
    options.subscriptionId = "sub0";
    options.subscriptionNumber = 3;
    options.offerSdp = "offer";
    options.hasAudio = true;
    options.audioStreamId = "a1";
    options.hasVideo = video;
    options.videoStreamId = video ? "v1" : "";
    options.rid = video ? SimulcastRid::kHigh : SimulcastRid::kNone;
    options.rpcClient = client_.get();
    options.loop = &loop_;
    subscription_ = std::make_shared<Subscription>(options);
    recordResults(subscription_->subscribeResultCallback, subscription_->resubscribeResultCallback);
  }

  // Brings the subscription to Subscribed and clears what was recorded on the way, so a test
  // counts only its own requests and results.
  void subscribeAndSucceed() {
    subscription_->subscribe();
    replyResult(lastRequest(), answer("srv"));
    ASSERT_EQ(subscription_->state(), S::Subscribed);
    results_.clear();
    clearSent();
  }

  std::string id() const { return subscription_->subscriptionId(); }

  testing::LogCapture logs_{mervo::kLogWarn};
  std::shared_ptr<Subscription> subscription_;
};

// A choice made during Subscribing changes cachedRid only; rid follows when the switch is really
// sent after the success.
TEST_F(SubscriptionTest, LayerChosenDuringSubscribeIsSentOnceAfterSuccess) {
  subscription_->subscribe();
  const json request = lastRequest();
  EXPECT_EQ(request["params"]["userId"], "bob");
  EXPECT_EQ(request["params"]["media"]["video"]["streamId"], "v1");
  EXPECT_EQ(request["params"]["sdp"], "offer");
  subscription_->subscribeControl(SimulcastRid::kLow);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(subscription_->cachedRid(), SimulcastRid::kLow);
  EXPECT_EQ(subscription_->rid(), SimulcastRid::kHigh);
  replyResult(request, answer("srv"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].id, "srv");
  EXPECT_EQ(results_[0].sdp, "answer-srv");
  // The callback reported the server's "srv", but the subscription keeps its own id, and the layer
  // switch below is sent under "sub0".
  EXPECT_EQ(id(), "sub0");
  ASSERT_EQ(trail().size(), 2u);
  EXPECT_EQ(requests()[1]["method"], "subscribeControl");
  EXPECT_EQ(requests()[1]["params"]["subscriptionId"], "sub0");
  // No test against the current layer: the same choice twice goes out twice.
  subscription_->subscribeControl(SimulcastRid::kLow);
  EXPECT_EQ(requests().size(), 3u);
}

// The reply code -90001 is one of those that are retried, so no result is reported until an
// attempt succeeds.
TEST_F(SubscriptionTest, RetriesGoOutUnderFreshIdsAfterAGrowingDelay) {
  subscription_->subscribe();
  json pending = lastRequest();
  std::string old = "sub0";
  // The first failure waits 0 + 500 ms and the second 500 + 500 ms.
  for (int delay : {500, 1000}) {
    SCOPED_TRACE(delay);
    clearSent();
    replyError(pending, {{"code", -90001}});
    // One millisecond short of the delay nothing may be sent; the next millisecond fires the
    // timer.
    advanceMs(delay - 1);
    EXPECT_TRUE(requests().empty());
    advanceMs(1);
    EXPECT_EQ(id().size(), 32u);
    // The order matters: the old id is given up first, then the subscribe goes out under the new
    // one.
    EXPECT_EQ(trail(), (std::vector<std::string>{"unsubscribe " + old, "subscribe " + id()}));
    old = id();
    pending = lastRequest();
  }
  EXPECT_EQ(testing::LogCapture::count("Server report: Not found stream in vornel!", mervo::kLogWarn), 2);
  replyResult(pending, answer("srv"));
  EXPECT_EQ(subscription_->retryDelayMs(), 0);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].code, 0);
}

// Covers errors that are not retried and answers that cannot be read. A first subscribe ends in
// Destroy, while a resubscribe returns to Subscribed; both report exactly once.
TEST_F(SubscriptionTest, FinalErrorsAreReportedThroughTheResultCallbacks) {
  struct Case {
    const char* name;
    bool resubscribe;
    // Each case fills either error or result, and that choice decides which kind of reply is sent.
    // A json(nullptr) is still a filled error, one that holds null.
    std::optional<json> error;
    std::optional<json> result;
    int32_t code;
    uint32_t state;
  };
  const std::vector<Case> cases = {
      {"-60015 ends the subscription", false, json{{"code", -60015}}, {}, -110042, S::Destroy},
      {"-60013 ends the subscription", false, json{{"code", -60013}, {"message", "无"}}, {}, -110041, S::Destroy},
      {"-60012 ends the subscription", false, json{{"code", -60012}}, {}, -110040, S::Destroy},
      {"an unknown code is a generic failure", false, json{{"code", 1}}, {}, -130000, S::Destroy},
      {"an error without code is reported", false, json::object(), {}, -130000, S::Destroy},
      {"an unreadable answer is reported", false, {}, json::array(), -130000, S::Destroy},
      {"a final resubscribe error falls back", true, json{{"code", -60015}}, {}, -110042, S::Subscribed},
      {"a resubscribe error without code falls back", true, json(nullptr), {}, -130000, S::Subscribed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    if (c.resubscribe) {
      subscribeAndSucceed();
      // A media loss in Subscribed starts the resubscribe under a new id and with the new offer.
      subscription_->onMediaTransportDisconnected("offer2");
      ASSERT_EQ(trail(), (std::vector<std::string>{"unsubscribe sub0", "subscribe " + id()}));
      EXPECT_EQ(lastRequest()["params"]["sdp"], "offer2");
    } else {
      subscription_->subscribe();
    }
    const json request = lastRequest();
    c.error ? replyError(request, *c.error) : replyResult(request, *c.result);
    // This is the longest retry delay, so a retry scheduled by mistake would have fired before the
    // checks.
    advanceMs(10000);
    EXPECT_EQ(subscription_->state(), c.state);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].repeat, c.resubscribe);
    EXPECT_EQ(results_[0].code, c.code);
    // The status message is the whole reply as compact JSON, not just its message field.
    EXPECT_EQ(results_[0].message, (c.error ? *c.error : *c.result).dump());
    EXPECT_EQ(results_[0].id, id());
    EXPECT_EQ(results_[0].sdp, "");
  }
}

// The state stays Subscribing throughout, so the second answer is still reported as a first
// subscribe.
TEST_F(SubscriptionTest, MediaLossDuringTheFirstSubscribeReissuesItUnderTheNewId) {
  subscription_->subscribe();
  const json first = lastRequest();
  subscription_->onMediaTransportDisconnected("");
  ASSERT_EQ(trail(), (std::vector<std::string>{"subscribe sub0", "unsubscribe sub0", "subscribe " + id()}));
  EXPECT_EQ(lastRequest()["params"]["sdp"], "offer");
  // This answer belongs to token 1 while the current token is 2, so it is dropped without a
  // callback.
  replyResult(first, answer("dropped"));
  EXPECT_TRUE(results_.empty());
  replyResult(lastRequest(), answer("fresh"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].id, "fresh");
}

// The held layer must not go out until the renewed subscription is accepted, even though the
// recovery itself also tries to send held operations.
TEST_F(SubscriptionTest, LinkRecoveryResubscribesAndSendsTheHeldLayerAfterSuccess) {
  subscribeAndSucceed();
  subscription_->onConnectionLost();
  subscription_->onMediaTransportDisconnected("");  // link down: nothing to do
  subscription_->subscribeControl(SimulcastRid::kMiddle);
  EXPECT_TRUE(requests().empty());
  // With false the recovery looks for held operations at once, but the state is already
  // Resubscribing, so the layer is cached again and the trail holds just the two requests.
  subscription_->onConnectionRecovered(false);
  ASSERT_EQ(trail(), (std::vector<std::string>{"unsubscribe sub0", "subscribe " + id()}));
  EXPECT_EQ(lastRequest()["params"]["media"]["video"]["rid"], "h") << "the request still carries the sent layer";
  EXPECT_EQ(subscription_->state(), S::Resubscribing);
  const json resubscribe = lastRequest();
  clearSent();
  replyResult(resubscribe, answer("srv"));
  EXPECT_EQ(trail(), std::vector<std::string>{"subscribeControl m"});
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].repeat);
}

// The client refuses the request because its link is down. The subscription stays in Subscribing
// with neither a result nor a retry timer until the recovery sends it again.
TEST_F(SubscriptionTest, ASubscribeRefusedWhileTheLinkIsLostWaitsForTheRecovery) {
  link_->error(mervo::net::WebSocketTransport::kSocketError);
  ASSERT_EQ(client_->state(), mervo::JsonRpcClient::kLost);
  subscription_->onConnectionLost();
  subscription_->subscribe();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(results_.empty()) << "a request the link could not carry is no failure of the subscribe";
  link_->open();
  // The recovery steps from Subscribing through SubscribingTimeout and back, so the result below
  // still counts as a first subscribe and repeat is false.
  subscription_->onConnectionRecovered(true);
  ASSERT_FALSE(requests().empty());
  EXPECT_EQ(trail().back(), "subscribe " + id());
  replyResult(lastRequest(), answer("srv"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].code, 0);
  EXPECT_FALSE(results_[0].repeat);
}

// Two refusals are checked: a state outside the permitted range, and a subscription without video.
TEST_F(SubscriptionTest, RefusedLayerSwitchesCacheNothing) {
  subscription_->subscribeControl(SimulcastRid::kLow);  // still in Create
  EXPECT_EQ(subscription_->cachedRid(), SimulcastRid::kHigh);
  make(false);
  subscribeAndSucceed();
  subscription_->subscribeControl(SimulcastRid::kLow);
  EXPECT_EQ(subscription_->cachedRid(), SimulcastRid::kNone);
  EXPECT_TRUE(requests().empty());
  // The count is 1 because only the call in Create logs this text; the audio-only refusal logs
  // another message.
  EXPECT_EQ(testing::LogCapture::count(
                "subscription not in subscribing/subscribed/resubscribing/resubscribed, can not switch simulcast",
                mervo::kLogError),
            1);
}

// Unsubscribing accepts neither Subscribed nor Resubscribed, so the answer is dropped before it is
// parsed. The unreadable cases matter because a parse failure would otherwise take the path that
// reports an error to the owner.
TEST_F(SubscriptionTest, AnAnswerAfterUnsubscribeIsDroppedWhateverItHolds) {
  struct Case {
    const char* name;
    bool resubscribe;
    json result;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"a readable subscribe answer", false, answer("late"), "INVALID state change from Unsubscribing to Subscribed"},
      {"an unreadable subscribe answer", false, json::array(),
       "INVALID state change from Unsubscribing to Subscribed"},
      {"an unreadable resubscribe answer", true, json{{"sdp", 2}},
       "INVALID state change from Unsubscribing to Resubscribed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    if (c.resubscribe) {
      subscribeAndSucceed();
      subscription_->onMediaTransportDisconnected("");
    } else {
      subscription_->subscribe();
    }
    const json request = lastRequest();
    subscription_->unsubscribe();
    // Cleared just before the late reply, so the one refusal counted below must come from that
    // reply.
    testing::LogCapture::clear();
    replyResult(request, c.result);
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(subscription_->state(), S::Unsubscribing);
    EXPECT_EQ(testing::LogCapture::count(std::string("Subscription: ") + c.refusal, mervo::kLogError), 1);
  }
}

}  // namespace subscription_test
}  // namespace crovik
