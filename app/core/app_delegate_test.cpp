/*
 * Tests the start-up rules on their own and then whole launches through AppDelegate. The plain
 * tests feed tables of inputs to the static helpers or the harness methods. The AppDelegateTest
 * fixture swaps in a fixed wall clock, a recording crash transport and a counter in place of the
 * process kill, so a launch can be judged by its log text, its sent events, its kill count and the
 * window left in the shared configuration. That configuration, the room info and the flow log are
 * process-wide, so they are reset or reopened between cases.
 */
#include "app/core/app_delegate.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_json_depth.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/crash/reporter.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Serves both as the fixed wall clock and as the sample record's startup value, so a launch
// appears to happen at the very moment the host started it.
constexpr int64_t kNow = 1766116800000;
// Contains the product word, so the launch argument rule passes over it just as it does over a
// real executable path.
constexpr const char* kExecutable = "/opt/Corandel/bin/Corandel";
// Two different addresses, so a test can tell whether the record or the environment variable
// supplied the one in use.
constexpr const char* kRecordDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/3";
constexpr const char* kFallbackDsn = "http://fedcba9876543210fedcba9876543210@127.0.0.1:9/4";
// The longest sentEvents() waits for the reporter before the test fails.
constexpr auto kFlushBound = 10s;

std::string base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// A record whose base64 form is at least 512 characters.
json sampleRecord() {
  // The 400-character note alone would encode to 536 characters, which keeps the record above the
  // 512 minimum whatever the other members hold. The values starting with "secret-" are searched
  // for later in the log and in the events.
  return {{"accountId", "acc-0001"},
          {"name", "演示用户"},
          {"pmi", "8800112233"},
          {"meetingId", "m-0001"},
          {"password", "secret-pass-9"},
          {"token", "secret-meeting-token"},
          {"sessionId", "secret-session-id"},
          {"sdkJwtToken", "secret-rtc-token"},
          {"serverUrl", "http://127.0.0.1:9"},
          {"url", "ws://127.0.0.1:9/ws?X-BIZ-VER=1.9.0009"},
          {"startup", kNow},
          {"extension", {{"mac", {{"dsn", kRecordDsn}}}}},
          {"note", std::string(400, 'x')}};
}

// The sample record with `levels` arrays nested in one of its members.
json deepRecord(int levels) {
  json record = sampleRecord();
  // Starts from one empty array, so the loop adds levels - 1 more around it: 1 gives [], 3 gives
  // [[[]]]. The record object around them is a further level that this count leaves out.
  json inner = json::array();
  for (int i = 1; i < levels; ++i) inner = json::array({inner});
  record["zdRtcInfo"] = inner;
  return record;
}

// The size of every flow-log text file, to read what is written after it.
using FlowLogMark = std::map<fs::path, uintmax_t>;

FlowLogMark flowLogMark() {
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  // Lines still queued must reach the files first, or they would be counted as written after the
  // mark.
  log.flushForTesting();
  FlowLogMark mark;
  std::error_code ec;
  // The error_code overload makes an unreadable or missing directory give an empty mark instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(log.basePath(), ec)) {
    const std::string name = entry.path().filename().string();
    // Archives are left out because their bytes are not log text.
    if (name.rfind(WdSDKFlowLogManager::kLogFilePrefix, 0) == 0 && entry.path().extension() != ".zip") {
      mark[entry.path()] = entry.file_size();
    }
  }
  return mark;
}

// What the flow log gained since the mark (files are named by the wall
// clock, which tests fix, so new lines may land in any of them).
std::string flowLogTextSince(const FlowLogMark& before) {
  std::string text;
  // Taking a second mark also flushes, so the new lines are on disk before the files are read. The
  // pieces are joined in path order, not in the order they were written.
  for (const auto& [path, size] : flowLogMark()) {
    const auto old = before.find(path);
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    // A file missing from the old mark is new and is read from its start. The min() covers a file
    // that has shrunk: with a mark of 120 and 80 bytes left, substr(120) would throw, while
    // substr(80) gives an empty string.
    text += content.str().substr(old == before.end() ? 0 : std::min<size_t>(old->second, content.str().size()));
  }
  return text;
}

