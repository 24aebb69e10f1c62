/*
 * Runs blocks one at a time on a dedicated thread that the first async() starts. The queue object
 * and that thread share a State holding the block list, its mutex and the flags. Destroying the
 * queue only sets a flag; the thread empties the list and then ends.
 */
#include "platform/dispatch/current_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/sync_wait.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::dispatch {

namespace {

// Linux thread names hold 15 characters.
constexpr size_t kThreadNameMax = 15;

class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label) : Queue(label), state_(std::make_shared<State>(std::move(label))) {}

  ~SerialQueue() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closing = true;
    state_->wake.notify_one();
  }

  void async(Block block) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->blocks.push_back(std::move(block));
    if (!state_->started) {
      state_->started = true;
      // The thread owns the state, so it can drain after the queue is gone.
      std::thread([state = state_] { run(*state); }).detach();
    }
    state_->wake.notify_one();
  }

  void sync(Block block) override {
    // The worker marks itself with the State address, so a match means this call comes from a
    // block on this queue; queueing and waiting here would block the only thread able to run it.
    if (detail::currentQueueMark().identity == state_.get()) {
      block();
      return;
    }
    detail::SyncWait wait;
    // Capturing locals by reference holds because wait() keeps this frame alive until the block
    // has run.
    async([&wait, &block] {
      block();
      wait.signal();
    });
    wait.wait();
  }

  void barrierAsync(Block block) override { async(std::move(block)); }
  void barrierSync(Block block) override { sync(std::move(block)); }

 private:
  struct State {
    explicit State(std::string l) : label(std::move(l)) {}
    const std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> blocks;
    bool started = false;
    bool closing = false;
  };

  static void run(State& state) {
    pthread_setname_np(pthread_self(), state.label.substr(0, kThreadNameMax).c_str());
    detail::CurrentQueueScope mark(&state, &state.label);
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      state.wake.wait(lock, [&state] { return !state.blocks.empty() || state.closing; });
      // Checked after the wait, so closing ends the thread only once the list is empty; pending
      // blocks still run first.
      if (state.blocks.empty()) return;
      Block block = std::move(state.blocks.front());
      state.blocks.pop_front();
      // Blocks run unlocked so that they can submit to this same queue.
      lock.unlock();
      block();
      // Whatever the block captured is released off the lock.
      block = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<Queue> createSerialQueue(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

}  // namespace platform::dispatch
