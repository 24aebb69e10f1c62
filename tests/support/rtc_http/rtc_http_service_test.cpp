#include "tests/support/rtc_http_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_http.h"

namespace testsupport {
namespace {

using nlohmann::json;

constexpr const char* kToken = "sig-51ab";
constexpr const char* kAppKey = "app-90cd";
constexpr const char* kBoundary = "b0undary-7e";

using HeaderChange = std::pair<std::string, std::optional<std::string>>;

HttpHeaders changed(HttpHeaders headers, const std::vector<HeaderChange>& changes) {
  for (const auto& [name, value] : changes) {
    std::erase_if(headers, [&name = name](const auto& h) { return h.first == name; });
    if (value) headers.emplace_back(name, *value);
  }
  return headers;
}

// What a correct client sends on a configuration or dispatch GET.
HttpHeaders getHeaders(const std::vector<HeaderChange>& changes = {}) {
  return changed({{"Content-Type", "application/json; charset=utf-8"},
                  {"appKey", kAppKey},
                  {"x-requested-with", "XMLHttpRequest"},
                  {"Authorization", std::string("Bearer ") + kToken}},
                 changes);
}

HttpHeaders uploadHeaders(const std::vector<HeaderChange>& changes = {}) {
  return changed({{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary},
                  {"appKey", kAppKey},
                  {"x-requested-with", "XMLHttpRequest"},
                  {"Authorization", kToken}},
                 changes);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A zip archive written by Python's zipfile (deflate), entry name to text.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "rtc-http-zip";
  std::filesystem::create_directories(dir);
  std::string script = "import zipfile\nwith zipfile.ZipFile('" + (dir / "a.zip").string() +
                       "', 'w', zipfile.ZIP_DEFLATED) as z:\n";
  for (const auto& [name, text] : entries) script += "    z.writestr(" + json(name).dump() + ", " + json(text).dump() + ")\n";
  script += "    pass\n";
  std::ofstream(dir / "make.py") << script;
  if (std::system(("/usr/bin/python3 -B -E -s " + (dir / "make.py").string()).c_str()) != 0) return {};
  return readFile(dir / "a.zip");
}

std::string multipartBody(const std::string& disposition, const std::string& type, const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: " + disposition + "\r\nContent-Type: " + type +
         "\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

class RtcHttpServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RtcHttpService::Settings settings;
    settings.token = kToken;
    settings.appKey = kAppKey;
    settings.uploadDir = std::filesystem::path(::testing::TempDir()) / "rtc-http-uploads";
    service_ = RtcHttpService::Start(settings).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->Reset(); }

  static HttpReply send(const std::string& method, const std::string& target, const HttpHeaders& headers,
                        const std::string& body = {}) {
    return httpRequest(service_->Port(), method, target, headers, body);
  }
  static json onlyRequest() {
    const json record = service_->Requests();
    EXPECT_EQ(record.size(), 1u);
    return record.empty() ? json::object() : record[0];
  }

