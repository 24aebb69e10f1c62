// Two RTCP endpoints joined by the network shim on the simulated clock: the
// RTT each computes from the other's reports spans both delayed hops.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/rtcp_endpoint.h"

namespace vesmo {
namespace rtcp_round_trip_test {

using test::AdvanceAndDeliver;
using test::NetworkConditions;
using test::NetworkRule;
using test::RtcpEndpoint;
using test::ShimTransport;

constexpr uint32_t kMediaSsrc = 0x1234ABCD;
constexpr uint32_t kReceiverSsrc = 0x5678EF01;
constexpr uint8_t kPayloadType = 96;
// Not on a millisecond boundary, so NTP fractions are not round.
constexpr int64_t kStartUs = 1'700'000'000'123'457;
constexpr int64_t kFrameIntervalMs = 33;
constexpr uint32_t kFrameTicks = 3000;
// Compact NTP counts 1/65536 s; the sums of a few such steps stay within this.
constexpr int64_t kRttToleranceMs = 1;

NetworkConditions Delay(int64_t delay_ms) {
  NetworkRule rule;
  rule.delay_ms = delay_ms;
  NetworkConditions conditions;
  conditions.rules.push_back(rule);
  return conditions;
}

// A sending endpoint (RTP and SRs) and a receiving one (report blocks about
// that RTP, and XR receiver reference times) with a link each way.
class RtcpRoundTripTest : public ::testing::Test {
 protected:
  RtcpRoundTripTest() {
    RtcpEndpoint::Config media;
    media.clock = &clock_;
    media.ssrc = kMediaSsrc;
    media.remote_ssrc = kReceiverSsrc;
    media_ = std::make_unique<RtcpEndpoint>(media);
    RtcpEndpoint::Config receiver;
    receiver.clock = &clock_;
    receiver.ssrc = kReceiverSsrc;
    receiver.receiver_only = true;
    receiver_ = std::make_unique<RtcpEndpoint>(receiver);
    receiver_->sender().SendRtcpXrReceiverReferenceTime(true);
    media_->SetSending(true);
  }

  // Replaces both links; what the old ones still hold is delivered with them.
  void SetDelays(int64_t media_to_receiver_ms, int64_t receiver_to_media_ms) {
    links_.push_back(std::make_unique<ShimTransport>(
        &clock_, Delay(media_to_receiver_ms),
        [this](const uint8_t* data, size_t length, bool) { receiver_->IncomingPacket(data, length); }));
    media_->SetTransport(links_.back().get());
    links_.push_back(std::make_unique<ShimTransport>(
        &clock_, Delay(receiver_to_media_ms),
        [this](const uint8_t* data, size_t length, bool) { media_->IncomingPacket(data, length); }));
    receiver_->SetTransport(links_.back().get());
  }

  void Advance(int64_t ms) {
    std::vector<ShimTransport*> links;
    for (const auto& link : links_) links.push_back(link.get());
    AdvanceAndDeliver(&clock_, ms, links);
  }

  void SendFrame() {
    const uint8_t payload[100] = {};
    media_->SendRtp(kPayloadType, timestamp_, true, payload, sizeof payload);
    timestamp_ += kFrameTicks;
  }

  SimulatedClock clock_{kStartUs};
  std::vector<std::unique_ptr<ShimTransport>> links_;
  std::unique_ptr<RtcpEndpoint> media_;
  std::unique_ptr<RtcpEndpoint> receiver_;
  uint32_t timestamp_ = 0x10000000;
};

TEST_F(RtcpRoundTripTest, ReportBlocksAndDlrrGiveBothHopsOnThePeriodicReports) {
  constexpr int64_t kHopDelayMs = 50;
  constexpr int64_t kDurationMs = 60000;
  SetDelays(kHopDelayMs, kHopDelayMs);
  std::vector<int64_t> dlrr_rtts;
  for (int64_t elapsed = 0; elapsed < kDurationMs; elapsed += kFrameIntervalMs) {
    SendFrame();
    media_->MaybeSendReport();
    receiver_->MaybeSendReport();
    Advance(kFrameIntervalMs);
    int64_t rtt = 0;
    if (receiver_->receiver().GetAndResetXrRrRtt(&rtt)) dlrr_rtts.push_back(rtt);
  }

  // From LSR and DLSR of the receiver's blocks; min and max bound every one.
  int64_t last = 0;
  int64_t avg = 0;
  int64_t min = 0;
  int64_t max = 0;
  ASSERT_TRUE(media_->receiver().RTT(kReceiverSsrc, &last, &avg, &min, &max));
  EXPECT_NEAR(min, 2 * kHopDelayMs, kRttToleranceMs);
  EXPECT_NEAR(max, 2 * kHopDelayMs, kRttToleranceMs);
  EXPECT_NEAR(avg, 2 * kHopDelayMs, kRttToleranceMs);
  // Periodic reports every 2.5 to 7.5 s: several answered in a minute.
  std::vector<RTCPReportBlock> blocks;
  media_->receiver().StatisticsReceived(&blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0].lastSR, 0u);

  // From the DLRR items answering the receive-only side's reference times.
  ASSERT_GE(dlrr_rtts.size(), 5u);
  for (int64_t rtt : dlrr_rtts) EXPECT_NEAR(rtt, 2 * kHopDelayMs, kRttToleranceMs);
  // A receive-only endpoint reads no RTT from report blocks.
  EXPECT_FALSE(receiver_->receiver().RTT(kMediaSsrc, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RtcpRoundTripTest, RttQueryFollowsADelayChangedBetweenReports) {
  // Each row: the delays for one SR answered by one RR, and the query's
  // figures over all rows so far.
  struct Row {
    const char* name;
    int64_t out_ms;
    int64_t back_ms;
    int64_t last_ms;
    int64_t avg_ms;
    int64_t min_ms;
    int64_t max_ms;
  };
  const Row rows[] = {
      {"50 ms each way", 50, 50, 100, 100, 100, 100},
      {"a shorter way back", 50, 20, 70, 85, 70, 100},
      {"a longer way out", 120, 20, 140, 103, 70, 140},
      {"both short", 10, 15, 25, 84, 25, 140},
      {"back to 50 each way", 50, 50, 100, 87, 25, 140},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetDelays(row.out_ms, row.back_ms);
    SendFrame();
    ASSERT_EQ(media_->SendRtcp(kRtcpReport), 0);
    // The receiver holds the SR a while before it answers: DLSR takes that out.
    Advance(row.out_ms + 237);
    ASSERT_EQ(receiver_->SendRtcp(kRtcpReport), 0);
    Advance(row.back_ms + 1);
    int64_t last = 0;
    int64_t avg = 0;
    int64_t min = 0;
    int64_t max = 0;
    ASSERT_TRUE(media_->receiver().RTT(kReceiverSsrc, &last, &avg, &min, &max));
    EXPECT_NEAR(last, row.last_ms, kRttToleranceMs);
    EXPECT_NEAR(avg, row.avg_ms, kRttToleranceMs);
    EXPECT_NEAR(min, row.min_ms, kRttToleranceMs);
    EXPECT_NEAR(max, row.max_ms, kRttToleranceMs);
    Advance(1000);
  }
}

}  // namespace rtcp_round_trip_test
}  // namespace vesmo
