/*
 * Feeds the proxy hand-made callbacks under a simulated clock, then checks the GetStats snapshot
 * and the samples recorded in metrics. Time moves only when a test advances it, so rates, timeouts
 * and minimum run times come out as exact numbers. Histogram figures appear only after a group
 * closes, which is why most of those tests end with ClearConfig before reading them. The last test
 * uses real threads to exercise the locking.
 */
#include "vesmo/branch/video/send_statistics_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {
namespace send_statistics_proxy_test {

constexpr uint32_t kSsrc = 0x1234;
constexpr uint32_t kRtxSsrc = 0x5678;
// Never part of H264Config, so callbacks for it should leave no trace.
constexpr uint32_t kOtherSsrc = 0x9999;

// Holds one media and one RTX SSRC. The packet size and RTCP mode differ from the defaults, so a
// reset to the default configuration can be seen.
VideoSendStreamConfig H264Config() {
  VideoSendStreamConfig config;
  config.encoder_settings.payload_name = "H264";
  config.encoder_settings.payload_type = 107;
  config.rtp.ssrcs.push_back(kSsrc);
  config.rtp.rtx.ssrcs.push_back(kRtxSsrc);
  config.rtp.max_packet_size = 1200;
  config.rtp.rtcp_mode = kRtcpNonCompound;
  return config;
}

// The fixed 640x360 differs from the 1280x720 input of FeedFrames, so input and sent sizes cannot
// be mistaken for each other in the histograms.
EncodedImage Image(uint32_t timestamp, FrameType type) {
  EncodedImage image;
  image.encodedWidth = 640;
  image.encodedHeight = 360;
  image.timestamp = timestamp;
  image.frameType = type;
  return image;
}

class SendStatisticsProxyTest : public ::testing::Test {
 protected:
  // Metrics are shared by the whole process, so samples left by an earlier test have to be cleared
  // before counting.
  SendStatisticsProxyTest() : clock_(1000000000) { metrics::Reset(); }

  // Enough input and sent frames, over long enough, for every per-frame
  // and rate histogram.
  void FeedFrames(SendStatisticsProxy& proxy, int frames) {
    for (int i = 0; i < frames; ++i) {
      proxy.OnIncomingFrame(1280, 720);
      // Only the first image of each call is a key frame. The null header sends the image to the
      // first media SSRC, if the configuration has one.
      proxy.OnSendEncodedImage(Image(next_timestamp_, i == 0 ? kVideoFrameKey : kVideoFrameDelta), nullptr);
      next_timestamp_ += 3000;
      // The step after the last frame matters too: 200 frames of 50 ms make 10000 ms, which just
      // reaches kMinRunTimeInSeconds.
      clock_.AdvanceTimeMilliseconds(50);
    }
  }

