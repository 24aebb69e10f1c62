/*
 * These tests drive VieRemb with a simulated clock and read back what a recording module was asked
 * to send. The fixture registers one receive module, and EstimateAt moves the clock and delivers
 * an estimate at a chosen time. Table cases check exact send times around the 200 ms interval and
 * the 97 % threshold, and a long random run checks the same rule over many estimates. The
 * remaining tests cover which module is chosen, when nothing is sent, and registration.
 */
#include "vesmo/branch/video/vie_remb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace vesmo {
namespace {

// The tests subtract start_ms_ from clock readings, so their expected times do not depend on this
// value.
constexpr int64_t kStartUs = 5'000'000'000;
const std::vector<uint32_t> kSsrcs = {0x1111, 0x2222};

struct Sent {
  int64_t time_ms;
  uint32_t bitrate_bps;
  std::vector<uint32_t> ssrcs;
};

// A module that only records the REMBs it is asked to send.
class RembRecordingModule : public RtpRtcp {
 public:
  explicit RembRecordingModule(const Clock* clock) : clock_(clock) {}

  void SetREMBData(uint32_t bitrate_bps, const std::vector<uint32_t>& ssrcs) override {
    // Stamped with the shared simulated clock, so a test can check when a REMB was sent as well as
    // what it carried.
    sent.push_back({clock_->TimeInMilliseconds(), bitrate_bps, ssrcs});
  }
  std::vector<Sent> sent;

  // From here on the overrides do nothing and return fixed values; a call to one of them leaves no
  // trace in the records.
  int64_t TimeUntilNextProcess() override { return 1000; }
  void Process() override {}
  int32_t IncomingRtcpPacket(const uint8_t*, size_t) override { return 0; }
  void SetRemoteSSRC(uint32_t) override {}
  int32_t SetMaxTransferUnit(uint16_t) override { return 0; }
  void SetTransport(Transport*) override {}
  int32_t RegisterSendPayload(const CodecInst&) override { return 0; }
  int32_t RegisterVideoSendPayload(int, const char*) override { return 0; }
  int32_t DeRegisterSendPayload(int8_t) override { return 0; }
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType, uint8_t) override { return 0; }
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType) override { return 0; }
  uint32_t StartTimestamp() const override { return 0; }
  void SetStartTimestamp(uint32_t) override {}
  uint16_t SequenceNumber() const override { return 0; }
  void SetSequenceNumber(uint16_t) override {}
  uint32_t SSRC() const override { return 0; }
  void SetSSRC(uint32_t) override {}
  void SetCsrcs(const std::vector<uint32_t>&) override {}
  void SetRtxSendStatus(int) override {}
  int RtxSendStatus() const override { return 0; }
  void SetRtxSsrc(uint32_t) override {}
  uint32_t RtxSsrc() const override { return 0; }
  void SetRtxSendPayloadType(int, int) override {}
  int32_t SetSendingStatus(bool) override { return 0; }
  bool Sending() const override { return false; }
  void SetSendingMediaStatus(bool) override {}
  bool SendingMedia() const override { return false; }
  void BitrateSent(uint32_t*, uint32_t*, uint32_t*, uint32_t*) const override {}
  void SetTargetSendBitrate(uint32_t) override {}
  int32_t SendOutgoingData(FrameType, int8_t, uint32_t, int64_t, const uint8_t*, size_t, const RTPFragmentationHeader*, const RTPVideoHeader*) override { return 0; }
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t, bool) override { return false; }
  size_t TimeToSendPadding(size_t) override { return 0; }
  RTCPMethod RTCP() const override { return kRtcpOff; }
  void SetRTCPStatus(RTCPMethod) override {}
  int32_t SetCNAME(const char*) override { return 0; }
  int32_t RemoteNTP(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) const override { return 0; }
  int32_t RTT(uint32_t, int64_t*, int64_t*, int64_t*, int64_t*) const override { return 0; }
  int32_t SendRTCP(uint32_t, RTCPPacketType) override { return 0; }
  int32_t SendCompoundRTCP(const std::set<RTCPPacketType>&) override { return 0; }
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>*) const override { return 0; }
  bool REMB() const override { return false; }
  void SetREMBStatus(bool) override {}
  void SetRtcpXrRrtrStatus(bool) override {}
  bool RtcpXrRrtrStatus() const override { return false; }
  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback*) override {}
  void DeregisterRtcpStatisticsCallback(RtcpStatisticsCallback*) override {}
  std::vector<RtcpStatisticsCallback*> GetRtcpStatisticsCallbacks() const override { return {}; }
  void RegisterSendChannelRtpStatisticsCallback(StreamDataCountersCallback*) override {}
  StreamDataCountersCallback* GetSendChannelRtpStatisticsCallback() const override { return nullptr; }
  bool RegisterReceiveStatistics(ReceiveStatistics*) override { return false; }
  bool DeregisterReceiveStatistics() override { return false; }
  void SetStorePacketsStatus(bool, uint16_t) override {}
  bool StorePackets() const override { return false; }
  int32_t SendNACK(uint32_t, const uint16_t*, uint16_t) override { return 0; }
  void SendNack(uint32_t, const std::vector<uint16_t>&) override {}
  int32_t SetAudioLevel(uint8_t) override { return 0; }
  int32_t EnableAudioRetraRedPack(bool) override { return 0; }
  int32_t ResetRedStatus() override { return 0; }
  int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod) override { return 0; }
  int32_t RequestKeyFrame(uint32_t) override { return 0; }
  int32_t SetRedFractionLost(uint32_t, uint32_t*) override { return 0; }
  int32_t SendRTCPSliceLossIndication(uint32_t, uint8_t) override { return 0; }
  void SetGenericFECStatus(bool, uint8_t, uint8_t) override {}
  void GenericFECStatus(bool*, uint8_t*, uint8_t*) const override {}
  int32_t SetFecParameters(const FecProtectionParams*, const FecProtectionParams*) override { return 0; }
  int32_t SetVideoRID(uint8_t) override { return 0; }

 private:
  const Clock* const clock_;
};

