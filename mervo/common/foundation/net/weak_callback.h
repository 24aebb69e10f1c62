#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace mervo {

// Calls a member function only while its owner still exists; once the owner
// is gone a call does nothing. The owner is never kept alive between calls,
// but it is held for the length of each call.
template <typename CLASS, typename... ARGS>
class WeakCallback {
 public:
  using Function = std::function<void(CLASS*, ARGS...)>;

  WeakCallback(const std::weak_ptr<CLASS>& object, Function function)
      : object_(object), function_(std::move(function)) {}

  void operator()(ARGS... args) const {
    const std::shared_ptr<CLASS> owner = object_.lock();
    if (!owner) return;
    // An empty function throws std::bad_function_call, as any empty callable.
    function_(owner.get(), std::forward<ARGS>(args)...);
  }

 private:
  std::weak_ptr<CLASS> object_;
  Function function_;
};

template <typename CLASS, typename... ARGS>
WeakCallback<CLASS, ARGS...> makeWeakCallback(const std::shared_ptr<CLASS>& object, void (CLASS::*function)(ARGS...)) {
  return WeakCallback<CLASS, ARGS...>(object, function);
}

template <typename CLASS, typename... ARGS>
WeakCallback<CLASS, ARGS...> makeWeakCallback(const std::shared_ptr<CLASS>& object,
                                              void (CLASS::*function)(ARGS...) const) {
  return WeakCallback<CLASS, ARGS...>(object, function);
}

}  // namespace mervo
