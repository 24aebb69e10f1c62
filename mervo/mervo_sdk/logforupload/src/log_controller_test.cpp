#include "mervo/mervo_sdk/logforupload/src/log_controller.h"

#include "mervo/common/foundation/log/xlog.h"

#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/log_pipeline_test_support.h"
#include "mervo/mervo_sdk/logforupload/src/log_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <future>
#include <thread>
#include <utility>

namespace mervo {
namespace {

using nlohmann::json;
using testing::queuedUploads;
using testing::readText;
using testing::TempHome;

class LogControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpUpload::getInstance().takeQueuedForTesting();
    controller().setConfig("", "", R"({"enableLog":true,"enableEvent":true})");
  }
  void TearDown() override {
    HttpUpload::getInstance().takeQueuedForTesting();
    HttpUpload::getInstance().setClock(nullptr);
  }
  static LogController& controller() { return LogController::getInstance(); }
  static LogIdentity identity(const std::string& user, const std::string& room) {
    LogIdentity id;
    id.roomId = room;
    id.userId = user;
    id.sdkVersion = "1.2.3";
    id.appId = "app-1";
    id.userSig = "sig-secret";
    id.serverAddress = "https://127.0.0.1:9";
    return id;
  }
  TempHome home_{"controller"};
};

TEST_F(LogControllerTest, ConfigKeysDefaultsAndClamps) {
  struct Case {
    const char* name;
    const char* config;
    bool normal, event;
    uint32_t eventThreshold, logThreshold;
    int64_t eventPeriod, logPeriod;
  };
  constexpr uint32_t MiB = 1048576;
  const Case cases[] = {
      {"not JSON: defaults, switches unchanged", "not json", true, false, MiB, MiB, 60000, 180000},
      {"wrong types count as absent", R"({"enableLog":"no","eventThreshold":"512","logPeriod":[1]})", true, false,
       MiB, MiB, 60000, 180000},
      {"switches and values from the keys", R"({"enableLog":false,"enableEvent":true,"eventThreshold":2048,
        "eventPeriod":30,"logThreshold":512,"logPeriod":120})",
       false, true, 2 * MiB, 512 * 1024, 30000, 120000},
      {"fractions are cut", R"({"enableEvent":true,"eventPeriod":30.9,"logThreshold":100.5})", true, true, MiB,
       100 * 1024, 30000, 180000},
      {"event period 0 clears the event switch despite enableEvent", R"({"enableEvent":true,"eventPeriod":0})",
       true, false, MiB, MiB, 10000, 180000},
      {"log period 0 keeps the normal switch, period clamped up", R"({"logPeriod":0})", true, false, MiB, MiB, 60000,
       10000},
      {"negative log period clears the normal switch", R"({"enableLog":true,"logPeriod":-5})", false, false, MiB,
       MiB, 60000, 10000},
      {"tiny thresholds clamp to 64 KiB", R"({"eventThreshold":0,"logThreshold":1})", true, false, 65536, 65536,
       60000, 180000},
      {"huge values clamp to 16 MiB and an hour", R"({"eventThreshold":2000000000,"logPeriod":100000000,
        "eventPeriod":7200})",
       true, false, 16 * MiB, MiB, 3600000, 3600000},
      {"numbers beyond 32 bits count as absent", R"({"eventThreshold":99999999999})", true, false, MiB, MiB, 60000,
       180000},
  };
  controller().initRecord("cfg-u", "cfg-r", identity("cfg-u", "cfg-r"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller().setConfig("cfg-u", "cfg-r", R"({"enableLog":true,"enableEvent":false})");
    controller().setConfig("cfg-u", "cfg-r", c.config);
    EXPECT_EQ(controller().normalSwitch(), c.normal);
    EXPECT_EQ(controller().eventSwitch(), c.event);
    LogController::WriterSettings s;
    ASSERT_TRUE(controller().writerSettingsForTesting("cfg-u", "cfg-r", s));
    EXPECT_EQ(s.pointThreshold, c.eventThreshold);
    EXPECT_EQ(s.mediaThreshold, c.eventThreshold);
    EXPECT_EQ(s.normalThreshold, c.logThreshold);
    EXPECT_EQ(s.localThreshold, c.logThreshold);
    EXPECT_EQ(s.pointPeriod, c.eventPeriod);
    EXPECT_EQ(s.mediaPeriod, c.eventPeriod);
    EXPECT_EQ(s.normalPeriod, c.logPeriod);
  }
  controller().removeRecord("cfg-u", "cfg-r");
  EXPECT_FALSE(controller().hasContextForTesting("cfg-u", "cfg-r"));
}

