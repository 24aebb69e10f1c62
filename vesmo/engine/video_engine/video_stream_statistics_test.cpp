#include "vesmo/engine/video_engine/video_stream_statistics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

// The receive channels as the stream would answer for them.
class FakeChannels : public RecvChannelQualitySource {
 public:
  struct Quality {
    int32_t lost;
    int64_t rtt;
  };
  bool GetRecvChannelQuality(int32_t id, int32_t* lost, int64_t* rtt) override {
    auto it = channels.find(id);
    if (it == channels.end()) return false;
    *lost = it->second.lost;
    *rtt = it->second.rtt;
    return true;
  }
  std::map<int32_t, Quality> channels;
};

class VideoStreamStatisticsTest : public ::testing::Test {
 protected:
  static constexpr int32_t kRecvId = 7;

  VideoStreamStatisticsTest() : clock_(1000000 * 1000LL), stats_(&clock_, this, &channels_) {}
  ~VideoStreamStatisticsTest() override {
    while (extra_channels_-- > 0) EngineChannelCounter::Update(false);
  }

  void LiveChannels(int32_t count) {
    for (; extra_channels_ < count; ++extra_channels_) EngineChannelCounter::Update(true);
  }
  std::vector<std::string> Dumps(const char* kind) const {
    std::vector<std::string> out;
    for (const std::string& m : log_.messages()) {
      if (m.rfind(std::string("V-Dump") + kind, 0) == 0) out.push_back(m);
    }
    return out;
  }
  // One captured frame every step_ms over ms, each with its bytes.
  void Capture(int64_t ms, int64_t step_ms, size_t bytes) {
    for (int64_t t = 0; t < ms; t += step_ms) {
      clock_.AdvanceTimeMilliseconds(step_ms);
      stats_.CountCapturedFrame();
      stats_.CountCapturedBytes(bytes);
    }
  }
  void AddRecvChannel(int32_t id, int32_t lost, int64_t rtt) {
    channels_.channels[id] = {lost, rtt};
    stats_.CreateRecvRecord(id, "remote" + std::to_string(id));
  }
  void Render(int32_t id, int64_t step_ms) {
    clock_.AdvanceTimeMilliseconds(step_ms);
    ASSERT_EQ(stats_.OnRenderFrame(id, 640, 360, clock_.TimeInMilliseconds(), 0), 0);
  }

  vesmo::test::LogCapture log_;
  vesmo::SimulatedClock clock_;
  FakeChannels channels_;
  VideoStreamStatistics stats_;
  int32_t extra_channels_ = 0;
};

struct CadenceCase {
  const char* name;
  int32_t live;
  int64_t sample_ms;
  size_t samples_per_line;
};

class VideoStatisticsCadenceTest : public VideoStreamStatisticsTest,
                                   public ::testing::WithParamInterface<CadenceCase> {};

TEST_P(VideoStatisticsCadenceTest, SendSeriesIsLoggedOnceFull) {
  const CadenceCase& c = GetParam();
  LiveChannels(c.live);
  stats_.CreateSendRecord("camera video");
  stats_.CountCapturedFrame();  // the first frame only starts the sample clock
  for (size_t i = 1; i < c.samples_per_line; ++i) {
    Capture(c.sample_ms, 100, 1000);
    EXPECT_TRUE(Dumps("Send").empty()) << "after sample " << i;
  }
  Capture(c.sample_ms, 100, 1000);
  const std::vector<std::string> dumps = Dumps("Send");
  ASSERT_EQ(dumps.size(), 1u);
  std::string infps = "infps:[10";
  for (size_t i = 1; i < c.samples_per_line; ++i) infps += ",10";
  EXPECT_NE(dumps[0].find(infps + "]"), std::string::npos) << dumps[0];
  // The bytes of the frame that takes a sample come after it.
  EXPECT_NE(dumps[0].find("inkbps:[78,80"), std::string::npos) << dumps[0];
}

TEST_P(VideoStatisticsCadenceTest, RecvSeriesIsLoggedOnceFull) {
  const CadenceCase& c = GetParam();
  LiveChannels(c.live);
  AddRecvChannel(kRecvId, 0, 0);
  Render(kRecvId, 40);  // starts the receive sample clock
  for (size_t i = 0; i < c.samples_per_line; ++i) {
    EXPECT_TRUE(Dumps("Recv").empty()) << "before sample " << i;
    for (int64_t t = 0; t < c.sample_ms; t += 40) Render(kRecvId, 40);
  }
  // The line comes with the frame after the series filled.
  Render(kRecvId, 40);
  const std::vector<std::string> dumps = Dumps("Recv");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].rfind("V-DumpRecvInfo(remote7) - this:0X", 0), 0u) << dumps[0];
  EXPECT_NE(dumps[0].find("outfps:[25,"), std::string::npos) << dumps[0];
}

