/*
 * Drives ReceiveStatisticsProxy through its callbacks on a simulated clock and checks both of its
 * outputs: the snapshot from GetStats, and the histograms written when the proxy is destroyed.
 * Tests of the histograms put the proxy in an inner scope, so that it is gone before they are
 * read. The sample counts and running times sit on or just beside the proxy's thresholds. The last
 * test calls the proxy from two threads while a third reads.
 */
#include "vesmo/branch/video/receive_statistics_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {
namespace {

constexpr uint32_t kSsrc = 0x1234;
// Stands for any stream other than the proxy's own.
constexpr uint32_t kRtxSsrc = 0x5678;

class ReceiveStatisticsProxyTest : public ::testing::Test {
 protected:
  // Histogram counts outlive the proxy that wrote them, so each test starts by resetting them.
  ReceiveStatisticsProxyTest() : clock_(1000000000) { metrics::Reset(); }

  // One decoded and rendered frame per interval, with decoder timing and a
  // sender capture time 35 ms before rendering.
  void FeedFrames(ReceiveStatisticsProxy& proxy, int frames, int64_t interval_ms) {
    for (int i = 0; i < frames; ++i) {
      proxy.OnDecoderTiming(5, 9, 120, 110, 60, 0, 10);
      proxy.OnDecodedFrame();
      proxy.OnRenderedFrame(1280, 720, clock_.CurrentNtpInMilliseconds() - 35);
      // The clock moves after the frame, so a run ends one interval past its last frame: 25 frames
      // at 40 ms lie at 0 to 960 ms and the run ends at 1000.
      clock_.AdvanceTimeMilliseconds(interval_ms);
    }
  }

  SimulatedClock clock_;
};

TEST_F(ReceiveStatisticsProxyTest, CallbacksOfTheStreamLandInGetStats) {
  ReceiveStatisticsProxy proxy(kSsrc, &clock_);
  // The bitrate comes first here. The two checks below would catch the values being swapped on
  // their way through OnIncomingRate.
  proxy.OnReceiveRatesUpdated(850000, 29);
  proxy.OnDiscardedPacketsUpdated(7);
  proxy.OnFrameCountsUpdated(FrameCounts{3, 90});
  proxy.OnDecoderTiming(4, 11, 130, 120, 70, 20, 10);
  proxy.OnIncomingPayloadType(98);
  proxy.OnDecoderImplementationName("FFmpeg");
  RtcpStatistics rtcp;
  rtcp.fraction_lost = 13;
  rtcp.cumulative_lost = 40;
  rtcp.extended_max_sequence_number = 0x10005;
  rtcp.jitter = 900;
  proxy.StatisticsUpdated(rtcp, kSsrc);
  proxy.CNameChanged("peer@host", kSsrc);
  StreamDataCounters counters;
  counters.transmitted.packets = 500;
  counters.transmitted.payload_bytes = 400000;
  counters.retransmitted.packets = 12;
  proxy.DataCountersUpdated(counters, kSsrc);
  RtcpPacketTypeCounter feedback;
  feedback.nack_packets = 6;
  feedback.pli_packets = 2;
  proxy.RtcpPacketTypesCounterUpdated(kSsrc, feedback);
  // Without a capture time the frame updates the size but adds no one-way delay sample.
  proxy.OnRenderedFrame(640, 360);

  const ReceiveStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.ssrc, kSsrc);
  EXPECT_EQ(stats.total_bitrate_bps, 850000);
  EXPECT_EQ(stats.network_frame_rate, 29);
  EXPECT_EQ(stats.discarded_packets, 7);
  EXPECT_EQ(stats.frame_counts.key_frames, 3);
  EXPECT_EQ(stats.frame_counts.delta_frames, 90);
  EXPECT_EQ(stats.decode_ms, 4);
  EXPECT_EQ(stats.max_decode_ms, 11);
  EXPECT_EQ(stats.current_delay_ms, 130);
  EXPECT_EQ(stats.target_delay_ms, 120);
  EXPECT_EQ(stats.jitter_buffer_ms, 70);
  EXPECT_EQ(stats.min_playout_delay_ms, 20);
  EXPECT_EQ(stats.render_delay_ms, 10);
  EXPECT_EQ(stats.current_payload_type, 98);
  EXPECT_EQ(stats.decoder_implementation_name, "FFmpeg");
  EXPECT_EQ(stats.rtcp_stats.fraction_lost, 13);
  EXPECT_EQ(stats.rtcp_stats.cumulative_lost, 40u);
  EXPECT_EQ(stats.rtcp_stats.extended_max_sequence_number, 0x10005u);
  EXPECT_EQ(stats.rtcp_stats.jitter, 900u);
  EXPECT_EQ(stats.c_name, "peer@host");
  EXPECT_EQ(stats.rtp_stats.transmitted.packets, 500u);
  EXPECT_EQ(stats.rtp_stats.transmitted.payload_bytes, 400000u);
  EXPECT_EQ(stats.rtp_stats.retransmitted.packets, 12u);
  EXPECT_EQ(stats.rtcp_packet_type_counts.nack_packets, 6u);
  EXPECT_EQ(stats.rtcp_packet_type_counts.pli_packets, 2u);
  EXPECT_EQ(stats.width, 640);
  EXPECT_EQ(stats.height, 360);
}

