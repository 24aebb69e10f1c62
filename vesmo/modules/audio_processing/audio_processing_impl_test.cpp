/*
 * Feeds synthetic 10 ms frames to the capture and render entry points and judges the module by
 * what comes back: return codes, samples, levels and log lines. ToneSource fills a frame,
 * OnlyHighPassFilter reduces the chain to a stage with a predictable result, and ChannelRms and
 * ChannelMean measure the output. Most tests hold the module through its AudioProcessing
 * interface, while those that need to know whether the canceller is running build
 * AudioProcessingImpl directly. ProcessStream works on the caller's frame in place, so a test
 * comparing input with output copies the frame first.
 */
#include "vesmo/modules/audio_processing/audio_processing_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// 10 ms of a sine (same on every channel) plus an offset, continuing phase.
class ToneSource {
 public:
  // The offset plus the amplitude must stay within int16_t. The widest pair used here, an offset
  // of -9000 with an amplitude of 12000, reaches -21000.
  ToneSource(int rate, size_t channels, double hz, double amplitude, double offset = 0)
      : rate_(rate), channels_(channels), hz_(hz), amplitude_(amplitude), offset_(offset) {}

  // The sample counter lives in the object, so successive frames join without a click; a new
  // ToneSource starts again at phase zero.
  void Next(AudioFrame* frame) {
    const size_t n = static_cast<size_t>(rate_ / 100);
    // Sets the format only, with no samples passed in; n counts samples per channel (480 at 48
    // kHz), and the loop then writes n * channels_ interleaved values.
    frame->UpdateFrame(0, 0, nullptr, n, rate_, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, channels_);
    int16_t* data = frame->mutable_data();
    for (size_t i = 0; i < n; ++i, ++t_) {
      // The phase is computed from the whole counter rather than summed step by step, so rounding
      // errors do not build up over a long run.
      const double v = offset_ + amplitude_ * std::sin(2 * M_PI * hz_ * t_ / rate_);
      for (size_t ch = 0; ch < channels_; ++ch) data[i * channels_ + ch] = static_cast<int16_t>(std::lround(v));
    }
  }

 private:
  const int rate_;
  const size_t channels_;
  const double hz_, amplitude_, offset_;
  long t_ = 0;
};

// In raw sample units, with any offset included. A pure sine of amplitude 8000 gives 8000 /
// sqrt(2), about 5657. A frame without samples would give NaN.
double ChannelRms(const AudioFrame& frame, size_t channel) {
  double sum = 0;
  for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
    const double v = frame.data()[i * frame.num_channels_ + channel];
    sum += v * v;
  }
  return std::sqrt(sum / frame.samples_per_channel_);
}

// Equals the offset only when whole periods of the tone fit into the frame: 1000 Hz has ten in 10
// ms and 500 Hz has five, so there the sine sums to zero.
double ChannelMean(const AudioFrame& frame, size_t channel) {
  double sum = 0;
  for (size_t i = 0; i < frame.samples_per_channel_; ++i) sum += frame.data()[i * frame.num_channels_ + channel];
  return sum / frame.samples_per_channel_;
}

// The stream's settings with everything that changes the sound off but the
// high-pass filter, which the stream always switches on.
void OnlyHighPassFilter(AudioProcessing* apm) {
  // A failed ASSERT leaves only this helper; the calling test carries on with the settings made up
  // to that point.
  ASSERT_EQ(apm->high_pass_filter()->Enable(true), 0);
  ASSERT_EQ(apm->echo_cancellation()->enable_drift_compensation(false), 0);
  // The library's canceller stops only when this switch and the AEC3 one below are both off.
  ASSERT_EQ(apm->echo_cancellation()->Enable(false), 0);
  apm->set_echo_canceller3_enabled(false);
  ASSERT_EQ(apm->noise_suppression()->Enable(false), 0);
  ASSERT_EQ(apm->gain_control()->Enable(false), 0);
}

