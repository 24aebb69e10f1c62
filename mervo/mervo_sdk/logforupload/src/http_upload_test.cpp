#include "mervo/mervo_sdk/logforupload/src/http_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo {
namespace {

class FunctionTask final : public BaseTask {
 public:
  explicit FunctionTask(std::function<void()> body) : body_(std::move(body)) {}
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};

struct Journal {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  void note(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(id);
    threads.push_back(std::this_thread::get_id());
  }
};

class HttpUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { upload().takeQueuedForTesting(); }
  void TearDown() override {
    upload().stopAndWait(clock_.nowMs() + 60000);
    upload().setClock(nullptr);
  }
  static HttpUpload& upload() { return HttpUpload::getInstance(); }
  ManualClock clock_{1000};
};

// stop() returns while a task is still running; the worker then runs the
// rest of its queue, in push order, on its one thread, and tasks that
// running tasks push meanwhile as well.
TEST_F(HttpUploadTest, StopReturnsAtOnceAndTheQueueDrainsInOrder) {
  upload().setClock(&clock_);
  upload().start();
  upload().start();  // one thread only
  Journal journal;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstRunning;
  upload().push(std::make_shared<FunctionTask>([&] {
    firstRunning.set_value();
    released.wait();
    journal.note(1);
  }));
  upload().push(nullptr);  // only wakes
  upload().push(std::make_shared<FunctionTask>([&] {
    journal.note(2);
    upload().push(std::make_shared<FunctionTask>([&] { journal.note(4); }));
  }));
  upload().push(std::make_shared<FunctionTask>([&] { journal.note(3); }));
  firstRunning.get_future().wait();
  upload().stop();  // must not wait for the task in flight
  EXPECT_TRUE(upload().threadActive());
  release.set_value();
  ASSERT_TRUE(upload().stopAndWait(clock_.nowMs() + 60000));
  EXPECT_EQ(journal.order, (std::vector<int>{1, 2, 3, 4}));
  for (const auto& id : journal.threads) EXPECT_EQ(id, journal.threads.front());
  EXPECT_NE(journal.threads.front(), std::this_thread::get_id());

  // Pushed while stopped: dropped by the next start.
  bool ran = false;
  upload().push(std::make_shared<FunctionTask>([&] { ran = true; }));
  upload().start();
  ASSERT_TRUE(upload().waitIdleForTesting(5000));
  EXPECT_FALSE(ran);
}

// At exit the worker gets a deadline on its clock: what is still queued
// when it passes stays unrun.
TEST_F(HttpUploadTest, ExitDeadlineLeavesTheRestUnrun) {
  upload().setClock(&clock_);
  upload().start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstRunning;
  std::atomic<bool> secondRan{false};
  upload().push(std::make_shared<FunctionTask>([&] {
    firstRunning.set_value();
    released.wait();
  }));
  upload().push(std::make_shared<FunctionTask>([&] { secondRan = true; }));
  firstRunning.get_future().wait();
  const int64_t deadline = clock_.nowMs() + 10000;
  auto waiter = std::async(std::launch::async, [&] { return upload().stopAndWait(deadline); });
  clock_.advanceMs(9999);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock_.advanceMs(1);
  EXPECT_FALSE(waiter.get()) << "returned at the deadline with a task in flight";
  release.set_value();
  while (upload().threadActive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(secondRan.load());
}

}  // namespace
}  // namespace mervo
