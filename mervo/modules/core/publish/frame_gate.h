#pragma once

// Passes one consumer's frames on to a publication until it is closed.
// Closing waits for a frame being passed on, whatever the consumer's own
// callback guarantees, and a closed gate never opens again: once a
// publication has closed a consumer's gate, no frame of it reaches the
// publication, even from a callback copy the consumer still runs.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace mervo {

template <typename Frame>
class FrameGate {
 public:
  using Input = std::function<void(const Frame*)>;

  explicit FrameGate(Input input) : input_(std::move(input)) {}

  void deliver(const Frame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (input_) input_(frame);
  }

  // Not from inside deliver.
  void close() {
    Input closed;
    std::lock_guard<std::mutex> lock(mutex_);
    closed.swap(input_);
  }

  // The function a consumer is given.
  static std::function<void(const Frame*)> callbackThrough(const std::shared_ptr<FrameGate>& gate) {
    return [gate](const Frame* frame) { gate->deliver(frame); };
  }

 private:
  std::mutex mutex_;
  Input input_;
};

}  // namespace mervo
