/*
 * Checks the lip-sync module on a simulated clock, and the delay arithmetic of
 * StreamSynchronization on its own. The first fixture moves time by hand and calls Process itself,
 * so nothing waits in real time, and a counting fake shows whether the voice side was reached. The
 * second fixture feeds delays straight in and compares the outcome with numbers worked out by
 * hand.
 */
#include "vesmo/branch/video/vie_sync_module.h"

#include <gtest/gtest.h>

#include <memory>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// All three methods raise the same counter, so one check for zero covers each way of reaching the
// voice side.
class CountingVoiceSync : public VoEVideoSync {
 public:
  int GetDelayEstimate(int, int* jitter, int* playout) override {
    ++calls;
    *jitter = 50;
    *playout = 20;
    return 0;
  }
  int SetMinimumPlayoutDelay(int, int) override {
    ++calls;
    return 0;
  }
  int GetRtpRtcp(int, RtpRtcp**, RtpReceiver**) override {
    ++calls;
    return -1;
  }
  int calls = 0;
};

class ViESyncModuleTest : public ::testing::Test {
 protected:
  ViESyncModuleTest()
      : clock_(5 * 1000 * 1000),
        vcm_(VideoCodingModule::Create(&clock_, nullptr, nullptr)),
        sync_(&clock_, vcm_.get()) {}

  // The order of these members matters: the module is built on the clock and the coding module, so
  // it comes last and is destroyed first.
  SimulatedClock clock_;
  std::unique_ptr<VideoCodingModule> vcm_;
  ViESyncModule sync_;
};

TEST_F(ViESyncModuleTest, RunsOncePerSecond) {
  // A new module waits a full interval: 1000, then 1000 - 400 = 600, then 0 when due. Process
  // starts the next interval even without a voice channel.
  EXPECT_EQ(1000, sync_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(400);
  EXPECT_EQ(600, sync_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(600);
  EXPECT_EQ(0, sync_.TimeUntilNextProcess());
  sync_.Process();
  EXPECT_EQ(1000, sync_.TimeUntilNextProcess());
}

TEST_F(ViESyncModuleTest, WithoutVoiceChannelNoDelayChanges) {
  struct Case {
    const char* name;
    int channel;
    bool with_interface;
  };
  const Case cases[] = {
      {"never configured", -2, false},
      {"channel -1 with an interface", -1, true},
      {"a channel id without an interface", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingVoiceSync voice;
    // -2 marks the case that skips ConfigureSync. It has to run first, because all cases share one
    // module.
    if (c.channel != -2) {
      EXPECT_EQ(0, sync_.ConfigureSync(c.channel, c.with_interface ? &voice : nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(-1, sync_.VoiceChannel());
    const int delay_before = vcm_->Delay();
    test::LogCapture log;
    // Each step is a whole sync interval, so Process is due every time and has five chances to
    // touch a delay.
    for (int i = 0; i < 5; ++i) {
      clock_.AdvanceTimeMilliseconds(1000);
      sync_.Process();
    }
    EXPECT_EQ(0, voice.calls);
    EXPECT_EQ(delay_before, vcm_->Delay());
    EXPECT_FALSE(log.Contains("Error setting voice delay."));
    int64_t offset = 0;
    EXPECT_FALSE(sync_.GetStreamSyncOffsetInMs(VideoFrame(), &offset));
  }
}

// A new object for each test: the filtered difference carries over between calls, so the expected
// numbers hold for a first call only.
class StreamSynchronizationTest : public ::testing::Test {
 protected:
  StreamSynchronization sync_{1234, 2};
};

TEST_F(StreamSynchronizationTest, SmallDifferencesChangeNothing) {
  int extra_audio = 0;
  int total_video = 100;
  // |avg| stays below 30 ms.
  EXPECT_FALSE(sync_.ComputeDelays(20, 100, &extra_audio, &total_video));
  // The filter takes in a quarter of the difference, 20 / 4 = 5, so both delays keep the values
  // they came with.
  EXPECT_EQ(100, total_video);
  EXPECT_EQ(0, extra_audio);
}

TEST_F(StreamSynchronizationTest, VideoLateDelaysAudioInStepsOfAtMost80) {
  int extra_audio = 0;
  int total_video = 0;
  // Video 1000 ms behind audio: the filtered difference is 250, half of it
  // capped to 80 goes to the audio.
  EXPECT_TRUE(sync_.ComputeDelays(1000, 0, &extra_audio, &total_video));
  EXPECT_EQ(80, extra_audio);
  EXPECT_EQ(0, total_video);
}

// A negative difference means audio is behind, so the video delay grows and the audio gets no
// extra.
TEST_F(StreamSynchronizationTest, AudioLateDelaysVideo) {
  int extra_audio = 0;
  int total_video = 0;
  EXPECT_TRUE(sync_.ComputeDelays(-200, 0, &extra_audio, &total_video));
  EXPECT_EQ(0, extra_audio);
  EXPECT_EQ(25, total_video);  // -200 / 4 filtered, halved
}

TEST_F(StreamSynchronizationTest, RelativeDelayNeedsTwoReportsPerStream) {
  StreamSynchronization::Measurements audio;
  StreamSynchronization::Measurements video;
  StreamSynchronization::UpdateMeasurements(&audio, 10000, 0);
  StreamSynchronization::UpdateMeasurements(&video, 10000, 0);
  int relative = 0;
  EXPECT_FALSE(StreamSynchronization::ComputeRelativeDelay(audio, video, &relative));
  // 48 kHz audio and 90 kHz video, both captured at 11000 ms; video arrives
  // 120 ms after audio.
  StreamSynchronization::UpdateMeasurements(&audio, 12000, 96000);
  // Over 2000 ms the reports advance 96000 and 180000 ticks, 48 and 90 per ms. Timestamps 48000
  // and 90000 therefore both lie 1000 ms after the first report, and only the arrival gap of 20120
  // - 20000 remains.
  StreamSynchronization::UpdateMeasurements(&video, 12000, 180000);
  audio.latest_timestamp = 48000;
  video.latest_timestamp = 90000;
  audio.latest_receive_time_ms = 20000;
  video.latest_receive_time_ms = 20120;
  ASSERT_TRUE(StreamSynchronization::ComputeRelativeDelay(audio, video, &relative));
  EXPECT_EQ(120, relative);
}

}  // namespace
}  // namespace vesmo
