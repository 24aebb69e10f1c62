/*
 * Runs a pacer on a simulated clock against a recording callback, so that order, budget and queue
 * times can be checked to the millisecond. The tests insert packets, move the clock, call Process,
 * and compare what the callback recorded, the queue figures and the captured log. Some values show
 * only in the log: the target rate of a run is read from the failed-send line, and the delays from
 * the line the destructor writes, hence the inner scopes that end a pacer first. Packets inserted
 * without a clock advance between them share one enqueue time.
 */
#include "vesmo/modules/pacing/paced_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/pacing/pacer_test_support.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::LogCapture;
using test::RecordingPacerCallback;

constexpr int64_t kStartUs = 1'000'000'000'000;  // 1,000,000 ms
constexpr uint32_t kSsrc = 0x1234;
constexpr uint32_t kOtherSsrc = 0x5678;
// Below the size that starts a probe.
constexpr size_t kSmallPacket = 100;

class PacedSenderTest : public ::testing::Test {
 protected:
  int64_t NowMs() const { return clock_.TimeInMilliseconds(); }
  // Passes the current time as the capture time, so tests that need the two to differ call
  // InsertPacket directly.
  void Insert(PacedSender& pacer, RtpPacketSender::Priority priority, uint16_t sequence_number, size_t bytes,
              bool retransmission = false, uint32_t ssrc = kSsrc) {
    pacer.InsertPacket(priority, ssrc, sequence_number, NowMs(), bytes, retransmission);
  }
  // The messages that contain the fragment, in order.
  static std::vector<std::string> Lines(const LogCapture& log, const std::string& fragment) {
    std::vector<std::string> out;
    for (const std::string& m : log.messages()) {
      if (m.find(fragment) != std::string::npos) out.push_back(m);
    }
    return out;
  }
  // The target of the last failed-send line.
  static int TargetOfLastFailedSend(const LogCapture& log) {
    // The last matching line belongs to the latest run, since a refused send ends Process after
    // one such line. The result is -1 when no send has failed; stoi stops at the comma after the
    // number.
    const std::vector<std::string> lines = Lines(log, " send fail - target_bitrate_kbps:");
    if (lines.empty()) return -1;
    const std::string& line = lines.back();
    const size_t at = line.find("target_bitrate_kbps:") + std::string("target_bitrate_kbps:").size();
    return std::stoi(line.substr(at));
  }

  // The clock comes before the callback, which is built with its address. gtest builds a new
  // fixture for each test, so neither carries state from one test to another.
  SimulatedClock clock_{kStartUs};
  RecordingPacerCallback callback_{&clock_};
};

TEST_F(PacedSenderTest, AFullQueueRefusesPacketsAndWarnsOnTheFirstOfEveryFourHundredRefusalsInARow) {
  LogCapture log;
  PacedSender pacer(&clock_, &callback_, 1000, 8000, 0);
  // A running probe lets Process go on with an empty budget and makes it return after one send.
  // With probing off, the budget alone decides how many packets leave.
  pacer.SetProbingEnabled(false);
  uint16_t seq = 0;
  // 999 packets leave room for one more: the cap is on what is already queued.
  for (int i = 0; i < 1000; ++i) Insert(pacer, RtpPacketSender::kLowPriority, seq++, 1000);
  // The check runs before the push: the 1000th packet finds 999,000 bytes, which is not above
  // 999,999, and goes in. The next finds 1,000,000 and is refused.
  ASSERT_EQ(pacer.QueueSizePackets(), 1000u);
  EXPECT_EQ(log.Count("Packets have too many packet"), 0u);

  std::vector<int> warned_at;
  for (int refusal = 1; refusal <= 801; ++refusal) {
    // The capture keeps earlier lines, so a warning for this refusal is seen as a rise in the
    // count.
    const size_t before = log.Count("Packets have too many packet, wo do not insert it");
    Insert(pacer, RtpPacketSender::kLowPriority, seq++, 1000);
    if (log.Count("Packets have too many packet, wo do not insert it") > before) warned_at.push_back(refusal);
  }
  EXPECT_EQ(warned_at, (std::vector<int>{1, 401, 801}));
  EXPECT_EQ(pacer.QueueSizePackets(), 1000u);

  // 5 ms at 8000 kbit/s take five packets out: there is room again, and an
  // accepted packet ends the run of refusals.
  clock_.AdvanceTimeMilliseconds(5);
  // 8000 * 5 / 8 = 5000 bytes. The fifth packet brings the budget to exactly 0, which ends the
  // loop.
  pacer.Process();
  ASSERT_EQ(callback_.Sent().size(), 5u);
  for (int i = 0; i < 5; ++i) Insert(pacer, RtpPacketSender::kLowPriority, seq++, 1000);
  EXPECT_EQ(pacer.QueueSizePackets(), 1000u);
  Insert(pacer, RtpPacketSender::kLowPriority, seq++, 1000);
  // The accepted packets set the refusal counter back to 0, so this refusal is again the first of
  // a run and is logged. Had the counter gone on from 801, 801 % 400 = 1 would have kept it
  // silent.
  EXPECT_EQ(log.Count("Packets have too many packet, wo do not insert it"), 4u);
  EXPECT_EQ(pacer.QueueSizePackets(), 1000u);
  const std::vector<test::CapturedLine> lines = log.lines();
  for (const test::CapturedLine& line : lines) {
    if (line.message.find("too many packet") != std::string::npos) {
      EXPECT_EQ(line.severity, LS_WARNING);
    }
  }
}

