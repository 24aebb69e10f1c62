#pragma once

// Checking a recorded sine tone window by window. One correlation over
// seconds of a recording fails on a single short dropout of a loaded
// machine (the phase after it moves); short windows, each at its own phase,
// keep what matters: the pitch is right and the tone is there nearly all
// the time.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace testsupport {

// The left channel of a raw stereo float32 recording (parec --format=float32le).
std::vector<float> readLeftOfStereoFloat(const std::filesystem::path& file);

struct ToneWindows {
  size_t windows = 0;        // windows looked at
  size_t matching = 0;       // windows at or above the threshold
  double medianCorrelation = -1;
  double fraction() const { return windows == 0 ? 0.0 : static_cast<double>(matching) / windows; }
};

// Windows of `windowFrames` in [from, to) of `rec`, each compared with a
// tone of `toneHz` at `rate` at its best phase (exact, through the sine and
// cosine parts). A pitch off by 1 % misses 0.99 over 20 whole cycles.
ToneWindows matchToneWindows(const std::vector<float>& rec, size_t from, size_t to, int rate, double toneHz,
                             size_t windowFrames, double threshold);

}  // namespace testsupport
