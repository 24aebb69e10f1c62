// The product model on speech: echo of the far end (60 ms delay and a
// synthetic room, made by sox) is removed where only the far end talks, and
// near-end speech passes where only the near end talks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vesmo/aie/aec_ans.h"
#include "vesmo/aie/aec_ans_bullet_openvino.h"
#include "vesmo/aie/aie_test_models.h"
#include "vesmo/aie/aie_test_support.h"
#include "vesmo/testing/speech_fixture.h"

namespace aie {
namespace aec_ans_speech_test {

namespace fs = std::filesystem;

constexpr int kRate = 16000;
constexpr int kFrame = 160;
constexpr int kDelay = AecAnsBulletOpenvino::kBlockSamples;  // the engine's own latency
// The sox trims and the 4 + 3 + 3 s timeline below depend on this being 10.
constexpr int kSeconds = vesmo::test::SpeechFixture::kDurationSeconds;

// A far-end talker saying something else than the fixture's near end.
constexpr char kFarText[] =
    "Good afternoon everybody, thank you for joining the weekly review. Today we look at the sales figures of "
    "the northern region, the new warehouse in the harbour and the schedule for the autumn campaign. After that "
    "Maria will present the customer survey, and we close with questions from the team.";

// Room response: exponentially decaying noise (fixed seed), 120 ms long,
// scaled to unit energy so the echo's level is set by the gain alone.
std::vector<double> RoomResponse() {
  // 16000 * 120 / 1000 gives 1920 taps. The decay constant is 0.025 * 16000 = 400 samples, so the
  // envelope has fallen to exp(-4.8), about 0.008, by the last tap.
  std::mt19937 random(39);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> taps(kRate * 120 / 1000);
  double energy = 0;
  for (size_t n = 0; n < taps.size(); ++n) {
    taps[n] = noise(random) * std::exp(-static_cast<double>(n) / (0.025 * kRate));
    energy += taps[n] * taps[n];
  }
  for (auto& t : taps) t /= std::sqrt(energy);
  return taps;
}

// Sums squares over [from, to) moved by shift, so to + shift must not pass the end of x.
double Energy(const std::vector<float>& x, size_t from, size_t to, int shift = 0) {
  double sum = 0;
  for (size_t t = from; t < to; ++t) sum += static_cast<double>(x[t + shift]) * x[t + shift];
  return sum;
}

// Normalised to between -1 and 1, so it compares shape and ignores gain; the level needs its own
// check. A positive b_shift means b lags a by that many samples. The tiny term keeps silence from
// dividing zero by zero.
double Correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to, int b_shift) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t t = from; t < to; ++t) {
    ab += static_cast<double>(a[t]) * b[t + b_shift];
    aa += static_cast<double>(a[t]) * a[t];
    bb += static_cast<double>(b[t + b_shift]) * b[t + b_shift];
  }
  return ab / std::sqrt(aa * bb + 1e-30);
}