  static RtcHttpService* service_;
};

RtcHttpService* RtcHttpServiceTest::service_ = nullptr;

const std::string kConfigTarget = std::string(RtcHttpService::kConfigPath) + "?appId=" + kAppKey + "&model=PC";
const std::string kDispatchTarget = std::string(RtcHttpService::kDispatchPath) + "?mucNum=R1";

struct GetCase {
  const char* name;
  json config;  // configuration of the service for this row
  std::string method;
  std::string target;
  std::vector<HeaderChange> changes;
  const char* violation;  // part of a recorded violation; empty: none
};

TEST_F(RtcHttpServiceTest, ChecksTheConfigurationAndDispatchRequestsAgainstTheConfiguredClient) {
  const json headerSignature = {{"signature", {{"kind", 0}, {"pairs", {{"x-sig", "s1"}}}}}};
  const json querySignature = {{"signature", {{"kind", 1}, {"pairs", {{"sig", "a b"}}}}}};
  const json roomHeaders = {{"room_headers", {{"privateKey", "pk"}, {"location", "cn"}}}};
  const std::vector<GetCase> cases = {
      {"a correct configuration request", json::object(), "GET", kConfigTarget, {}, ""},
      {"a correct dispatch request", json::object(), "GET", kDispatchTarget, {}, ""},
      {"the app id of the query is the app key", json::object(), "GET",
       std::string(RtcHttpService::kConfigPath) + "?appId=other&model=PC", {}, "appId differs"},
      {"model is PC", json::object(), "GET", std::string(RtcHttpService::kConfigPath) + "?appId=" + kAppKey + "&model=MAC",
       {}, "model 'MAC'"},
      {"appId comes before model", json::object(), "GET",
       std::string(RtcHttpService::kConfigPath) + "?model=PC&appId=" + kAppKey, {}, "query keys"},
      {"an encoded room id is one value", json::object(), "GET",
       std::string(RtcHttpService::kDispatchPath) + "?mucNum=R%26a%3D1", {}, ""},
      {"a raw & splits the room id", json::object(), "GET", std::string(RtcHttpService::kDispatchPath) + "?mucNum=R&a=1",
       {}, "query keys"},
      {"an empty room id", json::object(), "GET", std::string(RtcHttpService::kDispatchPath) + "?mucNum=", {},
       "mucNum is empty"},
      {"only GET", json::object(), "POST", kDispatchTarget, {}, "method POST"},
      {"the JSON content type", json::object(), "GET", kConfigTarget, {{"Content-Type", "application/json"}},
       "Content-Type"},
      {"the app key header", json::object(), "GET", kConfigTarget, {{"appKey", std::nullopt}}, "appKey header missing"},
      {"x-requested-with", json::object(), "GET", kConfigTarget, {{"x-requested-with", std::nullopt}},
       "x-requested-with"},
      {"the token comes as a bearer on a GET", json::object(), "GET", kConfigTarget, {{"Authorization", kToken}},
       "Authorization differs"},
      {"header signature: its headers, no bearer", headerSignature, "GET", kDispatchTarget,
       {{"Authorization", std::nullopt}, {"x-sig", "s1"}}, ""},
      {"header signature: the bearer must go", headerSignature, "GET", kDispatchTarget, {{"x-sig", "s1"}},
       "Authorization present"},
      {"header signature: a wrong value", headerSignature, "GET", kDispatchTarget,
       {{"Authorization", std::nullopt}, {"x-sig", "s2"}}, "signature header x-sig differs"},
      {"query signature: after the own keys, the bearer stays", querySignature, "GET",
       std::string(RtcHttpService::kDispatchPath) + "?mucNum=R1&sig=a%20b", {}, ""},
      {"query signature: encoded as a query value", querySignature, "GET",
       std::string(RtcHttpService::kDispatchPath) + "?mucNum=R1&sig=a+b", {}, "not percent-encoded"},
      {"query signature: missing", querySignature, "GET", kDispatchTarget, {}, "query keys"},
      {"room headers arrive", roomHeaders, "GET", kConfigTarget, {{"privateKey", "pk"}, {"location", "cn"}}, ""},
      {"a room header missing", roomHeaders, "GET", kConfigTarget, {{"privateKey", "pk"}}, "room header location missing"},
      {"a room header the room has not", json::object(), "GET", kConfigTarget, {{"privateKey", "pk"}},
       "privateKey present"},
      {"room headers keep the bearer beside no signature", roomHeaders, "GET", kConfigTarget,
       {{"privateKey", "pk"}, {"location", "cn"}, {"Authorization", std::nullopt}}, "Authorization missing"},
      {"the mapped domain as Host", {{"host", "rtc.corandel.test:8443"}}, "GET", kConfigTarget, {},
       "Host '127.0.0.1:"},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.name);
    service_->Reset();
    if (!c.config.empty()) service_->Configure(c.config);
    const HttpReply reply = send(c.method, c.target, getHeaders(c.changes));
    const json entry = onlyRequest();
    const json body = json::parse(reply.body, nullptr, false);
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(entry["violations"].empty()) << entry["violations"].dump();
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(body.value("code", 0), 200);
      EXPECT_EQ(body.value("tip", ""), "ok");
    } else {
      EXPECT_NE(entry["violations"].dump().find(c.violation), std::string::npos) << entry["violations"].dump();
      EXPECT_EQ(reply.status, 400);
    }
  }
}

