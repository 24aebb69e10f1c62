/*
 * Runs ordinary blocks side by side and gives a barrier block the queue to itself. Each item is
 * appended under mutex_, and pumpLocked() releases from the front whatever may start; async blocks
 * go to the worker pool, while a sync caller is signalled and runs its block on its own thread.
 * Every item ends in finished(), which frees its place and pumps again, so the queue needs no
 * thread of its own.
 */
#include "platform/dispatch/current_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_wait.h"
#include "platform/dispatch/worker_pool.h"

#include <deque>
#include <mutex>
#include <vector>

namespace platform::dispatch {

namespace {

constexpr char kGlobalQueueLabel[] = "global.default";

class ConcurrentQueue final : public Queue {
 public:
  ConcurrentQueue(std::string label, bool honoursBarriers)
      : Queue(std::move(label)), honoursBarriers_(honoursBarriers) {}

  void async(Block block) override { enqueue(std::move(block), /*barrier=*/false); }
  // When honoursBarriers_ is false, as for the global queue, a barrier is queued as an ordinary
  // item.
  void barrierAsync(Block block) override { enqueue(std::move(block), honoursBarriers_); }
  void sync(Block block) override { runOnCaller(std::move(block), /*barrier=*/false); }
  void barrierSync(Block block) override { runOnCaller(std::move(block), honoursBarriers_); }

 private:
  struct Item {
    Block block;
    bool barrier = false;
    // Set for sync items: the caller runs the block once released.
    detail::SyncWait* release = nullptr;
  };

  void enqueue(Block block, bool barrier) {
    std::vector<Block> start;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(Item{std::move(block), barrier, nullptr});
      pumpLocked(start);
    }
    // Submitted after the mutex is released, so a pool thread that starts a block at once can
    // reach finished() without waiting for this caller.
    submit(std::move(start));
  }

  void runOnCaller(Block block, bool barrier) {
    // The queued item points to this stack object, so the function must not return before the
    // signal has come.
    detail::SyncWait release;
    std::vector<Block> start;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(Item{nullptr, barrier, &release});
      pumpLocked(start);
    }
    submit(std::move(start));
    // If the item's turn came at once, pumpLocked() above has already given the signal.
    release.wait();
    {
      detail::CurrentQueueScope mark(this, &label());
      block();
    }
    // The item holds its place until here, so a barrier queued behind it cannot start while the
    // caller is still running the block.
    finished(barrier);
  }

  // Starts every item whose turn has come: ordinary items while no barrier
  // runs, a barrier once nothing else runs, nothing behind a barrier.
  void pumpLocked(std::vector<Block>& start) {
    while (!items_.empty() && !barrierRunning_) {
      Item& front = items_.front();
      if (front.barrier) {
        // With two ordinary items running, the barrier stays at the front and holds back
        // everything behind it. The second finished() brings running_ to 0 and pumps again, and
        // the barrier starts.
        if (running_ > 0) return;
        barrierRunning_ = true;
      } else {
        ++running_;
      }
      if (front.release) {
        front.release->signal();
      } else {
        start.push_back(wrap(std::move(front.block), front.barrier));
      }
      // Popped last because front refers into the deque.
      items_.pop_front();
    }
  }

  Block wrap(Block block, bool barrier) {
    // The running block keeps the queue alive, so items behind it still start.
    auto self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this());
    return [self, block = std::move(block), barrier]() mutable {
      {
        detail::CurrentQueueScope mark(self.get(), &self->label());
        block();
        // Destroys the block's captures while the thread is still marked and before finished(), so
        // their destructors also run ahead of anything a barrier holds back.
        block = nullptr;
      }
      self->finished(barrier);
    };
  }

  void finished(bool barrier) {
    std::vector<Block> start;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (barrier) {
        barrierRunning_ = false;
      } else {
        --running_;
      }
      pumpLocked(start);
    }
    submit(std::move(start));
  }

  static void submit(std::vector<Block> start) {
    for (auto& block : start) detail::WorkerPool::instance().submit(std::move(block));
  }

  const bool honoursBarriers_;
  std::mutex mutex_;
  std::deque<Item> items_;
  // Ordinary items that have been released and not yet finished, sync callers included.
  size_t running_ = 0;
  bool barrierRunning_ = false;
};

}  // namespace

std::shared_ptr<Queue> createConcurrentQueue(std::string label) {
  return std::make_shared<ConcurrentQueue>(std::move(label), /*honoursBarriers=*/true);
}

std::shared_ptr<Queue> globalQueue() {
  // The pointer is never deleted, so the queue stays usable while static objects are being
  // destroyed.
  static std::shared_ptr<Queue>* queue =
      new std::shared_ptr<Queue>(std::make_shared<ConcurrentQueue>(kGlobalQueueLabel, /*honoursBarriers=*/false));
  return *queue;
}

}  // namespace platform::dispatch
