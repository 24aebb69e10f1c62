#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace mervo {

// The process-wide instance of a macOS-layer unit: made on first use,
// released on request (the last holder ends it, outside the guard). The
// guard and the slot are never destroyed, so a caller at exit still finds
// them.
template <typename T>
class ProcessInstance {
 public:
  template <typename Make>
  static std::shared_ptr<T> get(Make make) {
    std::lock_guard<std::mutex> lock(mutex());
    std::shared_ptr<T>& instance = slot();
    if (!instance) instance.reset(make());
    return instance;
  }
  // The instance if there is one; never makes it.
  static std::shared_ptr<T> current() {
    std::lock_guard<std::mutex> lock(mutex());
    return slot();
  }
  static void release() {
    std::shared_ptr<T> released;
    std::lock_guard<std::mutex> lock(mutex());
    released = std::move(slot());
  }

 private:
  static std::mutex& mutex() {
    static std::mutex* guard = new std::mutex();
    return *guard;
  }
  static std::shared_ptr<T>& slot() {
    static std::shared_ptr<T>* instance = new std::shared_ptr<T>();
    return *instance;
  }
};

}  // namespace mervo
