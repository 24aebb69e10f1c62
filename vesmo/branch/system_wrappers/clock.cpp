#include "vesmo/branch/system_wrappers/clock.h"

#include <chrono>

namespace vesmo {
namespace {

// NTP seconds and fraction of a time in microseconds since the Unix epoch.
void MicrosToNtp(int64_t us, uint32_t& seconds, uint32_t& fractions) {
  int64_t secs = us / 1000000;
  int64_t rest = us % 1000000;
  if (rest < 0) {
    rest += 1000000;
    --secs;
  }
  seconds = static_cast<uint32_t>(secs + Clock::kNtpJan1970);
  fractions = static_cast<uint32_t>((static_cast<uint64_t>(rest) << 32) / 1000000);
}

class RealTimeClock : public Clock {
 public:
  int64_t TimeInMilliseconds() const override { return TimeInMicroseconds() / 1000; }

  int64_t TimeInMicroseconds() const override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }

  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const override {
    MicrosToNtp(WallMicros(), seconds, fractions);
  }

  int64_t CurrentNtpInMilliseconds() const override {
    return WallMicros() / 1000 + int64_t{1000} * kNtpJan1970;
  }

 private:
  static int64_t WallMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

int64_t Clock::NtpToMs(uint32_t seconds, uint32_t fractions) {
  const double ms_of_fraction = 1000.0 * static_cast<double>(fractions) / kMagicNtpFractionalUnit;
  return static_cast<int64_t>(seconds) * 1000 + static_cast<int64_t>(ms_of_fraction + 0.5);
}

Clock* Clock::GetRealTimeClock() {
  static Clock* clock = new RealTimeClock;
  return clock;
}

int64_t SimulatedClock::TimeInMilliseconds() const { return time_us_.load() / 1000; }

int64_t SimulatedClock::TimeInMicroseconds() const { return time_us_.load(); }

void SimulatedClock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) const {
  MicrosToNtp(time_us_.load(), seconds, fractions);
}

int64_t SimulatedClock::CurrentNtpInMilliseconds() const {
  return TimeInMilliseconds() + int64_t{1000} * kNtpJan1970;
}

void SimulatedClock::AdvanceTimeMilliseconds(int64_t milliseconds) { time_us_.fetch_add(milliseconds * 1000); }

void SimulatedClock::AdvanceTimeMicroseconds(int64_t microseconds) { time_us_.fetch_add(microseconds); }

}  // namespace vesmo
