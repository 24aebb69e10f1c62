/*
 * Drives the log callback provider end to end through recording doubles held by ProviderScope:
 * lines and events go in through onLog and onEvent, and the tests read what the application
 * callback and the log intake received. Most tests start the provider, feed it, then call
 * release(false) so that the queued entries are delivered before the lists are compared. Others
 * leave it idle to look at the waiting queues, or leave it running and poll or wait with a
 * deadline. Lines are expected at both receivers, events at the intake alone.
 */
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"

#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using json = nlohmann::json;
using testing::ProviderScope;

// The text is passed as pointer and length, without relying on a terminator. The defaults suit
// tests that care neither about level nor about category.
void logLine(const std::string& text, int32_t level = 2, int32_t category = kLogCategorySdk) {
  ProviderScope::provider().onLog(LogLineRef{text.data(), static_cast<int32_t>(text.size())}, level, category);
}

// Five lines go in: three from the table and two with unusual references. Category 7 has no name,
// so its line must still arrive, with an empty category rather than being dropped.
TEST(NqRTCLogCallBackProviderTest, LinesReachCallbackAndIntakeWithTheirCategoryNames) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  provider.start();
  struct Case {
    const char* name;
    int32_t category;
    const char* expected;
  };
  const Case cases[] = {
      {"SDK line", kLogCategorySdk, "MERVO"},
      {"engine line", kLogCategoryEngine, "VESMO"},
      {"category outside the table", 7, ""},
  };
  for (const Case& c : cases) logLine(c.name, 3, c.category);
  const std::string unterminated = "abcdef";
  // The string holds six characters but the reference covers three, so "abc" must arrive; a
  // provider reading up to the terminator would deliver "abcdef".
  provider.onLog(LogLineRef{unterminated.data(), 3}, 1, kLogCategorySdk);
  // A null pointer with length 0 still counts as a line, which makes the expected total 3 + 2 = 5.
  provider.onLog(LogLineRef{nullptr, 0}, 1, kLogCategorySdk);
  // This release matches the single start, so the workers finish what is queued; the comparisons
  // below need no polling because of it.
  provider.release(false);

  const auto fromCallback = scope.callback.lines();
  const auto fromIntake = scope.intake.lines();
  ASSERT_EQ(fromCallback.size(), 5u);
  ASSERT_EQ(fromIntake.size(), 5u);
  // Entries keep the order in which they were logged, so index i of the table matches index i of
  // both lists, and the two extra lines sit at 3 and 4.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fromCallback[i].text, cases[i].name);
    EXPECT_EQ(fromCallback[i].level, 3);
    EXPECT_EQ(fromCallback[i].category, cases[i].expected);
    EXPECT_EQ(fromIntake[i].text, cases[i].name);
    EXPECT_EQ(fromIntake[i].category, cases[i].expected);
  }
  EXPECT_EQ(fromCallback[3].text, "abc") << "only the referenced characters are copied";
  EXPECT_EQ(fromCallback[4].text, "") << "a length of 0 gives an empty text";
  EXPECT_TRUE(scope.intake.events().empty());
}

TEST(NqRTCLogCallBackProviderTest, EventsGoOnlyToTheIntake) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  provider.start();
  // `value` is what goes in and `delivered` what must come out. They differ just for empty
  // containers: {} and [] both arrive as null, while 42 passes unchanged.
  struct Case {
    const char* name;
    json value;
    int32_t category;
    json delivered;
    const char* categoryName;
  };
  const Case cases[] = {
      {"report event", json::array({json{{"c", 1005}}}), kLogCategoryPoint, json::array({json{{"c", 1005}}}), "POINT"},
      {"media record", json::array({json{{"med_type", "sys"}}}), kLogCategoryMedia,
       json::array({json{{"med_type", "sys"}}}), "MEDIA"},
      {"empty object carries null", json::object(), kLogCategoryPoint, json(), "POINT"},
      {"empty array carries null", json::array(), kLogCategoryPoint, json(), "POINT"},
      {"a number is carried", json(42), kLogCategoryPoint, json(42), "POINT"},
  };
  // onEvent takes its value as an rvalue and the table is const, so a copy is made for the call
  // and the table stays intact for the comparison.
  for (const Case& c : cases) provider.onEvent(json(c.value), c.category, "user-1", "room-1");
  provider.release(false);

  const auto events = scope.intake.events();
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(events[i].message, cases[i].delivered);
    EXPECT_EQ(events[i].category, cases[i].categoryName);
    EXPECT_EQ(events[i].userId, "user-1");
    EXPECT_EQ(events[i].roomId, "room-1");
  }
  EXPECT_TRUE(scope.callback.lines().empty()) << "an event never reaches the application callback";
}

