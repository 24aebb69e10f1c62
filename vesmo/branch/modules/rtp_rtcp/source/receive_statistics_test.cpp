/*
 * Exercises the receive statistics through their public interface, on a simulated clock that makes
 * arrival times and intervals exact. Most tests run a table of rows: the fixture feeds packets in,
 * then a report or query is compared with values worked out by hand. Asking for a report starts a
 * new loss interval, so the order of packets and reports is part of what a test checks. The last
 * test uses a real second thread to run arrivals against report making.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace receive_statistics_test {

constexpr uint32_t kSsrc = 0x11223344;
constexpr size_t kHeaderLength = 12;

RTPHeader Header(uint16_t sequence_number, uint32_t timestamp = 0, uint32_t ssrc = kSsrc, int frequency = 8000) {
  RTPHeader header;
  header.ssrc = ssrc;
  header.sequenceNumber = sequence_number;
  header.timestamp = timestamp;
  header.headerLength = kHeaderLength;
  header.payload_type_frequency = frequency;
  return header;
}

class ReceiveStatisticsTest : public ::testing::Test {
 protected:
  void Receive(uint16_t sequence_number, uint32_t timestamp = 0, bool retransmitted = false,
               uint32_t ssrc = kSsrc, size_t length = 200) {
    statistics_->IncomingPacket(Header(sequence_number, timestamp, ssrc), length, retransmitted);
  }
  // Turns an absolute time into a step of the clock. The step is negative when a table goes back
  // in time, as the retransmission rows do from 500 ms to 5 ms.
  void SetTime(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms - clock_.TimeInMilliseconds()); }
  // Asks with reset, so each call closes the current loss interval. A stream without a
  // statistician fails the test but still returns a result, which spares the caller a null check.
  RtcpStatistics Report(uint32_t ssrc = kSsrc) {
    RtcpStatistics result;
    StreamStatistician* statistician = statistics_->GetStatistician(ssrc);
    EXPECT_NE(statistician, nullptr);
    if (statistician) {
      EXPECT_TRUE(statistician->GetStatistics(&result, true));
    }
    return result;
  }

  // Has to be declared before statistics_, which is created with its address: members are
  // initialized in this order and destroyed in reverse, so the clock outlives its user.
  SimulatedClock clock_{1'000'000'000};
  std::unique_ptr<ReceiveStatistics> statistics_ = ReceiveStatistics::Create(&clock_);
};

TEST_F(ReceiveStatisticsTest, LossAndHighestNumberFollowTheArrivals) {
  struct Row {
    const char* name;
    std::vector<uint16_t> arrivals;
    uint32_t extended_max;
    uint32_t cumulative_lost;
    uint8_t fraction_lost;  // lost x 256 / expected, rounded down
  };
  // Expected runs from the first number to the highest, wraps included. In the wrap row
  // 65533..65538 are 6 numbers with 5 arrivals, so 1 x 256 / 6 = 42. From 65535 to 65539 are 5
  // numbers with 3 arrivals, so 2 x 256 / 5 = 102. With duplicates 6 arrivals for 4 numbers would
  // be -2 lost, which is reported as 0.
  const Row rows[] = {
      {"in order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 0, 0},
      {"two of ten lost", {0, 1, 2, 4, 5, 7, 8, 9}, 9, 2, 51},
      {"a wrap with one loss on it", {65533, 65534, 65535, 1, 2}, 65538, 1, 42},
      {"reordered", {0, 1, 3, 2, 4}, 4, 0, 0},
      {"reordered across the wrap", {65534, 0, 65535, 1}, 65537, 0, 0},
      {"a late packet fills its hole", {10, 12, 13, 11}, 13, 0, 0},
      {"duplicates never make the loss negative", {0, 1, 1, 2, 2, 3}, 3, 0, 0},
      {"a duplicate offsets a loss, as every received packet counts", {0, 1, 1, 3}, 3, 0, 0},
      {"a first number at the top", {65535, 0, 3}, 65539, 2, 102},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new object for each row, since the first number, wraps and totals of the row before would
    // otherwise count in this one.
    statistics_ = ReceiveStatistics::Create(&clock_);
    for (uint16_t sequence_number : row.arrivals) Receive(sequence_number);
    const RtcpStatistics report = Report();
    EXPECT_EQ(report.extended_max_sequence_number, row.extended_max);
    EXPECT_EQ(report.cumulative_lost, row.cumulative_lost);
    EXPECT_EQ(report.fraction_lost, row.fraction_lost);
  }
}

TEST_F(ReceiveStatisticsTest, FractionLostCountsSinceTheLastReport) {
  struct Step {
    const char* name;
    std::vector<uint16_t> arrivals;
    uint8_t fraction_lost;
    uint32_t cumulative_lost;
  };
  // The steps build on each other. Step two expects 5..14 and gets 8 of 10, so 2 x 256 / 10 = 51.
  // The late 7 adds an arrival but no expected number, so the total falls to 2 while the fraction
  // stays 0. The last step expects 15..18 and gets one: 3 x 256 / 4 = 192, and 19 expected minus
  // 14 received leaves 5.
  const Step steps[] = {
      {"one of five lost", {0, 1, 3, 4}, 51, 1},
      {"two of the next ten lost", {5, 6, 9, 10, 11, 12, 13, 14}, 51, 3},
      {"nothing arrived", {}, 0, 3},
      {"a retransmission of an earlier hole", {7}, 0, 2},
      {"all of the next four lost but the last", {18}, 192, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (uint16_t sequence_number : step.arrivals) Receive(sequence_number);
    const RtcpStatistics report = Report();
    EXPECT_EQ(report.fraction_lost, step.fraction_lost);
    EXPECT_EQ(report.cumulative_lost, step.cumulative_lost);
  }
}

TEST_F(ReceiveStatisticsTest, WithoutResetTheLastReportIsRead) {
  // A stream has no statistician until its first packet arrives.
  EXPECT_EQ(statistics_->GetStatistician(kSsrc), nullptr);
  Receive(0);
  Receive(2);
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc);
  ASSERT_NE(statistician, nullptr);
  RtcpStatistics read;
  EXPECT_FALSE(statistician->GetStatistics(&read, false)) << "no report made yet";

  // Numbers 0..2 with 1 missing: 1 x 256 / 3 = 85.
  const RtcpStatistics report = Report();
  Receive(3);
  Receive(5);
  ASSERT_TRUE(statistician->GetStatistics(&read, false));
  EXPECT_EQ(read.extended_max_sequence_number, report.extended_max_sequence_number);
  // Number 4 is missing as well by now, but the read returns the stored report, which knows only
  // of the loss of 1.
  EXPECT_EQ(read.cumulative_lost, 1u);
  EXPECT_EQ(read.fraction_lost, 85);

  // The read moved no interval: the next report still spans 3..5.
  EXPECT_EQ(Report().fraction_lost, 85);
}

TEST_F(ReceiveStatisticsTest, JitterFollowsTheRfcEstimator) {
  // 8 kHz, one packet per 20 ms (160 ticks). Expected values from
  // J += (|D| - J) / 16 in the x16 integer form, reported as J16 >> 4.
  struct Row {
    const char* name;
    int64_t arrival_ms;  // from the first packet
    uint16_t sequence_number;
    uint32_t timestamp;
    bool retransmitted;
    uint32_t jitter;
  };
  // J16 gains |D| and loses a sixteenth of itself, rounded to nearest: 40 + 40 - 3 = 77, then 77 +
  // 0 - 5 = 72, then 72 + 80 - 5 = 147. A packet back on time after a late one gives the same D as
  // the late one, because D compares neighbouring transits and not a schedule. In the last row the
  // skipped retransmission leaves the transit of number 5, 80 ticks late, as the one to compare
  // with.
  const Row rows[] = {
      {"first packet", 0, 0, 0, false, 0},
      {"on time", 20, 1, 160, false, 0},
      {"5 ms late: D 40", 45, 2, 320, false, 2},       // J16 40
      {"on time again: D 40", 60, 3, 480, false, 4},   // J16 77
      {"on time: D 0", 80, 4, 640, false, 4},          // J16 72
      {"10 ms late: D 80", 110, 5, 800, false, 9},     // J16 147
      {"a reordered packet leaves it", 115, 2, 320, false, 9},
      {"a retransmission leaves it", 130, 6, 960, true, 9},
      {"on time, D against the last counted transit: 80", 140, 7, 1120, false, 13},  // J16 218
  };
  const int64_t start_ms = clock_.TimeInMilliseconds();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetTime(start_ms + row.arrival_ms);
    Receive(row.sequence_number, row.timestamp, row.retransmitted);
    // A report is made after each row, so the estimate must carry over from one loss interval to
    // the next.
    EXPECT_EQ(Report().jitter, row.jitter);
  }
}

TEST_F(ReceiveStatisticsTest, JitterOfTimestampsHalfTheRangeApartDoesNotWrap) {
  // All arrive at once, each timestamp 2^31 from the one before: every D is
  // 2^31 and J = 2^31 x (1 - (15/16)^n) after n of them.
  const uint32_t expected[] = {0, 134217728, 260046848, 378011648, 488603648};
  for (uint16_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    // Going from 0 to 2^31 and back are both steps of 2^31 modulo 2^32. That is the largest
    // distance two timestamps can have, and the same in either direction.
    Receive(n, n % 2 == 0 ? 0 : 0x80000000u);
    EXPECT_EQ(Report().jitter, expected[n]);
  }
}

TEST_F(ReceiveStatisticsTest, InOrderMeansNewerThanTheHighestNumber) {
  Receive(65534);
  Receive(65535);
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc);
  ASSERT_NE(statistician, nullptr);
  struct Row {
    const char* name;
    uint16_t sequence_number;
    bool in_order;
  };
  // Distances are taken modulo 2^16 from the highest number, 65535. So 0 lies 1 ahead and 32765
  // lies 32766 ahead, both newer, while 32767 lies 32768 ahead and counts as behind. The query
  // changes nothing, so the rows share one starting point.
  const Row rows[] = {
      {"next across the wrap", 0, true},
      {"a jump ahead within half the range", 32765, true},
      {"the highest again: a duplicate", 65535, false},
      {"older", 65000, false},
      {"more than half the range ahead reads as old", 32767, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(statistician->IsPacketInOrder(row.sequence_number), row.in_order);
  }
}

TEST_F(ReceiveStatisticsTest, RetransmitOfOldPacketWhenLaterThanItsTimestampAllows) {
  // 8 kHz, 20 ms per packet: numbers 0..10 arrive on time, 10 last.
  const int64_t start_ms = clock_.TimeInMilliseconds();
  // Arrivals exactly on schedule keep the jitter at 0, which leaves only the RTT part and 1 ms in
  // the allowance of the rows below.
  for (uint16_t i = 0; i <= 10; ++i) {
    SetTime(start_ms + 20 * i);
    Receive(i, 160u * i);
  }
  struct Row {
    const char* name;
    uint16_t sequence_number;
    uint32_t timestamp;
    int64_t after_last_ms;  // arrival after number 10
    int frequency;
    int64_t min_rtt;
    bool retransmit;
  };
  // Lateness is the time since number 10 minus the timestamp distance to it. Number 9 arrives 5 ms
  // after 10 but its timestamp is 160 ticks, or 20 ms, older, so it is 5 + 20 = 25 ms late. The
  // allowance is a third of the RTT plus 1 ms: 90 gives 31, which covers it, and 30 gives 11,
  // which does not. Without a clock rate ticks cannot be turned into milliseconds, so the answer
  // is false.
  const Row rows[] = {
      {"in order is never one", 11, 1760, 500, 8000, 30, false},
      {"one back, 25 ms late, RTT 90 allows 31", 9, 1440, 5, 8000, 90, false},
      {"one back, 25 ms late, RTT 30 allows 11", 9, 1440, 5, 8000, 30, true},
      {"eight back, a retransmission after the RTT", 2, 320, 100, 8000, 90, true},
      {"same frame, reordered at once, no RTT", 9, 1600, 0, 8000, 0, false},
      {"same frame, 2 ms later, no RTT and no jitter allow 1", 9, 1600, 2, 8000, 0, true},
      {"same frame, 40 ms later, RTT 90", 9, 1600, 40, 8000, 90, true},
      {"unknown clock rate", 2, 320, 100, 0, 90, false},
  };
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc);
  ASSERT_NE(statistician, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Number 10 arrived at 20 x 10 = 200 ms. None of the rows is received, only asked about, so 10
    // stays the reference throughout.
    SetTime(start_ms + 200 + row.after_last_ms);
    EXPECT_EQ(statistician->IsRetransmitOfOldPacket(Header(row.sequence_number, row.timestamp, kSsrc, row.frequency),
                                                    row.min_rtt),
              row.retransmit);
  }
}

TEST_F(ReceiveStatisticsTest, ReportBlocksCoverStreamsHeardInTheLast8Seconds) {
  const int64_t start_ms = clock_.TimeInMilliseconds();
  Receive(0, 0, false, 1);
  Receive(2, 0, false, 1);
  Receive(100, 0, false, 2);
  SetTime(start_ms + 5000);
  Receive(101, 0, false, 2);
  struct Row {
    const char* name;
    int64_t at_ms;
    size_t max_blocks;
    std::vector<uint32_t> sources;
  };
  // Stream 1 was last heard at 0 ms and stream 2 at 5000 ms. A stream counts as active for
  // strictly less than 8000 ms, so 7999 still lists the first and 8000 does not. The second goes
  // the same way between 12999 and 13000.
  const Row rows[] = {
      {"both heard within 8 s", 7999, 32, {1, 2}},
      {"the limit cuts the list", 7999, 1, {1}},
      {"8 s of silence drops the first", 8000, 32, {2}},
      {"the second stays until its own 8 s", 12999, 32, {2}},
      {"all silent", 13000, 32, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetTime(start_ms + row.at_ms);
    std::vector<uint32_t> sources;
    for (const RTCPReportBlock& block : statistics_->RtcpReportBlocks(row.max_blocks)) {
      sources.push_back(block.sourceSSRC);
    }
    EXPECT_EQ(sources, row.sources);
  }
}

TEST_F(ReceiveStatisticsTest, ReportBlockCarriesTheStatisticsAndStartsAnInterval) {
  // Number 2 is missing from 0..4: 1 x 256 / 5 = 51.
  for (uint16_t sequence_number : {0, 1, 3, 4}) Receive(sequence_number);
  std::vector<RTCPReportBlock> blocks = statistics_->RtcpReportBlocks(32);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].sourceSSRC, kSsrc);
  EXPECT_EQ(blocks[0].fractionLost, 51);
  EXPECT_EQ(blocks[0].cumulativeLost, 1u);
  EXPECT_EQ(blocks[0].extendedHighSeqNum, 4u);
  EXPECT_EQ(blocks[0].lastSR, 0u);
  EXPECT_EQ(blocks[0].delaySinceLastSR, 0u);
  // The first call closed its interval, so the second covers number 5 alone: nothing lost in it,
  // while the total keeps the earlier loss.
  Receive(5);
  blocks = statistics_->RtcpReportBlocks(32);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].fractionLost, 0);
  EXPECT_EQ(blocks[0].cumulativeLost, 1u);
}

// Keeps a copy of each update in order of arrival, so a test can check both how many came and what
// they held. The vectors have no lock, so it suits tests on a single thread only.
class RecordingCallbacks : public RtcpStatisticsCallback, public StreamDataCountersCallback {
 public:
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override {
    rtcp.emplace_back(ssrc, statistics);
  }
  void CNameChanged(const char*, uint32_t) override {}
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override {
    rtp.emplace_back(ssrc, counters);
  }
  std::vector<std::pair<uint32_t, RtcpStatistics>> rtcp;
  std::vector<std::pair<uint32_t, StreamDataCounters>> rtp;
};

TEST_F(ReceiveStatisticsTest, CountersAndCallbacks) {
  RecordingCallbacks callbacks;
  statistics_->RegisterRtcpStatisticsCallback(&callbacks);
  statistics_->RegisterRtpStatisticsCallback(&callbacks);
  const int64_t start_ms = clock_.TimeInMilliseconds();

  // Receive has no argument for padding, so this packet goes to the statistics directly.
  RTPHeader padded = Header(1);
  padded.paddingLength = 20;
  Receive(0, 0, false, kSsrc, 1000);
  clock_.AdvanceTimeMilliseconds(10);
  statistics_->IncomingPacket(padded, 500, false);
  // A retransmission counts in both sets: it is the third transmitted packet and the only
  // retransmitted one.
  statistics_->IncomingPacket(Header(0), 1000, true);

  StreamDataCounters counters;
  statistics_->GetStatistician(kSsrc)->GetReceiveStreamDataCounters(&counters);
  EXPECT_EQ(counters.first_packet_time_ms, start_ms);
  EXPECT_EQ(counters.transmitted.packets, 3u);
  EXPECT_EQ(counters.transmitted.header_bytes, 3 * kHeaderLength);
  EXPECT_EQ(counters.transmitted.padding_bytes, 20u);
  // Payload is what remains of the whole length: 2500 bytes less three headers of 12 and 20 of
  // padding make 2444.
  EXPECT_EQ(counters.transmitted.payload_bytes, 2500 - 3 * kHeaderLength - 20);
  EXPECT_EQ(counters.retransmitted.packets, 1u);
  EXPECT_EQ(counters.retransmitted.payload_bytes, 1000 - kHeaderLength);
  size_t bytes = 0;
  uint32_t packets = 0;
  statistics_->GetStatistician(kSsrc)->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(bytes, 2500u);
  EXPECT_EQ(packets, 3u);

  ASSERT_EQ(callbacks.rtp.size(), 3u) << "one update per packet";
  EXPECT_EQ(callbacks.rtp.back().first, kSsrc);
  EXPECT_EQ(callbacks.rtp.back().second.transmitted.packets, 3u);
  EXPECT_TRUE(callbacks.rtcp.empty()) << "statistics are made only for a report";

  statistics_->RtcpReportBlocks(32);
  ASSERT_EQ(callbacks.rtcp.size(), 1u);
  EXPECT_EQ(callbacks.rtcp[0].first, kSsrc);
  EXPECT_EQ(callbacks.rtcp[0].second.extended_max_sequence_number, 1u);

  // The callbacks object is local while statistics_ belongs to the fixture and lives longer, so it
  // has to be unregistered before the test ends. The packet and report that follow show that null
  // stops both kinds of update.
  statistics_->RegisterRtcpStatisticsCallback(nullptr);
  statistics_->RegisterRtpStatisticsCallback(nullptr);
  Receive(2);
  statistics_->RtcpReportBlocks(32);
  EXPECT_EQ(callbacks.rtp.size(), 3u);
  EXPECT_EQ(callbacks.rtcp.size(), 1u);
}

TEST_F(ReceiveStatisticsTest, ProcessUpdatesTheBitrateOncePerSecond) {
  EXPECT_EQ(statistics_->TimeUntilNextProcess(), 1000);
  const int64_t start_ms = clock_.TimeInMilliseconds();
  for (uint16_t i = 0; i < 10; ++i) {
    SetTime(start_ms + 100 * i);
    Receive(i, 0, false, kSsrc, 1000);
  }
  // All ten packets, sent at 0 to 900 ms, lie less than a second back here, so 10 x 1000 x 8 bits
  // make the 80000 expected after Process.
  SetTime(start_ms + 999);
  EXPECT_EQ(statistics_->TimeUntilNextProcess(), 1);
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc);
  EXPECT_EQ(statistician->BitrateReceived(), 0u) << "not before Process";
  statistics_->Process();
  EXPECT_EQ(statistician->BitrateReceived(), 80000u);  // 10000 bytes in 1 s
  // The second counts from the last Process call at 999 ms, not from a fixed grid.
  EXPECT_EQ(statistics_->TimeUntilNextProcess(), 1000);
  // Two seconds without a packet: the rate falls to 0, but only because Process runs again.
  SetTime(start_ms + 3000);
  statistics_->Process();
  EXPECT_EQ(statistician->BitrateReceived(), 0u);
}

TEST_F(ReceiveStatisticsTest, PacketsAndReportsOnTwoThreads) {
  constexpr uint16_t kPackets = 2000;
  std::atomic<bool> done{false};
  std::thread network([&] {
    // Even and odd numbers go to two streams, so new streams are added while reports walk the
    // list, and each stream sees every second number missing.
    for (uint16_t i = 0; i < kPackets; ++i) Receive(i, 0, false, kSsrc + i % 2);
    done = true;
  });
  while (!done) {
    for (const RTCPReportBlock& block : statistics_->RtcpReportBlocks(32)) {
      // The highest number sent is 1999, so anything larger would come from a wrongly counted wrap
      // or a half-written value.
      EXPECT_LT(block.extendedHighSeqNum, kPackets);
    }
  }
  // Joined before the totals are read, so that both streams exist and no packet is still on its
  // way.
  network.join();
  size_t total = 0;
  for (uint32_t ssrc : {kSsrc, kSsrc + 1}) {
    uint32_t packets = 0;
    // The byte count is not wanted here, and a null pointer leaves it out.
    statistics_->GetStatistician(ssrc)->GetDataCounters(nullptr, &packets);
    total += packets;
  }
  EXPECT_EQ(total, kPackets);
}

}  // namespace receive_statistics_test
}  // namespace vesmo
