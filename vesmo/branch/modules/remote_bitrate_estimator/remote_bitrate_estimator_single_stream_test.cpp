/*
 * Runs the estimator on simulated time and checks when it reports and at what rate. OpenLoop
 * builds RTP frames, sends them into its newest link and hands whatever comes out of its links to
 * the estimator, whose reports land in RecordingObserver for the tests to read afterwards. The
 * last test feeds one packet directly, without a link. The clock starts at 7000 s, so recorded
 * estimates carry absolute times, while the time given to a step callback counts from the start of
 * the loop; the tests subtract kStartUs / 1000 before comparing the two.
 */
#include "vesmo/branch/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/testing/network_shim.h"

namespace vesmo {
namespace remote_bitrate_estimator_single_stream_test {

using test::NetworkConditions;
using test::NetworkRule;
using test::ShimTransport;

constexpr int64_t kStartUs = 7'000'000'000;
constexpr uint32_t kSsrc = 0xB0E00001;
constexpr int kFps = 30;
constexpr size_t kRtpHeaderSize = 12;
constexpr int64_t kQueueLimitMs = 300;

struct Estimate {
  int64_t time_ms;
  uint32_t bitrate_bps;
};

// Keeps each reported estimate with its absolute clock time, and fails the test if a report names
// anything but the one SSRC that is sent.
class RecordingObserver : public RemoteBitrateObserver {
 public:
  explicit RecordingObserver(const Clock* clock) : clock_(clock) {}
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override {
    EXPECT_EQ(ssrcs, std::vector<uint32_t>{kSsrc});
    estimates.push_back({clock_->TimeInMilliseconds(), bitrate_bps});
  }
  std::vector<Estimate> estimates;

 private:
  const Clock* const clock_;
};

// With queue_limit_ms at 300, a 1 Mbit/s link can hold about 37,500 bytes before it drops.
NetworkConditions Bottleneck(int64_t capacity_bps) {
  NetworkRule rule;
  rule.bottleneck_bps = capacity_bps;
  rule.queue_limit_ms = kQueueLimitMs;
  rule.delay_ms = 20;
  NetworkConditions conditions;
  conditions.rules.push_back(rule);
  return conditions;
}

// An unpaced sender offering a constant rate in frames of equal packets,
// into the link of the moment; the receiver feeds the estimator with what
// comes out of any link.
class OpenLoop {
 public:
  // The frame is cut to whole packets, so the real rate can be below the offered one. 1,500,000
  // bit/s gives 6250 bytes a frame, exactly five packets of 1250; 500,000 bit/s gives 2083 bytes,
  // which is two packets of 1000, or 480 kbit/s. packet_size must cover the 12 header bytes
  // SendFrame writes.
  OpenLoop(int64_t offered_bps, size_t packet_size) : packet_size_(packet_size) {
    const int64_t frame_bytes = offered_bps / 8 / kFps;
    packets_per_frame_ = static_cast<int>(frame_bytes / static_cast<int64_t>(packet_size));
  }

  // A new link takes the packets from now on; the old ones drain what they hold.
  void SwitchTo(int64_t capacity_bps) {
    links_.push_back(std::make_unique<ShimTransport>(
        &clock_, Bottleneck(capacity_bps),
        [this](const uint8_t* data, size_t length, bool) { Receive(data, length); }));
  }

  // Runs for duration_ms, 1 ms at a time; after each step `step` sees the time.
  template <typename Step>
  void Run(int64_t duration_ms, Step step) {
    // In each step the due frames go out first, then time moves and the links deliver, then the
    // estimator is processed if due. The callback comes last, so it sees the effect of this
    // millisecond's packets.
    for (int64_t i = 0; i < duration_ms; ++i) {
      // Due times come from the frame index rather than a running sum, so rounding does not add
      // up: frame 1 is due at 33,333 us and leaves in the step that begins at 34 ms.
      const int64_t now_us = clock_.TimeInMicroseconds() - kStartUs;
      while (next_frame_ * 1'000'000 / kFps <= now_us) SendFrame();
      // Older links are stepped along with the newest, or the packets still queued in them would
      // never arrive after a switch.
      std::vector<ShimTransport*> links;
      for (auto& link : links_) links.push_back(link.get());
      test::AdvanceAndDeliver(&clock_, 1, links);
      if (estimator_.TimeUntilNextProcess() <= 0) estimator_.Process();
      step(clock_.TimeInMilliseconds() - kStartUs / 1000);
    }
  }

