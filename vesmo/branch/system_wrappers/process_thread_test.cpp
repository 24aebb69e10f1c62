/*
 * Runs ProcessThreadImpl's real thread against a simulated clock. The thread sleeps on a
 * controlled event; the harness reads how long each sleep was asked to last, moves the clock by
 * that much and ends the sleep, so the expected times are exact whatever the scheduling. The
 * modules record their runs and their attach and detach calls, and the tests read those records
 * after Stop. The last test uses the real clock and a thread from Create.
 */
#include "vesmo/branch/system_wrappers/process_thread_impl.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/testing/controlled_event.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::ControlledEvent;
using test::ControlledEventFactory;

// Due first at first_due, then every period ms; may deregister itself.
class PeriodicModule : public Module {
 public:
  PeriodicModule(Clock* clock, int64_t first_due, int64_t period) : clock_(clock), next_(first_due), period_(period) {}

  int64_t TimeUntilNextProcess() override {
    // INT64_MAX means never due and is passed on unchanged; the subtraction would make it shrink
    // as the clock advances.
    return next_ == INT64_MAX ? INT64_MAX : next_ - clock_->TimeInMilliseconds();
  }
  void Process() override {
    const int64_t now = clock_->TimeInMilliseconds();
    runs.push_back(now);
    // Counted from this run, not from the old due time: a module due at 1000 but woken at 0, with
    // a period of 1000, is next due at 1000.
    next_ = now + period_;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    thread_name = name;
    // The current run is already in runs, so deregister_after = 3 acts inside the third run; 0
    // turns it off.
    if (deregister_after > 0 && static_cast<int>(runs.size()) == deregister_after) thread->DeRegisterModule(this);
    if (stop_after > 0 && static_cast<int>(runs.size()) == stop_after) thread->Stop();
  }
  void ProcessThreadAttached(ProcessThread* process_thread) override { attached.push_back(process_thread != nullptr); }

  std::vector<int64_t> runs;
  std::vector<bool> attached;
  std::string thread_name;
  int deregister_after = 0;
  int stop_after = 0;
  ProcessThread* thread = nullptr;

 private:
  Clock* const clock_;
  int64_t next_;
  const int64_t period_;
};

// A process thread on a simulated clock whose sleeps the test ends by hand.
struct Harness {
  Harness() : events(ControlledEventFactory::Make()) {
    auto wake = events->Create();
    auto done = events->Create();
    // Plain pointers taken before the moves below hand the events to the thread object; they are
    // valid only as long as it lives.
    wake_up = wake.get();
    module_done = done.get();
    thread = std::make_unique<ProcessThreadImpl>("VideoModuleProcessThread", &clock, std::move(wake), std::move(done));
  }

  // Lets the thread sleep as long as it asks until the clock reaches `until`;
  // returns the sleeps it asked for.
  std::vector<unsigned long> RunUntil(int64_t until) {
    std::vector<unsigned long> sleeps;
    while (clock.TimeInMilliseconds() < until) {
      const unsigned long sleep = wake_up->AwaitWaiter();
      sleeps.push_back(sleep);
      // The clock moves before the sleep ends, so that the woken round sees the new time. The last
      // sleep may carry it past `until`: from 60, sleeps of 20 and 100 end at 180 for a limit of
      // 160.
      clock.AdvanceTimeMilliseconds(static_cast<int64_t>(sleep));
      wake_up->Expire();
    }
    // This sleep is left pending, so a following RunUntil reports it first.
    wake_up->AwaitWaiter();  // the round at `until` is done
    return sleeps;
  }

  SimulatedClock clock{0};
  std::shared_ptr<ControlledEventFactory> events;
  ControlledEvent* wake_up;
  ControlledEvent* module_done;
  std::unique_ptr<ProcessThreadImpl> thread;
};