  SimulatedClock clock_;
  // Kept across FeedFrames calls, so a second batch never repeats the last timestamp, which the
  // proxy would take for another layer of the same picture.
  uint32_t next_timestamp_ = 3000;
};

// One row of the parameterized test: a content type, the prefix its figures must appear under, and
// the prefix that must stay empty.
struct ContentCase {
  const char* name;
  VideoCodecMode content_type;
  const char* prefix;
  const char* other_prefix;
};

class SendStatisticsProxyContentTest : public SendStatisticsProxyTest,
                                       public ::testing::WithParamInterface<ContentCase> {};

TEST_P(SendStatisticsProxyContentTest, SetConfigOpensTheGroupOfTheContentTypeAndClearConfigReportsIt) {
  const ContentCase& c = GetParam();
  SendStatisticsProxy proxy(&clock_, VideoSendStreamConfig(), c.content_type);
  proxy.ClearConfig();  // the stream's empty configuration ends
  // Drops the codec type sample recorded by the constructor, so the single H264 sample expected
  // below can only come from SetConfig.
  metrics::Reset();

  proxy.SetConfig(H264Config());
  EXPECT_EQ((std::map<int, int>{{SendStatisticsProxy::kVideoH264, 1}}),
            metrics::Samples(SendStatisticsProxy::kCodecTypeHistogram));
  // Exactly the minimum number of samples; one frame fewer would leave the size histograms empty.
  FeedFrames(proxy, SendStatisticsProxy::kMinRequiredSamples);
  EXPECT_EQ(0, metrics::NumSamples(std::string(c.prefix) + "InputWidthInPixels")) << "reported only at the end";
  proxy.ClearConfig();

  const std::string prefix = c.prefix;
  EXPECT_EQ((std::map<int, int>{{1280, 1}}), metrics::Samples(prefix + "InputWidthInPixels"));
  EXPECT_EQ((std::map<int, int>{{720, 1}}), metrics::Samples(prefix + "InputHeightInPixels"));
  EXPECT_EQ((std::map<int, int>{{640, 1}}), metrics::Samples(prefix + "SentWidthInPixels"));
  EXPECT_EQ((std::map<int, int>{{360, 1}}), metrics::Samples(prefix + "SentHeightInPixels"));
  // 200 frames in 10 s: (200 + 5) / 10 = 20.
  EXPECT_EQ((std::map<int, int>{{20, 1}}), metrics::Samples(prefix + "InputFramesPerSecond"));
  EXPECT_EQ((std::map<int, int>{{20, 1}}), metrics::Samples(prefix + "SentFramesPerSecond"));
  // One key frame in 200 images: (1000 + 100) / 200 = 5.
  EXPECT_EQ((std::map<int, int>{{5, 1}}), metrics::Samples(prefix + "KeyFramesSentInPermille"));
  EXPECT_EQ(0, metrics::NumSamples(std::string(c.other_prefix) + "InputWidthInPixels"));
}

// The final argument names each instance after its row, so a failure shows the content type
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Rows, SendStatisticsProxyContentTest,
                         ::testing::Values(ContentCase{"RealtimeVideo", kRealtimeVideo, "WebRTC.Video.",
                                                       "WebRTC.Video.Screenshare."},
                                           ContentCase{"Screenshare", kScreensharing, "WebRTC.Video.Screenshare.",
                                                       "WebRTC.Video."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendStatisticsProxyTest, SetConfigKeepsAGroupThatIsOpen) {
  SendStatisticsProxy proxy(&clock_, VideoSendStreamConfig(), kRealtimeVideo);
  // 100 frames per half: too few alone, exactly the required 200 together.
  const int half = SendStatisticsProxy::kMinRequiredSamples / 2;
  // The configuration has no SSRCs yet, so encoded images are ignored in this half. Only input
  // frames are sampled in both halves, hence the check on the input width.
  FeedFrames(proxy, half);
  proxy.SetConfig(H264Config());
  FeedFrames(proxy, half);

  proxy.ClearConfig();

  // One group saw both halves; a new group would have had too few samples.
  EXPECT_EQ((std::map<int, int>{{1280, 1}}), metrics::Samples("WebRTC.Video.InputWidthInPixels"));
}

TEST_F(SendStatisticsProxyTest, ClearConfigResetsTheConfigurationToDefaults) {
  SendStatisticsProxy proxy(&clock_, VideoSendStreamConfig(), kRealtimeVideo);
  proxy.SetConfig(H264Config());
  // Confirms that the configuration was really stored; otherwise the default values checked below
  // would prove nothing.
  ASSERT_EQ(1200u, proxy.config().rtp.max_packet_size);

  proxy.ClearConfig();

  const VideoSendStreamConfig config = proxy.config();
  // The default size, in place of the 1200 set by H264Config.
  EXPECT_EQ(1460u, config.rtp.max_packet_size);
  EXPECT_EQ(kRtcpCompound, config.rtp.rtcp_mode);
  EXPECT_TRUE(config.rtp.ssrcs.empty());
  EXPECT_TRUE(config.rtp.rtx.ssrcs.empty());
  EXPECT_TRUE(config.encoder_settings.payload_name.empty());
}

TEST_F(SendStatisticsProxyTest, ClearConfigWithoutAnOpenGroupReportsNothing) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  FeedFrames(proxy, SendStatisticsProxy::kMinRequiredSamples);
  proxy.ClearConfig();
  FeedFrames(proxy, SendStatisticsProxy::kMinRequiredSamples);  // no group: not kept

  proxy.ClearConfig();
  // Opens a new group and closes it without frames, so it adds no size sample.
  proxy.SetConfig(H264Config());
  proxy.ClearConfig();

  // The one sample comes from the first ClearConfig. Frames fed while no group was open must not
  // turn up in the group opened later.
  EXPECT_EQ(1, metrics::NumSamples("WebRTC.Video.InputWidthInPixels"));
}

TEST_F(SendStatisticsProxyTest, AChangeOfContentTypeReportsTheGroupAndOpensTheOther) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  FeedFrames(proxy, SendStatisticsProxy::kMinRequiredSamples);

  // The change itself must publish the realtime figures, without a ClearConfig.
  proxy.SetContentType(kScreensharing);
  EXPECT_EQ(1, metrics::NumSamples("WebRTC.Video.InputWidthInPixels"));
  FeedFrames(proxy, SendStatisticsProxy::kMinRequiredSamples);
  proxy.ClearConfig();

  EXPECT_EQ(1, metrics::NumSamples("WebRTC.Video.Screenshare.InputWidthInPixels"));
  // Still one: closing the screenshare group adds nothing under the realtime prefix.
  EXPECT_EQ(1, metrics::NumSamples("WebRTC.Video.InputWidthInPixels"));
}

