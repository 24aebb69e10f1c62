// The log pipeline end to end: lines and events recorded, rolled, zipped and
// posted to the reference RTC service's log collection, read back from its
// record and cross-checked with Debian's unzip.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/upload_task.h"
#include "tests/support/rtc_http_service.h"

namespace mervo {
namespace {

using nlohmann::json;
using testsupport::RtcHttpService;

constexpr const char* kToken = "log-usersig-6d1f";
constexpr const char* kAppKey = "log-app-42";
constexpr const char* kUser = "log-user";
constexpr const char* kRoom = "log-room";
// Bounds for waiting on other threads, never asserted as times.
constexpr auto kPatience = std::chrono::seconds(30);

std::mutex logMutex;
std::string logText;
void captureLog(int, const char* data, int len) {
  std::lock_guard<std::mutex> lock(logMutex);
  logText.append(data, static_cast<size_t>(len));
}

std::string runOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return out;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool waitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One service start per suite, a private home folder, the controller and
// the upload worker left idle between suites.
class LogServiceSuite : public ::testing::Test {
 protected:
  static void startService(const std::string& tag) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("log-upload-" + tag + "-" + std::to_string(::getpid()));
    env_ = new testsupport::UploadServiceHome(folder, kToken, kAppKey);
    dir_ = &env_->dir();
    ca_ = &env_->ca();
    service_ = &env_->service();
    {
      std::lock_guard<std::mutex> lock(logMutex);
      logText.clear();
    }
    logSetWriter(&captureLog);
    HttpUpload::getInstance().takeQueuedForTesting();
  }
  static void stopService() {
    HttpUpload& upload = HttpUpload::getInstance();
    upload.setClock(nullptr);
    upload.stopAndWait(upload.clock().nowMs() + 10000);
    logSetWriter(nullptr);
    delete env_;
    env_ = nullptr;
    service_ = nullptr;
    dir_ = nullptr;
    ca_ = nullptr;
  }

