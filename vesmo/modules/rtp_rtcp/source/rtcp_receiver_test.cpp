/*
 * Feeds an RTCPReceiver with compound packets built in memory and checks three outlets: its return
 * values, its query methods and the calls it makes to its owner and observers. Small helpers make
 * the packets, Compound joins them, and the fixture's Receive hands the bytes to the receiver. The
 * fakes record what they are told, and the owner fake also answers whether a timestamp was sent,
 * so that timestamp has to be in its set before the packet naming it arrives. RTTs, arrival times
 * and time-outs come from one simulated clock, so a test first sets the state, then advances the
 * clock, then receives or asks.
 */
#include "vesmo/modules/rtp_rtcp/source/rtcp_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// The fixture registers the first two as our own streams and the third as the remote peer.
// kOtherSsrc is left unregistered, so it can stand both for a stream that is not ours and for a
// second reporter.
constexpr uint32_t kLocalSsrc = 0x11111111;
constexpr uint32_t kRtxSsrc = 0x22222222;
constexpr uint32_t kRemoteSsrc = 0x33333333;
constexpr uint32_t kOtherSsrc = 0x44444444;
// Not on a millisecond boundary, so NTP fractions are not round.
constexpr int64_t kStartUs = 1'700'000'000'123'457;

template <typename... Packets>
Bytes Compound(const Packets&... packets) {
  // The fold over the comma operator runs left to right, so the packets lie in the buffer in
  // argument order. Tests depend on that order, for example when two NACKs in one compound have to
  // come out as one ordered list.
  Bytes out;
  (packets.Build(&out), ...);
  return out;
}

// The defaults give a block with LSR 0, which yields no RTT. Tests that need one pass the value
// from SendOurSr as last_sr; loss, jitter and sequence fields are set by the caller afterwards.
rtcp::ReportBlock BlockAbout(uint32_t source_ssrc, uint32_t last_sr = 0, uint32_t delay_since_last_sr = 0) {
  rtcp::ReportBlock block;
  block.source_ssrc = source_ssrc;
  block.last_sr = last_sr;
  block.delay_since_last_sr = delay_since_last_sr;
  return block;
}

// Without blocks this is a bare report, used to lead a compound whose real subject is the feedback
// after it.
rtcp::ReceiverReport Rr(uint32_t sender, std::vector<rtcp::ReportBlock> blocks = {}) {
  rtcp::ReceiverReport rr;
  rr.sender_ssrc = sender;
  rr.report_blocks = std::move(blocks);
  return rr;
}

// The function shares its name with the packet type, which is why the type is written with rtcp::
// throughout.
rtcp::Pli Pli(uint32_t media_ssrc, uint32_t sender = kRemoteSsrc) {
  rtcp::Pli pli;
  pli.sender_ssrc = sender;
  pli.media_ssrc = media_ssrc;
  return pli;
}

// The ids go in as given, without sorting, so a list that crosses the wrap from 65535 to 0 must
// already be in sending order.
rtcp::Nack Nack(uint32_t media_ssrc, std::vector<uint16_t> ids) {
  rtcp::Nack nack;
  nack.sender_ssrc = kRemoteSsrc;
  nack.media_ssrc = media_ssrc;
  nack.packet_ids = std::move(ids);
  return nack;
}

// The stream a FIR addresses stands in its request entry, not in a media SSRC of the header. The
// sender is a parameter here because sequence numbers are judged per sender.
rtcp::Fir Fir(uint32_t sender, uint32_t target, uint8_t seq_nr) {
  rtcp::Fir fir;
  fir.sender_ssrc = sender;
  fir.requests.push_back({target, seq_nr});
  return fir;
}

// A delay in ms in the 1/65536 s units of DLSR and DLRR, exact for
// multiples of 125 ms.
uint32_t DelayUnits(int64_t ms) { return static_cast<uint32_t>(ms * 65536 / 1000); }

// Plays the module that owns the receiver. The two sets decide which echoed timestamps count as
// ours, so a test can make an RTT impossible simply by leaving a value out.
class FakeOwner : public RtcpReceiverOwner {
 public:
  void OnReceivedNack(const std::vector<uint16_t>& sequence_numbers) override { nacks.push_back(sequence_numbers); }
  void OnRequestSendReport() override { ++report_requests; }
  bool SentSenderReport(uint32_t compact_ntp) const override {
    // Calling an empty std::function throws, hence the check; most tests leave the hook unset.
    if (on_lookup) on_lookup();
    return sent_reports.count(compact_ntp) > 0;
  }
  bool SentReceiverReferenceTime(uint32_t compact_ntp) const override {
    return sent_reference_times.count(compact_ntp) > 0;
  }

  std::vector<std::vector<uint16_t>> nacks;
  int report_requests = 0;
  std::set<uint32_t> sent_reports;
  std::set<uint32_t> sent_reference_times;
  // Runs inside SentSenderReport before the set is searched, which lets a test act at the very
  // moment the receiver asks its owner.
  std::function<void()> on_lookup;
};

// Records requests in order of arrival, so tests can compare whole vectors and thereby also catch
// a surplus call.
class FakeIntraFrameObserver : public RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override {
    if (on_request) on_request();
    requests.push_back(ssrc);
  }
  void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override { slis.emplace_back(ssrc, picture_id); }
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) override {
    ssrc_changes.emplace_back(old_ssrc, new_ssrc);
  }

  std::vector<uint32_t> requests;
  std::vector<std::pair<uint32_t, uint8_t>> slis;
  std::vector<std::pair<uint32_t, uint32_t>> ssrc_changes;
  // Called before the request is recorded, so a recorded request also shows that the hook has
  // returned.
  std::function<void()> on_request;
};

class FakeBandwidthObserver : public RtcpBandwidthObserver {
 public:
  // Holds a copy of the block list, so a test can inspect it after the callback has returned. An
  // rtt_ms of 0 is what the tests expect when no RTT could be measured.
  struct Report {
    ReportBlockList blocks;
    int64_t rtt_ms;
    int64_t now_ms;
  };
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override { bitrates.push_back(bitrate_bps); }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, int64_t rtt_ms, int64_t now_ms) override {
    reports.push_back({blocks, rtt_ms, now_ms});
  }

  std::vector<uint32_t> bitrates;
  std::vector<Report> reports;
};

