#include "vesmo/branch/modules/bitrate_controller/include/bitrate_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace bitrate_controller_test {

constexpr int64_t kStartUs = 1'000'000'000;
constexpr uint32_t kMediaSsrc = 0x5EED0001;
constexpr int64_t kRttMs = 100;
constexpr int kStartBps = 1'000'000;
constexpr int kProcessStepMs = 25;
// Loss as the report block's byte (1/256).
constexpr uint8_t kLoss1Percent = 3;    // 1.2 %
constexpr uint8_t kLoss5Percent = 13;   // 5.1 %
constexpr uint8_t kLoss20Percent = 51;  // 19.9 %

struct Change {
  int64_t time_ms;
  uint32_t bitrate_bps;
  uint8_t fraction_loss;
  int64_t rtt_ms;
};

class RecordingObserver : public BitrateObserver {
 public:
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override {
    changes.push_back({clock->TimeInMilliseconds(), bitrate_bps, fraction_loss, rtt_ms});
  }
  const Clock* clock = nullptr;
  std::vector<Change> changes;
};

// The controller fed with report blocks about one stream, its Process run
// every 25 ms as the process thread would.
class BitrateControllerTest : public ::testing::Test {
 protected:
  BitrateControllerTest() {
    observer_.clock = &clock_;
    controller_->SetBitrates(kStartBps, 0, 0);
  }

  int64_t Now() const { return clock_.TimeInMilliseconds(); }

  // The first block about a stream counts no packets: it only marks where
  // the next one starts.
  void Prime() { Report(0, 0); }

  void Report(uint8_t fraction_lost, int packets = 100, int64_t rtt_ms = kRttMs) {
    extended_high_seq_ += packets;
    RTCPReportBlock block;
    block.remoteSSRC = 0x5EED0002;
    block.sourceSSRC = kMediaSsrc;
    block.fractionLost = fraction_lost;
    block.extendedHighSeqNum = extended_high_seq_;
    rtcp_->OnReceivedRtcpReceiverReport({block}, rtt_ms, Now());
  }

  // Moves on by duration_ms with Process every 25 ms and, when
  // report_interval_ms > 0, a report every report_interval_ms (the first
  // one report_interval_ms from now).
  void Run(int64_t duration_ms, uint8_t fraction_lost = 0, int64_t report_interval_ms = 0) {
    for (int64_t t = kProcessStepMs; t <= duration_ms; t += kProcessStepMs) {
      clock_.AdvanceTimeMilliseconds(kProcessStepMs);
      if (report_interval_ms > 0 && t % report_interval_ms == 0) Report(fraction_lost);
      controller_->Process();
    }
  }

  uint32_t Estimate() const {
    uint32_t bitrate = 0;
    EXPECT_TRUE(controller_->AvailableBandwidth(&bitrate));
    return bitrate;
  }

  SimulatedClock clock_{kStartUs};
  RecordingObserver observer_;
  std::unique_ptr<BitrateController> controller_ = BitrateController::CreateBitrateController(&clock_, &observer_);
  std::unique_ptr<RtcpBandwidthObserver> rtcp_ = controller_->CreateRtcpBandwidthObserver();
  uint32_t extended_high_seq_ = 1000;
};

// --- The loss rule ---------------------------------------------------------