class VieRembTest : public ::testing::Test {
 protected:
  // With this module registered, a REMB has a way out even in tests that add no REMB sender.
  VieRembTest() { remb_.AddReceiveChannel(&receive_module_); }

  int64_t Now() const { return clock_.TimeInMilliseconds() - start_ms_; }
  // The estimate at t ms after the controller was made.
  void EstimateAt(int64_t t_ms, uint32_t bitrate_bps) {
    // The clock is only moved forward, so estimates must be given in order of time. A failed
    // ASSERT leaves just this helper, not the calling test.
    ASSERT_GE(t_ms, Now());
    clock_.AdvanceTimeMilliseconds(t_ms - Now());
    remb_.OnReceiveBitrateChanged(kSsrcs, bitrate_bps);
  }
  // Converts the recorded clock times to the scale of EstimateAt, so that they compare directly
  // with the times in a case.
  std::vector<int64_t> SentTimes(const RembRecordingModule& module) const {
    std::vector<int64_t> times;
    for (const Sent& sent : module.sent) times.push_back(sent.time_ms - start_ms_);
    return times;
  }

  // Declaration order matters: start_ms_ reads the clock, and the VieRemb constructor reads it
  // too, so the clock must be built first. Both then see the same instant, which makes 0 the
  // moment of creation.
  SimulatedClock clock_{kStartUs};
  const int64_t start_ms_ = clock_.TimeInMilliseconds();
  VieRemb remb_{&clock_};
  RembRecordingModule receive_module_{&clock_};
};

// --- When a REMB goes out ---------------------------------------------------

struct Estimate {
  // Milliseconds since the controller was made, not since the previous estimate.
  int64_t t_ms;
  uint32_t bitrate_bps;
};