// Keeps just the newest counter of each SSRC, which is enough because the counts accumulate in the
// receiver. The number of updates is kept apart so that a test can assert that none came.
class FakeCounterObserver : public RtcpPacketTypeCounterObserver {
 public:
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) override {
    last[ssrc] = counter;
    ++updates;
  }
  std::map<uint32_t, RtcpPacketTypeCounter> last;
  int updates = 0;
};

class FakeStatisticsCallback : public RtcpStatisticsCallback {
 public:
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override {
    statistics_.emplace_back(ssrc, statistics);
  }
  // The name is copied into a std::string, so the record does not depend on the pointer after the
  // call.
  void CNameChanged(const char* cname, uint32_t ssrc) override { cnames.emplace_back(ssrc, cname); }

  std::vector<std::pair<uint32_t, RtcpStatistics>> statistics_;
  std::vector<std::pair<uint32_t, std::string>> cnames;
};

// Wires one receiver to the fakes and the clock. A fresh fixture is built for each test, so
// recorded calls and stored reports do not carry over.
class RtcpReceiverTest : public ::testing::Test {
 protected:
  explicit RtcpReceiverTest(bool receiver_only = false)
      : receiver_(&clock_, receiver_only, &counters_, &bandwidth_, &intra_frame_, &owner_) {
    // This first call already reports a change from SSRC 0 to kLocalSsrc to the intra-frame
    // observer, so ssrc_changes is not empty when a test body starts.
    receiver_.SetSsrcs(kLocalSsrc, {kRtxSsrc});
    receiver_.SetRemoteSSRC(kRemoteSsrc);
  }

  // The result tells whether the walk got through the whole compound, not whether each packet in
  // it was used: feedback for a foreign stream still gives true.
  bool Receive(const Bytes& packet) { return receiver_.IncomingPacket(packet.data(), packet.size()); }

  // The compact NTP time an SR of ours sent now carries, known to the owner.
  uint32_t SendOurSr() {
    uint32_t secs = 0;
    uint32_t frac = 0;
    clock_.CurrentNtp(secs, frac);
    // The compact form is the middle 32 bits of the 64-bit NTP time: the low half of the seconds
    // and the high half of the fraction. Seconds 0xE2345678 with fraction 0x9ABCDEF0 become
    // 0x56789ABC.
    const uint32_t lsr = rtcp::CompactNtp(secs, frac);
    owner_.sent_reports.insert(lsr);
    return lsr;
  }

  // Our SR reaches the peer after forward_ms, waits hold_ms there and the
  // peer's RR about it comes back after back_ms.
  void RoundTripOfReport(int64_t forward_ms, int64_t hold_ms, int64_t back_ms) {
    // The timestamp has to be taken before the clock moves, since the receiver measures from it to
    // the arrival of the RR. With 50, 1250 and 50 ms the clock advances 1350 ms, the block
    // declares 1250 ms as 81920 units, and 100 ms remain.
    const uint32_t lsr = SendOurSr();
    clock_.AdvanceTimeMilliseconds(forward_ms + hold_ms + back_ms);
    // A fatal assertion leaves this helper alone and not the calling test, which is why callers
    // still check the RTT themselves.
    ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {BlockAbout(kLocalSsrc, lsr, DelayUnits(hold_ms))}))));
  }

  // The receiver is given the addresses of the members above it. Members are constructed in
  // declaration order and destroyed in reverse, so receiver_ has to stay last to be outlived by
  // what it points to.
  SimulatedClock clock_{kStartUs};
  FakeCounterObserver counters_;
  FakeBandwidthObserver bandwidth_;
  FakeIntraFrameObserver intra_frame_;
  FakeOwner owner_;
  RTCPReceiver receiver_;
};

// --- RTT --------------------------------------------------------------------

struct RttCase {
  // Becomes the suffix of the test name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  bool extended_report;  // DLRR about our receiver reference time, else a report block
  int64_t forward_ms;
  int64_t hold_ms;
  int64_t back_ms;
};
// Found by googletest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const RttCase& c, std::ostream* os) { *os << c.name; }

class RtcpReceiverRttTest : public RtcpReceiverTest, public ::testing::WithParamInterface<RttCase> {};

