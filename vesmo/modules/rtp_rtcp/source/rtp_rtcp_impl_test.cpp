/*
 * Runs a ModuleRtpRtcpImpl on a simulated clock and judges it by the datagrams it hands to a
 * capturing transport, the lines it logs and the callbacks it makes. Incoming RTCP is built with
 * the packet classes and passed to IncomingRtcpPacket; outgoing datagrams are split into
 * sub-packets and parsed back by type, so the checks look at fields and not at raw bytes. Time
 * moves when a test advances the clock, and periodic work happens when the test calls Process,
 * which lets the waits be tested to the millisecond. Table tests build a new module per row so
 * that no state carries over.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartUs = 1'700'000'000'000'000;
// The report-request test spells this value out byte by byte in its packet, so the two must change
// together.
constexpr uint32_t kLocalSsrc = 0x10203040;
constexpr uint32_t kRemoteSsrcA = 0xA0A0A0A0;
constexpr uint32_t kRemoteSsrcB = 0xB0B0B0B0;
// Only the fixed front of the line. The key-frame test appends both SSRCs in decimal to get the
// full text.
constexpr char kFirLine[] = "===WEBRTC rtcp Send PSFB::FIR request.";
// This and the next are compared with whole messages to check the severity, so they must hold the
// complete text. Both contain "Timeout:", which the test of a module that is not sending searches
// for.
constexpr char kNoRrWarning[] = "Process: Timeout: No RTCP RR received.";
constexpr char kNoIncreaseWarning[] =
    "Process: Timeout: No increase in RTCP RR extended highest sequence number.";

// Copies each packet, because the pointer is only lent for the call, and reports success so that
// the module goes on as after a real send.
class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&, int64_t) override {
    rtp.emplace_back(packet, packet + length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp.emplace_back(packet, packet + length);
    return true;
  }
  std::vector<Bytes> rtp;
  std::vector<Bytes> rtcp;
};

// Keeps the two directions apart: updates records what the module reports, processed_rtt_ms is
// what the module reads back. Neither changes the other, so a test can tell a measured RTT from a
// processed one.
class FakeRttStats : public RtcpRttStats {
 public:
  void OnRttUpdate(int64_t rtt_ms) override { updates.push_back(rtt_ms); }
  int64_t LastProcessedRtt() const override { return processed_rtt_ms; }
  std::vector<int64_t> updates;
  int64_t processed_rtt_ms = 0;
};

// Does nothing when called; the list test needs only distinct addresses to register and compare.
class CountingCallback : public RtcpStatisticsCallback {
 public:
  void StatisticsUpdated(const RtcpStatistics&, uint32_t) override {}
  void CNameChanged(const char*, uint32_t) override {}
};

// The sub-packets of every datagram, in order.
std::vector<rtcp::CommonHeader> SubPackets(const Bytes& datagram) {
  std::vector<rtcp::CommonHeader> packets;
  const uint8_t* at = datagram.data();
  const uint8_t* const end = datagram.data() + datagram.size();
  while (at < end) {
    rtcp::CommonHeader header;
    // Parse gets only the bytes that are left, so a length field reaching past the datagram cannot
    // carry the walk beyond its end.
    if (!header.Parse(at, static_cast<size_t>(end - at))) {
      ADD_FAILURE() << "a sub-packet does not parse";
      // Without a parsed header there is no next position to move to, so the walk stops and
      // returns what it has; the test is already marked as failed.
      break;
    }
    packets.push_back(header);
    at = header.NextPacket();
  }
  return packets;
}

// A negative fmt takes every packet of the type. Feedback messages need the format because several
// share one type; in SR, RR and BYE the same five header bits hold a count, so those callers leave
// fmt out.
template <typename T>
std::vector<T> All(const std::vector<Bytes>& datagrams, uint8_t type, int fmt = -1) {
  std::vector<T> found;
  for (const Bytes& datagram : datagrams) {
    for (const rtcp::CommonHeader& header : SubPackets(datagram)) {
      if (header.type() != type || (fmt >= 0 && header.fmt() != fmt)) continue;
      T packet;
      // A body that does not parse fails the test but is still added, so the number of results
      // follows the headers.
      EXPECT_TRUE(packet.Parse(header));
      found.push_back(packet);
    }
  }
  return found;
}

std::vector<rtcp::Nack> Nacks(const std::vector<Bytes>& d) {
  return All<rtcp::Nack>(d, rtcp::Rtpfb::kPacketType, rtcp::Nack::kFeedbackMessageType);
}
// PLI and FIR have the same packet type and differ only in the format, so each helper must pass
// its own.
std::vector<rtcp::Pli> Plis(const std::vector<Bytes>& d) {
  return All<rtcp::Pli>(d, rtcp::Psfb::kPacketType, rtcp::Pli::kFeedbackMessageType);
}
std::vector<rtcp::Fir> Firs(const std::vector<Bytes>& d) {
  return All<rtcp::Fir>(d, rtcp::Psfb::kPacketType, rtcp::Fir::kFeedbackMessageType);
}
std::vector<rtcp::SenderReport> Srs(const std::vector<Bytes>& d) {
  return All<rtcp::SenderReport>(d, rtcp::SenderReport::kPacketType);
}
std::vector<rtcp::ReceiverReport> Rrs(const std::vector<Bytes>& d) {
  return All<rtcp::ReceiverReport>(d, rtcp::ReceiverReport::kPacketType);
}
std::vector<rtcp::Bye> Byes(const std::vector<Bytes>& d) { return All<rtcp::Bye>(d, rtcp::Bye::kPacketType); }

// A receiver report from `reporter` with one block about `source`.
Bytes ReceiverReportFrom(uint32_t reporter, uint32_t source, uint32_t extended_high_seq_num, uint32_t last_sr = 0,
                         uint32_t delay_since_last_sr = 0) {
  // With last_sr left at 0 the block says that the reporter has no SR from us. Such a report
  // counts as a sign of life and carries a sequence number, but yields no RTT.
  rtcp::ReceiverReport rr;
  rr.sender_ssrc = reporter;
  rtcp::ReportBlock block;
  block.source_ssrc = source;
  block.extended_high_seq_num = extended_high_seq_num;
  block.last_sr = last_sr;
  block.delay_since_last_sr = delay_since_last_sr;
  rr.AddReportBlock(block);
  Bytes out;
  rr.Build(&out);
  return out;
}

// The middle 32 bits of the NTP time: the low 16 bits of the seconds and the high 16 of the
// fraction, in units of 1/65536 s. This is the form in which a report block echoes an SR.
uint32_t CompactNtpOf(const rtcp::SenderReport& sr) { return rtcp::CompactNtp(sr.ntp_seconds, sr.ntp_fractions); }

class RtpRtcpImplTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test; each call replaces the module. Anything a test puts into
  // rtt_stats_ must be set afterwards, since it is reset here. Without RTT statistics the module
  // has no processed RTT to take.
  void Create(bool audio, bool with_rtt_stats = false) {
    RtpRtcp::Configuration configuration;
    configuration.audio = audio;
    configuration.clock = &clock_;
    configuration.rtt_stats = with_rtt_stats ? &rtt_stats_ : nullptr;
    module_ = std::make_unique<ModuleRtpRtcpImpl>(configuration);
    module_->SetTransport(&transport_);
    module_->SetRTCPStatus(kRtcpCompound);
    // This also marks the SSRC as set from outside, and such an SSRC is kept on a collision. The
    // collision test therefore builds its own module.
    module_->SetSSRC(kLocalSsrc);
    // Drops whatever was sent during setup or by the module just replaced. Assigning to the same
    // object keeps the address that the new module was given.
    transport_ = CapturingTransport();
    rtt_stats_ = FakeRttStats();
  }

  // Process as the process thread would, every 5 ms for duration_ms.
  void Run(int64_t duration_ms) {
    // The clock moves before each Process, so the last call happens at the end of the period. A
    // duration that is no multiple of 5 is rounded up: 12 ms gives three steps, 15 ms.
    for (int64_t t = 0; t < duration_ms; t += ModuleRtpRtcpImpl::kMaxIdleTimeProcessMs) {
      clock_.AdvanceTimeMilliseconds(ModuleRtpRtcpImpl::kMaxIdleTimeProcessMs);
      module_->Process();
    }
  }

  SimulatedClock clock_{kStartUs};
  CapturingTransport transport_;
  FakeRttStats rtt_stats_;
  // Declared last so that it is destroyed first, while the clock, transport and statistics it
  // points to still exist.
  std::unique_ptr<ModuleRtpRtcpImpl> module_;
};

// ------------------------------------------------------------------ SendNACK

struct NackStep {
  // Counted from the step before, not from the start of the case. The clock jumps without a
  // Process call.
  int64_t advance_ms;
  uint32_t remote_ssrc;
  std::vector<uint16_t> list;
  std::vector<uint16_t> expected_sent;  // empty: nothing goes out
};

// The steps of a case share one module, so each one builds on the last number and full-list time
// left by those before it.
struct NackCase {
  const char* name;
  int64_t rtt_ms;  // processed RTT; 0: none known
  std::vector<NackStep> steps;
};

// Numbers wrap as sequence numbers do: Range(65535, 2) gives 65535 and 0.
std::vector<uint16_t> Range(uint16_t first, size_t count) {
  std::vector<uint16_t> numbers(count);
  for (size_t i = 0; i < count; ++i) numbers[i] = static_cast<uint16_t>(first + i);
  return numbers;
}

// The wait must be exceeded, not just reached. With an RTT of 40 ms it is 5 + 60 = 65 ms: a list
// 65 ms after the full one is held back, at 66 ms it goes out. With 200 ms it is 305 ms, and the
// steps fall at 101 and 306. An unknown RTT gives 100 ms, tested at 100 and 101.
TEST_F(RtpRtcpImplTest, SendNackSendsTheWholeListOnlyAfterTheWaitAndOtherwiseOnlyNewNumbers) {
  const std::vector<uint16_t> l3 = {10, 11, 12};
  const std::vector<uint16_t> l5 = {10, 11, 12, 13, 14};
  // In the 300-number case the first call ends at 1252. One millisecond later that number is found
  // in the list, and the 47 after it, 1253 to 1299, go out as new. In the last case B starts at 1
  // ms without disturbing A, whose repeat at 2 ms is still held back.
  const NackCase cases[] = {
      {"a first list goes out whole; the same list again is held back",
       0,
       {{0, kRemoteSsrcA, l3, l3}, {10, kRemoteSsrcA, l3, {}}}},
      {"within the wait only the numbers after the last one sent",
       0,
       {{0, kRemoteSsrcA, l3, l3}, {20, kRemoteSsrcA, l5, {13, 14}}}},
      {"within the wait a list without the last number sent goes whole",
       0,
       {{0, kRemoteSsrcA, l3, l3}, {20, kRemoteSsrcA, {20, 21}, {20, 21}}}},
      {"RTT unknown: the whole list again only after more than 100 ms",
       0,
       {{0, kRemoteSsrcA, l3, l3}, {100, kRemoteSsrcA, l3, {}}, {1, kRemoteSsrcA, l3, l3}}},
      {"RTT 40 ms: the whole list again after more than 5 + 60 ms",
       40,
       {{0, kRemoteSsrcA, l3, l3}, {65, kRemoteSsrcA, l3, {}}, {1, kRemoteSsrcA, l3, l3}}},
      {"RTT 200 ms: a list after 100 ms is still held back",
       200,
       {{0, kRemoteSsrcA, l3, l3}, {101, kRemoteSsrcA, l3, {}}, {205, kRemoteSsrcA, l3, l3}}},
      {"at most 253 numbers per call; the rest follow as new numbers",
       0,
       {{0, kRemoteSsrcA, Range(1000, 300), Range(1000, 253)},
        {1, kRemoteSsrcA, Range(1000, 300), Range(1253, 47)}}},
      {"another remote SSRC has its own last number and full-list time",
       0,
       {{0, kRemoteSsrcA, l3, l3}, {1, kRemoteSsrcB, l3, l3}, {1, kRemoteSsrcA, l3, {}}, {1, kRemoteSsrcB, l5, {13, 14}}}},
  };
  for (const NackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Create(false, true);
    // Has to follow Create, which resets the statistics, and come before Run, in which the module
    // reads the value in its once-a-second RTT round.
    rtt_stats_.processed_rtt_ms = c.rtt_ms;
    Run(ModuleRtpRtcpImpl::kRttProcessIntervalMs);  // the module takes the processed RTT
    ASSERT_EQ(c.rtt_ms, module_->rtt_ms());
    for (const NackStep& step : c.steps) {
      clock_.AdvanceTimeMilliseconds(step.advance_ms);
      transport_.rtcp.clear();
      const int32_t result =
          module_->SendNACK(step.remote_ssrc, step.list.data(), static_cast<uint16_t>(step.list.size()));
      // Holding a list back is no error: the call returns 0 whether or not a NACK leaves.
      EXPECT_EQ(0, result);
      const std::vector<rtcp::Nack> nacks = Nacks(transport_.rtcp);
      if (step.expected_sent.empty()) {
        EXPECT_TRUE(nacks.empty());
        continue;
      }
      // One packet per call, even for the full 253 numbers. The assertion also protects the
      // indexing below.
      ASSERT_EQ(1u, nacks.size());
      EXPECT_EQ(step.remote_ssrc, nacks[0].media_ssrc);
      EXPECT_EQ(kLocalSsrc, nacks[0].sender_ssrc);
      EXPECT_EQ(step.expected_sent, nacks[0].packet_ids);
    }
  }
}

// Without a processed RTT the wait follows the RTCP receiver's average RTT
// for the remote SSRC it tracks, whichever SSRC the NACK goes to.
TEST_F(RtpRtcpImplTest, SendNackWaitFollowsTheReceiversRttForTheTrackedRemoteSsrc) {
  // Created without RTT statistics, so the wait has to fall back on the RTT that the RTCP receiver
  // measures.
  Create(false);
  module_->SetSendingStatus(true);
  module_->SetRemoteSSRC(kRemoteSsrcA);
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpSr));
  const std::vector<rtcp::SenderReport> srs = Srs(transport_.rtcp);
  ASSERT_EQ(1u, srs.size());
  clock_.AdvanceTimeMilliseconds(200);  // RTT 200 ms, answered at once
  const Bytes rr = ReceiverReportFrom(kRemoteSsrcA, kLocalSsrc, 1, CompactNtpOf(srs[0]), 0);
  ASSERT_EQ(0, module_->IncomingRtcpPacket(rr.data(), rr.size()));
  int64_t avg_rtt = 0;
  ASSERT_EQ(0, module_->RTT(kRemoteSsrcA, nullptr, &avg_rtt, nullptr, nullptr));
  // 200 ms is 13107.2 units of 1/65536 s and so cannot be held exactly in compact NTP, hence the
  // margin of 1 ms.
  ASSERT_NEAR(200, avg_rtt, 1);

  const std::vector<uint16_t> list = {7, 8};
  transport_.rtcp.clear();
  ASSERT_EQ(0, module_->SendNACK(kRemoteSsrcB, list.data(), 2));
  clock_.AdvanceTimeMilliseconds(150);  // past 100 ms, within 5 + 300 ms
  ASSERT_EQ(0, module_->SendNACK(kRemoteSsrcB, list.data(), 2));
  clock_.AdvanceTimeMilliseconds(160);
  ASSERT_EQ(0, module_->SendNACK(kRemoteSsrcB, list.data(), 2));
  // The calls at 0 and 310 ms send, the one at 150 ms falls within the wait of 305 ms. Had the
  // module used 100 ms because no RTT is known for B, all three would have gone out: the third
  // comes 160 ms after the second.
  const std::vector<rtcp::Nack> nacks = Nacks(transport_.rtcp);
  ASSERT_EQ(2u, nacks.size());
  for (const rtcp::Nack& nack : nacks) EXPECT_EQ(kRemoteSsrcB, nack.media_ssrc);
}

// SetRemoteSSRC is never called here, so the media SSRC in each NACK can come only from the
// argument of its call.
TEST_F(RtpRtcpImplTest, TwoReceiveChannelsNackEachTheirOwnMediaSsrc) {
  Create(true);
  const std::vector<uint16_t> a = {100, 101};
  const std::vector<uint16_t> b = {500};
  ASSERT_EQ(0, module_->SendNACK(kRemoteSsrcA, a.data(), 2));
  ASSERT_EQ(0, module_->SendNACK(kRemoteSsrcB, b.data(), 1));
  module_->SendNack(kRemoteSsrcB, {600, 601});
  const std::vector<rtcp::Nack> nacks = Nacks(transport_.rtcp);
  ASSERT_EQ(3u, nacks.size());
  EXPECT_EQ(kRemoteSsrcA, nacks[0].media_ssrc);
  EXPECT_EQ(a, nacks[0].packet_ids);
  EXPECT_EQ(kRemoteSsrcB, nacks[1].media_ssrc);
  EXPECT_EQ(b, nacks[1].packet_ids);
  EXPECT_EQ(kRemoteSsrcB, nacks[2].media_ssrc);
  EXPECT_EQ((std::vector<uint16_t>{600, 601}), nacks[2].packet_ids);
}

// The vector form keeps no list back: the clock stands still between the calls, and both must go
// out whole. 300 numbers may need more than one packet, so the numbers are joined across packets
// and the test does not depend on where the split falls.
TEST_F(RtpRtcpImplTest, SendNackOfAVectorSendsEveryNumberEveryTime) {
  Create(false);
  const std::vector<uint16_t> numbers = Range(40000, 300);
  module_->SendNack(kRemoteSsrcA, numbers);
  module_->SendNack(kRemoteSsrcA, numbers);
  std::vector<uint16_t> sent;
  for (const rtcp::Nack& nack : Nacks(transport_.rtcp)) {
    EXPECT_EQ(kRemoteSsrcA, nack.media_ssrc);
    sent.insert(sent.end(), nack.packet_ids.begin(), nack.packet_ids.end());
  }
  std::vector<uint16_t> expected = numbers;
  // Copies from numbers and not from expected itself, since inserting a vector's own range into it
  // is undefined.
  expected.insert(expected.end(), numbers.begin(), numbers.end());
  EXPECT_EQ(expected, sent);
}

// -------------------------------------------------------- key-frame requests

TEST_F(RtpRtcpImplTest, KeyFrameRequestSendsPliOrFirToTheRemoteSsrc) {
  struct Case {
    const char* name;
    int method;
    int32_t result;
    size_t plis;
    size_t firs;
  };
  const Case cases[] = {
      {"PLI: two PLIs, no line", kKeyFrameReqPliRtcp, 0, 2, 0},
      {"FIR: two FIRs, the line once per request", kKeyFrameReqFirRtcp, 0, 0, 2},
      {"another method: -1, nothing sent", 2, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create(false);
    test::LogCapture log;
    // The method 2 is accepted here with 0 as well; the refusal comes only when a key frame is
    // requested.
    ASSERT_EQ(0, module_->SetKeyFrameRequestMethod(static_cast<KeyFrameRequestMethod>(c.method)));
    EXPECT_EQ(c.result, module_->RequestKeyFrame(kRemoteSsrcA));
    EXPECT_EQ(c.result, module_->RequestKeyFrame(kRemoteSsrcA));

    const std::vector<rtcp::Pli> plis = Plis(transport_.rtcp);
    const std::vector<rtcp::Fir> firs = Firs(transport_.rtcp);
    EXPECT_EQ(c.plis, plis.size());
    EXPECT_EQ(c.firs, firs.size());
    for (const rtcp::Pli& pli : plis) EXPECT_EQ(kRemoteSsrcA, pli.media_ssrc);
    // A FIR names its target in the request entry and not in the media SSRC field of the header,
    // so that entry is what counts.
    for (const rtcp::Fir& fir : firs) {
      ASSERT_EQ(1u, fir.requests.size());
      EXPECT_EQ(kRemoteSsrcA, fir.requests[0].ssrc);
    }
    if (c.result != 0) {
      // A refused request sends no RTCP at all, not even a report without the feedback.
      EXPECT_TRUE(transport_.rtcp.empty());
    }

    EXPECT_EQ(c.firs, log.Count(kFirLine));
    if (c.firs > 0) {
      const std::string expected = std::string(kFirLine) + " l_SSRC:" + std::to_string(kLocalSsrc) +
                                   ", r_SSRC:" + std::to_string(kRemoteSsrcA) + "===";
      const std::vector<std::string> messages = log.messages();
      EXPECT_EQ(c.firs, static_cast<size_t>(std::count(messages.begin(), messages.end(), expected)));
      for (const test::CapturedLine& line : log.lines()) {
        if (line.message == expected) {
          EXPECT_EQ(LS_INFO, line.severity);
        }
      }
    }
  }
}

// ------------------------------------------------- receiver-report time-outs

struct RrCase {
  const char* name;
  bool audio;
  // Growing reports carry 1, 2, 3 and so on; stuck ones repeat 1.
  int reports;            // 0 none, 1 growing, 2 stuck
  // Inclusive: with 10000 the last report arrives at exactly 10 s, so its time-out falls just
  // after 15 s.
  int64_t reports_until_ms;  // after this no more reports
  // Warnings expected when each window ends, counted from the start of sending.
  std::vector<std::pair<int64_t, std::pair<size_t, size_t>>> checks;
};

// A stuck number is first seen at 1 s, which counts as growth, so the growth warning comes just
// after 6 s, between the checks at 5900 and 6100. When reports stop altogether the number stops
// growing too, but only the missing-report warning is expected.
TEST_F(RtpRtcpImplTest, SendingModuleWarnsAfterFiveSecondsWithoutReceiverReports) {
  const RrCase cases[] = {
      {"video, no report: nothing after 1 s or at 5 s, one warning just after 5 s and no repeat",
       false,
       0,
       0,
       {{1000, {0, 0}}, {5000, {0, 0}}, {5010, {1, 0}}, {20000, {1, 0}}}},
      {"audio, no report: the same 5 s", true, 0, 0, {{4990, {0, 0}}, {5010, {1, 0}}, {12000, {1, 0}}}},
      {"reports every second with growing numbers: no warning", false, 1, 30000, {{30000, {0, 0}}}},
      {"reports stop at 10 s: the warning 5 s after the last one",
       false,
       1,
       10000,
       {{14900, {0, 0}}, {15100, {1, 0}}, {30000, {1, 0}}}},
      {"reports whose number stays: the growth warning 5 s after the first",
       false,
       2,
       30000,
       {{5900, {0, 0}}, {6100, {0, 1}}, {30000, {0, 1}}}},
  };
  for (const RrCase& c : cases) {
    SCOPED_TRACE(c.name);
    Create(c.audio);
    test::LogCapture log;
    // Both time-outs count from here, which is why elapsed starts at 0 on the next line.
    module_->SetSendingStatus(true);
    int64_t elapsed = 0;
    uint32_t number = 1;
    for (const auto& [at_ms, warnings] : c.checks) {
      // Continues from the previous check, so the check times of a case must ascend. The log
      // counts add up as well: the same pair at a later time means that no warning was repeated.
      while (elapsed < at_ms) {
        clock_.AdvanceTimeMilliseconds(ModuleRtpRtcpImpl::kMaxIdleTimeProcessMs);
        elapsed += ModuleRtpRtcpImpl::kMaxIdleTimeProcessMs;
        // A report is delivered before the Process call of the same step, so that call already
        // sees it.
        if (c.reports != 0 && elapsed % 1000 == 0 && elapsed <= c.reports_until_ms) {
          const Bytes rr = ReceiverReportFrom(kRemoteSsrcA, kLocalSsrc, c.reports == 1 ? number++ : number);
          ASSERT_EQ(0, module_->IncomingRtcpPacket(rr.data(), rr.size()));
        }
        module_->Process();
      }
      SCOPED_TRACE(at_ms);
      EXPECT_EQ(warnings.first, log.Count(kNoRrWarning));
      EXPECT_EQ(warnings.second, log.Count(kNoIncreaseWarning));
    }
    for (const test::CapturedLine& line : log.lines()) {
      if (line.message == kNoRrWarning || line.message == kNoIncreaseWarning) {
        EXPECT_EQ(LS_WARNING, line.severity);
      }
    }
  }
}

TEST_F(RtpRtcpImplTest, NotSendingModuleDoesNotWarn) {
  Create(false);
  test::LogCapture log;
  // Four times the time-out, with no report at all.
  Run(20000);
  EXPECT_EQ(0u, log.Count("Timeout:"));
}

// ---------------------------------------------------------------- RTT rounds

TEST_F(RtpRtcpImplTest, ProcessReportsTheLargestRttOfTheLastRoundAndTakesTheProcessedOne) {
  Create(false, true);
  module_->SetSendingStatus(true);
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpSr));
  const uint32_t sr = CompactNtpOf(Srs(transport_.rtcp).at(0));
  clock_.AdvanceTimeMilliseconds(30);
  const Bytes from_a = ReceiverReportFrom(kRemoteSsrcA, kLocalSsrc, 1, sr, 0);
  ASSERT_EQ(0, module_->IncomingRtcpPacket(from_a.data(), from_a.size()));
  clock_.AdvanceTimeMilliseconds(20);
  const Bytes from_b = ReceiverReportFrom(kRemoteSsrcB, kLocalSsrc, 1, sr, 0);
  ASSERT_EQ(0, module_->IncomingRtcpPacket(from_b.data(), from_b.size()));
  // Differs from both measured values, 30 ms for A and 50 ms for B, so the checks below show that
  // 50 is reported to the statistics while rtt_ms() holds what they return.
  rtt_stats_.processed_rtt_ms = 45;
  Run(ModuleRtpRtcpImpl::kRttProcessIntervalMs);
  ASSERT_EQ(1u, rtt_stats_.updates.size());
  EXPECT_NEAR(50, rtt_stats_.updates[0], 1);
  EXPECT_EQ(45, module_->rtt_ms());
  // No new report in the next round: no update.
  Run(ModuleRtpRtcpImpl::kRttProcessIntervalMs);
  EXPECT_EQ(1u, rtt_stats_.updates.size());
}

// A report block gives an RTT only when its LSR names an SR we sent.
TEST_F(RtpRtcpImplTest, RttComesOnlyFromBlocksThatEchoOneOfOurSenderReports) {
  Create(false);
  module_->SetSendingStatus(true);
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpSr));
  const uint32_t ours = CompactNtpOf(Srs(transport_.rtcp).at(0));
  clock_.AdvanceTimeMilliseconds(60);
  // 0x10000 is one second in compact NTP, so this names an SR that was never sent. The report is
  // accepted with 0, but no RTT comes of it.
  const Bytes foreign = ReceiverReportFrom(kRemoteSsrcA, kLocalSsrc, 1, ours + 0x10000, 0);
  ASSERT_EQ(0, module_->IncomingRtcpPacket(foreign.data(), foreign.size()));
  EXPECT_EQ(-1, module_->RTT(kRemoteSsrcA, nullptr, nullptr, nullptr, nullptr));
  const Bytes echo = ReceiverReportFrom(kRemoteSsrcA, kLocalSsrc, 2, ours, 0);
  ASSERT_EQ(0, module_->IncomingRtcpPacket(echo.data(), echo.size()));
  int64_t rtt = 0;
  ASSERT_EQ(0, module_->RTT(kRemoteSsrcA, &rtt, nullptr, nullptr, nullptr));
  EXPECT_NEAR(60, rtt, 1);
}

// ----------------------------------------------------- statistics and lists

TEST_F(RtpRtcpImplTest, ReceiveStatisticsAreTakenOnlyWhenNoneIsSet) {
  Create(false);
  std::unique_ptr<ReceiveStatistics> first = ReceiveStatistics::Create(&clock_);
  std::unique_ptr<ReceiveStatistics> second = ReceiveStatistics::Create(&clock_);
  RTPHeader header;
  header.ssrc = kRemoteSsrcA;
  header.sequenceNumber = 1;
  header.headerLength = 12;
  header.payload_type_frequency = 90000;
  // Gives only the first statistics a source, so the single block in the report below shows which
  // of the two is in use.
  first->IncomingPacket(header, 100, false);

  EXPECT_TRUE(module_->RegisterReceiveStatistics(first.get()));
  EXPECT_FALSE(module_->RegisterReceiveStatistics(second.get()));
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpRr));
  ASSERT_EQ(1u, Rrs(transport_.rtcp).size());
  ASSERT_EQ(1u, Rrs(transport_.rtcp)[0].report_blocks.size());  // the first source kept
  EXPECT_EQ(kRemoteSsrcA, Rrs(transport_.rtcp)[0].report_blocks[0].source_ssrc);

  EXPECT_TRUE(module_->DeregisterReceiveStatistics());
  transport_.rtcp.clear();
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpRr));
  EXPECT_TRUE(Rrs(transport_.rtcp).at(0).report_blocks.empty());
  EXPECT_TRUE(module_->RegisterReceiveStatistics(second.get()));
}

TEST_F(RtpRtcpImplTest, RtcpStatisticsCallbacksAreListedOnceInRegistrationOrder) {
  Create(false);
  CountingCallback a;
  CountingCallback b;
  module_->RegisterRtcpStatisticsCallback(&a);
  module_->RegisterRtcpStatisticsCallback(&b);
  // Registering again neither adds a second entry nor moves the first one to the end.
  // Deregistering a callback that is no longer listed has no effect.
  module_->RegisterRtcpStatisticsCallback(&a);
  EXPECT_EQ((std::vector<RtcpStatisticsCallback*>{&a, &b}), module_->GetRtcpStatisticsCallbacks());
  module_->DeregisterRtcpStatisticsCallback(&a);
  module_->DeregisterRtcpStatisticsCallback(&a);
  EXPECT_EQ((std::vector<RtcpStatisticsCallback*>{&b}), module_->GetRtcpStatisticsCallbacks());
}

// One module hears the SRs of all its receive channels; each block names the
// LSR of its own source.
TEST_F(RtpRtcpImplTest, EveryReportBlockCarriesTheLastSenderReportOfItsOwnSource) {
  Create(false);
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock_);
  ASSERT_TRUE(module_->RegisterReceiveStatistics(statistics.get()));
  // Only A is tracked as the remote SSRC; the SR from B must be remembered all the same.
  module_->SetRemoteSSRC(kRemoteSsrcA);
  std::vector<uint32_t> sent_compact;
  for (uint32_t source : {kRemoteSsrcA, kRemoteSsrcB}) {
    RTPHeader header;
    header.ssrc = source;
    header.sequenceNumber = 1;
    header.headerLength = 12;
    header.payload_type_frequency = 90000;
    // Makes the source known to the statistics, which is what gives it a block in the report.
    statistics->IncomingPacket(header, 100, false);
    rtcp::SenderReport sr;
    sr.sender_ssrc = source;
    clock_.CurrentNtp(sr.ntp_seconds, sr.ntp_fractions);
    // Different offsets keep the two LSR values apart. They also show that the delay is measured
    // from arrival on our clock: taken from the NTP time in the SR, it would be seconds off.
    sr.ntp_seconds += source == kRemoteSsrcA ? 11 : 22;  // their clocks differ from ours
    Bytes packet;
    sr.Build(&packet);
    ASSERT_EQ(0, module_->IncomingRtcpPacket(packet.data(), packet.size()));
    sent_compact.push_back(CompactNtpOf(sr));
    clock_.AdvanceTimeMilliseconds(250);
  }
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpRr));
  const std::vector<rtcp::ReceiverReport> rrs = Rrs(transport_.rtcp);
  ASSERT_EQ(1u, rrs.size());
  ASSERT_EQ(2u, rrs[0].report_blocks.size());
  // Finds the expected value by source, so the order of the blocks does not matter.
  for (const rtcp::ReportBlock& block : rrs[0].report_blocks) {
    const bool a = block.source_ssrc == kRemoteSsrcA;
    SCOPED_TRACE(a ? "A" : "B");
    EXPECT_EQ(sent_compact[a ? 0 : 1], block.last_sr);
    // 1/65536 s since that SR arrived: 500 ms for A, 250 ms for B.
    EXPECT_NEAR(a ? 32768 : 16384, block.delay_since_last_sr, 2);
  }
}

// --------------------------------------------------------- audio-only calls

TEST_F(RtpRtcpImplTest, RedundancyControlsRefuseAVideoModule) {
  struct Case {
    const char* name;
    bool audio;
    int32_t result;
  };
  const Case cases[] = {{"video module", false, -1}, {"audio module", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create(c.audio);
    EXPECT_EQ(c.result, module_->EnableAudioRetraRedPack(true));
    uint32_t target = 24000;
    EXPECT_EQ(c.result, module_->SetRedFractionLost(0, &target));
    EXPECT_EQ(24000u, target);  // loss 0 keeps the target, and a video module touches nothing
    // Unlike the two calls above, the reset succeeds on a video module too.
    EXPECT_EQ(0, module_->ResetRedStatus());
  }
}

// ------------------------------------------------------ reports and SSRCs

TEST_F(RtpRtcpImplTest, ReportRequestIsAnsweredWithASenderReport) {
  Create(false);
  // RTPFB 5 (RFC 6051): sender SSRC, then the media SSRC asked.
  const Bytes request = {0x85, 205, 0x00, 0x02, 0xA0, 0xA0, 0xA0, 0xA0, 0x10, 0x20, 0x30, 0x40};
  // 0x85 is version 2 with format 5, and a length of 2 means three 32-bit words, 12 bytes. Process
  // is never called, so the answer must go out from within this call.
  ASSERT_EQ(0, module_->IncomingRtcpPacket(request.data(), request.size()));
  const std::vector<rtcp::SenderReport> srs = Srs(transport_.rtcp);
  ASSERT_EQ(1u, srs.size());
  EXPECT_EQ(kLocalSsrc, srs[0].sender_ssrc);
  EXPECT_TRUE(Nacks(transport_.rtcp).empty());
}

TEST_F(RtpRtcpImplTest, RemoteSsrcEqualToOursMovesUsToANewSsrcOnceWithABye) {
  struct Case {
    const char* name;
    bool forced;
    RTCPMethod method;
    bool new_ssrc;
    bool bye;
  };
  const Case cases[] = {
      {"collision with RTCP on: BYE from the old SSRC, a new SSRC", false, kRtcpCompound, true, true},
      {"collision with RTCP off: a new SSRC, no BYE", false, kRtcpOff, true, false},
      {"an SSRC set from outside is kept", true, kRtcpCompound, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because Create would set the SSRC, while two of the cases need one that the
    // module chose itself.
    RtpRtcp::Configuration configuration;
    configuration.clock = &clock_;
    module_ = std::make_unique<ModuleRtpRtcpImpl>(configuration);
    module_->SetTransport(&transport_);
    module_->SetRTCPStatus(c.method);
    if (c.forced) module_->SetSSRC(kLocalSsrc);
    transport_.rtcp.clear();
    const uint32_t old_ssrc = module_->SSRC();

    module_->SetRemoteSSRC(old_ssrc);
    const uint32_t new_ssrc = module_->SSRC();
    EXPECT_EQ(c.new_ssrc, new_ssrc != old_ssrc);
    const std::vector<rtcp::Bye> byes = Byes(transport_.rtcp);
    ASSERT_EQ(c.bye ? 1u : 0u, byes.size());
    if (c.bye) {
      // The BYE must carry the SSRC being given up, so it has to be built before the switch.
      EXPECT_EQ(old_ssrc, byes[0].sender_ssrc);
    }

    // Handled once: a second collision changes nothing.
    transport_.rtcp.clear();
    // The remote now equals the new SSRC, but the module moves only once, so it keeps the SSRC and
    // sends no BYE.
    module_->SetRemoteSSRC(new_ssrc);
    EXPECT_EQ(new_ssrc, module_->SSRC());
    EXPECT_TRUE(Byes(transport_.rtcp).empty());
    if (c.method != kRtcpOff) {
      // Our reports now come from the new SSRC.
      ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpRr));
      EXPECT_EQ(new_ssrc, Rrs(transport_.rtcp).at(0).sender_ssrc);
    }
  }
}

TEST_F(RtpRtcpImplTest, TransportIsSharedByRtpAndRtcpAndCanBeDetached) {
  Create(true);
  CodecInst pcmu;
  pcmu.pltype = 0;
  std::snprintf(pcmu.plname, sizeof(pcmu.plname), "PCMU");
  pcmu.plfreq = 8000;
  pcmu.pacsize = 160;
  pcmu.channels = 1;
  pcmu.rate = 64000;
  // SendOutgoingData below names payload type 0, so that type has to be registered first.
  ASSERT_EQ(0, module_->RegisterSendPayload(pcmu));
  const uint8_t payload[160] = {};
  ASSERT_EQ(0, module_->SendOutgoingData(kAudioFrameSpeech, 0, 160, -1, payload, sizeof(payload), nullptr, nullptr));
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpReport));
  EXPECT_EQ(1u, transport_.rtp.size());
  EXPECT_EQ(1u, transport_.rtcp.size());

  CapturingTransport other;
  module_->SetTransport(&other);
  ASSERT_EQ(0, module_->SendOutgoingData(kAudioFrameSpeech, 0, 320, -1, payload, sizeof(payload), nullptr, nullptr));
  ASSERT_EQ(0, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpReport));
  EXPECT_EQ(1u, other.rtp.size());
  EXPECT_EQ(1u, other.rtcp.size());

  module_->SetTransport(nullptr);
  // The result is left unchecked; what matters is that neither earlier transport receives the
  // packet. For RTCP the missing transport shows as -1.
  module_->SendOutgoingData(kAudioFrameSpeech, 0, 480, -1, payload, sizeof(payload), nullptr, nullptr);
  EXPECT_EQ(-1, module_->SendRTCP(kRtcpNoMediaSsrc, kRtcpReport));
  EXPECT_EQ(1u, other.rtp.size());
  EXPECT_EQ(1u, other.rtcp.size());
  EXPECT_EQ(1u, transport_.rtp.size());
}

TEST_F(RtpRtcpImplTest, SendChannelCountersReachTheirCallbackWhenTheyChange) {
  struct Counters : StreamDataCountersCallback {
    void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override {
      updates.emplace_back(ssrc, counters.transmitted.packets);
    }
    std::vector<std::pair<uint32_t, uint32_t>> updates;
  } callback;
  Create(true);
  module_->RegisterSendChannelRtpStatisticsCallback(&callback);
  EXPECT_EQ(&callback, module_->GetSendChannelRtpStatisticsCallback());
  CodecInst pcmu;
  pcmu.pltype = 0;
  std::snprintf(pcmu.plname, sizeof(pcmu.plname), "PCMU");
  pcmu.plfreq = 8000;
  pcmu.channels = 1;
  ASSERT_EQ(0, module_->RegisterSendPayload(pcmu));
  const uint8_t payload[160] = {};
  ASSERT_EQ(0, module_->SendOutgoingData(kAudioFrameSpeech, 0, 0, -1, payload, sizeof(payload), nullptr, nullptr));
  ASSERT_EQ(0, module_->SendOutgoingData(kAudioFrameSpeech, 0, 160, -1, payload, sizeof(payload), nullptr, nullptr));
  Run(100);
  // Both packets go out before the first Process, so one update carries the total of 2. The
  // remaining Process calls in the 100 ms find no change and stay silent.
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{kLocalSsrc, 2}}), callback.updates);
  // Null removes the callback. The third packet changes the counters again, yet the list must stay
  // at one update.
  module_->RegisterSendChannelRtpStatisticsCallback(nullptr);
  ASSERT_EQ(0, module_->SendOutgoingData(kAudioFrameSpeech, 0, 320, -1, payload, sizeof(payload), nullptr, nullptr));
  Run(100);
  EXPECT_EQ(1u, callback.updates.size());
}

}  // namespace
}  // namespace vesmo
