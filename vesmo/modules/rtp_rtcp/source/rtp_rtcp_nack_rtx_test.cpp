// Two modules back to back through the in-process network shim: one sends
// H.264 video with RTX, the other asks for every gap it sees with SendNACK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/testing/network_shim.h"

namespace vesmo {
namespace rtp_rtcp_nack_rtx_test {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartUs = 1'700'000'000'000'000;
constexpr uint32_t kMediaSsrc = 0x5EED0001;
constexpr uint32_t kRtxSsrc = 0x5EED0002;
constexpr uint32_t kReceiverSsrc = 0x5EED0003;
constexpr int8_t kH264PayloadType = 96;
constexpr int kRtxPayloadType = 97;
constexpr int64_t kOneWayDelayMs = 20;  // RTT 40 ms
// The recovery limit checked at the end is twice this, 80 ms, counted from the moment the gap is
// seen.
constexpr int64_t kRttMs = 2 * kOneWayDelayMs;
constexpr double kLossRate = 0.10;
constexpr int64_t kFrameIntervalMs = 33;
constexpr int kFrames = 600;  // about 20 s
constexpr int64_t kStepMs = 5;

// The call statistics of a stream, reduced to the last RTT.
class LastRtt : public RtcpRttStats {
 public:
  void OnRttUpdate(int64_t rtt_ms) override { rtt_ms_ = rtt_ms; }
  int64_t LastProcessedRtt() const override { return rtt_ms_; }

 private:
  int64_t rtt_ms_ = 0;
};

// Notes every retransmission the sender puts on the wire (lost ones too) by
// its original sequence number, then hands the packet to the network.
class WireLog : public Transport {
 public:
  WireLog(Clock* clock, Transport* network) : clock_(clock), network_(network) {}
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options,
               int64_t capture_time_ms) override {
    RTPHeader header;
    // The payload of an RTX packet starts with the two-byte sequence number of the media packet it
    // repeats, so a payload shorter than that is passed on without being logged.
    if (RtpUtility::RtpHeaderParser(packet, length).Parse(&header) && header.ssrc == kRtxSsrc &&
        length >= header.headerLength + 2) {
      // The number is in network byte order: bytes 0x12 and 0x34 give 0x1234.
      const uint16_t original = static_cast<uint16_t>(packet[header.headerLength] << 8 | packet[header.headerLength + 1]);
      resend_times_ms[original].push_back(clock_->TimeInMilliseconds());
    }
    return network_->SendRtp(packet, length, options, capture_time_ms);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override { return network_->SendRtcp(packet, length); }

  // The keys are the raw 16-bit numbers. That works because 600 frames of a few packets each stay
  // far below 65536, so no number is used twice.
  std::map<uint16_t, std::vector<int64_t>> resend_times_ms;

 private:
  Clock* const clock_;
  Transport* const network_;
};

// The receiving side's view of the media stream: which numbers are missing,
// since when, and when each came back.
class GapTracker {
 public:
  // seen_ms is when a later packet exposed the gap, not when the packet was dropped. A
  // recovered_ms of -1 marks a loss that is still open.
  struct Loss {
    int64_t seen_ms;
    int64_t recovered_ms = -1;
  };

  // A media packet on its first send.
  void OnMedia(uint16_t sequence_number, int64_t now_ms) {
    const int64_t unwrapped = Unwrap(sequence_number);
    // The first packet only sets the baseline, so anything lost before it is not counted. A packet
    // lost after the last arrival never becomes a gap either.
    if (highest_ < 0) {
      highest_ = unwrapped;
      return;
    }
    if (unwrapped > highest_) {
      // With 10 as the highest number, the arrival of 13 opens losses 11 and 12, both stamped with
      // the arrival time of 13.
      for (int64_t missing = highest_ + 1; missing < unwrapped; ++missing) losses_[missing] = Loss{now_ms};
      highest_ = unwrapped;
    } else {
      Recovered(unwrapped, now_ms);  // late, not retransmitted
    }
  }
  // A retransmission closes an open gap but never raises highest_, so it cannot open new gaps.
  void OnRetransmission(uint16_t sequence_number, int64_t now_ms) { Recovered(Unwrap(sequence_number), now_ms); }

