// A 1 kHz tone pulled by the speaker sink and played by the player on a
// PulseAudio sink of class "sound", recorded from that sink's monitor.
#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/tone_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

constexpr int kRate = 48000;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr int kToneSeconds = 5;
constexpr double kMinCorrelation = 0.99;
constexpr double kMinWindowFraction = 0.95;
constexpr int kMaxSilentMs = 100;
// Only against a hang: 5 s of cycles and the recording's tail.
constexpr int kSafetyRounds = 3000;
constexpr int kPollMs = 10;

int16_t toneSample(int64_t frame) {
  return static_cast<int16_t>(std::lround(kAmplitude * 32767.0 * std::sin(2.0 * M_PI * kToneHz * frame / kRate)));
}

// Frames 0.. of the tone, the same on both channels; 5 s, then nothing.
struct TonePull {
  std::atomic<int64_t> frames{0};
  void operator()(AudioFrame* frame) {
    const int64_t start = frames.load();
    if (frame->length_ < 1920 || start >= int64_t{kToneSeconds} * kRate) {
      frame->length_ = 0;
      return;
    }
    auto* out = reinterpret_cast<int16_t*>(frame->data_);
    for (int i = 0; i < 480; ++i) out[2 * i] = out[2 * i + 1] = toneSample(start + i);
    frame->length_ = 1920;
    frame->sample_rate_ = kRate;
    frame->channels_ = 2;
    frames.store(start + 480);
  }
};

// Longest run of 1 ms windows whose peak stays below 1 % of the tone.
int longestSilentMs(const std::vector<float>& rec, size_t begin, size_t end) {
  int longest = 0, run = 0;
  for (size_t w = begin; w + 48 <= end; w += 48) {
    float peak = 0;
    for (size_t i = w; i < w + 48; ++i) peak = std::max(peak, std::fabs(rec[i]));
    run = peak < 0.01f * kAmplitude ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

class MacSpeakerSinkPulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  void SetUp() override {
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    if (std::system("command -v parec >/dev/null 2>&1") != 0) GTEST_SKIP() << "parec is not installed";
  }
  void TearDown() override {
    NqMacAudioPlayer::destroySharedIntance();
    PulseSpeechTest::TearDown();
  }
};

TEST_F(MacSpeakerSinkPulseTest, ToneReachesTheSpeakerWhole) {
  std::string error;
  ASSERT_GE(daemon_->loadNullSink("desk_speaker", {{"device.class", "sound"}, {"device.description", "Desk Speaker"}},
                                  kRate, 2, &error),
            0)
      << error;
  ASSERT_TRUE(daemon_->setDefaultSink("desk_speaker"));
  const std::filesystem::path file = daemon_->dir() / "monitor.raw";
  auto recorder = daemon_->startRecording("desk_speaker.monitor", file, kRate, 2, {"--latency-msec=10"});
  ASSERT_NE(recorder, nullptr);
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  auto tone = std::make_shared<TonePull>();
  {
    MacSpeakerSink sink;
    sink.SetPullDataCb([tone](AudioFrame* frame) { (*tone)(frame); });
    ASSERT_TRUE(sink.Start().ok());
    for (int round = 0; round < kSafetyRounds && tone->frames.load() < int64_t{kToneSeconds} * kRate; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    // The tail that is still in the server's buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(sink.Stop().ok());
  }
  ASSERT_EQ(tone->frames.load(), int64_t{kToneSeconds} * kRate) << "the player did not pull 5 s";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder->stop();

  const std::vector<float> rec = testsupport::readLeftOfStereoFloat(file);
  size_t onset = 0;
  while (onset < rec.size() && std::fabs(rec[onset]) < 0.05f * kAmplitude) ++onset;
  ASSERT_LT(onset + size_t{4} * kRate, rec.size()) << "no tone in " << rec.size() << " recorded frames";

  // 20 ms windows, each at its own phase: the pitch must be right nearly all
  // the time, and no gap may be longer than the bound.
  const size_t span = size_t{3} * kRate;
  const size_t from = onset + kRate / 2;
  const testsupport::ToneWindows windows =
      testsupport::matchToneWindows(rec, from, from + span, kRate, kToneHz, kRate / 50, kMinCorrelation);
  // After the first second, up to the tone's last half second.
  const int silent = longestSilentMs(rec, onset + kRate, onset + size_t{kToneSeconds - 1} * kRate + kRate / 2);
  std::printf("%zu of %zu windows at %.2f or above, median %.5f, longest silent run %d ms\n", windows.matching,
              windows.windows, kMinCorrelation, windows.medianCorrelation, silent);
  EXPECT_GE(windows.fraction(), kMinWindowFraction);
  EXPECT_LE(silent, kMaxSilentMs);
}

}  // namespace
}  // namespace mervo
