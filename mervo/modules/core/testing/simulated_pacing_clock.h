#pragma once

// Test support: a pacing clock whose time moves only by the sleeps of the
// thread it paces, so paced pushers run as fast as the machine lets them.

#include "mervo/modules/media_consumer/mix_music_consumer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace mervo::testing {

class SimulatedPacingClock : public MixPacingClock {
 public:
  static constexpr int64_t kStartUs = 5'000'000;

  std::chrono::microseconds now() override { return std::chrono::microseconds(now_.load()); }
  void sleepFor(std::chrono::microseconds duration) override {
    now_.fetch_add(duration.count());
    std::this_thread::yield();
  }

 private:
  std::atomic<int64_t> now_{kStartUs};
};

}  // namespace mervo::testing
