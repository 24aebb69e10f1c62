#include "mervo/modules/core/publish/stream_publisher.h"

#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace mervo {
namespace {

using state_testing::LogCapture;
using state_testing::Pair;
using S = StreamPublisherState;

class BarePublisher : public StreamPublisher {
 public:
  BarePublisher() : StreamPublisher(nullptr, nullptr, "room-1", "user-1", 42, {}, nullptr, nullptr, true) {}

  const std::string& roomId() const { return roomId_; }
  const std::string& userId() const { return userId_; }
  int64_t publishId() const { return publishId_; }
  bool serverAddressIsIpv4() const { return serverAddressIsIpv4_; }
  const std::string& streamId() const { return streamId_; }
  bool hasTransport() const { return iceTransport_ != nullptr; }
};

constexpr uint32_t n(S state) { return static_cast<uint32_t>(state); }

std::string addressOf(const void* object) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", object);
  return text;
}

TEST(StreamPublisherTest, EveryPairOfStatesFollowsTheTable) {
  const std::set<Pair> allowed = {
      {n(S::Create), n(S::Publishing)},       {n(S::Create), n(S::Destroy)},
      {n(S::Publishing), n(S::Published)},    {n(S::Publishing), n(S::Unpublishing)},
      {n(S::Publishing), n(S::Destroy)},      {n(S::Published), n(S::Unpublishing)},
      {n(S::Published), n(S::Destroy)},       {n(S::Unpublishing), n(S::Unpublished)},
      {n(S::Unpublishing), n(S::Destroy)},    {n(S::Unpublished), n(S::Destroy)},
  };
  state_testing::checkTransitionTableOf([] { return std::make_unique<BarePublisher>(); }, 6, n(S::Create), allowed,
                                        "StreamPublisher : ",
                                        {"Create", "Publishing", "Published", "Unpublishing", "Unpublished",
                                         "Destroy"});
}

TEST(StreamPublisherTest, CreateCannotJumpToPublished) {
  LogCapture logs;
  BarePublisher publisher;
  EXPECT_FALSE(publisher.changeState(S::Published));
  EXPECT_EQ(publisher.state(), S::Create);
  EXPECT_EQ(LogCapture::count("StreamPublisher : INVALID state change from Create to Published", kLogError), 1);
  EXPECT_TRUE(publisher.changeState(S::Publishing));
  EXPECT_TRUE(publisher.changeState(S::Published));
  EXPECT_EQ(LogCapture::count("StreamPublisher : state change from Publishing to Published", kLogInfo), 1);
}

// The change lines carry the publisher's own file, as its other lines do.
TEST(StreamPublisherTest, StateChangeLinesNameThePublishersSourceFile) {
  LogCapture logs;
  BarePublisher publisher;
  ASSERT_TRUE(publisher.changeState(S::Publishing));
  ASSERT_FALSE(publisher.changeState(S::Create));
  int found = 0;
  for (const state_testing::LogLine& line : LogCapture::snapshot()) {
    if (line.text.find("state change from") == std::string::npos) continue;
    ++found;
    EXPECT_NE(line.text.find("stream_publisher.cpp:"), std::string::npos) << line.text;
  }
  EXPECT_EQ(found, 2);
}

TEST(StreamPublisherTest, ConstructionAndDestructionLogTheStateUnderThePublishersAddress) {
  LogCapture logs;
  auto publisher = std::make_shared<BarePublisher>();
  const std::string address = addressOf(static_cast<StreamPublisher*>(publisher.get()));
  EXPECT_EQ(LogCapture::count("StreamPublisher ctor[" + address + "] currrent_state: Create", kLogInfo), 1);
  ASSERT_TRUE(publisher->changeState(S::Publishing));
  ASSERT_TRUE(publisher->changeState(S::Destroy));
  publisher.reset();
  EXPECT_EQ(LogCapture::count("StreamPublisher dtor[" + address + "] currrent_state: Destroy", kLogInfo), 1);
}

TEST(StreamPublisherTest, KeepsItsIdentityAndStartsWithoutStreamIdOrTransport) {
  BarePublisher publisher;
  EXPECT_EQ(publisher.roomId(), "room-1");
  EXPECT_EQ(publisher.userId(), "user-1");
  EXPECT_EQ(publisher.publishId(), 42);
  EXPECT_TRUE(publisher.serverAddressIsIpv4());
  EXPECT_TRUE(publisher.streamId().empty());
  EXPECT_FALSE(publisher.hasTransport());
}

}  // namespace
}  // namespace mervo
