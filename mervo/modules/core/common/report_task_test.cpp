/*
 * Checks how reports travel from postReport through a one-worker pool to a recording callback: the
 * order of line and call, the worker's identity, posting order and refusal. Tests that deliver a
 * report post it, drain the pool, and only then read what the recorder or the log capture holds.
 * Where a test must act between posting and delivery, it first occupies the sole worker with a
 * task that waits on a gate.
 */
#include "mervo/modules/core/common/report_task.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/state/state_table_checker.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace report_task_test {

using state_testing::LogCapture;
using testing::RecordedCall;
using testing::RecordingRoomCallback;

// The pool has a single worker, so a blocked task holds back everything queued behind it and tasks
// run one at a time.
class ReportTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_->start(1); }
  void TearDown() override { pool_->stop(); }

  // Holds the worker until open() so that the test can act between posting
  // a report and its run.
  void holdWorker() {
    // The task keeps its own copy of the shared future. A test that holds the worker must call
    // open() before it drains the pool, or the drain has a blocked worker to wait for.
    pool_->run([gate = gate_] { gate.wait(); });
  }
  void open() { opener_.set_value(); }

  std::shared_ptr<ThreadPool> pool_ = std::make_shared<ThreadPool>("core_cb");
  // Declared before gate_, whose initialiser takes its future from this promise; members are
  // initialised in declaration order.
  std::promise<void> opener_;
  std::shared_future<void> gate_ = opener_.get_future().share();
};

// Expected results follow from two independent facts: the level decides the line, the callback's
// lifetime decides the call.
struct DeliveryCase {
  const char* name;
  int level;
  bool releaseBeforeRun;
  bool expectLine;
  bool expectCall;
};

TEST_F(ReportTaskTest, TheLineComesFirstAndTheCallOnlyWhileTheCallbackLives) {
  const DeliveryCase cases[] = {
      {"live callback at info: line, then the call", kLogInfo, false, true, true},
      {"released callback: the line and no call", kLogInfo, true, true, false},
      {"below info: no line, the call is made", kLogWarn, false, false, true},
      {"released callback below info: nothing at all", kLogWarn, true, false, false},
  };
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs(c.level);
    const char* const line = "room: r1 publish[7] onPublish in threadloop";
    auto recorder = std::make_shared<RecordingRoomCallback>();
    std::atomic<int> calls{0};
    // Stays -1 if no call came, which differs from a call that saw no line, 0.
    std::atomic<int> linesAtCall{-1};
    recorder->setListener([&](const RecordedCall&) {
      linesAtCall = LogCapture::count(line, kLogInfo);
      ++calls;
    });
    std::promise<void> opener;
    // Each case makes its own gate, since a promise can be set only once and the fixture's would
    // serve a single case.
    pool_->run([gate = opener.get_future().share()] { gate.wait(); });
    ASSERT_TRUE(postReport(pool_, recorder, MERVO_LOG_LINE_SENDER,
                           reportLine("room: %s publish[%lld] onPublish in threadloop", "r1", 7LL),
                           [status = Status(70004, "bad answer")](RoomCallback& callback) {
                             callback.onPublish(status, 7);
                           }));
    // Drops the last strong reference while the report is still queued, so the worker's lock()
    // comes back empty.
    if (c.releaseBeforeRun) recorder.reset();
    opener.set_value();
    ASSERT_TRUE(testing::drainPool(*pool_));
    EXPECT_EQ(LogCapture::count(line, kLogInfo), c.expectLine ? 1 : 0);
    EXPECT_EQ(calls.load(), c.expectCall ? 1 : 0);
    if (c.expectCall) {
      EXPECT_EQ(linesAtCall.load(), c.expectLine ? 1 : 0) << "the line must precede the call";
      EXPECT_EQ(recorder->descriptions(),
                std::vector<std::string>{"onPublish(Error happend, code: 70004, error info: bad answer, 7)"});
    }
  }
}

