#include "vesmo/branch/system_wrappers/process_thread_impl.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "vesmo/branch/rtc_base/checks.h"

namespace vesmo {

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return std::make_unique<ProcessThreadImpl>(thread_name, Clock::GetRealTimeClock(), EventWrapper::Create(),
                                             EventWrapper::Create());
}

ProcessThreadImpl::ProcessThreadImpl(const char* thread_name, Clock* clock, std::unique_ptr<EventWrapper> wake_up,
                                     std::unique_ptr<EventWrapper> module_done)
    : thread_name_(thread_name ? thread_name : ""),
      clock_(clock),
      wake_up_(std::move(wake_up)),
      module_done_(std::move(module_done)) {}

ProcessThreadImpl::~ProcessThreadImpl() { Stop(); }

void ProcessThreadImpl::Start() {
  if (!RTC_CHECK(!thread_)) return;
  std::vector<Module*> attached;
  {
    CritScope lock(&lock_);
    stop_ = false;
    for (const ModuleCallback& m : modules_) attached.push_back(m.module);
  }
  for (Module* module : attached) module->ProcessThreadAttached(this);
  thread_ = std::make_unique<PlatformThread>([this] { return Process(); }, thread_name_.c_str());
  thread_->Start();
}

void ProcessThreadImpl::Stop() {
  if (!thread_) return;
  // From inside a Process() the thread would have to join itself.
  if (!RTC_CHECK(thread_id_.load() != std::this_thread::get_id())) return;
  {
    CritScope lock(&lock_);
    stop_ = true;
  }
  wake_up_->Set();
  thread_->Stop();
  thread_.reset();
  // Thread ids are reused once a thread has ended.
  thread_id_.store(std::thread::id());
  std::vector<Module*> detached;
  {
    CritScope lock(&lock_);
    stop_ = false;
    for (const ModuleCallback& m : modules_) detached.push_back(m.module);
  }
  for (Module* module : detached) module->ProcessThreadAttached(nullptr);
}

void ProcessThreadImpl::WakeUp(Module* module) {
  {
    CritScope lock(&lock_);
    if (ModuleCallback* m = Find(module)) m->woken = true;
  }
  wake_up_->Set();
}

void ProcessThreadImpl::RegisterModule(Module* module) {
  {
    CritScope lock(&lock_);
    if (!RTC_CHECK(Find(module) == nullptr)) return;
  }
  if (thread_) module->ProcessThreadAttached(this);
  {
    CritScope lock(&lock_);
    modules_.push_back({module, kNotAsked, false});
  }
  // The thread may sleep longer than the new module allows.
  wake_up_->Set();
}

void ProcessThreadImpl::DeRegisterModule(Module* module) {
  {
    CritScope lock(&lock_);
    const auto it = std::find_if(modules_.begin(), modules_.end(),
                                 [module](const ModuleCallback& m) { return m.module == module; });
    if (it == modules_.end()) return;
    modules_.erase(it);
    if (running_ == module && thread_id_.load() != std::this_thread::get_id()) {
      ++deregistrations_waiting_;
      while (running_ == module) {
        lock_.Leave();
        module_done_->Wait(kEventInfinite);
        lock_.Enter();
      }
      // Pass the signal on to another waiting deregistration.
      if (--deregistrations_waiting_ > 0) module_done_->Set();
    }
  }
  if (thread_) module->ProcessThreadAttached(nullptr);
}

ProcessThreadImpl::ModuleCallback* ProcessThreadImpl::Find(Module* module) {
  for (ModuleCallback& m : modules_) {
    if (m.module == module) return &m;
  }
  return nullptr;
}

int64_t ProcessThreadImpl::NextCallbackTime(Module* module, int64_t now) {
  const int64_t interval = std::max<int64_t>(module->TimeUntilNextProcess(), 0);
  // Modules with nothing to do answer with the largest interval.
  if (interval > std::numeric_limits<int64_t>::max() - now) return std::numeric_limits<int64_t>::max();
  return now + interval;
}

bool ProcessThreadImpl::Process() {
  thread_id_.store(std::this_thread::get_id());
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t next_checkpoint = now + kMaxWaitMs;

  std::vector<Module*> round;
  {
    CritScope lock(&lock_);
    if (stop_) return false;
    for (const ModuleCallback& m : modules_) round.push_back(m.module);
  }
  // Module code runs without the lock, so a module may register, wake up or
  // deregister from inside its calls and hold its own locks while doing so.
  for (Module* module : round) {
    int64_t next;
    bool woken;
    {
      CritScope lock(&lock_);
      if (stop_) return false;
      ModuleCallback* m = Find(module);
      if (!m) continue;
      running_ = module;
      next = m->next_callback;
      woken = m->woken;
      m->woken = false;
    }
    if (next == kNotAsked) next = NextCallbackTime(module, now);
    if (woken || next <= now) {
      module->Process();
      next = NextCallbackTime(module, clock_->TimeInMilliseconds());
    }
    CritScope lock(&lock_);
    running_ = nullptr;
    if (deregistrations_waiting_ > 0) module_done_->Set();
    if (ModuleCallback* m = Find(module)) {
      m->next_callback = next;
      next_checkpoint = std::min(next_checkpoint, m->woken ? now : next);
    }
  }

  const int64_t time_to_wait = next_checkpoint - clock_->TimeInMilliseconds();
  if (time_to_wait > 0) wake_up_->Wait(static_cast<unsigned long>(std::min(time_to_wait, kMaxWaitMs)));
  return true;
}

}  // namespace vesmo