INSTANTIATE_TEST_SUITE_P(Cadence, VideoStatisticsCadenceTest,
                         ::testing::Values(CadenceCase{"UpToTwentyChannelsThreeSamplesOf5000", 0, 5000, 3},
                                           CadenceCase{"TwentyOneChannelsFiveSamplesOf6000", 21, 6000, 5}),
                         [](const ::testing::TestParamInfo<CadenceCase>& info) { return std::string(info.param.name); });

struct LevelCase {
  const char* name;
  int64_t rtt;
  int32_t lost;
  uint32_t level;
};

class VideoQualityLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(VideoQualityLevelTest, FirstLevelWhoseLimitsHold) {
  EXPECT_EQ(VideoQualityLevel(GetParam().rtt, GetParam().lost), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Levels, VideoQualityLevelTest,
                         ::testing::Values(LevelCase{"Rtt80Loss25IsFour", 80, 25, 4}, LevelCase{"Rtt60Loss4IsOne", 60, 4, 1},
                                           LevelCase{"Rtt250IsFiveWhateverTheLoss", 250, 0, 5},
                                           LevelCase{"Rtt69Loss5IsTwo", 69, 5, 2},
                                           LevelCase{"Rtt149Loss24IsThree", 149, 24, 3},
                                           LevelCase{"LossFiftyIsFive", 10, 50, 5},
                                           LevelCase{"NoLossFigureIsZero", 10, -1, 0},
                                           LevelCase{"NegativeRttIsZero", -1, 0, 0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(VideoStreamStatisticsTest, RecvReadGivesTheChannelsLevel) {
  AddRecvChannel(kRecvId, 25, 80);
  VideoStatisticsBlock out;
  EXPECT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), -1);  // starts the window
  clock_.AdvanceTimeMilliseconds(1000);
  ASSERT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), 0);
  EXPECT_EQ(out.qualityLevel, 4u);
  EXPECT_EQ(out.rtt, 80u);
  EXPECT_FLOAT_EQ(out.loss, 25.0f / 256);
}

TEST_F(VideoStreamStatisticsTest, FirstRecvReadOnlyStartsTheWindow) {
  AddRecvChannel(kRecvId, 0, 10);
  stats_.CountIncomingRtp(kRecvId, 1000);
  VideoStatisticsBlock out;
  out.inkbps = 99;
  EXPECT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), -1);
  EXPECT_EQ(out.inkbps, 0u);
  // A second read in the same millisecond is refused too.
  EXPECT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), -1);
  clock_.AdvanceTimeMilliseconds(1000);
  stats_.CountIncomingRtp(kRecvId, 1000);
  ASSERT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), 0);
  EXPECT_EQ(out.inkbps, 16u);  // both packets: 2000 bytes over 1000 ms
  EXPECT_EQ(out.qualityLevel, 1u);
}

TEST_F(VideoStreamStatisticsTest, NoLossFigureGivesNegativeLossAndLevelZero) {
  AddRecvChannel(kRecvId, -1, 10);
  VideoStatisticsBlock out;
  stats_.GetVideoRecvQOSStatistics(kRecvId, &out);
  clock_.AdvanceTimeMilliseconds(500);
  ASSERT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), 0);
  EXPECT_LT(out.loss, 0.0f);
  EXPECT_EQ(out.qualityLevel, 0u);
}

struct FreezeCase {
  const char* name;
  int64_t gap_ms;
  uint32_t freeze_ms;
};

class VideoFreezeTest : public VideoStreamStatisticsTest, public ::testing::WithParamInterface<FreezeCase> {};

TEST_P(VideoFreezeTest, GapOfFourMeansIsAFreeze) {
  AddRecvChannel(kRecvId, 0, 0);
  VideoStatisticsBlock out;
  stats_.GetVideoRecvQOSStatistics(kRecvId, &out);
  // 51 frames 40 ms apart: 50 intervals, 2000 ms learned, mean 40.
  for (int i = 0; i < 51; ++i) Render(kRecvId, 40);
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), 0);
  EXPECT_EQ(out.videoFreezeRate, 0u);  // nothing is counted while learning
  Render(kRecvId, 40);
  Render(kRecvId, GetParam().gap_ms);
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), 0);
  // The read's millisecond lengthens the first interval to 41 ms.
  const uint32_t interval = 41 + static_cast<uint32_t>(GetParam().gap_ms);
  EXPECT_EQ(out.videoFreezeRate, GetParam().freeze_ms * 100 / interval);
}

INSTANTIATE_TEST_SUITE_P(Freeze, VideoFreezeTest,
                         ::testing::Values(FreezeCase{"Gap160IsFreeze", 160, 160}, FreezeCase{"Gap159IsNot", 159, 0}),
                         [](const ::testing::TestParamInfo<FreezeCase>& info) { return std::string(info.param.name); });