// The same expectation is checked on two separate paths: a report block fills the per-reporter RTT
// and the bandwidth observer, while a DLRR fills a value that is fetched once. Each branch also
// checks that its measurement does not show up in the other path.
TEST_P(RtcpReceiverRttTest, IsTheRoundTripWithoutThePeersHoldTime) {
  const RttCase& c = GetParam();
  const int64_t expected = c.forward_ms + c.back_ms;
  if (!c.extended_report) {
    RoundTripOfReport(c.forward_ms, c.hold_ms, c.back_ms);
    int64_t last = 0;
    ASSERT_TRUE(receiver_.RTT(kRemoteSsrc, &last, nullptr, nullptr, nullptr));
    // The tolerance of 1 ms covers the rounding between NTP fractions, the 1/65536 s units and
    // whole milliseconds.
    EXPECT_NEAR(last, expected, 1);
    ASSERT_EQ(bandwidth_.reports.size(), 1u);
    EXPECT_NEAR(bandwidth_.reports[0].rtt_ms, expected, 1);
    int64_t xr_rtt = 0;
    EXPECT_FALSE(receiver_.GetAndResetXrRrRtt(&xr_rtt));
    return;
  }
  uint32_t secs = 0;
  uint32_t frac = 0;
  clock_.CurrentNtp(secs, frac);
  const uint32_t last_rr = rtcp::CompactNtp(secs, frac);
  // Stands for having sent a receiver reference time. It goes into its own set, apart from the
  // sender reports.
  owner_.sent_reference_times.insert(last_rr);
  clock_.AdvanceTimeMilliseconds(c.forward_ms + c.hold_ms + c.back_ms);
  rtcp::ExtendedReports xr;
  xr.sender_ssrc = kRemoteSsrc;
  xr.dlrr.push_back({kLocalSsrc, last_rr, DelayUnits(c.hold_ms)});
  ASSERT_TRUE(Receive(Compound(xr)));
  int64_t rtt = 0;
  ASSERT_TRUE(receiver_.GetAndResetXrRrRtt(&rtt));
  EXPECT_NEAR(rtt, expected, 1);
  // The first call above took the value, so this one must find nothing although no time has
  // passed.
  EXPECT_FALSE(receiver_.GetAndResetXrRrRtt(&rtt)) << "read once";
  EXPECT_FALSE(receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpReceiverRttTest,
    ::testing::Values(RttCase{"ReportBlock50MsEachWay", false, 50, 0, 50},
                      RttCase{"ReportBlock50MsEachWayHeld1250Ms", false, 50, 1250, 50},
                      RttCase{"ReportBlockUnevenWays", false, 10, 375, 90},
                      RttCase{"Dlrr50MsEachWay", true, 50, 0, 50},
                      RttCase{"Dlrr50MsEachWayHeld1250Ms", true, 50, 1250, 50},
                      RttCase{"DlrrUnevenWays", true, 90, 625, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The RTTs are ordered so that last, average, minimum and maximum all differ at the end: 100, 140,
// 60, 120 and 80 sum to 500, giving an average of 100 with 80 as the last. A mixed-up output
// parameter would therefore be noticed.
TEST_F(RtcpReceiverTest, RttQueryFollowsAChangingDelay) {
  int64_t last = 0, avg = 0, min = 0, max = 0;
  EXPECT_FALSE(receiver_.RTT(kRemoteSsrc, &last, &avg, &min, &max)) << "nothing reported yet";
  const int64_t one_way_ms[] = {50, 70, 30, 60, 40};  // RTTs 100, 140, 60, 120, 80
  for (int64_t ms : one_way_ms) {
    // The hold time of 250 ms is part of each trip and has to be subtracted, or each RTT would
    // come out 250 ms too long.
    RoundTripOfReport(ms, 250, ms);
    ASSERT_TRUE(receiver_.RTT(kRemoteSsrc, &last, &avg, &min, &max));
    EXPECT_NEAR(last, 2 * ms, 1);
  }
  EXPECT_NEAR(last, 80, 1);
  EXPECT_NEAR(avg, 100, 1);
  EXPECT_NEAR(min, 60, 1);
  EXPECT_NEAR(max, 140, 1);
  EXPECT_FALSE(receiver_.RTT(kOtherSsrc, &last, &avg, &min, &max)) << "per reporter";
}

// Report blocks that arrive but give no RTT.
struct NoRttCase {
  // Each case spoils one thing a report-block RTT needs: a nonzero LSR, an LSR the owner
  // recognises, or a block about one of our streams.
  const char* name;
  uint32_t source_ssrc;
  bool zero_lsr;
  bool lsr_known_to_owner;
};
void PrintTo(const NoRttCase& c, std::ostream* os) { *os << c.name; }

class RtcpReceiverNoRttTest : public RtcpReceiverTest, public ::testing::WithParamInterface<NoRttCase> {};

TEST_P(RtcpReceiverNoRttTest, GiveNone) {
  const NoRttCase& c = GetParam();
  const uint32_t lsr = SendOurSr();
  // Clearing comes after SendOurSr, so the block carries a plausible LSR that the owner no longer
  // confirms.
  if (!c.lsr_known_to_owner) owner_.sent_reports.clear();
  clock_.AdvanceTimeMilliseconds(100);
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {BlockAbout(c.source_ssrc, c.zero_lsr ? 0 : lsr)}))));
  EXPECT_FALSE(receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));
  // The observer is called even when the single block concerns a foreign stream; the missing
  // measurement shows as an RTT of 0.
  ASSERT_EQ(bandwidth_.reports.size(), 1u);
  EXPECT_EQ(bandwidth_.reports[0].rtt_ms, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtcpReceiverNoRttTest,
                         ::testing::Values(NoRttCase{"LsrZero", kLocalSsrc, true, true},
                                           NoRttCase{"LsrOfNoReportWeSent", kLocalSsrc, false, false},
                                           NoRttCase{"BlockAboutAStreamNotOurs", kOtherSsrc, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the same set-up with the receiver_only flag on, leaving SSRCs, fakes and clock unchanged.
class RtcpReceiverOnlyTest : public RtcpReceiverTest {
 protected:
  RtcpReceiverOnlyTest() : RtcpReceiverTest(/*receiver_only=*/true) {}
};

TEST_F(RtcpReceiverOnlyTest, TakesNoMediaFeedbackButItsDlrrRtt) {
  // The owner would confirm this LSR, so the missing RTT below can be put down to the
  // receiver_only flag alone.
  RoundTripOfReport(50, 0, 50);
  EXPECT_FALSE(receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr)) << "it sends no SR";
  rtcp::Remb remb;
  remb.sender_ssrc = kRemoteSsrc;
  remb.bitrate_bps = 300000;
  // Each feedback packet is well formed and the PLI, NACK and FIR name our main SSRC, so the
  // compound is accepted while nothing reaches the observers, the owner or the counters.
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc), Pli(kLocalSsrc), Nack(kLocalSsrc, {1}), Fir(kRemoteSsrc, kLocalSsrc, 1),
                               remb)));
  EXPECT_TRUE(intra_frame_.requests.empty());
  EXPECT_TRUE(owner_.nacks.empty());
  EXPECT_TRUE(bandwidth_.bitrates.empty());
  EXPECT_EQ(counters_.updates, 0);

  // A receiver measures its RTT with its receiver reference times.
  uint32_t secs = 0;
  uint32_t frac = 0;
  clock_.CurrentNtp(secs, frac);
  owner_.sent_reference_times.insert(rtcp::CompactNtp(secs, frac));
  clock_.AdvanceTimeMilliseconds(100);
  rtcp::ExtendedReports xr;
  xr.sender_ssrc = kRemoteSsrc;
  // secs and frac still hold the time from before the clock was advanced, so this echoes the
  // registered reference time. With a delay of 0 the whole 100 ms count as RTT.
  xr.dlrr.push_back({kLocalSsrc, rtcp::CompactNtp(secs, frac), 0});
  ASSERT_TRUE(Receive(Compound(xr)));
  int64_t rtt = 0;
  ASSERT_TRUE(receiver_.GetAndResetXrRrRtt(&rtt));
  EXPECT_NEAR(rtt, 100, 1);
}

