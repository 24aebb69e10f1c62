/*
 * Feeds frames of known samples into NqRTCAudioFrameCallbackSink and compares what recording
 * callbacks received with what went in. A case registers a callback, starts the sink, pushes PCM
 * through a member pointer or a direct call, then reads the deliveries back as copies. The push
 * tests cover cutting into 10 ms pieces, channel and rate conversion and reuse of the resampler;
 * the state tests cover which callbacks may coexist, Start and Stop, and calls made from inside a
 * callback. Registration comes before Start in the fixture, and the sink's log lines serve as
 * evidence where a return value cannot tell two outcomes apart.
 */
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"

#include "mervo/mervo_sdk/src/nq_rtc_audio_frame_callback_sink_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::Delivery;
using testing::MediaLogCapture;
using testing::param;
using testing::RecordingCombinedCallback;
using testing::RecordingPlayCallback;

// ms of audio whose samples count on from `first` (each channel its own value
// per frame: frame n of channel c carries first + n * channels + c).
struct PcmStream {
  int32_t rate;
  int32_t channels;
  // Carries on across take() calls, so consecutive pushes form one numbered stream and a lost or
  // repeated sample shows up as a wrong number.
  int64_t next = 0;
  std::vector<int16_t> take(int ms) {
    // The division comes before the multiplication by channels, so a fractional frame is dropped
    // whole: 10 ms at 11025 Hz stereo is 110 frames, 220 samples. The 64-bit product keeps rate *
    // ms from overflowing.
    std::vector<int16_t> samples(static_cast<size_t>(static_cast<int64_t>(rate) * ms / 1000 * channels));
    // Wrapping at 30000 keeps the numbers inside int16_t; a test that recomputes them has to apply
    // the same modulus.
    for (auto& s : samples) s = static_cast<int16_t>(next++ % 30000);
    return samples;
  }
};

// The frame borrows the vector's storage without copying it, so the vector must stay alive and
// unresized until the push returns. The default timestamp of 7 is a marker the deliveries are
// checked against.
AudioFrame frameOf(std::vector<int16_t>& samples, int32_t rate, int32_t channels, int64_t timestamp = 7) {
  AudioFrame f;
  f.format_ = 1;
  f.data_ = reinterpret_cast<uint8_t*>(samples.data());
  // The length is in bytes, two per sample, over all channels.
  f.length_ = static_cast<int32_t>(samples.size() * 2);
  f.sample_rate_ = rate;
  f.channels_ = channels;
  f.timestamp_ = timestamp;
  return f;
}

// The four local kinds, each with its registration, its push and its kind.
struct LocalKindCase {
  const char* name;
  // The mask bit handed to Start and Stop for this kind.
  uint32_t bit;
  // The number the play callback is expected to receive as its kind; it is not the mask bit.
  int32_t playKind;
  // Member pointers let one fixture and one table drive any of the local kinds through the same
  // code.
  void (NqRTCAudioFrameCallbackSink::*set)(NqRTCAudioFramePlayCallback*, const MERVOAudioFrameParam&);
  void (NqRTCAudioFrameCallbackSink::*push)(const AudioFrame*);
};

const LocalKindCase kMic{"mic", LOCAL_MIC_AUDIOFRAME_CALLBACK, 1,
                         &NqRTCAudioFrameCallbackSink::SetLocalAudioFrameDataPushDataCbOfMicAudio,
                         &NqRTCAudioFrameCallbackSink::PushMediaDataOfMicAudio};
const LocalKindCase kScreen{"screen", LOCAL_SCREEN_AUDIOFRAME_CALLBACK, 3,
                            &NqRTCAudioFrameCallbackSink::SetLocalAudioFrameDataPushDataCbOfScreenAudio,
                            &NqRTCAudioFrameCallbackSink::PushMediaDataOfScreenAudio};
const LocalKindCase kPreMic{"preProcessedMic", LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK, 5,
                            &NqRTCAudioFrameCallbackSink::SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio,
                            &NqRTCAudioFrameCallbackSink::PreProcessedPushMediaDataOfMicAudio};
