// What the screen-content classifier costs per examined frame of a shared
// screen, against a plain memcpy of the frame's length: the classifier keeps
// each examined frame as its reference, so the copy is the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vesmo/tmr/text_movie_detect_impl.h"

namespace {

constexpr int kExaminedFrames = 200;
constexpr int kRounds = 5;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Two screen-like luma planes: text-like rows of detail over a flat
// background, the second scrolled by 8 rows (moving), or the same twice
// (still).
std::vector<std::vector<uint8_t>> ScreenPlanes(int width, int height, bool moving) {
  std::vector<std::vector<uint8_t>> planes(2, std::vector<uint8_t>(static_cast<size_t>(width) * height, 235));
  for (int p = 0; p < 2; ++p) {
    const int scroll = moving ? p * 8 : 0;
    for (int y = 0; y < height; ++y) {
      if ((y / 4) % 5 == 4) continue;  // line spacing
      for (int x = 0; x < width; ++x) {
        if (((x * 31 + (y + scroll) * 17) >> 3) % 3 == 0) planes[p][static_cast<size_t>(y) * width + x] = 16;
      }
    }
  }
  return planes;
}

// Seconds per examined frame: every second Detect call is the one the
// classifier skips, so both calls of a pair are counted as one frame.
double DetectSeconds(const std::vector<std::vector<uint8_t>>& planes, int width, int height) {
  tmr::TextMovieDetectImpl detector;
  const auto start = std::chrono::steady_clock::now();
  int mode = 0;
  for (int i = 0; i < kExaminedFrames; ++i) {
    const auto& plane = planes[i % 2];
    const tmr::Frame frame{plane.data(), static_cast<int32_t>(plane.size()), width, height, 0};
    mode += detector.Detect(frame);
    mode += detector.Detect(frame);
  }
  const double seconds = Seconds(start);
  benchmark::DoNotOptimize(mode);
  return seconds / kExaminedFrames;
}

double MemcpySeconds(const std::vector<std::vector<uint8_t>>& planes) {
  std::vector<uint8_t> reference(planes[0].size());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kExaminedFrames; ++i) {
    const auto& plane = planes[i % 2];
    std::memcpy(reference.data(), plane.data(), plane.size());
    benchmark::ClobberMemory();
  }
  const double seconds = Seconds(start);
  benchmark::DoNotOptimize(reference.data());
  return seconds / kExaminedFrames;
}

void BM_DetectOverMemcpy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool moving = state.range(2) != 0;
  const auto planes = ScreenPlanes(width, height, moving);
  // The best of a few alternating rounds per side, against load from
  // elsewhere on the machine.
  double detect = 1e9;
  double copy = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      detect = std::min(detect, DetectSeconds(planes, width, height));
      copy = std::min(copy, MemcpySeconds(planes));
    }
  }
  const double ratio = copy > 0 ? detect / copy : 0;
  state.counters["detect_us"] = detect * 1e6;
  state.counters["memcpy_us"] = copy * 1e6;
  state.counters["ratio"] = ratio;
  std::printf(
      "Detect %dx%d luma (%s) %.1f us per examined frame, memcpy of %d bytes %.1f us, ratio %.3f (target <= 1.5)\n",
      width, height, moving ? "moving" : "still", detect * 1e6, width * height, copy * 1e6, ratio);
}
BENCHMARK(BM_DetectOverMemcpy)
    ->ArgNames({"width", "height", "moving"})
    ->Args({1920, 1080, 1})
    ->Args({2880, 1800, 1})
    ->Args({1920, 1080, 0})
    ->Args({2880, 1800, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
