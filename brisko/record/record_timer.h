// The recorder's timers: one thread per timer running a handler at fixed
// absolute deadlines, the first at once. Every deadline gets exactly one
// run, so a late handler is followed at once by the ticks it missed instead
// of being merged with them: the audio track depends on one 20 ms slice per
// 20 ms of recording. The clock is injectable, so a test steps the timers
// tick by tick.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisko {

struct RecordTimerState;

class RecordClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~RecordClock() = default;

  virtual TimePoint Now() const = 0;
  // The recorder's short polls at stop.
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
  // A timer's wait for its next deadline, with the timer's lock held: ends
  // at the deadline, on a notify of the timer's condition, or spuriously.
  virtual void WaitUntil(RecordTimerState& timer, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
  // Timers register while they live.
  virtual void Attach(const std::shared_ptr<RecordTimerState>& timer);
  virtual void Detach(const RecordTimerState* timer);
};

// The steady clock of the process.
RecordClock& SteadyRecordClock();

// Time that moves only when a test moves it.
class ManualRecordClock : public RecordClock {
 public:
  ManualRecordClock();

  TimePoint Now() const override;
  // A real pause of the caller; the clock stays.
  void SleepFor(std::chrono::nanoseconds duration) override;
  void WaitUntil(RecordTimerState& timer, std::unique_lock<std::mutex>& lock, TimePoint deadline) override;
  void Attach(const std::shared_ptr<RecordTimerState>& timer) override;
  void Detach(const RecordTimerState* timer) override;

  // Moves time on and returns once every timer of this clock has run all
  // the ticks due by then and waits (or is cancelled). Not from a handler.
  void Advance(std::chrono::nanoseconds step);
  // Advance(0): the ticks due now have run (a new timer's first one).
  void Settle() { Advance(std::chrono::nanoseconds(0)); }
  // Moves time on without waiting: a handler that takes this long.
  void Move(std::chrono::nanoseconds step);

  ManualRecordClock(const ManualRecordClock&) = delete;
  ManualRecordClock& operator=(const ManualRecordClock&) = delete;

 private:
  std::vector<std::shared_ptr<RecordTimerState>> Timers();
  static void Wake(RecordTimerState& timer);

  std::atomic<int64_t> now_ns_;
  std::mutex timers_mutex_;
  std::vector<std::weak_ptr<RecordTimerState>> timers_;
};

// What a timer's thread shares with the timer and its clock; it outlives
// the timer when the thread is left to end by itself.
struct RecordTimerState {
  std::mutex mutex;
  std::condition_variable cv;
  std::function<void()> handler;
  RecordClock* clock = nullptr;
  std::chrono::nanoseconds period{0};
  RecordClock::TimePoint next{};
  uint64_t ticks = 0;
  bool in_handler = false;
  bool cancelled = false;
  bool exited = false;
};

class RecordTimer {
 public:
  using Handler = std::function<void()>;

  // Where the system allows it the thread runs at a raised priority.
  static constexpr int kRaisedNice = -10;

  // Starts the thread; the first tick is due at once. A null clock is the
  // steady one. name (15 characters at most) names the thread.
  RecordTimer(std::string name, std::chrono::nanoseconds period, Handler handler, RecordClock* clock = nullptr);
  // Cancels and waits for the thread, so a running handler finishes first;
  // on the timer's own thread the thread is left to end by itself.
  ~RecordTimer();

  // No handler starts after this; a running one goes on to its end.
  void cancel();
  // Cancelled and no handler running.
  bool testCancel() const;
  // Handler runs so far.
  uint64_t ticks() const;

  RecordTimer(const RecordTimer&) = delete;
  RecordTimer& operator=(const RecordTimer&) = delete;

 private:
  static void Run(std::shared_ptr<RecordTimerState> state, std::string name);

  std::shared_ptr<RecordTimerState> state_;
  std::thread thread_;
};

}  // namespace brisko