// Each callback that carries an SSRC is given a value different from the default, so one that
// skipped the SSRC check would show up in the snapshot.
TEST_F(ReceiveStatisticsProxyTest, RtpFiguresOfAnotherSsrcAreIgnored) {
  ReceiveStatisticsProxy proxy(kSsrc, &clock_);
  RtcpStatistics rtcp;
  rtcp.cumulative_lost = 99;
  proxy.StatisticsUpdated(rtcp, kRtxSsrc);
  proxy.CNameChanged("rtx@host", kRtxSsrc);
  StreamDataCounters counters;
  counters.transmitted.packets = 77;
  proxy.DataCountersUpdated(counters, kRtxSsrc);
  RtcpPacketTypeCounter feedback;
  feedback.fir_packets = 5;
  proxy.RtcpPacketTypesCounterUpdated(kRtxSsrc, feedback);

  const ReceiveStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.rtcp_stats.cumulative_lost, 0u);
  EXPECT_EQ(stats.c_name, "");
  EXPECT_EQ(stats.rtp_stats.transmitted.packets, 0u);
  EXPECT_EQ(stats.rtcp_packet_type_counts.fir_packets, 0u);
}

TEST_F(ReceiveStatisticsProxyTest, DecodeAndRenderRatesCountTheLastSecond) {
  ReceiveStatisticsProxy proxy(kSsrc, &clock_);
  // 25 frames at 40 ms; the clock ends a full second after the first one,
  // which has just left the window.
  FeedFrames(proxy, 25, 40);
  ReceiveStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.decode_frame_rate, 24);
  EXPECT_EQ(stats.render_frame_rate, 24);

  // Half a second later only the frames of its second half are counted.
  clock_.AdvanceTimeMilliseconds(500);
  // The window now begins just after 500 ms, which leaves the frames at 520 to 960 ms: 12 of them.
  stats = proxy.GetStats();
  EXPECT_EQ(stats.decode_frame_rate, 12);
  EXPECT_EQ(stats.render_frame_rate, 12);

  clock_.AdvanceTimeMilliseconds(500);
  // The window begins just after 1000 ms and the last frame came at 960. No frame has arrived
  // since, so the fall to zero comes from the pruning in GetStats itself.
  stats = proxy.GetStats();
  EXPECT_EQ(stats.decode_frame_rate, 0);
  EXPECT_EQ(stats.render_frame_rate, 0);
}

// A histogram and the one value it must hold.
struct HistogramCase {
  const char* name;
  int expected;
};