  static LogIdentity identity() {
    LogIdentity id;
    id.roomId = kRoom;
    id.userId = kUser;
    id.sdkVersion = "9.8.7";
    id.appId = kAppKey;
    id.userSig = kToken;
    id.serverAddress = service_->BaseUrl();
    return id;
  }
  static std::filesystem::path uploadDir() { return *dir_ / "home" / ".mervosdk" / "upload"; }
  // A record file of a finished upload left behind, in the upload folder.
  static std::string plant(const std::string& kind, const std::string& user, int index, const std::string& text) {
    std::filesystem::create_directories(uploadDir());
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "202601011200%05d", index);
    std::string name = kind + "[#]mac[#]" + kAppKey + "[#]" + user + "[#]" + kRoom + "[#]" + stamp;
    if (kind == "normal") name += "[#]9.8.7";
    if (kind == "point") name += "[#]ru";
    name += ".log";
    std::ofstream(uploadDir() / name) << text;
    return name;
  }
  static std::vector<std::string> leftFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(uploadDir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  static size_t answeredUploads() {
    size_t n = 0;
    for (const json& entry : service_->Requests()) {
      if (entry["endpoint"] == "upload" && entry["outcome"].is_number()) ++n;
    }
    return n;
  }
  static bool uploadIdle() { return !HttpUpload::getInstance().threadActive(); }
  static void expectNoSecretLogged() {
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_EQ(logText.find(kToken), std::string::npos) << "the user signature reached a log line";
  }

  static testsupport::UploadServiceHome* env_;
  static const std::filesystem::path* dir_;
  static testsupport::TestCa* ca_;
  static RtcHttpService* service_;
};

testsupport::UploadServiceHome* LogServiceSuite::env_ = nullptr;
const std::filesystem::path* LogServiceSuite::dir_ = nullptr;
testsupport::TestCa* LogServiceSuite::ca_ = nullptr;
RtcHttpService* LogServiceSuite::service_ = nullptr;

class LogUploadEndToEndTest : public LogServiceSuite {
 protected:
  static void SetUpTestSuite() { startService("e2e"); }
  static void TearDownTestSuite() { stopService(); }
};

// One user's lines and events are written, rolled by size and by the
// leave, and every closed file arrives once as its own archive with one
// "mervo.log" holding exactly its lines; another user's leftover file
// stays where it is.
TEST_F(LogUploadEndToEndTest, RolledFilesArriveAsArchivesOfTheirLines) {
  LogController& controller = LogController::getInstance();
  const std::string other = plant("normal", "someone-else", 1, "not mine\n");
  controller.initRecord(kUser, kRoom, identity());
  controller.setConfig(kUser, kRoom, R"({"enableLog":true,"enableEvent":true,"logThreshold":64})");
  controller.setRoomUniqueId(kUser, kRoom, "ruid-1");
  controller.startUpload(kUser, kRoom);
  controller.startRecord();
  std::vector<std::string> messages;
  for (int i = 0; i < 800; ++i) {
    messages.push_back("line " + std::to_string(i) + " " + std::string(80, 'a' + i % 26));
    controller.postLog(json(messages.back()), 3, "MERVO");
  }
  controller.postEvent(kUser, kRoom, json::array({{{"c", 1001}, {"v", "x"}}, {{"c", 1002}}}), "POINT");
  controller.postEvent(kUser, kRoom, json::array({{{"med_type", 1}, {"uid", "u"}}}), "MEDIA");
  // The leaving order: the worker writes what is queued, the files close
  // and go to the upload, which sends them before it ends.
  controller.stopRecord();
  controller.removeRecord(kUser, kRoom);
  controller.stopUpload(kUser, kRoom);
  ASSERT_TRUE(waitFor(uploadIdle));

  const json uploads = service_->Uploads();
  std::map<std::string, std::vector<json>> byKind;
  for (const json& requestEntry : service_->Requests()) {
    if (requestEntry["endpoint"] != "upload") continue;
    EXPECT_TRUE(requestEntry["violations"].empty()) << requestEntry["violations"].dump();
    EXPECT_EQ(requestEntry["outcome"], 200);
    EXPECT_EQ(requestEntry["headers"]["Authorization"], kToken);
    EXPECT_EQ(requestEntry["headers"]["appKey"], kAppKey);
    const json& upload = requestEntry["upload"];
    const std::string name = upload["file_name"].get<std::string>();
    EXPECT_EQ(name.find("someone-else"), std::string::npos) << "another user's file was sent";
    ASSERT_EQ(upload["entries"], json::array({"mervo.log"}));
    EXPECT_EQ(upload["methods"], json::array({8})) << "deflate";
    ASSERT_EQ(name.substr(name.size() - 8), ".log.zip");
    // Debian's unzip agrees with the service about the archive.
    const std::string stored = upload["stored"].get<std::string>();
    EXPECT_NE(runOutput("unzip -t " + quoted(stored) + " 2>&1").find("No errors detected"), std::string::npos);
    EXPECT_EQ(runOutput("unzip -p " + quoted(stored) + " mervo.log"), upload["mervo_log"].get<std::string>());
    byKind[name.substr(0, name.find("[#]"))].push_back(upload);
  }
  ASSERT_EQ(byKind["normal"].size(), 2u) << "one roll by size, one by the leave";
  ASSERT_EQ(byKind["point"].size(), 1u);
  ASSERT_EQ(byKind["media"].size(), 1u);
  EXPECT_EQ(uploads.size(), 4u);

  // The normal archives, in order, hold exactly the lines posted.
  std::vector<std::string> got;
  for (const json& upload : byKind["normal"]) {
    std::istringstream text(upload["mervo_log"].get<std::string>());
    for (std::string line; std::getline(text, line);) {
      const std::string marker = " MERVO ";
      const size_t at = line.find(marker);
      ASSERT_NE(at, std::string::npos) << line;
      got.push_back(json::parse(line.substr(at + marker.size())).get<std::string>());
    }
  }
  EXPECT_EQ(got, messages);
  EXPECT_GE(byKind["normal"][0]["mervo_log"].get<std::string>().size(), 64u * 1024u);
  std::istringstream points(byKind["point"][0]["mervo_log"].get<std::string>());
  std::vector<int> codes;
  for (std::string line; std::getline(points, line);) codes.push_back(json::parse(line)["c"].get<int>());
  EXPECT_EQ(codes, (std::vector<int>{1001, 1002}));
  EXPECT_NE(byKind["point"][0]["file_name"].get<std::string>().find("[#]ruid-1.log.zip"), std::string::npos);
  EXPECT_EQ(json::parse(byKind["media"][0]["mervo_log"].get<std::string>())["med_type"], 1);

  // Sent files and their archives are gone; the other user's file stays.
  EXPECT_EQ(leftFiles(), std::vector<std::string>{other});
  expectNoSecretLogged();
}

// A process that exits in the middle of a room still sends what it wrote:
// the exit handler stops recording, closes the files and gives the upload
// worker its deadline, before OpenSSL and the other statics go.
TEST_F(LogUploadEndToEndTest, ProcessExitSendsTheOpenFiles) {
  service_->Reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LogController& controller = LogController::getInstance();
    controller.initRecord(kUser, "exit-room", [] {
      LogIdentity id = identity();
      id.roomId = "exit-room";
      return id;
    }());
    controller.setConfig(kUser, "exit-room", R"({"enableLog":true,"enableEvent":true})");
    controller.startUpload(kUser, "exit-room");
    controller.startRecord();
    for (int i = 0; i < 50; ++i) controller.postLog(json("exit line " + std::to_string(i)), 3, "MERVO");
    std::exit(0);  // no stopRecord, removeRecord or stopUpload
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const json uploads = service_->Uploads();
  ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
  const std::string text = uploads[0]["mervo_log"].get<std::string>();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
  EXPECT_NE(text.find("\"exit line 49\""), std::string::npos);
  EXPECT_NE(uploads[0]["file_name"].get<std::string>().find("[#]exit-room[#]"), std::string::npos);
}

class LogUploadRetryTest : public LogServiceSuite {
 protected:
  static void SetUpTestSuite() { startService("retry"); }
  static void TearDownTestSuite() { stopService(); }
};

// Three failed posts pause the uploads: the fourth task is not sent and its
// file stays; once the 10 s window has passed on the worker's clock the next
// task is sent, and the next redo sends the files that failed.
TEST_F(LogUploadRetryTest, PauseAfterThreeFailuresAndRedoOfTheFailedFiles) {
  ManualClock clock(100000);
  HttpUpload& upload = HttpUpload::getInstance();
  upload.setClock(&clock);
  LogController& controller = LogController::getInstance();
  controller.resetFailedCount();
  service_->Script({{"path", "upload"}, {"times", 3}, {"reply", {{"status", 500}, {"json", {{"code", 500}, {"tip", "down"}}}}}});
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) names.push_back(plant(i % 2 == 0 ? "normal" : "media", kUser, 10 + i, "record " + std::to_string(i) + "\n"));
  const auto task = [&](int i) {
    return std::make_shared<UploadTask>(i % 2 == 0 ? 1 : 2, (uploadDir() / names[i]).string(), identity());
  };
  upload.start();
  for (int i = 0; i < 4; ++i) upload.push(task(i));
  ASSERT_TRUE(upload.waitIdleForTesting(30000));
  EXPECT_EQ(answeredUploads(), 3u) << "the fourth task is not sent";
  for (const json& entry : service_->Requests()) EXPECT_EQ(entry["outcome"], 500);
  EXPECT_EQ(controller.getFailedCount(), 3u);