// Keeps each event body as parsed JSON instead of sending it. The mutex lets the reporter call
// send() from another thread while the test reads, and events() returns a copy for the same
// reason.
class RecordingTransport final : public platform::crash::Transport {
 public:
  bool send(const platform::crash::Dsn&, const std::string& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(json::parse(body));
    return true;
  }
  std::vector<json> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

// Replaces the process-wide hooks around each test. kills_ counts the kill requests, which would
// otherwise end the test process itself.
class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    setWallClockForTesting([] { return kNow; });
    // The reporter takes ownership on the next line; transport_ stays a plain pointer for reading
    // the events and is valid only as long as reporter_ lives.
    transport_ = new RecordingTransport();
    reporter_ = std::make_unique<platform::crash::Reporter>(std::unique_ptr<platform::crash::Transport>(transport_));
    QvIMCrashReportMgr::setReporterForTesting(reporter_.get());
    QvIMProcessHelper::setKillActionForTesting([this](pid_t) { ++kills_; });
    // The environment changes only while the log queue is idle, and through
    // Qt's calls, which share a lock with its readers: a plain setenv may free
    // the variable array a reader on another thread is walking.
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    qunsetenv(QvIMCrashReportMgr::kReportAddressVariable);
  }
  void TearDown() override {
    // Tasks still queued run now, while the kill counter and the test reporter are in place,
    // rather than during the next test.
    platform::dispatch::runMainQueueUntilIdle();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvIMProcessHelper::setKillActionForTesting({});
    // The manager holds a raw pointer, so it has to be cleared before reporter_ is destroyed or
    // replaced.
    QvIMCrashReportMgr::setReporterForTesting(nullptr);
    setWallClockForTesting({});
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    qunsetenv(QvIMCrashReportMgr::kReportAddressVariable);
  }

  // Runs a whole start-up with these arguments; the text it added to the flow log.
  std::string launch(const std::vector<std::string>& arguments) {
    // Taken before the delegate starts, so the text returned belongs to this launch alone.
    const FlowLogMark mark = flowLogMark();
    // The delegate is gone once this returns, so a delayed kill later runs without it.
    auto delegate = std::make_shared<AppDelegate>(arguments);
    delegate->applicationDidFinishLaunching();
    platform::dispatch::runMainQueueUntilIdle();
    return flowLogTextSince(mark);
  }

  std::vector<json> sentEvents() {
    // Waits until the reporter has handed over its pending events; reading the transport earlier
    // could miss some. A timeout fails the test but still returns what has arrived.
    EXPECT_TRUE(reporter_->flush(kFlushBound));
    return transport_->events();
  }

  int kills_ = 0;
  RecordingTransport* transport_ = nullptr;
  std::unique_ptr<platform::crash::Reporter> reporter_;
};

// Lines in this order, each after the one before.
::testing::AssertionResult hasLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = text.find(line, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << line;
    // The next search starts behind this match, so a line listed twice has to occur twice.
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

// Covers group sizes, ignored characters and malformed input. The row with only unknown characters
// expects an empty string, not nullopt: nothing was malformed, there was simply nothing to decode.
// The blanks row also shows that a group may be split by line breaks and blanks.
TEST(AppDelegateBase64, DecodesStandardAlphabetIgnoringUnknownCharacters) {
  struct Row {
    const char* proves;
    std::string text;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"two padding characters", "QQ==", "A"},
      {"one padding character", "QUI=", "AB"},
      {"no padding", "QUJD", "ABC"},
      {"line breaks and blanks are ignored", "QU\nJD\r\n QQ ==", "ABCA"},
      {"other stray characters are ignored", "*Q-U.J!D", "ABC"},
      {"only unknown characters decode to nothing", "!!!!", ""},
      {"a partial group is malformed", "QUJDQ", std::nullopt},
      {"data after padding is malformed", "QQ==QUJD", std::nullopt},
      {"padding inside a group is malformed", "Q=QQ", std::nullopt},
      {"three padding characters are malformed", "Q===", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AppDelegate::decodeBase64IgnoringUnknown(row.text), row.bytes) << row.proves;
  }
}