TEST_F(ReceiveStatisticsProxyTest, HistogramsAreRecordedAtDestructionWithEnoughSamples) {
  {
    ReceiveStatisticsProxy proxy(kSsrc, &clock_);
    StreamDataCounters counters;
    counters.transmitted.packets = 1000;
    proxy.DataCountersUpdated(counters, kSsrc);
    proxy.OnDiscardedPacketsUpdated(30);
    // 10 + 190 is exactly the minimum of 200 frames, and 10 of 200 is 50 permille.
    proxy.OnFrameCountsUpdated(FrameCounts{10, 190});
    // 200 frames over 10 s.
    FeedFrames(proxy, ReceiveStatisticsProxy::kMinRequiredSamples, 50);
    EXPECT_EQ(metrics::NumSamples("WebRTC.Video.ReceivedWidthInPixels"), 0) << "only at destruction";
  }
  // The run lasts 200 * 50 = 10000 ms, just the minimum for frame rates, and 200 frames in 10 s
  // make 20 per second. 30 of 1000 packets are 3 percent. Sizes and delays are the same for every
  // frame, so their averages equal the values fed in.
  const HistogramCase cases[] = {
      {"WebRTC.Video.ReceivedWidthInPixels", 1280},
      {"WebRTC.Video.ReceivedHeightInPixels", 720},
      {"WebRTC.Video.RenderFramesPerSecond", 20},
      {"WebRTC.Video.DecodedFramesPerSecond", 20},
      {"WebRTC.Video.DiscardedPacketsInPercent", 3},
      {"WebRTC.Video.KeyFramesReceivedInPermille", 50},
      {"WebRTC.Video.JitterBufferDelayInMs", 60},
      {"WebRTC.Video.TargetDelayInMs", 110},
      {"WebRTC.Video.CurrentDelayInMs", 120},
      {"WebRTC.Video.OnewayDelayInMs", 35},
  };
  for (const HistogramCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One sample in total and one at the expected value: nothing else was recorded under this
    // name.
    EXPECT_EQ(metrics::NumSamples(c.name), 1);
    EXPECT_EQ(metrics::NumEvents(c.name, c.expected), 1);
  }
}

TEST_F(ReceiveStatisticsProxyTest, NoHistogramsWithTooFewSamples) {
  {
    ReceiveStatisticsProxy proxy(kSsrc, &clock_);
    StreamDataCounters counters;
    // One packet below the minimum, so the 30 discarded ones are not reported.
    counters.transmitted.packets = ReceiveStatisticsProxy::kMinRequiredSamples - 1;
    proxy.DataCountersUpdated(counters, kSsrc);
    proxy.OnDiscardedPacketsUpdated(30);
    // 10 key frames and 189 delta frames make 199, again one short.
    proxy.OnFrameCountsUpdated(FrameCounts{10, ReceiveStatisticsProxy::kMinRequiredSamples - 11});
    // Long enough, but one frame short.
    FeedFrames(proxy, ReceiveStatisticsProxy::kMinRequiredSamples - 1, 100);
    // Capture times of a sender whose clock runs ahead are not delays.
    for (int i = 0; i < ReceiveStatisticsProxy::kMinRequiredSamples; ++i) {
      // Each of these delays comes out as -500 ms and is dropped, so the one-way samples stay at
      // 199. The frames still count as rendered, without being decoded or adding decoder timing.
      proxy.OnRenderedFrame(1280, 720, clock_.CurrentNtpInMilliseconds() + 500);
    }
  }
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.ReceivedWidthInPixels"), 1) << "the extra frames count for size";
  // The render rate is not in this list: 199 + 200 = 399 frames were rendered over 19.9 s, enough
  // for that histogram to be written.
  const char* const absent[] = {
      "WebRTC.Video.DecodedFramesPerSecond", "WebRTC.Video.DiscardedPacketsInPercent",
      "WebRTC.Video.KeyFramesReceivedInPermille", "WebRTC.Video.JitterBufferDelayInMs",
      "WebRTC.Video.TargetDelayInMs", "WebRTC.Video.CurrentDelayInMs",
      "WebRTC.Video.OnewayDelayInMs",
  };
  for (const char* name : absent) EXPECT_EQ(metrics::NumSamples(name), 0) << name;
}