// A room's recording ends right after its last events were queued: the wait
// returns once they reached the intake, with the workers still running.
TEST(NqRTCLogCallBackProviderTest, QueuedEventsCanBeAwaitedWhileTheWorkersRun) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  EXPECT_TRUE(provider.waitEventsDelivered(std::chrono::milliseconds(0))) << "nothing runs, nothing to wait for";
  provider.start();
  constexpr int kEvents = 700;  // more than one batch
  for (int i = 0; i < kEvents; ++i) provider.onEvent(json::array({json{{"c", i}}}), kLogCategoryPoint, "u", "r");
  ASSERT_TRUE(provider.waitEventsDelivered(std::chrono::seconds(20)));
  // Read before the release, so the 700 events can only have arrived through the running workers
  // and not through the final drain.
  const auto events = scope.intake.events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));
  // The last event queued carries c = 699. Finding it at the back shows that the tail of the final
  // batch was delivered too, and in order.
  EXPECT_EQ(events.back().message, json::array({json{{"c", kEvents - 1}}}));
  EXPECT_TRUE(provider.acceptsLines());
  provider.release(false);
}

// Lines and events wait in separate queues with the same limit, so both are filled side by side
// and checked against the same numbers. The limit lets the 1501st entry in and refuses the 1502nd.
TEST(NqRTCLogCallBackProviderTest, QueueHoldsAtMost1501WaitingEntries) {
  struct Case {
    const char* name;
    size_t waitingBefore;
    size_t waitingAfter;
    uint64_t dropped;
  };
  const Case cases[] = {
      {"1500 waiting: one more is queued", 1500, 1501, 0},
      {"1501 waiting: the next is dropped", 1501, 1501, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderScope scope;
    auto& provider = ProviderScope::provider();
    // Idle: entries wait for a later start.
    for (size_t i = 0; i < c.waitingBefore; ++i) {
      logLine("line " + std::to_string(i));
      provider.onEvent(json::array({i}), kLogCategoryPoint, "", "");
    }
    ASSERT_EQ(provider.waitingLines(), c.waitingBefore);
    // The drop counters are compared by difference, so counts left from earlier use of the
    // provider do not disturb the result.
    const uint64_t linesDropped = provider.droppedLines();
    const uint64_t eventsDropped = provider.droppedEvents();
    logLine("one more");
    provider.onEvent(json::array({"one more"}), kLogCategoryPoint, "", "");
    EXPECT_EQ(provider.waitingLines(), c.waitingAfter);
    EXPECT_EQ(provider.waitingEvents(), c.waitingAfter);
    EXPECT_EQ(provider.droppedLines() - linesDropped, c.dropped);
    EXPECT_EQ(provider.droppedEvents() - eventsDropped, c.dropped);

    // The entries were queued while nothing ran; this start picks them up. In the second case "one
    // more" was refused, so 1501 entries arrive there as well, not 1502.
    provider.start();
    provider.release(false);
    EXPECT_EQ(scope.intake.lines().size(), c.waitingAfter) << "every queued entry is delivered before the end";
    EXPECT_EQ(scope.intake.events().size(), c.waitingAfter);
  }
}

// Each case replays its steps and then sends a probe line, which shows whether workers are
// running: it is delivered if they are and stays queued if not.
TEST(NqRTCLogCallBackProviderTest, StartAndReleaseAreCounted) {
  using Step = void (*)(NqRTCLogCallBackProvider&);
  // Lambdas without captures convert to plain function pointers, which lets the steps sit in a
  // vector inside the table.
  const Step start = [](NqRTCLogCallBackProvider& p) { p.start(); };
  const Step release = [](NqRTCLogCallBackProvider& p) { p.release(false); };
  const Step forced = [](NqRTCLogCallBackProvider& p) { p.release(true); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool running;
  };
  // With two starts and one release the count goes 1, 2, 1 and the workers stay. A release at zero
  // must leave the count at zero: if it fell to -1, the start after it would only bring it back to
  // 0 and nothing would run.
  const Case cases[] = {
      {"one start runs the workers", {start}, true},
      {"two starts, one release: still running", {start, start, release}, true},
      {"two starts, two releases: stopped", {start, start, release, release}, false},
      {"forced release stops whatever the count", {start, start, start, forced}, false},
      {"release without users does nothing, a start then runs", {release, start}, true},
      {"a second start after release starts new workers", {start, release, start}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderScope scope;
    auto& provider = ProviderScope::provider();
    for (Step step : c.steps) step(provider);
    EXPECT_EQ(provider.acceptsLines(), c.running);
    logLine("probe");
    if (c.running) {
      // Forced release drains the probe before the workers end.
      provider.release(true);
      EXPECT_EQ(scope.intake.lines().size(), 1u);
    } else {
      // The line is neither lost nor delivered: it is counted as waiting and the intake remains
      // empty.
      EXPECT_EQ(provider.waitingLines(), 1u) << "stopped: the line waits for a later start";
      EXPECT_TRUE(scope.intake.lines().empty());
    }
  }
}

TEST(NqRTCLogCallBackProviderTest, WithoutCallbackLinesStillReachTheIntake) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  // Removes the callback that the scope had in place, so the line has the intake as its only
  // receiver.
  provider.setCallback(nullptr);
  provider.start();
  logLine("kept");
  provider.release(false);
  ASSERT_EQ(scope.intake.lines().size(), 1u);
  EXPECT_EQ(scope.intake.lines()[0].text, "kept");
  EXPECT_TRUE(scope.callback.lines().empty());
}

TEST(NqRTCLogCallBackProviderTest, SecretsAreMaskedForBothReceivers) {
  // `secret` must be gone from the delivered text and `kept` must survive. The second check
  // matters because blanking the whole line would satisfy the first.
  struct Case {
    const char* name;
    std::string line;
    const char* secret;
    const char* kept;
  };
  const Case cases[] = {
      {"token in a URL query", "GET https://rtc.example/api?roomId=r1&token=tk-9f3a2&x=1", "tk-9f3a2", "roomId=r1"},
      {"user signature in a URL query", "signal url: wss://h/crovik?userId=u1&userSig=us-77c1", "us-77c1", "userId=u1"},
      {"app key member in JSON text", R"(config {"appKey":"ak-5521","region":"eu"})", "ak-5521", "region"},
      {"private key as name: value", "enter privateKey: pk-0042 location: eu", "pk-0042", "location: eu"},
      {"bearer authorisation", "Authorization: Bearer bt-abcdef", "bt-abcdef", "Authorization"},
      {"signature entry", "custom signature=sg-313 ts=12", "sg-313", "ts=12"},
      {"upper-case password", "PASSWORD=pw-0091 user=bob", "pw-0091", "user=bob"},
      {"session id", "rejoin sid=sd-4411&room=3", "sd-4411", "room=3"},
      {"SDP ICE password", "offer a=ice-pwd:ip-8812abc\r\na=setup:actpass", "ip-8812abc", "a=setup:actpass"},
      {"SDP fingerprint", "answer a=fingerprint:sha-256 AB:CD:EF", "AB:CD:EF", "answer"},
  };
  // The whole table goes through one run of the provider, and results are matched to cases by
  // position. The size checks come first so that a missing line cannot shift the comparison or
  // index past the end.
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  provider.start();
  for (const Case& c : cases) logLine(c.line);
  provider.release(false);
  const auto fromCallback = scope.callback.lines();
  const auto fromIntake = scope.intake.lines();
  ASSERT_EQ(fromCallback.size(), std::size(cases));
  ASSERT_EQ(fromIntake.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fromCallback[i].text.find(cases[i].secret), std::string::npos) << fromCallback[i].text;
    // The intake is checked separately, since masking only the text meant for the callback would
    // still let the secret through here.
    EXPECT_EQ(fromIntake[i].text.find(cases[i].secret), std::string::npos) << fromIntake[i].text;
    EXPECT_NE(fromCallback[i].text.find(cases[i].kept), std::string::npos) << fromCallback[i].text;
  }
}

