/*
 * Drives the log bridge from both ends and checks what reaches the callback and the log intake
 * behind the provider. The fixture tests first call the bridge functions directly to pin down the
 * level conversion and the threshold, then go through the installed logger writer and engine hook.
 * Delivered lines are read after the provider's release, which the checks rely on to have passed
 * on the waiting ones. The last part runs a child process that exits without a release, and its
 * exit code tells whether the lines arrived in time.
 */
#include "mervo/mervo_sdk/src/log_bridge.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>

namespace mervo {
namespace {

using testing::ProviderScope;

// Restores the logger's writer, engine callback and level and the SDK log
// level that a test changed.
class LogBridgeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    logSetWriter(writer_);
    xlogSetCallback(callback_);
    applySdkLogLevel(sdkLevel_);
    // Must come last: applySdkLogLevel itself moves the logger's level. Restoring an SDK level of
    // 1 puts the logger at 5 - 1 = 4, whatever it was before the test.
    xlogSetLevel(loggerLevel_);
  }

  // These initializers run when the fixture is constructed, ahead of the test body, so they hold
  // the values from before the test.
  XlogFunc writer_ = logGetWriter();
  XlogFunc callback_ = xlogGetCallback();
  int loggerLevel_ = xlogGetLevel();
  int32_t sdkLevel_ = getSdkLogLevel();
};

TEST_F(LogBridgeTest, LoggerLevelAgainstSdkLevel) {
  struct Case {
    const char* name;
    int32_t sdkLevel;
    int loggerLevel;
    bool engine;
    std::optional<int32_t> delivered;  // application level, or dropped
  };
  // A line passes when its converted level is not below the SDK level. With SDK level 1, logger
  // level 4 becomes 5 - 4 = 1 and passes, while 5 becomes 0 and is dropped. Engine rows write 5 -
  // 3 as the adapter would pass it: the bridge gets 2 and turns it back into 3.
  const Case cases[] = {
      {"initial level 1 drops a verbose line", kInitialSdkLogLevel, 5, false, std::nullopt},
      {"initial level 1 keeps a debug line as level 1", kInitialSdkLogLevel, 4, false, 1},
      {"an error line is level 4", kInitialSdkLogLevel, 1, false, 4},
      {"logger level 6 and above is level 0", 0, 6, false, 0},
      {"logger level 9 is level 0 too", 0, 9, false, 0},
      {"logger level 0 is level 5", 0, 0, false, 5},
      {"level 2 keeps an info line", 2, 3, false, 2},
      {"level 2 drops a debug line", 2, 4, false, std::nullopt},
      {"level 6 stops every line", 6, 1, false, std::nullopt},
      {"level -1 lets a verbose line through", -1, 5, false, 0},
      {"an engine line keeps the engine's level", 1, 5 - 3, true, 3},
      {"an engine line below the level is dropped", 3, 5 - 1, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderScope scope;
    ProviderScope::provider().start();
    // The bridge is called directly below, so the logger's own level filters nothing here and the
    // bridge's threshold alone decides.
    applySdkLogLevel(c.sdkLevel);
    const std::string line = "sender.cpp:12 line";
    (c.engine ? bridgeEngineLogLine : bridgeSdkLogLine)(c.loggerLevel, line.data(), static_cast<int>(line.size()));
    ProviderScope::provider().release(false);
    const auto lines = scope.callback.lines();
    if (!c.delivered) {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(scope.intake.lines().empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, line);
    EXPECT_EQ(lines[0].level, *c.delivered);
    EXPECT_EQ(lines[0].category, c.engine ? "VESMO" : "MERVO");
    ASSERT_EQ(scope.intake.lines().size(), 1u);
    EXPECT_EQ(scope.intake.lines()[0].level, *c.delivered);
  }
}

TEST_F(LogBridgeTest, SdkLevelSetsTheLoggerLevel) {
  struct Case {
    const char* name;
    int32_t sdkLevel;
    int loggerBefore;
    int loggerAfter;
  };
  // Except for level 6, the level before differs from the one expected after, so a call that did
  // nothing would fail. For 6 the two are equal, and a wrongly applied 5 - 6 = -1 would show.
  const Case cases[] = {
      {"2 sets the logger to 3", 2, 1, 3},
      {"5 sets the logger to 0", 5, 3, 0},
      {"6 leaves the logger's level", 6, 2, 2},
      {"-1 sets the logger to 6", -1, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xlogSetLevel(c.loggerBefore);
    applySdkLogLevel(c.sdkLevel);
    EXPECT_EQ(xlogGetLevel(), c.loggerAfter);
    EXPECT_EQ(getSdkLogLevel(), c.sdkLevel);
  }
}

TEST_F(LogBridgeTest, InstalledBridgeCarriesLoggerAndEngineLines) {
  ProviderScope scope;
  ProviderScope::provider().start();
  installLogBridge();
  // Puts the logger at 5 - 2 = 3, so the info line (3) is produced and the debug line (4) never
  // gets as far as the bridge.
  applySdkLogLevel(2);
  xlogRegisterThread("bridge");
  MERVO_LOG_INFO("bridged info %d", 7);
  MERVO_LOG_DEBUG("not produced by the logger");
  MediaEngine::initLog("", 0, true);
  // The latest recorded call is the one made just above.
  const ime::LogCallback engineHook = ime::fake::Instance().InitLogCalls().back().callback;
  ASSERT_NE(engineHook, nullptr);
  const std::string engineLine = "(rtp_sender.cc:7): engine line";
  // Engine level 2 crosses two conversions: the adapter passes 5 - 2 = 3, and the bridge turns
  // that into 5 - 3 = 2 again.
  engineHook(2, engineLine.data(), static_cast<int32_t>(engineLine.size()));
  ProviderScope::provider().release(false);

  const auto lines = scope.callback.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("bridged info 7"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("log_bridge_test.cpp:"), std::string::npos) << "sent with its sender";
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].category, "MERVO");
  EXPECT_EQ(lines[1].text, engineLine);
  EXPECT_EQ(lines[1].level, 2) << "the engine's own level";
  EXPECT_EQ(lines[1].category, "VESMO");
}

TEST_F(LogBridgeTest, LinesAfterReleaseAreDroppedByTheBridge) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  provider.start();
  provider.release(false);
  const std::string line = "engine entry destructor at exit";
  bridgeEngineLogLine(2, line.data(), static_cast<int>(line.size()));
  bridgeSdkLogLine(1, line.data(), static_cast<int>(line.size()));
  EXPECT_EQ(provider.waitingLines(), 0u) << "nothing is handed to a released provider";
  // A second run would deliver anything kept from before, so empty results show that the lines
  // were dropped and not merely held back.
  provider.start();
  provider.release(false);
  EXPECT_TRUE(scope.callback.lines().empty());
  EXPECT_TRUE(scope.intake.lines().empty());
}

