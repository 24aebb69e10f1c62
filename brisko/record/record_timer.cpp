/*
 * Runs each timer's handler on a thread of its own at absolute deadlines, with time read through a
 * clock that is either the steady one or one moved by hand. The constructor fills a shared state,
 * registers it with the clock and starts Run, which waits for the deadline, runs the handler
 * unlocked, then counts the tick and moves the deadline on. Cancelling, moving the manual clock
 * and waiting in Advance all meet Run through that state's mutex and condition variable. The state
 * refers to its clock by plain pointer, so the clock must outlive the timer.
 */
#include "brisko/record/record_timer.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace brisko {

namespace {

class SteadyClock : public RecordClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  void WaitUntil(RecordTimerState& timer, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    timer.cv.wait_until(lock, deadline);
  }
};

}  // namespace

// Nothing to register by default: a clock that follows real time needs no list of timers to wake.
void RecordClock::Attach(const std::shared_ptr<RecordTimerState>& /*timer*/) {}
void RecordClock::Detach(const RecordTimerState* /*timer*/) {}

RecordClock& SteadyRecordClock() {
  static SteadyClock clock;
  return clock;
}

// ---- ManualRecordClock ----

// Far from zero, so a time stamp taken from it is never mistaken for unset.
ManualRecordClock::ManualRecordClock()
    : now_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(1)).count()) {}

RecordClock::TimePoint ManualRecordClock::Now() const {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(now_ns_.load())));
}

void ManualRecordClock::SleepFor(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

// The deadline is in manual time, so a timed wait would wrongly measure it against the real clock.
void ManualRecordClock::WaitUntil(RecordTimerState& timer, std::unique_lock<std::mutex>& lock, TimePoint /*deadline*/) {
  // Only Move and Advance make time pass; both notify.
  timer.cv.wait(lock);
}

void ManualRecordClock::Attach(const std::shared_ptr<RecordTimerState>& timer) {
  std::lock_guard<std::mutex> lock(timers_mutex_);
  // Kept as a weak pointer, so the clock does not prolong a state's life.
  timers_.push_back(timer);
}

void ManualRecordClock::Detach(const RecordTimerState* timer) {
  std::lock_guard<std::mutex> lock(timers_mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [timer](const std::weak_ptr<RecordTimerState>& w) {
                                 std::shared_ptr<RecordTimerState> s = w.lock();
                                 return s == nullptr || s.get() == timer;
                               }),
                timers_.end());
}

// Hands out owning copies so callers can lock or wait on a timer without holding timers_mutex_,
// which Detach needs when a timer is destroyed meanwhile.
std::vector<std::shared_ptr<RecordTimerState>> ManualRecordClock::Timers() {
  std::vector<std::shared_ptr<RecordTimerState>> out;
  std::lock_guard<std::mutex> lock(timers_mutex_);
  for (const std::weak_ptr<RecordTimerState>& w : timers_) {
    if (std::shared_ptr<RecordTimerState> s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

void ManualRecordClock::Wake(RecordTimerState& timer) {
  // Taken, so a timer between its time check and its wait cannot miss it.
  std::lock_guard<std::mutex> lock(timer.mutex);
  timer.cv.notify_all();
}

void ManualRecordClock::Move(std::chrono::nanoseconds step) {
  // Time moves before the wake; the other way round a timer could wake, see the old time and sleep
  // on. A handler may call this, since Run holds no lock while it runs.
  now_ns_.fetch_add(step.count());
  for (const std::shared_ptr<RecordTimerState>& timer : Timers()) Wake(*timer);
}

// Each tick's notify in Run rechecks the wait. With a 20 ms period and the next deadline at 20, a
// step to 60 runs three ticks and ends once next is 80. Called from a handler it would wait for
// in_handler to clear, which needs that handler to return.
void ManualRecordClock::Advance(std::chrono::nanoseconds step) {
  Move(step);
  for (const std::shared_ptr<RecordTimerState>& timer : Timers()) {
    std::unique_lock<std::mutex> lock(timer->mutex);
    // Now() is read again on every check: a handler may move time itself.
    timer->cv.wait(lock, [&] { return timer->cancelled || timer->exited || (!timer->in_handler && timer->next > Now()); });
  }
}

// ---- RecordTimer ----

RecordTimer::RecordTimer(std::string name, std::chrono::nanoseconds period, Handler handler, RecordClock* clock)
    : state_(std::make_shared<RecordTimerState>()) {
  state_->handler = std::move(handler);
  state_->clock = clock != nullptr ? clock : &SteadyRecordClock();
  state_->period = period;
  state_->next = state_->clock->Now();
  state_->clock->Attach(state_);
  // Started last, because Run reads the fields above from its first check.
  thread_ = std::thread(&RecordTimer::Run, state_, std::move(name));
}

RecordTimer::~RecordTimer() {
  cancel();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself. Run keeps its own reference to the state, handler included,
      // and sees cancelled before it would use the clock again.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  state_->clock->Detach(state_.get());
}

void RecordTimer::cancel() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->cancelled = true;
  state_->cv.notify_all();
}

bool RecordTimer::testCancel() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Both flags change under this mutex, so true means no handler is running and none will start.
  return state_->cancelled && !state_->in_handler;
}

uint64_t RecordTimer::ticks() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ticks;
}

void RecordTimer::Run(std::shared_ptr<RecordTimerState> state, std::string name) {
  // Linux refuses thread names longer than 15 characters, so a long one is cut instead of lost.
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
  // Refused without the privilege; the timer then runs at normal priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kRaisedNice);

  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->cancelled) {
    // A deadline equal to now is due. After a wait the loop starts over, so cancellation and
    // spurious wakeups are both covered.
    if (state->clock->Now() < state->next) {
      state->clock->WaitUntil(*state, lock, state->next);
      continue;
    }
    // Set before the lock is released, so neither testCancel nor Advance can take the timer for
    // idle while the handler runs.
    state->in_handler = true;
    lock.unlock();
    state->handler();
    lock.lock();
    state->in_handler = false;
    ++state->ticks;
    // The next deadline follows the last one, not the end of this run.
    state->next += state->period;
    state->cv.notify_all();
  }
  state->exited = true;
  state->cv.notify_all();
}

}  // namespace brisko
