// The playout mix of a stream's receive channels, fed with L16 packets so
// that every decoded sample is known.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"
#include "vesmo/modules/audio_processing/include/audio_processing.h"
#include "vesmo/testing/l16_source.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using vesmo::test::L16Source;

// The count is in bytes: 480 samples * 2 channels * 2 bytes per sample = 1920. A buffer of int16_t
// for one frame therefore holds kRenderBytes / 2 = 960 values.
constexpr int32_t kRenderBytes = 1920;  // 10 ms of 48 kHz stereo

// Stands in for the engine core and notes the playout frames handed to it as far-end reference.
// Keeping the first sample of the latest frame lets a test tell whether muting came before or
// after that hand-over.
class CountingCore : public AudioStreamEngineCore {
 public:
  void OnAudioSendChannelChanged(const void*, bool) override {}
  void ReportStreamQuality(const void*, uint8_t, int64_t) override {}
  void ProcessAuxiliaryReverseStream(const vesmo::AudioFrame& frame) override {
    ++frames;
    first_sample = frame.data()[0];
  }
  int frames = 0;
  int16_t first_sample = 0;
};

class AudioStreamMixTest : public ::testing::Test {
 protected:
  void SetUp() override { stream_.SetEngineCore(&core_); }

  // A playing channel with its source.
  int32_t AddChannel(int16_t value, int level = -1) {
    WebRTCAudioRecvChannelAPI* channel = stream_.CreateRecvChannel("remote");
    // A level of 0 is a real value, the loudest one in the audio level header extension, so "no
    // level" has to be negative. Higher numbers mean quieter.
    if (level >= 0) {
      EXPECT_EQ(stream_.EnableReceiveRtpHeaderExtension(channel->GetChannelId(),
                                                        "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1),
                0);
    }
    EXPECT_EQ(stream_.SetRecvCodecPayload(channel->GetChannelId(), L16Source::kPayloadType, L16Source::Codec()), 0);
    stream_.StartPlayout(channel->GetChannelId());
    // The size is read before the push, so the first argument runs 0x1000, 0x1001 and so on, and
    // no two sources of a test share it.
    sources_.push_back({channel->GetChannelId(), std::make_unique<L16Source>(0x1000 + sources_.size(), value, level)});
    return channel->GetChannelId();
  }

  // One 10 ms packet into every channel, then one playout frame.
  std::vector<int16_t> Round(int32_t* samples = nullptr, int32_t* channels = nullptr) {
    for (auto& [id, source] : sources_) {
      const std::vector<uint8_t> packet = source->NextPacket();
      stream_.IncomingRTP(id, packet.data(), packet.size(), nullptr);
    }
    // Advancing here ties one round to 10 ms of simulated time. The rate checks rely on it: 100
    // rounds are exactly one second.
    clock_.AdvanceTimeMilliseconds(10);
    // Filled with -1 so that a zero found later was written by the stream and not left over from
    // the allocation.
    std::vector<int16_t> out(kRenderBytes / 2, -1);
    int32_t s = 0;
    int32_t c = 0;
    EXPECT_EQ(stream_.GetRenderData(out.data(), kRenderBytes, s, c), 0);
    if (samples) *samples = s;
    if (channels) *channels = c;
    return out;
  }

  // The middle sample of a frame after the jitter buffer and the resampler
  // have settled.
  int16_t Settled() {
    std::vector<int16_t> out;
    // 30 rounds are 300 ms of audio; just the last frame is kept. Index 480 of its 960 interleaved
    // values is the left sample of pair 240.
    for (int i = 0; i < 30; ++i) out = Round();
    return out[480];
  }

  // Members are destroyed in reverse order, so the clock and the core, which the stream holds by
  // pointer, must stay declared before it.
  vesmo::SimulatedClock clock_{1000000000};
  CountingCore core_;
  WebRTCAudioStream stream_{0, &clock_};
  std::vector<std::pair<int32_t, std::unique_ptr<L16Source>>> sources_;
  vesmo::test::LogCapture log_;
};

TEST_F(AudioStreamMixTest, OneChannelPlaysAt48kStereo) {
  AddChannel(1000);
  int32_t samples = 0;
  int32_t channels = 0;
  for (int i = 0; i < 30; ++i) Round(&samples, &channels);
  const std::vector<int16_t> out = Round(&samples, &channels);
  EXPECT_EQ(samples, 480);
  EXPECT_EQ(channels, 2);
  // Index 0 is the left sample of the first pair and 959 the right sample of the last, so both
  // channels and both ends of the frame are covered.
  EXPECT_NEAR(out[0], 1000, 2);
  EXPECT_NEAR(out[959], 1000, 2);
}

struct MixCase {
  const char* name;
  std::vector<int16_t> values;
  // When not empty, it needs one entry per value, because the test indexes both vectors with the
  // same i.
  std::vector<int> levels;  // empty: no audio level element
  float mixed_output_scaling;
  int expected;
  int tolerance;
};

class AudioStreamMixTableTest : public AudioStreamMixTest, public ::testing::WithParamInterface<MixCase> {};

// With six equal channels the one added last stays out: 100 + 200 + 400 + 800 + 1600 = 3100. Level
// 0 on that last channel brings it in and pushes 1600 out, giving 4700; level 60 on the first
// drops 100, giving 6200. A scaling of 1.005 would give 3115.5, outside the tolerance, so 3100
// shows untouched samples, while 1.02 gives 3162.
TEST_P(AudioStreamMixTableTest, MixesTheLoudestFive) {
  const MixCase& c = GetParam();
  for (size_t i = 0; i < c.values.size(); ++i) AddChannel(c.values[i], c.levels.empty() ? -1 : c.levels[i]);
  ASSERT_EQ(stream_.SetMixedOutputVolumeScaling(c.mixed_output_scaling), 0);
  EXPECT_NEAR(Settled(), c.expected, c.tolerance);
}

// Values of distinct powers of two show which channels took part.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioStreamMixTableTest,
    ::testing::Values(
        MixCase{"SixEqualChannelsFiveContribute", {100, 200, 400, 800, 1600, 3200}, {}, 1.0f, 3100, 10},
        MixCase{"TheLoudestLastChannelMovesAhead", {100, 200, 400, 800, 1600, 3200}, {10, 10, 10, 10, 10, 0},
                1.0f, 4700, 10},
        MixCase{"TheQuietestIsLeftOut", {100, 200, 400, 800, 1600, 3200}, {60, 10, 10, 10, 10, 10}, 1.0f, 6200, 10},
        MixCase{"ScalingWithinOnePercentLeavesTheSamples", {100, 200, 400, 800, 1600}, {}, 1.005f, 3100, 10},
        MixCase{"ScalingBeyondOnePercentScales", {100, 200, 400, 800, 1600}, {}, 1.02f, 3162, 12},
        MixCase{"TwoLoudChannelsSaturateHigh", {20000, 20000}, {}, 1.0f, 32767, 0},
        MixCase{"TwoLoudChannelsSaturateLow", {-20000, -20000}, {}, 1.0f, -32768, 0},
        MixCase{"ScalingSaturates", {20000}, {}, 1.5f, 30000, 4}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

TEST_F(AudioStreamMixTest, RenderMuteGivesZerosButStillFeedsAndCounts) {
  AddChannel(1000);
  // The shared stream: its main module takes the playout as far end.
  AudioProcessConfig config{};
  config.mode1_path = "";
  config.mode2_path = "";
  // Has to come before CreateSendChannel, which returns null on a stream without a configuration.
  stream_.SetAudioProcessConfig(config);
  ASSERT_NE(stream_.CreateSendChannel("mic"), nullptr);
  ASSERT_NE(stream_.main_processing_module(), nullptr);
  // Hearing 1000 first proves that the zeros further down come from the mute and not from a
  // channel that never played.
  EXPECT_NEAR(Settled(), 1000, 2);
  const int fed = core_.frames;
  const int64_t played = stream_.played_out_frames();
  stream_.SetRenderMute(true);
  const std::vector<int16_t> out = Round();
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
  EXPECT_EQ(core_.frames, fed + 1);
  EXPECT_EQ(core_.first_sample, 0) << "the reference is the muted playout";
  EXPECT_EQ(stream_.played_out_frames(), played + 1);
  // Holds because all rounds ask for the same length; with played at 30 it is 31 * 1920 = 59520
  // bytes.
  EXPECT_EQ(stream_.played_out_bytes(), (played + 1) * kRenderBytes);
  EXPECT_FALSE(log_.Contains("WebRTCAudioStream Process Audio Stream Error"));
  stream_.SetRenderMute(false);
  // One round is enough: the channel kept decoding during the mute, so there is nothing to settle
  // again.
  EXPECT_NEAR(Round()[480], 1000, 2);
}

// Reads one channel directly, past the mix, to show that the render mute reaches this path as
// well.
TEST_F(AudioStreamMixTest, ChannelRenderDataIsMutedToo) {
  const int32_t id = AddChannel(1000);
  for (int i = 0; i < 30; ++i) Round();
  vesmo::AudioFrame frame;
  ASSERT_EQ(stream_.GetChannelRenderData(id, &frame, 0), 0);
  EXPECT_NEAR(frame.data()[100], 1000, 2);
  stream_.SetRenderMute(true);
  ASSERT_EQ(stream_.GetChannelRenderData(id, &frame, 0), 0);
  EXPECT_EQ(frame.data()[100], 0);
}

TEST_F(AudioStreamMixTest, MixedFramesAreCountedPerChannel) {
  const int32_t a = AddChannel(1000);
  // 100 rounds of 10 ms make 1000 ms, so the per-second rates equal the plain counts of packets
  // and mixed frames.
  for (int i = 0; i < 100; ++i) Round();
  clock_.AdvanceTimeMilliseconds(0);
  AudioQOSStatistics statistics;
  ASSERT_EQ(stream_.GetAudioRecvQOSStatistics(a, &statistics), 0);
  EXPECT_EQ(statistics.secondRate, 100) << "100 frames mixed in one second";
  EXPECT_EQ(statistics.firstRate, 100) << "100 packets received in one second";
}

}  // namespace
}  // namespace ime