TEST(AudioProcessingImplTest, CreateLogsAndProcessesAtSixteenKilohertz) {
  test::LogCapture log;
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  // Has to be checked before the reset, because the destructor's line contains this same text
  // after its tilde.
  EXPECT_EQ(log.Count("AudioProcessingImpl:  this: 0x"), 1u);
  EXPECT_NE(apm->ai_noise_suppression(), nullptr);
  EXPECT_NE(apm->ai_echo_cancellation(), nullptr);
  EXPECT_EQ(apm->proc_sample_rate_hz(), 16000);
  EXPECT_EQ(apm->proc_split_sample_rate_hz(), 16000);
  // Two channels are reported before any far-end frame has arrived.
  EXPECT_EQ(apm->num_reverse_channels(), 2u);
  apm.reset();
  EXPECT_EQ(log.Count("~AudioProcessingImpl:  this: 0x"), 1u);
}

// Whatever the stream format, 16 kHz inside: a 1 kHz tone passes, a 10 kHz
// tone (above the 8 kHz band the module keeps) does not.
struct ToneCase {
  // Becomes the suffix of the test's name, so it must be unique and free of spaces and
  // punctuation.
  const char* name;
  int rate;
  size_t channels;
  double hz;
  // Selects the bound: within 0.5 dB of the input level, or more than 40 dB below it.
  bool passes;
};

class AudioProcessingToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(AudioProcessingToneTest, FormatKeepsOnlyTheProcessedBand) {
  const ToneCase& c = GetParam();
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  OnlyHighPassFilter(apm.get());
  const double amplitude = 8000;
  ToneSource source(c.rate, c.channels, c.hz, amplitude);
  AudioFrame frame;
  double sum_sq = 0;
  size_t count = 0;
  for (int i = 0; i < 100; ++i) {
    source.Next(&frame);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
    // The 16 kHz processing must not show outside: the caller gets back the rate, channel count
    // and length it passed in.
    ASSERT_EQ(frame.sample_rate_hz_, c.rate);
    ASSERT_EQ(frame.num_channels_, c.channels);
    ASSERT_EQ(frame.samples_per_channel_, static_cast<size_t>(c.rate / 100));
    // Skips 200 ms of the one second run, leaving 80 frames to measure, or 160 channel readings
    // for stereo.
    if (i < 20) continue;  // filters and resamplers settle
    for (size_t ch = 0; ch < c.channels; ++ch) {
      const double rms = ChannelRms(frame, ch);
      // Squares are averaged rather than RMS values, so the result is the true RMS over all the
      // measured frames and channels.
      sum_sq += rms * rms;
      ++count;
    }
  }
  EXPECT_EQ(apm->num_input_channels(), c.channels);
  // The reference is the RMS of the input sine, about 5657. A tolerance of 0.5 dB allows roughly
  // 5340 to 5990, and -40 dB is a hundredth, about 57. Complete silence gives minus infinity,
  // which also meets the lower bound.
  const double gain_db = 20 * std::log10(std::sqrt(sum_sq / count) / (amplitude / std::sqrt(2.0)));
  if (c.passes) {
    EXPECT_NEAR(gain_db, 0.0, 0.5);
  } else {
    EXPECT_LT(gain_db, -40.0);
  }
}