// Each row varies one part of the rule: length, product word, encoding or order. The product word
// rows would reach the minimum length and are turned down for the word alone, in whatever case it
// is written.
TEST(AppDelegateLaunchArgument, FirstArgumentPassingTheRuleIsTaken) {
  const std::string record = sampleRecord().dump();
  const std::string encoded = base64(record);
  // Encodes to 536 characters, long enough to qualify, and differs from the record so that a row
  // shows which argument was taken.
  const std::string other = base64(std::string(400, 'y'));
  // 508 base64 characters of 381 bytes, then padding out to a length.
  const std::string bytes381(381, 'z');
  // 381 bytes are 127 groups of three, hence 508 characters without padding. The rows add dots,
  // which count towards the length but are dropped in decoding: three make 511 and are refused,
  // four make 512 and yield the original bytes.
  const std::string b508 = base64(bytes381);
  ASSERT_EQ(b508.size(), 508u);
  std::string wrapped;
  // Breaks the text into lines of 76 characters, so decoding has to pass over the line breaks.
  for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\n";

  struct Row {
    const char* proves;
    std::vector<std::string> arguments;
    std::optional<std::string> taken;
  };
  const Row rows[] = {
      {"the executable path alone gives nothing", {kExecutable}, std::nullopt},
      {"511 characters are skipped", {kExecutable, b508 + "..."}, std::nullopt},
      {"512 characters are taken", {kExecutable, b508 + "...."}, bytes381},
      {"the product word in any case is skipped", {kExecutable, "CoRaNdEl" + encoded}, std::nullopt},
      {"a later argument still qualifies", {kExecutable, "CORANDEL" + encoded, other}, std::string(400, 'y')},
      {"line breaks decode", {kExecutable, wrapped}, record},
      {"the first of two qualifying arguments wins", {kExecutable, encoded, other}, record},
      {"malformed base64 is skipped", {kExecutable, encoded + "Q", other}, std::string(400, 'y')},
      {"only unknown characters decode to empty bytes", {kExecutable, std::string(600, '!')}, std::string()},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AppDelegate::selectLaunchRecord(row.arguments), row.taken) << row.proves;
  }
}

TEST(AppDelegateCrashReport, EnvironmentAndAddressFromRecord) {
  struct EnvironmentRow {
    const char* proves;
    std::optional<std::string> serverUrl;
    const char* environment;
  };
  const EnvironmentRow environments[] = {
      {"production host", std::string("https://") + AppDelegate::kProductionMeetingHost + "/api", "Production"},
      {"production host inside a path", std::string("http://10.0.0.1/proxy/") + AppDelegate::kProductionMeetingHost,
       "Production"},
      {"another host", std::string("http://127.0.0.1:18080"), "Develop"},
      {"no server URL", std::nullopt, "Develop"},
  };
  for (const auto& row : environments) {
    EXPECT_EQ(AppDelegate::crashReportEnvironment(row.serverUrl), row.environment) << row.proves;
  }

  struct AddressRow {
    const char* proves;
    json extension;
    const char* address;
  };
  // Gives a wrong type or a missing key at each level in turn. The last row's default json is
  // null, the case of a record without an extension.
  const AddressRow addresses[] = {
      {"mac dictionary with dsn", {{"mac", {{"dsn", "https://k@h/3"}}}}, "https://k@h/3"},
      {"mac dictionary without dsn", {{"mac", json::object()}}, ""},
      {"mac is not a dictionary", {{"mac", "https://k@h/3"}}, ""},
      {"extension is not a dictionary", json::array(), ""},
      {"no extension", json(), ""},
  };
  for (const auto& row : addresses) {
    EXPECT_EQ(AppDelegate::crashReportAddress(row.extension), row.address) << row.proves;
  }
}

// Each row gets one step further through processPreModuleParams() before it is refused, and
// firstLine names the message of that step. From there the rows agree: the common error lines
// follow, no window is made and a single kill comes after the delay.
TEST_F(AppDelegateTest, RefusedLaunchArgumentEndsTheProcessAfterTheDelay) {
  struct Row {
    const char* proves;
    std::string argument;
    const char* firstLine;
  };
  const Row rows[] = {
      {"too short", "c2hvcnQ=", "启动 data 异常为空"},
      {"decodes to nothing", std::string(600, '!'), "启动 json 异常为空"},
      {"not UTF-8", base64(std::string(400, '\xFF')), "启动 json 异常为空"},
      {"not JSON", base64("not json " + std::string(400, 'n')), "创建 QvMeetingPreModuleModel 失败"},
      {"JSON but not an object", base64("[" + std::string(400, '1') + "]"), "创建 QvMeetingPreModuleModel 失败"},
      {"an object nested deeper than outside JSON may be", base64(deepRecord(kWdSDKMaxJsonDepth).dump()),
       "创建 QvMeetingPreModuleModel 失败"},
  };
  for (const Row& row : rows) {
    // A new manual clock for each row keeps the delayed kill from firing until the test advances
    // time.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    kills_ = 0;

    const std::string text = launch({kExecutable, row.argument});
    const std::string prefix = "[mac-rtc][mac-init][" + AppDelegate::readOsVersion() + "] ";
    // Two arguments are counted because the executable path is one of them.
    EXPECT_TRUE(hasLinesInOrder(text, {"[mac-rtc][mac-init] 会中程序启动",
                                       prefix + "会前传入启动参数数量: 2", prefix + row.firstLine,
                                       prefix + "启动参数异常", "[mac-rtc][mac-init] 会中程序启动失败"}))
        << row.proves;
    EXPECT_EQ(text.find(row.argument), std::string::npos) << row.proves << ": the argument is never logged";

    // Checks both sides of the limit: no kill at 1249 ms, exactly one at 1250 ms.
    clock->advance(AppDelegate::kKillDelay - 1ms);
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(kills_, 0) << row.proves;
    clock->advance(1ms);
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(kills_, 1) << row.proves;
    EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr) << row.proves;
    // The failed start-up closed the log, so it is opened again for the next row and for later
    // tests.
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  }
}