const LocalKindCase kPreScreen{
    "preProcessedScreen", LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK, 6,
    &NqRTCAudioFrameCallbackSink::SetLocalPreProcessedAudioFrameDataPushDataCbOfScreenAudio,
    &NqRTCAudioFrameCallbackSink::PreProcessedPushMediaDataOfScreenAudio};

// A sink with one local kind registered and started, as the facade does it.
struct LocalFixture {
  // Registers before starting, since Start switches on the kind whose callback is already in
  // place. Both members exist by now, because default member initialisers run before the
  // constructor body.
  explicit LocalFixture(const LocalKindCase& kind, MERVOAudioFrameParam wanted = param(48000, 2)) : kind(kind) {
    ((*sink).*kind.set)(&callback, wanted);
    EXPECT_TRUE(sink->Start(kind.bit, "").ok());
  }
  // Takes the frame by value so that a temporary from frameOf can be passed and still have an
  // address; the samples behind it are still the caller's.
  void push(AudioFrame f) { ((*sink).*kind.push)(&f); }
  // Held by reference, so the case must outlive the fixture; the namespace-scope constants do.
  const LocalKindCase& kind;
  RecordingPlayCallback callback;
  // Declared after the callback and therefore destroyed before it, so the fixture lets go of the
  // sink while the callback it was given still exists.
  std::shared_ptr<NqRTCAudioFrameCallbackSink> sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
};

