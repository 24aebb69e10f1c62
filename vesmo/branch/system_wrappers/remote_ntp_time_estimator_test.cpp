#include "vesmo/branch/system_wrappers/remote_ntp_time_estimator.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

// The sender's NTP clock runs 5000 ms ahead of ours; reports take 20 ms
// (half the 40 ms round trip) to arrive.
constexpr int64_t kSenderAheadMs = 5000;
constexpr int64_t kRttMs = 40;

struct Report {
  int64_t at_ms;  // our clock when the report arrives
  uint32_t rtp;
};

struct Query {
  uint32_t rtp;
  int64_t expected;  // our NTP ms, or -1
};

// Sends the reports on a simulated clock and answers the queries after them;
// expected times are given relative to our NTP time of the first report's
// send instant (0 = that instant).
std::vector<int64_t> Replay(const std::vector<Report>& reports, const std::vector<uint32_t>& queries,
                         int64_t* base_ntp_ms) {
  SimulatedClock clock(1000000000);  // 1000 s
  RemoteNtpTimeEstimator estimator(&clock);
  *base_ntp_ms = clock.CurrentNtpInMilliseconds() - kRttMs / 2;
  for (const Report& r : reports) {
    clock.AdvanceTimeMilliseconds(r.at_ms - (clock.TimeInMilliseconds() - 1000000));
    const int64_t sent_ntp_ms = clock.CurrentNtpInMilliseconds() - kRttMs / 2 + kSenderAheadMs;
    const auto secs = static_cast<uint32_t>(sent_ntp_ms / 1000);
    const auto frac = static_cast<uint32_t>(((sent_ntp_ms % 1000) << 32) / 1000);
    EXPECT_TRUE(estimator.Update(kRttMs, secs, frac, r.rtp));
  }
  std::vector<int64_t> out;
  for (uint32_t q : queries) {
    const int64_t estimate = estimator.Estimate(q);
    out.push_back(estimate < 0 ? estimate : estimate - *base_ntp_ms);
  }
  return out;
}

TEST(RemoteNtpTimeEstimator, CaptureTimeOnOurClockFromTheLastTwoReports) {
  struct Row {
    const char* name;
    std::vector<Report> reports;
    std::vector<uint32_t> queries;
    std::vector<int64_t> expected;
  };
  constexpr uint32_t kBeforeWrap = 0xFFFFFFFFu - 44999u;  // 45000 ticks (500 ms at 90 kHz) before the wrap
  const Row rows[] = {
      {"no report", {}, {1000}, {-1}},
      {"one report", {{0, 1000}}, {1000}, {-1}},
      {"at the second report", {{0, 1000}, {1000, 91000}}, {91000}, {1000}},
      {"between and after the reports", {{0, 1000}, {1000, 91000}}, {46000, 100000, 1}, {500, 1100, -11}},
      {"the same report twice keeps the older one", {{0, 1000}, {1000, 91000}, {1000, 91000}}, {100000}, {1100}},
      {"only the last two count", {{0, 1000}, {1000, 91000}, {2000, 181000}}, {181000}, {2000}},
      {"audio at 48 kHz", {{0, 480}, {2000, 96480}}, {48480}, {1000}},
      {"reports across an RTP wrap", {{0, kBeforeWrap}, {1000, kBeforeWrap + 90000u}},
       {0u, kBeforeWrap + 99000u, kBeforeWrap - 9000u}, {500, 1100, -100}},
      {"queries across the wrap after the reports", {{0, 0xFFFE0000u}, {1000, 0xFFFE0000u + 90000u}},
       {0xFFFE0000u + 180000u}, {2000}},
      {"a sender restart breaks the pair until two new reports", {{0, 500000}, {1000, 590000}, {2000, 1000}},
       {1000}, {-1}},
      {"two reports after the restart", {{0, 500000}, {1000, 590000}, {2000, 1000}, {3000, 91000}}, {91000},
       {3000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int64_t base = 0;
    EXPECT_EQ(Replay(row.reports, row.queries, &base), row.expected);
  }
}

// The sender's reports come from the network: a pair whose RTP clock
// barely moves over a century of NTP time gives no estimate instead of an
// overflowing one.
TEST(RemoteNtpTimeEstimator, ReportsWithAnImplausibleClockRateGiveNoEstimate) {
  SimulatedClock clock(1000000000);
  RemoteNtpTimeEstimator estimator(&clock);
  ASSERT_TRUE(estimator.Update(40, 1, 0, 1000));
  ASSERT_TRUE(estimator.Update(40, 0xFFFFFFF0u, 0, 1001));
  EXPECT_EQ(estimator.Estimate(1001u + 0x7FFFFFFFu), -1);
  EXPECT_EQ(estimator.Estimate(1001u - 0x7FFFFFFFu), -1);
}

TEST(RemoteNtpTimeEstimator, ReportWithoutNtpTimeIsRefused) {
  SimulatedClock clock(0);
  RemoteNtpTimeEstimator estimator(&clock);
  EXPECT_FALSE(estimator.Update(10, 0, 0, 1234));
  EXPECT_EQ(estimator.Estimate(1234), -1);
}

}  // namespace
}  // namespace vesmo
