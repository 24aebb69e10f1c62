/*
 * Exercises the log registry through its public functions: which sink a message reaches, where
 * long text is cut, when the version banner appears, and how registration behaves beside threads
 * that log. The registry is process-wide, so the fixture's scope member clears modules 0 to 3 and
 * the default sink around each test. Tests that don't want the level-2 banner among their captured
 * lines raise the threshold to 100 before registering. They can still call Log directly
 * afterwards, because it does not test the threshold.
 */
#include "vesmo/aie/aie_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/aie/aie_test_support.h"

namespace aie {
namespace {

using test::CapturingLogCallback;

class AieLogTest : public ::testing::Test {
 protected:
  // Outlives the sinks local to a test body, so its destructor may find them still registered. It
  // raises the threshold before it replaces them with null, which keeps a banner from reaching a
  // destroyed sink.
  test::LogRegistryScope registry_;
};

TEST_F(AieLogTest, LongMessageIsCutTo511Characters) {
  CapturingLogCallback sink;
  SetLogLevel(100);  // no banner
  SetLogCallback(1, &sink);
  const std::string text(600, 'x');
  Log(1, 2, "%s", text.c_str());
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].text, std::string(511, 'x'));
  EXPECT_EQ(sink.lines()[0].level, 2);
}

// Which sink a module-1 message reaches, after the registrations of a row.
struct RoutingCase {
  const char* name;
  bool module_sink;
  bool default_sink;
  bool remove_module_sink;  // SetLogCallback(1, null) afterwards
  int expect_module;        // messages at the module sink
  int expect_default;       // messages at the default sink
};

class AieLogRoutingTest : public AieLogTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(AieLogRoutingTest, MessageReachesTheModuleSinkElseTheDefaultElseNothing) {
  const RoutingCase& c = GetParam();
  CapturingLogCallback module_sink;
  CapturingLogCallback default_sink;
  SetLogLevel(100);
  if (c.module_sink) SetLogCallback(1, &module_sink);
  if (c.default_sink) SetDefaultLogCallback(&default_sink);
  // Removal must not leave an entry that hides the default sink: in the
  // RemovedModuleSinkFallsBackToDefault row the message counts 0 at module_sink and 1 at
  // default_sink.
  if (c.remove_module_sink) SetLogCallback(1, nullptr);
  SetLogLevel(0);
  Log(1, 2, "hello %d", 7);
  EXPECT_EQ(module_sink.Count("hello 7"), static_cast<size_t>(c.expect_module));
  EXPECT_EQ(default_sink.Count("hello 7"), static_cast<size_t>(c.expect_default));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AieLogRoutingTest,
                         ::testing::Values(RoutingCase{"NoSinksDropsSilently", false, false, false, 0, 0},
                                           RoutingCase{"ModuleSinkTakesIt", true, true, false, 1, 0},
                                           RoutingCase{"DefaultSinkWhenModuleHasNone", false, true, false, 0, 1},
                                           RoutingCase{"RemovedModuleSinkFallsBackToDefault", true, true, true, 0, 1},
                                           RoutingCase{"RemovedModuleSinkWithoutDefaultDropsIt", true, false, true, 0,
                                                       0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AieLogTest, UnregisteredModuleGoesToTheDefaultSink) {
  CapturingLogCallback default_sink;
  SetLogLevel(100);
  SetDefaultLogCallback(&default_sink);
  Log(7, 4, "module %d", 7);
  EXPECT_TRUE(default_sink.Contains("module 7", 4));
}

// Used with regex_match, so nothing may precede or follow the banner. Tag and branch may be any
// non-empty text without parentheses; the hash is exactly 40 lowercase hex digits.
const std::regex kBanner(
    "aiengine_version: tag\\([^()]+\\) branch\\([^()]+\\) hash\\([0-9a-f]{40}\\) compile_time\\(\\d{8}_\\d{6}\\)");

TEST_F(AieLogTest, RegisteringAModuleSinkLogsTheBannerThroughIt) {
  CapturingLogCallback sink;
  SetLogCallback(1, &sink);
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(sink.lines()[0].text, kBanner)) << sink.lines()[0].text;
  EXPECT_EQ(sink.lines()[0].level, 2);
  EXPECT_EQ(std::string(VersionHash()).size(), 40u);
}

TEST_F(AieLogTest, RegisteringTheDefaultSinkLogsTheBannerThroughModule3) {
  CapturingLogCallback module3;
  CapturingLogCallback default_sink;
  SetLogCallback(3, &module3);
  // Registering module 3's sink has just logged a banner to that sink. Dropping it leaves the
  // default sink's registration as the source of the one line counted below.
  module3.Clear();
  SetDefaultLogCallback(&default_sink);
  ASSERT_EQ(module3.lines().size(), 1u) << "module 3 has its own sink, so it takes the banner";
  EXPECT_TRUE(std::regex_match(module3.lines()[0].text, kBanner));
  EXPECT_TRUE(default_sink.lines().empty());

  // With module 3's sink gone, the removal's own banner already falls through to default_sink;
  // registering that sink again adds the second.
  SetLogCallback(3, nullptr);
  SetDefaultLogCallback(&default_sink);
  EXPECT_EQ(default_sink.Count("aiengine_version: "), 2u) << "removal banner and registration banner";
}

TEST_F(AieLogTest, NoBannerAboveLevel2) {
  CapturingLogCallback sink;
  SetLogLevel(3);
  SetLogCallback(1, &sink);
  SetDefaultLogCallback(&sink);
  EXPECT_TRUE(sink.lines().empty());
}

TEST_F(AieLogTest, CallersTestTheLevelBeforeFormatting) {
  CapturingLogCallback sink;
  SetLogLevel(100);
  SetLogCallback(1, &sink);
  SetLogLevel(3);
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // Level 2 is under the threshold of 3, so count() does not run. The next call, at exactly 3,
  // passes and gets the first count, hence "at 1".
  AIE_LOG(2, "below %d", count());
  AIE_LOG(3, "at %d", count());
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].text, "at 1");
}

