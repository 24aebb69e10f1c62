#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vesmo {

// The kernel's id of the calling thread (what `top -H` and the log lines show).
pid_t CurrentThreadId();

// Names the calling thread; Linux keeps the first 15 characters.
void SetCurrentThreadName(const char* name);

// Kept by Linux for a thread name, without the terminating zero.
constexpr size_t kMaxThreadNameLength = 15;

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

// Returns true to be called again, false to end the thread.
using ThreadRunFunction = bool (*)(void*);

// A named thread that calls its run function over and over (at least once)
// until the function returns false or Stop() is called. Start and Stop come from the
// owning thread; Stop joins, so the run function must return in time (owners
// wake it up first). A thread cannot join itself: Stop from the run function
// is a failed check, and the thread ends after the current call; so does
// destroying the object there.
class PlatformThread {
 public:
  PlatformThread(ThreadRunFunction func, void* obj, const char* thread_name);
  PlatformThread(std::function<bool()> run, const char* thread_name);
  ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // The full name as given; the thread itself carries its first 15 characters.
  const std::string& name() const { return state_->name; }

  void Start();
  bool IsRunning() const { return thread_.joinable(); }
  void Stop();

  // Best effort: raised priorities need a real-time policy, which an
  // unprivileged process is refused; then the thread runs on at normal
  // priority and the refusal is logged once per process. Before Start the
  // priority is kept and applied when the thread starts. False when refused.
  bool SetPriority(ThreadPriority priority);

 private:
  // Shared with the running thread, so a thread whose object is destroyed
  // from its own run function still finds what it runs on.
  struct State {
    std::function<bool()> run;
    std::string name;
    std::atomic<bool> stop{false};
  };
  static void Run(State& state);

  const std::shared_ptr<State> state_;
  std::thread thread_;
  ThreadPriority priority_ = kNormalPriority;
};

}  // namespace vesmo
