// Level reports on the tester's queue while the device manager's thread
// replaces the callback, stops, starts and destroys the test; meant for
// ThreadSanitizer.
#include "mervo/modules/device_manager/mac/nq_mac_microphone_tester.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/device_manager/mac/microphone_test/microphone_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace mervo {
namespace {

namespace pa = platform::audio;

class MicrophoneTestThreadsTest : public testing::VirtualMicrophoneTest {
 protected:
  static constexpr int kRounds = 40;
  static constexpr int kReplacementsPerRound = 25;
  static constexpr int kSafetySpins = 10000000;

  void SetUp() override {
    VirtualMicrophoneTest::SetUp();
    savedLevel_ = logLevel();
    logSetLevel(kLogError);
    mic_ = addMic("mic", true);
    playSine(mic_, -20);
  }
  void TearDown() override {
    stopDriving();
    logSetLevel(savedLevel_);
    VirtualMicrophoneTest::TearDown();
  }

  // Input and level timers run all the time on their own threads.
  void startDriving() {
    driver_ = std::thread([this] {
      while (!stop_.load()) {
        backend_->stepIo(1);
        clock_->advance(std::chrono::milliseconds(10));
      }
    });
  }
  void stopDriving() {
    stop_.store(true);
    if (driver_.joinable()) driver_.join();
  }

  pa::AudioObjectID mic_ = 0;
  int savedLevel_ = 0;
  std::thread driver_;
  std::atomic<bool> stop_{false};
};

TEST_F(MicrophoneTestThreadsTest, ReportsAgainstReplacementStopAndDestruction) {
  startDriving();
  std::atomic<int> reports{0};
  std::atomic<int> afterDestruction{0};
  for (int round = 0; round < kRounds; ++round) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    {
      MicrophoneTest test;
      ASSERT_EQ(test.Start(0, 0, 0), 0);
      for (int i = 0; i < kReplacementsPerRound; ++i) {
        // Each callback owns state of its own, which a report in flight
        // keeps alive through the copy it took.
        auto own = std::make_shared<std::atomic<int>>(0);
        test.SetVolumeCallback([own, destroyed, &reports, &afterDestruction](int level) {
          if (destroyed->load()) afterDestruction.fetch_add(1);
          own->fetch_add(level >= 0 ? 1 : 0);
          reports.fetch_add(1);
        });
        if (i % 10 == 9) {
          test.SetVolumeCallback(nullptr);
        }
        std::this_thread::yield();
      }
      // Against a hang only: the first round waits for a report to arrive.
      for (int spin = 0; round == 0 && reports.load() == 0 && spin < kSafetySpins; ++spin) {
        if (spin % 100 == 0) test.SetVolumeCallback([&reports](int) { reports.fetch_add(1); });
        std::this_thread::yield();
      }
      if (round % 4 == 1) {
        EXPECT_EQ(test.Stop(), 0);
        EXPECT_EQ(test.Start(0, 0, 0), 0);
      }
      // Every other round the test is destroyed while it runs.
      if (round % 2 == 0) { EXPECT_EQ(test.Stop(), 0); }
    }
    destroyed->store(true);
  }
  // Reports keep coming for a while: none may reach a destroyed test's callback.
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
  stopDriving();
  EXPECT_EQ(afterDestruction.load(), 0);
  EXPECT_GT(reports.load(), 0) << "the level timers never ran";
}

}  // namespace
}  // namespace mervo
