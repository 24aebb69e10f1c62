#include "app/core/wdsdk_user_authentication.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Client = WdSDKUserAuthentication;

constexpr int64_t kNow = 1766116800123;

// Runs the main thread's events until `done` holds.
using testsupport::waitUntil;

// Everything the process prints to the console while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    instance() = this;
    previous_ = qInstallMessageHandler(&ConsoleCapture::handler);
  }
  ~ConsoleCapture() {
    qInstallMessageHandler(previous_);
    instance() = nullptr;
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  static ConsoleCapture*& instance() {
    static ConsoleCapture* current = nullptr;
    return current;
  }
  static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (ConsoleCapture* self = instance()) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->text_ += message.toStdString() + "\n";
    }
  }

  QtMessageHandler previous_ = nullptr;
  std::mutex mutex_;
  std::string text_;
};

// --- Readers and masking (no server) ---

TEST(WdSDKUserAuthenticationTest, ResultCodeReadsCodeThenRetcode) {
  struct Row {
    const char* name;
    json reply;
    const char* code;
  } rows[] = {
      {"network failure envelope carries code", Client::networkFailureReply(), "999999"},
      {"code alone", {{"code", "000000"}}, "000000"},
      {"retcode alone", {{"retcode", "100001"}}, "100001"},
      {"code wins over retcode", {{"code", "1"}, {"retcode", "2"}}, "1"},
      {"null code falls back to retcode", {{"code", nullptr}, {"retcode", "2"}}, "2"},
      {"neither", {{"desc", "x"}}, ""},
      {"not a dictionary", json::array({"code"}), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Client::resultCode(row.reply), row.code);
  }
}

TEST(WdSDKUserAuthenticationTest, NetworkFailureEnvelopeIsCompactDescThenCode) {
  EXPECT_STREQ(Client::kNetworkFailureEnvelope, R"({"desc":"网络异常，请检查网络设置","code":"999999"})");
  EXPECT_EQ(Client::networkFailureReply(), json({{"desc", "网络异常，请检查网络设置"}, {"code", "999999"}}));
}

TEST(WdSDKUserAuthenticationTest, MaskingHidesSecretsAtAnyDepth) {
  const json value = {{"password", "pw"},
                      {"meetingId", "M1"},
                      {"biz", {{"token", "T"}, {"sdkJwtToken", "J"}, {"list", {{{"sessionId", "S"}}, {{"sid", 7}}}}}},
                      {"jwtToken", "JW"}};
  const json masked = Client::maskedForLog(value);
  EXPECT_EQ(masked["password"], "***");
  EXPECT_EQ(masked["meetingId"], "M1");
  EXPECT_EQ(masked["biz"]["token"], "***");
  EXPECT_EQ(masked["biz"]["sdkJwtToken"], "***");
  EXPECT_EQ(masked["biz"]["list"][0]["sessionId"], "***");
  EXPECT_EQ(masked["biz"]["list"][1]["sid"], "***");
  EXPECT_EQ(masked["jwtToken"], "***");

  struct Row {
    const char* name;
    const char* text;
    const char* secret;
  } rows[] = {
      {"json text", R"({"biz":{"token":"T-9"}})", "T-9"},
      {"cut json text", R"({"biz":{"password":"pw-9","x":"aaaa)", "pw-9"},
      {"escaped quote inside the value", R"({"token":"a\"T-8","more":)", "T-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = Client::maskedTextForLog(row.text);
    EXPECT_EQ(text.find(row.secret), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  }
}

TEST(WdSDKUserAuthenticationTest, ModuleWordFollowsTheBusinessId) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  config.resetForTesting();
  EXPECT_EQ(Client::moduleId(), "app");
  config.setBizId("wdyhyapp");
  EXPECT_EQ(Client::moduleId(), "third-party");
  config.resetForTesting();
}

// --- Against the reference meeting service ---

class WdSDKUserAuthenticationServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testsupport::ReferenceServer::start("meeting_service.py"); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    server_->reset();
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setBaseUrl(server_->baseUrl());
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    setWallClockForTesting([] { return kNow; });
  }
  void TearDown() override {
    setWallClockForTesting({});
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  // Starts the call and waits for its one reply.
  static json call(const std::shared_ptr<Client>& client,
                   const std::function<void(Client&, Client::ReturnInfo)>& operation) {
    std::optional<json> reply;
    int calls = 0;
    operation(*client, [&](const json& value) {
      reply = value;
      ++calls;
    });
    EXPECT_TRUE(waitUntil([&] { return reply.has_value(); })) << "no reply";
    EXPECT_EQ(calls, 1);
    return reply.value_or(json());
  }
  static json call(const std::function<void(Client&, Client::ReturnInfo)>& operation) {
    return call(Client::create(), operation);
  }

  static json lastRequest() {
    const json requests = server_->requests();
    return requests.empty() ? json() : requests.back();
  }

  static void scriptReply(const char* method, const char* path, const json& reply) {
    server_->script({{"method", method}, {"path", path}, {"times", 1}, {"reply", reply}});
  }

  static std::unique_ptr<testsupport::ReferenceServer> server_;
};

