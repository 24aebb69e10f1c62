#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback_http.h"

namespace testsupport {
namespace reference_server_test {

using nlohmann::json;

constexpr const char* kServer = "meeting_service.py";
constexpr const char* kBoundary = "----WebKitFormBoundaryjv0UfA04ED44AhWx";
constexpr const char* kStandalone = "wdzs";
constexpr const char* kTokenTarget = "/L1_mtp/app/getToken?mid=880000000001&t=1700000000000";
constexpr int kMaxRecordPolls = 500;

// The headers a well-behaved client sends with a JSON request.
HttpHeaders serviceHeaders(const std::string& bizId = kStandalone) {
  HttpHeaders headers;
  if (bizId == kStandalone) {
    headers.emplace_back("X-Session-Id", "sid-1");
  } else {
    headers.emplace_back("Authorization", "Bearer jwt-1");
  }
  HttpHeaders rest = {{"X-Client-Version", "1.0.0"},   {"X-Platform", "macos"},
                      {"X-Biz-Id", bizId},             {"XBizId", bizId},
                      {"Accept", "application/json"},  {"Content-Type", "application/json"},
                      {"X-CLIENT-AGENT", "macos;ua;"}, {"XClientAgent", "macos;ua;"},
                      {"user-agent", "mac os"},        {"X-Client-Lang", "zh-Hans-CN"},
                      {"X-BIZ-VER", "2"}};
  headers.insert(headers.end(), rest.begin(), rest.end());
  return headers;
}

HttpHeaders uploadHeaders(const std::string& contentType, const std::string& fileName) {
  return {{"X-Client-Version", "1.0.0"}, {"X-Platform", "iOS"},     {"X-Biz-Id", kStandalone},
          {"XBizId", kStandalone},       {"Accept", "application/json"}, {"Content-Type", contentType},
          {"File-Name", fileName},       {"X-BIZ-VER", "2"},       {"X-Client-Lang", "zh-Hans-CN"},
          {"X-Session-Id", "sid-1"}};
}

std::string uploadBody(const std::string& fileName, const std::string& bytes) {
  const std::string b = kBoundary;
  std::string body = "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=" + fileName + "\r\n";
  body += "Content-Type: multipart/form-data; boundary=" + b + "\r\n\r\n";
  body += bytes + "\r\n";
  for (const auto& [key, value] : {std::pair{"uploadType", "1"}, std::pair{"deviceType", "5"}}) {
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + key + "\"\r\n\r\n" + value + "\r\n";
  }
  return body + "--" + b + "--";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string joined(const json& texts) {
  std::string all;
  for (const auto& text : texts) all += text.get<std::string>() + "\n";
  return all;
}

class ReferenceServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = ReferenceServer::start(kServer); }

  HttpReply send(const std::string& method, const std::string& target, const HttpHeaders& headers,
                 const std::string& body = {}) {
    return httpRequest(server_->port(), method, target, headers, body);
  }

  json lastRecord() {
    json record = server_->requests();
    return record.empty() ? json() : record.back();
  }

  // Waits (bounded) until the server has recorded `count` requests.
  json waitForRecord(size_t count) {
    json record;
    for (int i = 0; i < kMaxRecordPolls; ++i) {
      record = server_->requests();
      if (record.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return record;
  }

  std::unique_ptr<ReferenceServer> server_;
};

TEST_F(ReferenceServerTest, ScriptedReplyIsRecordedAndResetBringsBackTheDefault) {
  server_->script({{"method", "GET"}, {"path", "/L1_mtp/app/getToken"}, {"times", 1},
                   {"reply", {{"status", 404}, {"text", "gone"}}}});

  HttpReply scripted = send("GET", kTokenTarget, serviceHeaders());
  HttpReply unscripted = send("GET", kTokenTarget, serviceHeaders());

  EXPECT_EQ(scripted.status, 404);
  EXPECT_EQ(scripted.body, "gone");
  ASSERT_EQ(unscripted.status, 200);
  json envelope = json::parse(unscripted.body);
  EXPECT_EQ(envelope["code"], "000000");
  EXPECT_EQ(envelope["desc"], "success");
  EXPECT_FALSE(envelope["biz"]["token"].get<std::string>().empty());

  json record = server_->requests();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0]["method"], "GET");
  EXPECT_EQ(record[0]["path"], "/L1_mtp/app/getToken");
  EXPECT_EQ(record[0]["query"], (json{{"mid", "880000000001"}, {"t", "1700000000000"}}));
  EXPECT_EQ(record[0]["headers"]["X-CLIENT-AGENT"], "macos;ua;") << "header names are kept as sent";
  EXPECT_TRUE(record[0]["json"].is_null());
  EXPECT_TRUE(record[0]["rule"].is_number());
  EXPECT_TRUE(record[1]["rule"].is_null());
  EXPECT_EQ(record[1]["violations"], json::array());

