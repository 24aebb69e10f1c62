#include "mervo/common/foundation/base/render_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mervo {
namespace {

struct Tracked {
  Tracked(int v, std::atomic<int>* alive) : value(v), alive(alive) { alive->fetch_add(1); }
  ~Tracked() {
    value = -1;
    alive->fetch_sub(1);
  }
  int value;
  std::atomic<int>* alive;
};

TEST(RenderSlot, EmptySlotReadsNull) {
  RenderSlot<int> slot;
  bool called = false;
  slot.Read([&](const int* object) {
    called = true;
    EXPECT_EQ(object, nullptr);
  });
  EXPECT_TRUE(called);
}

TEST(RenderSlot, AnObjectReplacedDuringAReadLivesUntilAWriterSeesNoReader) {
  std::atomic<int> alive{0};
  RenderSlot<Tracked> slot;
  slot.Set(std::make_unique<Tracked>(1, &alive));
  slot.Read([&](const Tracked* first) {
    ASSERT_NE(first, nullptr);
    // Replaced twice from inside the read: neither write waits, both old
    // objects stay, the one being read still intact.
    slot.Set(std::make_unique<Tracked>(2, &alive));
    slot.Set(std::make_unique<Tracked>(3, &alive));
    EXPECT_EQ(first->value, 1);
    EXPECT_EQ(alive.load(), 3);
    EXPECT_EQ(slot.retired_count(), 2u);
  });
  slot.Read([](const Tracked* object) { EXPECT_EQ(object->value, 3); });
  // The next write with no reader inside frees every replaced object.
  slot.Set(nullptr);
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(slot.retired_count(), 0u);
}

TEST(RenderSlot, TheDestructorFreesTheInstalledAndTheRetiredObjects) {
  std::atomic<int> alive{0};
  {
    RenderSlot<Tracked> slot;
    slot.Set(std::make_unique<Tracked>(1, &alive));
    slot.Read([&](const Tracked*) { slot.Set(std::make_unique<Tracked>(2, &alive)); });
    EXPECT_EQ(alive.load(), 2);
  }
  EXPECT_EQ(alive.load(), 0);
}

// Readers check every object they load while two writers replace it; a
// freed object read would show as -1 here and as a use-after-free under the
// sanitizers.
TEST(RenderSlot, ReadersNeverSeeAFreedObjectWhileWritersReplaceIt) {
  std::atomic<int> alive{0};
  RenderSlot<Tracked> slot;
  slot.Set(std::make_unique<Tracked>(0, &alive));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        slot.Read([&](const Tracked* object) {
          if (object == nullptr || object->value < 0) bad.fetch_add(1);
        });
        reads.fetch_add(1);
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= 2000; ++i) slot.Set(std::make_unique<Tracked>(w * 10000 + i, &alive));
    });
  }
  for (auto& t : writers) t.join();
  while (reads.load() < 1000) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  slot.Set(nullptr);
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace mervo
