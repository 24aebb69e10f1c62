/*
 * Drives a screen subscription through transport events, packets, decoded frames and simulated
 * seconds, and checks the resulting reports and log lines. Each subscriber is made by the
 * fixture's create and finished with end. The shared outcome table is reused with the screen's
 * names.
 */
#include "mervo/modules/core/subscribe/screen_subscriber.h"

#include <gtest/gtest.h>

#include "mervo/modules/core/subscribe/screen_subscriber_test_support.h"
#include "mervo/modules/core/subscribe/subscriber_monitor_test_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace screen_subscriber_monitor_test {

using testing::ScreenSubscriberFixture;
using Access = testing::ScreenSubscriberTestAccess;
using Event = testing::TransportEvent;

// The room's side of one screen subscription.
class ScreenSubscriberMonitorTest
    : public testing::SubscriberMonitorTest<ScreenSubscriber, ScreenSubscriberFixture, Access> {
 protected:
  std::shared_ptr<ScreenSubscriber> create(bool mediaSecurity,
                                           StreamSubscriber::State state = StreamSubscriber::Subscribed) {
    // A fresh config per call, so the security flag of one case does not leak into the next.
    ScreenSubscriberConfig config = room_.config();
    config.mediaSecurity = mediaSecurity;
    return createSubscribed(config, "sub-s", state);
  }
};

TEST_F(ScreenSubscriberMonitorTest, TransportOutcomesReportLossRetryAndRecovery) {
  for (const testing::TransportOutcomeCase& c : testing::transportOutcomeCases("sub-s", "ScreenSubscriber")) {
    SCOPED_TRACE(c.name);
    auto subscriber = expectTransportOutcome(c, [&](bool mediaSecurity, StreamSubscriber::State state) {
      return create(mediaSecurity, state);
    });
    // A fatal assertion inside the helper returns from the helper alone; without this check the
    // loop would go on to end a subscriber that may not be usable.
    ASSERT_FALSE(HasFatalFailure());
    end(subscriber);
  }
}

TEST_F(ScreenSubscriberMonitorTest, FifthTickWritesTheLastFiveSecondsNamingTheScreen) {
  constexpr int kPacketsPerTick = 10;  // 10 x 128 bytes: 10.0 kbps
  constexpr int kFramesPerTick = 2;    // 2 x 1536 bytes: 24.0 kbps
  // 10 packets x 128 bytes x 8 = 10240 bits a second, which prints as 10.0 because a kilobit
  // counts 1024 bits here; dividing by 1000 would give 10.2.
  const std::vector<uint8_t> packet = testing::rtpPacket(128, 98);
  // One 32x32 I420 picture: 1024 luma bytes plus 512 chroma, 1536 in all.
  const std::vector<uint8_t> frame(32 * 32 * 3 / 2, 3);
  auto subscriber = create(false);
  deliver(*subscriber, Event::kCompleted);
  const std::string prefix = "room(room-1) subscribe userid(user-2) screen recv ";
  const std::string busy =
      prefix + "[10.0,10.0,10.0,10.0,10.0] kbps render [24.0,24.0,24.0,24.0,24.0]kbps fps[2,2,2,2,2]";
  for (int tick = 1; tick <= 5; ++tick) {
    for (int i = 0; i < kPacketsPerTick; ++i) room_.onIceLoop([&] { Access::iceData(*subscriber, packet); });
    for (int i = 0; i < kFramesPerTick; ++i)
      Access::decodedFrame(*subscriber, frame.data(), 32, 32, static_cast<int>(frame.size()), VideoStream::kFrameI420);
    // Data goes in before the clock moves, so each one-second sample holds exactly one tick's
    // packets and frames.
    room_.advanceMs(1000);
    if (tick == 4) { EXPECT_EQ(room_.logs().count(prefix), 0u) << "nothing before the fifth sample"; }
  }
  EXPECT_EQ(room_.logs().count(busy), 1u);
  // Five idle seconds still write a line. The prefix count reaching 2, not more, shows that the
  // window was emptied after the first line.
  for (int tick = 1; tick <= 5; ++tick) room_.advanceMs(1000);
  EXPECT_EQ(room_.logs().count(prefix), 2u);
  EXPECT_EQ(room_.logs().count(" video recv"), 0u);
  end(subscriber);
}

// A datagram that is neither RTP nor RTCP keeps the video stream's wording.
TEST_F(ScreenSubscriberMonitorTest, WrongDataIsWarnedAsVideoData) {
  auto subscriber = create(false);
  deliver(*subscriber, Event::kCompleted);
  // RTP and RTCP both carry version 2 in the top two bits of the first byte; zeros there give
  // version 0, so the datagram matches neither.
  std::vector<uint8_t> odd(40, 0x00);
  room_.onIceLoop([&] { Access::iceData(*subscriber, odd); });
  EXPECT_EQ(room_.logs().count("room(room-1) userid(user-2) wrong video data, not rtp or rtcp!"), 1u);
  end(subscriber);
}

}  // namespace screen_subscriber_monitor_test
}  // namespace mervo
