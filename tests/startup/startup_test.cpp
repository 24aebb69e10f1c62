// Black-box tests of the client's start-up and end: the real Corandel binary
// with a launch argument, against the reference meeting service and crash
// collector on loopback.
#include "tests/support/child_process.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace startup_test {

namespace fs = std::filesystem;
using namespace blackbox;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kCollectorKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kCollectorProject = "3";
constexpr size_t kMinArgumentLength = 512;
constexpr size_t kBytesFor512Characters = 384;

// The secrets of the test record; none may reach a log, the console or the collector.
constexpr const char* kSecrets[] = {"pw-secret-7", "tok-secret-7", "sid-secret-7", "rtc-secret-7", "jwt-secret-7"};

constexpr const char* kStarted = "[mac-rtc][mac-init] 会中程序启动";
constexpr const char* kParsed = "启动参数解析成功";
constexpr const char* kMeetingPath = "[mac-rtc][mac-init] 进入会中流程";
constexpr const char* kWaitPath = "[mac-rtc][mac-wait] 进入等候室流程";
constexpr const char* kMeetingWindowShown = "[mac-rtc][mac-ui] 会中窗口已显示";
constexpr const char* kWaitWindowShown = "[mac-rtc][mac-wait] 等候室窗口已显示";
constexpr const char* kNoData = "启动 data 异常为空";
constexpr const char* kNoModel = "创建 QvMeetingPreModuleModel 失败";
constexpr const char* kBadParams = "启动参数异常";
constexpr const char* kStartFailed = "[mac-rtc][mac-init] 会中程序启动失败";

std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One run of the Corandel binary: offscreen, private XDG folders, the network
// taken as reachable. Ended and its folder removed on destruction.
class CorandelProcess {
 public:
  explicit CorandelProcess(const std::vector<std::string>& arguments) {
    std::string pattern = (fs::temp_directory_path() / "corandel-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    for (const char* sub : {"config", "data", "cache", "home"}) fs::create_directories(folder_ / sub);

    std::vector<std::string> env = inheritedEnvironment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (folder_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    env.push_back("HOME=" + (folder_ / "home").string());
    env.push_back("CORANDEL_ASSUME_NETWORK=1");
    pid_ = spawnProcess(CORANDEL_BINARY, arguments, env, -1, folder_ / "console.log");
  }

  ~CorandelProcess() {
    if (!status_) terminate();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  CorandelProcess(const CorandelProcess&) = delete;
  CorandelProcess& operator=(const CorandelProcess&) = delete;

  bool isRunning() { return !reap(); }

  // The wait status once the process has ended by itself within the bound.
  std::optional<int> waitForExit() {
    const auto deadline = Clock::now() + kBound;
    while (!reap() && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);
    return status_;
  }

  // SIGTERM, then the wait status (SIGKILL when it does not end within the bound).
  int terminate() {
    if (!reap()) ::kill(pid_, SIGTERM);
    if (!waitForExit()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }

  // Every flow-log text file so far, in name order.
  std::string flowLog() const { return readFlowLog(folder_ / "data"); }

  // Polls until the flow log holds the text; false once the bound passes or the process ended without it.
  bool waitForFlowLog(const std::string& text) {
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      if (flowLog().find(text) != std::string::npos) return true;
      if (reap() || Clock::now() > deadline) return flowLog().find(text) != std::string::npos;
      std::this_thread::sleep_for(kPoll);
    }
  }

  std::string console() const { return readFile(folder_ / "console.log"); }

 private:
  bool reap() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }

  fs::path folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

::testing::AssertionResult hasInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing or out of order: " << part << "\n--- log ---\n" << text;
    }
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

bool killedBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

class StartupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    meeting_ = testsupport::ReferenceServer::start("meeting_service.py", {"--lenient"});
    collector_ =
        testsupport::ReferenceServer::start("crash_collector.py", {"--key", kCollectorKey, "--project", kCollectorProject});
  }
  static void TearDownTestSuite() {
    meeting_.reset();
    collector_.reset();
  }
  void SetUp() override {
    meeting_->reset();
    collector_->reset();
  }