// --- Feedback ---------------------------------------------------------------

struct AddressCase {
  const char* name;
  uint32_t media_ssrc;
  // Whether feedback naming media_ssrc has to be acted on; it selects which half of the test's
  // checks applies.
  bool ours;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class RtcpReceiverAddressTest : public RtcpReceiverTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(RtcpReceiverAddressTest, FeedbackIsTakenOnlyWhenItNamesTheStreamWeSend) {
  const AddressCase& c = GetParam();
  rtcp::Sli sli;
  sli.sender_ssrc = kRemoteSsrc;
  sli.media_ssrc = c.media_ssrc;
  // The 7 is the picture id, the one part of the item that reaches the observer and is checked
  // below.
  sli.items.push_back({0, 10, 7});
  Bytes packet = Compound(Rr(kRemoteSsrc), Pli(c.media_ssrc), Nack(c.media_ssrc, {5, 6}), sli);
  // A report request (RTPFB 5) is nothing but the feedback header.
  const Bytes sr_request = {0x85, 205, 0x00, 0x02, 0x33, 0x33, 0x33, 0x33,
                            static_cast<uint8_t>(c.media_ssrc >> 24), static_cast<uint8_t>(c.media_ssrc >> 16),
                            static_cast<uint8_t>(c.media_ssrc >> 8), static_cast<uint8_t>(c.media_ssrc)};
  // Appended by hand after the built packets. The shifts put the SSRC's highest byte first, which
  // is network byte order.
  packet.insert(packet.end(), sr_request.begin(), sr_request.end());
  ASSERT_TRUE(Receive(packet));

  // Foreign feedback is not an error: Receive returned true above, yet no callback and no counter
  // may have moved.
  if (!c.ours) {
    EXPECT_TRUE(intra_frame_.requests.empty());
    EXPECT_TRUE(intra_frame_.slis.empty());
    EXPECT_TRUE(owner_.nacks.empty());
    EXPECT_EQ(owner_.report_requests, 0);
    EXPECT_EQ(counters_.updates, 0);
    return;
  }
  // The observers hear of our main SSRC, whatever the packet named.
  EXPECT_EQ(intra_frame_.requests, std::vector<uint32_t>{kLocalSsrc});
  EXPECT_EQ(intra_frame_.slis, (std::vector<std::pair<uint32_t, uint8_t>>{{kLocalSsrc, 7}}));
  EXPECT_EQ(owner_.nacks, (std::vector<std::vector<uint16_t>>{{5, 6}}));
  EXPECT_EQ(owner_.report_requests, 1);
  // A single entry shows that the counts are filed under our main SSRC even when the packet named
  // no particular source.
  ASSERT_EQ(counters_.last.size(), 1u);
  const RtcpPacketTypeCounter& counter = counters_.last.at(kLocalSsrc);
  EXPECT_EQ(counter.pli_packets, 1u);
  EXPECT_EQ(counter.nack_packets, 1u);
  // Counts sequence numbers, not packets: the one NACK asked for 5 and 6.
  EXPECT_EQ(counter.nack_requests, 2u);
  // Equality holds because the simulated clock has not moved since the packet was received.
  EXPECT_EQ(counter.first_packet_time_ms, clock_.TimeInMilliseconds());
}

// Our RTX SSRC is refused here although report blocks about it are accepted elsewhere: feedback
// has to name the main stream, while statistics are taken for all our registered streams.
INSTANTIATE_TEST_SUITE_P(Cases, RtcpReceiverAddressTest,
                         ::testing::Values(AddressCase{"OurMainSsrc", kLocalSsrc, true},
                                           AddressCase{"NoParticularSource", kRtcpNoMediaSsrc, true},
                                           AddressCase{"OurRtxSsrc", kRtxSsrc, false},
                                           AddressCase{"AnotherSender", kOtherSsrc, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcpReceiverTest, NackNumbersReachTheOwnerExactlyAndAreCounted) {
  // Items with bit masks, across the wrap of the sequence numbers.
  const std::vector<uint16_t> first = {65530, 65531, 65535, 0, 1, 20};
  // A NACK item holds one number and a mask for the next 16. From 65530 the mask reaches 65531,
  // 65535, 0 and 1, the last being 7 further on, but not 20, which is 26 further on and needs a
  // second item.
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc), Nack(kLocalSsrc, first))));
  // Two NACKs in one compound make one list: 65535 again, 21 new.
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc), Nack(kLocalSsrc, {65535}), Nack(kLocalSsrc, {21}))));
  // One owner call per compound, not per NACK packet: three NACKs came in two compounds.
  ASSERT_EQ(owner_.nacks.size(), 2u);
  EXPECT_EQ(owner_.nacks[0], first);
  EXPECT_EQ(owner_.nacks[1], (std::vector<uint16_t>{65535, 21}));
  const RtcpPacketTypeCounter& counter = counters_.last.at(kLocalSsrc);
  EXPECT_EQ(counter.nack_packets, 3u);
  // Over both compounds that is 6 + 1 + 1 = 8 requested numbers in 1 + 2 = 3 packets. The repeated
  // 65535 leaves 7 distinct ones.
  EXPECT_EQ(counter.nack_requests, 8u);
  EXPECT_EQ(counter.unique_nack_requests, 7u) << "65535 was asked for twice";
}

