#pragma once

#include "platform/dispatch/clock.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

// A dispatch queue: blocks submitted from any thread run on it in the order
// its kind promises. Queues are shared: a queue lives while anyone (a caller,
// a delayed block, a timer targeting it) holds it.
class Queue : public std::enable_shared_from_this<Queue> {
 public:
  using Block = std::function<void()>;

  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Submits and returns at once; never runs the block on the caller.
  virtual void async(Block block) = 0;
  // Runs the block on the queue and waits for it. Calling it on a serial
  // queue (or the main queue) from that queue's own thread runs the block
  // inline instead of deadlocking.
  virtual void sync(Block block) = 0;
  // On a concurrent queue the block waits for the blocks before it, runs
  // alone, and the blocks after it wait for it. Elsewhere: async / sync.
  virtual void barrierAsync(Block block) = 0;
  virtual void barrierSync(Block block) = 0;

  // Submits the block asynchronously once `delay` has passed on the
  // installed clock. The queue is kept alive until then.
  void after(Duration delay, Block block);

  const std::string& label() const { return label_; }

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}

 private:
  const std::string label_;
};

// FIFO, one block at a time, on a thread of its own (started with the first
// block). When the last reference goes, blocks still pending are finished on
// that thread, which then ends; the destructor does not wait for them.
std::shared_ptr<Queue> createSerialQueue(std::string label);

// Concurrent, on the shared worker pool, with barriers. Pending blocks are
// finished even if the last reference goes first. sync() and barrierSync()
// run the block on the calling thread once its turn comes; calling them from
// a block of the same queue while a barrier is pending deadlocks.
std::shared_ptr<Queue> createConcurrentQueue(std::string label);

// The process-wide default-priority concurrent queue. As a shared pool it
// takes no barriers: barrierAsync/barrierSync act as async/sync there.
std::shared_ptr<Queue> globalQueue();

// Label of the queue whose block is running on this thread; on the main
// thread outside any block, the main queue's. Empty elsewhere.
std::string currentQueueLabel();

}  // namespace platform::dispatch
