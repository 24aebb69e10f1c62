#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/event_wrapper.h"
#include "vesmo/branch/system_wrappers/process_thread.h"

namespace vesmo {

class ProcessThreadImpl : public ProcessThread {
 public:
  static constexpr int64_t kMaxWaitMs = 100;

  // wake_up: the thread sleeps on it between rounds; module_done: a
  // deregistration waits on it for a running Process() to end.
  ProcessThreadImpl(const char* thread_name, Clock* clock, std::unique_ptr<EventWrapper> wake_up,
                    std::unique_ptr<EventWrapper> module_done);
  ~ProcessThreadImpl() override;

  void Start() override;
  void Stop() override;
  void WakeUp(Module* module) override;
  void RegisterModule(Module* module) override;
  void DeRegisterModule(Module* module) override;

 private:
  static constexpr int64_t kNotAsked = INT64_MIN;

  struct ModuleCallback {
    Module* module;
    int64_t next_callback;  // kNotAsked until the module was asked
    bool woken;             // WakeUp since the last Process()
  };

  // One round: runs what is due, then sleeps. False once stopped.
  bool Process();
  static int64_t NextCallbackTime(Module* module, int64_t now);
  ModuleCallback* Find(Module* module);

  const std::string thread_name_;
  Clock* const clock_;
  const std::unique_ptr<EventWrapper> wake_up_;
  const std::unique_ptr<EventWrapper> module_done_;

  CriticalSection lock_;  // guards everything below
  std::list<ModuleCallback> modules_;
  Module* running_ = nullptr;  // the module whose Process() runs now
  int deregistrations_waiting_ = 0;
  bool stop_ = false;
  std::unique_ptr<PlatformThread> thread_;
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace vesmo