// At 48 kHz stereo a piece is 480 frames * 2 channels * 2 bytes = 1920 bytes. In the {15, 15} row
// the first push yields one piece and leaves 5 ms, and the second makes that 20 ms and yields two
// more.
TEST(AudioFrameCallbackSinkPushTest, PushesAreCutIntoWhole10msPiecesAndTheRestKept) {
  struct Row {
    const char* name;
    std::vector<int> pushesMs;
    size_t callbacks;
  };
  const Row rows[] = {
      {"15 ms gives one piece and keeps 5 ms", {15}, 1},
      {"25 ms gives two pieces", {25}, 2},
      {"the kept 5 ms completes the next 15 ms push", {15, 15}, 3},
      {"two 5 ms pushes make one piece", {5, 5}, 1},
      {"less than 10 ms gives nothing yet", {7}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs(kLogInfo);
    LocalFixture fx(kMic);
    // Lives outside the push loop so the numbering runs on from one push to the next.
    PcmStream stream{48000, 2};
    for (int ms : row.pushesMs) {
      auto samples = stream.take(ms);
      fx.push(frameOf(samples, 48000, 2));
    }
    const auto got = fx.callback.deliveries();
    ASSERT_EQ(got.size(), row.callbacks);
    // Runs on across the deliveries of a row, so the boundaries between pieces are checked as
    // strictly as their insides.
    int64_t expect = 0;
    for (const Delivery& d : got) {
      EXPECT_EQ(d.length, 1920u);
      EXPECT_EQ(d.kind, 1);
      EXPECT_TRUE(d.nullUser);
      EXPECT_EQ(d.timestamp, 7);
      // The pieces are the pushed stream, in order, nothing lost or doubled.
      for (int16_t s : d.samples) ASSERT_EQ(s, static_cast<int16_t>(expect++ % 30000));
    }
    // Exactly one match even for the 7 ms row, which delivers nothing: the buffer gets its size on
    // the first push, and later pushes of the same format do not size it again.
    EXPECT_EQ(MediaLogCapture::matching("PushMediaDataOfMicAudio local audio buffer size changed, current: 0, new: 1920")
                  .size(),
              1u);
  }
}

// Separates the requested format from the expected one, because a conversion may not take place:
// six channels registered as stereo still arrive as six, 480 * 6 * 2 = 5760 bytes.
TEST(AudioFrameCallbackSinkPushTest, EachKindConvertsToItsRegisteredFormat) {
  struct Row {
    const char* name;
    const LocalKindCase* kind;
    int32_t srcRate, srcChannels, wantRate, wantChannels;
    uint32_t length, rate, channels;
    // May be empty; the resampled row passes nullptr and has just its format and length checked,
    // as its sample values depend on the resampler.
    std::function<void(const std::vector<int16_t>& in, const Delivery&)> check;
  };
  // Compares as much of the input as was delivered; the separate length check is what rules out a
  // shortened piece.
  auto equalsInput = [](const std::vector<int16_t>& in, const Delivery& d) {
    EXPECT_EQ(std::vector<int16_t>(in.begin(), in.begin() + static_cast<long>(d.samples.size())), d.samples);
  };
  const Row rows[] = {
      {"pre-processed 48 kHz mono registered as 16 kHz mono gives 320-byte kind-5 frames", &kPreMic, 48000, 1, 16000,
       1, 320, 16000, 1, nullptr},
      {"mono to stereo writes every sample twice", &kMic, 48000, 1, 48000, 2, 1920, 48000, 2,
       [](const std::vector<int16_t>& in, const Delivery& d) {
         for (size_t i = 0; i < 480; ++i) {
           ASSERT_EQ(d.samples[2 * i], in[i]);
           ASSERT_EQ(d.samples[2 * i + 1], in[i]);
         }
       }},
      {"stereo to mono: -2 and -4 give -3", &kScreen, 48000, 2, 48000, 1, 960, 48000, 1,
       [](const std::vector<int16_t>&, const Delivery& d) {
         for (int16_t s : d.samples) ASSERT_EQ(s, -3);
       }},
      {"six channels stay unconverted", &kPreScreen, 48000, 6, 48000, 2, 5760, 48000, 6, equalsInput},
      {"the registered format is the chunk itself", &kMic, 48000, 2, 48000, 2, 1920, 48000, 2, equalsInput},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken before the fixture exists, because the engine's list is not assumed to be empty at
    // this point.
    const size_t resamplersBefore = ime::fake::Instance().Resamplers().size();
    LocalFixture fx(*row.kind, param(row.wantRate, row.wantChannels));
    std::vector<int16_t> in(static_cast<size_t>(row.srcRate / 100 * row.srcChannels));
    PcmStream stream{row.srcRate, row.srcChannels};
    in = stream.take(10);
    // Constant channels make the average predictable: (-2 + -4) >> 1 = -3 for every frame, which
    // also covers negative values.
    if (row.srcChannels == 2 && row.wantChannels == 1) {
      for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2) ? -4 : -2;
    }
    fx.push(frameOf(in, row.srcRate, row.srcChannels));
    const auto got = fx.callback.deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, row.kind->playKind);
    EXPECT_TRUE(got[0].nullUser);
    EXPECT_EQ(got[0].length, row.length);
    EXPECT_EQ(got[0].rate, row.rate);
    EXPECT_EQ(got[0].channels, row.channels);
    if (row.check) row.check(in, got[0]);
    // With equal rates the channel step alone has to do the work, so the engine must not have been
    // asked for a resampler.
    if (row.srcRate == row.wantRate) {
      EXPECT_EQ(ime::fake::Instance().Resamplers().size(), resamplersBefore);
    }
  }
}