TEST_F(RtcpReceiverTest, FirAsksOncePerNewSequenceNumberOfEachSender) {
  // One FIR and whether it should lead to a key frame request. The steps share one receiver, so
  // each depends on the sequence numbers seen before it.
  struct Step {
    uint32_t sender;
    uint32_t target;
    uint8_t seq_nr;
    bool new_request;
  };
  const Step steps[] = {
      {kRemoteSsrc, kLocalSsrc, 3, true},   // first request
      {kRemoteSsrc, kLocalSsrc, 3, false},  // repeated until the key frame arrives
      {kRemoteSsrc, kLocalSsrc, 4, true},   // a new request
      {kOtherSsrc, kLocalSsrc, 4, true},    // another sender's own numbering
      {kRemoteSsrc, kOtherSsrc, 5, false},  // asks another source
      {kRemoteSsrc, kLocalSsrc, 4, false},  // the other source's request did not count
  };
  size_t expected_requests = 0;
  uint32_t expected_fir_packets = 0;
  for (const Step& step : steps) {
    ASSERT_TRUE(Receive(Compound(Rr(step.sender), Fir(step.sender, step.target, step.seq_nr))));
    if (step.new_request) ++expected_requests;
    // Repeats count as packets though they ask for nothing new. After all six steps there are 5
    // FIRs to us but 3 requests.
    if (step.target == kLocalSsrc) ++expected_fir_packets;
    // The braces turn the uint8_t into an int; streamed as it is, it would print as a character.
    EXPECT_EQ(intra_frame_.requests.size(), expected_requests) << "seq nr " << int{step.seq_nr};
    EXPECT_EQ(counters_.last[kLocalSsrc].fir_packets, expected_fir_packets) << "every FIR to us counts";
  }
  for (uint32_t ssrc : intra_frame_.requests) EXPECT_EQ(ssrc, kLocalSsrc);
}

TEST_F(RtcpReceiverTest, RembBitrateReachesTheBandwidthObserver) {
  // REMB carries an 18-bit mantissa and an exponent. 300000 exceeds the largest mantissa, 262143,
  // so it travels as 150000 times 2. The last case must saturate: cutting 2^40 down to 32 bits
  // would report a bitrate of 0.
  const std::pair<uint64_t, uint32_t> cases[] = {
      {300000, 300000},                // exponent 1, exact
      {uint64_t{0x3FFFF} << 14, 0xFFFFC000},  // the largest mantissa, beyond 31 bits
      {uint64_t{1} << 40, 0xFFFFFFFF},        // beyond what the observer holds
  };
  for (const auto& [sent, heard] : cases) {
    rtcp::Remb remb;
    remb.sender_ssrc = kRemoteSsrc;
    remb.bitrate_bps = sent;
    remb.ssrcs = {kLocalSsrc};
    // Leaves just this round's bitrate in the list, so the comparison below also catches a second
    // call.
    bandwidth_.bitrates.clear();
    ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc), remb)));
    EXPECT_EQ(bandwidth_.bitrates, std::vector<uint32_t>{heard}) << sent;
  }
}

TEST_F(RtcpReceiverTest, ReportBlocksAboutOurStreamsReachTheBandwidthObserverWithRttAndTime) {
  const uint32_t lsr = SendOurSr();
  clock_.AdvanceTimeMilliseconds(100);
  rtcp::SenderReport sr;
  sr.sender_ssrc = kRemoteSsrc;
  // The field values differ from one another, so a swap while copying them into the receiver's own
  // block type would fail a check below.
  rtcp::ReportBlock about_us = BlockAbout(kLocalSsrc, lsr, 0);
  about_us.fraction_lost = 12;
  about_us.cumulative_lost = 34;
  about_us.extended_high_seq_num = 0x10005;
  about_us.jitter = 56;
  // The foreign block sits between our two, so leaving it out must not end the loop or disturb the
  // order of the others.
  sr.report_blocks = {about_us, BlockAbout(kOtherSsrc), BlockAbout(kRtxSsrc)};
  ASSERT_TRUE(Receive(Compound(sr)));

  ASSERT_EQ(bandwidth_.reports.size(), 1u);
  const FakeBandwidthObserver::Report& report = bandwidth_.reports[0];
  EXPECT_NEAR(report.rtt_ms, 100, 1);
  EXPECT_EQ(report.now_ms, clock_.TimeInMilliseconds());
  ASSERT_EQ(report.blocks.size(), 2u) << "the block about another stream is left out";
  const RTCPReportBlock& first = report.blocks.front();
  // remoteSSRC is the sender of the report and sourceSSRC the stream of ours that it describes.
  EXPECT_EQ(first.remoteSSRC, kRemoteSsrc);
  EXPECT_EQ(first.sourceSSRC, kLocalSsrc);
  EXPECT_EQ(first.fractionLost, 12);
  EXPECT_EQ(first.cumulativeLost, 34u);
  EXPECT_EQ(first.extendedHighSeqNum, 0x10005u);
  EXPECT_EQ(first.jitter, 56u);
  EXPECT_EQ(first.lastSR, lsr);
  EXPECT_EQ(report.blocks.back().sourceSSRC, kRtxSsrc);

  std::vector<RTCPReportBlock> stored;
  ASSERT_TRUE(receiver_.StatisticsReceived(&stored));
  ASSERT_EQ(stored.size(), 2u);
  // The blocks came in an SR, so this time has to be set by report blocks in sender reports as
  // well as in receiver reports.
  EXPECT_EQ(receiver_.LastReceivedReceiverReport(), clock_.TimeInMilliseconds());
}

TEST_F(RtcpReceiverTest, NewLocalSsrcIsToldToTheIntraFrameObserver) {
  // Repeats the SSRC the fixture has set and must cause no notification. The first pair expected
  // below comes from the fixture's constructor.
  receiver_.SetSsrcs(kLocalSsrc, {});
  receiver_.SetSsrcs(0x55555555, {});
  EXPECT_EQ(intra_frame_.ssrc_changes,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, kLocalSsrc}, {kLocalSsrc, 0x55555555}}));
  // Feedback follows the new SSRC.
  ASSERT_TRUE(Receive(Compound(Pli(kLocalSsrc), Pli(0x55555555))));
  // Two PLIs were sent and one request is left, so the old SSRC stopped being ours as soon as it
  // was replaced.
  EXPECT_EQ(intra_frame_.requests, std::vector<uint32_t>{0x55555555});
}

// Covers one owner call and one observer call. A violation shows as a hang, not as a failed
// expectation.
TEST_F(RtcpReceiverTest, ObserversAndTheOwnerAreCalledOutsideTheReceiversLock) {
  // Each asks the receiver from another thread: with the lock held there it
  // would never return.
  auto query_elsewhere = [this] {
    // A separate thread is needed because a query from the calling thread would go through if the
    // lock were reentrant.
    std::thread other([this] { receiver_.LocalSsrc(); });
    other.join();
  };
  owner_.on_lookup = query_elsewhere;
  intra_frame_.on_request = query_elsewhere;
  const uint32_t lsr = SendOurSr();
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {BlockAbout(kLocalSsrc, lsr)}), Pli(kLocalSsrc))));
  EXPECT_EQ(intra_frame_.requests.size(), 1u);
  // Proves that the owner lookup, and with it the hook, did run: an RTT exists only if the owner
  // confirmed the LSR. It exists here although no time has passed.
  EXPECT_TRUE(receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));
}

