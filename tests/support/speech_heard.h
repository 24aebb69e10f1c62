#pragma once

#include "vesmo/testing/audio_correlation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// Speech judged per second: on a loaded machine a late playout cycle can
// leave a short gap that shifts everything after it, which one whole-signal
// peak would count as lost speech. Most seconds must match nearly exactly
// and the mean stays high.
inline void ExpectSpeechHeard(const std::vector<int16_t>& source, const std::vector<int16_t>& heard, int rate,
                              const char* what, int maxLagMs = 3000, double minWindow = 0.99, double minShare = 0.75,
                              double minMean = 0.9) {
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(source, heard, rate, maxLagMs);
  const std::vector<vesmo::test::WindowCorrelation> windows =
      vesmo::test::PerSecondCorrelation(source, heard, rate, peak.lag_samples);
  std::string perSecond;
  double mean = 0;
  for (const vesmo::test::WindowCorrelation& window : windows) {
    char text[32];
    std::snprintf(text, sizeof(text), " %zu:%.3f", window.second, window.peak.correlation);
    perSecond += text;
    mean += window.peak.correlation;
  }
  std::printf("%s: whole peak %.4f at lag %d samples, per second%s\n", what, peak.correlation, peak.lag_samples,
              perSecond.c_str());
  ASSERT_FALSE(windows.empty()) << "no second of speech was heard";
  mean /= static_cast<double>(windows.size());
  EXPECT_GE(vesmo::test::ShareAtLeast(windows, minWindow), minShare)
      << "whole peak " << peak.correlation << " at lag " << peak.lag_samples << ", per second" << perSecond;
  EXPECT_GE(mean, minMean) << "per second" << perSecond;
}

}  // namespace testsupport