TEST_F(PacedSenderTest, APacketWithACaptureTimeOfAnHourAgoIsOrderedAndMeasuredByItsEnqueueTime) {
  LogCapture log;
  const int64_t hour_ms = 3'600'000;
  {
    // The scope ends the pacer before the log is searched, because the delay figures are written
    // by its destructor.
    PacedSender pacer(&clock_, &callback_, 1000, 1000, 0);
    const int64_t first_enqueue = NowMs();
    pacer.InsertPacket(RtpPacketSender::kLowPriority, kSsrc, 1, NowMs(), kSmallPacket, false);
    clock_.AdvanceTimeMilliseconds(10);
    const int64_t second_enqueue = NowMs();
    // The clock reads 1,000,010 ms here, so the capture time handed over is negative, -2,599,990.
    // If it were used for ordering, this packet would count as the older one and leave first.
    pacer.InsertPacket(RtpPacketSender::kLowPriority, kSsrc, 2, NowMs() - hour_ms, kSmallPacket, false);

    EXPECT_EQ(pacer.QueueInMs(), 10);
    // The first packet has waited 10 ms and the second 0, so the average is 10 / 2 = 5.
    EXPECT_EQ(pacer.AverageQueueTimeMs(), 5);
    pacer.Process();
    const std::vector<test::PacerAttempt> sent = callback_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sequence_number, 1);
    // The pacer stores the arrival time in both time fields of the packet, so the callback is
    // given the enqueue time as capture time.
    EXPECT_EQ(sent[0].capture_time_ms, first_enqueue);
    EXPECT_EQ(sent[1].sequence_number, 2);
    EXPECT_EQ(sent[1].capture_time_ms, second_enqueue);
  }
  // The delays are 10 and 0 ms, not an hour.
  EXPECT_EQ(log.Count("aDelay[5], minDelayTime[0], maxDelayTime[10]."), 1u);
}

