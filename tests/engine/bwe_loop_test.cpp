// The bandwidth-estimation loop on the simulated clock: a sending video
// stream (pacer, congestion controller, allocator) and a receiving one
// (remote estimator, REMB controller) through the shim's 1 Mbit/s
// bottleneck with a 300 ms drop-tail queue; RTCP comes back over a plain
// 20 ms link. Every module runs when it asks to, as its process thread would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "tests/engine/bwe_loop_support.h"
#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/network_shim.h"

namespace corandel::engine_test {
namespace {

using vesmo::test::NetworkConditions;
using vesmo::test::NetworkRule;
using vesmo::test::ShimTransport;

constexpr int64_t kStartUs = 11'000'000'000;
constexpr uint32_t kSenderSsrc = 0xB11E0001;
constexpr uint32_t kReceiverSsrc = 0xB11E0002;
constexpr int64_t kCapacityBps = 1'000'000;
constexpr int64_t kQueueLimitMs = 300;
constexpr int64_t kOneWayDelayMs = 20;
constexpr int kMinBitrateBps = 100'000;
constexpr int kStartBitrateBps = 800'000;
constexpr int kMaxBitrateBps = 2'000'000;
constexpr int64_t kSettleMs = 10'000;
constexpr int64_t kRunMs = 40'000;

NetworkConditions Bottleneck() {
  NetworkRule rule;
  rule.bottleneck_bps = kCapacityBps;
  rule.queue_limit_ms = kQueueLimitMs;
  rule.delay_ms = kOneWayDelayMs;
  NetworkConditions conditions;
  conditions.rules.push_back(rule);
  return conditions;
}

NetworkConditions PlainLink() {
  NetworkRule rule;
  rule.delay_ms = kOneWayDelayMs;
  NetworkConditions conditions;
  conditions.rules.push_back(rule);
  return conditions;
}

// The sender's way out: the bottleneck link, noting when each RTP packet
// entered it.
class TimedLink : public vesmo::Transport {
 public:
  TimedLink(vesmo::Clock* clock, ShimTransport* link) : clock_(clock), link_(link) {}
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override {
    sent_us_[vesmo::ByteReader<uint16_t>::ReadBigEndian(packet + 2)] = clock_->TimeInMicroseconds();
    return link_->SendRtp(packet, length, options, capture_time_ms);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override { return link_->SendRtcp(packet, length); }
  int64_t SentUs(uint16_t sequence_number) const { return sent_us_.at(sequence_number); }

 private:
  vesmo::Clock* const clock_;
  ShimTransport* const link_;
  std::map<uint16_t, int64_t> sent_us_;
};

struct Figures {
  uint32_t min_target_after = UINT32_MAX;  // from the settling time on
  uint32_t max_target_after = 0;
  double queue_delay_sum_ms = 0;
  int64_t queue_delay_count = 0;
  double max_queue_delay_ms = 0;
  int64_t max_pacer_average_ms = 0;
  int64_t ms_old_queue = 0;    // average queue time above 300 ms
  int64_t ms_aging_queue = 0;  // above 100 ms
};

TEST(BweLoopTest, SenderTargetSettlesUnderTheBottleneck) {
  vesmo::SimulatedClock clock(kStartUs);
  ShimTransport forward(&clock, Bottleneck());
  ShimTransport backward(&clock, PlainLink());
  TimedLink sender_out(&clock, &forward);

  BweSendStream::Config send_config;
  send_config.clock = &clock;
  send_config.transport = &sender_out;
  send_config.ssrc = kSenderSsrc;
  send_config.remote_ssrc = kReceiverSsrc;
  send_config.min_bitrate_bps = kMinBitrateBps;
  send_config.start_bitrate_bps = kStartBitrateBps;
  send_config.max_bitrate_bps = kMaxBitrateBps;
  BweSendStream sender(send_config);

  BweReceiveStream::Config receive_config;
  receive_config.clock = &clock;
  receive_config.transport = &backward;
  receive_config.ssrc = kReceiverSsrc;
  receive_config.remote_ssrc = kSenderSsrc;
  receive_config.min_bitrate_bps = kMinBitrateBps;
  BweReceiveStream receiver(receive_config);

  Figures figures;
  const auto elapsed_ms = [&] { return (clock.TimeInMicroseconds() - kStartUs) / 1000; };
  forward.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    if (rtcp) {
      receiver.IncomingRtcp(data, length);
      return;
    }
    if (elapsed_ms() >= kSettleMs) {
      const uint16_t sequence_number = vesmo::ByteReader<uint16_t>::ReadBigEndian(data + 2);
      const int64_t transmit_us = static_cast<int64_t>(length) * 8 * 1'000'000 / kCapacityBps;
      const double queue_ms =
          (clock.TimeInMicroseconds() - sender_out.SentUs(sequence_number) - kOneWayDelayMs * 1000 - transmit_us) /
          1000.0;
      figures.queue_delay_sum_ms += queue_ms;
      ++figures.queue_delay_count;
      figures.max_queue_delay_ms = std::max(figures.max_queue_delay_ms, queue_ms);
    }
    receiver.IncomingRtp(data, length, clock.TimeInMilliseconds());
  });
  backward.SetReceiver([&](const uint8_t* data, size_t length, bool) { sender.IncomingRtcp(data, length); });