// --- Statistics callbacks ---------------------------------------------------

struct CallbackListCase {
  const char* name;
  // Applied from left to right. In the re-adding case 0 and 1 are added, 0 is removed and added
  // again, which leaves 1, 0.
  std::vector<std::pair<char, int>> ops;  // '+' add, '-' remove callback number n
  std::vector<int> listed;
};
void PrintTo(const CallbackListCase& c, std::ostream* os) { *os << c.name; }

class RtcpReceiverCallbackListTest : public RtcpReceiverTest,
                                     public ::testing::WithParamInterface<CallbackListCase> {};

TEST_P(RtcpReceiverCallbackListTest, KeepsEachOnceInRegistrationOrder) {
  // No packet is received in this test, so just the addresses of these objects matter.
  FakeStatisticsCallback callbacks[3];
  for (const auto& [op, n] : GetParam().ops) {
    if (op == '+') receiver_.RegisterRtcpStatisticsCallback(&callbacks[n]);
    if (op == '-') receiver_.DeregisterRtcpStatisticsCallback(&callbacks[n]);
  }
  // Comparing whole vectors checks order, duplicates and leftovers at once. A second registration
  // keeps the callback's first place instead of moving it to the end.
  std::vector<RtcpStatisticsCallback*> expected;
  for (int n : GetParam().listed) expected.push_back(&callbacks[n]);
  EXPECT_EQ(receiver_.GetRtcpStatisticsCallbacks(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpReceiverCallbackListTest,
    ::testing::Values(CallbackListCase{"Empty", {}, {}},
                      CallbackListCase{"OrderKept", {{'+', 2}, {'+', 0}, {'+', 1}}, {2, 0, 1}},
                      CallbackListCase{"DuplicateListedOnce", {{'+', 0}, {'+', 1}, {'+', 0}}, {0, 1}},
                      CallbackListCase{"RemovedFromTheMiddle", {{'+', 0}, {'+', 1}, {'+', 2}, {'-', 1}}, {0, 2}},
                      CallbackListCase{"AbsentRemovalIgnored", {{'+', 0}, {'-', 1}, {'-', 1}}, {0}},
                      CallbackListCase{"ReAddedGoesLast", {{'+', 0}, {'+', 1}, {'-', 0}, {'+', 0}}, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcpReceiverTest, EveryReportBlockAboutUsReachesEachCallbackWithItsSsrc) {
  FakeStatisticsCallback first;
  FakeStatisticsCallback second;
  FakeStatisticsCallback removed;
  receiver_.RegisterRtcpStatisticsCallback(&first);
  // Registered between the other two, so its removal must leave the neighbours on both sides
  // working.
  receiver_.RegisterRtcpStatisticsCallback(&removed);
  receiver_.RegisterRtcpStatisticsCallback(&second);
  receiver_.DeregisterRtcpStatisticsCallback(&removed);

  rtcp::ReportBlock main_block = BlockAbout(kLocalSsrc);
  main_block.fraction_lost = 25;
  main_block.cumulative_lost = 7;
  main_block.extended_high_seq_num = 0x20001;
  main_block.jitter = 90;
  rtcp::ReportBlock rtx_block = BlockAbout(kRtxSsrc);
  rtx_block.extended_high_seq_num = 40;
  rtcp::Sdes sdes;
  ASSERT_TRUE(sdes.AddCName(kRemoteSsrc, "peer@host"));
  // The foreign block lies between ours and must be skipped. The SDES travels in the same
  // compound, so one Receive call drives both kinds of callback.
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {main_block, BlockAbout(kOtherSsrc), rtx_block}), sdes)));

  for (const FakeStatisticsCallback* callback : {&first, &second}) {
    // One call per block about us, in the order of the blocks: the main stream first, then RTX.
    ASSERT_EQ(callback->statistics_.size(), 2u);
    EXPECT_EQ(callback->statistics_[0].first, kLocalSsrc);
    const RtcpStatistics& s = callback->statistics_[0].second;
    EXPECT_EQ(s.fraction_lost, 25);
    EXPECT_EQ(s.cumulative_lost, 7u);
    EXPECT_EQ(s.extended_max_sequence_number, 0x20001u);
    EXPECT_EQ(s.jitter, 90u);
    EXPECT_EQ(callback->statistics_[1].first, kRtxSsrc);
    EXPECT_EQ(callback->statistics_[1].second.extended_max_sequence_number, 40u);
    EXPECT_EQ(callback->cnames, (std::vector<std::pair<uint32_t, std::string>>{{kRemoteSsrc, "peer@host"}}));
  }
  EXPECT_TRUE(removed.statistics_.empty());
  EXPECT_TRUE(removed.cnames.empty());
}

// --- Compound walk ----------------------------------------------------------

struct CompoundCase {
  const char* name;
  // Bytes put between an RR with a block about us and a PLI to us.
  Bytes middle;
  // Also the expected return value of IncomingPacket, since it reports a walk that had to stop
  // early as false.
  bool complete;  // the walk reaches the PLI
};
void PrintTo(const CompoundCase& c, std::ostream* os) { *os << c.name; }

class RtcpReceiverCompoundTest : public RtcpReceiverTest, public ::testing::WithParamInterface<CompoundCase> {};