// The target of one run, read from the failed-send line (the callback
// refuses every packet). Packets are queued at once and the first run comes
// the given time later, so the average queue time is that time.
TEST_F(PacedSenderTest, AnOldQueueDrainsAtOnceAndAnAgingOneIsPacedFasterByHalf) {
  struct Row {
    const char* name;
    int64_t queue_time_ms;
    int packets;
    size_t packet_bytes;
    int pacing_kbps;
    int expected_target_kbps;
  };
  // Drain rate for the first row: 100 * 1000 * 8 = 800,000 bits in one millisecond. In the second,
  // 8000 is below the pacing rate of 10000, and the larger wins. Both thresholds are strict, so
  // exactly 300 ms gets the factor 1.5 and exactly 100 ms gets no raise. 1001 * 1.5 = 1501.5
  // becomes 1501.
  const Row rows[] = {
      {"above 300 ms the rate drains the queued bits in a millisecond", 301, 100, 1000, 1000, 800000},
      {"a small old queue keeps a larger pacing rate", 301, 1, 1000, 10000, 10000},
      {"at 300 ms only the aging boost", 300, 100, 1000, 1000, 1500},
      {"150 ms boosts the pacing rate by half", 150, 10, 1000, 1000, 1500},
      {"the boost is truncated", 150, 10, 1000, 1001, 1501},
      {"at 100 ms the pacing rate holds", 100, 10, 1000, 1000, 1000},
      {"a young queue is paced at the pacing rate", 20, 10, 1000, 1000, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    RecordingPacerCallback refusing(&clock_);
    refusing.accept = false;
    PacedSender pacer(&clock_, &refusing, 1000, row.pacing_kbps, 0);
    pacer.SetProbingEnabled(false);
    for (int i = 0; i < row.packets; ++i) Insert(pacer, RtpPacketSender::kLowPriority, static_cast<uint16_t>(i), row.packet_bytes);
    clock_.AdvanceTimeMilliseconds(row.queue_time_ms);
    // The one attempt is refused, and Process logs the target it had chosen for this run before it
    // puts the packet back.
    pacer.Process();
    EXPECT_EQ(TargetOfLastFailedSend(log), row.expected_target_kbps);
    // The trailing comma keeps a value from matching a longer number that begins with it. Exactly
    // one line shows that the run stopped at its first refusal instead of trying the rest of the
    // queue.
    EXPECT_EQ(Lines(log, ",AverageQueueTimeMs:" + std::to_string(row.queue_time_ms) + ",").size(), 1u);
  }
}

TEST_F(PacedSenderTest, TheRaisedTargetOfAnOldQueueIsSpentInTheSameRun) {
  PacedSender pacer(&clock_, &callback_, 1000, 1000, 0);
  pacer.SetProbingEnabled(false);
  for (int i = 0; i < 100; ++i) Insert(pacer, RtpPacketSender::kLowPriority, static_cast<uint16_t>(i), 1000);
  clock_.AdvanceTimeMilliseconds(301);
  // The raised target is 800,000 kbit/s and the elapsed time is cut to 30 ms, which gives
  // 3,000,000 bytes for the 100,000 queued. At the plain 1000 kbit/s the run would have had 3750
  // bytes and stopped after four packets.
  pacer.Process();
  EXPECT_EQ(callback_.Sent().size(), 100u);
  EXPECT_EQ(pacer.QueueSizePackets(), 0u);
}

TEST_F(PacedSenderTest, AnEmptyQueueNeverSendsPaddingWhateverItsBudget) {
  LogCapture log;
  {
    // The padding rate is set above the pacing rate, so the padding budget has bytes left
    // throughout; an empty queue must still leave the callback without a padding request.
    PacedSender pacer(&clock_, &callback_, 1000, 2500, 5000);
    test::RunPacer(&pacer, &clock_, 10'000);
    // A probe runs with nothing left to send.
    Insert(pacer, RtpPacketSender::kLowPriority, 1, 1200);
    ASSERT_EQ(log.Count("Start probing for bandwidth"), 1u);
    test::RunPacer(&pacer, &clock_, 1000);
    // The single packet leaves, and the runs after it find the queue empty and end without
    // reaching a send.
    EXPECT_EQ(callback_.Sent().size(), 1u);
    EXPECT_TRUE(callback_.padding_requests.empty());
  }
  EXPECT_EQ(log.Count("send_padding_cnt[0]"), 1u);
}

TEST_F(PacedSenderTest, AProbeWithoutAPacketFor5001MsIsGivenUpAndTheNextLargePacketStartsAnother) {
  LogCapture log;
  PacedSender pacer(&clock_, &callback_, 1000, 2500, 0);
  // Paused: the probe cannot send its low-priority packets.
  pacer.Pause();
  Insert(pacer, RtpPacketSender::kLowPriority, 1, 1200);
  ASSERT_EQ(log.Count("Start probing for bandwidth"), 1u);
  // SendPacket turns a low-priority packet away before it reaches the callback, so the probe gets
  // no PacketSent and the packet stays queued.
  pacer.Process();
  EXPECT_TRUE(callback_.Sent().empty());

  clock_.AdvanceTimeMilliseconds(5000);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 0);  // still probing
  Insert(pacer, RtpPacketSender::kLowPriority, 2, 1200);
  // InsertPacket enables the prober only when IsProbing is false. The unchanged count shows that
  // after exactly 5000 ms the first probe still holds.
  EXPECT_EQ(log.Count("Start probing for bandwidth"), 1u);

  clock_.AdvanceTimeMilliseconds(1);
  // The result is not needed. The call hands the new time to the prober through
  // TimeUntilNextProbe, and the insertion that follows can start a probe only if the old one is
  // over.
  pacer.TimeUntilNextProcess();
  Insert(pacer, RtpPacketSender::kLowPriority, 3, 1200);
  EXPECT_EQ(log.Count("Start probing for bandwidth"), 2u);
}

TEST_F(PacedSenderTest, LogLinesOfConstructionBitrateQueueFullFailedSendAndDestruction) {
  LogCapture log;
  RecordingPacerCallback refusing(&clock_);
  refusing.accept = false;
  std::string address;
  {
    PacedSender pacer(&clock_, &refusing, 1000, 2500, 100);
    std::ostringstream out;
    // UpdateBitrate logs the pacer's own address, so the expected text is formed by streaming the
    // same pointer while the object exists.
    out << static_cast<const void*>(&pacer);
    address = out.str();
    pacer.UpdateBitrate(1500, 3750, 0);
    // Set before the insertions, which would otherwise enable the prober; with it off the failed
    // sends below depend on the media budget alone.
    pacer.SetProbingEnabled(false);
    const int64_t enqueue = NowMs();
    for (int i = 0; i < 250; ++i) Insert(pacer, RtpPacketSender::kLowPriority, static_cast<uint16_t>(i), 4000);
    Insert(pacer, RtpPacketSender::kLowPriority, 999, 4000);  // refused: 1,000,000 bytes queued
    // 40 ms is more than one run may spend: the queue time in the log line is the full 40, while
    // the budget is worked out from 30.
    clock_.AdvanceTimeMilliseconds(40);
    pacer.Process();
    clock_.AdvanceTimeMilliseconds(10);
    pacer.Process();

    const std::vector<std::string> failed = Lines(log, " send fail - ");
    // Must hold before the two lines are indexed. The refused packet goes back each time, so both
    // runs report 250 packets and the same enqueue time.
    ASSERT_EQ(failed.size(), 2u);
    // 40 ms queued, 3750 kbit/s for 30 ms: 14062 bytes. 10 ms later the
    // budget starts again from 10 ms (what was left is not kept).
    EXPECT_EQ(failed[0], "Process:  send fail - target_bitrate_kbps:3750,packets:250,AverageQueueTimeMs:40,"
                         "bytes_remaining_:14062,packet.capture_time:" + std::to_string(enqueue) +
                             ",packet.enqueue_time:" + std::to_string(enqueue) +
                             ",now_time:" + std::to_string(enqueue + 40));
    EXPECT_EQ(failed[1], "Process:  send fail - target_bitrate_kbps:3750,packets:250,AverageQueueTimeMs:50,"
                         "bytes_remaining_:4687,packet.capture_time:" + std::to_string(enqueue) +
                             ",packet.enqueue_time:" + std::to_string(enqueue) +
                             ",now_time:" + std::to_string(enqueue + 50));
  }
  struct Expected {
    LoggingSeverity severity;
    std::string message;
  };
  const Expected expected[] = {
      {LS_INFO, "PacedSender: PacedSender::PacedSender, min_bitrate_kbps : 100max_bitrate_kbps : 2500bitrate_kbps : 1000"},
      {LS_VERBOSE, "UpdateBitrate: PacedSender::UpdateBitrate, min_bitrate_kbps : 0, max_bitrate_kbps : 3750, "
                   "bitrate_kbps : 1500, this:" + address},
      {LS_WARNING, "InsertPacket: Packets have too many packet, wo do not insert it"},
      // Two attempts, 40 and 50 ms after queueing; the refused packet counts
      // as incoming.
      {LS_INFO, "~PacedSender: incoming_rtp_cnt[251], send_rtp_cnt[2], send_padding_cnt[0], aDelay[45], "
                "minDelayTime[40], maxDelayTime[50]."},
  };
  // Looked up by the whole text and not by position, so other lines may stand between these. A
  // missing line fails through found, a wrong severity at the line itself.
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.message);
    bool found = false;
    for (const test::CapturedLine& line : log.lines()) {
      if (line.message != e.message) continue;
      found = true;
      EXPECT_EQ(line.severity, e.severity);
    }
    EXPECT_TRUE(found);
  }
  // The failed-send lines are kept out of the table because their text holds the enqueue time,
  // which is local to the scope above; here only their severity is checked.
  for (const test::CapturedLine& line : log.lines()) {
    if (line.message.find(" send fail - ") != std::string::npos) {
      EXPECT_EQ(line.severity, LS_INFO);
    }
  }
}

