#pragma once

#include <cstdint>
#include <string>

namespace mervo {

// Wall-clock milliseconds since the Unix epoch, passed by value. Only for
// stamps: anything that expires reads monotonicNow() (or a Clock) instead.
class Timestamp {
 public:
  static constexpr int64_t kMillisecondsPerSecond = 1000;

  constexpr Timestamp() = default;
  constexpr explicit Timestamp(int64_t milliSecondsSinceEpoch) : milliSeconds_(milliSecondsSinceEpoch) {}

  static Timestamp now();
  static constexpr Timestamp invalid() { return Timestamp(); }
  // Milliseconds of a steady clock with an arbitrary origin; never jumps.
  static int64_t monotonicNow();

  constexpr int64_t milliSecondsSinceEpoch() const { return milliSeconds_; }
  constexpr bool valid() const { return milliSeconds_ > 0; }
  // "<seconds>.<mmm>"
  std::string toString() const;
  // Local time "YYYYMMDD hh:mm:ss[.mmm]".
  std::string toFormattedString(bool showMilliseconds = true) const;

  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;

 private:
  int64_t milliSeconds_ = 0;
};

// Seconds as a double, truncated to whole milliseconds.
constexpr Timestamp addTime(Timestamp timestamp, double seconds) {
  return Timestamp(timestamp.milliSecondsSinceEpoch() +
                   static_cast<int64_t>(seconds * static_cast<double>(Timestamp::kMillisecondsPerSecond)));
}

}  // namespace mervo