TEST_F(LogControllerTest, ServerTimeOffset) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  controller().setConfig("", "", json{{"serverTs", now + 3600000}}.dump());
  EXPECT_NEAR(static_cast<double>(controller().getTimeOffset()), 3600000.0, 5000.0);
  controller().setConfig("", "", R"({"serverTs":"12345"})");
  EXPECT_EQ(controller().getTimeOffset(), 0) << "a text counts as absent";
  controller().setConfig("", "", json{{"serverTs", now - 1000}}.dump());
  EXPECT_LT(controller().getTimeOffset(), 0);
  controller().setConfig("", "", "{}");
  EXPECT_EQ(controller().getTimeOffset(), 0);
}

TEST_F(LogControllerTest, FailureWindowOnTheWorkersClock) {
  ManualClock clock(500000);
  HttpUpload::getInstance().setClock(&clock);
  controller().resetFailedCount();
  struct Step {
    const char* name;
    int64_t advanceMs;
    bool elapsed;
  };
  const Step steps[] = {
      {"the first question opens the window", 0, false},
      {"9 s later it is still open", 9000, false},
      {"10 s after opening it has elapsed", 1000, true},
      {"the next question opens a new one", 0, false},
      {"9.999 s into the new one: still open", 9999, false},
      {"10 s into the new one: elapsed", 1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.advanceMs(s.advanceMs);
    EXPECT_EQ(controller().failWindowElapsed(), s.elapsed);
  }
  for (int i = 0; i < 3; ++i) controller().addFailedCount();
  EXPECT_EQ(controller().resetFailedCount(), 3u);
  EXPECT_EQ(controller().getFailedCount(), 0u);
}

TEST_F(LogControllerTest, ConnectionLossesQueueOneRedoOnTheLastRecovery) {
  controller().initRecord("net-u", "net-r", identity("net-u", "net-r"));
  struct Step {
    bool connected;
    size_t redosQueued;
  };
  const Step steps[] = {{false, 0}, {false, 0}, {true, 0}, {true, 1}};
  for (const Step& s : steps) {
    controller().onConnectionChanged("net-u", "net-r", s.connected);
    const auto tasks = HttpUpload::getInstance().takeQueuedForTesting();
    ASSERT_EQ(tasks.size(), s.redosQueued);
    for (const auto& task : tasks) {
      auto redo = std::dynamic_pointer_cast<RedoTask>(task);
      ASSERT_NE(redo, nullptr);
      EXPECT_EQ(redo->identity().userId, "net-u");
    }
  }
  // A recovery without a loss takes the count below zero: no redo until it is back.
  controller().onConnectionChanged("net-u", "net-r", true);
  controller().onConnectionChanged("net-u", "net-r", false);
  EXPECT_TRUE(HttpUpload::getInstance().takeQueuedForTesting().empty());
  controller().onConnectionChanged("net-u", "net-r", false);
  controller().onConnectionChanged("net-u", "net-r", true);
  EXPECT_EQ(HttpUpload::getInstance().takeQueuedForTesting().size(), 1u);
  controller().removeRecord("net-u", "net-r");
}

// A redo queues this app's and user's leftover files only, by kind and switch.
TEST_F(LogControllerTest, RedoQueuesOnlyTheUsersOwnFiles) {
  const std::filesystem::path dir = home_.uploadDir();
  std::filesystem::create_directories(dir);
  const std::string stamp = "20260101120000001";
  const char* names[] = {
      "normal[#]mac[#]app-1[#]me[#]r1[#]20260101120000001[#]v.log",
      "point[#]mac[#]app-1[#]me[#]r2[#]20260101120000002[#]ru.log",
      "media[#]mac[#]app-1[#]me[#]r1[#]20260101120000003.log",
      "normal[#]mac[#]app-1[#]someone[#]r1[#]20260101120000004[#]v.log",
      "media[#]mac[#]app-2[#]me[#]r1[#]20260101120000005.log",
  };
  for (const char* n : names) std::ofstream(dir / n) << "line\n";
  LogIdentity id = identity("me", "r1");
  struct Case {
    const char* name;
    bool normal, event;
    size_t queued;
  };
  const Case cases[] = {
      {"both switches: the three own files", true, true, 3},
      {"events off: the normal file only", true, false, 1},
      {"log off: point and media only", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedoTask(std::make_unique<FileManager>(), id, c.normal, c.event).run();
    const auto tasks = queuedUploads();
    EXPECT_EQ(tasks.size(), c.queued);
    for (const auto& t : tasks) {
      EXPECT_EQ(t->path().find("someone"), std::string::npos);
      EXPECT_EQ(t->path().find("app-2"), std::string::npos);
      EXPECT_EQ(t->identity().userId, "me");
    }
  }
  EXPECT_EQ(testing::filesIn(dir).size(), 5u) << "a redo deletes nothing";
}

// Lines and events through the recording worker into the writers' files.
TEST_F(LogControllerTest, IntakeWritesLinesAndEventsToTheContextsFiles) {
  controller().initRecord("in-u", "in-r", identity("in-u", "in-r"));
  controller().startRecord();
  controller().postLog(json("verbose line"), 1, "MERVO");
  controller().postLog(json("warn line"), 2, "MERVO");
  controller().postLog(json(std::string("bad \xff\xfe utf8")), 3, "VESMO");
  controller().postEvent("in-u", "in-r", json::array({{{"c", 1}}, {{"c", 2}}, 7, {{"c", 3}}}), "POINT");
  controller().postEvent("in-u", "in-r", json::array({{{"z", 1}, {"c", 9}, {"t", 42}}}), "MEDIA");
  controller().stopRecord();
  controller().setRoomUniqueId("in-u", "in-r", "ruid-7");
  controller().startRecord();
  controller().postEvent("in-u", "in-r", json::array({{{"c", 4}}}), "POINT");
  controller().stopRecord();
  controller().removeRecord("in-u", "in-r");

  std::map<int32_t, std::string> byKind, pathOf;
  for (const auto& task : queuedUploads()) {
    byKind[task->kind()] += readText(task->path());
    pathOf[task->kind()] = task->path();
  }
  ASSERT_EQ(byKind.size(), 3u);
  const std::string normal = byKind[1];
  EXPECT_EQ(normal.find("verbose line"), std::string::npos) << "level 1 is never recorded";
  EXPECT_NE(normal.find(" MERVO \"warn line\"\n"), std::string::npos) << normal;
  EXPECT_NE(normal.find(" VESMO \"bad \xEF\xBF\xBD\xEF\xBF\xBD utf8\"\n"), std::string::npos)
      << "invalid bytes are replaced, the line kept";
  // Held points come out in arrival order once the room unique id is known.
  std::vector<int> codes;
  std::istringstream points(byKind[0]);
  for (std::string line; std::getline(points, line);) {
    const json event = json::parse(line);
    codes.push_back(event["c"].get<int>());
    EXPECT_TRUE(event["t"].is_number_integer());
  }
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_NE(pathOf[0].find("[#]ruid-7.log"), std::string::npos) << pathOf[0];
  EXPECT_EQ(byKind[2], "{\"c\":9,\"t\":42,\"z\":1}\n") << "members sorted, the event's own t kept";
  // The local text log got both written lines too.
  std::string local;
  for (const auto& name : testing::filesIn(home_.localDir())) local += readText(home_.localDir() / name);
  EXPECT_NE(local.find("warn line"), std::string::npos);
  EXPECT_EQ(local.find("verbose line"), std::string::npos);
}

// The entry waits for the recording's set-up: trimming the local folder
// (a listing and deletions) is left to the worker, before its first file.
TEST_F(LogControllerTest, TheLocalFolderIsTrimmedByTheWorkerNotByTheSetUp) {
  std::filesystem::create_directories(home_.localDir());
  std::vector<std::string> old;
  for (int i = 1; i <= 12; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20260101000000%03d", i);
    old.push_back(std::string("local[#]mac[#]app-1[#]trim-u[#]trim-r[#]") + stamp + ".log");
    std::ofstream(home_.localDir() / old.back()) << "old line\n";
  }
  controller().initRecord("trim-u", "trim-r", identity("trim-u", "trim-r"));
  EXPECT_EQ(testing::filesIn(home_.localDir()).size(), 12u) << "the set-up left the folder as it was";

  controller().startRecord();
  controller().postLog(json("first line of the stay"), 3, "MERVO");
  controller().stopRecord();
  controller().removeRecord("trim-u", "trim-r");
  const std::vector<std::string> left = testing::filesIn(home_.localDir());
  const std::set<std::string> kept(left.begin(), left.end());
  EXPECT_EQ(left.size(), LogPrint::kFilesKept + 1) << "the newest old files and the stay's own";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kept.count(old[i]), 0u) << old[i];
  for (int i = 3; i < 12; ++i) EXPECT_EQ(kept.count(old[i]), 1u) << old[i];
}

// Lines are serialised exactly as the JSON library would, escapes included.
TEST_F(LogControllerTest, LineTextMatchesTheSerializer) {
  const std::string texts[] = {"plain text 123", "", "quote \" and \\ back", "tab\tnew\nline\x01",
                               "caf\xC3\xA9 \xE4\xB8\xAD", "~ }{ | DEL\x7f"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LogController::dumpCompact(json(text)), json(text).dump());
  }
  EXPECT_EQ(LogController::dumpCompact(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST_F(LogControllerTest, DetachedEventsGetAClosedPointFileEachCall) {
  controller().postEvent("", "", json::array({{{"c", 8001}}, {{"c", 8002}}}), "");
  controller().postEvent("", "", json::array({{{"c", 8801}}}), "");
  const auto tasks = queuedUploads();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_NE(tasks[0]->path(), tasks[1]->path());
  const std::string first = readText(tasks[0]->path());
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2);
  EXPECT_NE(readText(tasks[1]->path()).find("8801"), std::string::npos);
  controller().removeRecord("", "");
}

TEST_F(LogControllerTest, EarlyLinesAreBoundedOldestDropped) {
  ASSERT_FALSE(controller().recording());
  for (size_t i = 0; i < LogController::kMaxEarlyTasks + 50; ++i) controller().postLog(json("early"), 3, "MERVO");
  EXPECT_EQ(controller().earlyTasksForTesting(), LogController::kMaxEarlyTasks);
  // The first line after the start takes them out (no context: dropped).
  controller().startRecord();
  controller().postLog(json("flush"), 3, "MERVO");
  EXPECT_EQ(controller().earlyTasksForTesting(), 0u);
  controller().stopRecord();
}

// A line posted while another thread hands the early lines over goes after
// them: the writer below holds the handing thread at its dropped-lines
// warning while this thread posts.
// Atomic: the recording worker writes lines of its own through this writer.
std::atomic<std::promise<void>*> gWarningReached{nullptr};
std::shared_future<void> gWarningRelease;
void holdingWriter(int, const char* data, int len) {
  if (gWarningReached.load() == nullptr ||
      std::string(data, len).find("early log lines were dropped") == std::string::npos) {
    return;
  }
  if (std::promise<void>* reached = gWarningReached.exchange(nullptr)) reached->set_value();
  gWarningRelease.wait();
}

TEST_F(LogControllerTest, EarlyLinesGoBeforeLaterLinesOfTheSameThread) {
  controller().initRecord("early-u", "early-r", identity("early-u", "early-r"));
  ASSERT_FALSE(controller().recording());
  for (size_t i = 0; i <= LogController::kMaxEarlyTasks; ++i) {
    controller().postLog(json("early " + std::to_string(i)), 3, "MERVO");
  }
  controller().startRecord();
  std::promise<void> reached, release;
  gWarningRelease = release.get_future().share();
  gWarningReached = &reached;
  const XlogFunc saved = logGetWriter();
  xlogSetWriter(&holdingWriter);
  std::thread handing([] { controller().postLog(json("other thread"), 3, "MERVO"); });
  reached.get_future().wait();
  controller().postLog(json("after the early lines"), 3, "MERVO");
  release.set_value();
  handing.join();
  xlogSetWriter(saved);
  controller().stopRecord();
  controller().removeRecord("early-u", "early-r");
  std::string normal;
  for (const auto& task : queuedUploads()) {
    if (task->kind() == NormalLogRecord::kUploadKind) normal += readText(task->path());
  }
  const size_t last = normal.find("\"early " + std::to_string(LogController::kMaxEarlyTasks) + "\"");
  const size_t later = normal.find("\"after the early lines\"");
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(later, std::string::npos);
  EXPECT_LT(last, later) << "this thread's early line was written after its later one";
  EXPECT_EQ(normal.find("\"early 0\""), std::string::npos) << "the oldest is dropped";
}

// Texts of every shape through the queue's shared text buffer, from both
// intake paths, come out as the serializer writes them and in order.
TEST_F(LogControllerTest, QueuedTextsOfEveryShapeComeOutWhole) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"NUL bytes inside", std::string("a\0b\0\0c", 6)},
      {"longer than the kept text storage and a file", std::string(3 * LogController::kKeptTextBytes, 'L')},
      {"short after a long one", "s"},
      {"escapes and UTF-8", "tab\t\"q\" caf\xC3\xA9"},
  };
  controller().initRecord("shape-u", "shape-r", identity("shape-u", "shape-r"));
  controller().setConfig("shape-u", "shape-r", R"({"enableLog":true,"enableEvent":true,"logThreshold":64})");
  controller().startRecord();
  for (const auto& c : cases) {
    controller().postLog(json(c.text), 3, "MERVO");
    controller().postEvent("shape-u", "shape-r", json(c.text), "VESMO");
  }
  controller().stopRecord();
  controller().removeRecord("shape-u", "shape-r");
  std::string normal;
  for (const auto& task : queuedUploads()) {
    if (task->kind() == NormalLogRecord::kUploadKind) normal += readText(task->path());
  }
  std::istringstream in(normal);
  for (const auto& c : cases) {
    for (const char* category : {" MERVO ", " VESMO "}) {
      SCOPED_TRACE(std::string(c.what) + category);
      std::string line;
      ASSERT_TRUE(std::getline(in, line));
      const size_t at = line.find(category);
      ASSERT_NE(at, std::string::npos) << line.substr(0, 80);
      EXPECT_EQ(line.substr(at + std::strlen(category)), json(c.text).dump());
    }
  }
  std::string rest;
  EXPECT_FALSE(std::getline(in, rest)) << rest.substr(0, 80);
}