TEST_F(PacedSenderTest, QueueOrderIsPriorityThenRetransmissionThenEnqueueTimeThenInsertion) {
  struct Insertion {
    RtpPacketSender::Priority priority;
    uint32_t ssrc;
    uint16_t sequence_number;
    bool retransmission;
    // Clock advance before this insertion. 0 gives it the same enqueue time as the one before,
    // which leaves the insertion order to decide.
    int64_t wait_before_ms;
  };
  using Sent = std::vector<std::pair<uint32_t, uint16_t>>;
  struct Row {
    const char* name;
    std::vector<Insertion> insertions;
    Sent expected;
  };
  constexpr auto kLow = RtpPacketSender::kLowPriority;
  constexpr auto kNormal = RtpPacketSender::kNormalPriority;
  constexpr auto kHigh = RtpPacketSender::kHighPriority;
  // Where a rule is tested, the later packet usually wins, so that age alone would give the
  // opposite order. In the last row the second insertion is dropped whole: the stored packet keeps
  // its low priority and does not become a retransmission. The same number under another SSRC has
  // its own set and is accepted.
  const Row rows[] = {
      {"a higher priority goes first",
       {{kLow, kSsrc, 1, false, 0}, {kNormal, kSsrc, 2, false, 1}, {kHigh, kSsrc, 3, false, 1}},
       {{kSsrc, 3}, {kSsrc, 2}, {kSsrc, 1}}},
      {"a retransmission goes before first sends of its priority",
       {{kNormal, kSsrc, 1, false, 0}, {kNormal, kSsrc, 2, true, 1}},
       {{kSsrc, 2}, {kSsrc, 1}}},
      {"priority outranks retransmission",
       {{kLow, kSsrc, 1, true, 0}, {kNormal, kSsrc, 2, false, 1}},
       {{kSsrc, 2}, {kSsrc, 1}}},
      {"the older goes first, whatever its number",
       {{kLow, kSsrc, 7, false, 0}, {kLow, kSsrc, 3, false, 1}},
       {{kSsrc, 7}, {kSsrc, 3}}},
      {"queued at the same time, in insertion order",
       {{kLow, kSsrc, 9, false, 0}, {kLow, kOtherSsrc, 4, false, 0}, {kLow, kSsrc, 6, false, 0}},
       {{kSsrc, 9}, {kOtherSsrc, 4}, {kSsrc, 6}}},
      {"a queued packet is not queued again, the same number of another SSRC is",
       {{kLow, kSsrc, 5, false, 0}, {kNormal, kSsrc, 5, true, 1}, {kLow, kOtherSsrc, 5, false, 1}},
       {{kSsrc, 5}, {kOtherSsrc, 5}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPacerCallback callback(&clock_);
    // The rate is high enough that the budget does not cut a row short. With all waits 0 no time
    // has elapsed and Process adds nothing; the row then runs on the 5 ms granted by the
    // constructor, 100000 * 5 / 8 = 62,500 bytes.
    PacedSender pacer(&clock_, &callback, 1000, 100000, 0);
    for (const Insertion& i : row.insertions) {
      clock_.AdvanceTimeMilliseconds(i.wait_before_ms);
      pacer.InsertPacket(i.priority, i.ssrc, i.sequence_number, NowMs(), kSmallPacket, i.retransmission);
    }
    // Checked before the run, since this is where a dropped duplicate shows: three insertions, two
    // packets queued.
    EXPECT_EQ(pacer.QueueSizePackets(), row.expected.size());
    pacer.Process();
    Sent sent;
    for (const test::PacerAttempt& a : callback.Sent()) sent.emplace_back(a.ssrc, a.sequence_number);
    EXPECT_EQ(sent, row.expected);
  }
}

TEST_F(PacedSenderTest, ASentPacketMayBeQueuedAgainAndAFailedOneStaysQueuedInItsPlace) {
  PacedSender pacer(&clock_, &callback_, 1000, 100000, 0);
  Insert(pacer, RtpPacketSender::kLowPriority, 5, kSmallPacket);
  pacer.Process();
  // The finished send removed number 5 from the set of queued numbers; without that this
  // retransmission would be dropped as a duplicate.
  Insert(pacer, RtpPacketSender::kNormalPriority, 5, kSmallPacket, true);
  EXPECT_EQ(pacer.QueueSizePackets(), 1u);
  Insert(pacer, RtpPacketSender::kNormalPriority, 6, kSmallPacket);

  callback_.accept = false;
  clock_.AdvanceTimeMilliseconds(5);
  // Packet 5 is tried first, as a retransmission, and its refusal ends the run, so packet 6 is not
  // attempted here.
  pacer.Process();
  EXPECT_EQ(pacer.QueueSizePackets(), 2u);
  callback_.accept = true;
  clock_.AdvanceTimeMilliseconds(5);
  pacer.Process();
  // The attempts are 5 sent, 5 refused, 5 sent and 6 sent. The refused one went back with its old
  // enqueue time and order, so it still leaves before 6.
  EXPECT_EQ(callback_.SentSequenceNumbers(), (std::vector<uint16_t>{5, 5, 6}));
  EXPECT_TRUE(callback_.Sent()[1].retransmission);
  // The failed attempt was the retransmission, first in the queue.
  ASSERT_EQ(callback_.attempts.size(), 4u);
  EXPECT_FALSE(callback_.attempts[1].accepted);
  EXPECT_EQ(callback_.attempts[1].sequence_number, 5);
}

TEST_F(PacedSenderTest, APausedPacerLetsOnlyHighPriorityThrough) {
  PacedSender pacer(&clock_, &callback_, 1000, 100000, 0);
  pacer.Pause();
  Insert(pacer, RtpPacketSender::kLowPriority, 1, kSmallPacket);
  Insert(pacer, RtpPacketSender::kNormalPriority, 2, kSmallPacket, true);
  Insert(pacer, RtpPacketSender::kHighPriority, 3, kSmallPacket);
  clock_.AdvanceTimeMilliseconds(5);
  // The high-priority packet is at the head and leaves. The next one is refused because of the
  // pause, which ends the run; this works only because nothing of lower priority can stand before
  // it.
  pacer.Process();
  clock_.AdvanceTimeMilliseconds(1000);
  pacer.Process();
  EXPECT_EQ(callback_.SentSequenceNumbers(), (std::vector<uint16_t>{3}));
  pacer.Resume();
  clock_.AdvanceTimeMilliseconds(5);
  pacer.Process();
  // The two held packets leave in their usual order, priority first, and the pause has cost them
  // nothing but time.
  EXPECT_EQ(callback_.SentSequenceNumbers(), (std::vector<uint16_t>{3, 2, 1}));
}

TEST_F(PacedSenderTest, ProcessRunsEvery5MsAndALateRunSpendsAtMost30MsOfBudget) {
  PacedSender pacer(&clock_, &callback_, 300, 800, 0);  // 100 bytes per ms
  pacer.Process();
  // The run moved the time of the last update to now, so the full 5 ms lie ahead.
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 5);
  clock_.AdvanceTimeMilliseconds(3);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 2);
  clock_.AdvanceTimeMicroseconds(1400);  // 4.4 ms rounds to 4
  // (4400 + 500) / 1000 = 4, so 5 - 4 = 1 ms is left.
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 1);
  clock_.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 0);

  for (int i = 0; i < 100; ++i) Insert(pacer, RtpPacketSender::kLowPriority, static_cast<uint16_t>(i), kSmallPacket);
  // About 1004 ms have passed since the last run, but only 30 count: 30 * 100 = 3000 bytes, which
  // is 30 packets of 100.
  pacer.Process();
  EXPECT_EQ(callback_.Sent().size(), 30u);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 5);
}

