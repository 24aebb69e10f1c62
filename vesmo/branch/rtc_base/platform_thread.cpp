/*
 * Runs a function in a loop on its own thread and ends that loop through a stop flag. The flag,
 * the function and the name sit in a state object that both the owner and the running thread hold,
 * so the loop can outlive the PlatformThread. Start clears the flag before the thread exists; Stop
 * sets it and joins. A priority is remembered and applied to the native handle once there is a
 * thread.
 */
#include "vesmo/branch/rtc_base/platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace {

// Scheduling parameters of a raised priority under SCHED_FIFO.
int FifoPriority(ThreadPriority priority) {
  // With Linux's range of 1 to 99 this gives 2, 97, 98 and 99 from low to realtime. The std::max
  // calls keep that order from reversing when the range is narrow.
  const int min_prio = sched_get_priority_min(SCHED_FIFO);
  const int max_prio = sched_get_priority_max(SCHED_FIFO);
  const int low = min_prio + 1;
  const int high = std::max(max_prio - 2, low);
  switch (priority) {
    case kLowPriority:
      return low;
    case kHighPriority:
      return high;
    case kHighestPriority:
      return std::max(max_prio - 1, high);
    case kRealtimePriority:
    default:
      return max_prio;
  }
}

std::atomic<bool> g_priority_refusal_logged{false};

bool ApplyPriority(pthread_t thread, ThreadPriority priority, const std::string& name) {
  if (priority == kNormalPriority) return true;
  sched_param param{};
  param.sched_priority = FifoPriority(priority);
  // The pthread call returns its error number instead of setting errno, so err goes to strerror.
  const int err = pthread_setschedparam(thread, SCHED_FIFO, &param);
  if (err == 0) return true;
  if (!g_priority_refusal_logged.exchange(true)) {
    RTC_LOG(LS_WARNING) << "PlatformThread::SetPriority " << priority << " refused for " << name << ": "
                        << std::strerror(err) << ", running at normal priority";
  }
  return false;
}

}  // namespace

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void SetCurrentThreadName(const char* name) {
  // One zero byte more than strncpy may fill keeps a cut name terminated; Linux refuses a longer
  // name outright instead of cutting it.
  char cut[kMaxThreadNameLength + 1] = {};
  std::strncpy(cut, name, kMaxThreadNameLength);
  pthread_setname_np(pthread_self(), cut);
}

PlatformThread::PlatformThread(ThreadRunFunction func, void* obj, const char* thread_name)
    : PlatformThread([func, obj] { return func(obj); }, thread_name) {}

PlatformThread::PlatformThread(std::function<bool()> run, const char* thread_name)
    : state_(std::make_shared<State>()) {
  state_->run = std::move(run);
  state_->name = thread_name ? thread_name : "";
}

PlatformThread::~PlatformThread() {
  Stop();
  // Destroyed from its own run function: nothing can join the thread any
  // more; it ends after the current call, holding its state until then.
  if (thread_.joinable()) thread_.detach();
}

void PlatformThread::Start() {
  if (!RTC_CHECK(!thread_.joinable())) return;
  state_->stop.store(false);
  thread_ = std::thread([state = state_] { Run(*state); });
  if (priority_ != kNormalPriority) ApplyPriority(thread_.native_handle(), priority_, state_->name);
}

void PlatformThread::Stop() {
  if (!thread_.joinable()) return;
  // Set before the self-join check, so a thread that stops itself still leaves its loop after the
  // current call.
  state_->stop.store(true);
  if (!RTC_CHECK(thread_.get_id() != std::this_thread::get_id())) return;
  thread_.join();
}

bool PlatformThread::SetPriority(ThreadPriority priority) {
  priority_ = priority;
  if (!thread_.joinable()) return true;
  return ApplyPriority(thread_.native_handle(), priority, state_->name);
}

void PlatformThread::Run(State& state) {
  SetCurrentThreadName(state.name.c_str());
  // At least one call per Start, however soon Stop follows.
  while (state.run() && !state.stop.load()) {
  }
}

}  // namespace vesmo