// Counted starts and stops from several threads: while a thread holds a
// start, the worker runs (a stop that brought the count to zero must not end
// the worker another thread's start just relied on).
TEST_F(LogControllerTest, ConcurrentStartsAndStopsKeepTheWorkerWhileHeld) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 1500;
  std::atomic<int> notRecording{0};
  std::vector<std::thread> users;
  for (int t = 0; t < kThreads; ++t) {
    users.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        controller().startRecord();
        if (!controller().recording()) ++notRecording;
        std::this_thread::yield();
        if (!controller().recording()) ++notRecording;
        controller().stopRecord();
      }
    });
  }
  for (std::thread& user : users) user.join();
  EXPECT_EQ(notRecording.load(), 0);
  EXPECT_FALSE(controller().recording());
}

// Leaving with a long backlog: every line queued before the stop is written
// before the files are closed, not left queued for a worker that may never come.
TEST_F(LogControllerTest, StopWritesEveryLineQueuedBeforeIt) {
  constexpr int kBacklog = 5000;  // well past 100 passes of 20
  controller().initRecord("leave-u", "leave-r", identity("leave-u", "leave-r"));
  for (int i = 0; i < kBacklog; ++i) {
    controller().postEvent("leave-u", "leave-r", json("backlog line " + std::to_string(i)), "MERVO");
  }
  controller().startRecord();
  controller().stopRecord();
  EXPECT_EQ(controller().queuedTasksForTesting(), 0u);
  controller().removeRecord("leave-u", "leave-r");
  std::string normal;
  for (const auto& task : queuedUploads()) {
    if (task->kind() == NormalLogRecord::kUploadKind) normal += readText(task->path());
  }
  EXPECT_EQ(std::count(normal.begin(), normal.end(), '\n'), kBacklog);
  EXPECT_NE(normal.find("\"backlog line 4999\"\n"), std::string::npos);
}