// The middle bytes sit between a report block and a PLI, each with its own visible effect, so the
// test can tell what was handled before the bad spot from what came after it.
TEST_P(RtcpReceiverCompoundTest, ABrokenHeaderDropsTheRestButKeepsWhatCameBefore) {
  const CompoundCase& c = GetParam();
  Bytes packet = Compound(Rr(kRemoteSsrc, {BlockAbout(kLocalSsrc)}));
  packet.insert(packet.end(), c.middle.begin(), c.middle.end());
  const Bytes pli = Compound(Pli(kLocalSsrc));
  packet.insert(packet.end(), pli.begin(), pli.end());
  // An exact copy, so a read past the compound is a fault the sanitizer sees.
  const Bytes exact(packet);
  EXPECT_EQ(receiver_.IncomingPacket(exact.data(), exact.size()), c.complete);
  std::vector<RTCPReportBlock> blocks;
  // The return value is not needed, because the size of the list tells the same.
  receiver_.StatisticsReceived(&blocks);
  EXPECT_EQ(blocks.size(), 1u) << "the RR before is kept";
  EXPECT_EQ(intra_frame_.requests.size(), c.complete ? 1u : 0u);
}

// The dividing line is whether the next packet can still be found. An unknown type or an unusable
// body has a valid length to skip by, while a wrong version, length or padding leaves no reliable
// position to go on from.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpReceiverCompoundTest,
    ::testing::Values(
        CompoundCase{"NothingBetween", {}, true},
        // A NACK without items does not parse: skipped, the walk goes on.
        CompoundCase{"UnparsableBodySkipped", {0x81, 205, 0x00, 0x02, 0, 0, 0, 1, 0x11, 0x11, 0x11, 0x11}, true},
        CompoundCase{"UnknownTypeSkipped", {0x80, 204, 0x00, 0x01, 0, 0, 0, 1}, true},
        CompoundCase{"TransportFeedbackIgnored", {0x8F, 205, 0x00, 0x02, 0, 0, 0, 1, 0x11, 0x11, 0x11, 0x11}, true},
        // Says 4 words follow, the PLI's 3 words are all there is.
        CompoundCase{"LengthRunsPastTheCompound", {0x81, 205, 0x00, 0x04}, false},
        CompoundCase{"VersionNotTwo", {0x41, 206, 0x00, 0x00}, false},
        // Padding bit with a padding count larger than the packet.
        CompoundCase{"PaddingLargerThanThePacket", {0xA1, 206, 0x00, 0x01, 0, 0, 0, 9}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcpReceiverTest, EmptyOrCutPacketsChangeNothing) {
  // A null pointer with size 0 must be turned down without being read.
  EXPECT_FALSE(receiver_.IncomingPacket(nullptr, 0));
  const Bytes full = Compound(Rr(kRemoteSsrc, {BlockAbout(kLocalSsrc)}), Pli(kLocalSsrc));
  // The RR with one block takes 8 + 24 = 32 bytes, so each size from 1 to 31 cuts into the very
  // first packet and nothing can be kept. From 32 on the RR would be complete and its block
  // stored.
  for (size_t size = 1; size < 32; ++size) {
    const Bytes cut(full.begin(), full.begin() + size);
    EXPECT_FALSE(receiver_.IncomingPacket(cut.data(), cut.size())) << size;
  }
  std::vector<RTCPReportBlock> blocks;
  receiver_.StatisticsReceived(&blocks);
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(bandwidth_.reports.empty());
}

// --- Sender reports and their feedback state ---------------------------------

TEST_F(RtcpReceiverTest, SenderReportOfTheRemoteSsrcIsKept) {
  // With null for each output this merely asks whether a sender report is there, and it must not
  // write through them.
  EXPECT_FALSE(receiver_.NTP(nullptr, nullptr, nullptr, nullptr, nullptr));
  rtcp::SenderReport other;
  other.sender_ssrc = kOtherSsrc;
  other.ntp_seconds = 0xE1000000;
  other.rtp_timestamp = 9;
  // This report is stored although its sender is not the remote SSRC; the end of the test relies
  // on finding it again.
  ASSERT_TRUE(Receive(Compound(other)));
  EXPECT_FALSE(receiver_.NTP(nullptr, nullptr, nullptr, nullptr, nullptr)) << "not the remote SSRC";

  rtcp::SenderReport sr;
  sr.sender_ssrc = kRemoteSsrc;
  sr.ntp_seconds = 0xE2345678;
  sr.ntp_fractions = 0x9ABCDEF0;
  sr.rtp_timestamp = 0xCAFEBABE;
  ASSERT_TRUE(Receive(Compound(sr)));
  uint32_t arrival_secs = 0;
  uint32_t arrival_frac = 0;
  // Read before the clock is advanced, so it is the arrival time the receiver should have noted,
  // not the time of the query.
  clock_.CurrentNtp(arrival_secs, arrival_frac);
  clock_.AdvanceTimeMilliseconds(500);

  uint32_t secs = 0, frac = 0, rx_secs = 0, rx_frac = 0, rtp = 0;
  ASSERT_TRUE(receiver_.NTP(&secs, &frac, &rx_secs, &rx_frac, &rtp));
  EXPECT_EQ(secs, 0xE2345678u);
  EXPECT_EQ(frac, 0x9ABCDEF0u);
  EXPECT_EQ(rtp, 0xCAFEBABEu);
  EXPECT_EQ(rx_secs, arrival_secs);
  EXPECT_EQ(rx_frac, arrival_frac);

  // What a report block about the remote stream carries back.
  uint32_t last_sr = 0;
  uint32_t delay = 0;
  ASSERT_TRUE(receiver_.LastReceivedSenderReport(kRemoteSsrc, &last_sr, &delay));
  EXPECT_EQ(last_sr, 0x56789ABCu);
  // The delay is worked out at the time of the query: 500 ms after arrival makes 32768 units of
  // 1/65536 s.
  EXPECT_NEAR(delay, DelayUnits(500), 1);
  EXPECT_FALSE(receiver_.LastReceivedSenderReport(0x66666666, &last_sr, &delay));

  // No new packet arrives after this switch, so the values below can come only from the first
  // report, kept under its own sender.
  receiver_.SetRemoteSSRC(kOtherSsrc);
  ASSERT_TRUE(receiver_.NTP(&secs, nullptr, nullptr, nullptr, &rtp));
  EXPECT_EQ(secs, 0xE1000000u);
  EXPECT_EQ(rtp, 9u);
}

TEST_F(RtcpReceiverTest, ReceiverReferenceTimeIsKeptForOurDlrr) {
  RTCPReceiver::XrReferenceTime info;
  EXPECT_FALSE(receiver_.LastReceivedXrReferenceTimeInfo(&info));
  rtcp::ExtendedReports xr;
  xr.sender_ssrc = kRemoteSsrc;
  xr.rrtrs.push_back({0xE2345678, 0x9ABCDEF0});
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc), xr)));
  // Advancing after the arrival gives the delay a known value: 250 ms, or 16384 units.
  clock_.AdvanceTimeMilliseconds(250);
  ASSERT_TRUE(receiver_.LastReceivedXrReferenceTimeInfo(&info));
  EXPECT_EQ(info.source_ssrc, kRemoteSsrc);
  EXPECT_EQ(info.last_rr, 0x56789ABCu);
  EXPECT_NEAR(info.delay_since_last_rr, DelayUnits(250), 1);
}

