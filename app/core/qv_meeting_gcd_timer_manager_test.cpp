#include "app/core/qv_meeting_gcd_timer_manager.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace qv_meeting_gcd_timer_manager_test {

namespace dispatch = platform::dispatch;

constexpr auto kHangGuard = std::chrono::seconds(30);

enum class NameKind { Own, Other, Empty };

struct Step {
  int at;  // second
  bool cancel;
  const char* owner;
  double interval;
  char queue;  // 'A' or 'B'
  bool repeats;
  bool fireInstantly;
  NameKind name = NameKind::Own;
  bool withAction = true;
};

Step schedule(int at, const char* owner, double interval, char queue, bool repeats, bool fireInstantly) {
  return Step{at, false, owner, interval, queue, repeats, fireInstantly};
}
Step scheduleUnnamed(int at) { return Step{at, false, "unnamed", 2, 'A', true, false, NameKind::Empty}; }
Step scheduleWithoutAction(int at) { return Step{at, false, "none", 2, 'A', true, false, NameKind::Own, false}; }
Step cancel(int at, NameKind name = NameKind::Own) { return Step{at, true, "", 0, 'A', false, false, name}; }

constexpr bool kRepeats = true;
constexpr bool kOnce = false;
constexpr bool kFireInstantly = true;
constexpr bool kWait = false;

struct Row {
  const char* name;
  std::vector<Step> steps;
  int runSeconds;
  std::vector<std::string> firings;  // owner/queue@second
  bool registeredAtEnd;
  NameKind checked = NameKind::Own;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Time moves in one-second steps of a manual clock; after each step and each
// call the registry queue and both target queues are drained, so every
// firing is seen at the second it falls due.
class NamedTimerTest : public ::testing::TestWithParam<Row> {
 protected:
  ~NamedTimerTest() override {
    for (NameKind kind : {NameKind::Own, NameKind::Other}) manager_.cancelTimerWithName(nameOf(kind));
    settle();
  }

  std::string nameOf(NameKind kind) const {
    const std::string own = std::string("test.") + GetParam().name;
    switch (kind) {
      case NameKind::Own: return own;
      case NameKind::Other: return own + ".other";
      case NameKind::Empty: return "";
    }
    return own;
  }

  bool registered(const std::string& name) {
    std::promise<bool> answer;
    std::future<bool> reply = answer.get_future();
    manager_.checkExistTimer(name, [&answer](bool exists) { answer.set_value(exists); });
    EXPECT_EQ(reply.wait_for(kHangGuard), std::future_status::ready);
    return reply.get();
  }

  void settle() {
    registered("");
    a_->sync([] {});
    b_->sync([] {});
    registered("");
    a_->sync([] {});
    b_->sync([] {});
  }

  void run(const Step& step) {
    const std::string name = nameOf(step.name);
    if (step.cancel) {
      manager_.cancelTimerWithName(name);
      return;
    }
    auto queue = step.queue == 'A' ? a_ : b_;
    QvMeetingGCDTimerManager::Action action;
    if (step.withAction) action = [this, owner = std::string(step.owner)] { record(owner); };
    manager_.scheduledDispatchTimerWithName(name, step.interval, queue, step.repeats, step.fireInstantly, action);
  }