TEST_F(VideoStreamStatisticsTest, SendReadWithoutNetworkReportIsLevelOne) {
  stats_.CreateSendRecord("camera video");
  stats_.CountCapturedFrame();
  stats_.CountCapturedBytes(1000);
  stats_.CountEncodedFrame(640, 360);
  clock_.AdvanceTimeMilliseconds(1000);
  VideoStatisticsBlock out;
  ASSERT_EQ(stats_.GetVideoQOSStatistics(&out), 0);
  EXPECT_EQ(out.rtt, 0u);
  EXPECT_EQ(out.loss, 0.0f);
  EXPECT_EQ(out.targetkbps, 0u);
  EXPECT_EQ(out.qualityLevel, 1u);
  EXPECT_EQ(out.inkbps, 8u);
  EXPECT_EQ(out.outfps, 1u);
  EXPECT_EQ(out.width, 640u);
}

TEST_F(VideoStreamStatisticsTest, SendReadAveragesNetworkReports) {
  stats_.CreateSendRecord("camera video");
  stats_.CountNetworkReport(400000, 20, 100);
  stats_.CountNetworkReport(600000, 40, 200);
  clock_.AdvanceTimeMilliseconds(1000);
  VideoStatisticsBlock out;
  ASSERT_EQ(stats_.GetVideoQOSStatistics(&out), 0);
  EXPECT_EQ(out.rtt, 150u);
  EXPECT_EQ(out.targetkbps, 500000u);
  EXPECT_FLOAT_EQ(out.loss, 30.0f / 256);
  EXPECT_EQ(out.qualityLevel, 4u);
  // The block was cleared by the read; a read in the same millisecond keeps
  // the (empty) block and returns zeros.
  ASSERT_EQ(stats_.GetVideoQOSStatistics(&out), 0);
  EXPECT_EQ(out.rtt, 0u);
}

TEST_F(VideoStreamStatisticsTest, SendReadWithoutRecordFails) {
  VideoStatisticsBlock out;
  out.rtt = 5;
  EXPECT_EQ(stats_.GetVideoQOSStatistics(&out), -1);
  EXPECT_EQ(out.rtt, 0u);
}

TEST_F(VideoStreamStatisticsTest, SendSampleReportsQualityAndDumpsMeans) {
  std::vector<std::pair<int, int64_t>> reports;
  stats_.SetStreamQualityCallback([&](uint8_t lost, int64_t rtt) { reports.emplace_back(lost, rtt); });
  stats_.CreateSendRecord("camera video");
  stats_.CountCapturedFrame();
  clock_.AdvanceTimeMilliseconds(5000);
  stats_.CountCapturedFrame();  // a sample without network reports tells nobody
  EXPECT_TRUE(reports.empty());
  stats_.CountNetworkReport(800000, 25, 80);
  stats_.CountNetworkReport(800000, 26, 90);
  stats_.CountSentRtp(1200, clock_.TimeInMilliseconds() - 30);
  stats_.CountSentRtp(1200, 0);  // no capture time: no delay
  stats_.CountSentRtcp();
  clock_.AdvanceTimeMilliseconds(5000);
  stats_.CountCapturedFrame();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 25);
  EXPECT_EQ(reports[0].second, 85);
  clock_.AdvanceTimeMilliseconds(5000);
  stats_.CountCapturedFrame();
  const std::vector<std::string> dumps = Dumps("Send");
  ASSERT_EQ(dumps.size(), 1u);
  const std::string& line = dumps[0];
  EXPECT_NE(line.find("V-DumpSendInfo(camera video) - this:0X"), std::string::npos) << line;
  EXPECT_NE(line.find(", rtt:[0,85,0]"), std::string::npos) << line;
  EXPECT_NE(line.find(", loss:[0,0.1,0]"), std::string::npos) << line;  // 25.5 / 256, two digits
  EXPECT_NE(line.find(", targetkbps:[0,800,0]"), std::string::npos) << line;
  EXPECT_NE(line.find(", delay:[0,15,0]"), std::string::npos) << line;
  EXPECT_NE(line.find(", rtpCnt:[0,2,0], rtcpCnt:[0,1,0]"), std::string::npos) << line;
}

TEST_F(VideoStreamStatisticsTest, DeletedSendChannelLogsTotals) {
  stats_.CreateSendRecord("camera video");
  for (int i = 0; i < 300; ++i) {
    stats_.CountCapturedFrame();
    clock_.AdvanceTimeMilliseconds(i % 3 == 2 ? 34 : 33);  // 10 s over the 300 frames
  }
  stats_.DeleteSendRecord();
  EXPECT_TRUE(log_.Contains("DeleteSendChannel dtor, incoming total frames cnt:300, total.time:10sec, fps:30"));
  VideoStatisticsBlock out;
  EXPECT_EQ(stats_.GetVideoQOSStatistics(&out), -1);
}

