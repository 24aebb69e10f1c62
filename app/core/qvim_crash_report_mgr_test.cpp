/*
 * Drives the crash report manager against a reporter whose transport keeps event bodies in memory,
 * so that a test can read back the JSON that was handed over for sending. The fixture installs
 * that reporter and a fixed clock, then clears the environment variable and the user default a
 * fall-back address can come from, so a test starts with neither set. Tests configure first,
 * upload next and read the events last, through a helper that flushes the reporter before it
 * looks. The level and message texts need none of this and are checked without the fixture.
 */
#include "app/core/qvim_crash_report_mgr.h"

#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/crash/reporter.h"
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The clock's fixed answer, in milliseconds. Start times are written relative to it, which makes
// elapsed times exact: a start of kNow - 1001 is 1001 ms ago.
constexpr int64_t kNow = 1766116800000;
constexpr auto kFlushBound = 10s;
// The recording transport ignores the address it is handed and opens no connection, so this one
// only has to be accepted by the reporter.
constexpr const char* kDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/3";

class RecordingTransport final : public platform::crash::Transport {
 public:
  bool send(const platform::crash::Dsn&, const std::string& body) override {
    // Guards the list in case the reporter sends on a thread other than the one that reads the
    // events.
    std::lock_guard<std::mutex> lock(mutex_);
    // A body that is not valid JSON throws here instead of being stored.
    events_.push_back(json::parse(body));
    return true;
  }
  // Returns a copy made under the lock, so the caller can walk it while further events arrive.
  std::vector<json> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

class CrashReportMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bare pointer is kept for reading events; ownership goes to the unique_ptr handed over on
    // the next line. transport_ must therefore not be used once its reporter is gone.
    transport_ = new RecordingTransport();
    reporter_ = std::make_unique<platform::crash::Reporter>(std::unique_ptr<platform::crash::Transport>(transport_));
    QvIMCrashReportMgr::setReporterForTesting(reporter_.get());
    setWallClockForTesting([] { return kNow; });
    // The environment changes only while the log queue is idle, and through
    // Qt's calls, which share a lock with its readers: a plain setenv may free
    // the variable array a reader on another thread is walking.
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    qunsetenv(QvIMCrashReportMgr::kReportAddressVariable);
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMCrashReportMgr::kReportAddressDefaultsKey);
  }
  void TearDown() override {
    // The manager holds a bare pointer to the reporter, so it has to let go before the fixture, or
    // a following SetUp(), destroys reporter_.
    QvIMCrashReportMgr::setReporterForTesting(nullptr);
    setWallClockForTesting({});
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    qunsetenv(QvIMCrashReportMgr::kReportAddressVariable);
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMCrashReportMgr::kReportAddressDefaultsKey);
  }

  std::vector<json> sentEvents() {
    // Events may still be queued when a test asks for them, so reading without the flush could
    // miss some. A flush that runs out of time fails the test but still returns what has arrived.
    EXPECT_TRUE(reporter_->flush(kFlushBound));
    return transport_->events();
  }

  RecordingTransport* transport_ = nullptr;
  std::unique_ptr<platform::crash::Reporter> reporter_;
};

// The rows sit on both sides of each limit, because a level applies above its limit and not at it:
// 1000 ms is still SUPER and 1001 ms is FAST. A start time in the future gives a negative elapsed
// time, which also reads SUPER.
TEST(CrashReportMgrLevels, ElapsedTimeGivesLevel) {
  struct Row {
    const char* proves;
    int64_t elapsedMs;
    const char* level;
  };
  const Row rows[] = {
      {"future start is super", -5000, "SUPER"},   {"no time is super", 0, "SUPER"},
      {"one second is still super", 1000, "SUPER"}, {"just over a second is fast", 1001, "FAST"},
      {"three seconds is fast", 3000, "FAST"},      {"just over three is normal", 3001, "NORMAL"},
      {"five seconds is normal", 5000, "NORMAL"},   {"just over five is sluggish", 5001, "SLUGGISH"},
      {"ten seconds is sluggish", 10000, "SLUGGISH"}, {"just over ten is glacial", 10001, "GLACIAL"},
  };
  for (const Row& row : rows) EXPECT_EQ(QvIMCrashReportMgr::timeCostLevel(row.elapsedMs), row.level) << row.proves;
}

TEST(CrashReportMgrLevels, PhaseNamesTheMessage) {
  struct Row {
    uint32_t phase;
    const char* message;
  };
  // 2000 ms lies inside the FAST band, above 1000 and not above 3000, so only the phase name
  // changes from row to row. Index 4 is one past the last phase; its empty name leaves "@:" in the
  // message.
  const Row rows[] = {{0, "time cost @total:[level:FAST]"},
                      {1, "time cost @app_load:[level:FAST]"},
                      {2, "time cost @zdsdk_init:[level:FAST]"},
                      {3, "time cost @window_render:[level:FAST]"},
                      {4, "time cost @:[level:FAST]"}};
  for (const Row& row : rows) EXPECT_EQ(QvIMCrashReportMgr::timeCostMessage(row.phase, 2000), row.message);
}