  clock.advanceMs(9000);
  upload.push(task(4));
  ASSERT_TRUE(upload.waitIdleForTesting(30000));
  EXPECT_EQ(answeredUploads(), 3u) << "still inside the window";

  clock.advanceMs(1000);
  upload.push(task(5));
  ASSERT_TRUE(upload.waitIdleForTesting(30000));
  ASSERT_EQ(answeredUploads(), 4u);
  const json sent = service_->Requests().back();
  EXPECT_EQ(sent["outcome"], 200);
  EXPECT_EQ(sent["upload"]["file_name"], names[5] + ".zip");
  EXPECT_EQ(controller.getFailedCount(), 0u);

  // Every file that was not sent is still there, without an archive.
  std::set<std::string> left;
  for (const auto& n : leftFiles()) left.insert(n);
  EXPECT_EQ(left, (std::set<std::string>{names[0], names[1], names[2], names[3], names[4]}));

  controller.setConfig("", "", R"({"enableLog":true,"enableEvent":true})");
  upload.push(std::make_shared<RedoTask>(std::make_unique<FileManager>(), identity(), true, true));
  ASSERT_TRUE(upload.waitIdleForTesting(30000));
  std::set<std::string> resent;
  for (const json& u : service_->Uploads()) resent.insert(u["file_name"].get<std::string>());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(resent.count(names[i] + ".zip"), 1u) << names[i];
  EXPECT_TRUE(leftFiles().empty());
  expectNoSecretLogged();
}

class LogUploadHoldTest : public LogServiceSuite {
 protected:
  static void SetUpTestSuite() { startService("hold"); }
  static void TearDownTestSuite() { stopService(); }
};

// Leaving does not wait for the network: with every reply held by the
// service, stopUpload returns while the first is still held, and all
// twenty queued files arrive once the replies are released.
TEST_F(LogUploadHoldTest, StopUploadReturnsWhileRepliesAreHeld) {
  LogController& controller = LogController::getInstance();
  std::set<std::string> names;
  const char* kinds[] = {"normal", "point", "media"};
  for (int i = 0; i < 20; ++i) names.insert(plant(kinds[i % 3], kUser, 100 + i, "held " + std::to_string(i) + "\n"));
  service_->Script({{"path", "upload"}, {"times", 20}, {"hold", true}});
  controller.initRecord(kUser, kRoom, identity());
  controller.setConfig(kUser, kRoom, R"({"enableLog":true,"enableEvent":true})");
  controller.startUpload(kUser, kRoom);  // its redo queues the twenty files
  ASSERT_TRUE(waitFor([] { return service_->HeldCount() == 1; }));
  controller.removeRecord(kUser, kRoom);
  controller.stopUpload(kUser, kRoom);
  EXPECT_EQ(service_->HeldCount(), 1) << "stopUpload returned with the first reply still held";
  EXPECT_EQ(answeredUploads(), 0u);
  ASSERT_TRUE(waitFor([] {
    service_->Release();
    return answeredUploads() == 20;
  }));
  ASSERT_TRUE(waitFor(uploadIdle));
  std::set<std::string> arrived;
  for (const json& u : service_->Uploads()) arrived.insert(u["file_name"].get<std::string>());
  std::set<std::string> expected;
  for (const auto& n : names) expected.insert(n + ".zip");
  EXPECT_EQ(arrived, expected);
  EXPECT_TRUE(leftFiles().empty());
}

}  // namespace
}  // namespace mervo
