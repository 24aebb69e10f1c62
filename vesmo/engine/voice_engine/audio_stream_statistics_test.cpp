/*
 * Checks the counting, grading and logging of AudioStreamStatistics, and the loss averaging of
 * AudioStreamRtcpObserver. Time moves only through a simulated clock, so each rate follows from
 * the frames, bytes and milliseconds a test feeds in. A typical test creates a send or receive
 * record, counts traffic, advances the clock, then either reads a report or counts one more frame
 * or packet to trigger a sample. FakeSource supplies the levels, RTT and loss that the statistics
 * ask for and keeps what they report back, while LogCapture holds the lines they write. The
 * observer tests stand apart: they pass receiver reports in and look at the values that reach a
 * sink.
 */
#include "vesmo/engine/voice_engine/audio_stream_statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using ::testing::HasSubstr;

// One row of the grading table. Both graders get the same RTT and loss, so a row can show where
// the send and receive grades differ. The loss is in 1/256 units, as the reports further down
// divide it by 256.
struct GradeCase {
  const char* name;
  int64_t rtt_ms;
  int32_t fraction_lost;
  int32_t send_grade;
  int32_t recv_grade;
};

class AudioQualityGradeTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(AudioQualityGradeTest, GradesRttAndLoss) {
  const GradeCase& c = GetParam();
  EXPECT_EQ(AudioQualityGrade(c.rtt_ms, c.fraction_lost), c.send_grade);
  EXPECT_EQ(AudioRecvQualityGrade(c.rtt_ms, c.fraction_lost), c.recv_grade);
}

// The first three rows pin the edge of grade 1: 69 ms with loss 4 still gets it, while 70 ms or
// loss 5 alone drops it to 2. In the two grade 5 rows one figure is perfect and the other bad, so
// the worse one decides. An RTT of -1 means unknown: the send side still grades it 1, the receive
// side answers 0. The names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioQualityGradeTest,
    ::testing::Values(GradeCase{"Best", 69, 4, 1, 1}, GradeCase{"RttJustAboveBestGivesTwo", 70, 4, 2, 2},
                      GradeCase{"LossJustAboveBestGivesTwo", 69, 5, 2, 2},
                      GradeCase{"RttAboveAllLimitsGivesFive", 250, 0, 5, 5},
                      GradeCase{"LossAboveAllLimitsGivesFive", 0, 50, 5, 5},
                      GradeCase{"UnknownRttGivesZeroOnReceive", -1, 0, 1, 0}),
    [](const ::testing::TestParamInfo<GradeCase>& info) { return std::string(info.param.name); });

// The stream as the statistics see it.
class FakeSource : public AudioStatisticsSource {
 public:
  int64_t StreamRttMs() const override { return rtt_ms; }
  bool GetSendLevels(int32_t levels[4]) override {
    // The read is counted and the hook run before the channel check, so both happen even when the
    // call then returns false and leaves the levels unwritten.
    ++send_level_reads;
    if (on_send_levels) on_send_levels();
    if (!has_send_channel) return false;
    for (int i = 0; i < 4; ++i) levels[i] = send_levels[i];
    return true;
  }
  // The channel id is ignored, so each receive channel gets the same loss, RTT and levels.
  bool GetRecvChannelFigures(int32_t, int32_t* fraction_lost, int64_t* rtt, int32_t levels[4]) override {
    *fraction_lost = recv_fraction_lost;
    *rtt = recv_rtt_ms;
    for (int i = 0; i < 4; ++i) levels[i] = recv_levels[i];
    return true;
  }
  void ReportStreamQuality(uint8_t fraction_lost, int64_t rtt) override {
    reports.push_back({fraction_lost, rtt});
  }

  int64_t rtt_ms = 0;
  bool has_send_channel = true;
  int32_t send_levels[4] = {1, 2, 3, 4};
  int send_level_reads = 0;
  // Runs inside GetSendLevels, on the thread that is taking the sample. It lets a test act at
  // exactly that moment.
  std::function<void()> on_send_levels;
  int32_t recv_fraction_lost = 0;
  int64_t recv_rtt_ms = 0;
  int32_t recv_levels[4] = {5, 6, 7, 8};
  // Loss and RTT pairs in the order they were reported. Tests use the size as the number of send
  // samples taken.
  std::vector<std::pair<uint8_t, int64_t>> reports;
};

