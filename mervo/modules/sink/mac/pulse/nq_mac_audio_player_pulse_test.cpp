// The player alone on a PulseAudio sink that runs at 44.1 kHz: its 48 kHz
// cycles must still reach the sink, recorded from the sink's monitor.
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/tone_windows.h"

#include <gtest/gtest.h>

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
namespace nq_mac_audio_player_pulse_test {

namespace pa = platform::audio;

constexpr int kClientRate = 48000;
constexpr int kSinkRate = 44100;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr double kMinCorrelation = 0.99;
constexpr double kMinWindowFraction = 0.95;
constexpr int kToneCycles = 300;  // 3 s of 10 ms cycles
// Only against a hang.
constexpr int kSafetyRounds = 2000;
constexpr int kPollMs = 10;

double toneSample(int64_t frame, int rate = kClientRate) {
  return kAmplitude * std::sin(2.0 * M_PI * kToneHz * frame / rate);
}

class NqMacAudioPlayerPulseTest : public testsupport::PulseSpeechTest<> {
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

TEST_F(NqMacAudioPlayerPulseTest, PlaysOnA44k1Sink) {
  std::string error;
  ASSERT_GE(daemon_->loadNullSink("slow_speaker", {{"device.class", "sound"}, {"device.description", "Slow Speaker"}},
                                  kSinkRate, 2, &error),
            0)
      << error;
  ASSERT_TRUE(daemon_->setDefaultSink("slow_speaker"));
  const std::filesystem::path file = daemon_->dir() / "monitor.raw";
  // Recorded at the sink's own rate: a 48 kHz recording would make the idle
  // sink switch to 48 kHz (PulseAudio's alternate rate) before the player
  // opens it. Once the monitor runs, the sink keeps its rate.
  auto recorder = daemon_->startRecording("slow_speaker.monitor", file, kSinkRate, 2, {"--latency-msec=10"});
  ASSERT_NE(recorder, nullptr);
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  auto player = NqMacAudioPlayer::sharedInstance();
  std::atomic<int> cycles{0};
  player->setOutputBlock([&cycles](pa::AudioBufferList* list, uint32_t frames, uint32_t, uint32_t channels) {
    const int cycle = cycles.load();
    if (cycle >= kToneCycles) return;
    auto* out = static_cast<float*>(list->mBuffers[0].mData);
    for (uint32_t i = 0; i < frames; ++i) {
      const float v = static_cast<float>(toneSample(int64_t{cycle} * frames + i));
      for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    cycles.store(cycle + 1);
  });
  ASSERT_EQ(player->startAudioPlay(), 0);
  for (int round = 0; round < kSafetyRounds && cycles.load() < kToneCycles; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(player->stopAudioPlay(), 0);
  player->setOutputBlock(nullptr);
  ASSERT_EQ(cycles.load(), kToneCycles) << "the sink did not take 480-frame cycles";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder->stop();

  const std::vector<float> rec = testsupport::readLeftOfStereoFloat(file);
  size_t onset = 0;
  while (onset < rec.size() && std::fabs(rec[onset]) < 0.05f * kAmplitude) ++onset;
  const size_t span = size_t{2} * kSinkRate;
  const size_t from = onset + kSinkRate / 2;
  ASSERT_LT(from + span, rec.size()) << "no tone in " << rec.size() << " recorded frames";
  // 20 ms windows: a pitch from the wrong rate misses every one of them, a
  // short dropout of a loaded machine only a few.
  const testsupport::ToneWindows windows =
      testsupport::matchToneWindows(rec, from, from + span, kSinkRate, kToneHz, kSinkRate / 50, kMinCorrelation);
  std::printf("%zu of %zu windows at %.2f or above, median %.5f\n", windows.matching, windows.windows,
              kMinCorrelation, windows.medianCorrelation);
  EXPECT_GE(windows.fraction(), kMinWindowFraction);
}

}  // namespace nq_mac_audio_player_pulse_test
}  // namespace mervo