// The removed tone needs a stream that can carry it: 10 kHz fits below half of 48 kHz, but not
// below half of 16 or 8 kHz.
INSTANTIATE_TEST_SUITE_P(Formats, AudioProcessingToneTest,
                         ::testing::Values(ToneCase{"stereo48kPasses1kHz", 48000, 2, 1000, true},
                                           ToneCase{"stereo48kRemoves10kHz", 48000, 2, 10000, false},
                                           ToneCase{"mono32kPasses1kHz", 32000, 1, 1000, true},
                                           ToneCase{"mono16kPasses1kHz", 16000, 1, 1000, true},
                                           ToneCase{"mono8kPasses1kHz", 8000, 1, 1000, true}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

TEST(AudioProcessingImplTest, HighPassFilterRemovesAnOffset) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  OnlyHighPassFilter(apm.get());
  // An offset of 4000 under a tone of 3000. Ten whole periods fill each frame, so an unfiltered
  // frame would have a mean of about 4000.
  ToneSource source(48000, 2, 1000, 3000, 4000);
  AudioFrame frame;
  for (int i = 0; i < 100; ++i) {
    source.Next(&frame);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
  }
  // Only the last of the 100 frames is measured, when the filter has had a second to settle; the
  // limit is 2.5 % of the offset.
  EXPECT_LT(std::abs(ChannelMean(frame, 0)), 100.0);
  EXPECT_LT(std::abs(ChannelMean(frame, 1)), 100.0);
}

TEST(AudioProcessingImplTest, NothingSwitchedOnLeavesTheFrameAsItCame) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  OnlyHighPassFilter(apm.get());
  // Undoes the one stage the helper leaves on, so it has to follow the helper.
  ASSERT_EQ(apm->high_pass_filter()->Enable(false), 0);
  // A 10 kHz tone would not survive the trip through 16 kHz, so matching samples show that the
  // frame was not rebuilt from the processed band.
  ToneSource source(48000, 2, 10000, 8000);
  AudioFrame frame, original;
  for (int i = 0; i < 5; ++i) {
    source.Next(&frame);
    original.CopyFrom(frame);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
    // 480 samples for each of two channels; the match must be exact, not merely close.
    for (size_t s = 0; s < 960; ++s) ASSERT_EQ(frame.data()[s], original.data()[s]) << s;
  }
}

// A level gain control refuses is reported, and the frame is processed all
// the same (here: its offset removed).
TEST(AudioProcessingImplTest, RefusedAnalogLevelStillProcessesTheFrame) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  OnlyHighPassFilter(apm.get());
  GainControl* agc = apm->gain_control();
  // The limits come first because they decide which levels are accepted later: 100 lies within 0
  // to 255, 300 does not.
  ASSERT_EQ(agc->set_analog_level_limits(0, 255), 0);
  ASSERT_EQ(agc->set_mode(GainControl::kAdaptiveAnalog), 0);
  ASSERT_EQ(agc->Enable(true), 0);
  ToneSource source(16000, 1, 500, 2000, 5000);
  AudioFrame frame;
  // One second with accepted levels lets the high-pass filter settle before the refused ones
  // begin. The level is given anew before each frame.
  for (int i = 0; i < 100; ++i) {
    source.Next(&frame);
    ASSERT_EQ(agc->set_stream_analog_level(100), 0);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
  }
  for (int i = 0; i < 5; ++i) {
    source.Next(&frame);
    EXPECT_EQ(agc->set_stream_analog_level(300), AudioProcessing::kBadParameterError);
    EXPECT_EQ(apm->ProcessStream(&frame), 0);
    // The input mean is 5000, as five whole periods of 500 Hz fill the frame. A mean below 500
    // therefore shows that the frame was filtered despite the refused level.
    EXPECT_LT(std::abs(ChannelMean(frame, 0)), 500.0);
  }
  // The refused 300 must not come back out: the reported level stays inside the limits set above.
  const int level = agc->stream_analog_level();
  EXPECT_GE(level, 0);
  EXPECT_LE(level, 255);
}

TEST(AudioProcessingImplTest, ClassicCancellerWithoutStreamDelayIsAnError) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(false);
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(apm->echo_cancellation()->Enable(true), 0);
  ToneSource source(16000, 1, 500, 2000);
  AudioFrame frame;
  source.Next(&frame);
  // The refusal is not lasting: once a delay is set, the same frame is accepted below.
  EXPECT_EQ(apm->ProcessStream(&frame), AudioProcessing::kStreamParameterNotSetError);
  EXPECT_EQ(apm->set_stream_delay_ms(40), 0);
  EXPECT_EQ(apm->ProcessStream(&frame), 0);
  // A delay counts for one frame. Processing clears the flag, so a caller using the classic switch
  // sets the delay again before each ProcessStream.
  EXPECT_FALSE(apm->was_stream_delay_set());
  // The code is a warning, not a refusal: 900 is cut to the upper limit of 500 and stored.
  EXPECT_EQ(apm->set_stream_delay_ms(900), AudioProcessing::kBadStreamParameterWarning);
  EXPECT_EQ(apm->stream_delay_ms(), 500);
}