TEST(NqRTCLogCallBackProviderTest, SetCallbackReplacesTheReceiverOfLaterLines) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  testing::RecordingLogCallback second;
  provider.start();
  logLine("first");
  // Stopping first makes sure "first" has been delivered before the receiver changes; a line still
  // queued at that moment could otherwise go to either one.
  provider.release(false);
  provider.setCallback(&second);
  provider.start();
  logLine("second");
  provider.release(false);
  ASSERT_EQ(scope.callback.lines().size(), 1u);
  EXPECT_EQ(scope.callback.lines()[0].text, "first");
  ASSERT_EQ(second.lines().size(), 1u);
  EXPECT_EQ(second.lines()[0].text, "second");
}

// Polls until the intake holds `count` lines; a lost wake-up fails the
// test after a long grace instead of hanging it.
bool waitForLines(const testing::RecordingLogIntake& intake, size_t count) {
  // The steady clock keeps the 20 second limit independent of changes to the system time.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (intake.lines().size() < count) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The line counts are running totals: 1 after the first line, 1 + 300 = 301 after the burst and
// 302 after the straggler. Each wait ends before the next line is logged, so every stage starts
// with the earlier lines already delivered.
TEST(NqRTCLogCallBackProviderTest, RunningWorkersDeliverWithoutARelease) {
  ProviderScope scope;
  auto& provider = ProviderScope::provider();
  provider.start();
  logLine("first line after an idle spell");
  EXPECT_TRUE(waitForLines(scope.intake, 1)) << "the idle worker is woken";
  for (int i = 0; i < 300; ++i) logLine("burst " + std::to_string(i));
  EXPECT_TRUE(waitForLines(scope.intake, 301)) << "a burst wakes the gathering worker";
  logLine("straggler");
  EXPECT_TRUE(waitForLines(scope.intake, 302)) << "a few waiting lines are taken after the pause";
  provider.onEvent(json::array({1}), kLogCategoryPoint, "", "");
  // waitForLines counts lines only, so the event gets its own loop with the same limit; on a
  // timeout the check below fails instead of the test hanging.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scope.intake.events().empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(scope.intake.events().size(), 1u);
}

}  // namespace
}  // namespace mervo
