// The player alone on a PulseAudio sink that runs at 44.1 kHz: its 48 kHz
// cycles must still reach the sink, recorded from the sink's monitor.
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"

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
constexpr int kToneCycles = 300;  // 3 s of 10 ms cycles
// Only against a hang.
constexpr int kSafetyRounds = 2000;
constexpr int kPollMs = 10;

double toneSample(int64_t frame, int rate = kClientRate) {
  return kAmplitude * std::sin(2.0 * M_PI * kToneHz * frame / rate);
}

std::vector<float> readLeftRaw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> left;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    float v;
    std::memcpy(&v, bytes.data() + i, 4);
    left.push_back(v);
  }
  return left;
}

double correlationAt(const std::vector<float>& rec, size_t offset, int64_t toneStart, size_t n) {
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = rec[offset + i];
    const double y = toneSample(toneStart + static_cast<int64_t>(i), kSinkRate);
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return (xx == 0 || yy == 0) ? 0.0 : xy / std::sqrt(xx * yy);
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

  const std::vector<float> rec = readLeftRaw(file);
  size_t onset = 0;
  while (onset < rec.size() && std::fabs(rec[onset]) < 0.05f * kAmplitude) ++onset;
  const size_t span = size_t{2} * kSinkRate;
  const size_t from = onset + kSinkRate / 2;
  ASSERT_LT(from + span, rec.size()) << "no tone in " << rec.size() << " recorded frames";
  double best = -1;
  for (int64_t phase = 0; phase < kSinkRate / kToneHz; ++phase) best = std::max(best, correlationAt(rec, from, phase, span));
  std::printf("correlation %.5f\n", best);
  EXPECT_GE(best, 0.99);
}

}  // namespace nq_mac_audio_player_pulse_test
}  // namespace mervo
