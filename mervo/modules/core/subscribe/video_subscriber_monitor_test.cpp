/*
 * Drives a camera subscriber through transport events, one-second ticks and network recovery, and
 * checks what it logs and reports. The shared base class supplies the room, the event delivery and
 * the closing steps, so each test creates a subscriber already in a given state, feeds it, and
 * hands it to end(). Packets go in through the ICE loop, decoded frames straight from the test
 * thread, and time moves only as the test advances it.
 */
#include "mervo/modules/core/subscribe/video_subscriber.h"

#include <gtest/gtest.h>

#include "mervo/modules/core/subscribe/subscriber_monitor_test_support.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace video_subscriber_monitor_test {

using testing::VideoSubscriberFixture;
using Access = testing::VideoSubscriberTestAccess;
using testing::kLost;
using testing::kRecovery;
using testing::kRetry;
using Event = testing::TransportEvent;

std::vector<uint8_t> rtpPacket(size_t length) { return testing::rtpPacket(length, 98); }

// The room's side of one camera subscription.
class VideoSubscriberMonitorTest
    : public testing::SubscriberMonitorTest<VideoSubscriber, VideoSubscriberFixture, Access> {
 protected:
  // Skips the signalling exchange: the subscriber starts in the given state with the id "sub-v",
  // which the expected log lines contain.
  std::shared_ptr<VideoSubscriber> create(bool mediaSecurity,
                                          StreamSubscriber::State state = StreamSubscriber::Subscribed,
                                          SimulcastType layer = SimulcastType::kBig) {
    VideoSubscriberConfig config = room_.config(layer);
    config.mediaSecurity = mediaSecurity;
    return createSubscribed(config, "sub-v", state);
  }
};

TEST_F(VideoSubscriberMonitorTest, TransportOutcomesReportLossRetryAndRecovery) {
  for (const testing::TransportOutcomeCase& c : testing::transportOutcomeCases("sub-v", "VideoSubscriber")) {
    SCOPED_TRACE(c.name);
    auto subscriber = expectTransportOutcome(c, [&](bool mediaSecurity, StreamSubscriber::State state) {
      return create(mediaSecurity, state);
    });
    // A fatal failure inside the helper only leaves the helper, so it is looked for here before
    // the subscriber is used.
    ASSERT_FALSE(HasFatalFailure());
    end(subscriber);
  }
}

// A kilobit is 1024 bits here: 1280 bytes are 10240 bits, hence 10.0, and 3072 bytes are 24576
// bits, hence 24.0.
TEST_F(VideoSubscriberMonitorTest, FifthTickWritesTheLastFiveSecondsOfReceptionAndRendering) {
  constexpr int kPacketsPerTick = 10;  // 10 x 128 bytes: 10.0 kbps
  constexpr int kFramesPerTick = 2;    // 2 x 1536 bytes: 24.0 kbps
  const std::vector<uint8_t> packet = rtpPacket(128);
  const std::vector<uint8_t> frame(32 * 32 * 3 / 2, 3);
  auto subscriber = create(false, StreamSubscriber::Subscribed, SimulcastType::kSmall);
  deliver(*subscriber, Event::kCompleted);
  const std::string prefix = "room(room-1) subscribe userid(user-2) 3 video ";
  const std::string busy = prefix + "recv[10.0,10.0,10.0,10.0,10.0]kbps render[24.0,24.0,24.0,24.0,24.0]kbps fps[2,2,2,2,2]";
  for (int tick = 1; tick <= 5; ++tick) {
    for (int i = 0; i < kPacketsPerTick; ++i) room_.onIceLoop([&] { Access::iceData(*subscriber, packet); });
    for (int i = 0; i < kFramesPerTick; ++i)
      Access::decodedFrame(*subscriber, frame.data(), 32, 32, static_cast<int>(frame.size()), VideoStream::kFrameI420);
    room_.advanceMs(1000);
    // The prefix alone is counted, so a line with any sample values would fail this.
    if (tick == 4) { EXPECT_EQ(room_.logs().count(prefix), 0u) << "nothing before the fifth sample"; }
  }
  EXPECT_EQ(room_.logs().count(busy), 1u);
  // The lists start over: five quiet ticks make one line of zeros.
  for (int tick = 1; tick <= 5; ++tick) room_.advanceMs(1000);
  EXPECT_EQ(room_.logs().count(prefix + "recv[0.0,0.0,0.0,0.0,0.0]kbps render[0.0,0.0,0.0,0.0,0.0]kbps fps[0,0,0,0,0]"),
            1u);
  // One busy line and one quiet line; a list that was not cleared would have produced more.
  EXPECT_EQ(room_.logs().count(prefix), 2u);
  end(subscriber);
}

TEST_F(VideoSubscriberMonitorTest, NetworkRecoveryWithAnUnusableStoredCandidateOnlyLogs) {
  auto subscriber = create(false);
  auto transport = Access::iceTransport(*subscriber);
  // Held as a shared pointer, so the old client stays alive and a new one cannot turn up at the
  // same address.
  const std::shared_ptr<IceClient> clientBefore = transport->iceClient();
  sdp::RemoteMediaInfo info;
  info.iceUfrag = "u";
  info.icePwd = "p";
  info.remoteAddress = "127.0.0.1";
  // Port 0 is the unusable part: the recovery gets as far as the reset line, but the old client
  // must stay.
  info.remotePort = "0";
  room_.onRoomLoop([&] {
    Access::setRemoteMediaInfo(*subscriber, info);
    subscriber->onNetworkRecovery(true);
    subscriber->onNetworkRecovery(false);
  });
  EXPECT_EQ(room_.logs().count("room: room-1 subscribe[9]: sub-v network recovery"), 2u);
  EXPECT_EQ(room_.logs().count("room: room-1 subscribe[9]: sub-v reset ice info"), 1u);
  EXPECT_EQ(transport->iceClient(), clientBefore);
  // A usable one starts ICE over with a new client.
  info.remotePort = "40000";
  room_.onRoomLoop([&] {
    Access::setRemoteMediaInfo(*subscriber, info);
    subscriber->onNetworkRecovery(false);
  });
  EXPECT_NE(transport->iceClient(), clientBefore);
  EXPECT_TRUE(reports().empty());
  end(subscriber);
}

}  // namespace video_subscriber_monitor_test
}  // namespace mervo
