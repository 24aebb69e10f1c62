#pragma once

// What the audio scenes of the SDK client program share with the latency
// benchmark: the reference RTC service over https and wss with Janus's
// videoroom as its SFU, SDK client programs entered into one of its rooms,
// espeak-ng speech, and the measures of what a virtual speaker played (the
// spectrum's peak, levels, the speech envelope's correlation).

#include "tests/support/audio_match.h"
#include "tests/support/janus_rtc_service.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"
#include "tests/support/rtc_http_service.h"
#include "tests/support/scoped_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sdkaudio {

inline constexpr int kRate = 48000;

// ---- Measures.

inline int durationMs(const testsupport::MonoAudio& audio) {
  return audio.sampleRate > 0 ? static_cast<int>(audio.samples.size() * 1000 / audio.sampleRate) : 0;
}

struct Peak {
  double hz = 0;
  double binHz = 0;
};

// The strongest bin of the last `windowMs` (a power-of-two length at most
// that long, Hann-windowed).
inline Peak spectrumPeak(const testsupport::MonoAudio& audio, int windowMs) {
  size_t n = 1;
  const size_t wanted = static_cast<size_t>(audio.sampleRate) * windowMs / 1000;
  while (n * 2 <= wanted) n *= 2;
  Peak peak;
  if (audio.samples.size() < n || n < 2) return peak;
  const int16_t* x = audio.samples.data() + audio.samples.size() - n;
  std::vector<std::complex<double>> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    v[i] = x[i] * hann;
  }
  // In-place radix-2 FFT.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(v[i], v[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> a = v[i + k];
        const std::complex<double> b = v[i + k + len / 2] * wk;
        v[i + k] = a + b;
        v[i + k + len / 2] = a - b;
      }
    }
  }
  size_t best = 1;
  for (size_t k = 1; k < n / 2; ++k) {
    if (std::abs(v[k]) > std::abs(v[best])) best = k;
  }
  peak.binHz = static_cast<double>(audio.sampleRate) / static_cast<double>(n);
  peak.hz = static_cast<double>(best) * peak.binHz;
  return peak;
}

inline double lastLevelDbfs(const testsupport::MonoAudio& audio, int windowMs) {
  const size_t length = static_cast<size_t>(audio.sampleRate) * windowMs / 1000;
  if (audio.samples.size() < length || length == 0) return testsupport::kSilenceDbfs;
  return testsupport::levelDbfs(audio.samples, audio.samples.size() - length, audio.samples.size());
}

// The level of what `later` added after `earlier` (two reads of one growing
// recording), over at most its last `windowMs`.
inline double levelBetween(const testsupport::MonoAudio& earlier, const testsupport::MonoAudio& later, int windowMs) {
  const size_t length = static_cast<size_t>(later.sampleRate) * windowMs / 1000;
  const size_t from = std::max(earlier.samples.size(), later.samples.size() > length ? later.samples.size() - length : 0);
  if (from >= later.samples.size()) return testsupport::kSilenceDbfs;
  return testsupport::levelDbfs(later.samples, from, later.samples.size());
}

inline constexpr int kEnvelopeFrameMs = 10;
using testsupport::EnvelopeMatch;

inline EnvelopeMatch bestEnvelopeMatch(const testsupport::MonoAudio& source, const testsupport::MonoAudio& heard,
                                       int windowMs) {
  return testsupport::bestEnvelopeMatch(source, heard, windowMs, kEnvelopeFrameMs);
}

inline EnvelopeMatch bestLoopedEnvelopeMatch(const testsupport::MonoAudio& source, const testsupport::MonoAudio& heard,
                                             int windowMs) {
  return testsupport::bestLoopedEnvelopeMatch(source, heard, windowMs, kEnvelopeFrameMs);
}

// A mono 16-bit recording of what a program's speaker played (stereo mixed).
inline testsupport::MonoAudio readPlayed(const std::filesystem::path& wav) { return testsupport::readMonoWav(wav); }

// espeak-ng speaking `words`, made 48 kHz mono by sox and padded or cut to
// `seconds`; what went wrong, or nothing.
inline std::string makeSpeech(const std::string& words, const std::filesystem::path& wav, const std::string& seconds,
                              testsupport::MonoAudio* mono) {
  const std::filesystem::path raw = wav.parent_path() / (wav.stem().string() + "-raw.wav");
  const std::filesystem::path log = wav.parent_path() / "tools.log";
  if (testsupport::runProgram({"espeak-ng", "-w", raw.string(), words}, log) != 0 ||
      testsupport::runProgram({"sox", raw.string(), "-r", "48000", "-c", "1", "-b", "16", wav.string(), "pad", "0.3",
                               seconds, "trim", "0", seconds},
                              log) != 0)
    return "espeak-ng or sox failed: " + testsupport::readFileBytes(log);
  *mono = testsupport::readMonoWav(wav);
  if (mono->sampleRate != kRate || mono->samples.empty()) return "sox wrote no 48 kHz speech";
  return {};
}

// ---- The service.

// Why the scenes cannot run here; empty when they can.
inline std::string skipReason() {
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* tool : {"espeak-ng", "sox", "gst-inspect-1.0"}) {
    if (!testsupport::programOnPath(tool)) return std::string(tool) + " is not installed";
  }
  int code = -1;
  testsupport::programOutput({"gst-inspect-1.0", "webrtcbin"}, &code);
  if (code != 0) return "GStreamer element webrtcbin is missing";
  return {};
}

// The reference RTC service with Janus, shared with the other programs' scenarios.
using JanusRtcService = testsupport::JanusRtcService;

}  // namespace sdkaudio