  int64_t dropped() const {
    int64_t dropped = 0;
    for (const auto& link : links_) dropped += link->path().counters().dropped;
    return dropped;
  }

  // The declaration order matters: the observer and estimator take pointers to members above them,
  // and reverse destruction lets the observer outlive the estimator. links_ comes last and so goes
  // first, as its callbacks use the parser and the estimator.
  SimulatedClock clock_{kStartUs};
  RecordingObserver observer_{&clock_};
  RemoteBitrateEstimatorSingleStream estimator_{&observer_, &clock_};

 private:
  // Needs a link, so SwitchTo has to come before the first Run. All packets of the frame enter the
  // link in the same millisecond.
  void SendFrame() {
    // At 30 fps successive frames are 3000 ticks of the 90 kHz clock apart, and the packets of one
    // frame share a timestamp.
    const uint32_t timestamp = static_cast<uint32_t>(next_frame_ * 90000 / kFps);
    for (int i = 0; i < packets_per_frame_; ++i) {
      std::vector<uint8_t> packet(packet_size_, 0);
      // RTP version 2 with no padding, extension or CSRCs, which makes the header 12 bytes long.
      packet[0] = 0x80;
      // The marker bit goes on the last packet of the frame; 96 is the payload type.
      packet[1] = 96 | (i + 1 == packets_per_frame_ ? 0x80 : 0);
      ByteWriter<uint16_t>::WriteBigEndian(&packet[2], sequence_number_++);
      ByteWriter<uint32_t>::WriteBigEndian(&packet[4], timestamp);
      ByteWriter<uint32_t>::WriteBigEndian(&packet[8], kSsrc);
      links_.back()->SendRtp(packet.data(), packet.size(), PacketOptions(), 0);
    }
    ++next_frame_;
  }

  // A failed parse leaves this function alone, not the test: the packet is skipped and the run
  // goes on, marked as failed. The size passed on excludes the RTP header.
  void Receive(const uint8_t* data, size_t length) {
    RTPHeader header;
    ASSERT_TRUE(parser_->Parse(data, length, &header));
    estimator_.IncomingPacket(clock_.TimeInMilliseconds(), length - header.headerLength, header, false);
  }

  const size_t packet_size_;
  int packets_per_frame_ = 0;
  int64_t next_frame_ = 0;
  uint16_t sequence_number_ = 1;
  std::unique_ptr<RtpHeaderParser> parser_ = RtpHeaderParser::Create();
  std::vector<std::unique_ptr<ShimTransport>> links_;
};

// 1.5 Mbit/s offered into a 1 Mbit/s link with a 300 ms drop-tail queue. The
// loop is open, so the queue stays full: the one bound that holds is the
// drop right after the first over-use. Then the link grows to 2 Mbit/s.
TEST(RemoteBitrateEstimatorSingleStreamTest, FollowsTheBottleneckDownAndBackUp) {
  OpenLoop loop(1'500'000, 1250);
  loop.SwitchTo(1'000'000);
  std::optional<int64_t> first_overuse_ms;
  std::optional<Estimate> first_below_capacity;
  // The detector state is sampled after every millisecond, as an over-use may have passed by the
  // end of the run. The excess of 500 kbit/s fills the 300 kbit queue in about 0.6 s, so 10 s
  // leaves ample time.
  loop.Run(10'000, [&](int64_t now_ms) {
    if (!first_overuse_ms && loop.estimator_.State() == kBwOverusing) first_overuse_ms = now_ms;
  });
  // Stops the test here, since the optional is dereferenced below.
  ASSERT_TRUE(first_overuse_ms) << "the queue built up without an over-use";
  for (const Estimate& estimate : loop.observer_.estimates) {
    if (estimate.bitrate_bps < 1'000'000) {
      first_below_capacity = Estimate{estimate.time_ms - kStartUs / 1000, estimate.bitrate_bps};
      break;
    }
  }
  ASSERT_TRUE(first_below_capacity) << "no estimate below the capacity";
  EXPECT_LE(first_below_capacity->time_ms - *first_overuse_ms, 5000);
  EXPECT_GT(loop.dropped(), 0) << "open loop: the queue stayed full";