// Sets the process-wide live channel count for one test.
class LiveChannels {
 public:
  // The difference is worked out once and kept, so the destructor undoes exactly the steps made
  // here. With 3 channels live and n = 1, delta_ is -2: two are taken off now and two put back
  // later.
  explicit LiveChannels(int n) : delta_(n - EngineChannelCounter::LiveChannels()) { Move(delta_); }
  ~LiveChannels() { Move(-delta_); }

 private:
  // The counter moves one channel at a time. The sign of delta picks which loop runs, and zero
  // runs neither.
  static void Move(int delta) {
    for (int i = 0; i < delta; ++i) EngineChannelCounter::Update(true);
    for (int i = 0; i > delta; --i) EngineChannelCounter::Update(false);
  }
  const int delta_;
};

class AudioStreamStatisticsTest : public ::testing::Test {
 protected:
  // stats_ is built from pointers to clock_ and source_, so both must be declared before it: they
  // are then constructed first and destroyed last. The nonzero start leaves room for capture times
  // that lie in the past yet stay above 0.
  vesmo::SimulatedClock clock_{1000000};
  FakeSource source_;
  AudioStreamStatistics stats_{&clock_, this, &source_};
  vesmo::test::LogCapture log_;

  void Advance(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms); }
};

// The window is 1000 ms, so counts equal rates per second. A frame of 480 samples in 2 channels at
// 2 bytes each is 1920 bytes, which makes 1536 kbit/s for 100 frames. 100 packets of 100 bytes
// make 80 kbit/s. The two loss values average to 5, and with an RTT of 70 both figures are just
// past the grade 1 limits.
TEST_F(AudioStreamStatisticsTest, SendReportComputesRatesAndGrade) {
  stats_.CreateSendRecord("mic");
  for (int i = 0; i < 100; ++i) {
    stats_.CountCapturedFrame(480, 2);
    stats_.CountSentRtp(100, 0);
  }
  stats_.CountSentRtcp();
  stats_.CountFractionLoss(4);
  stats_.CountFractionLoss(6);
  source_.rtt_ms = 70;
  Advance(1000);
  const int32_t levels[4] = {9, 8, 7, 6};
  AudioQOSStatistics out;
  ASSERT_EQ(stats_.GetAudioSendQOSStatistics(levels, &out), 0);
  EXPECT_EQ(out.firstRate, 100);
  EXPECT_EQ(out.inputBitrate, 100 * 1920 * 8 / 1000);
  EXPECT_EQ(out.secondRate, 100);
  EXPECT_EQ(out.outputBitrate, 80);
  EXPECT_EQ(out.rtt, 70);
  EXPECT_FLOAT_EQ(out.loss, 5.0f / 256);
  EXPECT_EQ(out.quality, 2);
  EXPECT_EQ(out.levels[0], 9);
  EXPECT_EQ(out.levels[3], 6);
  // The window starts again.
  Advance(1000);
  // A successful read resets the counters and the loss average, so a second read without new
  // traffic shows zeros instead of the old figures.
  ASSERT_EQ(stats_.GetAudioSendQOSStatistics(levels, &out), 0);
  EXPECT_EQ(out.firstRate, 0);
  EXPECT_EQ(out.secondRate, 0);
  EXPECT_EQ(out.loss, 0.0f);
}

TEST_F(AudioStreamStatisticsTest, SendReportGradeFiveLogsRttAndLoss) {
  stats_.CreateSendRecord("mic");
  source_.rtt_ms = 250;
  // Some time must pass before the read, because a window of zero length makes the send report
  // fail.
  Advance(10);
  const int32_t levels[4] = {};
  AudioQOSStatistics out;
  ASSERT_EQ(stats_.GetAudioSendQOSStatistics(levels, &out), 0);
  EXPECT_EQ(out.quality, 5);
  EXPECT_TRUE(log_.Contains("WebRTCAudioStream::GetAudioSendQOSStatistics - this:"));
  EXPECT_TRUE(log_.Contains(". avg_rtt:250, loss:0"));
}