  server_->script({{"path", "/getToken"}, {"reply", {{"status", 500}, {"text", "x"}}}});
  server_->reset();
  EXPECT_EQ(server_->requests(), json::array());
  EXPECT_EQ(send("GET", kTokenTarget, serviceHeaders()).status, 200) << "reset drops the rules too";
}

TEST(ReferenceServerStartTest, TwoServersRunSideBySideOnTheirOwnPorts) {
  auto first = ReferenceServer::start(kServer);
  auto second = ReferenceServer::start(kServer);

  EXPECT_NE(first->port(), second->port());
  EXPECT_EQ(first->baseUrl(), "http://127.0.0.1:" + std::to_string(first->port()));
  httpRequest(second->port(), "GET", kTokenTarget, serviceHeaders());
  EXPECT_EQ(first->requests().size(), 0u);
  EXPECT_EQ(second->requests().size(), 1u);
}

TEST(ReferenceServerStartTest, ServerThatCannotStartReportsItsStderr) {
  try {
    ReferenceServer::start("no_such_server.py");
    FAIL() << "start should throw";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_server.py"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("--- stderr ---"), std::string::npos) << error.what();
  }
}

TEST_F(ReferenceServerTest, UnscriptedEndpointsAnswerTheirSuccessEnvelope) {
  const std::string node = "127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    std::string bizId;
    const char* codeKey;
    std::function<void(const json& biz)> checkBiz;
  };
  const Case cases[] = {
      {"join answers under retcode with the record of the asked meeting", "POST",
       "/L1_mtp/app/joinMeeting?version=1.4.2",
       R"({"meetingId":"123456","password":"","via":"18","username":"Ann"})", kStandalone, "retcode",
       [&](const json& biz) {
         EXPECT_EQ(biz["onShowMeetingId"], "123456");
         EXPECT_FALSE(biz["connectMeetingId"].get<std::string>().empty());
         EXPECT_FALSE(biz["token"].get<std::string>().empty());
         EXPECT_EQ(biz["meeting_node_url"].get<std::string>().rfind(node, 0), 0u);
         EXPECT_TRUE(biz["zdUrl"].is_array());
       }},
      {"create answers under retcode with a local meeting number", "POST", "/L1_mtp/app/createMeeting",
       R"({"title":"t","password":"p"})", kStandalone, "retcode",
       [](const json& biz) {
         EXPECT_FALSE(biz["localPmi"].get<std::string>().empty());
         EXPECT_EQ(biz["password"], "p");
         EXPECT_TRUE(biz["userIdList"].is_array());
       }},
      {"token of the third-party module under another business id", "GET",
       "/L1_mtp/third-party/getToken?mid=1&t=1700000000000", "", "other", "code",
       [](const json& biz) { EXPECT_FALSE(biz["token"].get<std::string>().empty()); }},
      {"subtitle languages under retcode", "GET", "/L1_mtp/app/subtitles/sysConfig", "", kStandalone, "retcode",
       [](const json& biz) {
         const json& config = biz["subtitlesSysConfig"];
         ASSERT_TRUE(config["lang"].is_array());
         ASSERT_FALSE(config["lang"].empty());
         for (const char* key : {"key", "value", "enValue", "translateLang"}) {
           EXPECT_TRUE(config["lang"][0].contains(key)) << key;
         }
         EXPECT_TRUE(config["translateLang"].is_array());
       }},
      {"feedback switch is the string 1", "GET", "/user/sys/getSysConfig?configKey=ZD_QRCODE_SWITCH", "",
       kStandalone, "code", [](const json& biz) { EXPECT_EQ(biz, "1"); }},
      {"base URL with a trailing slash", "GET", std::string("/") + kTokenTarget, "", kStandalone, "code",
       [](const json& biz) { EXPECT_TRUE(biz.contains("token")); }},
      {"path glued to the base URL without a slash", "GET", "/gatewayuser/app/user/service/init", "",
       kStandalone, "code", [](const json& biz) { EXPECT_TRUE(biz.is_object()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = send(c.method, c.target, serviceHeaders(c.bizId), c.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    json envelope = json::parse(reply.body);
    EXPECT_EQ(envelope[c.codeKey], "000000");
    EXPECT_EQ(envelope["desc"], "success");
    c.checkBiz(envelope["biz"]);
    EXPECT_EQ(lastRecord()["violations"], json::array());
  }
}

TEST_F(ReferenceServerTest, RequestsThatBreakTheProtocolGetAnErrorEnvelope) {
  const std::string join = "/L1_mtp/app/joinMeeting?version=1.4.2";
  const std::string goodJoin = R"({"meetingId":"1","password":"","via":"18"})";
  auto withHeader = [](HttpHeaders headers, const std::string& name, const std::string& value) {
    std::erase_if(headers, [&](const auto& header) { return header.first == name; });
    headers.emplace_back(name, value);
    return headers;
  };
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    HttpHeaders headers;
    std::string body;
    const char* codeKey;
    const char* violation;
  };
  const Case cases[] = {
      {"join sends via 18", "POST", join, serviceHeaders(), R"({"meetingId":"1","password":"","via":"13"})",
       "retcode", "body \"via\""},
      {"join leaves out an empty user name", "POST", join, serviceHeaders(),
       R"({"meetingId":"1","password":"","via":"18","username":""})", "retcode", "\"username\" sent but empty"},
      {"join carries the version query", "POST", "/L1_mtp/app/joinMeeting", serviceHeaders(), goodJoin, "retcode",
       "query version"},
      {"a POST body is a JSON object", "POST", join, serviceHeaders(), "[]", "retcode", "not a JSON object"},
      {"join is a POST", "GET", join, serviceHeaders(), "", "retcode", "method GET, expected POST"},
      {"token asks with a time stamp", "GET", "/L1_mtp/app/getToken?mid=1", serviceHeaders(), "", "code",
       "query key 't' missing"},
      {"token module follows the business id", "GET", kTokenTarget, serviceHeaders("other"), "", "code",
       "module 'app'"},
      {"stand-alone app sends no Authorization", "GET", kTokenTarget,
       withHeader(serviceHeaders(), "Authorization", "Bearer x"), "", "code", "header Authorization present"},
      {"user-agent is exactly mac os", "GET", kTokenTarget, withHeader(serviceHeaders(), "user-agent", "Mozilla/5.0"),
       "", "code", "header user-agent is 'Mozilla/5.0'"},
      {"scheduled meeting via follows the business id", "POST", "/L1_mtp/app/appoint/meeting/created",
       serviceHeaders("other"), R"({"id":7,"waitingRoom":0,"via":"18"})", "code", "expected '13'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body)[c.codeKey], "400000") << reply.body;
    const std::string violations = joined(lastRecord()["violations"]);
    EXPECT_NE(violations.find(c.violation), std::string::npos) << violations;
  }
}

TEST(ReferenceServerStartTest, LenientServerAnswersButStillRecordsViolations) {
  auto server = ReferenceServer::start(kServer, {"--lenient"});

  HttpReply reply = httpRequest(server->port(), "POST", "/L1_mtp/app/joinMeeting?version=1.4.2", serviceHeaders(),
                                R"({"meetingId":"1","password":"","via":"13"})");

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["retcode"], "000000");
  EXPECT_FALSE(server->requests()[0]["violations"].empty());
}

TEST_F(ReferenceServerTest, LogUploadIsParsedAndItsFileStored) {
  // Bytes that look like line breaks and delimiters must survive as data.
  const std::string bytes("PK\x03\x04\r\n--\0\xff zip", 14);
  const std::string contentType = std::string("multipart/form-data; boundary=") + kBoundary;

  HttpReply reply = send("POST", "/log/app/uploadLogZip", uploadHeaders(contentType, "iOSLog.zip"),
                         uploadBody("iOSLog.zip", bytes));

  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["code"], "000000");
  json entry = lastRecord();
  EXPECT_EQ(entry["violations"], json::array());
  EXPECT_EQ(entry["form"], (json{{"uploadType", "1"}, {"deviceType", "5"}}));
  ASSERT_EQ(entry["files"].size(), 1u);
  const json& file = entry["files"][0];
  EXPECT_EQ(file["field"], "file");
  EXPECT_EQ(file["filename"], "iOSLog.zip");
  EXPECT_EQ(file["size"], bytes.size());
  EXPECT_EQ(file["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(readFile(file["stored_path"]), bytes);
}

TEST_F(ReferenceServerTest, UploadMustUseTheBoundaryItsContentTypeNames) {
  HttpReply reply = send("POST", "/log/app/uploadLogZip",
                         uploadHeaders("multipart/form-data; boundary=OtherBoundary", "iOSLog.zip"),
                         uploadBody("iOSLog.zip", "data"));

  EXPECT_EQ(reply.status, 400);
  const std::string violations = joined(lastRecord()["violations"]);
  EXPECT_NE(violations.find("does not contain the boundary"), std::string::npos) << violations;
}

TEST_F(ReferenceServerTest, DropClosesTheConnectionWithoutAReply) {
  server_->script({{"path", "/L1_mtp/app/getToken"}, {"drop", true}});
  LoopbackConnection connection(server_->port());

  connection.send(buildHttpRequest(server_->port(), "GET", kTokenTarget, serviceHeaders()));

  EXPECT_EQ(connection.readUntilClosed(), "");
  EXPECT_EQ(lastRecord()["outcome"], "dropped");
}

TEST_F(ReferenceServerTest, HangHoldsTheRequestUntilTheClientGivesUp) {
  server_->script({{"path", "/L1_mtp/app/getToken"}, {"times", 1}, {"hang", true}});
  LoopbackConnection held(server_->port());

  held.send(buildHttpRequest(server_->port(), "GET", kTokenTarget, serviceHeaders()));
  json record = waitForRecord(1);

  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["outcome"], "hung");
  EXPECT_FALSE(held.hasDataReady());
  held.close();
  EXPECT_EQ(send("GET", kTokenTarget, serviceHeaders()).status, 200) << "the server goes on serving";
}

TEST_F(ReferenceServerTest, RulesMatchInOrderByMethodPathTailAndQuery) {
  const std::string switchTarget = "/user/sys/getSysConfig?configKey=ZD_QRCODE_SWITCH";
  const std::string tipsTarget = "/user/sys/getSysConfig?configKey=ZD_QRCODE_EXTERNAL_TIPS";
  server_->script(json::array({
      {{"path", "/getSysConfig"}, {"method", "POST"}, {"reply", {{"text", "never: wrong method"}}}},
      {{"path", "/user/sys/getSysConfig"}, {"query", {{"configKey", "ZD_QRCODE_SWITCH"}}}, {"times", 1},
       {"reply", {{"json", {{"code", "000000"}, {"desc", "ok"}, {"biz", "0"}}}}}},
      {{"path", "/user/sys/getSysConfig"}, {"query", {{"configKey", "ZD_QRCODE_SWITCH"}}}, {"times", 1},
       {"code_key", "retcode"}},
  }));

  json first = json::parse(send("GET", switchTarget, serviceHeaders()).body);
  json second = json::parse(send("GET", switchTarget, serviceHeaders()).body);
  json third = json::parse(send("GET", switchTarget, serviceHeaders()).body);
  json other = json::parse(send("GET", tipsTarget, serviceHeaders()).body);

  EXPECT_EQ(first["biz"], "0") << "the first rule in order answers first";
  EXPECT_EQ(second["retcode"], "000000") << "a rule without a reply changes the default envelope's key";
  EXPECT_FALSE(second.contains("code"));
  EXPECT_EQ(third["code"], "000000") << "both rules are used up";
  EXPECT_EQ(third["biz"], "1");
  EXPECT_TRUE(other["biz"].get<std::string>().find("<p>") != std::string::npos) << "the query subset did not match";
}

TEST_F(ReferenceServerTest, MalformedRulesAreRefused) {
  const std::pair<const char*, json> cases[] = {
      {"a rule needs a path", {{"reply", {{"text", "x"}}}}},
      {"unknown keys are typos", {{"path", "/x"}, {"delay", 5}}},
      {"hang and drop exclude each other", {{"path", "/x"}, {"hang", true}, {"drop", true}}},
      {"one body per reply", {{"path", "/x"}, {"reply", {{"text", "a"}, {"json", {}}}}}},
      {"times are positive", {{"path", "/x"}, {"times", 0}}},
  };
  for (const auto& [name, rule] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(server_->script(rule), std::runtime_error);
  }
  EXPECT_EQ(send("GET", kTokenTarget, serviceHeaders()).status, 200);
}

}  // namespace reference_server_test
}  // namespace testsupport