class AecAnsSpeechTest : public ::testing::Test {
 protected:
  // The process id keeps concurrent runs apart, and clearing the folder first removes what an
  // earlier process with the same id may have left.
  AecAnsSpeechTest() : folder_(fs::temp_directory_path() / ("aie_speech_" + std::to_string(getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~AecAnsSpeechTest() override { fs::remove_all(folder_); }

  // Returns exactly kSeconds of samples, zero-padded or cut, so all signals can share one index.
  // Values are not rescaled, which keeps them in the same units as the near-end speech added
  // later.
  std::vector<float> FromWav(const fs::path& path) {
    int rate = 0, channels = 0;
    const auto samples = vesmo::test::ReadWav(path, &rate, &channels);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_EQ(rate, kRate) << path;
    EXPECT_EQ(channels, 1) << path;
    std::vector<float> out(static_cast<size_t>(kSeconds) * kRate, 0.0f);
    for (size_t i = 0; i < out.size() && i < samples.size(); ++i) out[i] = samples[i];
    return out;
  }

  // Reports the start of the program's output on failure and returns false; ADD_FAILURE does not
  // stop the test, so callers wrap this in ASSERT_TRUE.
  bool Run(const std::vector<std::string>& argv) {
    const int status = vesmo::test::RunTestProgram(argv, folder_ / "program.log");
    if (status != 0) {
      std::ifstream log(folder_ / "program.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      ADD_FAILURE() << argv[0] << " failed (" << status << "): " << text.substr(0, 400);
    }
    return status == 0;
  }

  const fs::path folder_;
};

TEST_F(AecAnsSpeechTest, ProductModelRemovesEchoAndKeepsNearEndSpeech) {
  ASSERT_EQ(vesmo::test::SpeechFixture::MissingPrograms(), "");
  vesmo::test::SpeechFixture fixture(folder_ / "near");
  const std::vector<int16_t>& near_speech = fixture.Speech(kRate);
  ASSERT_FALSE(near_speech.empty()) << fixture.error();

  // Far end: espeak-ng with another text and voice, as 16 kHz mono.
  ASSERT_TRUE(Run({"espeak-ng", "-v", "en+m3", "-s", "165", "-w", (folder_ / "far_raw.wav").string(), kFarText}));
  // Padding by 10 s before trimming to 10 s gives a full-length file however short the spoken text
  // turns out.
  ASSERT_TRUE(Run({"sox", (folder_ / "far_raw.wav").string(), "-r", "16000", "-c", "1", "-b", "16",
                   (folder_ / "far_full.wav").string(), "pad", "0", "10", "trim", "0", "10"}));
  std::vector<float> far_end = FromWav(folder_ / "far_full.wav");

  // Timeline: far end alone for 4 s, near end alone for 3 s, both for 3 s.
  const size_t far_only_end = 4 * kRate, near_only_end = 7 * kRate, total = kSeconds * kRate;
  // The muting must come before far.wav is written, since the echo is made from that file and has
  // to match the reference given to the engine.
  for (size_t t = far_only_end; t < near_only_end; ++t) far_end[t] = 0.0f;
  std::vector<int16_t> far_pcm(far_end.begin(), far_end.end());
  ASSERT_TRUE(vesmo::test::WriteWav(folder_ / "far.wav", far_pcm, kRate, 1));
  {
    std::ofstream coefficients(folder_ / "room.txt");
    coefficients.precision(12);
    for (double tap : RoomResponse()) coefficients << tap << "\n";
  }
  // The 0.06 s delay is 960 samples, and -6 dB is about half the amplitude. Delay and filter
  // lengthen the signal, so the trim brings it back to 10 s.
  ASSERT_TRUE(Run({"sox", (folder_ / "far.wav").string(), (folder_ / "echo.wav").string(), "delay", "0.06", "fir",
                   (folder_ / "room.txt").string(), "vol", "-6dB", "trim", "0", "10"}));
  const std::vector<float> echo = FromWav(folder_ / "echo.wav");

  std::vector<float> near_end(total, 0.0f), microphone(total);
  // Relies on the fixture's speech being at least total samples long.
  for (size_t t = far_only_end; t < total; ++t) near_end[t] = near_speech[t];
  for (size_t t = 0; t < total; ++t) microphone[t] = near_end[t] + echo[t];

  // The sink is declared before the engine and so outlives it, including anything logged by the
  // engine's destructor.
  test::CapturingLogCallback sink;
  test::LogRegistryScope registry;
  SetLogCallback(kLogModuleEngine, &sink);
  std::unique_ptr<AecAns> engine(AecAns::Create());
  // Kept in a named string because the config stores only the pointer, which must stay valid
  // through Init.
  const std::string model = (test::GeneratedModelFolder() / "product.xml").string();
  AecAnsConfig config;
  // The remaining fields keep their defaults, which have to mean 16 kHz, mono and 10 ms frames for
  // the loop below to fit.
  config.model1_path = model.c_str();
  ASSERT_EQ(engine->Init(&config), AIEngineRet_Success);

  std::vector<float> output(total + kDelay, 0.0f);
  std::vector<float> reference(kFrame), mic(kFrame);
  for (size_t f = 0; f * kFrame < total; ++f) {
    std::copy_n(far_end.begin() + f * kFrame, kFrame, reference.begin());
    std::copy_n(microphone.begin() + f * kFrame, kFrame, mic.begin());
    AecAnsFrame ref_frame{kFrame, reference.data(), kFrame * 4};
    AecAnsFrame mic_frame{kFrame, mic.data(), kFrame * 4};
    AecAnsFrame out_frame{kFrame, mic.data(), 0};  // in place, as the stage does
    if (engine->Process(&ref_frame, &mic_frame, &out_frame) == AIEngineRet_Success) {
      // The first call underflows while a block fills, so the frame returned by call f belongs at
      // f - 1. This takes out the framing lag; what is left is the runner's kDelay, which the
      // measurements pass as a shift. Storing at f - 1 also relies on call 0 never succeeding.
      std::copy_n(mic.begin(), kFrame, output.begin() + (f - 1) * kFrame);
    }
  }
  EXPECT_FALSE(sink.Contains("ov::Exception"));

  // Far end alone, after the first second.
  const double echo_in = Energy(microphone, kRate, far_only_end);
  const double echo_out = Energy(output, kRate, far_only_end, kDelay);
  // Decibels of echo energy removed: 20 dB means one hundredth is left. The small term avoids
  // dividing by zero if the output is wholly silent.
  const double erle_db = 10 * std::log10(echo_in / (echo_out + 1e-9));
  // Near end alone, once the echo tail (60 ms + 120 ms) has passed.
  const size_t near_from = far_only_end + kRate / 4;
  // 0 dB means the speech kept its energy and a negative value that some was lost. The output is
  // read kDelay later than the near end so both sums cover the same speech.
  const double level_db =
      10 * std::log10(Energy(output, near_from, near_only_end, kDelay) / Energy(near_end, near_from, near_only_end));
  const double near_correlation = Correlation(near_end, output, near_from, near_only_end, kDelay);
  // Both talking: reported only.
  const double double_talk_correlation = Correlation(near_end, output, near_only_end, total - kDelay, kDelay);
  const double double_talk_level_db = 10 * std::log10(Energy(output, near_only_end, total - kDelay, kDelay) /
                                                      Energy(near_end, near_only_end, total - kDelay));
  std::printf(
      "product model on speech: echo removed %.1f dB (far end alone), near end alone level %+.2f dB correlation "
      "%.3f, double talk level %+.2f dB correlation with the near end %.3f\n",
      erle_db, level_db, near_correlation, double_talk_level_db, double_talk_correlation);
  RecordProperty("erle_db", std::to_string(erle_db));
  RecordProperty("near_level_db", std::to_string(level_db));
  RecordProperty("near_correlation", std::to_string(near_correlation));
  RecordProperty("double_talk_correlation", std::to_string(double_talk_correlation));
  // At least 10 dB means no more than a tenth of the echo energy remains; -3 dB allows near-end
  // speech to lose about half its energy. The correlation limit catches distortion that a level
  // check would miss.
  EXPECT_GE(erle_db, 10.0);
  EXPECT_GE(level_db, -3.0);
  EXPECT_GE(near_correlation, 0.9);
}

}  // namespace aec_ans_speech_test
}  // namespace aie
