/*
 * Maps channel ids to channel pointers behind one mutex that every operation takes. The map does
 * not own the channels: each must be erased before it is destroyed.
 */
#include "vesmo/engine/voice_engine/RecvChannelRegistry.h"

#include <map>
#include <mutex>

namespace ime {
namespace {

struct Registry {
  std::mutex lock;
  std::map<int32_t, WebRTCAudioRecvChannel*> channels;
};

// Never freed: channels may be destroyed during static destruction.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

void RecvChannelRegistry::Insert(int32_t channel_id, WebRTCAudioRecvChannel* channel) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // emplace does nothing when the id is taken, so the first channel stays reachable.
  registry.channels.emplace(channel_id, channel);
}

void RecvChannelRegistry::Erase(int32_t channel_id, WebRTCAudioRecvChannel* channel) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.channels.find(channel_id);
  // Without the pointer check, a channel whose duplicate Insert was ignored would remove the first
  // one's entry.
  if (it != registry.channels.end() && it->second == channel) registry.channels.erase(it);
}

bool RecvChannelRegistry::Contains(int32_t channel_id) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.channels.count(channel_id) != 0;
}

int32_t RecvChannelRegistry::WithChannel(int32_t channel_id,
                                         const std::function<int32_t(WebRTCAudioRecvChannel&)>& fn) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.channels.find(channel_id);
  if (it == registry.channels.end()) return -1;
  // The mutex is not recursive, so an fn that inserts, erases or looks up would deadlock.
  return fn(*it->second);
}

}  // namespace ime
