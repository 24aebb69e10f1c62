#pragma once

// Comparing what a far peer decoded with the speech that was sent: 16-bit
// PCM WAV files read as mono, a normalised cross-correlation against a
// looped source with a lag search, and levels in dBFS.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

struct MonoAudio {
  int sampleRate = 0;
  std::vector<int16_t> samples;
};

// 16-bit PCM, one or two channels (two are averaged); empty samples when
// the file is not such a WAV file. A data size beyond the file (a writer
// still at work) reads what is there.
MonoAudio readMonoWav(const std::filesystem::path& path);

struct CorrelationPeak {
  double correlation = -1;
  int lagMs = 0;
};

struct CorrelationWindow {
  size_t heardStart = 0;  // first sample of what was heard that is compared
  size_t length = 0;      // samples compared
  // The source sample (looped, may lie outside the source) where the clocks
  // put heard[heardStart].
  int64_t sourceOffset = 0;
  int lagSearchMs = 300;
};

// Correlation at 8 kHz (a box filter of rate/8000 samples first), where
// speech has its energy; the best lag within the search. A window beyond
// what was heard gives correlation -1.
CorrelationPeak correlateWithLoopedSource(const std::vector<int16_t>& source, const std::vector<int16_t>& heard,
                                          int sampleRate, const CorrelationWindow& window);

// RMS level of samples [from, to) in dBFS; kSilenceDbfs for an empty or
// all-zero range.
inline constexpr double kSilenceDbfs = -200.0;
double levelDbfs(const std::vector<int16_t>& samples, size_t from, size_t to);

// RMS per frame of `frameMs` over samples [from, to).
std::vector<double> envelopeOf(const MonoAudio& audio, int frameMs, size_t from = 0, size_t to = static_cast<size_t>(-1));
// Pearson correlation of two series of n values; 0 when one is flat.
double pearson(const double* a, const double* b, size_t n);

struct EnvelopeMatch {
  double correlation = -1;
  int offsetMs = 0;  // where the source starts in the window searched
};

// The source's whole envelope against the last `windowMs` heard, at the
// offset that matches best.
EnvelopeMatch bestEnvelopeMatch(const MonoAudio& source, const MonoAudio& heard, int windowMs, int frameMs);
// The last `windowMs` heard against the looped source at every phase.
EnvelopeMatch bestLoopedEnvelopeMatch(const MonoAudio& source, const MonoAudio& heard, int windowMs, int frameMs);

}  // namespace testsupport