// A frame refused for want of a stream delay is not processed at all: the
// filters' memory goes on as if it had never come, so the next accepted
// frame comes out as from a processor that only saw the accepted ones.
TEST(AudioProcessingImplTest, FrameRefusedForMissingDelayLeavesTheFiltersUntouched) {
  struct Setup {
    const char* name;
    bool delay_agnostic;
  };
  // Being delay-agnostic does not lift the requirement: with the classic switch on, both kinds
  // refuse a frame that has no delay.
  for (const Setup& setup : {Setup{"classic canceller", false}, Setup{"delay-agnostic canceller", true}}) {
    SCOPED_TRACE(setup.name);
    std::unique_ptr<AudioProcessing> refusing = AudioProcessing::Create(setup.delay_agnostic);
    std::unique_ptr<AudioProcessing> fresh = AudioProcessing::Create(setup.delay_agnostic);
    ASSERT_NE(refusing, nullptr);
    ASSERT_NE(fresh, nullptr);
    for (AudioProcessing* apm : {refusing.get(), fresh.get()}) {
      OnlyHighPassFilter(apm);
      // Must follow the helper, which turns this switch off.
      ASSERT_EQ(apm->echo_cancellation()->Enable(true), 0);
    }
    // An offset and a low tone: the high-pass filter's state shows in every
    // sample of the frames that follow.
    ToneSource accepted_source(16000, 1, 60, 6000, 3000);
    // Louder than the accepted tone and offset the other way, so any trace left in the filter
    // would shift the samples that follow.
    ToneSource refused_source(16000, 1, 90, 12000, -9000);
    AudioFrame frame, twin, refused;
    for (int i = 0; i < 6; ++i) {
      accepted_source.Next(&frame);
      twin.CopyFrom(frame);
      // Comes before the delay is set for this round. The previous round's delay was used up by
      // its ProcessStream, so the extra frame finds none and is refused.
      if (i == 2 || i == 3) {
        refused_source.Next(&refused);
        EXPECT_EQ(refusing->ProcessStream(&refused), AudioProcessing::kStreamParameterNotSetError);
      }
      ASSERT_EQ(refusing->set_stream_delay_ms(20), 0);
      ASSERT_EQ(fresh->set_stream_delay_ms(20), 0);
      // Both processors have now accepted the same frames in the same order, so their outputs must
      // agree sample for sample.
      ASSERT_EQ(refusing->ProcessStream(&frame), 0);
      ASSERT_EQ(fresh->ProcessStream(&twin), 0);
      for (size_t s = 0; s < frame.samples_per_channel_; ++s)
        ASSERT_EQ(frame.data()[s], twin.data()[s]) << "frame " << i << " sample " << s;
    }
  }
}

// Both echo switches drive the library's one canceller, so it never runs
// twice; the AEC3 switch alone needs no stream delay.
struct EchoSwitchCase {
  const char* name;
  bool classic;
  bool aec3;
  // The OR of the two switches.
  bool running;
};

class AudioProcessingEchoSwitchTest : public ::testing::TestWithParam<EchoSwitchCase> {};

