/*
 * Runs the counter on a manual clock for 70 simulated seconds per row and checks which codes come
 * at which second, and that the counter lives as long as its timer runs.
 */
#include "app/rtc_bridge/qvim_mervo_connect_manager.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(QvIMMERVOConnectManager, CodesAtFiveThirtyAndSixtySeconds) {
  struct Row {
    const char* name;
    int releaseAtSecond;  // 0: never
    std::vector<std::string> codes;  // "code@second"
  } rows[] = {
      {"a link lost for 70 s", 0, {"0@5", "1@30", "2@60"}},
      {"released at 4 s: no code", 4, {}},
      {"released at 45 s: the first two", 45, {"0@5", "1@30"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    std::vector<std::string> codes;
    int second = 0;
    std::weak_ptr<QvIMMERVOConnectManager> alive;
    {
      auto counter = QvIMMERVOConnectManager::create();
      counter->setCallBack([&](int64_t code) { codes.push_back(std::to_string(code) + "@" + std::to_string(second)); });
      // The shared pointer ends with this scope, so from here on the timer's handler alone keeps
      // the counter alive.
      alive = counter;
    }
    // The callback reads this same variable, so the code of the fifth tick is stored as "0@5".
    for (second = 1; second <= 70; ++second) {
      clock->advance(1s);
      platform::dispatch::runMainQueueUntilIdle();
      if (second == row.releaseAtSecond) alive.lock()->releaseTimer();
    }
    EXPECT_EQ(codes, row.codes);
    EXPECT_EQ(alive.expired(), row.releaseAtSecond != 0) << "the running timer keeps the counter alive";
    // A row without a release has to break the cycle here, or the counter would outlive the test.
    if (auto counter = alive.lock()) counter->releaseTimer();
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_TRUE(alive.expired());
  }
}

}  // namespace