  static json record(const json& overrides = json::object()) {
    json value = {{"accountId", "acc-startup-1"},
                  {"name", "启动测试"},
                  {"pmi", "8800112233"},
                  {"meetingId", "m-startup-1"},
                  {"password", "pw-secret-7"},
                  {"token", "tok-secret-7"},
                  {"sessionId", "sid-secret-7"},
                  {"sdkJwtToken", "rtc-secret-7"},
                  {"jwtToken", "jwt-secret-7"},
                  {"serverUrl", meeting_->baseUrl()},
                  {"webUrl", meeting_->baseUrl() + "/web"},
                  {"url", "ws://127.0.0.1:" + std::to_string(meeting_->port()) + "/meeting/ws?X-BIZ-VER=1.9.0009"},
                  {"sdkRtcUrl", "http://127.0.0.1:9"},
                  {"sdkAppId", "startup-app"},
                  {"XClientAgent", "corandel-startup-test"},
                  {"joinWaitingRoom", false},
                  {"startup", nowMs()},
                  {"extension",
                   {{"mac",
                     {{"dsn", std::string("http://") + kCollectorKey + "@127.0.0.1:" +
                                  std::to_string(collector_->port()) + "/" + kCollectorProject}}}}}};
    value.update(overrides);
    return value;
  }

  // The record's base64 form, at least 512 characters long.
  static std::string argument(const json& value) {
    json padded = value;
    std::string text = padded.dump();
    if (base64(text).size() < kMinArgumentLength) {
      padded["note"] = std::string(kBytesFor512Characters, 'n');
      text = padded.dump();
    }
    return base64(text);
  }

  // A record whose base64 form is exactly 512 characters.
  static std::string argumentOf512Characters() {
    json value = {{"accountId", "acc-startup-1"},
                  {"pmi", "8800112233"},
                  {"meetingId", "m-startup-1"},
                  {"serverUrl", meeting_->baseUrl()},
                  {"startup", nowMs()},
                  {"note", ""}};
    const size_t base = value.dump().size();
    EXPECT_LT(base, kBytesFor512Characters);
    value["note"] = std::string(kBytesFor512Characters - base, 'n');
    const std::string encoded = base64(value.dump());
    EXPECT_EQ(encoded.size(), kMinArgumentLength);
    return encoded;
  }

  static void expectNoSecrets(CorandelProcess& client) {
    const std::string flowLog = client.flowLog();
    const std::string console = client.console();
    const std::string collected = collector_->requests().dump();
    for (const char* secret : kSecrets) {
      EXPECT_EQ(flowLog.find(secret), std::string::npos) << secret << " reached the flow log";
      EXPECT_EQ(console.find(secret), std::string::npos) << secret << " reached the console";
      EXPECT_EQ(collected.find(secret), std::string::npos) << secret << " reached the collector";
    }
    EXPECT_EQ(flowLog.find(kCollectorKey), std::string::npos) << "the report key reached the flow log";
    EXPECT_EQ(console.find(kCollectorKey), std::string::npos) << "the report key reached the console";
  }

  // The collected event whose message names the phase; null when none came within the bound.
  static json waitForEvent(const std::string& phase) {
    const auto deadline = Clock::now() + kBound;
    do {
      for (const json& request : collector_->requests()) {
        const json& event = request["json"];
        if (event.is_object() && event["message"]["formatted"].get<std::string>().find("@" + phase + ":") !=
                                     std::string::npos) {
          return request;
        }
      }
      std::this_thread::sleep_for(kPoll);
    } while (Clock::now() < deadline);
    return json();
  }

  static std::unique_ptr<testsupport::ReferenceServer> meeting_;
  static std::unique_ptr<testsupport::ReferenceServer> collector_;
};

std::unique_ptr<testsupport::ReferenceServer> StartupTest::meeting_;
std::unique_ptr<testsupport::ReferenceServer> StartupTest::collector_;

