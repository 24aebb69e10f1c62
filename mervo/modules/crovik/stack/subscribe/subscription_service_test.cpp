/*
 * Runs a subscription against the service from the signalling fixture instead of hand-written
 * replies. SetUp logs in, publishes a stream and builds the subscription on the loop thread; the
 * test then scripts failures and compares the trail of requests and answers the server recorded.
 * Both subscription_ and results_ are used through onLoop, because the callbacks write there.
 */
#include "mervo/modules/crovik/stack/subscribe/subscription.h"

#include "mervo/modules/crovik/stack/room/signalling_service_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace crovik {
namespace {

using nlohmann::json;

constexpr const char* kUser = "carol";
constexpr const char* kStreamId = "carol-audio";
constexpr const char* kFirstSubscriptionId = "first-subscription";

class SubscriptionServiceTest : public testing::SignallingServiceFixture {
 protected:
  void SetUp() override {
    SignallingServiceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(logIn(kUser));
    // A stream for the subscription to name; the service refuses unknown ones.
    PublishRequest publish;
    publish.streamId = kStreamId;
    publish.hasMediaInfo = true;
    publish.hasAudio = true;
    publish.sdp = "v=0";
    const json params = publish;
    onLoop([this, params] { rpc_->call("publish", {}, &params, false); });
    // The publish must have its result before a subscription names the stream, or the subscribe
    // could fail for a reason the test does not mean to check.
    ASSERT_EQ(receivedTrail({{"publish", "streamId"}}, 2).back(), std::string("publish ") + kStreamId + " result");

    onLoop([this] {
      Subscription::Options options;
      options.roomId = kRoom;
      options.userId = kUser;
      options.subscriptionId = kFirstSubscriptionId;
      options.subscriptionNumber = 1;
      options.offerSdp = "v=0";
      options.hasAudio = true;
      options.audioStreamId = kStreamId;
      options.rpcClient = rpc_.get();
      options.loop = runner_->loop();
      subscription_ = std::make_shared<Subscription>(options);
      subscription_->subscribeResultCallback = testing::resultRecorder(results_, false);
      subscription_->resubscribeResultCallback = testing::resultRecorder(results_, true);
    });
  }
  // The reference is dropped in this hook and not in the test's destructor, because the
  // subscription belongs to the loop.
  void releaseOnLoop() override { subscription_.reset(); }

  std::shared_ptr<Subscription> subscription_;
  std::vector<testing::ReportedResult> results_;
};

// Three scripted failures give four ids: the first one plus a fresh one for each retry, after
// delays of 500, 1000 and 1500 ms.
TEST_F(SubscriptionServiceTest, LackOfResourceIsRetriedAtGrowingDelaysUnderFreshIds) {
  server_->script({{"method", "subscribe"}, {"times", 3}, {"error", {{"code", -90002}}}});
  onLoop([this] { subscription_->subscribe(); });
  const std::vector<std::string> ids =
      driveRetries(3, Subscription::kRetryDelayStepMs, "Server report: Vornel does not enough of resource!",
                   [this] { return subscription_->subscriptionId(); });
  ASSERT_EQ(ids.size(), 4u);

  ASSERT_TRUE(waitUntil([this] { return !results_.empty(); }));
  const testing::ReportedResult result = onLoop([this] { return results_.front(); });
  EXPECT_FALSE(result.repeat);
  EXPECT_EQ(result.code, 0);
  // The service answers with the id it was given, so the reported id is that of the last attempt.
  EXPECT_EQ(result.id, ids.back());

  std::vector<std::string> expected = {std::string("login ") + kUser + " result",
                                       std::string("publish ") + kStreamId + " result"};
  // The last id is left out because its subscribe succeeds. Each failed id adds two entries: the
  // scripted error, and the error for its unsubscribe, since the service never accepted that id.
  // The subscription passes no handlers for that unsubscribe, so the second error has no effect.
  // In total 2 + 3 * 2 + 1 = 9 entries are expected.
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    expected.push_back("subscribe " + ids[i] + " error -90002");
    expected.push_back("unsubscribe " + ids[i] + " error -32602");
  }
  expected.push_back("subscribe " + ids.back() + " result");
  EXPECT_EQ(receivedTrail({{"login", "userId"},
                           {"publish", "streamId"},
                           {"subscribe", "subscriptionId"},
                           {"unsubscribe", "id"}},
                          expected.size()),
            expected);
  expectNoViolations();
}

}  // namespace
}  // namespace crovik
