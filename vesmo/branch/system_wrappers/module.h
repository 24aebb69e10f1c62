#pragma once

#include <cstdint>

namespace vesmo {

class ProcessThread;

// Periodic work driven by a ProcessThread.
class Module {
 public:
  // Milliseconds until Process() is due; 0 or less: due now.
  virtual int64_t TimeUntilNextProcess() = 0;
  // The periodic work, on the process thread.
  virtual void Process() = 0;
  // The thread that will call Process(), or null when detached (Stop or
  // deregistration). Called on the thread that registers, starts or stops.
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

 protected:
  virtual ~Module() = default;
};

}  // namespace vesmo
