#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// The calls a recording stand-in received, in order, from any thread. A
// call type has `operation` and `describe()`.
template <typename Call>
class CallLog {
 public:
  using Listener = std::function<void(const Call&)>;

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return calls_;
  }
  std::vector<Call> calls(const std::string& operation) const {
    std::vector<Call> matching;
    for (const Call& call : calls())
      if (call.operation == operation) matching.push_back(call);
    return matching;
  }
  // The descriptions of every call so far, in order.
  std::vector<std::string> descriptions() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.describe());
    return out;
  }
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.operation);
    return out;
  }
  size_t count(const std::string& operation) const { return calls(operation).size(); }
  size_t size() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return calls_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(logMutex_);
    calls_.clear();
  }
  // Called on the calling thread after each call is logged; set before use.
  void setListener(Listener listener) { listener_ = std::move(listener); }

 protected:
  void append(const Call& call) {
    {
      std::lock_guard<std::mutex> lock(logMutex_);
      calls_.push_back(call);
    }
    if (listener_) listener_(call);
  }

 private:
  mutable std::mutex logMutex_;
  std::vector<Call> calls_;
  Listener listener_;
};

}  // namespace mervo::testing
