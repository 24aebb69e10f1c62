/*
 * Gives the system time in milliseconds unless a replacement function is stored, in which case
 * that function's result is returned unchanged.
 */
#include "app/core/wall_clock.h"

#include "app/core/guarded.h"

#include <chrono>

namespace {
Guarded<std::function<int64_t()>>& override() {
  static Guarded<std::function<int64_t()>> fn;
  return fn;
}
}  // namespace

int64_t wallClockNowMs() {
  if (auto fn = override().get()) return fn();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void setWallClockForTesting(std::function<int64_t()> now) { override().set(std::move(now)); }
