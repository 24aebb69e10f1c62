// The log report and the SDK log lines end to end: through the logger's
// bridge, the log callback provider and the process's log controller into
// record files, uploaded to the reference RTC service and read back from
// its record of each archive's "mervo.log".

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"
#include "mervo/modules/core/room/room.h"
#include "tests/support/rtc_http_service.h"

namespace mervo {
namespace log_report_upload_test {

using nlohmann::json;
using testsupport::RtcHttpService;

// The secrets of the run: none may show up in a text that left the process.
constexpr const char* kUserSig = "us-e2e-5f0c7a";
constexpr const char* kAppKey = "ak-e2e-81d2";
constexpr const char* kToken = "tk-e2e-9b31";
constexpr const char* kPrivateKey = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCe2e";
// The application id names the record files, and the pipeline's lines that
// list them; the key the SDK lines carry is a value of its own here.
constexpr const char* kAppId = "app-e2e-1400";
constexpr const char* kUser = "report-user";
constexpr const char* kRemote = "peer-7";
// Bounds for waiting on other threads, never asserted as times.
constexpr auto kPatience = std::chrono::seconds(30);

bool waitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// A statistics round: the local camera's big layer and microphone, and a
// remote user's camera received on the small layer.
void statisticsRound(NetQualityInfo& local, std::vector<NetQualityInfo>& remotes, int32_t round) {
  local = NetQualityInfo{};
  local.userId = kUser;
  local.hasBigVideo = true;
  local.bigVideo.width = 1280;
  local.bigVideo.height = 720;
  local.bigVideo.outBitrate = 900 + round;
  local.hasMainAudio = true;
  local.mainAudio.outBitrate = 40 + round;
  NetQualityInfo remote;
  remote.userId = kRemote;
  remote.hasBigVideo = true;
  remote.simulcastType = SimulcastType::kSmall;
  remote.bigVideo.inBitrate = 300 + round;
  remotes = {remote};
}

// One service start for the suite, a private home folder, the process's
// log controller recording one user's room and uploading to the service.
class LogReportUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("log-report-" + std::to_string(::getpid()));
    env_ = new testsupport::UploadServiceHome(folder, kUserSig, kAppId);
    dir_ = &env_->dir();
    ca_ = &env_->ca();
    service_ = &env_->service();
    HttpUpload::getInstance().takeQueuedForTesting();
  }
  static void TearDownTestSuite() {
    HttpUpload& upload = HttpUpload::getInstance();
    upload.stopAndWait(upload.clock().nowMs() + 10000);
    delete env_;
    env_ = nullptr;
    service_ = nullptr;
    dir_ = nullptr;
    ca_ = nullptr;
  }

  void SetUp() override {
    service_->Reset();
    installLogBridge();
    applySdkLogLevel(kInitialSdkLogLevel);
    provider().setCallback(&application_);
    provider().start();
  }
  void TearDown() override {
    provider().release(true);
    provider().setCallback(nullptr);
    logSetWriter(writer_);
    xlogSetCallback(callback_);
    applySdkLogLevel(sdkLevel_);
    xlogSetLevel(loggerLevel_);
  }

  static NqRTCLogCallBackProvider& provider() { return NqRTCLogCallBackProvider::getInstance(); }

  // The facade's order for a room: the controller records and uploads the
  // room, the report knows the room and hands its records to the provider.
  void openRoom(NqRTCLogReport& report, const std::string& room) {
    LogController& controller = LogController::getInstance();
    LogIdentity id;
    id.roomId = room;
    id.userId = kUser;
    id.sdkVersion = "9.8.7";
    id.appId = kAppId;
    id.userSig = kUserSig;
    id.serverAddress = service_->BaseUrl();
    controller.initRecord(kUser, room, id);
    controller.setConfig(kUser, room, R"({"enableLog":true,"enableEvent":true})");
    controller.startUpload(kUser, room);
    controller.startRecord();
    report.setRoomInfo(room, kUser);
    NqRTCLogReport::bindLogCallBackProvider(&report);
  }
  // Leaving: the provider delivers what it holds, the controller closes the
  // files and the upload sends them.
  void closeRoom(NqRTCLogReport& report, const std::string& room) {
    NqRTCLogReport::unbindLogCallBackProvider(&report);
    provider().release(true);
    LogController& controller = LogController::getInstance();
    controller.stopRecord();
    controller.removeRecord(kUser, room);
    controller.stopUpload(kUser, room);
    ASSERT_TRUE(waitFor([] { return !HttpUpload::getInstance().threadActive(); }));
  }
  // The uploaded "mervo.log" texts of one room by file kind.
  static std::map<std::string, std::vector<json>> uploadsOf(const std::string& room) {
    std::map<std::string, std::vector<json>> byKind;
    for (const json& entry : service_->Requests()) {
      if (entry["endpoint"] != "upload") continue;
      EXPECT_EQ(entry["outcome"], 200) << entry.dump();
      const json& upload = entry["upload"];
      const std::string name = upload["file_name"].get<std::string>();
      if (name.find("[#]" + room + "[#]") == std::string::npos) continue;
      EXPECT_EQ(upload["entries"], json::array({"mervo.log"})) << name;
      byKind[name.substr(0, name.find("[#]"))].push_back(upload);
    }
    return byKind;
  }

