/*
 * Loads one channel of a raw recording and measures, window by window, how well a sine of the
 * wanted pitch fits it. Each window gets its own phase and amplitude, so a jump in the recording
 * spoils only the windows it touches.
 */
#include "tests/support/tone_windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<float> readLeftOfStereoFloat(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> left;
  left.reserve(bytes.size() / 8);
  // A stereo frame is 8 bytes with the left sample first; an incomplete last frame is dropped, so
  // 20 bytes give 2 samples.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    float v;
    std::memcpy(&v, bytes.data() + i, 4);
    left.push_back(v);
  }
  return left;
}

ToneWindows matchToneWindows(const std::vector<float>& rec, size_t from, size_t to, int rate, double toneHz,
                             size_t windowFrames, double threshold) {
  ToneWindows result;
  if (windowFrames == 0 || rate <= 0) return result;
  to = std::min(to, rec.size());
  std::vector<double> correlations;
  const double w = 2.0 * M_PI * toneHz / rate;
  // Only whole windows count: 2000 frames in windows of 882 give 2.
  for (size_t start = from; start + windowFrames <= to; start += windowFrames) {
    double xs = 0, xc = 0, ss = 0, cc = 0, sc = 0, xx = 0;
    for (size_t i = 0; i < windowFrames; ++i) {
      const double x = rec[start + i];
      const double s = std::sin(w * static_cast<double>(i));
      const double c = std::cos(w * static_cast<double>(i));
      xs += x * s;
      xc += x * c;
      ss += s * s;
      cc += c * c;
      sc += s * c;
      xx += x * x;
    }
    // Best a*s + b*c in the least-squares sense; its correlation with x.
    const double det = ss * cc - sc * sc;
    double corr = 0;
    // Silence has no energy and a one-frame window has no solvable fit; both keep correlation 0
    // but still count as windows.
    if (xx > 0 && det > 0) {
      const double a = (xs * cc - xc * sc) / det;
      const double b = (xc * ss - xs * sc) / det;
      const double yy = a * a * ss + 2 * a * b * sc + b * b * cc;
      const double xy = a * xs + b * xc;
      // Dividing by both energies makes the result independent of loudness.
      corr = yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    correlations.push_back(corr);
    ++result.windows;
    if (corr >= threshold) ++result.matching;
  }
  if (!correlations.empty()) {
    // For an even count this takes the upper middle value: the third smallest of four.
    std::nth_element(correlations.begin(), correlations.begin() + correlations.size() / 2, correlations.end());
    result.medianCorrelation = correlations[correlations.size() / 2];
  }
  return result;
}

}  // namespace testsupport