// With no time elapsed there is nothing to divide by, and the two directions answer differently.
// The send report returns -1, as it does without a record. The receive report returns 0 but hands
// out zeros, ignoring the loss, RTT and levels passed in.
TEST_F(AudioStreamStatisticsTest, ReadsInTheSameMillisecond) {
  const int32_t levels[4] = {1, 1, 1, 1};
  AudioQOSStatistics out;
  EXPECT_EQ(stats_.GetAudioSendQOSStatistics(levels, &out), -1) << "no record";
  stats_.CreateSendRecord("mic");
  stats_.CountCapturedFrame(480, 2);
  EXPECT_EQ(stats_.GetAudioSendQOSStatistics(levels, &out), -1);
  EXPECT_EQ(out.firstRate, 0);

  stats_.CreateRecvRecord(3, "remote");
  stats_.CountIncomingRtp(3, 100);
  // A leftover value shows that the receive report overwrites the field instead of leaving it
  // alone.
  out.firstRate = 77;
  EXPECT_EQ(stats_.GetAudioRecvQOSStatistics(3, 10, 50, levels, &out), 0);
  EXPECT_EQ(out.firstRate, 0);
  EXPECT_EQ(out.quality, 0);
  EXPECT_EQ(out.rtt, 0);
  EXPECT_EQ(out.levels[0], 0);
}

TEST_F(AudioStreamStatisticsTest, RecvReportComputesRatesAndGrade) {
  stats_.CreateRecvRecord(3, "remote");
  const int32_t levels[4] = {4, 3, 2, 1};
  // 50 packets of 125 bytes in one second are 50 kbit/s, so packet rate and bitrate happen to be
  // equal here.
  for (int i = 0; i < 50; ++i) stats_.CountIncomingRtp(3, 125);
  const int32_t ids[] = {3};
  for (int i = 0; i < 100; ++i) stats_.CountPlayout(1920, ids, 1);
  Advance(1000);
  AudioQOSStatistics out;
  ASSERT_EQ(stats_.GetAudioRecvQOSStatistics(3, 30, 120, levels, &out), 0);
  EXPECT_EQ(out.firstRate, 50);
  EXPECT_EQ(out.inputBitrate, 50);
  EXPECT_EQ(out.secondRate, 100);
  // The receive report gives a rate for the mixed frames but leaves their bitrate at 0, although
  // 1920 bytes were counted for each.
  EXPECT_EQ(out.outputBitrate, 0);
  EXPECT_EQ(out.rtt, 120);
  EXPECT_FLOAT_EQ(out.loss, 30.0f / 256);
  EXPECT_EQ(out.quality, 4);
  EXPECT_EQ(out.levels[0], 4);

  Advance(1000);
  ASSERT_EQ(stats_.GetAudioRecvQOSStatistics(3, 0, -1, levels, &out), 0);
  EXPECT_EQ(out.quality, 0) << "RTT not known yet";
  EXPECT_EQ(out.firstRate, 0);

  // An id without a record is refused both for reading and for counting.
  EXPECT_EQ(stats_.GetAudioRecvQOSStatistics(9, 0, 0, levels, &out), -1);
  EXPECT_EQ(stats_.CountIncomingRtp(9, 10), -1);
}

TEST_F(AudioStreamStatisticsTest, MixedFramesOfAChannelWithoutRecordAreOnlyLogged) {
  stats_.CreateRecvRecord(3, "remote");
  const int32_t ids[] = {3, 4};
  stats_.CountPlayout(1920, ids, 2);
  EXPECT_TRUE(log_.Contains("GetRenderData, this:"));
  EXPECT_TRUE(log_.Contains(", Can not find channel[4]"));
  Advance(1000);
  const int32_t levels[4] = {};
  AudioQOSStatistics out;
  ASSERT_EQ(stats_.GetAudioRecvQOSStatistics(3, 0, 0, levels, &out), 0);
  // The unknown channel 4 does not stop the call: channel 3 in the same list still gets its frame.
  EXPECT_EQ(out.secondRate, 1);
}