TEST_F(RtcpReceiverTest, ByeForgetsTheSource) {
  const uint32_t lsr = SendOurSr();
  rtcp::SenderReport sr;
  sr.sender_ssrc = kRemoteSsrc;
  sr.report_blocks = {BlockAbout(kLocalSsrc, lsr)};
  rtcp::ExtendedReports xr;
  xr.sender_ssrc = kRemoteSsrc;
  // The values do not matter; the entry just has to exist so that the BYE has something to remove.
  xr.rrtrs.push_back({1, 2});
  ASSERT_TRUE(Receive(Compound(sr, xr, Rr(kOtherSsrc, {BlockAbout(kLocalSsrc)}))));
  // Makes sure there was an RTT to forget, since the checks after the BYE would otherwise pass for
  // nothing.
  ASSERT_TRUE(receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));

  rtcp::Bye bye;
  bye.sender_ssrc = kRemoteSsrc;
  // The RR in front comes from the departing source and carries no blocks, so it adds nothing that
  // could survive the BYE.
  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc), bye)));
  EXPECT_FALSE(receiver_.NTP(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(receiver_.RTT(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr));
  RTCPReceiver::XrReferenceTime info;
  EXPECT_FALSE(receiver_.LastReceivedXrReferenceTimeInfo(&info));
  std::vector<RTCPReportBlock> blocks;
  receiver_.StatisticsReceived(&blocks);
  // Report blocks are forgotten by reporter, not by the stream they describe: both blocks were
  // about kLocalSsrc.
  ASSERT_EQ(blocks.size(), 1u) << "the other reporter's block stays";
  EXPECT_EQ(blocks[0].remoteSSRC, kOtherSsrc);
}

// --- Receiver-report time-outs ----------------------------------------------

TEST_F(RtcpReceiverTest, RrTimeoutAfterThreeIntervalsWithoutReportOnce) {
  constexpr int64_t kIntervalMs = 5000;
  // Far beyond the limit of three intervals, so the answer below depends on no report having come
  // and not on the time.
  clock_.AdvanceTimeMilliseconds(10 * kIntervalMs);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(kIntervalMs)) << "no report ever came";
  ASSERT_TRUE(Receive(Compound(Rr(kOtherSsrc, {BlockAbout(kOtherSsrc)}))));
  clock_.AdvanceTimeMilliseconds(10 * kIntervalMs);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(kIntervalMs)) << "a report about other streams is none";

  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {BlockAbout(kLocalSsrc)}))));
  // The limit itself is not a time-out: 15000 ms after the report the answer is still no, and
  // 15001 ms is the first yes.
  clock_.AdvanceTimeMilliseconds(3 * kIntervalMs);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(kIntervalMs));
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(kIntervalMs));
  // Asking changes state: a call that returns true disarms the time-out until another report about
  // us arrives. The order of these checks therefore matters.
  EXPECT_FALSE(receiver_.RtcpRrTimeout(kIntervalMs)) << "reported once";
  clock_.AdvanceTimeMilliseconds(10 * kIntervalMs);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(kIntervalMs));

  ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {BlockAbout(kLocalSsrc)}))));
  clock_.AdvanceTimeMilliseconds(3 * kIntervalMs + 1);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(kIntervalMs)) << "armed again by the next report";
}

TEST_F(RtcpReceiverTest, SequenceNumberTimeoutWhenReportsComeButTheHighestNumberStays) {
  constexpr int64_t kIntervalMs = 1000;
  // Repeats the same report apart from its highest sequence number, so growth of that number is
  // the one thing that varies.
  auto report = [this](uint32_t highest) {
    rtcp::ReportBlock block = BlockAbout(kLocalSsrc);
    block.extended_high_seq_num = highest;
    ASSERT_TRUE(Receive(Compound(Rr(kRemoteSsrc, {block}))));
  };
  // Growing: never.
  for (uint32_t highest = 100; highest < 110; ++highest) {
    report(highest);
    clock_.AdvanceTimeMilliseconds(kIntervalMs);
    // Each round brings a higher number and then one interval of silence, well within the limit of
    // three.
    EXPECT_FALSE(receiver_.RtcpRrSequenceNumberTimeout(kIntervalMs));
  }
  // Standing at 109 (the last growth was one interval ago).
  bool timed_out = false;
  for (int i = 0; i < 5; ++i) {
    report(109);
    clock_.AdvanceTimeMilliseconds(kIntervalMs);
    EXPECT_FALSE(receiver_.RtcpRrTimeout(kIntervalMs)) << "the reports do come";
    const bool now = receiver_.RtcpRrSequenceNumberTimeout(kIntervalMs);
    // The number last grew one interval before this loop. After reports 0, 1 and 2 that makes 2, 3
    // and 4 intervals; exactly 3 is not enough, so the time-out comes at report 2 and is not
    // repeated at 3 and 4.
    EXPECT_EQ(now, i == 2) << "once, more than 3 intervals after the last growth; report " << i;
    timed_out |= now;
  }
  EXPECT_TRUE(timed_out);
  // One step up from 109 restarts the measurement, and 3001 ms without further growth are then
  // enough for a second time-out.
  report(110);
  clock_.AdvanceTimeMilliseconds(3 * kIntervalMs + 1);
  EXPECT_TRUE(receiver_.RtcpRrSequenceNumberTimeout(kIntervalMs)) << "armed again by growth";
}

}  // namespace
}  // namespace vesmo