TEST_F(StartupTest, ValidRecordOpensTheMeetingWindowAndReportsAppLoad) {
  CorandelProcess client({argument(record())});
  ASSERT_TRUE(client.waitForFlowLog(kMeetingWindowShown)) << client.flowLog() << client.console();
  EXPECT_TRUE(client.isRunning());
  EXPECT_TRUE(hasInOrder(client.flowLog(), {kStarted, "[mac-rtc][mac-init] 系统版本: ",
                                            "[mac-rtc][mac-init][mac-version] 会中程序版本: ", "会前传入启动参数数量: 2",
                                            kParsed, kMeetingPath, kMeetingWindowShown}));

  const json appLoad = waitForEvent("app_load");
  ASSERT_TRUE(appLoad.is_object()) << collector_->requests().dump(2);
  EXPECT_EQ(appLoad["outcome"], 200) << appLoad.dump(2);
  EXPECT_EQ(appLoad["path"], std::string("/api/") + kCollectorProject + "/store/");
  const json& event = appLoad["json"];
  const std::string message = event["message"]["formatted"];
  EXPECT_TRUE(message.rfind("time cost @app_load:[level:", 0) == 0) << message;
  const std::string level = message.substr(std::string("time cost @app_load:[level:").size());
  EXPECT_TRUE(level == "SUPER]" || level == "FAST]" || level == "NORMAL]" || level == "SLUGGISH]" ||
              level == "GLACIAL]")
      << message;
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["user"]["id"], "acc-startup-1");
  EXPECT_EQ(event["tags"]["meeting"], "m-startup-1");
  EXPECT_EQ(event["tags"]["pmi"], "8800112233");
  EXPECT_EQ(event["environment"], "Develop");

  EXPECT_TRUE(killedBySigkill(client.terminate())) << "a termination ends through the client's own kill";
  EXPECT_TRUE(hasInOrder(client.flowLog(), {kMeetingWindowShown, "[mac-rtc] kill pid - ", "[mac-rtc] kill(target, 9)"}));
  expectNoSecrets(client);
}

TEST_F(StartupTest, RefusedArgumentEndsTheProcessByItself) {
  const std::string valid = argument(record());
  const std::string short508 = base64(std::string(381, 'z'));
  ASSERT_EQ(short508.size(), 508u);
  struct Row {
    const char* proves;
    std::string argument;
    const char* firstLine;
  };
  const Row rows[] = {
      {"511 characters are skipped", short508 + "...", kNoData},
      {"an argument holding CORANDEL is skipped", "CORANDEL" + valid, kNoData},
      {"text that is not JSON", base64("this is not json " + std::string(400, 't')), kNoModel},
  };
  for (const Row& row : rows) {
    CorandelProcess client({row.argument});
    const std::optional<int> status = client.waitForExit();
    ASSERT_TRUE(status.has_value()) << row.proves << ": still running";
    EXPECT_TRUE(killedBySigkill(*status)) << row.proves;
    EXPECT_TRUE(hasInOrder(client.flowLog(), {kStarted, row.firstLine, kBadParams, kStartFailed, "[mac-rtc] kill pid - "}))
        << row.proves;
    EXPECT_EQ(client.flowLog().find(kParsed), std::string::npos) << row.proves;
    EXPECT_EQ(client.flowLog().find(row.argument), std::string::npos) << row.proves << ": the argument was logged";
    expectNoSecrets(client);
  }
}

TEST_F(StartupTest, AcceptedArgumentForms) {
  const std::string encoded = argument(record());
  std::string wrapped;
  for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\n";
  struct Row {
    const char* proves;
    std::string argument;
  };
  const Row rows[] = {
      {"512 characters of base64 are taken", argumentOf512Characters()},
      {"base64 with line breaks decodes", wrapped},
  };
  for (const Row& row : rows) {
    CorandelProcess client({"--short-option", row.argument});
    ASSERT_TRUE(client.waitForFlowLog(kMeetingWindowShown)) << row.proves << "\n" << client.flowLog();
    EXPECT_TRUE(hasInOrder(client.flowLog(), {"会前传入启动参数数量: 3", kParsed, kMeetingPath})) << row.proves;
    EXPECT_TRUE(client.isRunning()) << row.proves;
  }
}

TEST_F(StartupTest, JoinWaitingRoomOpensTheWaitingRoomInsteadOfTheMeetingWindow) {
  CorandelProcess client({argument(record({{"joinWaitingRoom", true}, {"waitingRoom", true}}))});
  ASSERT_TRUE(client.waitForFlowLog(kWaitWindowShown)) << client.flowLog();
  EXPECT_TRUE(hasInOrder(client.flowLog(), {kParsed, kWaitPath, kWaitWindowShown}));
  EXPECT_EQ(client.flowLog().find(kMeetingPath), std::string::npos);
  EXPECT_EQ(client.flowLog().find(kMeetingWindowShown), std::string::npos);
  EXPECT_TRUE(client.isRunning());
  client.terminate();
  expectNoSecrets(client);
}

}  // namespace startup_test