TEST_F(SendStatisticsProxyTest, RtpModuleObserversFillTheSubstreamsOfTheConfiguration) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  RtcpPacketTypeCounter rtcp_counter;
  rtcp_counter.pli_packets = 3;
  rtcp_counter.first_packet_time_ms = clock_.TimeInMilliseconds();
  StreamDataCounters data_counters;
  data_counters.transmitted.packets = 42;
  RtcpStatistics report;
  report.fraction_lost = 7;

  // Sends the same callbacks for a media, an RTX and an unknown SSRC; only the first two may
  // create entries.
  for (uint32_t ssrc : {kSsrc, kRtxSsrc, kOtherSsrc}) {
    // Adding the SSRC gives each entry its own bitrate, so a mix-up would show: 0x1234 is 4660,
    // hence 504660 for the media SSRC, and 522136 for RTX.
    proxy.Notify(500000 + ssrc, 20000, ssrc);
    proxy.FrameCountUpdated(FrameCounts{2, 40}, ssrc);
    proxy.SendSideDelayUpdated(12, 30, ssrc);
    proxy.RtcpPacketTypesCounterUpdated(ssrc, rtcp_counter);
    proxy.DataCountersUpdated(data_counters, ssrc);
    proxy.StatisticsUpdated(report, ssrc);
  }
  // With no header the image belongs to the first media SSRC, so the RTX entry keeps a width of 0.
  proxy.OnSendEncodedImage(Image(3000, kVideoFrameKey), nullptr);

  const SendStatisticsProxy::Stats stats = proxy.GetStats();
  ASSERT_EQ(2u, stats.substreams.size()) << "an SSRC outside the configuration is ignored";
  for (uint32_t ssrc : {kSsrc, kRtxSsrc}) {
    const SendStatisticsProxy::SubstreamStats& substream = stats.substreams.at(ssrc);
    EXPECT_EQ(static_cast<int>(500000 + ssrc), substream.total_bitrate_bps);
    EXPECT_EQ(20000, substream.retransmit_bitrate_bps);
    EXPECT_EQ(40, substream.frame_counts.delta_frames);
    EXPECT_EQ(12, substream.avg_delay_ms);
    EXPECT_EQ(30, substream.max_delay_ms);
    EXPECT_EQ(3u, substream.rtcp_packet_type_counts.pli_packets);
    EXPECT_EQ(42u, substream.rtp_stats.transmitted.packets);
    EXPECT_EQ(7, substream.rtcp_stats.fraction_lost);
  }
  EXPECT_EQ(640, stats.substreams.at(kSsrc).width) << "encoded images count for the media SSRC";
  EXPECT_EQ(0, stats.substreams.at(kRtxSsrc).width);
}

TEST_F(SendStatisticsProxyTest, EncoderFiguresReachTheStats) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  // The calls go through the base interfaces, as a component knowing only the observer type would
  // make them.
  VideoEncoderRateObserver& rates = proxy;
  VCMSendStatisticsCallback& outgoing = proxy;

  rates.OnSetRates(800000, 30);
  EXPECT_EQ(0, outgoing.SendStatistics(750000, 25));
  proxy.OnSuspendChange(true);
  proxy.OnEncoderImplementationName("OpenH264");
  // 15 steps of 66 ms take 990 ms, so the first frame is still inside the 1000 ms window and all
  // 15 count.
  for (int i = 0; i < 15; ++i) {
    proxy.OnIncomingFrame(640, 360);
    clock_.AdvanceTimeMilliseconds(66);
  }

  const SendStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(800000, stats.target_media_bitrate_bps);
  EXPECT_EQ(750000, stats.media_bitrate_bps);
  EXPECT_EQ(25, stats.encode_frame_rate);
  EXPECT_TRUE(stats.suspended);
  EXPECT_EQ("OpenH264", stats.encoder_implementation_name);
  EXPECT_EQ(15, stats.input_frame_rate) << "frames of the last second";
}