TEST_P(AudioProcessingEchoSwitchTest, OneCancellerFollowsBothSwitches) {
  const EchoSwitchCase& c = GetParam();
  // The first Config member is delay_agnostic. The concrete class is needed for the getters read
  // below, which the test calls on the object itself.
  AudioProcessingImpl apm(AudioProcessingImpl::Config{true});
  ASSERT_EQ(apm.Initialize(), 0);
  ASSERT_EQ(apm.echo_cancellation()->Enable(c.classic), 0);
  apm.set_echo_canceller3_enabled(c.aec3);
  ToneSource source(48000, 2, 500, 2000);
  AudioFrame frame;
  source.Next(&frame);
  // Needed by the two cases with the classic switch on; the other two would pass without it.
  EXPECT_EQ(apm.set_stream_delay_ms(20), 0);
  EXPECT_EQ(apm.ProcessReverseStream(&frame), 0);
  EXPECT_EQ(apm.ProcessStream(&frame), 0);
  // Read after a capture frame, since that is when a changed switch reaches the canceller.
  EXPECT_EQ(apm.echo_canceller_running(), c.running);
  // Reports its own switch, not the canceller's state: with AEC3 alone this is false while the
  // canceller runs.
  EXPECT_EQ(apm.echo_cancellation()->is_enabled(), c.classic);
  EXPECT_EQ(apm.echo_canceller3_enabled(), c.aec3);
  EXPECT_EQ(apm.linear_aec_output_export(), c.aec3);
  // Starts out true in the class, so the cases with AEC3 off also show that the setter clears it.
  EXPECT_EQ(apm.enforce_high_pass_filtering(), c.aec3);
}

INSTANTIATE_TEST_SUITE_P(Switches, AudioProcessingEchoSwitchTest,
                         ::testing::Values(EchoSwitchCase{"bothOff", false, false, false},
                                           EchoSwitchCase{"aec3RoleAlone", false, true, true},
                                           EchoSwitchCase{"classicAloneAsOnTheAuxiliaryModule", true, false, true},
                                           EchoSwitchCase{"bothOnStillOneCanceller", true, true, true}),
                         [](const ::testing::TestParamInfo<EchoSwitchCase>& info) { return info.param.name; });

TEST(AudioProcessingImplTest, AecThreeSwitchTakesEffectOnTheNextFrame) {
  AudioProcessingImpl apm(AudioProcessingImpl::Config{true});
  ASSERT_EQ(apm.Initialize(), 0);
  ToneSource source(16000, 1, 500, 2000);
  AudioFrame frame;
  source.Next(&frame);
  ASSERT_EQ(apm.ProcessStream(&frame), 0);
  EXPECT_FALSE(apm.echo_canceller_running());
  apm.set_echo_canceller3_enabled(true);
  source.Next(&frame);
  // No delay is set in this test, yet the frame is accepted because the classic switch stays off.
  ASSERT_EQ(apm.ProcessStream(&frame), 0);
  EXPECT_TRUE(apm.echo_canceller_running());
  apm.set_echo_canceller3_enabled(false);
  source.Next(&frame);
  ASSERT_EQ(apm.ProcessStream(&frame), 0);
  EXPECT_FALSE(apm.echo_canceller_running());
}

// Each new stream format re-initialises the module; an enabled AI echo
// stage then loads its model again. A mono far end is the same render
// format as a stereo one at its rate.
TEST(AudioProcessingImplTest, FormatChangesInitialiseAgainAndReloadTheModel) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  apm->ai_echo_cancellation()->SetModelPath(std::string(AIE_TEST_MODELS_DIR) + "/identity.xml");
  // Created before Enable so that the first load is counted; enabling loads the model at once,
  // before any frame.
  test::LogCapture log;
  ASSERT_EQ(apm->ai_echo_cancellation()->Enable(true), 0);
  ASSERT_EQ(log.Count("ai engine load model path: "), 1u);
  struct Step {
    const char* name;
    bool render;
    int rate;
    size_t channels;
    // A running total since the log capture began, not the loads of this step alone.
    size_t loads_after;
  };
  // Capture and render formats are remembered separately. The count goes from 1 to 2 at 48 kHz
  // stereo, stays for the repeat, reaches 3 at the 48 kHz far end, stays for mono, then reaches 4
  // and 5 as the far-end rate and the capture format change.
  const Step steps[] = {
      {"capture at the stored 16 kHz mono", false, 16000, 1, 1},
      {"capture at 48 kHz stereo", false, 48000, 2, 2},
      {"capture again at 48 kHz stereo", false, 48000, 2, 2},
      {"stereo far end at 48 kHz", true, 48000, 2, 3},
      {"mono far end at 48 kHz", true, 48000, 1, 3},
      {"mono far end at 16 kHz", true, 16000, 1, 4},
      {"capture at 32 kHz mono", false, 32000, 1, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ToneSource source(step.rate, step.channels, 500, 2000);
    AudioFrame frame;
    source.Next(&frame);
    ASSERT_EQ(step.render ? apm->ProcessReverseStream(&frame) : apm->ProcessStream(&frame), 0);
    EXPECT_EQ(log.Count("ai engine load model path: "), step.loads_after);
    EXPECT_EQ(apm->num_reverse_channels(), 2u);
  }
  // Follows the last capture step, which was mono; the far-end steps do not touch it.
  EXPECT_EQ(apm->num_input_channels(), 1u);
}