  static testsupport::UploadServiceHome* env_;
  static const std::filesystem::path* dir_;
  static testsupport::TestCa* ca_;
  static RtcHttpService* service_;

  testing::RecordingLogCallback application_;
  XlogFunc writer_ = logGetWriter();
  XlogFunc callback_ = xlogGetCallback();
  int loggerLevel_ = xlogGetLevel();
  int32_t sdkLevel_ = getSdkLogLevel();
};

testsupport::UploadServiceHome* LogReportUploadTest::env_ = nullptr;
const std::filesystem::path* LogReportUploadTest::dir_ = nullptr;
testsupport::TestCa* LogReportUploadTest::ca_ = nullptr;
RtcHttpService* LogReportUploadTest::service_ = nullptr;

// Records fed before the entry wait in the report and are written in their
// order once the room's unique id is known, followed by those fed after;
// the point file is named after that id and every media record carries it.
TEST_F(LogReportUploadTest, RecordsFedAroundTheEntryArriveInOrder) {
  const std::string room = "report-room";
  const std::string ruid = "ruid-e2e-1";
  NqRTCLogReport report;
  openRoom(report, room);
  NetQualityInfo local;
  std::vector<NetQualityInfo> remotes;

  report.onError(0, "", nullptr);
  report.startLocalPreview();
  report.muteLocalAudio(true);
  report.startRemoteView(kRemote, MERVOVideoStreamType_BIG);
  statisticsRound(local, remotes, 1);
  report.collectSystemInfo(local, remotes);
  EXPECT_EQ(report.queuedEvents().size(), 4u);
  EXPECT_EQ(report.queuedPointEvents().size(), 4u);
  report.onEnterRoom(250, ruid.c_str(), room.c_str());
  report.muteLocalVideo(true);
  statisticsRound(local, remotes, 2);
  report.collectSystemInfo(local, remotes);
  report.exitRoom();
  report.onExitRoom(0);
  closeRoom(report, room);

  auto byKind = uploadsOf(room);
  ASSERT_EQ(byKind["point"].size(), 1u);
  ASSERT_EQ(byKind["media"].size(), 1u);
  const json& point = byKind["point"][0];
  const std::string pointName = point["file_name"].get<std::string>();
  EXPECT_NE(pointName.find("[#]" + ruid + ".log.zip"), std::string::npos) << pointName;
  std::vector<json> codes;
  for (const json& line : jsonLines(point["mervo_log"].get<std::string>())) {
    EXPECT_TRUE(line["t"].is_number()) << line.dump();
    json event = line;
    event.erase("t");
    codes.push_back(event);
  }
  const std::vector<json> expected = {
      {{"c", 8001}, {"v", 0}},             // queued before the entry
      {{"c", 1005}},
      {{"c", 1073}},
      {{"c", 1012}, {"v", kRemote}},
      {{"c", 1103}, {"v", "result:250"}},  // the entry, after what waited
      {{"c", 1008}},                       // handed over at once
      {{"c", 1002}},
      {{"c", 1105}, {"v", "reason:0"}},
  };
  EXPECT_EQ(codes, expected);

  std::vector<std::string> media;
  std::vector<int32_t> rates;
  for (const json& line : jsonLines(byKind["media"][0]["mervo_log"].get<std::string>())) {
    EXPECT_EQ(line.value("ruid", ""), ruid) << line.dump();
    const std::string kind = line["med_type"].get<std::string>();
    if (kind == "sys") {
      EXPECT_TRUE(line["cpu"].is_object() && line["mem"].is_object()) << line.dump();
      media.push_back("sys");
      continue;
    }
    const json& stream = line["streams"][0];
    media.push_back((line["pub"].get<bool>() ? "pub " : "sub ") + kind + " " + stream.value("rid", std::string()));
    rates.push_back(stream["rate"].get<int32_t>());
  }
  const std::vector<std::string> expectedMedia = {"sys", "pub camera h", "pub mic ", "sub camera l",
                                                  "sys", "pub camera h", "pub mic ", "sub camera l"};
  EXPECT_EQ(media, expectedMedia);
  EXPECT_EQ(rates, (std::vector<int32_t>{901, 41, 301, 902, 42, 302})) << "the first round before the second";
  // Records go to the files only, never to the application's callback.
  for (const auto& line : application_.lines()) {
    EXPECT_TRUE(line.category == "MERVO" || line.category == "VESMO") << line.category << " " << line.text;
  }
}

