#pragma once

#include <string>

namespace platform::dispatch::detail {

// Internal: which queue's block runs on this thread. `identity` tells queues
// apart (sync from a queue's own thread), `label` answers currentQueueLabel().
struct QueueMark {
  const void* identity = nullptr;
  const std::string* label = nullptr;
};

QueueMark currentQueueMark();

// Marks the thread for the duration of one block; nests.
class CurrentQueueScope {
 public:
  CurrentQueueScope(const void* identity, const std::string* label);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  QueueMark saved_;
};

}  // namespace platform::dispatch::detail