// The send channel's overuse detector reports to the proxy: the last encode
// time and usage in the stats, their average in the histogram group.
TEST_F(SendStatisticsProxyTest, OveruseDetectorMeasurementsReachTheStatsAndTheGroup) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  OveruseFrameDetector detector(&clock_, CpuOveruseOptions(), nullptr, &proxy);
  uint32_t timestamp = 90000;
  // Measurement trails capture by a second: 30 more frames than samples.
  for (int i = 0; i < SendStatisticsProxy::kMinRequiredSamples + 40; ++i) {
    detector.FrameCaptured(VideoFrame(I420Buffer::Create(64, 48), timestamp, 0, kVideoRotation_0));
    clock_.AdvanceTimeMilliseconds(12);
    detector.FrameSent(timestamp);
    clock_.AdvanceTimeMilliseconds(21);
    timestamp += 3000;
  }

  const SendStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(12, stats.avg_encode_time_ms);
  EXPECT_EQ(detector.GetMetrics().encode_usage_percent, stats.encode_usage_percent);
  EXPECT_GT(stats.encode_usage_percent, 0);
  proxy.ClearConfig();
  EXPECT_EQ((std::map<int, int>{{12, 1}}), metrics::Samples("WebRTC.Video.EncodeTimeInMs"));
}

TEST_F(SendStatisticsProxyTest, StaleResolutionAndBitratesDropOut) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  proxy.OnSendEncodedImage(Image(3000, kVideoFrameKey), nullptr);
  proxy.Notify(500000, 0, kSsrc);

  // At an age of 4999 ms the values must still be there; the further millisecond below brings them
  // to exactly 5000, where they are zeroed.
  clock_.AdvanceTimeMilliseconds(SendStatisticsProxy::kStatsTimeoutMs - 1);
  EXPECT_EQ(640, proxy.GetStats().substreams.at(kSsrc).width);
  clock_.AdvanceTimeMilliseconds(1);
  // The entry itself must survive, as at() would throw if it had been removed.
  const SendStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(0, stats.substreams.at(kSsrc).width);
  EXPECT_EQ(0, stats.substreams.at(kSsrc).total_bitrate_bps);
}

TEST_F(SendStatisticsProxyTest, RtcpFeedbackIsReportedPerMinute) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  RtcpPacketTypeCounter counter;
  // Feedback time is measured from this moment, so the advance below makes the period exactly 30
  // s.
  counter.first_packet_time_ms = clock_.TimeInMilliseconds();
  counter.nack_packets = 20;
  counter.pli_packets = 5;
  counter.nack_requests = 40;
  counter.unique_nack_requests = 30;
  proxy.RtcpPacketTypesCounterUpdated(kSsrc, counter);
  clock_.AdvanceTimeMilliseconds(30000);

  proxy.ClearConfig();

  // 20 * 60 / 30 = 40 for NACK, and likewise 5 * 60 / 30 = 10 for PLI.
  EXPECT_EQ((std::map<int, int>{{40, 1}}), metrics::Samples("WebRTC.Video.NackPacketsReceivedPerMinute"));
  EXPECT_EQ((std::map<int, int>{{10, 1}}), metrics::Samples("WebRTC.Video.PliPacketsReceivedPerMinute"));
  // No FIR arrived, yet a sample of 0 is recorded, because the rate needs only enough feedback
  // time and not a non-zero count.
  EXPECT_EQ((std::map<int, int>{{0, 1}}), metrics::Samples("WebRTC.Video.FirPacketsReceivedPerMinute"));
  // 30 unique out of 40 requests: 30 * 100 / 40 = 75.
  EXPECT_EQ((std::map<int, int>{{75, 1}}), metrics::Samples("WebRTC.Video.UniqueNackRequestsReceivedInPercent"));
}

// The module's observers run on the pacer and process threads while the
// capture thread reports frames and a control thread reconfigures.
TEST_F(SendStatisticsProxyTest, ObserversFromSeveralThreads) {
  SendStatisticsProxy proxy(&clock_, H264Config(), kRealtimeVideo);
  constexpr int kRounds = 2000;
  std::thread module([&] {
    for (int i = 0; i < kRounds; ++i) {
      proxy.Notify(i, 0, kSsrc);
      proxy.SendSideDelayUpdated(i % 50, 60, kSsrc);
      proxy.FrameCountUpdated(FrameCounts{1, i}, kSsrc);
    }
  });
  // Between ClearConfig and SetConfig the SSRC is unknown, so callbacks of the other threads
  // landing there are dropped. Each round also destroys and recreates the container they sample
  // into.
  std::thread control([&] {
    for (int i = 0; i < kRounds / 100; ++i) {
      proxy.ClearConfig();
      proxy.SetConfig(H264Config());
      proxy.GetStats();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    proxy.OnIncomingFrame(640, 360);
    proxy.OnSendEncodedImage(Image(3000 * i, kVideoFrameDelta), nullptr);
  }
  // Both threads use proxy by reference, so they must finish before it goes out of scope.
  module.join();
  control.join();

  // The control thread's last change is a SetConfig, so the configuration must be in place
  // whatever the interleaving was.
  EXPECT_EQ(kSsrc, proxy.config().rtp.ssrcs.at(0));
}

}  // namespace send_statistics_proxy_test
}  // namespace vesmo