TEST(AudioFrameCallbackSinkPushTest, PiecesOfRatesWithoutWhole10msHoldWholeFrames) {
  // 10 ms of 22050 Hz is 220.5 frames: a piece of 220 frames keeps every
  // sample whole and every left sample first.
  struct Row {
    const char* name;
    int32_t rate, channels, wantChannels;
    // The expected delivery size after conversion: 220 frames are 880 bytes in stereo and 440 in
    // mono, while 11025 Hz has 110.25 frames in 10 ms, so 110 stereo frames give 440 bytes.
    uint32_t pieceBytes;
  };
  const Row rows[] = {
      {"22050 Hz stereo, unconverted", 22050, 2, 2, 880},
      {"22050 Hz mono, unconverted", 22050, 1, 1, 440},
      {"11025 Hz stereo, unconverted", 11025, 2, 2, 440},
      {"22050 Hz stereo to mono", 22050, 2, 1, 440},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LocalFixture fx(kMic, param(row.rate, row.wantChannels));
    PcmStream stream{row.rate, row.channels};
    // Long enough for an error of half a frame per piece to add up: 2205 frames at 22050 Hz hold
    // ten pieces of 220 with 5 frames left over.
    auto samples = stream.take(100);
    fx.push(frameOf(samples, row.rate, row.channels));
    const auto got = fx.callback.deliveries();
    // A lower bound, so the exact number of pieces is left open; their size and content are what
    // is pinned down.
    ASSERT_GE(got.size(), 9u);
    size_t next = 0;  // frame index the next piece starts at
    for (const Delivery& d : got) {
      ASSERT_EQ(d.length, row.pieceBytes);
      const size_t frames = d.samples.size() / static_cast<size_t>(row.wantChannels);
      for (size_t f = 0; f < frames; ++f) {
        // Index of the frame in the pushed stream, as opposed to f, which counts inside the piece.
        const size_t n = next + f;
        if (row.wantChannels == row.channels) {
          for (int c = 0; c < row.channels; ++c) {
            ASSERT_EQ(d.samples[f * static_cast<size_t>(row.channels) + static_cast<size_t>(c)],
                      samples[n * static_cast<size_t>(row.channels) + static_cast<size_t>(c)]);
          }
        } else {
          // Mirrors the expected downmix, which rounds down: frame 1 carries 2 and 3, so the sum 5
          // gives 2.
          const int32_t sum = samples[2 * n] + samples[2 * n + 1];
          ASSERT_EQ(d.samples[f], static_cast<int16_t>(sum >> 1));
        }
      }
      // Advances by what was really delivered, so a gap or overlap between pieces breaks the next
      // comparison.
      next += frames;
    }
  }
}

