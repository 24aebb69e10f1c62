/*
 * Feeds matchToneWindows synthetic tones and checks what share of their windows match.
 */
#include "tests/support/tone_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace testsupport {
namespace {

constexpr int kRate = 44100;

// At phase 0.3 a plain sine would correlate only about 0.955, so passing 0.99 needs the cosine
// part of the fit too.
std::vector<float> tone(double hz, size_t frames, double phase = 0.3) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / kRate + phase));
  return out;
}

TEST(ToneWindowsTest, WindowsFollowPitchAndGapsNotPhase) {
  struct Case {
    const char* name;
    std::vector<float> rec;
    double minFraction, maxFraction;
  };
  std::vector<float> gapped = tone(1000, 2 * kRate);
  // 30 ms of silence, then the tone goes on at another phase.
  std::vector<float> after = tone(1000, gapped.size(), 2.0);
  // The gap covers frames 44100 to 45422, which is window 50 and half of window 51. Those two
  // miss, so 98 of 100 match.
  std::fill(gapped.begin() + kRate, gapped.begin() + kRate + kRate * 3 / 100, 0.0f);
  std::copy(after.begin() + kRate + kRate * 3 / 100, after.end(), gapped.begin() + kRate + kRate * 3 / 100);
  const Case cases[] = {
      {"clean", tone(1000, 2 * kRate), 1.0, 1.0},
      {"a 30 ms gap and a phase jump", gapped, 0.95, 0.99},
      {"48 kHz played at 44.1 kHz", tone(1000.0 * 48000 / 44100, 2 * kRate), 0.0, 0.0},
      {"one per cent sharp", tone(1010, 2 * kRate), 0.0, 0.0},
      {"silence", std::vector<float>(2 * kRate), 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // 882 frames are 20 cycles at 1000 Hz. A tone of 1010 Hz drifts a fifth of a cycle in that
    // time and reaches only about 0.94.
    const ToneWindows r = matchToneWindows(c.rec, 0, c.rec.size(), kRate, 1000, 882, 0.99);
    EXPECT_EQ(r.windows, 100u) << c.name;
    EXPECT_GE(r.fraction(), c.minFraction) << c.name;
    EXPECT_LE(r.fraction(), c.maxFraction) << c.name;
  }
}

}  // namespace
}  // namespace testsupport