TEST(LogBridgeNamesTest, CategoryNames) {
  struct Case {
    int32_t category;
    const char* name;
  };
  const Case cases[] = {{0, "POINT"}, {1, "MEDIA"}, {100, "MERVO"}, {101, "VESMO"}, {2, ""}, {-1, ""}};
  for (const Case& c : cases) EXPECT_STREQ(logCategoryName(c.category), c.name) << c.category;
}

}  // namespace
}  // namespace mervo

namespace mervo {
namespace {

// The log controller's place at process exit: a static object made before
// the provider first starts, as the controller is, and destroyed by static
// destruction. Exits with a code saying what went wrong.
class ExitIntake : public LogIntake {
 public:
  static constexpr int kLogged = 500;
  static ExitIntake& instance() {
    static ExitIntake intake;
    return intake;
  }
  void postLog(nlohmann::json, int32_t, const std::string&) override {
    if (destroyed_) std::_Exit(4);
    ++lines_;
  }
  void postEvent(const std::string&, const std::string&, nlohmann::json, const std::string&) override {}
  // Exit codes: 3, the provider still accepts lines; 4, a line was posted after this destructor;
  // 5, the count is not kLogged; 6, the late line was queued. std::_Exit ends the process at once,
  // so no later handler can replace the code.
  ~ExitIntake() override {
    NqRTCLogCallBackProvider& provider = NqRTCLogCallBackProvider::getInstance();
    if (provider.acceptsLines()) std::_Exit(3);
    if (lines_.load() != kLogged) std::_Exit(5);
    destroyed_ = true;
    // A destructor's line at exit (the engine entry's, say) is dropped.
    MERVO_LOG_ERROR("line from a destructor at exit");
    if (provider.waitingLines() != 0) std::_Exit(6);
  }

 private:
  std::atomic<int> lines_{0};
  std::atomic<bool> destroyed_{false};
};

void logThenExit() {
  NqRTCLogCallBackProvider& provider = NqRTCLogCallBackProvider::getInstance();
  // The intake has to be constructed before start: exit handlers and static destructors run in
  // reverse order, so a handler registered from start onwards runs while the intake still exists.
  provider.setLogIntake(&ExitIntake::instance());
  provider.start();
  installLogBridge();
  applySdkLogLevel(0);
  std::thread logger([] {
    for (int i = 0; i < ExitIntake::kLogged; ++i) MERVO_LOG_INFO("line %d before exit", i);
  });
  // All the lines have been logged before exit begins, so the count can be compared exactly.
  logger.join();
  std::exit(0);  // no release: the exit handler drains
}

TEST(LogBridgeExitTest, ProcessExitDrainsIntoTheControllerBeforeItIsDestroyed) {
  // This style runs the test binary anew for the child, so the provider and the statics start
  // fresh there, untouched by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(logThenExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mervo