  std::vector<vesmo::Module*> modules = sender.ProcessModules();
  modules.push_back(sender.pacer());
  for (vesmo::Module* module : receiver.ProcessModules()) modules.push_back(module);

  int64_t drops_before_settling = 0;
  int64_t frames = 0;
  for (int64_t t = 0; t < kRunMs; ++t) {
    while (frames * 1'000'000 / kBweFramesPerSecond <= clock.TimeInMicroseconds() - kStartUs) {
      sender.EncodeFrame();
      ++frames;
    }
    for (vesmo::Module* module : modules) {
      if (module->TimeUntilNextProcess() <= 0) module->Process();
    }
    const int64_t average_ms = sender.pacer()->AverageQueueTimeMs();
    figures.max_pacer_average_ms = std::max(figures.max_pacer_average_ms, average_ms);
    if (average_ms > 300) ++figures.ms_old_queue;
    if (average_ms > 100) ++figures.ms_aging_queue;
    if (t == kSettleMs) drops_before_settling = forward.path().rule_counters(0).dropped_by_queue;
    vesmo::test::AdvanceAndDeliver(&clock, 1, {&forward, &backward});
  }

  // The target in force at each ms from the settling time on, and its mean
  // over each second: the rate an encoder's rate control works to.
  const std::vector<TimedValue> targets = sender.targets().values();
  ASSERT_FALSE(targets.empty());
  std::vector<uint32_t> in_force(kRunMs, 0);
  for (const TimedValue& target : targets) {
    const int64_t at_ms = target.time_ms - kStartUs / 1000;
    for (int64_t t = std::max<int64_t>(at_ms, 0); t < kRunMs; ++t) in_force[t] = target.value;
  }
  uint32_t min_mean = UINT32_MAX;
  uint32_t max_mean = 0;
  for (int64_t second = kSettleMs; second + 1000 <= kRunMs; second += 1000) {
    uint64_t sum = 0;
    for (int64_t t = second; t < second + 1000; ++t) {
      sum += in_force[t];
      figures.min_target_after = std::min(figures.min_target_after, in_force[t]);
      figures.max_target_after = std::max(figures.max_target_after, in_force[t]);
    }
    min_mean = std::min(min_mean, static_cast<uint32_t>(sum / 1000));
    max_mean = std::max(max_mean, static_cast<uint32_t>(sum / 1000));
  }
  const int64_t drops_after_settling = forward.path().rule_counters(0).dropped_by_queue - drops_before_settling;
  ASSERT_GT(figures.queue_delay_count, 0);
  const double mean_queue_ms = figures.queue_delay_sum_ms / static_cast<double>(figures.queue_delay_count);

  std::printf(
      "target from %lld s on: each second's mean %u..%u bps, at any moment %u..%u bps; bottleneck queue after "
      "settling: mean %.1f ms, max %.1f ms; queue drops before settling %lld, after %lld; receiver estimates %zu; "
      "pacer average queue time max %lld ms, %lld ms above 300 ms, %lld ms above 100 ms\n",
      static_cast<long long>(kSettleMs / 1000), min_mean, max_mean, figures.min_target_after,
      figures.max_target_after, mean_queue_ms, figures.max_queue_delay_ms,
      static_cast<long long>(drops_before_settling), static_cast<long long>(drops_after_settling),
      receiver.estimates().values().size(), static_cast<long long>(figures.max_pacer_average_ms),
      static_cast<long long>(figures.ms_old_queue), static_cast<long long>(figures.ms_aging_queue));

  EXPECT_GE(min_mean, 600'000u);
  EXPECT_LE(max_mean, 1'000'000u);
  // Each rise tops out a little above what the link carries before the
  // over-use shows in the delay: never further than 5 %.
  EXPECT_GE(figures.min_target_after, 600'000u);
  EXPECT_LE(figures.max_target_after, 1'050'000u);
  EXPECT_LT(mean_queue_ms, 100.0);
  EXPECT_EQ(drops_after_settling, 0);
  EXPECT_EQ(figures.ms_old_queue, 0) << "the pacer's old-queue rule never had to drain";
}

}  // namespace
}  // namespace corandel::engine_test