TEST(AudioProcessingImplTest, MonoRenderReachesTheModuleAsTwoChannels) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  ToneSource mono(48000, 1, 500, 2000), stereo(16000, 2, 500, 2000);
  AudioFrame frame;
  mono.Next(&frame);
  AudioFrame original;
  original.CopyFrom(frame);
  EXPECT_EQ(apm->ProcessReverseStream(&frame), 0);
  EXPECT_EQ(apm->num_reverse_channels(), 2u);
  // The far end is only looked at.
  EXPECT_EQ(frame.num_channels_, 1u);
  // One channel of 10 ms at 48 kHz. The conversion to two channels must not write into the
  // caller's frame.
  for (size_t s = 0; s < 480; ++s) ASSERT_EQ(frame.data()[s], original.data()[s]);
  stereo.Next(&frame);
  EXPECT_EQ(apm->ProcessReverseStream(&frame), 0);
  EXPECT_EQ(apm->num_reverse_channels(), 2u);
}

struct BadFrameCase {
  const char* name;
  int rate;
  size_t channels;
  // Per channel.
  size_t samples;
  int error;
};

class AudioProcessingBadFrameTest : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(AudioProcessingBadFrameTest, RefusedWithTheBranchCode) {
  const BadFrameCase& c = GetParam();
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  AudioFrame frame;
  frame.UpdateFrame(0, 0, nullptr, c.samples, c.rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                    c.channels);
  // One frame serves both calls, so capture and render must apply the same format rules and return
  // the same code.
  EXPECT_EQ(apm->ProcessStream(&frame), c.error);
  EXPECT_EQ(apm->ProcessReverseStream(&frame), c.error);
}

// Each case breaks a single rule, so the code returned is unambiguous: 441 and 160 samples are
// exactly 10 ms at their rates, while 320 samples at 16 kHz are 20 ms.
INSTANTIATE_TEST_SUITE_P(
    Frames, AudioProcessingBadFrameTest,
    ::testing::Values(BadFrameCase{"rateNotNative", 44100, 1, 441, AudioProcessing::kBadSampleRateError},
                      BadFrameCase{"threeChannels", 16000, 3, 160, AudioProcessing::kBadNumberChannelsError},
                      BadFrameCase{"lengthNotTenMs", 16000, 1, 320, AudioProcessing::kBadDataLengthError}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return info.param.name; });

TEST(AudioProcessingImplTest, ClassicSuppressorTakesModelPathsAsANoOp) {
  std::unique_ptr<AudioProcessing> apm = AudioProcessing::Create(true);
  ASSERT_NE(apm, nullptr);
  NoiseSuppression* ns = apm->noise_suppression();
  ASSERT_EQ(ns->set_level(NoiseSuppression::kHigh), 0);
  // Paths that lead nowhere must neither fail nor disturb the level set before.
  ns->SetModelPaths("/nowhere/model.xml", "/nowhere/second.xml");
  EXPECT_EQ(ns->level(), NoiseSuppression::kHigh);
  EXPECT_TRUE(ns->NoiseEstimate().empty());
}

}  // namespace
}  // namespace vesmo