// SDK lines carrying credentials go through the bridge: the application's
// callback and every uploaded text get them masked, and the lines still
// arrive, so the check is not passed by lines that went nowhere.
TEST_F(LogReportUploadTest, SecretsInSdkLinesReachNoUploadNorTheCallback) {
  const std::string room = "secret-room";
  NqRTCLogReport report;
  openRoom(report, room);
  report.onError(0, "", nullptr);
  report.onEnterRoom(90, "ruid-e2e-2", room.c_str());
  MERVO_LOG_INFO("enter params {\"sdkAppId\":1400,\"userSig\":\"%s\",\"appKey\":\"%s\",\"role\":1}", kUserSig, kAppKey);
  MERVO_LOG_INFO("dispatch GET %s/v1/dispatch?uid=%s&token=%s&x=1", service_->BaseUrl().c_str(), kUser, kToken);
  MERVO_LOG_WARN("dtls identity privateKey=%s bits=2048", kPrivateKey);
  MERVO_LOG_INFO("signal url wss://127.0.0.1/crovik?userId=%s&userSig=%s", kUser, kUserSig);
  // The media engine's lines come through its log hook, on the logger's scale.
  const std::string engineLine = std::string("engine relogin privateKey:") + kPrivateKey + " userSig=" + kUserSig;
  xlogGetCallback()(kLogInfo, engineLine.data(), static_cast<int>(engineLine.size()));
  report.muteLocalVideo(false);
  closeRoom(report, room);

  const char* const secrets[] = {kUserSig, kAppKey, kToken, kPrivateKey};
  std::string uploaded;
  auto byKind = uploadsOf(room);
  ASSERT_EQ(byKind["normal"].size(), 1u);
  ASSERT_EQ(byKind["point"].size(), 1u);
  for (const json& request : service_->Requests()) {
    if (request["endpoint"] == "upload") uploaded += request["upload"]["mervo_log"].get<std::string>();
  }
  std::string delivered;
  for (const auto& line : application_.lines()) delivered += line.text + "\n";
  // The local text log stays on the machine, but the same rule holds there.
  std::string kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir_ / "home")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    kept.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const char* secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(uploaded.find(secret), std::string::npos);
    EXPECT_EQ(delivered.find(secret), std::string::npos);
    EXPECT_EQ(kept.find(secret), std::string::npos);
  }
  // Each line arrived masked: as a JSON text in the uploaded file, as it is
  // at the application.
  struct Masked {
    const char* uploaded;
    const char* delivered;
  };
  const Masked masked[] = {
      {R"(\"userSig\":\"***\",\"appKey\":\"***\",\"role\":1)", R"("userSig":"***","appKey":"***","role":1)"},
      {"uid=report-user&token=***&x=1", "uid=report-user&token=***&x=1"},
      {"privateKey=*** bits=2048", "privateKey=*** bits=2048"},
      {"userId=report-user&userSig=***", "userId=report-user&userSig=***"},
      {"VESMO \"engine relogin privateKey:*** userSig=***\"", "engine relogin privateKey:*** userSig=***"},
  };
  const std::string normal = byKind["normal"][0]["mervo_log"].get<std::string>();
  for (const Masked& m : masked) {
    EXPECT_NE(normal.find(m.uploaded), std::string::npos) << m.uploaded << " missing in:\n" << normal;
    EXPECT_NE(delivered.find(m.delivered), std::string::npos) << m.delivered << " missing in:\n" << delivered;
  }
}

}  // namespace log_report_upload_test
}  // namespace mervo