struct LossCase {
  const char* name;
  uint8_t fraction_lost;
  // The estimate after each second of reports (one a second), as a factor
  // of the start.
  std::vector<double> factor_after_second;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class BitrateControllerLossTest : public BitrateControllerTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(BitrateControllerLossTest, MovesTheEstimateByTheLossReported) {
  const LossCase& c = GetParam();
  Prime();
  Report(c.fraction_lost);
  controller_->Process();
  for (size_t second = 0; second < c.factor_after_second.size(); ++second) {
    Run(1000, c.fraction_lost, 1000);
    // Each cut truncates to whole bits per second.
    EXPECT_NEAR(Estimate(), kStartBps * c.factor_after_second[second], second + 2.0) << "after " << second + 1 << " s";
  }
}

const double kLossCut = 1.0 - kLoss20Percent / 512.0;  // estimate x (1 - loss / 2)

INSTANTIATE_TEST_SUITE_P(
    Rule, BitrateControllerLossTest,
    ::testing::Values(
        LossCase{"BelowTwoPercentGrowsEightPercentASecond", kLoss1Percent,
                 {1.08, std::pow(1.08, 2), std::pow(1.08, 3), std::pow(1.08, 4), std::pow(1.08, 5)}},
        LossCase{"NoLossGrowsTheSame", 0, {1.08, std::pow(1.08, 2), std::pow(1.08, 3)}},
        LossCase{"FivePercentHolds", kLoss5Percent, {1.0, 1.0, 1.0, 1.0, 1.0}},
        LossCase{"TenPercentStillHolds", 25, {1.0, 1.0}},
        // The report at the start already cut once; each new report may cut again.
        LossCase{"TwentyPercentCutsByHalfTheLoss", kLoss20Percent,
                 {std::pow(kLossCut, 2), std::pow(kLossCut, 3), std::pow(kLossCut, 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitrateControllerTest, HighLossCutsAtMostOncePer300MsPlusRtt) {
  Prime();
  std::vector<int64_t> cut_at_ms;
  const int64_t start_ms = Now();
  uint32_t last = Estimate();
  // A 20 % report every 100 ms, each a new loss figure.
  for (int i = 0; i < 13; ++i) {
    Report(kLoss20Percent);
    controller_->Process();
    const uint32_t now_estimate = Estimate();
    if (now_estimate != last) {
      cut_at_ms.push_back(Now() - start_ms);
      EXPECT_EQ(now_estimate, static_cast<uint32_t>(static_cast<int64_t>(last) * (512 - kLoss20Percent) / 512));
    }
    last = now_estimate;
    clock_.AdvanceTimeMilliseconds(100);
  }
  EXPECT_EQ(cut_at_ms, (std::vector<int64_t>{0, 400, 800, 1200})) << "300 ms + the 100 ms RTT apart";
}

TEST_F(BitrateControllerTest, OneHighLossFigureCutsOnce) {
  Prime();
  Report(kLoss20Percent);
  controller_->Process();
  const uint32_t cut = Estimate();
  EXPECT_EQ(cut, static_cast<uint32_t>(kStartBps * kLossCut));
  // No new report: the same figure does not cut again, however long.
  Run(1500);
  EXPECT_EQ(Estimate(), cut);
}

// --- The ceilings ----------------------------------------------------------

TEST_F(BitrateControllerTest, RembBelowTheEstimateCapsIt) {
  Prime();
  Report(kLoss1Percent);
  rtcp_->OnReceivedEstimatedBitrate(800'000);
  controller_->Process();
  EXPECT_EQ(Estimate(), 800'000u) << "at once";
  Run(3000, kLoss1Percent, 1000);
  EXPECT_EQ(Estimate(), 800'000u) << "low loss grows it no further";

  // A higher REMB lifts the ceiling: growth goes on from there at 8 %/s.
  rtcp_->OnReceivedEstimatedBitrate(2'000'000);
  Run(1000, kLoss1Percent, 1000);
  EXPECT_NEAR(Estimate(), 800'000 * 1.08, 1.0);
}

TEST_F(BitrateControllerTest, RembAboveTheEstimateDoesNotRaiseIt) {
  Prime();
  Report(kLoss5Percent);
  rtcp_->OnReceivedEstimatedBitrate(3'000'000);
  Run(2000, kLoss5Percent, 1000);
  EXPECT_EQ(Estimate(), static_cast<uint32_t>(kStartBps));
}

TEST_F(BitrateControllerTest, MinimumHoldsUnderLossAndAgainstRemb) {
  controller_->SetBitrates(kStartBps, 900'000, 0);
  Prime();
  Run(3000, kLoss20Percent, 100);
  EXPECT_EQ(Estimate(), 900'000u);
  rtcp_->OnReceivedEstimatedBitrate(100'000);
  controller_->Process();
  EXPECT_EQ(Estimate(), 900'000u);
}

TEST_F(BitrateControllerTest, MaximumHoldsWhileGrowing) {
  controller_->SetBitrates(kStartBps, 0, 1'100'000);
  Prime();
  Run(5000, kLoss1Percent, 1000);
  EXPECT_EQ(Estimate(), 1'100'000u);
}

TEST_F(BitrateControllerTest, WithoutReportsTheEstimateStaysPut) {
  Prime();
  Report(kLoss1Percent);
  Run(1000, kLoss1Percent, 1000);
  const uint32_t grown = Estimate();
  // Reports stop: growth goes on only while the last one is recent (1.8 s).
  Run(5000);
  EXPECT_LT(Estimate(), static_cast<uint32_t>(grown * std::pow(1.08, 1.9)));
  const uint32_t stalled = Estimate();
  Run(5000);
  EXPECT_EQ(Estimate(), stalled);
}

// --- The observer ----------------------------------------------------------

TEST_F(BitrateControllerTest, ObserverHearsOnlyChanges) {
  Prime();
  Report(kLoss5Percent);
  controller_->Process();
  EXPECT_TRUE(observer_.changes.empty()) << "Process runs 25 ms apart, the first 25 ms after creation";
  Run(kProcessStepMs);
  ASSERT_EQ(observer_.changes.size(), 1u) << "the first run tells the start";
  EXPECT_EQ(observer_.changes[0].bitrate_bps, static_cast<uint32_t>(kStartBps));
  EXPECT_EQ(observer_.changes[0].fraction_loss, kLoss5Percent);
  EXPECT_EQ(observer_.changes[0].rtt_ms, kRttMs);

  // A holding loss: nothing more for 5 s.
  Run(5000, kLoss5Percent, 1000);
  EXPECT_EQ(observer_.changes.size(), 1u);

  // A new RTT alone is a change too.
  Report(kLoss5Percent, 100, 2 * kRttMs);
  controller_->Process();
  ASSERT_EQ(observer_.changes.size(), 1u) << "Process waits its 25 ms";
  Run(kProcessStepMs);
  ASSERT_EQ(observer_.changes.size(), 2u);
  EXPECT_EQ(observer_.changes[1].rtt_ms, 2 * kRttMs);
  EXPECT_EQ(observer_.changes[1].bitrate_bps, static_cast<uint32_t>(kStartBps));

  // Growing: every Process that moved the estimate tells it, none repeats.
  const size_t before = observer_.changes.size();
  Run(1000, kLoss1Percent, 500);
  ASSERT_GT(observer_.changes.size(), before);
  for (size_t i = before; i < observer_.changes.size(); ++i) {
    const Change& a = observer_.changes[i - 1];
    const Change& b = observer_.changes[i];
    EXPECT_TRUE(a.bitrate_bps != b.bitrate_bps || a.fraction_loss != b.fraction_loss || a.rtt_ms != b.rtt_ms)
        << "change " << i << " repeats the one before";
  }
}

TEST_F(BitrateControllerTest, LossIsWeightedByThePacketsEachBlockCovers) {
  RTCPReportBlock a;
  a.sourceSSRC = 1;
  a.extendedHighSeqNum = 100;
  RTCPReportBlock b = a;
  b.sourceSSRC = 2;
  rtcp_->OnReceivedRtcpReceiverReport({a, b}, kRttMs, Now());
  // 300 packets at 0 loss and 100 at 80/256: 20/256 over all, a hold.
  a.extendedHighSeqNum += 300;
  b.extendedHighSeqNum += 100;
  b.fractionLost = 80;
  rtcp_->OnReceivedRtcpReceiverReport({a, b}, kRttMs, Now());
  Run(kProcessStepMs);
  ASSERT_FALSE(observer_.changes.empty());
  EXPECT_EQ(observer_.changes.back().fraction_loss, 20);
  Run(2000);
  EXPECT_EQ(Estimate(), static_cast<uint32_t>(kStartBps));
}

}  // namespace bitrate_controller_test
}  // namespace vesmo