std::unique_ptr<testsupport::ReferenceServer> WdSDKUserAuthenticationServiceTest::server_;

TEST_F(WdSDKUserAuthenticationServiceTest, EveryEndpointSendsItsMethodPathAndParameters) {
  struct Row {
    const char* name;
    std::function<void(Client&, Client::ReturnInfo)> operation;
    const char* method;
    const char* path;
    json query;  // null: no query expected
    json body;   // null: no body checked (GET)
    bool baseWithTrailingSlash = false;
  };
  const std::vector<Row> rows = {
      {"join with version query and fixed via",
       [](Client& c, auto r) { c.joinWdMetting("8800", "pw", "Ada", r); }, "POST", "/L1_mtp/app/joinMeeting",
       {{"version", "1.4.2"}}, {{"meetingId", "8800"}, {"password", "pw"}, {"via", "18"}, {"username", "Ada"}}},
      {"create sends the caller's dictionary unchanged",
       [](Client& c, auto r) { c.creatWdMeetingParamDic({{"pmi", "8800"}, {"randomPmi", 0}}, r); }, "POST",
       "/L1_mtp/app/createMeeting", nullptr, {{"pmi", "8800"}, {"randomPmi", 0}}},
      {"token of the meeting, stamped with now", [](Client& c, auto r) { c.getTokenWithMeetingId("M1", r); }, "GET",
       "/L1_mtp/app/getToken", {{"mid", "M1"}, {"t", "1766116800123"}}, nullptr},
      {"subtitle configuration", [](Client& c, auto r) { c.getSubtitleSystemConfigWithReturnInfo(r); }, "GET",
       "/L1_mtp/app/subtitles/sysConfig", json::object(), nullptr},
      {"user system configuration", [](Client& c, auto r) { c.queryUserSysConfig("ZD_QRCODE_SWITCH", r); }, "GET",
       "/user/sys/getSysConfig", {{"configKey", "ZD_QRCODE_SWITCH"}}, nullptr},
      {"device system configuration", [](Client& c, auto r) { c.querySysConfig("K1", r); }, "GET",
       "/L1_mtp/device/getSysConfig", {{"configKey", "K1"}}, nullptr},
      {"supported translation languages", [](Client& c, auto r) { c.querySupportedTranslateLang(r); }, "GET",
       "/L1_mtp/device/getSysConfig", {{"configKey", "SUPPORT_TRANSCRIBE_LANGUAGE"}}, nullptr},
      {"role name holding & stays one value", [](Client& c, auto r) { c.checkExsitMeetingRolename("a&b=c", r); },
       "GET", "/L1_mtp/app/checkExistMeeting", {{"rolename", "a&b=c"}}, nullptr},
      {"null-like role name is sent empty", [](Client& c, auto r) { c.checkExsitMeetingRolename("(null)", r); },
       "GET", "/L1_mtp/app/checkExistMeeting", {{"rolename", ""}}, nullptr},
      {"change node", [](Client& c, auto r) { c.changeNodeMeetingId("M1", "D1", r); }, "GET",
       "/L1_mtp/app/changeNode", {{"meetingId", "M1"}, {"deviceId", "D1"}}, nullptr},
      {"share", [](Client& c, auto r) { c.shareWithMeetingId("M1", r); }, "GET", "/L1_mtp/app/share",
       {{"id", "M1"}}, nullptr},
      {"host name: id in the path", [](Client& c, auto r) { c.getHostNameByMeetingId("M1", r); }, "GET",
       "/L1_mtp/app/meeting/M1/host/name", json::object(), nullptr},
      {"join code in the path", [](Client& c, auto r) { c.joinMettingByJoinCode("J7", r); }, "GET",
       "/L1_mtp/app/meeting/join/J7", json::object(), nullptr},
      {"internal token: the caller's dictionary as the query",
       [](Client& c, auto r) { c.getInternalToken({{"appId", "X"}, {"code", "42"}}, r); }, "GET",
       "/L1_mtp/internal/getToken", {{"appId", "X"}, {"code", "42"}}, nullptr},
      {"service init: base joined without a slash", [](Client& c, auto r) { c.querySdkInitParamReturnInfo(r); },
       "GET", "/user/app/user/service/init", json::object(), nullptr, true},
      {"third-party service init: base joined without a slash",
       [](Client& c, auto r) { c.query3PartySdkInitParamReturnInfo(r); }, "GET", "/user/third-party/service/init",
       json::object(), nullptr, true},
      {"record rename: id as a 64-bit integer",
       [](Client& c, auto r) { c.updateMeetingRecoredName("9007199254740993", "Weekly", r); }, "POST",
       "/summary/app/updateMeetingRecoredName", nullptr, {{"id", 9007199254740993LL}, {"meetingName", "Weekly"}}},
      {"error report", [](Client& c, auto r) { c.postErrorLogReport({{"msg", "m"}}, r); }, "POST",
       "/log/app/log/report", nullptr, {{"msg", "m"}}},
      {"rejoin check", [](Client& c, auto r) { c.rejoinCheckExistWdMeetingWithDic({{"meetingId", "M1"}}, r); },
       "POST", "/L1_mtp/app/reJoinCheckExistMeeting", nullptr, {{"meetingId", "M1"}}},
      {"force occupy", [](Client& c, auto r) { c.forceOccupyMeeting({{"meetingId", "M1"}}, r); }, "POST",
       "/L1_mtp/app/forceOccupyMeeting", nullptr, {{"meetingId", "M1"}}},
      {"join check", [](Client& c, auto r) { c.joinCheckInTheMeeting("8800", "pw", r); }, "POST",
       "/L1_mtp/app/joinCheckInTheMeeting", nullptr, {{"localPmi", "8800"}, {"password", "pw"}}},
      {"scheduled create: integer id, number waitingRoom, text via",
       [](Client& c, auto r) { c.createWdScheduledMeeting("77", r); }, "POST", "/L1_mtp/app/appoint/meeting/created",
       nullptr, {{"id", 77}, {"waitingRoom", 0}, {"via", "18"}}},
      {"bind user", [](Client& c, auto r) { c.bindUser({{"name", "Ada"}}, r); }, "POST",
       "/L1_mtp/third-party/bindUserInfo", nullptr, {{"name", "Ada"}}},
      {"booking: base joined without a slash",
       [](Client& c, auto r) { c.bookMeetingWithStartTime("1766116800000", "60", 5, "Weekly", "pw", "host", r); },
       "POST", "/L1_mtp/third-party/appointmentMeeting", nullptr,
       {{"startTime", "1766116800000"}, {"duration", "60"}, {"attendeeCount", 5}, {"title", "Weekly"},
        {"password", "pw"}, {"roleName", "host"}},
       true},
      {"start: base joined without a slash", [](Client& c, auto r) { c.startMeetingId("M1", r); }, "POST",
       "/L1_mtp/third-party/startMeeting", nullptr, {{"meetingId", "M1"}}, true},
      {"third-party join: null-like values sent empty",
       [](Client& c, auto r) { c.joinMeetingWithPmi("null", "<null>", r); }, "POST",
       "/L1_mtp/third-party/thirdJoinMeeting", nullptr, {{"localPmi", ""}, {"password", ""}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->reset();
    QvMeetingSdkConfig::shared().setBaseUrl(server_->baseUrl() + (row.baseWithTrailingSlash ? "/" : ""));
    const json reply = call(row.operation);
    EXPECT_TRUE(reply.is_object());
    const json requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    const json& request = requests[0];
    EXPECT_EQ(request["method"], row.method);
    EXPECT_EQ(request.value("violations", json::array()), json::array()) << "the service found fault";
    // A trailing slash on the base doubles the slash of the slashed endpoints only.
    EXPECT_EQ(request["path"], row.path);
    if (!row.query.is_null()) {
      EXPECT_EQ(request["query"], row.query) << request.dump();
    }
    if (!row.body.is_null()) {
      EXPECT_EQ(request["json"], row.body) << request.dump();
    }
  }
}

TEST_F(WdSDKUserAuthenticationServiceTest, BusinessIdDecidesTokenModuleAndScheduledVia) {
  struct Row {
    const char* name;
    const char* bizId;
    const char* tokenPath;
    const char* via;
  } rows[] = {
      {"stand-alone app", "wdzs", "/L1_mtp/app/getToken", "18"},
      {"any other business", "partner1", "/L1_mtp/third-party/getToken", "13"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMeetingSdkConfig::shared().setBizId(row.bizId);
    server_->reset();
    call([](Client& c, auto r) { c.getTokenWithMeetingId("M1", r); });
    EXPECT_EQ(lastRequest()["path"], row.tokenPath);
    call([](Client& c, auto r) { c.createWdScheduledMeeting("77", r); });
    EXPECT_EQ(lastRequest()["json"]["via"], row.via);
  }
}

TEST_F(WdSDKUserAuthenticationServiceTest, JoinLeavesOutAnEmptyUserNameAndEmptiesNullLikeValues) {
  call([](Client& c, auto r) { c.joinWdMetting("(null)", "NULL", "", r); });
  EXPECT_EQ(lastRequest()["json"], json({{"meetingId", ""}, {"password", ""}, {"via", "18"}}));
}

TEST_F(WdSDKUserAuthenticationServiceTest, RepliesReachTheCallerAsTheyShould) {
  const std::string longText(20000, 'x');
  struct Row {
    const char* name;
    json reply;  // scripted reply
    json expected;
  };
  const std::vector<Row> rows = {
      {"token reply unchanged",
       {{"status", 200}, {"json", {{"code", "000000"}, {"biz", {{"token", "T-fresh"}}}}}},
       {{"code", "000000"}, {"biz", {{"token", "T-fresh"}}}}},
      {"numbers become texts, null the empty text",
       {{"status", 200},
        {"json", {{"retcode", 0}, {"biz", {{"count", 3}, {"ratio", 2.5}, {"gone", nullptr}, {"flag", true}}}}}},
       {{"retcode", "0"}, {"biz", {{"count", "3"}, {"ratio", "2.5"}, {"gone", ""}, {"flag", "1"}}}}},
      {"a top-level array is a network failure",
       {{"status", 200}, {"json", json::array({{{"code", "000000"}}})}}, Client::networkFailureReply()},
      {"an HTML error page is a network failure", {{"status", 502}, {"text", "<html>bad gateway</html>"}},
       Client::networkFailureReply()},
      {"an empty body is a network failure", {{"status", 200}, {"text", ""}}, Client::networkFailureReply()},
      {"bytes that are not UTF-8 are a network failure", {{"status", 200}, {"bytes_b64", "//57fQ=="}},
       Client::networkFailureReply()},
      {"a 404 with a JSON body reaches the caller",
       {{"status", 404}, {"json", {{"code", "404001"}, {"desc", "missing"}}}},
       {{"code", "404001"}, {"desc", "missing"}}},
      {"a 20,000-character reply reaches the caller whole",
       {{"status", 200}, {"json", {{"code", "000000"}, {"biz", longText}}}},
       {{"code", "000000"}, {"biz", longText}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scriptReply("GET", "/L1_mtp/app/getToken", row.reply);
    EXPECT_EQ(call([](Client& c, auto r) { c.getTokenWithMeetingId("M1", r); }), row.expected);
  }
}

TEST_F(WdSDKUserAuthenticationServiceTest, DroppedConnectionGivesTheFailureEnvelopeLater) {
  server_->script({{"method", "GET"}, {"path", "/L1_mtp/app/getToken"}, {"times", 5}, {"drop", true}});
  auto client = Client::create();
  std::optional<json> reply;
  client->getTokenWithMeetingId("M1", [&](const json& value) { reply = value; });
  EXPECT_FALSE(reply.has_value());  // not inside the call: the transfer had begun
  EXPECT_EQ(client->requestQueue().size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, Client::networkFailureReply());
  EXPECT_TRUE(client->requestQueue().empty());
}

TEST_F(WdSDKUserAuthenticationServiceTest, OfflineAnswersBeforeTheCallReturnsWithoutARequest) {
  NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
  auto client = Client::create();
  std::optional<json> reply;
  client->getTokenWithMeetingId("M1", [&](const json& value) { reply = value; });
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Client::resultCode(*reply), "999999");
  EXPECT_EQ((*reply)["desc"], "网络异常，请检查网络设置");
  EXPECT_TRUE(client->requestQueue().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(WdSDKUserAuthenticationServiceTest, ReleasedClientNeverCallsBack) {
  // The released client's reply comes first; a live client's later reply marks the moment it has been handled.
  server_->script({{"method", "GET"},
                   {"path", "/L1_mtp/app/share"},
                   {"times", 1},
                   {"delay_ms", 300},
                   {"reply", {{"status", 200}, {"json", {{"code", "000000"}}}}}});
  bool releasedCalled = false;
  {
    auto released = Client::create();
    released->getTokenWithMeetingId("M1", [&](const json&) { releasedCalled = true; });
  }
  auto live = Client::create();
  bool liveCalled = false;
  live->shareWithMeetingId("M1", [&](const json&) { liveCalled = true; });
  ASSERT_TRUE(waitUntil([&] { return liveCalled; }));
  ASSERT_TRUE(waitUntil([&] { return server_->requests().size() == 2; }));
  EXPECT_FALSE(releasedCalled);
}

TEST_F(WdSDKUserAuthenticationServiceTest, SharedClientOfTheConfigurationIsKept) {
  auto first = QvMeetingSdkConfig::shared().paramRequestMgr();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QvMeetingSdkConfig::shared().paramRequestMgr(), first);
  const json reply = call(first, [](Client& c, auto r) { c.shareWithMeetingId("M1", r); });
  EXPECT_TRUE(reply.is_object());
}

TEST_F(WdSDKUserAuthenticationServiceTest, SecretsNeverReachTheConsoleOrTheFlowLog) {
  const char* secrets[] = {"pw-SECRET-41", "T-SECRET-42", "S-SECRET-43", "J-SECRET-44"};
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  ConsoleCapture console;
  log.openFileAndStart();
  log.flushForTesting();
  const std::string logFile = log.txtPath();

  scriptReply("GET", "/L1_mtp/app/getToken",
              {{"status", 200},
               {"json", {{"code", "000000"}, {"biz", {{"token", "T-SECRET-42"}, {"sessionId", "S-SECRET-43"}}}}}});
  call([](Client& c, auto r) { c.getTokenWithMeetingId("M1", r); });
  scriptReply("POST", "/L1_mtp/app/joinMeeting",
              {{"status", 200},
               {"json", {{"code", "000000"}, {"biz", {{"password", "pw-SECRET-41"}, {"jwtToken", "J-SECRET-44"},
                                                      {"token", "T-SECRET-42"}, {"filler", std::string(12000, 'f')}}}}}});
  call([](Client& c, auto r) { c.joinWdMetting("8800", "pw-SECRET-41", "Ada", r); });
  call([](Client& c, auto r) { c.queryUserSysConfig("ZD_QRCODE_SWITCH", r); });
  call([](Client& c, auto r) {
    c.creatWdMeetingParamDic({{"password", "pw-SECRET-41"}, {"nested", {{"token", "T-SECRET-42"}}}}, r);
  });
  log.flushForTesting();

  // Close the file with this service still configured, so its upload finishes here.
  bool uploaded = false;
  log.setUploadFinishedCallback([&](const std::string&, bool) { uploaded = true; });
  log.closeFileAndEnd();
  log.flushForTesting();
  waitUntil([&] { return uploaded; });
  log.setUploadFinishedCallback({});

  QFile file(QString::fromStdString(logFile));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << logFile;
  const std::string fileText = file.readAll().toStdString();
  const std::string consoleText = console.text();
  EXPECT_NE(fileText.find("getToken"), std::string::npos);   // the token exchange is in the file
  EXPECT_NE(consoleText.find("responseData(>10000) = "), std::string::npos);  // the long reply was printed cut
  for (const char* secret : secrets) {
    EXPECT_EQ(fileText.find(secret), std::string::npos) << secret;
    EXPECT_EQ(consoleText.find(secret), std::string::npos) << secret;
  }
}

// A caller's text need not be UTF-8: the parameter line is written with a
// replacement character and the request still answers, instead of the JSON
// writer throwing out of the call.
TEST_F(WdSDKUserAuthenticationServiceTest, ParametersThatAreNoUtf8AreLoggedAndTheCallAnswers) {
  struct Row {
    const char* proves;
    std::string title;
    std::string shown;  // how the console shows it
  };
  const std::vector<Row> rows = {
      {"a Latin-1 byte", "Caf\xE9 review", "Caf\xEF\xBF\xBD review"},
      {"a multi-byte character cut short", "\xE4\xBD", "\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    ConsoleCapture console;
    const json reply = call([&row](Client& c, auto r) { c.creatWdMeetingParamDic({{"title", row.title}}, r); });
    EXPECT_TRUE(reply.is_object());
    EXPECT_NE(console.text().find("\"title\":\"" + row.shown + "\""), std::string::npos) << console.text();
  }
}

}  // namespace
