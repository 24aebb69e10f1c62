// A 1 kHz tone pulled by the speaker sink and played by the player on a
// PulseAudio sink of class "sound", recorded from that sink's monitor.
#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"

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
constexpr double kMaxFrequencyError = 1.0;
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
    const double y = toneSample(toneStart + static_cast<int64_t>(i)) / 32767.0;
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return (xx == 0 || yy == 0) ? 0.0 : xy / std::sqrt(xx * yy);
}

// Rising zero crossings, interpolated: cycles per second over the span.
double frequencyOf(const std::vector<float>& rec, size_t begin, size_t end) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (rec[i - 1] < 0 && rec[i] >= 0) {
      const double at = (i - 1) + rec[i - 1] / (rec[i - 1] - rec[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * kRate / (last - first);
}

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

  const std::vector<float> rec = readLeftRaw(file);
  size_t onset = 0;
  while (onset < rec.size() && std::fabs(rec[onset]) < 0.05f * kAmplitude) ++onset;
  ASSERT_LT(onset + size_t{4} * kRate, rec.size()) << "no tone in " << rec.size() << " recorded frames";

  // Alignment: the tone's phase at the onset, searched over one period.
  const size_t span = size_t{3} * kRate;
  const size_t from = onset + kRate / 2;
  double best = -1;
  int64_t bestPhase = 0;
  for (int64_t phase = 0; phase < kRate / kToneHz; ++phase) {
    const double c = correlationAt(rec, from, phase, span);
    if (c > best) {
      best = c;
      bestPhase = phase;
    }
  }
  const double frequency = frequencyOf(rec, from, from + span);
  // After the first second, up to the tone's last half second.
  const int silent = longestSilentMs(rec, onset + kRate, onset + size_t{kToneSeconds - 1} * kRate + kRate / 2);
  std::printf("correlation %.5f (phase %lld), frequency %.3f Hz, longest silent run %d ms\n", best,
              static_cast<long long>(bestPhase), frequency, silent);
  EXPECT_GE(best, kMinCorrelation);
  EXPECT_NEAR(frequency, kToneHz, kMaxFrequencyError);
  EXPECT_LE(silent, kMaxSilentMs);
}

}  // namespace
}  // namespace mervo
