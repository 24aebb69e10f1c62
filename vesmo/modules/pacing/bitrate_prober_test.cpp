/*
 * Tests the prober first alone, with times passed in by hand, then inside PacedSender on a
 * simulated clock. Alone, the order matters: enable, offer a large packet, then alternate between
 * asking for the wait and reporting the packet sent. The pacer tests read the same rules from the
 * send times and the log lines.
 */
#include "vesmo/modules/pacing/bitrate_prober.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/pacing/pacer_test_support.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::LogCapture;

// In milliseconds; the simulated clock takes microseconds, hence the factor of 1000 below. It is
// well above zero because the prober treats a negative send time as none.
constexpr int64_t kT0 = 50'000;

TEST(BitrateProberTest, StatesFromEnablingToProbingToWaiting) {
  struct Row {
    const char* name;
    bool enable;
    size_t packet_size;
    BitrateProber::ProbingState expected;
  };
  const Row rows[] = {
      {"disabled, a large packet does not probe", false, 1200, BitrateProber::kDisabled},
      {"a packet below 200 bytes does not start probing", true, 199, BitrateProber::kAllowedToProbe},
      {"a packet of 200 bytes starts probing", true, 200, BitrateProber::kProbing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BitrateProber prober;
    if (row.enable) prober.SetEnabled(true);
    prober.OnIncomingPacket(300'000, row.packet_size, kT0);
    EXPECT_EQ(prober.state(), row.expected);
    EXPECT_EQ(prober.IsProbing(), row.expected == BitrateProber::kProbing);
    // Eleven entries: 1 + 5 at 3 times the bitrate (900000) and 5 at 6 times (1800000).
    EXPECT_EQ(prober.ProbePacketsLeft(), row.expected == BitrateProber::kProbing ? 11u : 0u);
  }

  // Once its clusters went out the prober waits for good.
  BitrateProber prober;
  prober.SetEnabled(true);
  prober.OnIncomingPacket(1'000'000, 1200, kT0);
  int64_t now = kT0;
  for (int i = 0; i < 11; ++i) {
    // The first wait is 0, as no packet size is known yet. 1200 bytes are 9600 bits, so five waits
    // of 3 ms follow at 3 Mbit/s (3.2 cut to whole ms), then five of 1 ms at 6 Mbit/s (1.6 cut):
    // 20 ms in all.
    const int wait = prober.TimeUntilNextProbe(now);
    // A wait of -1 would mean the probe ended early, and adding it would turn the time back.
    ASSERT_GE(wait, 0);
    now += wait;
    prober.PacketSent(now, 1200);
  }
  // Sending the eleventh packet empties the list but leaves the state at probing; it is this call
  // that moves it to waiting.
  EXPECT_EQ(prober.TimeUntilNextProbe(now + 2), -1);
  EXPECT_EQ(prober.state(), BitrateProber::kWait);
  prober.OnIncomingPacket(1'000'000, 1200, now + 10);
  EXPECT_FALSE(prober.IsProbing());
  // Enabling acts only on the disabled state, so it does not reopen a finished probe.
  prober.SetEnabled(true);
  EXPECT_EQ(prober.state(), BitrateProber::kWait);
}

TEST(BitrateProberTest, EnablingAndDisablingAreLogged) {
  LogCapture log;
  BitrateProber prober;
  prober.SetEnabled(true);
  // The second call finds probing already allowed and logs nothing.
  prober.SetEnabled(true);
  EXPECT_EQ(log.Count("Initial bandwidth probing enabled"), 1u);
  prober.SetEnabled(false);
  EXPECT_EQ(log.Count("Initial bandwidth probing disabled"), 1u);
  EXPECT_EQ(prober.state(), BitrateProber::kDisabled);
}

TEST(BitrateProberTest, AProbeWithoutAPacketForMoreThan5000MsReturnsToAllowedToProbe) {
  struct Row {
    const char* name;
    bool packet_sent_before;  // a packet before the probe: the delta rule applies
    int64_t silence_ms;
    int expected_wait;
    BitrateProber::ProbingState expected;
  };
  // Without a packet sent before, the first probe is due at once. The
  // time-out is tested first, so it also holds after a sent packet, where
  // the silence would otherwise count as lateness.
  const Row rows[] = {
      {"5000 ms: still probing", false, 5000, 0, BitrateProber::kProbing},
      {"5001 ms: given up, allowed to probe again", false, 5001, -1, BitrateProber::kAllowedToProbe},
      {"5001 ms after a sent packet: given up as well", true, 5001, -1, BitrateProber::kAllowedToProbe},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    BitrateProber prober;
    prober.SetEnabled(true);
    // Records a packet size without using up a probe entry, since no probe runs yet. The silence
    // still counts from kT0, because starting the probe resets the send time.
    if (row.packet_sent_before) prober.PacketSent(kT0 - 100, 1200);
    prober.OnIncomingPacket(1'000'000, 1200, kT0);
    EXPECT_EQ(prober.TimeUntilNextProbe(kT0 + row.silence_ms), row.expected_wait);
    EXPECT_EQ(prober.state(), row.expected);
    if (row.expected == BitrateProber::kAllowedToProbe) {
      // The next large packet starts a new probe of eleven packets.
      prober.OnIncomingPacket(2'000'000, 1200, kT0 + row.silence_ms + 1);
      EXPECT_TRUE(prober.IsProbing());
      // Giving up leaves the old entries in the list; the new start clears them, or there would be
      // 22.
      EXPECT_EQ(prober.ProbePacketsLeft(), 11u);
      EXPECT_EQ(log.Count("Start probing for bandwidth, bitrates: 6000000 12000000, num packets: 11"), 1u);
    }
  }
}

TEST(BitrateProberTest, AProbePacketMoreThan3MsLateEndsProbing) {
  LogCapture log;
  BitrateProber prober;
  prober.SetEnabled(true);
  prober.OnIncomingPacket(1'000'000, 1200, kT0);
  ASSERT_EQ(prober.TimeUntilNextProbe(kT0), 0);
  // Without a sent packet there is no size to compute a spacing from, and lateness would not be
  // judged.
  prober.PacketSent(kT0, 1200);
  // 1200 bytes at 3 Mbit/s: due in 3 ms; 3 ms late is still in time.
  EXPECT_EQ(prober.TimeUntilNextProbe(kT0 + 1), 2);
  // 3 - 6 = -3 is just within the limit, and the negative wait is returned as 0.
  EXPECT_EQ(prober.TimeUntilNextProbe(kT0 + 6), 0);
  EXPECT_TRUE(prober.IsProbing());
  // 3 - 7 = -4 ends probing, but the call still returns 0, so only the state and the log tell the
  // two cases apart.
  EXPECT_EQ(prober.TimeUntilNextProbe(kT0 + 7), 0);
  EXPECT_EQ(prober.state(), BitrateProber::kWait);
  EXPECT_EQ(log.Count("Next delta too small, stop probing."), 1u);
}

// The pacer's first large packet starts probing; eleven queued packets of
// 1200 bytes leave as the probe spaces them.
TEST(PacerProbingTest, ElevenPacketsSixAt3TimesAndFiveAt6TimesTheBitrate) {
  LogCapture log;
  SimulatedClock clock(kT0 * 1000);
  test::RecordingPacerCallback callback(&clock);
  constexpr int kTargetKbps = 1000;
  constexpr size_t kBytes = 1200;
  PacedSender pacer(&clock, &callback, kTargetKbps, 2500, 0);
  // More packets than the probe needs, so some are left to show the spacing afterwards. The first
  // one starts the probe; the others find it running and do not restart it.
  for (uint16_t seq = 0; seq < 20; ++seq) {
    pacer.InsertPacket(RtpPacketSender::kLowPriority, 1, seq, clock.TimeInMilliseconds(), kBytes, false);
  }
  test::RunPacer(&pacer, &clock, 100);

  EXPECT_EQ(log.Count("Initial bandwidth probing enabled"), 1u);
  EXPECT_EQ(log.Count("Start probing for bandwidth, bitrates: 3000000 6000000, num packets: 11"), 1u);
  const std::vector<test::PacerAttempt> sent = callback.Sent();
  ASSERT_GE(sent.size(), 11u);
  EXPECT_EQ(sent[0].at_ms, kT0);
  for (size_t i = 1; i < 11; ++i) {
    SCOPED_TRACE(i);
    // Gaps 1 to 5 belong to the first cluster, at 9600 bits / 3 Mbit/s = 3.2 ms, and gaps 6 to 10
    // to the second, at 1.6 ms. The tolerance of 1 ms covers the prober's whole-millisecond waits.
    const double rate_bps = (i <= 5 ? 3 : 6) * kTargetKbps * 1000.0;
    const double spacing_ms = kBytes * 8000.0 / rate_bps;
    EXPECT_NEAR(static_cast<double>(sent[i].at_ms - sent[i - 1].at_ms), spacing_ms, 1.0);
  }
  // Then the pacing rate again: the probes' bytes are paid back first.
  ASSERT_GE(sent.size(), 12u);
  EXPECT_GT(sent[11].at_ms - sent[10].at_ms, 10);
  // 1.6 ms is cut to 1, which still meets the minimum spacing.
  EXPECT_EQ(log.Count("Next delta too small, stop probing."), 0u);
}

TEST(PacerProbingTest, ASpacingBelow1MsStopsProbingAfterTheFirstCluster) {
  LogCapture log;
  SimulatedClock clock(kT0 * 1000);
  test::RecordingPacerCallback callback(&clock);
  // 1200 bytes at 12 Mbit/s: 0.8 ms.
  PacedSender pacer(&clock, &callback, 2000, 5000, 0);
  for (uint16_t seq = 0; seq < 20; ++seq) {
    // The clusters run at 6 and 12 Mbit/s. The first gives 1.6 ms, cut to 1 and allowed; the
    // second gives 0.8, cut to 0, which stops probing.
    pacer.InsertPacket(RtpPacketSender::kLowPriority, 1, seq, clock.TimeInMilliseconds(), 1200, false);
  }
  test::RunPacer(&pacer, &clock, 100);
  EXPECT_EQ(log.Count("Next delta too small, stop probing."), 1u);
  // The stopped prober waits for good, so the packets left in the queue start no second probe.
  EXPECT_EQ(log.Count("Start probing for bandwidth"), 1u);
  const std::vector<test::PacerAttempt> sent = callback.Sent();
  // The first cluster is six packets with five gaps; a seventh shows that sending goes on after
  // the stop.
  ASSERT_GE(sent.size(), 7u);
  for (size_t i = 1; i < 6; ++i) EXPECT_NEAR(static_cast<double>(sent[i].at_ms - sent[i - 1].at_ms), 1.6, 1.0);
}

TEST(PacerProbingTest, ProbingSwitchedOffNeverProbes) {
  LogCapture log;
  SimulatedClock clock(kT0 * 1000);
  test::RecordingPacerCallback callback(&clock);
  PacedSender pacer(&clock, &callback, 1000, 2500, 0);
  // Has to come before the first packet: a large one starts the probe on insertion, without
  // waiting for a send.
  pacer.SetProbingEnabled(false);
  pacer.InsertPacket(RtpPacketSender::kLowPriority, 1, 1, clock.TimeInMilliseconds(), 1200, false);
  EXPECT_EQ(log.Count("Initial bandwidth probing disabled"), 1u);
  EXPECT_EQ(log.Count("Start probing"), 0u);
  // Back on, the next large packet probes.
  pacer.SetProbingEnabled(true);
  // Switching off and on passes through the disabled state, from which enabling allows a probe
  // again.
  pacer.InsertPacket(RtpPacketSender::kLowPriority, 1, 2, clock.TimeInMilliseconds(), 1200, false);
  EXPECT_EQ(log.Count("Start probing for bandwidth"), 1u);
}

}  // namespace
}  // namespace vesmo
