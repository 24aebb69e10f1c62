/*
 * Draws from one Mersenne Twister that is built on first use, and holds its mutex for the length
 * of each draw.
 */
#include "mervo/mervo_sdk/src/sdk_random.h"

#include <mutex>
#include <random>

namespace mervo {

namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937 engine{std::random_device{}()};
};

Generator& generator() {
  // Never deleted, so threads still drawing while the process exits find a live mutex and engine.
  static auto* value = new Generator;
  return *value;
}

}  // namespace

uint32_t SdkRandom::next() {
  Generator& g = generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  return static_cast<uint32_t>(g.engine());
}

size_t SdkRandom::index(size_t count) {
  // Without this, count - 1 would wrap round to the largest size_t.
  if (count == 0) return 0;
  Generator& g = generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  return std::uniform_int_distribution<size_t>(0, count - 1)(g.engine);
}

}  // namespace mervo
