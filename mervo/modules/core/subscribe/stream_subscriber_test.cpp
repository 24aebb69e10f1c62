/*
 * Checks what the subscriber base class does by itself: which state changes it accepts, what it
 * logs, which configuration values it keeps and what its default key-frame request does. A minimal
 * subclass supplies empty overrides and read access to inherited members, so the outcomes come
 * from the base. Tests that look at log lines start a LogCapture before creating the subscriber,
 * because construction already logs.
 */
#include "mervo/modules/core/subscribe/stream_subscriber.h"

#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace mervo {
namespace {

using state_testing::LogCapture;
using state_testing::Pair;

// The least subscriber: the base's behaviour alone.
class BareSubscriber : public StreamSubscriber {
 public:
  // Both leading constructor arguments are null, so these tests run without the objects a real
  // subscriber would be given.
  explicit BareSubscriber(const StreamSubscriberConfig& config = {}) : StreamSubscriber(nullptr, nullptr, config) {}
  void subscribe() override {}
  void unsubscribe(bool) override {}

  const std::string& roomId() const { return roomId_; }
  const std::string& remoteUserId() const { return remoteUserId_; }
  const std::string& localUserId() const { return localUserId_; }
  const std::string& streamId() const { return streamId_; }
  int64_t localId() const { return localId_; }
  uint8_t candidateChoice() const { return candidateChoice_; }
  const std::string& subscriptionId() const { return subscriptionId_; }
  bool hasTransport() const { return iceTransport_ != nullptr; }
};

// Uses %p so the text can be searched for in the constructor and destructor lines; 32 bytes hold a
// 64-bit address in hex with its terminator.
std::string addressOf(const void* object) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", object);
  return text;
}

TEST(StreamSubscriberTest, EveryPairOfStatesFollowsTheTable) {
  using S = StreamSubscriber;
  // These ten pairs are the whole table. Each state but Destroy may go straight to Destroy,
  // nothing leaves Destroy, and no pair leads back to an earlier state, so an ended subscription
  // cannot be started again on the same object.
  const std::set<Pair> allowed = {
      {S::Create, S::Subscribing},       {S::Create, S::Destroy},         {S::Subscribing, S::Subscribed},
      {S::Subscribing, S::Unsubscribing}, {S::Subscribing, S::Destroy},    {S::Subscribed, S::Unsubscribing},
      {S::Subscribed, S::Destroy},       {S::Unsubscribing, S::Unsubscribed}, {S::Unsubscribing, S::Destroy},
      {S::Unsubscribed, S::Destroy},
  };
  state_testing::checkTransitionTableOf([] { return std::make_unique<BareSubscriber>(); }, 6, S::Create, allowed,
                                        "StreamSubscriber: ",
                                        {"Create", "Subscribing", "Subscribed", "Unsubscribing", "Unsubscribed",
                                         "Destroy"});
}

TEST(StreamSubscriberTest, ARefusedChangeLeavesTheStateAndLogsAnError) {
  LogCapture logs;
  BareSubscriber subscriber;
  ASSERT_TRUE(subscriber.changeState(StreamSubscriber::Subscribing));
  ASSERT_TRUE(subscriber.changeState(StreamSubscriber::Subscribed));
  // Going back from Subscribed is refused. The state must then still read Subscribed, and the
  // error must appear exactly once.
  EXPECT_FALSE(subscriber.changeState(StreamSubscriber::Subscribing));
  EXPECT_EQ(subscriber.state(), StreamSubscriber::Subscribed);
  EXPECT_EQ(LogCapture::count("StreamSubscriber: INVALID state change from Subscribed to Subscribing", kLogError), 1);
}

// The change lines carry the subscriber's own file, as its other lines do.
TEST(StreamSubscriberTest, StateChangeLinesNameTheSubscribersSourceFile) {
  LogCapture logs;
  BareSubscriber subscriber;
  ASSERT_TRUE(subscriber.changeState(StreamSubscriber::Subscribing));
  // One accepted and one refused change give two lines to examine, since both contain "state
  // change from". The count after the loop keeps the test from passing when no line matched.
  ASSERT_FALSE(subscriber.changeState(StreamSubscriber::Create));
  int found = 0;
  for (const state_testing::LogLine& line : LogCapture::snapshot()) {
    if (line.text.find("state change from") == std::string::npos) continue;
    ++found;
    EXPECT_NE(line.text.find("stream_subscriber.cpp:"), std::string::npos) << line.text;
  }
  EXPECT_EQ(found, 2);
}

TEST(StreamSubscriberTest, ConstructionAndDestructionLogTheStateUnderTheSubscribersAddress) {
  LogCapture logs;
  auto subscriber = std::make_shared<BareSubscriber>();
  // Taken as the base pointer, the value the base's own log lines print, and before reset() while
  // the object still exists.
  const std::string address = addressOf(static_cast<StreamSubscriber*>(subscriber.get()));
  EXPECT_EQ(subscriber->state(), StreamSubscriber::Create);
  EXPECT_EQ(LogCapture::count("StreamSubscriber ctor " + address + " currrent_state: Create", kLogInfo), 1);
  // Moving on from Create shows that the destructor logs the state at that moment and not the
  // initial one.
  ASSERT_TRUE(subscriber->changeState(StreamSubscriber::Subscribing));
  subscriber.reset();
  EXPECT_EQ(LogCapture::count("StreamSubscriber dtor[" + address + "] currrent_state: Subscribing", kLogInfo), 1);
}

TEST(StreamSubscriberTest, KeepsTheRoomsRecordAndStartsWithoutTransportOrSubscriptionId) {
  StreamSubscriberConfig config;
  config.roomId = "room-7";
  config.remoteUserId = "alice";
  config.localUserId = "bob";
  config.streamId = "s-1";
  // Larger than 4294967295, so an id squeezed into 32 bits anywhere on the way would fail the
  // comparison below.
  config.localId = 9000000000LL;
  config.candidateChoice = 1;
  BareSubscriber subscriber(config);
  // Altering the caller's record after construction shows that the subscriber holds its own copy.
  config.roomId = "changed";
  EXPECT_EQ(subscriber.roomId(), "room-7");
  EXPECT_EQ(subscriber.remoteUserId(), "alice");
  EXPECT_EQ(subscriber.localUserId(), "bob");
  EXPECT_EQ(subscriber.streamId(), "s-1");
  EXPECT_EQ(subscriber.localId(), 9000000000LL);
  EXPECT_EQ(subscriber.candidateChoice(), 1);
  EXPECT_TRUE(subscriber.subscriptionId().empty());
  EXPECT_FALSE(subscriber.hasTransport());
}

TEST(StreamSubscriberTest, AKeyFrameRequestOfTheBaseDoesNothing) {
  BareSubscriber subscriber;
  // The subclass does not override the request, so this runs the base's version, which must cope
  // with the null constructor arguments.
  StreamSubscriber& base = subscriber;
  base.requestRemoteKeyFrame();
  EXPECT_EQ(subscriber.state(), StreamSubscriber::Create);
}

}  // namespace
}  // namespace mervo