// Calls the static conversion directly, without a sink. The record holds 50 samples, 25 stereo
// frames, where 10 ms at 48 kHz needs 480; one row asks for a channel change and the other for a
// rate change, so both routes meet the short input.
TEST(AudioFrameCallbackSinkPushTest, ARecordShorterThan10msIsLeftAsItCame) {
  struct Row {
    const char* name;
    int32_t wantRate, wantChannels;
  };
  const Row rows[] = {{"channel step", 48000, 1}, {"resampler", 16000, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<int16_t> pcm(50);
    MERVOAudioFrame record;
    record.data = reinterpret_cast<const uint8_t*>(pcm.data());
    record.length = 100;
    record.sample_rate = 48000;
    record.channel = 2;
    AudioFrameCallbackRecord wanted;
    wanted.setParam(param(row.wantRate, row.wantChannels));
    GetRemoteUserAudioDataModel model;
    NqRTCAudioFrameCallbackSink::InitializeIfNeeded(&record, wanted, &model);
    // Comparing the pointer, not the content, shows that the record was not redirected to a
    // conversion buffer.
    EXPECT_EQ(record.data, reinterpret_cast<const uint8_t*>(pcm.data()));
    EXPECT_EQ(record.length, 100u);
    EXPECT_EQ(record.channel, 2u);
    EXPECT_EQ(record.sample_rate, 48000u);
  }
}

// Reads the resampler's call log to tell a new set-up from a reuse. A set-up per piece would pass
// the format checks, so the calls themselves are counted.
TEST(AudioFrameCallbackSinkPushTest, ResamplerIsMadeOnceAndReinitialisedOnlyWhenTheTripleChanges) {
  LocalFixture fx(kPreMic, param(16000, 1));
  auto push = [&](int32_t rate, int ms) {
    PcmStream stream{rate, 1};
    auto samples = stream.take(ms);
    fx.push(frameOf(samples, rate, 1));
  };
  // Five pieces: one initialisation followed by five Resample calls on the same object.
  push(48000, 50);
  const auto resamplers = ime::fake::Instance().Resamplers();
  ASSERT_FALSE(resamplers.empty());
  // The newest entry is this fixture's own, as the push just above made it; the list must be read
  // after that push.
  ime::fake::FakeAudioResampler* mine = resamplers.back();
  EXPECT_EQ(mine->Log().CallsOf("InitializeIfNeeded").size(), 1u);
  EXPECT_EQ(mine->Log().CallsOf("Resample").size(), 5u);
  // A new source rate costs one more initialisation, although the push holds two pieces.
  push(32000, 20);
  EXPECT_EQ(mine->Log().CallsOf("InitializeIfNeeded").size(), 2u);
  push(32000, 30);
  EXPECT_EQ(mine->Log().CallsOf("InitializeIfNeeded").size(), 2u);
  // The rate change reinitialised the existing object and made no second one.
  EXPECT_EQ(ime::fake::Instance().Resamplers().size(), resamplers.size());
  // 50 + 20 + 30 ms over both source rates, one delivery per 10 ms.
  EXPECT_EQ(fx.callback.count(), 10u);
}

// The strongest bin of a real FFT over the samples (FFTW: not our own code).
double PeakHz(const std::vector<int16_t>& samples, double rate, double* binHz) {
  const int n = static_cast<int>(samples.size());
  std::vector<double> in(samples.begin(), samples.end());
  // A real-input transform of n samples yields n / 2 + 1 complex bins; the rest would be mirror
  // images.
  std::vector<fftw_complex> out(static_cast<size_t>(n / 2 + 1));
  // FFTW_ESTIMATE plans without touching the arrays. Measuring planners overwrite them, and the
  // input is already filled here.
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  int best = 1;
  double bestPower = 0;
  // Starts at 1 so that a constant offset in bin 0 cannot win.
  for (int k = 1; k <= n / 2; ++k) {
    const double power = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    if (power > bestPower) {
      bestPower = power;
      best = k;
    }
  }
  *binHz = rate / n;
  return best * rate / n;
}

// Checks the audible result and not the samples: pieces joined badly or a wrong ratio would move
// or smear the 1000 Hz peak.
TEST(AudioFrameCallbackSinkPushTest, ToneKeepsItsFrequencyThroughTheEngineResampler) {
  struct Row {
    const char* name;
    int32_t from, to;
  };
  const Row rows[] = {{"48 kHz to 16 kHz", 48000, 16000}, {"16 kHz to 48 kHz", 16000, 48000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LocalFixture fx(kMic, param(row.to, 1));
    constexpr double kPi = 3.14159265358979323846;
    std::vector<int16_t> tone(static_cast<size_t>(row.from));  // one second
    for (size_t n = 0; n < tone.size(); ++n) {
      tone[n] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 1000.0 * n / row.from)));
    }
    // One push of a whole second, cut by the sink into 100 pieces that are joined again below.
    fx.push(frameOf(tone, row.from, 1));
    std::vector<int16_t> out;
    for (const Delivery& d : fx.callback.deliveries()) {
      ASSERT_EQ(d.rate, static_cast<uint32_t>(row.to));
      out.insert(out.end(), d.samples.begin(), d.samples.end());
    }
    // One second in must be one second out at the new rate, with no samples swallowed at the
    // start.
    ASSERT_EQ(out.size(), static_cast<size_t>(row.to));
    // Skip the resampler's start-up, keep a whole number of tone periods.
    std::vector<int16_t> steady(out.begin() + row.to / 10, out.end());
    double bin = 0;
    // With the first tenth dropped, 0.9 s remain, exactly 900 periods, so the tone falls on bin
    // 900: 900 * 16000 / 14400 = 1000 Hz. A bin is about 1.1 Hz wide, and that is the tolerance.
    const double peak = PeakHz(steady, row.to, &bin);
    EXPECT_LE(std::fabs(peak - 1000.0), bin) << "peak at " << peak << " Hz";
  }
}