TEST(AppDelegateLaunchRecord, OnlyAnObjectWithinTheNestingCapIsARecord) {
  struct Row {
    const char* proves;
    std::string text;
    bool record;
  };
  // deepRecord(cap - 1) plus the record object comes to exactly the cap and passes; one more array
  // is refused. The megabyte row has 1,048,576 opening brackets, a depth that recursive handling
  // of the parsed value might not survive.
  const Row rows[] = {
      // The object itself is the first level.
      {"nested up to the cap", deepRecord(kWdSDKMaxJsonDepth - 1).dump(), true},
      {"one level deeper", deepRecord(kWdSDKMaxJsonDepth).dump(), false},
      {"a megabyte of nesting", R"({"zdRtcInfo":)" + std::string(1 << 20, '[') + std::string(1 << 20, ']') + "}", false},
      {"an array", "[1]", false},
      {"not JSON", "{\"accountId\":", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AppDelegate::launchRecordObject(row.text, "test").has_value(), row.record) << row.proves;
  }
}

// Sets the two flags separately to show that waitingRoom has no influence. The type of the
// controller left in the configuration tells which path was taken.
TEST_F(AppDelegateTest, OnlyJoinWaitingRoomChoosesTheWaitingRoom) {
  struct Row {
    const char* proves;
    bool joinWaitingRoom;
    bool waitingRoom;
    bool expectWaitRoom;
    const char* line;
  };
  const Row rows[] = {
      {"direct entry", false, false, false, "[mac-rtc][mac-init] 进入会中流程"},
      {"waitingRoom alone enters directly", false, true, false, "[mac-rtc][mac-init] 进入会中流程"},
      {"joinWaitingRoom opens the waiting room", true, false, true, "[mac-rtc][mac-wait] 进入等候室流程"},
  };
  for (const Row& row : rows) {
    // The fixture is already set up when the loop begins, so each row tears it down and builds it
    // again. Otherwise the window and room info of the row before could satisfy the checks.
    TearDown();
    SetUp();
    json record = sampleRecord();
    record["joinWaitingRoom"] = row.joinWaitingRoom;
    record["waitingRoom"] = row.waitingRoom;
    const std::string text = launch({kExecutable, base64(record.dump())});

    EXPECT_TRUE(hasLinesInOrder(text, {"启动参数解析成功", row.line})) << row.proves;
    EXPECT_EQ(kills_, 0) << row.proves;
    auto controller = QvMeetingSdkConfig::shared().meetingWindowCtl();
    // An ASSERT, because the lines below dereference the controller.
    ASSERT_NE(controller, nullptr) << row.proves;
    EXPECT_EQ(dynamic_cast<QvIMWaitRoomRootViewCtrl*>(controller.get()) != nullptr, row.expectWaitRoom) << row.proves;
    EXPECT_EQ(dynamic_cast<QvMeetingWindowCtl*>(controller.get()) != nullptr, !row.expectWaitRoom) << row.proves;
    EXPECT_TRUE(controller->window()->isVisible()) << row.proves;
    ASSERT_NE(QvMeetingCrtRoomInfoMgr::shared().preModel(), nullptr);
    EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().preModel()->meetingId(), "m-0001");
  }
}