TEST_F(AieLogTest, OnlyTheRegistrantClearsItsModule) {
  CapturingLogCallback first_stage;
  CapturingLogCallback second_stage;
  SetLogLevel(100);
  SetLogCallback(1, &first_stage);
  SetLogCallback(1, &second_stage);
  // The first stage goes away after the second registered.
  EXPECT_FALSE(ClearLogCallback(1, &first_stage));
  Log(1, 2, "still here");
  EXPECT_TRUE(second_stage.Contains("still here"));
  EXPECT_TRUE(ClearLogCallback(1, &second_stage));
  Log(1, 2, "gone");
  EXPECT_FALSE(second_stage.Contains("gone"));
}

// Registrations on one thread while engines log on others: the registry is
// locked, and a removed sink is out of use once its removal returns.
TEST_F(AieLogTest, RegisteringWhileOtherThreadsLog) {
  constexpr int kThreads = 3;
  constexpr int kMessages = 20000;
  CapturingLogCallback stage_sinks[4];
  CapturingLogCallback default_sink;
  SetLogLevel(100);
  SetDefaultLogCallback(&default_sink);
  SetLogLevel(2);
  // Holds the loggers back until they have been created, so that their messages overlap the
  // registrations below.
  std::atomic<bool> go{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    loggers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Modules nobody registered: each message adds an entry and reaches the default sink.
      for (int i = 0; i < kMessages; ++i) AIE_LOG_MODULE(1000000 * (t + 1) + i, 2, "thread %d message %d", t, i);
    });
  }
  go.store(true);
  for (int round = 0; round < 20000; ++round) {
    // Modules 100 to 20099 stay clear of the loggers' numbers, which start at 1000000. The banners
    // go to the stage sinks, and default_sink ends with 3 * 20000 = 60000 messages.
    SetLogCallback(100 + round, &stage_sinks[round % 4]);
    ClearLogCallback(100 + round, &stage_sinks[round % 4]);
  }
  for (auto& t : loggers) t.join();
  EXPECT_EQ(default_sink.Count("message "), static_cast<size_t>(kThreads * kMessages));
  // The default sink is a local, so it is unregistered before it is destroyed; the high threshold
  // keeps that removal from logging a banner.
  SetLogLevel(100);
  SetDefaultLogCallback(nullptr);
}

}  // namespace
}  // namespace aie