// Four pushes of 20 ms but four deliveries: two pieces each from the microphone and the screen,
// none from the pre-processed pushes. No format was registered, so 44.1 kHz stereo stays as it is,
// 441 * 4 = 1764 bytes.
TEST(AudioFrameCallbackSinkPushTest, CombinedCallbackGetsLocalAudioUnconvertedAndNoPreProcessedAudio) {
  RecordingCombinedCallback combined;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>(&combined);
  ASSERT_TRUE(sink->Start().ok());
  PcmStream stream{44100, 2};
  auto samples = stream.take(20);
  AudioFrame f = frameOf(samples, 44100, 2);
  sink->PushMediaDataOfMicAudio(&f);
  sink->PushMediaDataOfScreenAudio(&f);
  sink->PreProcessedPushMediaDataOfMicAudio(&f);
  sink->PreProcessedPushMediaDataOfScreenAudio(&f);
  const auto got = combined.deliveries();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].route, "onLocalAudioFrame");
  EXPECT_EQ(got[2].route, "onLocalScreenAudioFrame");
  for (const Delivery& d : got) {
    EXPECT_EQ(d.length, 1764u);
    EXPECT_EQ(d.rate, 44100u);
    EXPECT_EQ(d.channels, 2u);
  }
}

// Asks for compatibility on sinks that were never started, so the answers depend on what is
// registered and not on the running state.
TEST(AudioFrameCallbackSinkStateTest, CombinedAndPerKindCallbacksExcludeEachOther) {
  RecordingCombinedCallback combined;
  RecordingPlayCallback play;
  struct Row {
    const char* name;
    // Builds a fresh sink per row, so a registration cannot leak into the next one. The callbacks
    // captured by reference are declared before the table and outlive every sink.
    std::function<std::shared_ptr<NqRTCAudioFrameCallbackSink>()> make;
    // Expected answers for the combined kind, the local microphone kind and the per-user remote
    // kind, in that order.
    bool kind1, kind2, kind8;
  };
  const Row rows[] = {
      {"an empty mask accepts both", [] { return std::make_shared<NqRTCAudioFrameCallbackSink>(); }, true, true, true},
      {"a combined sink accepts only the combined kind",
       [&] { return std::make_shared<NqRTCAudioFrameCallbackSink>(&combined); }, true, false, false},
      {"with the microphone registered only per-kind callbacks",
       [&] {
         auto s = std::make_shared<NqRTCAudioFrameCallbackSink>();
         s->SetLocalAudioFrameDataPushDataCbOfMicAudio(&play, param(48000, 2));
         return s;
       },
       false, true, true},
      {"removing the microphone callback empties the mask again",
       [&] {
         auto s = std::make_shared<NqRTCAudioFrameCallbackSink>();
         s->SetLocalAudioFrameDataPushDataCbOfMicAudio(&play, param(48000, 2));
         s->SetLocalAudioFrameDataPushDataCbOfMicAudio(nullptr, param(48000, 2));
         return s;
       },
       true, true, true},
      {"a per-user callback blocks the combined kind",
       [&] {
         auto s = std::make_shared<NqRTCAudioFrameCallbackSink>();
         s->SetRemoteAudioFrameDataPushDataCb("u1", 1, &play, param(48000, 2));
         return s;
       },
       false, true, true},
      {"removing the last per-user callback lets the combined kind in again",
       [&] {
         auto s = std::make_shared<NqRTCAudioFrameCallbackSink>();
         s->SetRemoteAudioFrameDataPushDataCb("u1", 1, &play, param(48000, 2));
         s->SetRemoteAudioFrameDataPushDataCb("u1", 1, nullptr, param(48000, 2));
         return s;
       },
       true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto sink = row.make();
    EXPECT_EQ(sink->IsCallbackTypeCompatible(ORIGIN_AUDIOFRAME_CALLBACK), row.kind1);
    EXPECT_EQ(sink->IsCallbackTypeCompatible(LOCAL_MIC_AUDIOFRAME_CALLBACK), row.kind2);
    EXPECT_EQ(sink->IsCallbackTypeCompatible(REMOTE_USER_AUDIOFRAME_CALLBACK), row.kind8);
  }
}

// Walks through separate sinks in blocks of their own, so the state left by one cannot influence
// the next.
TEST(AudioFrameCallbackSinkStateTest, StartAndStopGoThroughTheStateTable) {
  MediaLogCapture logs(kLogInfo);
  {
    // Stop on a sink that never started is refused; Pause and Resume always.
    NqRTCAudioFrameCallbackSink sink;
    const Status stop = sink.Stop(LOCAL_MIC_AUDIOFRAME_CALLBACK, 0, "");
    EXPECT_EQ(stop.code(), -120002);
    EXPECT_EQ(stop.message(), "NqRTCAudioFrameCallbackSink::Stop error");
    EXPECT_EQ(sink.Pause().code(), -2);
    EXPECT_EQ(sink.Pause().message(), "NqRTCAudioFrameCallbackSink not support Pause");
    EXPECT_EQ(sink.Resume().message(), "NqRTCAudioFrameCallbackSink not support Resume");
  }
  {
    // Start on a started sink switches nothing on.
    RecordingPlayCallback mic;
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->SetLocalAudioFrameDataPushDataCbOfMicAudio(&mic, param(48000, 2));
    // Starts a different kind from the one registered, which leaves the sink started while the
    // microphone is still off.
    ASSERT_TRUE(sink->Start(LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK, "").ok());
    // Drops the lines of the first Start so that the count below belongs to the second one.
    MediaLogCapture::clear();
    // Still reports success; the log line and the missing deliveries are what show that nothing
    // was switched on.
    EXPECT_TRUE(sink->Start(LOCAL_MIC_AUDIOFRAME_CALLBACK, "").ok());
    EXPECT_EQ(MediaLogCapture::matching("AudioFrameCallbackSink has started, ignore this operation").size(), 1u);
    PcmStream stream{48000, 2};
    auto samples = stream.take(20);
    AudioFrame f = frameOf(samples, 48000, 2);
    sink->PushMediaDataOfMicAudio(&f);
    // 20 ms would have given two pieces had the second Start enabled the microphone.
    EXPECT_EQ(mic.count(), 0u);
    // Stopped, a second Stop is ignored; a Start again switches the kind on.
    ASSERT_TRUE(sink->Stop(LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK, 0, "").ok());
    EXPECT_TRUE(sink->Stop(LOCAL_MIC_AUDIOFRAME_CALLBACK, 0, "").ok());
    EXPECT_EQ(MediaLogCapture::matching("AudioFrameCallbackSink has stopped, ignore this operation").size(), 1u);
    ASSERT_TRUE(sink->Start(LOCAL_MIC_AUDIOFRAME_CALLBACK, "").ok());
    sink->PushMediaDataOfMicAudio(&f);
    // Two and not four: the 20 ms pushed while the microphone was off were dropped, not kept for
    // later.
    EXPECT_EQ(mic.count(), 2u);
  }
  {
    // Stopping the microphone discards the partial piece it held.
    LocalFixture fx(kMic);
    PcmStream stream{48000, 2};
    auto part = stream.take(5);
    fx.push(frameOf(part, 48000, 2));
    ASSERT_TRUE(fx.sink->Stop(LOCAL_MIC_AUDIOFRAME_CALLBACK, 0, "").ok());
    ASSERT_TRUE(fx.sink->Start(LOCAL_MIC_AUDIOFRAME_CALLBACK, "").ok());
    auto rest = stream.take(5);
    fx.push(frameOf(rest, 48000, 2));
    // 5 ms before the Stop and 5 ms after the Start would make a full piece if the first half had
    // survived.
    EXPECT_EQ(fx.callback.count(), 0u);
  }
}

// Stop without arguments on a combined sink has to silence the microphone and the screen alike, so
// the same steps run once for each push method.
TEST(AudioFrameCallbackSinkStateTest, StoppingTheCombinedKindStopsBothLocalKinds) {
  struct Row {
    const char* name;
    void (NqRTCAudioFrameCallbackSink::*push)(const AudioFrame*);
  };
  const Row rows[] = {
      {"microphone", &NqRTCAudioFrameCallbackSink::PushMediaDataOfMicAudio},
      {"screen audio", &NqRTCAudioFrameCallbackSink::PushMediaDataOfScreenAudio},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingCombinedCallback combined;
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>(&combined);
    ASSERT_TRUE(sink->Start().ok());
    PcmStream stream{48000, 2};
    auto part = stream.take(5);  // half a piece, held when the sink stops
    AudioFrame f = frameOf(part, 48000, 2);
    ((*sink).*row.push)(&f);
    ASSERT_TRUE(sink->Stop().ok());
    auto more = stream.take(20);
    // Rebinds the frame to the new samples; this same 20 ms is pushed once while stopped and again
    // after the restart.
    f = frameOf(more, 48000, 2);
    ((*sink).*row.push)(&f);
    EXPECT_EQ(combined.deliveries().size(), 0u);
    // Started again, it starts from an empty buffer.
    ASSERT_TRUE(sink->Start().ok());
    ((*sink).*row.push)(&f);
    const auto got = combined.deliveries();
    // Had the push made while stopped been buffered, its two pieces would be delivered here as
    // well.
    ASSERT_EQ(got.size(), 2u);
    // The new samples begin at 480, after the 240 stereo frames of the held part. A leftover half
    // piece would still give two deliveries, but the first would begin with 0, so this check is
    // the one that detects it.
    EXPECT_EQ(got[0].samples.front(), more.front());
  }
}

// The hook runs on the pushing thread while the sink is still inside its delivery. A call that
// waited for the sink there would hang the test instead of failing an expectation.
TEST(AudioFrameCallbackSinkStateTest, CallsFromInsideItsOwnCallbackAreRefusedNotDeadlocked) {
  struct Row {
    const char* name;
    std::function<void(NqRTCAudioFrameCallbackSink&)> call;
  };
  const Row rows[] = {
      {"push", [](NqRTCAudioFrameCallbackSink& s) {
         // 960 samples are a full 10 ms stereo piece, so an accepted inner push would have
         // something to deliver.
         std::vector<int16_t> pcm(960);
         AudioFrame f = frameOf(pcm, 48000, 2);
         s.PushMediaDataOfMicAudio(&f);
       }},
      {"stop", [](NqRTCAudioFrameCallbackSink& s) { s.Stop(LOCAL_MIC_AUDIOFRAME_CALLBACK, 0, ""); }},
      {"registration",
       [](NqRTCAudioFrameCallbackSink& s) { s.SetLocalAudioFrameDataPushDataCbOfMicAudio(nullptr, param(48000, 2)); }},
      {"compatibility test", [](NqRTCAudioFrameCallbackSink& s) { s.IsCallbackTypeCompatible(2); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs(kLogInfo);
    LocalFixture fx(kMic);
    // Both captured objects live until the end of this iteration, and the hook is cleared before
    // the second push.
    fx.callback.hook = [&](MERVOAudioFrame*) { row.call(*fx.sink); };
    PcmStream stream{48000, 2};
    auto samples = stream.take(20);
    fx.push(frameOf(samples, 48000, 2));
    // The second piece still arrives after a Stop or a removal was tried during the first, so the
    // refused call changed nothing.
    EXPECT_EQ(fx.callback.count(), 2u);
    // One refusal per delivered piece, as the hook runs once in each callback.
    EXPECT_EQ(MediaLogCapture::matching("called from inside its own callback, refused").size(), 2u);
    // The sink still works afterwards.
    fx.callback.hook = nullptr;
    fx.push(frameOf(samples, 48000, 2));
    // The count is cumulative: two pieces from before and two from this push, which shows that the
    // refusal does not outlast the callback.
    EXPECT_EQ(fx.callback.count(), 4u);
  }
}

}  // namespace
}  // namespace mervo