// Follows one accepted record into the reporter: address, environment and extras come from its
// fields, and the first event carries the account and both tags. The sample's server URL is not
// the production host, hence "Develop".
TEST_F(AppDelegateTest, AcceptedRecordConfiguresReportingAndSendsAppLoad) {
  const std::string text = launch({kExecutable, base64(sampleRecord().dump())});

  EXPECT_EQ(reporter_->options().dsn, kRecordDsn);
  EXPECT_EQ(reporter_->options().environment, "Develop");
  EXPECT_EQ(reporter_->options().initialScope.extras, json({{"meeting", "m-0001"}, {"pmi", "8800112233"}}));
  const auto events = sentEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["message"]["formatted"], "time cost @app_load:[level:SUPER]");
  EXPECT_EQ(events[0]["user"]["id"], "acc-0001");
  EXPECT_EQ(events[0]["tags"], json({{"meeting", "m-0001"}, {"pmi", "8800112233"}}));

  // The record carries these values through the whole launch, so finding one in the log text or in
  // an event body means that it leaked.
  for (const char* secret : {"secret-pass-9", "secret-meeting-token", "secret-session-id", "secret-rtc-token"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " reached the flow log";
    for (const json& event : events) EXPECT_EQ(event.dump().find(secret), std::string::npos) << secret;
  }
}

TEST_F(AppDelegateTest, RecordWithoutReportAddressUsesTheConfiguredOne) {
  // Set after SetUp() has cleared the variable; TearDown() clears it again.
  qputenv(QvIMCrashReportMgr::kReportAddressVariable, kFallbackDsn);
  json record = sampleRecord();
  // With "mac" as a string, crashReportAddress() returns an empty address and the one from the
  // environment is used.
  record["extension"] = {{"mac", "not a dictionary"}};
  launch({kExecutable, base64(record.dump())});
  EXPECT_EQ(reporter_->options().dsn, kFallbackDsn);
}

// finishWait() is static, so no delegate is needed. The kill count is not reset between the
// halves: still being 1 after the second shows that admission kills nothing.
TEST_F(AppDelegateTest, WaitingRoomOutcomeEntersOrEnds) {
  AppDelegate::finishWait(false);
  EXPECT_EQ(kills_, 1);
  EXPECT_EQ(QvMeetingSdkConfig::shared().meetingWindowCtl(), nullptr);

  AppDelegate::finishWait(true);
  // Work that entering the meeting puts on the main queue has to run before the window is looked
  // up.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(kills_, 1);
  auto window = std::dynamic_pointer_cast<QvMeetingWindowCtl>(QvMeetingSdkConfig::shared().meetingWindowCtl());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->window()->isVisible());
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().windowCreateTime(), 0);
}

TEST(AppDelegateHarness, OpenedUrlFillsMeetingNumberAndPassword) {
  struct Row {
    const char* proves;
    const char* url;
    const char* pmi;
    const char* pwd;
  };
  const Row rows[] = {
      {"both items", "corandel://join?pmi=123&pwd=45", "123", "45"},
      {"the last item of a name wins", "corandel://join?pmi=1&pwd=2&pmi=3", "3", "2"},
      {"a missing item empties its field", "corandel://join?pmi=9", "9", ""},
      {"decoded values", "corandel://join?pmi=1%202&pwd=a%26b", "1 2", "a&b"},
  };
  for (const Row& row : rows) {
    auto delegate = std::make_shared<AppDelegate>(std::vector<std::string>{kExecutable});
    // Both fields start with a value, so the row without a password shows that the field is
    // emptied and not merely left alone.
    delegate->setTfPmi("old");
    delegate->setTfPwd("old");
    delegate->applicationOpenURLs({row.url});
    EXPECT_EQ(delegate->tfPmi(), row.pmi) << row.proves;
    EXPECT_EQ(delegate->tfPwd(), row.pwd) << row.proves;
  }
}

TEST(AppDelegateHarness, InitSdkFillsTheConfiguration) {
  // This test runs without the fixture, so it clears the shared configuration itself before and
  // after.
  QvMeetingSdkConfig::shared().resetForTesting();
  // Shared ownership is required here: actInitSdk() passes weak_from_this(), and the delegate
  // check below would fail on an empty pointer.
  auto delegate = std::make_shared<AppDelegate>(std::vector<std::string>{kExecutable});
  delegate->setServerUrl("http://127.0.0.1:9");
  delegate->setSessionId("sid");
  delegate->setAid("aid-1");
  delegate->setName("名字");
  delegate->setPmi("777");
  delegate->actInitSdk();

  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  EXPECT_EQ(config.baseUrl(), "http://127.0.0.1:9");
  EXPECT_EQ(config.bizId(), "wdzs");
  EXPECT_EQ(config.token(), "");
  EXPECT_EQ(config.sessionId(), "sid");
  EXPECT_EQ(config.applicationName(), "Velmora");
  EXPECT_EQ(config.accountId(), "aid-1");
  EXPECT_EQ(config.accountName(), "名字");
  EXPECT_EQ(config.pmi(), "777");
  EXPECT_EQ(config.delegate(), delegate);
  config.resetForTesting();
}

}  // namespace
