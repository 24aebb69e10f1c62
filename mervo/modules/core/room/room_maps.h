#pragma once

// Lookups in the room's publication and subscription maps. Only the room
// loop changes the maps, so it reads them without their lock; a removal
// moves the entry out under the lock and the caller lets it go after
// unlocking, so that nothing is destroyed under a map lock.

#include <cstdint>
#include <mutex>

namespace mervo::room_maps {

template <typename Map>
typename Map::mapped_type takeOne(std::mutex& mutex, Map& map, int64_t id) {
  typename Map::mapped_type taken;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = map.find(id);
  if (found == map.end()) return taken;
  taken = std::move(found->second);
  map.erase(found);
  return taken;
}

template <typename Map>
typename Map::mapped_type findOne(const Map& map, int64_t id) {
  const auto found = map.find(id);
  return found == map.end() ? typename Map::mapped_type() : found->second;
}

}  // namespace mervo::room_maps
