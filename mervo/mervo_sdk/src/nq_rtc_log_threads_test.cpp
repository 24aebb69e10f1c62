// The provider and the report under many logging threads at once, with one
// room entry flushing the report's queues meanwhile (run under
// ThreadSanitizer in the sanitizer build).
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::ProviderScope;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 400;
constexpr int kEventsPerThread = 60;

TEST(NqRTCLogThreadsTest, ManyLoggingThreadsAndOneFlushLoseNothingUncounted) {
  // The writer, the callback and both levels are process-wide, so they are saved here and put back
  // at the end for the tests that run later.
  const XlogFunc previousWriter = logGetWriter();
  const XlogFunc previousCallback = xlogGetCallback();
  const int previousLevel = xlogGetLevel();
  const int32_t previousSdkLevel = getSdkLogLevel();
  {
    ProviderScope scope;
    auto& provider = ProviderScope::provider();
    provider.start();
    installLogBridge();
    applySdkLogLevel(2);
    // The dropped count may already stand above zero from earlier tests, so the check below uses
    // the difference.
    const uint64_t droppedBefore = provider.droppedLines();

    NqRTCLogReport report;
    NqRTCLogReport::bindLogCallBackProvider(&report);
    report.setLogIntake(&scope.intake);
    report.setRoomUniqueIdHandler(nullptr);
    report.setRoomInfo("room-1", "user-1");
    report.onError(0, "", nullptr);

    // Start gate: the eight workers and this thread each add one and wait for nine, so the room
    // entry overlaps with the logging.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads + 1) std::this_thread::yield();
        for (int i = 0; i < kLinesPerThread; ++i) {
          MERVO_LOG_INFO("thread %d line %d token=secret-%d", t, i, i);
          // 400 / 60 is 6 in integer division, so an event goes out at i = 0, 6, 12 and so on up
          // to 354. The second condition stops it there, since 360 / 6 is 60; without it a thread
          // would send 67.
          if (i % (kLinesPerThread / kEventsPerThread) == 0 && i / (kLinesPerThread / kEventsPerThread) < kEventsPerThread) {
            report.setAudioCaptureVolume(t * 1000 + i);
          }
        }
      });
    }
    ++ready;
    while (ready.load() < kThreads + 1) std::this_thread::yield();
    report.onEnterRoom(42, "ruid-1", "room-1");
    for (std::thread& thread : threads) thread.join();
    // The workers are joined by now, so no logging thread is running when the records are read.
    NqRTCLogReport::unbindLogCallBackProvider(&report);
    provider.release(false);

    const auto lines = scope.intake.lines();
    size_t bridged = 0;
    for (const auto& line : lines) {
      // Other code may log through the bridge too; this keeps the count to the workers' own lines.
      if (line.text.find(" line ") == std::string::npos) continue;
      ++bridged;
      // The workers log token=secret-N, and the value must not survive into a delivered line.
      EXPECT_EQ(line.text.find("secret-"), std::string::npos) << line.text;
    }
    // 8 threads with 400 lines make 3200, split in any way between delivered and dropped.
    EXPECT_EQ(bridged + (provider.droppedLines() - droppedBefore), static_cast<size_t>(kThreads * kLinesPerThread))
        << "every line is delivered or counted as dropped";
    EXPECT_EQ(scope.callback.lines().size(), lines.size());

    size_t volumeEvents = 0;
    size_t entryRecords = 0;
    for (const auto& event : scope.intake.events()) {
      EXPECT_EQ(event.category, "POINT");
      EXPECT_EQ(event.userId, "user-1");
      const int code = event.message[0]["c"].get<int>();
      if (code == 1082) ++volumeEvents;
      if (code == 1103) ++entryRecords;
    }
    // 8 threads with 60 events make 480, whether they were sent before or after the room entry.
    EXPECT_EQ(volumeEvents, static_cast<size_t>(kThreads * kEventsPerThread))
        << "no event stays behind in the queue of a room already entered";
    EXPECT_EQ(entryRecords, 1u);
    EXPECT_TRUE(report.queuedEvents().empty());
  }
  logSetWriter(previousWriter);
  xlogSetCallback(previousCallback);
  applySdkLogLevel(previousSdkLevel);
  // The xlog level goes last, so the saved value stands whatever applySdkLogLevel did to it.
  xlogSetLevel(previousLevel);
}

}  // namespace
}  // namespace mervo
