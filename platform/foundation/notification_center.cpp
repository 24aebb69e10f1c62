/*
 * Keeps observers in one list per name and calls them from post. Adding and removing change two
 * maps under mutex_: byName_ holds the lists, nameById_ leads from a token's id back to its list.
 * post copies the list under the lock and then works on the copy, checking each registration's
 * removed flag just before the call.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <atomic>

namespace platform::foundation {

struct NotificationCenter::Registration {
  uint64_t id = 0;
  Observer observer;
  // Read by posts running on other threads without the lock.
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed from static destructors.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, Observer observer) {
  auto registration = std::make_shared<Registration>();
  registration->observer = std::move(observer);
  std::lock_guard lock(mutex_);
  // Ids start at 1, so the id 0 of a default token is never found.
  registration->id = ++lastId_;
  byName_[name].push_back(registration);
  nameById_.emplace(registration->id, name);
  return ObserverToken(registration->id);
}

void NotificationCenter::removeObserver(ObserverToken token) {
  RegistrationPtr removed;
  {
    std::lock_guard lock(mutex_);
    const auto named = nameById_.find(token.id_);
    if (named == nameById_.end()) return;
    // Both maps change together under the lock, so an id found in nameById_ also has its list
    // here.
    const auto list = byName_.find(named->second);
    auto& registrations = list->second;
    const auto found = std::find_if(registrations.begin(), registrations.end(),
                                    [&](const RegistrationPtr& r) { return r->id == token.id_; });
    removed = *found;
    removed->removed = true;
    registrations.erase(found);
    if (registrations.empty()) byName_.erase(list);
    nameById_.erase(named);
  }
  // The observer's captures are released here, outside the lock, unless a
  // post still holds it.
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
  std::vector<RegistrationPtr> snapshot;
  {
    std::lock_guard lock(mutex_);
    const auto list = byName_.find(name);
    if (list == byName_.end()) return;
    // The copied shared pointers keep each observer alive, even one that removes itself while
    // running.
    snapshot = list->second;
  }
  const Notification notification{name, std::move(userInfo)};
  for (const RegistrationPtr& registration : snapshot) {
    if (registration->removed) continue;
    // Calling an empty std::function would throw, so empty observers are passed over.
    if (registration->observer) registration->observer(notification);
  }
}

}  // namespace platform::foundation