// The slots of a burst are let go once it is written; the queue and the
// worker keep a few thousand each for the next lines.
TEST_F(LogControllerTest, ABurstsSlotsAreNotKept) {
  const size_t burst = 3 * LogController::kKeptSlots;
  controller().initRecord("burst-u", "burst-r", identity("burst-u", "burst-r"));
  const std::string padding(100, '.');
  for (size_t i = 0; i < burst; ++i) {
    controller().postEvent("burst-u", "burst-r", json("burst line " + std::to_string(i) + padding), "MERVO");
  }
  ASSERT_GE(controller().slotsForTesting(), burst);
  ASSERT_GT(controller().textBytesForTesting(), 2 * LogController::kKeptTextBytes);
  controller().startRecord();
  controller().stopRecord();
  EXPECT_LE(controller().slotsForTesting(), 2 * LogController::kKeptSlots);
  EXPECT_LE(controller().textBytesForTesting(), 2 * LogController::kKeptTextBytes);
  controller().removeRecord("burst-u", "burst-r");
  std::string normal;
  for (const auto& task : queuedUploads()) {
    if (task->kind() == NormalLogRecord::kUploadKind) normal += readText(task->path());
  }
  EXPECT_EQ(static_cast<size_t>(std::count(normal.begin(), normal.end(), '\n')), burst);
}

