#pragma once

#include <memory>

#include "vesmo/branch/system_wrappers/module.h"

namespace vesmo {

// One thread that runs the Process() of its registered modules when each is
// due, sleeping until the earliest due time (at most 100 ms at a time).
class ProcessThread {
 public:
  // On the real clock, with real events; not started.
  static std::unique_ptr<ProcessThread> Create(const char* thread_name);

  virtual ~ProcessThread() = default;

  virtual void Start() = 0;
  // Joins the thread; registered modules stay registered. Not from inside a
  // Process(): that is a failed check and changes nothing.
  virtual void Stop() = 0;
  // Runs the module's Process() at once (from any thread, also from inside a
  // Process()).
  virtual void WakeUp(Module* module) = 0;
  virtual void RegisterModule(Module* module) = 0;
  // Returns only when no Process() of the module runs any more (waits for a
  // running one, except when called from inside that Process()).
  virtual void DeRegisterModule(Module* module) = 0;
};

}  // namespace vesmo
