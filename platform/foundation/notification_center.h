#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::foundation {

struct Notification {
  std::string name;
  nlohmann::json userInfo;
};

// Identifies one registration; a default-constructed token matches none.
class ObserverToken {
 public:
  ObserverToken() = default;
  bool valid() const { return id_ != 0; }
  friend bool operator==(const ObserverToken&, const ObserverToken&) = default;

 private:
  friend class NotificationCenter;
  explicit ObserverToken(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

// Name-keyed broadcast within the process. post() calls the observers of that
// name synchronously on the posting thread, in the order they were added.
// The set of observers is fixed when a post starts, except that an observer
// removed meanwhile is skipped: one added during a post first hears the next
// post. No lock is held while observers run, so they may post, add and
// remove freely. Safe from any thread; an observer removed on one thread may
// still be finishing a call on another.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  ObserverToken addObserver(const std::string& name, Observer observer);
  // Unknown and already removed tokens are ignored.
  void removeObserver(ObserverToken token);
  void post(const std::string& name, nlohmann::json userInfo = nlohmann::json());

 private:
  struct Registration;
  using RegistrationPtr = std::shared_ptr<Registration>;

  std::mutex mutex_;
  uint64_t lastId_ = 0;
  std::unordered_map<std::string, std::vector<RegistrationPtr>> byName_;
  std::unordered_map<uint64_t, std::string> nameById_;
};

}  // namespace platform::foundation