  void record(const std::string& owner) {
    const std::string label = dispatch::currentQueueLabel();
    const char* queue = label == a_->label() ? "A" : label == b_->label() ? "B" : "?";
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
    std::lock_guard<std::mutex> lock(mutex_);
    firings_.push_back(owner + "/" + queue + "@" + std::to_string(second));
  }

  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock installed_{clock_};
  std::shared_ptr<dispatch::Queue> a_ = dispatch::createSerialQueue("test.named.a");
  std::shared_ptr<dispatch::Queue> b_ = dispatch::createSerialQueue("test.named.b");
  QvMeetingGCDTimerManager& manager_ = QvMeetingGCDTimerManager::sharedInstance();
  std::mutex mutex_;
  std::vector<std::string> firings_;
};

TEST_P(NamedTimerTest, FiresAsScheduled) {
  const Row& row = GetParam();
  for (int t = 0; t <= row.runSeconds; ++t) {
    if (t > 0) {
      clock_->advance(std::chrono::seconds(1));
      settle();
    }
    for (const Step& step : row.steps) {
      if (step.at == t) run(step);
    }
    settle();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(firings_, row.firings);
  EXPECT_EQ(registered(nameOf(row.checked)), row.registeredAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NamedTimerTest,
    ::testing::Values(
        Row{"SecondOwnerReplacesActionAndIntervalButKeepsTheFirstQueue",
            {schedule(0, "first", 8, 'A', kRepeats, kWait), schedule(2, "second", 3, 'B', kRepeats, kWait)},
            12,
            {"second/A@5", "second/A@8", "second/A@11"},
            true},
        Row{"CancelByEitherOwnerStopsTheSharedTimer",
            {schedule(0, "first", 8, 'A', kRepeats, kWait), schedule(1, "second", 8, 'A', kRepeats, kWait),
             cancel(10)},
            20,
            {"second/A@9"},
            false},
        Row{"OneShotFiresOnceThenIsNoLongerRegistered",
            {schedule(0, "deadline", 60, 'A', kOnce, kWait)},
            130,
            {"deadline/A@60"},
            false},
        Row{"ReschedulingThreeSecondsBeforeFiringRestartsTheFullInterval",
            {schedule(0, "ping", 8, 'A', kRepeats, kWait), schedule(5, "ping", 8, 'A', kRepeats, kWait)},
            22,
            {"ping/A@13", "ping/A@21"},
            true},
        Row{"OneShotWithFireInstantlyRunsOnlyOnceOneIntervalLater",
            {schedule(0, "once", 5, 'A', kOnce, kFireInstantly)},
            12,
            {"once/A@5"},
            false},
        Row{"RepeatingWithFireInstantlyRunsAtOnceThenEveryInterval",
            {schedule(0, "ping", 4, 'A', kRepeats, kFireInstantly)},
            9,
            {"ping/A@0", "ping/A@4", "ping/A@8"},
            true},
        Row{"FireInstantlyOnReuseRunsOnThisCallsQueueLaterFiringsOnTheFirst",
            {schedule(0, "first", 8, 'A', kRepeats, kWait), schedule(3, "second", 8, 'B', kRepeats, kFireInstantly)},
            12,
            {"second/B@3", "second/A@11"},
            true},
        Row{"OneShotScheduledAgainAfterFiringGetsAFreshTimer",
            {schedule(0, "first", 5, 'A', kOnce, kWait), schedule(6, "second", 5, 'B', kOnce, kWait)},
            15,
            {"first/A@5", "second/B@11"},
            false},
        Row{"CancellingANameWithoutTimerDoesNothing",
            {schedule(0, "ping", 4, 'A', kRepeats, kWait), cancel(2, NameKind::Other)},
            9,
            {"ping/A@4", "ping/A@8"},
            true},
        Row{"EmptyNameRegistersNothing", {scheduleUnnamed(0)}, 6, {}, false, NameKind::Empty},
        Row{"MissingActionRegistersNothing", {scheduleWithoutAction(0)}, 6, {}, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Callers that pass no queue get their actions on the global queue.
TEST(NamedTimerDefaultQueueTest, ActionRunsOnTheGlobalQueue) {
  auto clock = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock installed(clock);
  auto& manager = QvMeetingGCDTimerManager::sharedInstance();
  const std::string name = "test.NamedTimerDefaultQueue";
  std::promise<std::string> ranOn;
  std::future<std::string> label = ranOn.get_future();
  manager.scheduledDispatchTimerWithName(name, 8.0, nullptr, kOnce, kWait,
                                         [&ranOn] { ranOn.set_value(dispatch::currentQueueLabel()); });
  std::promise<bool> answer;
  std::future<bool> registered = answer.get_future();
  manager.checkExistTimer(name, [&answer](bool exists) { answer.set_value(exists); });
  ASSERT_EQ(registered.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_TRUE(registered.get());

  clock->advance(std::chrono::seconds(8));
  ASSERT_EQ(label.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(label.get(), dispatch::globalQueue()->label());
}

}  // namespace qv_meeting_gcd_timer_manager_test