TEST(ProcessThread, ModulesRunAtTheirDueTimesAndSleepsLastAtMost100Ms) {
  struct Mod {
    int64_t first_due, period;
    std::vector<int64_t> runs;
  };
  struct Row {
    const char* name;
    std::vector<Mod> modules;
    int64_t until;
    std::vector<unsigned long> sleeps;
  };
  std::vector<int64_t> every5, every10;
  for (int64_t t = 5; t <= 200; t += 5) every5.push_back(t);
  for (int64_t t = 10; t <= 200; t += 10) every10.push_back(t);
  // The expected sleeps are the time to the nearest due module, at most 100: one due at 250 gives
  // 100, 100 and 50. With periods of 5, 10 and 100 the shortest decides, which makes 200 / 5 = 40
  // sleeps.
  const Row rows[] = {
      {"due every 5, 10 and 100 ms", {{5, 5, every5}, {10, 10, every10}, {100, 100, {100, 200}}}, 200,
       std::vector<unsigned long>(40, 5)},
      {"due in 250 ms: woken every 100 ms", {{250, 250, {250, 500}}}, 500, {100, 100, 50, 100, 100, 50}},
      {"due at once: runs at the start", {{0, 30, {0, 30, 60, 90}}}, 90, {30, 30, 30}},
      {"nothing to do, ever", {{INT64_MAX, 0, {}}}, 200, {100, 100}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    std::vector<std::unique_ptr<PeriodicModule>> modules;
    for (const Mod& m : row.modules) {
      modules.push_back(std::make_unique<PeriodicModule>(&h.clock, m.first_due, m.period));
      h.thread->RegisterModule(modules.back().get());
    }
    h.thread->Start();
    EXPECT_EQ(h.RunUntil(row.until), row.sleeps);
    // The modules are destroyed before the harness, so the thread must be stopped while they still
    // exist.
    h.thread->Stop();
    for (size_t i = 0; i < modules.size(); ++i) {
      SCOPED_TRACE("module " + std::to_string(i));
      EXPECT_EQ(modules[i]->runs, row.modules[i].runs);
      EXPECT_EQ(modules[i]->attached, (std::vector<bool>{true, false}));
      if (!modules[i]->runs.empty()) {
        // Linux keeps at most 15 characters of a thread name, so the 24 given are cut.
        EXPECT_EQ(modules[i]->thread_name, "VideoModuleProc");
      }
    }
  }
}

TEST(ProcessThread, WakeUpRunsAModuleAtOnce) {
  Harness h;
  PeriodicModule module(&h.clock, 1000, 1000);
  h.thread->RegisterModule(&module);
  h.thread->Start();
  EXPECT_EQ(h.wake_up->AwaitWaiter(), 100u);
  h.thread->WakeUp(&module);
  // The next sleep comes after the woken module ran, with the clock unmoved.
  EXPECT_EQ(h.wake_up->AwaitWaiter(), 100u);
  h.thread->Stop();
  // The module was not due until 1000, so a run at 0 can only come from WakeUp.
  EXPECT_EQ(module.runs, (std::vector<int64_t>{0}));
}

TEST(ProcessThread, ModulesRegisteredWhileRunningAreAttachedAndRun) {
  Harness h;
  h.thread->Start();
  EXPECT_EQ(h.wake_up->AwaitWaiter(), 100u);
  PeriodicModule module(&h.clock, 20, 20);
  h.thread->RegisterModule(&module);
  // A first sleep of 20 shows that registering ended the pending sleep of 100.
  EXPECT_EQ(h.RunUntil(60), (std::vector<unsigned long>{20, 20, 20}));
  h.thread->DeRegisterModule(&module);
  // The sleep begun for the module ends as asked; then nothing is due.
  EXPECT_EQ(h.RunUntil(160), (std::vector<unsigned long>{20, 100}));
  h.thread->Stop();
  EXPECT_EQ(module.runs, (std::vector<int64_t>{20, 40, 60}));
  EXPECT_EQ(module.attached, (std::vector<bool>{true, false}));
}

TEST(ProcessThread, AModuleMayDeregisterItselfFromItsProcess) {
  Harness h;
  PeriodicModule module(&h.clock, 10, 10);
  module.thread = h.thread.get();
  module.deregister_after = 3;
  h.thread->RegisterModule(&module);
  h.thread->Start();
  h.RunUntil(100);
  h.thread->Stop();
  EXPECT_EQ(module.runs, (std::vector<int64_t>{10, 20, 30}));
}

// The thread cannot join itself: a Stop from inside a Process() is a failed
// check that changes nothing, and the owner's Stop still works.
TEST(ProcessThread, StopFromInsideAProcessIsAFailedCheck) {
  Harness h;
  test::LogCapture capture;
  PeriodicModule module(&h.clock, 10, 10);
  module.thread = h.thread.get();
  module.stop_after = 2;
  h.thread->RegisterModule(&module);
  h.thread->Start();
  h.RunUntil(50);
  h.thread->Stop();
  EXPECT_EQ(module.runs, (std::vector<int64_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(module.attached, (std::vector<bool>{true, false}));
  // stop_after is compared with ==, so Stop is tried only in the second of the five runs.
  EXPECT_EQ(capture.Count("Check failed: "), 1u);
}

// Process() blocks on an event the test sets.
class BlockingModule : public Module {
 public:
  explicit BlockingModule(ControlledEvent* gate) : gate_(gate) {}
  int64_t TimeUntilNextProcess() override { return processed_ ? 100000 : 0; }
  void Process() override {
    gate_->Wait(kEventInfinite);
    processed_ = true;
    finished = true;
  }
  std::atomic<bool> finished{false};

 private:
  ControlledEvent* const gate_;
  bool processed_ = false;
};

TEST(ProcessThread, DeRegisterModuleWaitsForARunningProcess) {
  Harness h;
  auto gate = h.events->Create();
  BlockingModule module(gate.get());
  h.thread->RegisterModule(&module);
  h.thread->Start();
  gate->AwaitWaiter();  // Process() is blocked

  std::atomic<bool> returned{false};
  bool finished_at_return = false;
  std::thread deregistering([&] {
    h.thread->DeRegisterModule(&module);
    finished_at_return = module.finished.load();
    returned = true;
    h.events->Notify();
  });
  // Either the deregistration waits for the module, or it came back at once.
  h.events->WaitUntil([&] { return h.module_done->HasWaiter() || returned.load(); });
  // Not an ASSERT: leaving the test here would destroy a joinable std::thread, which terminates
  // the program.
  EXPECT_FALSE(returned.load()) << "DeRegisterModule returned while Process() was still running";
  gate->Set();
  deregistering.join();
  EXPECT_TRUE(finished_at_return);
  h.thread->Stop();
}

TEST(ProcessThread, CreateGivesARealThread) {
  auto thread = ProcessThread::Create("AudioModuleProcessThread");
  PeriodicModule module(Clock::GetRealTimeClock(), 0, 1000000);
  thread->RegisterModule(&module);
  thread->Start();
  thread->DeRegisterModule(&module);
  thread->Stop();
  // The module is due at once and then not for 1000 s, so it ran once, or not at all if it was
  // deregistered before the first round.
  EXPECT_LE(module.runs.size(), 1u);
}

}  // namespace
}  // namespace vesmo
