#pragma once

// The level meter of the player and recorder stand-ins: the average power of
// channel 0 in dBFS (-160 silence .. 0 full scale) over the samples seen
// since the previous update. The I/O thread feeds samples, the reader's
// thread calls update() and averagePower(); a short lock keeps them apart.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform::audio {

class PowerMeter {
 public:
  static constexpr float kMinDb = -160.0f;
  static constexpr float kMaxDb = 0.0f;

  PowerMeter() = default;
  PowerMeter(const PowerMeter&) = delete;
  PowerMeter& operator=(const PowerMeter&) = delete;

  // Interleaved float samples, full scale +-1.0; only channel 0 counts.
  void feed(const float* interleaved, std::size_t frames, std::size_t channels) {
    if (interleaved == nullptr || channels == 0 || frames == 0) return;
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double s = interleaved[i * channels];
      sum += s * s;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sumSquares_ += sum;
    count_ += frames;
  }

  // Interleaved signed 16-bit samples, full scale 32768.
  void feed(const std::int16_t* interleaved, std::size_t frames, std::size_t channels) {
    if (interleaved == nullptr || channels == 0 || frames == 0) return;
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double s = interleaved[i * channels] / 32768.0;
      sum += s * s;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sumSquares_ += sum;
    count_ += frames;
  }

  // Closes the current window: the power of what was fed since the last
  // update becomes averagePower(); no samples in the window reads as silence.
  void update() {
    std::lock_guard<std::mutex> lock(mutex_);
    average_ = toDb(count_ == 0 ? 0.0 : sumSquares_ / static_cast<double>(count_));
    sumSquares_ = 0.0;
    count_ = 0;
  }

  // Frames fed since the last update.
  std::size_t pendingFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  // dBFS of the window closed by the last update(); -160 before any.
  float averagePower() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return average_;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    sumSquares_ = 0.0;
    count_ = 0;
    average_ = kMinDb;
  }

  // Mean square (full scale 1.0) to dBFS, clamped to -160..0.
  static float toDb(double meanSquare) {
    if (!(meanSquare > 0.0)) return kMinDb;
    const double db = 10.0 * std::log10(meanSquare);
    return static_cast<float>(std::clamp(db, static_cast<double>(kMinDb), static_cast<double>(kMaxDb)));
  }

 private:
  mutable std::mutex mutex_;
  double sumSquares_ = 0.0;
  std::size_t count_ = 0;
  float average_ = kMinDb;
};

}  // namespace platform::audio