struct IntervalCase {
  const char* name;
  std::vector<Estimate> estimates;
  // Times at which a REMB is expected, on the same scale as the estimates; an estimate missing
  // here must have been held back.
  std::vector<int64_t> sent_at_ms;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IntervalCase. Failures then show the case name instead of raw bytes.
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class VieRembIntervalTest : public VieRembTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(VieRembIntervalTest, SendsAtMostEvery200MsButAtOnceOnADrop) {
  const IntervalCase& c = GetParam();
  // The whole sequence runs on one controller, since each decision depends on the time and bitrate
  // of the REMB before it.
  for (const Estimate& estimate : c.estimates) EstimateAt(estimate.t_ms, estimate.bitrate_bps);
  // Comparing the full list catches a surplus REMB as well as a missing or late one.
  EXPECT_EQ(SentTimes(receive_module_), c.sent_at_ms);
}

// The drop cases sit on the edge of the threshold. After 1,000,000, an estimate of 969,999 gives
// 96,999,900 < 97,000,000 and goes at once, while 970,000 gives equality and waits for 400. After
// 969,999 the limit is about 940,900, so 950,000 is no new drop and waits until 450, a full 200 ms
// after the REMB at 250. In the last case 900,000 and 800,000 each fall below 97 % of the one
// before, but 790,000 is above 776,000 and is held back.
INSTANTIATE_TEST_SUITE_P(
    Rule, VieRembIntervalTest,
    ::testing::Values(
        IntervalCase{"FirstWaits200MsFromCreation", {{0, 1'000'000}, {100, 1'000'000}, {199, 1'000'000}, {200, 1'000'000}}, {200}},
        IntervalCase{"SteadyEstimateEvery200Ms",
                     {{200, 1'000'000}, {250, 1'000'000}, {300, 1'000'000}, {399, 1'000'000}, {400, 1'000'000},
                      {550, 1'000'000}, {600, 1'000'000}, {700, 1'000'000}, {800, 1'000'000}},
                     {200, 400, 600, 800}},
        IntervalCase{"DropBelow97PercentGoesAtOnce",
                     {{200, 1'000'000}, {250, 969'999}, {300, 950'000}, {449, 950'000}, {450, 950'000}},
                     {200, 250, 450}},
        IntervalCase{"DropTo97PercentExactlyWaits", {{200, 1'000'000}, {250, 970'000}, {399, 970'000}, {400, 970'000}},
                     {200, 400}},
        IntervalCase{"RiseWaitsItsTurn", {{200, 1'000'000}, {250, 1'500'000}, {400, 1'500'000}}, {200, 400}},
        IntervalCase{"DropsInARowEachGoAtOnce", {{200, 1'000'000}, {210, 900'000}, {220, 800'000}, {230, 790'000}},
                     {200, 210, 220}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VieRembTest, IntervalsNeverBelow200MsExceptForADrop) {
  // An estimate every 10 ms, wandering up and down by up to 5 %.
  std::mt19937 random(7);
  // One step can lose up to 5 %, more than the 3 % that triggers an immediate REMB, so the run can
  // exercise both paths.
  std::uniform_real_distribution<double> step(0.95, 1.05);
  double bitrate = 1'000'000;
  for (int64_t t = 0; t <= 60'000; t += 10) {
    // The clamp keeps the walk between 100 kbps and 5 Mbps, so it can neither fade to zero nor
    // grow without limit.
    bitrate = std::clamp(bitrate * step(random), 100'000.0, 5'000'000.0);
    EstimateAt(t, static_cast<uint32_t>(bitrate));
  }
  const std::vector<Sent>& sent = receive_module_.sent;
  // Estimates come every 10 ms, so no gap between REMBs should exceed 200 ms, which makes about
  // 300 over 60 s. The bound guards against a run too sparse to prove anything.
  ASSERT_GT(sent.size(), 200u);
  int immediate = 0;
  for (size_t i = 1; i < sent.size(); ++i) {
    const int64_t interval = sent[i].time_ms - sent[i - 1].time_ms;
    // The same integer comparison as in the controller, so both agree at the exact edge. The
    // previous record is the right reference because only sent bitrates count.
    const bool drop = static_cast<uint64_t>(sent[i].bitrate_bps) * 100 < 97ull * sent[i - 1].bitrate_bps;
    // A drop that arrives when the interval is already over is not counted as immediate; it goes
    // through the ordinary check below.
    if (drop && interval < VieRemb::kRembSendIntervalMs) {
      ++immediate;
      continue;
    }
    EXPECT_GE(interval, VieRemb::kRembSendIntervalMs) << "REMB " << i;
  }
  // Without this, a controller that ignored drops would pass the loop above.
  EXPECT_GT(immediate, 0) << "the run had drops that went at once";
}

// --- Which module sends -----------------------------------------------------

TEST_F(VieRembTest, RembSenderIsPreferredOverTheReceiveModule) {
  RembRecordingModule send_module(&clock_);
  remb_.AddRembSender(&send_module);
  // 200 ms is the earliest time for a first REMB, so one estimate is enough to get a send.
  EstimateAt(200, 800'000);
  EXPECT_TRUE(receive_module_.sent.empty());
  ASSERT_EQ(send_module.sent.size(), 1u);
  EXPECT_EQ(send_module.sent[0].bitrate_bps, 800'000u);
  EXPECT_EQ(send_module.sent[0].ssrcs, kSsrcs);

  remb_.RemoveRembSender(&send_module);
  // The same bitrate is no drop, so this one is due purely because 200 ms have passed since the
  // last.
  EstimateAt(400, 800'000);
  EXPECT_EQ(send_module.sent.size(), 1u) << "removed: never called again";
  EXPECT_EQ(receive_module_.sent.size(), 1u) << "the receive module sends instead";
}

TEST_F(VieRembTest, NothingGoesOutWithoutReceiveModuleOrStreams) {
  RembRecordingModule send_module(&clock_);
  remb_.AddRembSender(&send_module);
  remb_.RemoveReceiveChannel(&receive_module_);
  // A REMB sender alone counts as use, although it cannot send while no receive module is listed.
  EXPECT_TRUE(remb_.InUse());
  EstimateAt(200, 800'000);
  EXPECT_TRUE(send_module.sent.empty()) << "no stream received, nobody to tell";

  remb_.AddReceiveChannel(&receive_module_);
  // The silent estimate at 200 still used its slot. Moving on by 200 ms makes the next one due, so
  // the empty SSRC list is the only thing left to stop it.
  clock_.AdvanceTimeMilliseconds(200);
  // Called directly, because EstimateAt passes kSsrcs each time.
  remb_.OnReceiveBitrateChanged({}, 800'000);
  EXPECT_TRUE(send_module.sent.empty()) << "no SSRCs";

  remb_.RemoveRembSender(&send_module);
  remb_.RemoveReceiveChannel(&receive_module_);
  EXPECT_FALSE(remb_.InUse());
}

TEST_F(VieRembTest, AModuleIsListedOnce) {
  // The fixture's constructor has already added this module, so this is the second registration.
  remb_.AddReceiveChannel(&receive_module_);
  remb_.RemoveReceiveChannel(&receive_module_);
  EXPECT_FALSE(remb_.InUse()) << "added twice, removed once: gone";
}

}  // namespace
}  // namespace vesmo
