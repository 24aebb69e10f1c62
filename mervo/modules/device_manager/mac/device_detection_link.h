#pragma once

// How the detection reporters' blocks reach their reporter: the observers
// keep the blocks (and may be calling one on another thread) after the
// reporter that installed them has gone. A block runs its report under the
// gate held shared, so reports never wait for each other; the reporter's
// destructor cuts the link under the gate held exclusively, which waits for
// the reports under way, and every later one finds no owner.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace mervo {

template <typename Owner>
class DeviceDetectionLink {
 public:
  explicit DeviceDetectionLink(Owner* owner) : owner_(owner) {}

  // Runs fn(owner) unless the link was cut.
  template <typename Fn>
  void withOwner(Fn&& fn) {
    std::shared_lock<std::shared_mutex> gate(gate_);
    if (owner_) std::forward<Fn>(fn)(*owner_);
  }

  void cut() {
    std::unique_lock<std::shared_mutex> gate(gate_);
    owner_ = nullptr;
  }

 private:
  std::shared_mutex gate_;
  Owner* owner_;
};

}  // namespace mervo
