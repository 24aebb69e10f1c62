#pragma once

#include <atomic>
#include <cstdint>

namespace vesmo {

// Time source of every engine class, injected so tests run on a
// SimulatedClock. Milliseconds and microseconds count on a monotonic base;
// NTP time is seconds since 1900 with a 32-bit binary fraction.
class Clock {
 public:
  // Seconds from 1900-01-01 (NTP epoch) to 1970-01-01 (Unix epoch).
  static constexpr uint32_t kNtpJan1970 = 2208988800u;
  // One second in NTP fraction units.
  static constexpr double kMagicNtpFractionalUnit = 4.294967296e9;

  virtual ~Clock() = default;

  virtual int64_t TimeInMilliseconds() const = 0;
  virtual int64_t TimeInMicroseconds() const = 0;
  virtual void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const = 0;
  virtual int64_t CurrentNtpInMilliseconds() const = 0;

  // Milliseconds since the NTP epoch, rounded.
  static int64_t NtpToMs(uint32_t seconds, uint32_t fractions);

  // The process-wide real clock (never destroyed).
  static Clock* GetRealTimeClock();
};

// A clock that moves only when told. Its NTP time is its own time read as
// time since the Unix epoch. Safe to read from any thread while one
// advances it.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}

  int64_t TimeInMilliseconds() const override;
  int64_t TimeInMicroseconds() const override;
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const override;
  int64_t CurrentNtpInMilliseconds() const override;

  void AdvanceTimeMilliseconds(int64_t milliseconds);
  void AdvanceTimeMicroseconds(int64_t microseconds);

 private:
  std::atomic<int64_t> time_us_;
};

}  // namespace vesmo