  // Oldest first, as a receive channel's NACK list.
  std::vector<uint16_t> Missing() const {
    std::vector<uint16_t> list;
    // The keys are unwrapped, so age order survives a wrap: 65535 comes before 65536, which is
    // then listed as 0.
    for (const auto& [number, loss] : losses_)
      if (loss.recovered_ms < 0) list.push_back(static_cast<uint16_t>(number));
    return list;
  }
  const std::map<int64_t, Loss>& losses() const { return losses_; }

 private:
  // Picks the 64-bit number nearest to highest_ among three neighbouring 65536 cycles. With
  // highest_ at 65534, number 1 starts as 1 and becomes 65537, only 3 away. With highest_ at
  // 65537, number 65535 starts as 131071 and becomes 65535.
  int64_t Unwrap(uint16_t sequence_number) {
    if (highest_ < 0) return sequence_number;
    const int64_t base = highest_ & ~int64_t{0xFFFF};
    int64_t best = base + sequence_number;
    // Both candidates are computed before the loop starts, so a change of best in the first pass
    // does not shift the second.
    for (int64_t candidate : {best - 0x10000, best + 0x10000})
      if (std::abs(candidate - highest_) < std::abs(best - highest_)) best = candidate;
    return best;
  }
  void Recovered(int64_t number, int64_t now_ms) {
    const auto it = losses_.find(number);
    // Only the first copy sets the time. Later copies, and numbers that were never missing, change
    // nothing.
    if (it != losses_.end() && it->second.recovered_ms < 0) it->second.recovered_ms = now_ms;
  }

  int64_t highest_ = -1;
  std::map<int64_t, Loss> losses_;
};

test::NetworkConditions LossyMedia() {
  test::NetworkConditions conditions;
  test::NetworkRule media;
  media.filter = test::PacketFilter::RtpSsrc(kMediaSsrc);
  media.loss_rate = kLossRate;
  test::NetworkRule rtx;
  rtx.filter = test::PacketFilter::RtxSsrc(kRtxSsrc);
  rtx.loss_rate = kLossRate;
  test::NetworkRule delay;
  delay.delay_ms = kOneWayDelayMs;
  // The order matters: the test reads the loss counters by index, 0 for media and 1 for RTX.
  conditions.rules = {media, rtx, delay};
  conditions.seed = 30;
  return conditions;
}

// The way back has delay but no loss rule, so the two directions together make up the 40 ms round
// trip, and a slow recovery is not down to a dropped NACK.
test::NetworkConditions CleanReturn() {
  test::NetworkConditions conditions;
  test::NetworkRule delay;
  delay.delay_ms = kOneWayDelayMs;
  conditions.rules = {delay};
  conditions.seed = 31;
  return conditions;
}

// H.264 access units: SPS, PPS and an IDR slice every 30 frames, one
// non-IDR slice otherwise; slices of varying size.
struct Frame {
  Bytes data;
  RTPFragmentationHeader fragmentation;
  bool key = false;
};

// Draws the slice size and content from the shared generator, so a frame depends on the calls made
// before it as well as on its index.
Frame MakeFrame(int index, std::mt19937* random) {
  Frame frame;
  frame.key = index % 30 == 0;
  std::vector<Bytes> nals;
  if (frame.key) {
    nals.push_back({0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0x84});
    nals.push_back({0x68, 0xCE, 0x3C, 0x80});
  }
  std::uniform_int_distribution<size_t> size(frame.key ? 6000 : 1500, frame.key ? 9000 : 4000);
  Bytes slice(size(*random));
  slice[0] = frame.key ? 0x65 : 0x41;
  // Setting the lowest bit keeps these bytes from being zero, so the random payload cannot contain
  // an Annex B start code.
  for (size_t i = 1; i < slice.size(); ++i) slice[i] = static_cast<uint8_t>((*random)() | 1);
  nals.push_back(slice);
  frame.fragmentation.Resize(nals.size());
  for (size_t i = 0; i < nals.size(); ++i) {
    // The offset is taken before the unit is appended. The units are joined without start codes,
    // so these entries are the only record of the boundaries: a key frame has offsets 0, 10 and
    // 14.
    frame.fragmentation.fragmentationOffset[i] = frame.data.size();
    frame.fragmentation.fragmentationLength[i] = nals[i].size();
    frame.data.insert(frame.data.end(), nals[i].begin(), nals[i].end());
  }
  return frame;
}

TEST(RtpRtcpNackRtxTest, LostVideoPacketsComeBackOverRtxWithinTwoRoundTrips) {
  SimulatedClock clock(kStartUs);
  test::ShimTransport to_receiver(&clock, LossyMedia());
  test::ShimTransport to_sender(&clock, CleanReturn());
  // The log sits in front of the shim and therefore sees retransmissions before the loss rules can
  // drop them.
  WireLog sender_wire(&clock, &to_receiver);

  RtpRtcp::Configuration sender_config;
  sender_config.clock = &clock;
  std::unique_ptr<RtpRtcp> sender = RtpRtcp::CreateRtpRtcp(sender_config);
  sender->SetTransport(&sender_wire);
  sender->SetRTCPStatus(kRtcpCompound);
  sender->SetSSRC(kMediaSsrc);
  sender->SetRtxSsrc(kRtxSsrc);
  sender->SetRtxSendPayloadType(kRtxPayloadType, kH264PayloadType);
  sender->SetRtxSendStatus(kRtxRetransmitted);
  // Sent packets have to be kept, or a NACK would find nothing to resend.
  sender->SetStorePacketsStatus(true, 600);
  // At this limit a key slice of 6000 to 9000 bytes is split over several packets, which gives the
  // loss rule many chances per frame.
  ASSERT_EQ(0, sender->SetMaxTransferUnit(1200));
  ASSERT_EQ(0, sender->RegisterVideoSendPayload(kH264PayloadType, "H264"));
  sender->SetTargetSendBitrate(2'000'000);
  sender->SetRemoteSSRC(kReceiverSsrc);
  ASSERT_EQ(0, sender->SetSendingStatus(true));

  LastRtt receiver_rtt;
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock);
  RtpRtcp::Configuration receiver_config;
  receiver_config.clock = &clock;
  receiver_config.rtt_stats = &receiver_rtt;
  std::unique_ptr<RtpRtcp> receiver = RtpRtcp::CreateRtpRtcp(receiver_config);
  receiver->SetTransport(&to_sender);
  receiver->SetRTCPStatus(kRtcpCompound);
  receiver->SetSSRC(kReceiverSsrc);
  // The receiver sends no media, so it cannot take a round trip from report blocks about its own
  // stream. The extended report's reference time lets it measure one, which arrives in
  // receiver_rtt.
  receiver->SetRtcpXrRrtrStatus(true);
  ASSERT_TRUE(receiver->RegisterReceiveStatistics(statistics.get()));
  receiver->SetRemoteSSRC(kMediaSsrc);

