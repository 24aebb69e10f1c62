#pragma once

// What the PulseAudio proofs share: tones made and read by sox, a small
// normalised cross-correlation, and waiting on events with a safety bound.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <algorithm>
#include <vector>

namespace platform::audio::peer {

constexpr int kSafetyMs = 20000;  // against a hang only; nothing measures it

// A waitable record shared between a test and callbacks on other threads.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  void notify() {
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
  }
  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kSafetyMs), done);
  }
};

inline bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// A 16-bit WAV of a sine made by sox.
inline bool makeTone(const std::filesystem::path& file, int rate, int channels, double seconds, int hz,
                     double amplitude) {
  const std::string command = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                              " -b 16 '" + file.string() + "' synth " + std::to_string(seconds) + " sine " +
                              std::to_string(hz) + " vol " + std::to_string(amplitude);
  return std::system(command.c_str()) == 0;
}

// The first channel of a sound file as float samples, read by sox.
inline std::vector<float> readMono(const std::filesystem::path& file, int rate) {
  const std::filesystem::path raw = file.string() + ".f32";
  const std::string command = "sox -q '" + file.string() + "' -t f32 -r " + std::to_string(rate) + " '" +
                              raw.string() + "' remix 1";
  std::vector<float> out;
  if (std::system(command.c_str()) != 0) return out;
  std::ifstream in(raw, std::ios::binary);
  float sample;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) out.push_back(sample);
  return out;
}

// Raw interleaved float32 (as parec writes it), channel 0.
inline std::vector<float> readRawFirstChannel(const std::filesystem::path& file, int channels) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> out;
  std::vector<float> frame(channels);
  while (in.read(reinterpret_cast<char*>(frame.data()), sizeof(float) * channels)) out.push_back(frame[0]);
  return out;
}

inline size_t onset(const std::vector<float>& samples, float threshold = 0.05f) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > threshold) return i;
  return samples.size();
}

// The peak over lags in [lagFrom, lagTo] of the normalised cross-correlation
// of `window` with `reference` shifted by the lag.
inline double correlationPeak(const std::vector<float>& window, const std::vector<float>& reference, long lagFrom,
                              long lagTo) {
  double best = 0;
  double windowEnergy = 0;
  for (float x : window) windowEnergy += double(x) * x;
  for (long lag = std::max(0L, lagFrom); lag <= lagTo; ++lag) {
    if (static_cast<size_t>(lag) + window.size() > reference.size()) break;
    double dot = 0;
    double energy = 0;
    for (size_t i = 0; i < window.size(); ++i) {
      const double r = reference[lag + i];
      dot += window[i] * r;
      energy += r * r;
    }
    if (windowEnergy > 0 && energy > 0) best = std::max(best, dot / std::sqrt(windowEnergy * energy));
  }
  return best;
}

// The median over 100 ms blocks of `captured` (from `from`, `blocks` of them)
// of each block's best correlation with a pure tone `reference` over one
// period of lags. A real-time stream on a loaded machine may skip a cycle;
// that shifts the phase of what follows but leaves every other block clean.
inline double medianBlockPeak(const std::vector<float>& captured, size_t from, size_t blocks,
                              const std::vector<float>& reference, long period, size_t blockFrames = 4800) {
  std::vector<double> peaks;
  for (size_t b = 0; b < blocks && from + (b + 1) * blockFrames <= captured.size(); ++b) {
    const std::vector<float> block(captured.begin() + from + b * blockFrames,
                                   captured.begin() + from + (b + 1) * blockFrames);
    peaks.push_back(correlationPeak(block, reference, 0, period));
  }
  if (peaks.empty()) return 0;
  std::sort(peaks.begin(), peaks.end());
  return peaks[peaks.size() / 2];
}

}  // namespace platform::audio::peer
