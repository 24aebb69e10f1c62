#include "vesmo/branch/system_wrappers/metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

TEST(Metrics, SamplesCanBeReadBack) {
  metrics::Reset();
  RTC_HISTOGRAM_COUNTS_100("WebRTC.Video.ReceivedPacketsLostInPercent", 3);
  RTC_HISTOGRAM_COUNTS_100("WebRTC.Video.ReceivedPacketsLostInPercent", 3);
  RTC_HISTOGRAM_COUNTS_100("WebRTC.Video.ReceivedPacketsLostInPercent", 5);
  RTC_HISTOGRAM_ENUMERATION("WebRTC.Video.H264EncoderImpl.Event", 0, 16);
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.ReceivedPacketsLostInPercent"), 3);
  EXPECT_EQ(metrics::NumEvents("WebRTC.Video.ReceivedPacketsLostInPercent", 3), 2);
  EXPECT_EQ(metrics::MinSample("WebRTC.Video.ReceivedPacketsLostInPercent"), 3);
  EXPECT_EQ(metrics::Samples("WebRTC.Video.H264EncoderImpl.Event"), (std::map<int, int>{{0, 1}}));
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.Unknown"), 0);
  EXPECT_EQ(metrics::MinSample("WebRTC.Video.Unknown"), -1);
  metrics::Reset();
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.ReceivedPacketsLostInPercent"), 0);
}

TEST(Metrics, VideoSamplesAreAlsoLoggedAtInfo) {
  struct Row {
    const char* name;
    std::string histogram;
    int sample;
    const char* line;  // null: not logged
  };
  std::string built = "WebRTC.Video.Screenshare.";
  built += "InputWidthInPixels";
  const Row rows[] = {
      {"video name: name, blank, value", "WebRTC.Video.X", 42, "WebRTC.Video.X 42"},
      {"name built at run time", built, 1280,
       "WebRTC.Video.Screenshare.InputWidthInPixels 1280"},
      {"negative value", "WebRTC.Video.OnewayDelayInMs", -3, "WebRTC.Video.OnewayDelayInMs -3"},
      {"audio name: not logged", "WebRTC.Audio.Y", 7, nullptr},
      {"prefix without its dot: not logged", "WebRTC.VideoX", 7, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    metrics::Reset();
    test::LogCapture capture;
    RTC_HISTOGRAM_COUNTS_10000(row.histogram, row.sample);
    const int line = __LINE__ - 1;
    EXPECT_EQ(metrics::NumEvents(row.histogram, row.sample), 1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), row.line ? 1u : 0u);
    if (row.line) {
      EXPECT_EQ(lines[0].message, row.line);
      EXPECT_EQ(lines[0].severity, LS_INFO);
      EXPECT_EQ(lines[0].file, "metrics_test.cpp");
      EXPECT_EQ(lines[0].line, line);
      EXPECT_EQ(lines[0].tag, "system_wrappers/metrics_test");
    }
  }
}

TEST(Metrics, SampleIsKeptWhenInfoLinesAreOff) {
  metrics::Reset();
  test::LogCapture capture(LS_WARNING);
  RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.DiscardedPacketsInPercent", 12);
  EXPECT_EQ(metrics::NumSamples("WebRTC.Video.DiscardedPacketsInPercent"), 1);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace vesmo
