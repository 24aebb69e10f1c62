#include "vesmo/branch/system_wrappers/event_wrapper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesmo {
namespace {

TEST(EventWrapper, AutoResetSignal) {
  struct Row {
    const char* name;
    int sets;
    std::vector<EventTypeWrapper> waits;  // each Wait(0)
  };
  const Row rows[] = {
      {"not set: time-out", 0, {kEventTimeout}},
      {"set: one wait passes, the next times out", 1, {kEventSignaled, kEventTimeout}},
      {"set twice before a wait: still one pass", 2, {kEventSignaled, kEventTimeout}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto event = EventWrapper::Create();
    for (int i = 0; i < row.sets; ++i) EXPECT_TRUE(event->Set());
    std::vector<EventTypeWrapper> got;
    for (size_t i = 0; i < row.waits.size(); ++i) got.push_back(event->Wait(0));
    EXPECT_EQ(got, row.waits);
  }
  EXPECT_EQ(EventWrapper::Create()->Wait(1), kEventTimeout);
}

TEST(EventWrapper, SetFromAnotherThreadEndsAnEndlessWait) {
  EventFactoryImpl factory;
  auto ready = factory.CreateEvent();
  auto go = factory.CreateEvent();
  EventTypeWrapper result = kEventError;
  std::thread waiter([&] {
    ready->Set();
    result = go->Wait(kEventInfinite);
  });
  EXPECT_EQ(ready->Wait(kEventInfinite), kEventSignaled);
  go->Set();
  waiter.join();
  EXPECT_EQ(result, kEventSignaled);
}

}  // namespace
}  // namespace vesmo