  GapTracker gaps;
  size_t nacks_called = 0;
  // On every packet and on every tick, as a receive channel's NACK list is
  // polled; the module's rule decides what goes out.
  const auto ask = [&] {
    const std::vector<uint16_t> missing = gaps.Missing();
    if (missing.empty()) return;
    // The count parameter is 16 bits wide, so the list length is clamped before the cast instead
    // of wrapping.
    receiver->SendNACK(kMediaSsrc, missing.data(), static_cast<uint16_t>(std::min<size_t>(missing.size(), 0xFFFF)));
    ++nacks_called;
  };
  // A failing ASSERT in here returns from the callback only; the test body carries on and the
  // failure is still recorded.
  to_receiver.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    if (rtcp) {
      receiver->IncomingRtcpPacket(data, length);
      return;
    }
    RTPHeader header;
    ASSERT_TRUE(RtpUtility::RtpHeaderParser(data, length).Parse(&header));
    // A parsed header does not carry the clock rate. The statistics need 90 kHz, the RTP clock of
    // video, to relate timestamps to arrival times.
    header.payload_type_frequency = 90000;
    const int64_t now_ms = clock.TimeInMilliseconds();
    if (header.ssrc == kRtxSsrc) {
      ASSERT_GE(length, header.headerLength + 2);
      // Retransmissions go to the gap tracker but not to the statistics, which see only the media
      // stream.
      gaps.OnRetransmission(static_cast<uint16_t>(data[header.headerLength] << 8 | data[header.headerLength + 1]),
                            now_ms);
    } else {
      ASSERT_EQ(kMediaSsrc, header.ssrc);
      statistics->IncomingPacket(header, length, false);
      gaps.OnMedia(header.sequenceNumber, now_ms);
    }
    ask();
  });
  to_sender.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    ASSERT_TRUE(rtcp);
    sender->IncomingRtcpPacket(data, length);
  });

  std::mt19937 random(7);
  int64_t next_frame_ms = clock.TimeInMilliseconds();
  int sent_frames = 0;
  // The 1500 ms after the last frame leave time for late losses to be asked for and repaired: 600
  // * 33 + 1500 = 21300 ms in all.
  const int64_t end_ms = clock.TimeInMilliseconds() + kFrames * kFrameIntervalMs + 1500;
  while (clock.TimeInMilliseconds() < end_ms) {
    if (sent_frames < kFrames && clock.TimeInMilliseconds() >= next_frame_ms) {
      const Frame frame = MakeFrame(sent_frames, &random);
      RTPVideoHeader video_header;
      video_header.codec = kVideoCodecH264;
      // The timestamp step of 3000 at 90 kHz is 33.3 ms, close to the 33 ms frame interval.
      ASSERT_EQ(0, sender->SendOutgoingData(frame.key ? kVideoFrameKey : kVideoFrameDelta, kH264PayloadType,
                                            static_cast<uint32_t>(sent_frames * 3000), clock.TimeInMilliseconds(),
                                            frame.data.data(), frame.data.size(), &frame.fragmentation,
                                            &video_header));
      ++sent_frames;
      // Advancing from the due time rather than from the current time keeps the 5 ms tick from
      // adding drift: frames due at 33 and 66 ms go out at 35 and 70 ms.
      next_frame_ms += kFrameIntervalMs;
    }
    // Due packets are delivered first, so the periodic work and the poll below act on what has
    // just arrived.
    test::AdvanceAndDeliver(&clock, kStepMs, {&to_receiver, &to_sender});
    sender->Process();
    receiver->Process();
    ask();
  }

  // The loss was real and the receiver learnt the RTT.
  const test::RuleCounters media_rule = to_receiver.path().rule_counters(0);
  const test::RuleCounters rtx_rule = to_receiver.path().rule_counters(1);
  // With 1500 packets at 10 % loss the standard deviation of the measured rate is about 0.008, so
  // the tolerance of 0.03 is nearly four times that.
  ASSERT_GT(media_rule.matched, 1500);
  EXPECT_NEAR(kLossRate, static_cast<double>(media_rule.dropped()) / media_rule.matched, 0.03);
  ASSERT_GT(rtx_rule.dropped(), 0);
  EXPECT_NEAR(kRttMs, receiver_rtt.LastProcessedRtt(), 2);
  int64_t sender_rtt = 0;
  ASSERT_EQ(0, sender->RTT(kReceiverSsrc, &sender_rtt, nullptr, nullptr, nullptr));
  EXPECT_NEAR(kRttMs, sender_rtt, 2);

  size_t lost = 0;
  size_t within_two_rtts = 0;
  int64_t slowest_ms = 0;
  for (const auto& [number, loss] : gaps.losses()) {
    ++lost;
    SCOPED_TRACE(number);
    ASSERT_GE(loss.recovered_ms, 0) << "never recovered";
    const int64_t took_ms = loss.recovered_ms - loss.seen_ms;
    slowest_ms = std::max(slowest_ms, took_ms);
    if (took_ms <= 2 * kRttMs) ++within_two_rtts;
    EXPECT_LE(took_ms, 1000);
  }
  ASSERT_GT(lost, 100u);
  const double share = static_cast<double>(within_two_rtts) / static_cast<double>(lost);
  // About 90 % of the losses should return with the first retransmission, which is itself dropped
  // one time in ten. The limit of 0.85 leaves room for chance.
  EXPECT_GE(share, 0.85) << within_two_rtts << " of " << lost;

  // The history serves a number at most once in 15 ms, however often asked.
  size_t resends = 0;
  for (const auto& [number, times] : sender_wire.resend_times_ms) {
    resends += times.size();
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 15) << number;
  }
  // Resends that were lost on the way count too, so this total can exceed the number of losses.
  EXPECT_GE(resends, lost);
  RecordProperty("lost", static_cast<int>(lost));
  RecordProperty("within_two_rtts_percent", static_cast<int>(share * 100));
  RecordProperty("slowest_ms", static_cast<int>(slowest_ms));
  RecordProperty("resends", static_cast<int>(resends));
  RecordProperty("send_nack_calls", static_cast<int>(nacks_called));
  std::printf("lost %zu, within 2 RTTs %zu (%.1f %%), slowest %lld ms, resends %zu, SendNACK calls %zu\n", lost,
              within_two_rtts, share * 100, static_cast<long long>(slowest_ms), resends, nacks_called);
}

}  // namespace rtp_rtcp_nack_rtx_test
}  // namespace vesmo
