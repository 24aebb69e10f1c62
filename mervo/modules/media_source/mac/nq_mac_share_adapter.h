#pragma once

// The process-wide hub of screen and window sharing. So far only what the
// window attribute readers need of it: the process that owns the shared
// window.

#include <atomic>
#include <cstdint>
#include <memory>

namespace mervo {

class NqMacShareAdapter {
 public:
  // Made on first use and kept for the life of the process.
  static std::shared_ptr<NqMacShareAdapter> sharedInstance();

  NqMacShareAdapter(const NqMacShareAdapter&) = delete;
  NqMacShareAdapter& operator=(const NqMacShareAdapter&) = delete;

  // Process id of the application that owns the shared window; 0 for a
  // display share or when not found. Read from any thread without the
  // adapter's lock.
  int32_t pid() const { return pid_.load(std::memory_order_relaxed); }
  void setPid(int32_t pid) { pid_.store(pid, std::memory_order_relaxed); }

 private:
  NqMacShareAdapter() = default;

  std::atomic<int32_t> pid_{0};
};

}  // namespace mervo