struct CadenceCase {
  const char* name;
  int live_channels;
  int64_t sample_ms;
  size_t samples_per_line;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class AudioDumpCadenceTest : public AudioStreamStatisticsTest, public ::testing::WithParamInterface<CadenceCase> {};

// Samples are taken by captured frames and received packets; a series is
// logged once it holds report interval / sample interval samples.
TEST_P(AudioDumpCadenceTest, SendAndReceiveSeriesAreLoggedWhenFull) {
  const CadenceCase& c = GetParam();
  LiveChannels live(c.live_channels);
  stats_.CreateSendRecord("mic");
  stats_.CreateRecvRecord(3, "remote");
  // The first frame and packet only start the sampling periods and yield no sample. The loop then
  // takes one sample fewer than a line needs: with 5000 ms and 3 samples, those at 5 s and 10 s.
  stats_.CountCapturedFrame(480, 2);
  stats_.CountIncomingRtp(3, 100);
  for (size_t i = 1; i < c.samples_per_line; ++i) {
    Advance(c.sample_ms);
    stats_.CountCapturedFrame(480, 2);
    stats_.CountIncomingRtp(3, 100);
  }
  EXPECT_EQ(log_.Count("A-DumpSendInfo(mic)"), 0u);
  EXPECT_EQ(log_.Count("A-DumpRecvInfo(remote)"), 0u);
  // Just short of a sample period: no sample.
  Advance(c.sample_ms - 1);
  stats_.CountCapturedFrame(480, 2);
  stats_.CountIncomingRtp(3, 100);
  EXPECT_EQ(log_.Count("A-DumpSendInfo(mic)"), 0u);
  Advance(1);
  stats_.CountCapturedFrame(480, 2);
  stats_.CountIncomingRtp(3, 100);
  EXPECT_EQ(log_.Count("A-DumpSendInfo(mic)"), 1u);
  EXPECT_EQ(log_.Count("A-DumpRecvInfo(remote)"), 1u);
  // Send and receive series were both sampled this many times, yet there is one report per round:
  // receive samples add none.
  EXPECT_EQ(source_.reports.size(), c.samples_per_line);
  // Each column holds one value per sample.
  for (const std::string& m : log_.messages()) {
    if (m.find("A-DumpSendInfo") == std::string::npos) continue;
    // The 10 is the length of the searched text, so start points at the first value. Values are
    // separated by commas, hence the one added to the comma count.
    const size_t start = m.find(", rtpCnt:[") + 10;
    const std::string values = m.substr(start, m.find(']', start) - start);
    EXPECT_EQ(static_cast<size_t>(std::count(values.begin(), values.end(), ',')) + 1, c.samples_per_line) << m;
  }
}

// The rows sit on both sides of each step, 20 against 21 and 40 against 41 live channels. A full
// line spans 15, 30 and 50 seconds respectively.
INSTANTIATE_TEST_SUITE_P(Cases, AudioDumpCadenceTest,
                         ::testing::Values(CadenceCase{"UpTo20ChannelsThreeSamplesOf5s", 20, 5000, 3},
                                           CadenceCase{"From21ChannelsFiveSamplesOf6s", 21, 6000, 5},
                                           CadenceCase{"FortyChannelsFiveSamplesOf6s", 40, 6000, 5},
                                           CadenceCase{"Above40ChannelsFiveSamplesOf10s", 41, 10000, 5}),
                         [](const ::testing::TestParamInfo<CadenceCase>& info) {
                           return std::string(info.param.name);
                         });

// No packet or loss value arrives in the window, so the loss average has nothing to divide by and
// must come out as 0, with the RTT still passed on.
TEST_F(AudioStreamStatisticsTest, EmptySendWindowStillReportsTheLastRtt) {
  LiveChannels live(1);
  stats_.CreateSendRecord("mic");
  stats_.CountCapturedFrame(480, 2);
  source_.rtt_ms = 42;
  Advance(5000);
  stats_.CountCapturedFrame(480, 2);
  ASSERT_EQ(source_.reports.size(), 1u);
  EXPECT_EQ(source_.reports[0].first, 0);
  EXPECT_EQ(source_.reports[0].second, 42);
}

// The levels come from under the stream's send lock, and a thread holding
// that lock may be counting a packet here (an RTCP BYE while the send channel
// goes): the sample must not hold the statistics lock while it reads them.
TEST_F(AudioStreamStatisticsTest, SendLevelsAreReadWithoutTheStatisticsLock) {
  LiveChannels live(1);
  stats_.CreateSendRecord("mic");
  stats_.CountCapturedFrame(480, 2);
  source_.on_send_levels = [this] {
    // The second thread needs the statistics lock to count. If the sample held it here, join()
    // would never return and the test would hang rather than fail.
    std::thread other([this] { stats_.CountSentRtcp(); });
    other.join();
  };
  Advance(5000);
  stats_.CountCapturedFrame(480, 2);
  EXPECT_EQ(source_.send_level_reads, 1);
  ASSERT_EQ(source_.reports.size(), 1u);
}

TEST_F(AudioStreamStatisticsTest, SendSampleCarriesMeanLossDelayAndLevels) {
  LiveChannels live(1);
  stats_.CreateSendRecord("mic");
  stats_.CountCapturedFrame(480, 2);
  clock_.AdvanceTimeMilliseconds(100);
  const int64_t now = clock_.TimeInMilliseconds();
  stats_.CountSentRtp(100, now - 10);
  stats_.CountSentRtp(100, now - 30);
  // A capture time of 0 adds no delay, but the packet still counts in the divisor: (10 + 30 + 0) /
  // 3 gives the 13 expected below.
  stats_.CountSentRtp(100, 0);
  stats_.CountFractionLoss(100);
  stats_.CountFractionLoss(50);
  source_.rtt_ms = 33;
  // The gap is now 15000 ms, three periods of 5000, yet one sample covers it all. Both frames
  // belong to it, including the one that triggers it: 2 * 1920 * 8 / 15000 is 2 kbit/s, where one
  // frame would give 1. The mean loss of 75 is logged as 75 / 256 = 0.29.
  Advance(14900);
  stats_.CountCapturedFrame(480, 2);
  ASSERT_EQ(source_.reports.size(), 1u);
  EXPECT_EQ(source_.reports[0].first, 75);
  EXPECT_EQ(source_.reports[0].second, 33);
  // One sample is short of the three a line needs at this channel count, so the line has to be
  // forced out.
  stats_.LogRemainingSeries();
  ASSERT_TRUE(log_.Contains("A-DumpSendInfo(mic) - this:0X"));
  for (const std::string& m : log_.messages()) {
    if (m.find("A-DumpSendInfo") == std::string::npos) continue;
    EXPECT_THAT(m, HasSubstr(", infps:[0], inkbps:[2], outkbps:[0], loss:[0.29], rtt:[33], audioLevel:[4], "
                             "rtpCnt:[3], rtcpCnt:[0], delay:[13]"));
  }
}

TEST_F(AudioStreamStatisticsTest, RecvSampleCarriesStreamPlayoutAndChannelFigures) {
  LiveChannels live(1);
  stats_.CreateRecvRecord(3, "a");
  stats_.CreateRecvRecord(4, "b");
  stats_.CountIncomingRtp(3, 125);
  const int32_t ids[] = {3, 4};
  // 500 frames in 5 seconds are 100 per second, and 500 * 3840 * 8 / 5000 is 3072 kbit/s. Channel
  // 4 receives no packet of its own, yet it gets a line with the same figures. The RTT of 21 is
  // the stream's, not the 0 that the channel figures return.
  for (int i = 0; i < 500; ++i) stats_.CountPlayout(3840, ids, 2);
  source_.recv_fraction_lost = 64;
  source_.rtt_ms = 21;
  Advance(5000);
  stats_.CountIncomingRtp(3, 125);
  stats_.LogRemainingSeries();
  EXPECT_EQ(log_.Count("A-DumpRecvInfo("), 2u);
  for (const std::string& m : log_.messages()) {
    if (m.find("A-DumpRecvInfo(") == std::string::npos) continue;
    EXPECT_THAT(m, HasSubstr("outfps(mixed):[100], outkbps(mixed):[3072], loss:[0.25], rtt:[21], audioLevel:[8]"));
  }
}

TEST_F(AudioStreamStatisticsTest, DeleteSendRecordLogsTheLifetime) {
  stats_.CreateSendRecord("mic");
  for (int i = 0; i < 20; ++i) stats_.CountCapturedFrame(480, 2);
  for (int i = 0; i < 10; ++i) stats_.CountSentRtp(80, 0);
  // The lifetime is cut to whole seconds before dividing: 2500 ms count as 2, so 20 frames give 10
  // per second and 10 packets give 5.
  Advance(2500);
  stats_.DeleteSendRecord();
  EXPECT_TRUE(log_.Contains("WebRTCAudioStream::DeleteSendChannel dtor, total.time:2, input.num:20, input.fps:10, "
                            "output.num:10, output.fps:5, channel name:mic"));
  EXPECT_FALSE(stats_.HasSendRecord());
}

// --------------------------------------------------------------------------
// The RTCP observer.

class RecordingSink : public FractionLossSink {
 public:
  void OnIncomingFractionLoss(uint8_t fraction_lost) override { values.push_back(fraction_lost); }
  std::vector<uint8_t> values;
};

// Two blocks of the same source differ in extended_high_seq by the number of packets sent between
// them, which is the weight the observer uses.
vesmo::RTCPReportBlock Block(uint32_t source_ssrc, uint8_t fraction_lost, uint32_t extended_high_seq) {
  vesmo::RTCPReportBlock block;
  block.sourceSSRC = source_ssrc;
  block.fractionLost = fraction_lost;
  block.extendedHighSeqNum = extended_high_seq;
  return block;
}

TEST(AudioStreamRtcpObserverTest, WeighsEachSourceByItsNewPackets) {
  RecordingSink sink;
  AudioStreamRtcpObserver observer(&sink);
  observer.OnReceivedRtcpReceiverReport({}, 0, 0);
  EXPECT_TRUE(sink.values.empty()) << "a report without blocks changes nothing";

  observer.OnReceivedRtcpReceiverReport({Block(1, 200, 1000)}, 0, 0);
  ASSERT_EQ(sink.values.size(), 1u);
  EXPECT_EQ(sink.values[0], 0) << "a first-seen source adds no packets";

  // This sets source 2's baseline at 500, so that 800 in the next report means 300 new packets.
  observer.OnReceivedRtcpReceiverReport({Block(2, 100, 500)}, 0, 0);
  // 100 packets at 10, 300 packets at 50: (1000 + 15000 + 200) / 400.
  observer.OnReceivedRtcpReceiverReport({Block(1, 10, 1100), Block(2, 50, 800)}, 0, 0);
  ASSERT_EQ(sink.values.size(), 3u);
  EXPECT_EQ(sink.values[2], 40);
}

TEST(AudioStreamRtcpObserverTest, SequenceGoingBackwardsBecomesTheNewBaseline) {
  RecordingSink sink;
  AudioStreamRtcpObserver observer(&sink);
  // 70000 does not fit in 16 bits: the sequence number includes its wrap count, so a lower value
  // later means a restart and not a wrap.
  observer.OnReceivedRtcpReceiverReport({Block(1, 0, 70000)}, 0, 0);
  observer.OnReceivedRtcpReceiverReport({Block(2, 0, 100)}, 0, 0);
  // Source 1 restarted: without the baseline rule its wrapped count would
  // swamp source 2's 100 packets at 128.
  observer.OnReceivedRtcpReceiverReport({Block(1, 0, 10), Block(2, 128, 200)}, 0, 0);
  ASSERT_EQ(sink.values.size(), 3u);
  EXPECT_EQ(sink.values[2], 128);
  // 110 against the new baseline of 10 makes 100 packets, all at 64. Measured against 70000 the
  // source would still appear to run backwards.
  observer.OnReceivedRtcpReceiverReport({Block(1, 64, 110)}, 0, 0);
  EXPECT_EQ(sink.values[3], 64) << "counted from the new baseline";
}

}  // namespace
}  // namespace ime