TEST_F(CrashReportMgrTest, TimingEventCarriesUserTagsAndWarningLevel) {
  QvIMCrashReportMgr::configCrashReport(kDsn, "acc-1", "张三", "Production", {{"meeting", "m-1"}, {"pmi", "880"}});
  // 1001 ms is the smallest elapsed time that reads FAST rather than SUPER.
  QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseAppLoad, kNow - 1001, "m-1", "acc-1", "880");

  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 1u);
  const json& event = events[0];
  EXPECT_EQ(event["message"]["formatted"], "time cost @app_load:[level:FAST]");
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["environment"], "Production");
  EXPECT_EQ(event["user"]["id"], "acc-1");
  EXPECT_EQ(event["tags"], json({{"meeting", "m-1"}, {"pmi", "880"}}));
  EXPECT_EQ(event["extra"], json({{"meeting", "m-1"}, {"pmi", "880"}}));
  // dump() leaves non-ASCII text unescaped by default, so the name would be found as these same
  // bytes wherever in the event it stood.
  EXPECT_EQ(event.dump().find("张三"), std::string::npos) << "the user name is not sent";
}

TEST_F(CrashReportMgrTest, IncompleteTimingEventsAreSkipped) {
  QvIMCrashReportMgr::configCrashReport(kDsn, "acc-1", "n", "Develop", json::object());
  struct Row {
    const char* proves;
    int64_t startTime;
    std::optional<std::string> meetingId, userId, pmi;
  };
  // Each row spoils one field and leaves the others usable, so a skip can be put down to that
  // field. The texts "null" and "(null)" count as missing, just like an absent or empty value.
  const Row rows[] = {
      {"no start time", 0, "m", "u", "p"},
      {"no meeting id", kNow, std::nullopt, "u", "p"},
      {"null user id", kNow, "m", "null", "p"},
      {"null meeting number", kNow, "m", "u", "(null)"},
      {"empty meeting number", kNow, "m", "u", ""},
  };
  for (const Row& row : rows) {
    QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseTotal, row.startTime, row.meetingId,
                                                   row.userId, row.pmi);
    // The recorded list is not cleared between rows, so an event wrongly sent in one row fails the
    // later rows as well.
    EXPECT_TRUE(sentEvents().empty()) << row.proves;
  }
}

TEST_F(CrashReportMgrTest, EmptyAddressFallsBackToTheConfiguredOne) {
  struct Row {
    const char* proves;
    const char* environmentValue;
    const char* defaultsValue;
    const char* usedDsn;  // nullptr: reporting stays off
  };
  const Row rows[] = {
      {"nothing configured keeps reporting off", nullptr, nullptr, nullptr},
      {"the user default is used", nullptr, "http://defaultskey@127.0.0.1:9/4", "http://defaultskey@127.0.0.1:9/4"},
      {"the environment wins over the user default", "http://envkey@127.0.0.1:9/5", "http://defaultskey@127.0.0.1:9/4",
       "http://envkey@127.0.0.1:9/5"},
  };
  for (const Row& row : rows) {
    // Gives each row a reporter that has not been started and clears both settings; otherwise the
    // first row to start reporting would decide isStarted() for those after it. TearDown() goes
    // first so that the manager drops the old reporter before SetUp() replaces it.
    TearDown();
    SetUp();
    // Has to follow SetUp(), which removes both settings.
    if (row.environmentValue) qputenv(QvIMCrashReportMgr::kReportAddressVariable, row.environmentValue);
    if (row.defaultsValue) {
      platform::foundation::UserDefaults::standard().setString(QvIMCrashReportMgr::kReportAddressDefaultsKey,
                                                               row.defaultsValue);
    }
    // The empty first argument is what triggers the fall-back; the empty environment name is
    // expected to come out as "Develop".
    QvIMCrashReportMgr::configCrashReport("", "acc-1", "n", "", json::object());
    EXPECT_EQ(reporter_->isStarted(), row.usedDsn != nullptr) << row.proves;
    if (row.usedDsn) {
      EXPECT_EQ(reporter_->options().dsn, row.usedDsn) << row.proves;
      EXPECT_EQ(reporter_->options().environment, "Develop") << row.proves;
    }
  }
}

TEST_F(CrashReportMgrTest, ReporterOptionsFollowTheConfiguration) {
  QvIMCrashReportMgr::configCrashReport(kDsn, "acc-1", "n", "", {{"meeting", "m"}});
  const platform::crash::Options options = reporter_->options();
  EXPECT_FALSE(options.debug);
  EXPECT_EQ(options.environment, "Develop");
  EXPECT_DOUBLE_EQ(options.tracesSampleRate, 1.0);
  EXPECT_DOUBLE_EQ(options.sampleRate, 1.0);
  EXPECT_TRUE(options.attachStacktrace);
  EXPECT_TRUE(options.sendDefaultPii);
  EXPECT_FALSE(options.enableAppHangTracking);
  EXPECT_EQ(options.initialScope.userId, "acc-1");
  EXPECT_EQ(options.initialScope.extras, json({{"meeting", "m"}}));
}

}  // namespace