// Lines of several threads while the worker takes them: none lost or
// doubled, each thread's in the order it posted them.
TEST_F(LogControllerTest, LinesOfManyThreadsKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  controller().initRecord("mt-u", "mt-r", identity("mt-u", "mt-r"));
  controller().startRecord();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Lines of many lengths share the queue's text buffer.
        std::string text = "poster " + std::to_string(t) + " line " + std::to_string(i);
        if (i % 97 == 0) text.append(static_cast<size_t>(i % 5) * 1000, 'x');
        controller().postLog(json(std::move(text)), 3, "MERVO");
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  controller().stopRecord();
  controller().removeRecord("mt-u", "mt-r");
  std::string normal;
  for (const auto& task : queuedUploads()) {
    if (task->kind() == NormalLogRecord::kUploadKind) normal += readText(task->path());
  }
  std::vector<int> next(kThreads, 0);
  std::istringstream in(normal);
  for (std::string line; std::getline(in, line);) {
    int t = -1, i = -1;
    const size_t at = line.find("\"poster ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "\"poster %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

// A file another context still writes, or whose upload is already queued,
// is not sent again by a redo: sending it would delete it under its writer
// or send it twice.
TEST_F(LogControllerTest, RedoLeavesFilesInUseByAnyContext) {
  for (const char* room : {"use-a", "use-b", "use-c"}) controller().initRecord("me", room, identity("me", room));
  controller().startRecord();
  for (const char* room : {"use-a", "use-b", "use-c"}) {
    controller().postEvent("me", room, json::array({{{"c", 1}}}), "MEDIA");
    controller().postEvent("me", room, json("a line"), "MERVO");
  }
  controller().stopRecord();
  // use-c's files are closed and their uploads wait in the queue.
  controller().removeRecord("me", "use-c");
  const auto pending = queuedUploads();
  ASSERT_EQ(pending.size(), 2u);
  size_t onDisk = 0;
  for (const auto& name : testing::filesIn(home_.uploadDir())) onDisk += name.find(".log") != std::string::npos;
  ASSERT_EQ(onDisk, 6u) << "two open files in each of use-a and use-b, two queued of use-c";

  RedoTask(std::make_unique<FileManager>(), identity("me", "use-a"), true, true).run();
  const auto redone = queuedUploads();
  for (const auto& task : redone) ADD_FAILURE() << "redo queued a file in use: " << task->path();

  for (const char* room : {"use-a", "use-b"}) controller().removeRecord("me", room);
}

// Files of a context that never got an identity have no server to go to:
// they are kept and do not count as failures that would pause everyone's uploads.
TEST_F(LogControllerTest, UploadsWithoutAServerDoNotPauseOthers) {
  controller().resetFailedCount();
  std::filesystem::create_directories(home_.uploadDir());
  for (int i = 0; i < 4; ++i) {
    const std::filesystem::path file =
        home_.uploadDir() / ("point[#]mac[#]appid[#]uid[#]rid[#]2026010112000000" + std::to_string(i) + "[#]ruid.log");
    std::ofstream(file) << "{\"c\":1}\n";
    UploadTask(PointLogRecord::kUploadKind, file.string(), LogIdentity{}).run();
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_EQ(controller().getFailedCount(), 0u);
}

TEST_F(LogControllerTest, CountedUploadUsersAndOneRedo) {
  controller().initRecord("up-u", "up-r", identity("up-u", "up-r"));
  HttpUpload& upload = HttpUpload::getInstance();
  ManualClock clock;
  upload.setClock(&clock);
  controller().startUpload("up-u", "up-r");
  controller().startUpload("up-u", "up-r");
  ASSERT_TRUE(upload.waitIdleForTesting(5000));
  controller().stopUpload("up-u", "up-r");
  EXPECT_TRUE(upload.threadActive()) << "one user is still uploading";
  controller().stopUpload("up-u", "up-r");
  ASSERT_TRUE(upload.stopAndWait(clock.nowMs() + 1000));
  EXPECT_FALSE(upload.threadActive());
  controller().removeRecord("up-u", "up-r");
}

}  // namespace
}  // namespace mervo