TEST_F(RtcHttpServiceTest, RecordsTheDecodedQueryAndAnswersItsOwnEndpointAndTheConfiguration) {
  send("GET", std::string(RtcHttpService::kDispatchPath) + "?mucNum=R%26%3D%C3%A9", getHeaders());
  json entry = onlyRequest();
  EXPECT_EQ(entry["query"]["mucNum"], "R&=\xC3\xA9");
  EXPECT_EQ(entry["headers"]["appKey"], kAppKey);
  EXPECT_FALSE(entry["tls"].get<bool>());

  const std::string self = "127.0.0.1:" + std::to_string(service_->Port());
  struct Row {
    const char* name;
    json config;
    std::string target;
    json data;  // expected "data" of the reply, null: checked below
  };
  const std::vector<Row> rows = {
      {"dispatch lists its own plain endpoint", json::object(), kDispatchTarget,
       {{"addr", {{"hosts", {self}}, {"hostsV6", json::array()}}}}},
      {"dispatch in the single form", {{"dispatch_form", "metadata"}}, kDispatchTarget,
       {{"metadata", json::object()}, {"host", "127.0.0.1"}, {"port", service_->Port()}}},
      {"a test replaces and removes configuration keys",
       {{"app_config", {{"hardEncode", true}, {"AIEMCBList", {"dev-a"}}, {"secureType", nullptr}, {"serverTs", 5}}}},
       kConfigTarget,
       {{"hardEncode", true}, {"hardDecode", false}, {"enableMediaSecure", false}, {"enableAIANS", true},
        {"AIEMCBList", {"dev-a"}}, {"enableLog", true}, {"enableEvent", true}, {"eventThreshold", 1024},
        {"eventPeriod", 60}, {"serverTs", 5}, {"logPeriod", 180}, {"logThreshold", 1024}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->Reset();
    if (!row.config.empty()) service_->Configure(row.config);
    const HttpReply reply = send("GET", row.target, getHeaders());
    EXPECT_EQ(json::parse(reply.body).at("data"), row.data) << reply.body;
  }
  service_->Reset();
  const json defaults = json::parse(send("GET", kConfigTarget, getHeaders()).body).at("data");
  EXPECT_TRUE(defaults.at("serverTs").is_number_integer());
  EXPECT_EQ(defaults.at("secureType"), "openssl");
}

struct UploadCase {
  const char* name;
  std::string body;
  std::vector<HeaderChange> changes;
  const char* violation;
};

TEST_F(RtcHttpServiceTest, ReadsTheUploadStrictlyAndStoresTheArchive) {
  const std::string log = "line one\nline two \xC3\xA9\n";
  const std::string archive = zipOf({{"mervo.log", log}});
  ASSERT_FALSE(archive.empty());
  const std::string good = multipartBody(R"(form-data; name="file"; filename="u1_normal[0].log.zip")", "application/zip",
                                         archive);
  const std::vector<UploadCase> cases = {
      {"a correct upload", good, {}, ""},
      {"the token alone, no bearer", good, {{"Authorization", std::string("Bearer ") + kToken}}, "Authorization differs"},
      {"a multipart content type", good, {{"Content-Type", "application/zip"}}, "multipart/form-data"},
      {"the part is named file",
       multipartBody(R"(form-data; name="log"; filename="a.zip")", "application/zip", archive), {}, "name 'log'"},
      {"the part is a zip", multipartBody(R"(form-data; name="file"; filename="a.zip")", "text/plain", archive), {},
       "part Content-Type"},
      {"the part names a file", multipartBody(R"(form-data; name="file")", "application/zip", archive), {},
       "no file name"},
      {"the archive opens", multipartBody(R"(form-data; name="file"; filename="a.zip")", "application/zip", "PK no"), {},
       "not a readable zip"},
      {"one entry mervo.log",
       multipartBody(R"(form-data; name="file"; filename="a.zip")", "application/zip",
                     zipOf({{"mervo.log", "a"}, {"other.log", "b"}})),
       {}, "archive entries"},
      {"the body follows the boundary", "--other\r\n\r\nx\r\n--other--\r\n", {}, "multipart"},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    service_->Reset();
    const HttpReply reply = send("POST", RtcHttpService::kUploadPath, uploadHeaders(c.changes), c.body);
    const json entry = onlyRequest();
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(entry["violations"].empty()) << entry["violations"].dump();
      EXPECT_EQ(json::parse(reply.body).value("code", 0), 200) << reply.body;
      const json uploads = service_->Uploads();
      ASSERT_EQ(uploads.size(), 1u);
      EXPECT_EQ(uploads[0]["file_name"], "u1_normal[0].log.zip");
      EXPECT_EQ(uploads[0]["entries"], json::array({"mervo.log"}));
      EXPECT_EQ(uploads[0]["mervo_log"], log);
      EXPECT_EQ(readFile(uploads[0]["stored"].get<std::string>()), archive);
    } else {
      EXPECT_NE(entry["violations"].dump().find(c.violation), std::string::npos) << entry["violations"].dump();
      EXPECT_EQ(reply.status, 400);
    }
  }
  // With a query signature the upload drops the bearer only beside other headers.
  service_->Configure({{"signature", {{"kind", 1}, {"pairs", {{"sig", "v"}}}}}, {"room_headers", {{"location", "cn"}}}});
  const std::string target = std::string(RtcHttpService::kUploadPath) + "?sig=v";
  send("POST", target, uploadHeaders({{"Authorization", std::nullopt}, {"location", "cn"}}), good);
  EXPECT_TRUE(service_->Requests().back()["violations"].empty()) << service_->Requests().back()["violations"].dump();
}

TEST_F(RtcHttpServiceTest, ScriptedRulesAnswerByPathAndRoomThenTheDefaultReturns) {
  service_->Script(json::array({
      {{"path", "dispatch"}, {"room", "R2"}, {"times", 1}, {"reply", {{"json", {{"code", 200}, {"data", "x"}}}}}},
      {{"path", "config"}, {"times", 1}, {"reply", {{"status", 500}, {"text", "not json"}}}},
      {{"path", "config"}, {"times", 1}, {"drop", true}},
  }));
  EXPECT_EQ(send("GET", kDispatchTarget, getHeaders()).status, 200);  // R1: no rule
  EXPECT_EQ(send("GET", std::string(RtcHttpService::kDispatchPath) + "?mucNum=R2", getHeaders()).body,
            R"({"code": 200, "data": "x"})");
  const HttpReply failed = send("GET", kConfigTarget, getHeaders());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "not json");
  EXPECT_THROW(send("GET", kConfigTarget, getHeaders()), std::runtime_error);  // dropped: no reply at all
  EXPECT_EQ(json::parse(send("GET", kConfigTarget, getHeaders()).body).value("tip", ""), "ok");
  const json record = service_->Requests();
  ASSERT_EQ(record.size(), 5u);
  EXPECT_EQ(record[3]["outcome"], "dropped");
  EXPECT_TRUE(record[4]["rule"].is_null());
  EXPECT_EQ(service_->server().call("GET", "http/scripts"), json::array());
}

TEST_F(RtcHttpServiceTest, HeldRequestsWaitForReleaseAndBadRulesAreRefused) {
  service_->Script({{"path", "dispatch"}, {"hold", true}, {"times", 1}});
  std::thread client([] { EXPECT_EQ(send("GET", kDispatchTarget, getHeaders()).status, 200); });
  while (service_->HeldCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(service_->Release(), 1);
  client.join();
  EXPECT_EQ(service_->Requests()[0]["outcome"], 200);
  for (const json& bad : {json{{"path", "config"}}, json{{"path", "config"}, {"drop", 1}},
                          json{{"reply", {{"status", 99}}}}, json{{"user", "u"}, {"hold", true}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(service_->Script(bad), std::runtime_error);
  }
}

}  // namespace
}  // namespace testsupport