  // The 1.5 Mbit/s offered now fits the link, so no new queue builds up and the estimate is free
  // to rise.
  loop.SwitchTo(2'000'000);
  const int64_t raised_ms = loop.clock_.TimeInMilliseconds() - kStartUs / 1000;
  // Marks where the reports after the raise begin, so an earlier high estimate cannot satisfy the
  // check.
  const size_t before = loop.observer_.estimates.size();
  loop.Run(20'000, [](int64_t) {});
  std::optional<Estimate> past_offered;
  for (size_t i = before; i < loop.observer_.estimates.size(); ++i) {
    const Estimate& estimate = loop.observer_.estimates[i];
    if (estimate.bitrate_bps > 1'500'000) {
      past_offered = Estimate{estimate.time_ms - kStartUs / 1000 - raised_ms, estimate.bitrate_bps};
      break;
    }
  }
  ASSERT_TRUE(past_offered) << "did not grow past the 1.5 Mbit/s offered within 20 s of the raise";
  std::printf("first over-use at %lld ms; %u bps %lld ms later; raised to 2 Mbit/s, %u bps after %lld ms\n",
              static_cast<long long>(*first_overuse_ms), first_below_capacity->bitrate_bps,
              static_cast<long long>(first_below_capacity->time_ms - *first_overuse_ms), past_offered->bitrate_bps,
              static_cast<long long>(past_offered->time_ms));
}

TEST(RemoteBitrateEstimatorSingleStreamTest, NoEstimateBeforeDataOrWithinTheFirstSeconds) {
  OpenLoop loop(500'000, 1000);
  // Far more capacity than the stream needs, so no queue forms and no over-use can force an early
  // report.
  loop.SwitchTo(10'000'000);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(loop.estimator_.LatestEstimate(&ssrcs, &bitrate));
  loop.Run(4000, [](int64_t) {});
  EXPECT_TRUE(loop.observer_.estimates.empty()) << "no over-use and not yet 5 s of data";
  // Takes the run to 7 s, past the 5 s of data the first estimate waits for.
  loop.Run(3000, [](int64_t) {});
  ASSERT_FALSE(loop.observer_.estimates.empty());
  // Started from what arrived: about the 500 kbit/s offered.
  EXPECT_NEAR(loop.observer_.estimates.front().bitrate_bps, 500'000, 50'000);
  ASSERT_TRUE(loop.estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(ssrcs, std::vector<uint32_t>{kSsrc});
}

TEST(RemoteBitrateEstimatorSingleStreamTest, AStreamSilentForTwoSecondsIsForgotten) {
  SimulatedClock clock(kStartUs);
  RecordingObserver observer(&clock);
  RemoteBitrateEstimatorSingleStream estimator(&observer, &clock);
  RTPHeader header;
  header.ssrc = kSsrc;
  estimator.IncomingPacket(clock.TimeInMilliseconds(), 1000, header, false);
  // One millisecond past the timeout, so the result does not depend on how the exact boundary is
  // treated.
  clock.AdvanceTimeMilliseconds(RemoteBitrateEstimatorSingleStream::kStreamTimeOutMs + 1);
  estimator.Process();
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_TRUE(observer.estimates.empty());
}

}  // namespace remote_bitrate_estimator_single_stream_test
}  // namespace vesmo