TEST_F(ReceiveStatisticsProxyTest, NoFrameRateHistogramsOverAShortStream) {
  {
    ReceiveStatisticsProxy proxy(kSsrc, &clock_);
    // Enough frames, but 5 s instead of 10.
    FeedFrames(proxy, ReceiveStatisticsProxy::kMinRequiredSamples, 25);
  }
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.RenderFramesPerSecond"), 0);
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.DecodedFramesPerSecond"), 0);
  // The size histogram depends on the number of samples alone, not on the running time.
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.ReceivedWidthInPixels"), 1);
}

// Decoder thread and network thread report while the engine reads: every
// record read is whole (the size is one of the two sizes rendered, never a
// mix) and counters never run backwards.
TEST_F(ReceiveStatisticsProxyTest, CallbacksFromTwoThreadsAgainstGetStats) {
  ReceiveStatisticsProxy proxy(kSsrc, &clock_);
  constexpr int kIterations = 20000;
  std::atomic<bool> done{false};

  std::thread decoder([&] {
    for (int i = 0; i < kIterations; ++i) {
      // Alternating sizes make a torn read visible: width and height are set in one call under the
      // lock, so 1280 must come with 720 and 640 with 360.
      const bool big = (i % 2) == 0;
      proxy.OnDecoderTiming(5, 9, 120, 110, 60, 0, 10);
      proxy.OnDecodedFrame();
      proxy.OnRenderedFrame(big ? 1280 : 640, big ? 720 : 360);
      // The delta count ends at kIterations - 1, because this loop starts at 0; the network loop
      // starts at 1 and ends at kIterations.
      proxy.OnFrameCountsUpdated(FrameCounts{1, i});
    }
  });
  std::thread network([&] {
    for (int i = 1; i <= kIterations; ++i) {
      StreamDataCounters counters;
      counters.transmitted.packets = static_cast<uint32_t>(i);
      proxy.DataCountersUpdated(counters, kSsrc);
      RtcpStatistics rtcp;
      rtcp.extended_max_sequence_number = static_cast<uint32_t>(i);
      proxy.StatisticsUpdated(rtcp, kSsrc);
      proxy.OnReceiveRatesUpdated(static_cast<uint32_t>(i), 30);
    }
  });

  uint32_t last_packets = 0;
  int last_delta_frames = 0;
  int reads = 0;
  // Reads go on until the last packet count and the last delta count have both been seen, so they
  // overlap with the writers for as long as these report.
  while (!done.load()) {
    const ReceiveStatisticsProxy::Stats stats = proxy.GetStats();
    ++reads;
    // 0x0 is what a read returns before the first frame is rendered.
    ASSERT_TRUE((stats.width == 0 && stats.height == 0) || (stats.width == 1280 && stats.height == 720) ||
                (stats.width == 640 && stats.height == 360))
        << stats.width << "x" << stats.height;
    // Equal values are fine, since two reads can fall between the same two updates.
    ASSERT_GE(stats.rtp_stats.transmitted.packets, last_packets);
    ASSERT_GE(stats.frame_counts.delta_frames, last_delta_frames);
    last_packets = stats.rtp_stats.transmitted.packets;
    last_delta_frames = stats.frame_counts.delta_frames;
    if (last_packets == kIterations && last_delta_frames == kIterations - 1) done = true;
  }
  // The loop above can end before the network thread has made its last StatisticsUpdated and
  // OnReceiveRatesUpdated calls, which follow the packet counters in each round. Only after the
  // joins are the final values below certain.
  decoder.join();
  network.join();
  EXPECT_GT(reads, 0);
  const ReceiveStatisticsProxy::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.rtp_stats.transmitted.packets, static_cast<uint32_t>(kIterations));
  EXPECT_EQ(stats.rtcp_stats.extended_max_sequence_number, static_cast<uint32_t>(kIterations));
  // The network thread passes its loop index as the bitrate, so the last round leaves kIterations
  // here.
  EXPECT_EQ(stats.total_bitrate_bps, kIterations);
  EXPECT_EQ(stats.frame_counts.delta_frames, kIterations - 1);
}

}  // namespace
}  // namespace vesmo
