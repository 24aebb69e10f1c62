#pragma once

// How well what a playout pulled matches a looped source.

#include "mervo/modules/core/testing/remote_audio_playout.h"
#include "tests/support/audio_match.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mervo::testing::speech_match {

inline constexpr int kPlayoutRate = 48000;

// ---- The match of what a playout pulled against a looped source whose
// sample 0 left at `startedUnixMs`: the window of `lengthMs` ending
// `beforeEndMs` before the last sample pulled, around where the pull times
// put it.
inline testsupport::CorrelationPeak windowMatch(const std::vector<int16_t>& heard,
                                                const std::vector<RemoteAudioPlayout::Block>& blocks,
                                                const testsupport::MonoAudio& source, int64_t startedUnixMs,
                                                int beforeEndMs, int lengthMs, int lagSearchMs) {
  const size_t length = static_cast<size_t>(lengthMs) * kPlayoutRate / 1000;
  const size_t back = length + static_cast<size_t>(beforeEndMs) * kPlayoutRate / 1000;
  if (heard.size() < back || blocks.empty()) return {};
  testsupport::CorrelationWindow window;
  window.heardStart = heard.size() - back;
  window.length = length;
  window.lagSearchMs = lagSearchMs;
  auto block = std::upper_bound(blocks.begin(), blocks.end(), window.heardStart,
                                [](size_t sample, const RemoteAudioPlayout::Block& b) { return sample < b.firstSample; });
  --block;
  const int64_t heardAt =
      block->pulledUnixMs + static_cast<int64_t>(window.heardStart - block->firstSample) * 1000 / kPlayoutRate;
  window.sourceOffset = (heardAt - startedUnixMs) * kPlayoutRate / 1000;
  return testsupport::correlateWithLoopedSource(source.samples, heard, kPlayoutRate, window);
}

// The last `windowMs` pulled in segments of `segmentMs`, each at its own best
// lag: the receiver's jitter buffer may move the delay by a frame under
// load, which leaves the speech as it was but splits a single lag's match.
struct SegmentedMatch {
  double mean = -1;
  std::vector<testsupport::CorrelationPeak> segments;
};
inline SegmentedMatch lastWindowMatch(const RemoteAudioPlayout& playout, const testsupport::MonoAudio& source,
                                      int64_t startedUnixMs, int windowMs, int segmentMs, int lagSearchMs) {
  const std::vector<int16_t> heard = playout.samples();
  const std::vector<RemoteAudioPlayout::Block> blocks = playout.blocks();
  SegmentedMatch match;
  double sum = 0;
  for (int end = windowMs - segmentMs; end >= 0; end -= segmentMs) {
    match.segments.push_back(windowMatch(heard, blocks, source, startedUnixMs, end, segmentMs, lagSearchMs));
    sum += match.segments.back().correlation;
  }
  if (!match.segments.empty()) match.mean = sum / static_cast<double>(match.segments.size());
  return match;
}

}  // namespace mervo::testing::speech_match