TEST_F(VideoStreamStatisticsTest, SendChannelDeletedWithinASecondLogsZeroFps) {
  stats_.CreateSendRecord("camera video");
  stats_.CountCapturedFrame();
  clock_.AdvanceTimeMilliseconds(999);
  stats_.DeleteSendRecord();
  EXPECT_TRUE(log_.Contains("DeleteSendChannel dtor, incoming total frames cnt:1, total.time:0sec, fps:0"));
}

TEST_F(VideoStreamStatisticsTest, DestroyedStreamLogsPartlyFilledSeries) {
  stats_.CreateSendRecord("camera video");
  AddRecvChannel(kRecvId, 0, 0);
  stats_.CountCapturedFrame();
  Render(kRecvId, 40);
  clock_.AdvanceTimeMilliseconds(5000);
  stats_.CountCapturedFrame();
  Render(kRecvId, 40);
  EXPECT_TRUE(Dumps("Send").empty());
  EXPECT_TRUE(Dumps("Recv").empty());
  stats_.LogRemainingSeries();
  ASSERT_EQ(Dumps("Send").size(), 1u);
  ASSERT_EQ(Dumps("Recv").size(), 1u);
  EXPECT_NE(Dumps("Send")[0].find("infps:[0]"), std::string::npos) << Dumps("Send")[0];
  EXPECT_NE(Dumps("Recv")[0].find("outFrameCnt:[2]"), std::string::npos) << Dumps("Recv")[0];
  // Nothing is logged twice.
  stats_.LogRemainingSeries();
  EXPECT_EQ(Dumps("Send").size(), 1u);
}

TEST_F(VideoStreamStatisticsTest, UnknownReceiveChannelIsRefusedWithItsLine) {
  VideoStatisticsBlock out;
  EXPECT_EQ(stats_.CountIncomingRtp(9, 100), -1);
  EXPECT_EQ(stats_.OnRenderFrame(9, 640, 360, 1, 0), -1);
  EXPECT_EQ(stats_.GetVideoRecvQOSStatistics(9, &out), -1);
  stats_.DeleteRecvRecord(9);
  EXPECT_TRUE(log_.Contains("IncomingRTP, this:0X"));
  EXPECT_TRUE(log_.Contains(", Can not find channel[9]"));
  EXPECT_TRUE(log_.Contains("OnRenderFrame, this:0X"));
  EXPECT_TRUE(log_.Contains("GetVideoRecvQOSStatistics, this:0X"));
  EXPECT_TRUE(log_.Contains(", Can not find channel[9] in recv stat."));
}

TEST_F(VideoStreamStatisticsTest, RenderDelayIsMeasuredOnTheNtpTimeLine) {
  AddRecvChannel(kRecvId, 0, 0);
  VideoStatisticsBlock out;
  stats_.GetVideoRecvQOSStatistics(kRecvId, &out);
  clock_.AdvanceTimeMilliseconds(10);
  const int64_t ntp = clock_.CurrentNtpInMilliseconds();
  stats_.OnRenderFrame(kRecvId, 640, 360, clock_.TimeInMilliseconds(), ntp - 120);
  stats_.OnRenderFrame(kRecvId, 640, 360, clock_.TimeInMilliseconds(), 0);  // no stamp: no delay
  ASSERT_EQ(stats_.GetVideoRecvQOSStatistics(kRecvId, &out), 0);
  EXPECT_EQ(out.delay, 120u);
  EXPECT_EQ(out.outBytes, 2u * 640 * 360 * 3 / 2);
  EXPECT_EQ(out.outfps, 200u);  // two frames in 10 ms
}

TEST_F(VideoStreamStatisticsTest, CopyToQOSStatisticsKeepsFreezeRateForReceiveOnly) {
  VideoStatisticsBlock b;
  b.infps = 1;
  b.outkbps = 2;
  b.loss = 0.5f;
  b.qualityLevel = 3;
  b.width = 640;
  b.height = 360;
  b.videoFreezeRate = 7;
  VideoQOSStatistics send;
  VideoQOSStatistics recv;
  CopyToQOSStatistics(b, false, &send);
  CopyToQOSStatistics(b, true, &recv);
  EXPECT_EQ(send.infps, 1u);
  EXPECT_EQ(send.outkbps, 2u);
  EXPECT_EQ(send.loss, 0.5f);
  EXPECT_EQ(send.qualityLevel, 3u);
  EXPECT_EQ(send.height, 360u);
  EXPECT_EQ(send.videoFreezeRate, 0u);
  EXPECT_EQ(recv.videoFreezeRate, 7u);
}

}  // namespace
}  // namespace ime