TEST_F(PacedSenderTest, HighPriorityPacketsAreNotCountedAgainstTheBudget) {
  PacedSender pacer(&clock_, &callback_, 8, 8, 0);  // one byte per ms
  // Without this the 1000-byte packets could start a probe, and a probe sends regardless of the
  // budget this test measures.
  pacer.SetProbingEnabled(false);
  for (int i = 0; i < 10; ++i) Insert(pacer, RtpPacketSender::kHighPriority, static_cast<uint16_t>(i), 1000);
  Insert(pacer, RtpPacketSender::kLowPriority, 100, 1000);
  Insert(pacer, RtpPacketSender::kLowPriority, 101, 1000);
  clock_.AdvanceTimeMilliseconds(5);
  pacer.Process();
  // Every high-priority packet and one low one with the 5 bytes left.
  EXPECT_EQ(callback_.Sent().size(), 11u);
  // Its overuse is paid back before the next low one leaves.
  test::RunPacer(&pacer, &clock_, 50);
  // The low packet took 1000 bytes from 5, and the debt stopped at the floor of -500 * 8 / 8 =
  // -500. 50 ms pay back 50 of it, so packet 101 stays queued.
  EXPECT_EQ(callback_.Sent().size(), 11u);
}

TEST_F(PacedSenderTest, QueueFiguresExpectedTimeSizeOldestAgeAndAverage) {
  PacedSender pacer(&clock_, &callback_, 400, 1000, 0);
  EXPECT_EQ(pacer.ExpectedQueueTimeMs(), 0);
  EXPECT_EQ(pacer.QueueInMs(), 0);
  // An empty queue gives 0 before the division by the number of packets.
  EXPECT_EQ(pacer.AverageQueueTimeMs(), 0);
  // 62,500 bytes at 1000 kbit/s: 500 ms; 125 bytes more: 501 ms.
  for (int i = 0; i < 50; ++i) Insert(pacer, RtpPacketSender::kLowPriority, static_cast<uint16_t>(i), 1250);
  EXPECT_EQ(pacer.ExpectedQueueTimeMs(), 500);
  clock_.AdvanceTimeMilliseconds(30);
  Insert(pacer, RtpPacketSender::kLowPriority, 50, 125);
  EXPECT_EQ(pacer.ExpectedQueueTimeMs(), 501);
  EXPECT_EQ(pacer.QueueSizePackets(), 51u);
  EXPECT_EQ(pacer.QueueInMs(), 30);
  // The last packet arrived at this very moment and adds 0 to the sum: 1500 / 51 is cut to 29.
  EXPECT_EQ(pacer.AverageQueueTimeMs(), 50 * 30 / 51);
  clock_.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(pacer.QueueInMs(), 40);
  // All 51 packets have aged by 10 ms more: 2010 / 51 is cut to 39.
  EXPECT_EQ(pacer.AverageQueueTimeMs(), (50 * 40 + 10) / 51);
  // The expected time follows the pacing rate.
  pacer.UpdateBitrate(400, 2000, 0);
  // 62,625 bytes are 501,000 bits; at 2000 kbit/s that is 250.5 ms, cut to 250.
  EXPECT_EQ(pacer.ExpectedQueueTimeMs(), 250);
  // A zero rate never drains: far beyond any limit, no division by zero.
  pacer.UpdateBitrate(0, 0, 0);
  // The rate is taken as at least 1 kbit/s, so the same bits give 501,000 ms.
  EXPECT_GT(pacer.ExpectedQueueTimeMs(), 500'000);
}

// A source with packets always waiting (as an encoder ahead of the pacer):
// 1200-byte packets offered at twice the pacing rate, held back only while
// eight are queued, which keeps the average queue time below the aging
// threshold.
class PacingRateTest : public PacedSenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(PacingRateTest, TheSentRateOver10SecondsIsTheStreamsPacingRateOf2Point5TimesTarget) {
  const int target_kbps = GetParam();
  // 500 gives 1250 kbit/s and 1500 gives 3750, both exact in float.
  const int pacing_kbps = static_cast<int>(PacedSender::kDefaultPaceMultiplier * target_kbps);
  constexpr size_t kPacketBytes = 1200;
  constexpr int64_t kRunMs = 10'000;
  PacedSender pacer(&clock_, &callback_, 300, static_cast<int>(300 * PacedSender::kDefaultPaceMultiplier), 0);
  // As the video stream configures its bandwidth: target, 2.5 x target, padding.
  pacer.UpdateBitrate(target_kbps, pacing_kbps, 0);

  uint16_t seq = 0;
  double offered_bytes = kPacketBytes;
  const double offer_per_ms = 2.0 * pacing_kbps / 8;
  std::vector<int64_t> process_times;
  // A call adds one millisecond's worth of bytes, at 1250 kbit/s 312.5, and turns them into whole
  // packets while there is room.
  auto source = [&] {
    offered_bytes += offer_per_ms;
    // Eight packets are 76,800 bits, about 61 ms at 1250 kbit/s and 20 ms at 3750. Both stay under
    // the 100 ms at which the rate would be raised by half and spoil the measurement.
    while (offered_bytes >= kPacketBytes && pacer.QueueSizePackets() < 8) {
      Insert(pacer, RtpPacketSender::kLowPriority, seq++, kPacketBytes);
      offered_bytes -= kPacketBytes;
    }
    // At most one packet is carried over, so a source that was held back does not release a burst
    // later.
    offered_bytes = std::min(offered_bytes, double{kPacketBytes});
  };
  const int64_t start_ms = NowMs();
  test::RunPacer(&pacer, &clock_, kRunMs, source, &process_times);

  const std::vector<test::PacerAttempt> sent = callback_.Sent();
  // All packets have the same size, so the count is enough; bits per millisecond are kbit/s.
  const double rate_kbps = static_cast<double>(sent.size() * kPacketBytes) * 8 / kRunMs;
  EXPECT_NEAR(rate_kbps, pacing_kbps, 0.10 * pacing_kbps);
  RecordProperty("sent_kbps", std::to_string(rate_kbps));
  // Nothing queued waits through a longer gap between runs (the pacer asks
  // for one every 5 ms, a probe for one at its spacing), nor, once the
  // probe's bytes are paid back, between sends.
  int64_t longest_process_gap = 0;
  // Starting from the begin of the run lets the wait for the first Process count as a gap too.
  int64_t last = start_ms;
  for (int64_t t : process_times) {
    longest_process_gap = std::max(longest_process_gap, t - last);
    last = t;
  }
  EXPECT_LE(longest_process_gap, PacedSender::kMaxIntervalTimeMs);
  RecordProperty("longest_process_gap_ms", std::to_string(longest_process_gap));
  int64_t longest_send_gap = 0;
  for (size_t i = 1; i < sent.size(); ++i) {
    // Pairs that begin in the first second are left out. A debt is at most 500 ms of the rate, so
    // a second leaves time to pay back what the probe overspent.
    if (sent[i - 1].at_ms - start_ms < 1000) continue;
    longest_send_gap = std::max(longest_send_gap, sent[i].at_ms - sent[i - 1].at_ms);
  }
  EXPECT_LE(longest_send_gap, PacedSender::kMaxIntervalTimeMs);
  RecordProperty("longest_send_gap_ms", std::to_string(longest_send_gap));
  // Confirms that the queue was still young at the end, so the rate measured is the pacing rate
  // and not the raised one.
  EXPECT_LT(pacer.AverageQueueTimeMs(), PacedSender::kAgingQueueMs);
}

// The suffix turns the parameter into a readable test name such as 500kbps; gtest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Targets, PacingRateTest, ::testing::Values(500, 1500),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "kbps"; });

}  // namespace
}  // namespace vesmo
