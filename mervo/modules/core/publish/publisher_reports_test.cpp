/*
 * Checks the publisher reports at two levels. The first two tests post reports directly to a
 * one-thread pool and look at the captured log lines and at what a recording callback received;
 * the first runs a table of reports against a table of delivery conditions. The last test drives a
 * real video publisher over loopback and checks that its own packets trigger the reports. Each
 * test drains the pool before it looks at the results, since reports are delivered by tasks.
 */
#include "mervo/modules/core/publish/publisher_reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/publish/video_publisher_test_support.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"

namespace mervo {
namespace {

using testing::RecordingRoomCallback;

constexpr int64_t kPublishId = 5;

// One report of the table: how to post it, the log lines it must write and the callback operations
// it must cause. The operations are compared as a whole list, so their order and number count; an
// empty list means that nothing may arrive.
struct Row {
  const char* name;
  std::function<void(const PublisherReportTarget&)> post;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
};

std::vector<Row> reportRows() {
  return {
      {"publish failure",
       [](const PublisherReportTarget& t) { postPublishFailureReport(t, Status(70004, "bad answer")); },
       {"on pub[5] error in threadloop"},
       {"onPublish"}},
      {"publish result with an error",
       [](const PublisherReportTarget& t) { postPublishResultReport(t, Status(-110016, "refused")); },
       {"on pub[5] error: -110016 in threadloop"},
       {"onPublish"}},
      {"publish result success", [](const PublisherReportTarget& t) { postPublishResultReport(t, Status()); },
       {"on pub[5] success in threadloop"},
       {"onPublish"}},
      {"first video frame of the middle layer",
       [](const PublisherReportTarget& t) { postFirstVideoFrameReport(t, SimulcastType::kMiddle); },
       {"pub[5] onSendFirstLocalVideoFrame type: 2 in threadloop"},
       {"onSendFirstLocalVideoFrame"}},
      {"first screen frame", [](const PublisherReportTarget& t) { postFirstScreenFrameReport(t); },
       {"pub[5] onSendFirstLocalScreenFrame in threadloop"},
       {"onSendFirstLocalScreenFrame"}},
      {"video first connected",
       [](const PublisherReportTarget& t) { postFirstConnectedReport(t, SourceType::kCameraVideo, "video"); },
       {"pub[5] video connection firt connect in threadloop"},
       {"onPubMediaFirstConnected"}},
      {"screen first connected",
       [](const PublisherReportTarget& t) { postFirstConnectedReport(t, SourceType::kScreen, "screen"); },
       {"pub[5] screen connection firt connect in threadloop"},
       {"onPubMediaFirstConnected"}},
      {"first failure: lost and retry",
       [](const PublisherReportTarget& t) {
         // A local flag is enough, because reportMediaConnectionStatus reads and changes it before
         // it returns and the posted tasks do not refer to it.
         std::atomic<bool> lost{false};
         reportMediaConnectionStatus(t, lost, true);
       },
       {"pub[5] media connection lost in threadloop", "pub[5] media connection retry in threadloop"},
       {"onMediaConnectionLost", "onMediaConnectionRetry"}},
      {"failure during an outage: retry only",
       [](const PublisherReportTarget& t) {
         // Starting with true stands for an outage that was already reported, so lost must not be
         // posted again.
         std::atomic<bool> lost{true};
         reportMediaConnectionStatus(t, lost, true);
       },
       {"pub[5] media connection retry in threadloop"},
       {"onMediaConnectionRetry"}},
      {"success after a loss: recovery",
       [](const PublisherReportTarget& t) {
         std::atomic<bool> lost{true};
         reportMediaConnectionStatus(t, lost, false);
       },
       {"pub[5] media connection recover in threadloop"},
       {"onMediaConnectionRecovery"}},
      {"success without a loss: nothing",
       [](const PublisherReportTarget& t) {
         // The flag is false before and after, so neither a line nor a call is expected.
         std::atomic<bool> lost{false};
         reportMediaConnectionStatus(t, lost, false);
       },
       {},
       {}},
  };
}

// A condition under which each report is delivered. The flags lines and calls say whether the two
// effects are expected; they differ because the log level governs just the line and the callback's
// lifetime just the call.
struct Delivery {
  const char* name;
  int level;
  bool released;
  bool lines;
  bool calls;
};

TEST(PublisherReportsTest, EachReportWritesItsLineAndCallsTheRoomCallbackOnlyWhileItLives) {
  const Delivery deliveries[] = {{"info level, live callback", kLogInfo, false, true, true},
                                 {"released callback: the line only", kLogInfo, true, true, false},
                                 {"below info: the call, no line", kLogWarn, false, false, true}};
  for (const Delivery& delivery : deliveries) {
    for (const Row& row : reportRows()) {
      SCOPED_TRACE(std::string(delivery.name) + " / " + row.name);
      // Made anew for each row, so lines of an earlier row cannot be counted in this one.
      net::loop_test::LogCapture logs(delivery.level);
      auto pool = std::make_shared<ThreadPool>("core_cb");
      pool->start(1);
      auto callback = std::make_shared<RecordingRoomCallback>();
      // Lets the test see afterwards whether something still owns the callback, without owning it
      // itself.
      const std::weak_ptr<RecordingRoomCallback> watch = callback;
      std::promise<void> opener;
      // Blocks the pool's single worker until opener is set. The report posted next has to queue
      // behind it, so the callback can be released after posting and before the report's task
      // runs.
      pool->run([gate = opener.get_future().share()] { gate.wait(); });
      row.post(PublisherReportTarget{pool, callback, kPublishId, MERVO_LOG_LINE_SENDER});
      // A second owner for reading the recorded operations later. Both owners have to be dropped
      // in the released case, or the weak reference in the task would still lock.
      std::shared_ptr<RecordingRoomCallback> kept = callback;
      if (delivery.released) {
        callback.reset();
        kept.reset();
      }
      opener.set_value();
      ASSERT_TRUE(testing::drainPool(*pool));
      for (const std::string& line : row.lines) {
        const auto found = logs.matching(line);
        // Exactly one line is expected, so a report that logs twice fails here as well as one that
        // does not log.
        ASSERT_EQ(found.size(), delivery.lines ? 1u : 0u) << line;
        if (!found.empty()) {
          // The line carries the sender of the target, which is this test's source name and not
          // that of the file that posts the report.
          EXPECT_NE(found[0].find("publisher_reports_test "), std::string::npos) << found[0];
        }
      }
      if (kept) {
        EXPECT_EQ(kept->operations(), delivery.calls ? row.calls : std::vector<std::string>{});
      } else {
        // The tasks have run by now; a task that kept the callback alive beyond its run would show
        // here.
        EXPECT_TRUE(watch.expired());
      }
      pool->stop();
    }
  }
}

TEST(PublisherReportsTest, ReportsCarryTheirArguments) {
  auto pool = std::make_shared<ThreadPool>("core_cb");
  pool->start(1);
  auto callback = std::make_shared<RecordingRoomCallback>();
  const PublisherReportTarget target{pool, callback, kPublishId, MERVO_LOG_LINE_SENDER};
  // The table test compares operation names; the values passed with them are checked here, in the
  // order of posting.
  postPublishResultReport(target, Status(-110016, "refused"));
  for (SimulcastType layer : {SimulcastType::kBig, SimulcastType::kMiddle, SimulcastType::kSmall})
    postFirstVideoFrameReport(target, layer);
  postFirstConnectedReport(target, SourceType::kCameraVideo, "video");
  postFirstConnectedReport(target, SourceType::kScreen, "screen");
  ASSERT_TRUE(testing::drainPool(*pool));
  const auto calls = callback->calls();
  // One publish result, three layers and two first connections make six.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].status->code(), -110016);
  EXPECT_EQ(calls[0].numbers, std::vector<int64_t>{kPublishId});
  // The layers were posted as big, middle and small, which arrive as 1, 2 and 3, the same as their
  // index in calls.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(calls[i].numbers, std::vector<int64_t>{i});
  // A first connection carries its source type, 1 for the camera and 3 for the screen, and no
  // publish id.
  EXPECT_EQ(calls[4].numbers, std::vector<int64_t>{1});
  EXPECT_EQ(calls[5].numbers, std::vector<int64_t>{3});
  // The media reports name the publication in their lines only.
  pool->stop();
}

// The video publisher's own triggers: each layer's first packet once, the
// lines under the publisher's own source name.
TEST(PublisherReportsTest, VideoPublisherReportsFirstFramesOncePerLayerUnderItsOwnName) {
  testing::VideoPublisherFixture fixture;
  testing::LoopbackMediaServer server;
  VideoPublisherConfig config = fixture.config();
  auto publisher = fixture.create(config);
  // Walks the states by hand on the room loop, so the publisher counts as published without a
  // signalling answer.
  fixture.onRoomLoop([&] {
    ASSERT_TRUE(publisher->changeState(StreamPublisherState::Publishing));
    ASSERT_TRUE(publisher->changeState(StreamPublisherState::Published));
  });
  auto transport = testing::VideoPublisherTestAccess::iceTransport(*publisher);
  ASSERT_TRUE(server.completeIce(*transport));
  // Called directly, so that the media start has been handled before the first packet is sent.
  fixture.onRoomLoop([&] { publisher->onIceCompletedInLoop(); });
  std::vector<uint8_t> packet(100, 0x11);
  // The two top bits of the first byte hold the RTP version, and 0x80 makes it 2.
  packet[0] = 0x80;
  for (int round = 0; round < 2; ++round) {
    // Not in numeric order, so the expected reports show that they follow the order of sending.
    // The second round repeats each layer and must add no report.
    for (int layer : {3, 1, 2}) {
      std::vector<uint8_t> copy = packet;
      publisher->sendRtp(static_cast<SimulcastType>(layer), copy.data(), copy.size());
    }
  }
  // Two rounds of three packets; the server must get all six, although three of them cause no
  // report.
  ASSERT_TRUE(server.receives(6));
  ASSERT_TRUE(fixture.drainReports());
  EXPECT_EQ(fixture.callback().descriptions(),
            (std::vector<std::string>{"onPubMediaFirstConnected(1)", "onSendFirstLocalVideoFrame(3)",
                                      "onSendFirstLocalVideoFrame(1)", "onSendFirstLocalVideoFrame(2)"}));
  const auto lines = fixture.logs().matching("pub[9] onSendFirstLocalVideoFrame type: 3 in threadloop");
  ASSERT_EQ(lines.size(), 1u);
  // Here the sender is the publisher's own, unlike in the tests that post directly.
  EXPECT_NE(lines[0].find("video_publisher"), std::string::npos) << lines[0];
  transport->stop();
}

}  // namespace
}  // namespace mervo