TEST_F(ReportTaskTest, TheLineCarriesTheProducersFileAndIsWrittenOnTheWorker) {
  LogCapture logs(kLogInfo);
  auto recorder = std::make_shared<RecordingRoomCallback>();
  ASSERT_TRUE(postReport(pool_, recorder, MERVO_LOG_LINE_SENDER, reportLine("sub[%lld] onSubscribe in threadloop", 3LL),
                         [](RoomCallback& callback) { callback.onSubscribe(Status::OK(), 3); }));
  ASSERT_TRUE(testing::drainPool(*pool_));
  int found = 0;
  // The sender macro expands at the posting line, so the entry names this test's file and not
  // report_task.cpp.
  for (const state_testing::LogLine& entry : LogCapture::snapshot())
    if (entry.text.find("sub[3] onSubscribe in threadloop") != std::string::npos) {
      ++found;
      EXPECT_NE(entry.text.find("report_task_test.cpp:"), std::string::npos) << entry.text;
    }
  EXPECT_EQ(found, 1);
  const std::vector<RecordedCall> calls = recorder->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

// Both calls sit in one task, so no other report can come between them on the one worker.
TEST_F(ReportTaskTest, OneTaskMayMakeSeveralCallsInOrder) {
  auto recorder = std::make_shared<RecordingRoomCallback>();
  const Status failure(-100020, "enter timeout");
  ASSERT_TRUE(postReport(pool_, recorder, MERVO_LOG_LINE_SENDER, reportLine("onEnterRoom in threadloop"),
                         [failure](RoomCallback& callback) {
                           callback.onEnterRoom(failure, "", 8000);
                           callback.onError(failure.code(), failure.toString(), nullptr);
                         }));
  ASSERT_TRUE(testing::drainPool(*pool_));
  EXPECT_EQ(recorder->descriptions(),
            (std::vector<std::string>{
                "onEnterRoom(Error happend, code: -100020, error info: enter timeout, \"\", 8000)",
                "onError(-100020, \"Error happend, code: -100020, error info: enter timeout\", null)"}));
}

TEST_F(ReportTaskTest, ReportsFromThreePostersArriveInPostingOrderOnTheOneWorker) {
  // At this level reportLine returns an empty string, so the thousand reports carry no text.
  LogCapture logs(kLogWarn);
  auto recorder = std::make_shared<RecordingRoomCallback>();
  constexpr int kPosters = 3;
  constexpr int kReports = 1000;
  // Held until the posters are joined, so all reports are queued before the first one runs.
  holdWorker();
  std::vector<std::thread> posters;
  std::vector<std::thread::id> posterIds(kPosters);
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      posterIds[poster] = std::this_thread::get_id();
      // 334 + 333 + 333: a thousand in all.
      const int count = kReports / kPosters + (poster < kReports % kPosters ? 1 : 0);
      for (int i = 0; i < count; ++i) {
        // The id packs poster and index: poster 2's fifth report is 200004, which splits again
        // into 200004 / 100000 = 2 and 200004 % 100000 = 4.
        const int64_t id = poster * 100000 + i;
        postReport(pool_, recorder, MERVO_LOG_LINE_SENDER,
                   reportLine("sub[%lld] first audio in threadloop", static_cast<long long>(id)),
                   [id](RoomCallback& callback) { callback.onFirstRemoteAudioFrame(id); });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  open();
  ASSERT_TRUE(testing::drainPool(*pool_));

  const std::vector<RecordedCall> calls = recorder->calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kReports));
  std::map<int64_t, int64_t> nextOfPoster;
  std::set<std::thread::id> threads;
  for (const RecordedCall& call : calls) {
    ASSERT_EQ(call.numbers.size(), 1u);
    const int64_t poster = call.numbers[0] / 100000;
    // Only the order within one poster is checked, as the posters interleave freely. operator[]
    // starts each counter at 0, so a lost, repeated or swapped report breaks the run.
    EXPECT_EQ(call.numbers[0] % 100000, nextOfPoster[poster]++) << "poster " << poster;
    threads.insert(call.thread);
  }
  EXPECT_EQ(nextOfPoster.size(), static_cast<size_t>(kPosters));
  ASSERT_EQ(threads.size(), 1u);
  for (const std::thread::id& poster : posterIds) EXPECT_NE(*threads.begin(), poster);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// The recorder is read without draining, because a refused task leaves nothing to wait for.
TEST_F(ReportTaskTest, NothingIsPostedWithoutAPoolOrAfterItStopped) {
  auto recorder = std::make_shared<RecordingRoomCallback>();
  auto call = [](RoomCallback& callback) { callback.onConnectionLost(); };
  EXPECT_FALSE(postReport(nullptr, recorder, MERVO_LOG_LINE_SENDER, "", call));
  auto stopped = std::make_shared<ThreadPool>("core_cb");
  stopped->start(1);
  stopped->stop();
  EXPECT_FALSE(postReport(stopped, recorder, MERVO_LOG_LINE_SENDER, "", call));
  EXPECT_EQ(recorder->size(), 0u);
}

}  // namespace report_task_test
}  // namespace mervo
