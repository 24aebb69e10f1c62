#include "tests/support/rtmp_dispatch_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_http.h"

namespace testsupport {
namespace {

using nlohmann::json;

// Only has to show up in the URLs the service answers; the tests here open no RTMP connection to
// it.
constexpr int kRtmpPort = 19350;
constexpr const char* kToken = "tok-9f2c";
constexpr const char* kAppKey = "app-77aa";

// A header to replace (value) or to leave out (nullopt).
using HeaderChange = std::pair<std::string, std::optional<std::string>>;

// What a correct client sends: the dispatch headers of the SDK's HTTP client.
HttpHeaders dispatchHeaders(const std::string& room, const std::string& stream,
                            const std::vector<HeaderChange>& changes = {}) {
  // The stream goes into x-user-id as it is, while the query carries it percent-encoded: "U&a=1"
  // here belongs to userId=U%26a%3D1 there.
  HttpHeaders headers = {{"Content-Type", "application/json; charset=utf-8"},
                         {"appKey", kAppKey},
                         {"x-requested-with", "XMLHttpRequest"},
                         {"x-room-id", room},
                         {"x-user-id", stream},
                         {"Authorization", std::string("Bearer ") + kToken}};
  for (const auto& [name, value] : changes) {
    // Names are compared exactly, so a change must spell the header as in the list above; "appkey"
    // would leave "appKey" in place and add a second header.
    std::erase_if(headers, [&name = name](const auto& h) { return h.first == name; });
    // An empty string still adds the header, with an empty value; only nullopt leaves it out. A
    // name that is not in the list is simply added, which is how the signature headers get in.
    if (value) headers.emplace_back(name, *value);
  }
  return headers;
}

class RtmpDispatchServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RtmpDispatchService::Settings settings;
    settings.token = kToken;
    settings.appKey = kAppKey;
    settings.rtmpPort = kRtmpPort;
    // The static raw pointer takes over ownership here; TearDownTestSuite() deletes it.
    service_ = RtmpDispatchService::Start(settings).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // Signature and lenient mode are set back one by one, since Reset() does not cover the
  // signature: the signature test calls it after ExpectSignature() and still relies on the
  // expectation. The RTMP port is not set back here, so a test that changes it must restore it.
  void SetUp() override {
    service_->ExpectNoSignature();
    service_->SetLenient(false);
    service_->Reset();
  }

  // Sends the query exactly as given, so callers encode it themselves and can also send faulty
  // encodings. Being static, it can be called from the std::async lambdas without capturing the
  // fixture.
  static HttpReply get(const std::string& query, const HttpHeaders& headers, const std::string& method = "GET") {
    return httpRequest(service_->Port(), method, std::string(RtmpDispatchService::kPath) + "?" + query, headers);
  }

  static RtmpDispatchService* service_;
};

RtmpDispatchService* RtmpDispatchServiceTest::service_ = nullptr;

struct CheckCase {
  const char* name;
  const char* method;
  const char* query;
  const char* xUserId;  // the header's value; the query's is percent-encoded
  // Applied last, so an entry for x-user-id or x-room-id wins over the values the test passes in.
  std::vector<HeaderChange> changes;
  int status;
  const char* violation;  // part of a recorded violation; empty: none
};

TEST_F(RtmpDispatchServiceTest, ChecksQueryAndHeadersAgainstEachOtherAndTheConfiguration) {
  const std::vector<CheckCase> cases = {
      {"plain ids answer the URL", "GET", "roomId=R1&userId=small_U1", "small_U1", {}, 200, ""},
      {"encoded & and = are one user id", "GET", "roomId=R1&userId=U%26a%3D1", "U&a=1", {}, 200, ""},
      {"lower-case hex is accepted", "GET", "roomId=R1&userId=U%2fb", "U/b", {}, 200, ""},
      {"raw & splits the user id", "GET", "roomId=R1&userId=U&a=1", "U&a=1", {}, 400, "query keys"},
      {"an unreserved letter must not be encoded", "GET", "roomId=R%31&userId=U1", "U1",
       {{"x-room-id", "R1"}}, 400, "sent as itself"},
      {"a plus must be encoded", "GET", "roomId=R1&userId=U+1", "U+1", {}, 400, "not percent-encoded"},
      {"x-user-id must equal userId", "GET", "roomId=R1&userId=U1", "U2", {}, 400, "x-user-id"},
      {"x-room-id must be there", "GET", "roomId=R1&userId=U1", "U1", {{"x-room-id", std::nullopt}}, 400,
       "x-room-id None"},
      {"the bearer token must be the configured one", "GET", "roomId=R1&userId=U1", "U1",
       {{"Authorization", "Bearer other"}}, 400, "Authorization differs"},
      {"the token must come as a bearer", "GET", "roomId=R1&userId=U1", "U1", {{"Authorization", kToken}}, 400,
       "Authorization differs"},
      {"the app key must be there", "GET", "roomId=R1&userId=U1", "U1", {{"appKey", std::nullopt}}, 400,
       "appKey header missing"},
      {"the app key must be the configured one", "GET", "roomId=R1&userId=U1", "U1", {{"appKey", "x"}}, 400,
       "appKey header differs"},
      {"roomId comes first", "GET", "userId=U1&roomId=R1", "U1", {}, 400, "query keys"},
      {"no other query parameter", "GET", "roomId=R1&userId=U1&x=1", "U1", {}, 400, "query keys"},
      {"an empty room id is refused", "GET", "roomId=&userId=U1", "U1", {{"x-room-id", ""}}, 400, "roomId is empty"},
      {"only GET", "POST", "roomId=R1&userId=U1", "U1", {}, 400, "method POST"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the record, so that entry 0 below belongs to this case and not to an earlier one.
    service_->Reset();
    // The room header is "R1" unless the case changes it. In the raw & case the query splits into
    // roomId=R1, userId=U and a=1, and the extra key is what gets refused.
    const HttpReply reply = get(c.query, dispatchHeaders("R1", c.xUserId, c.changes), c.method);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const json record = service_->Requests();
    ASSERT_EQ(record.size(), 1u);
    const json& violations = record[0]["violations"];
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(violations.empty()) << violations.dump();
      EXPECT_EQ(json::parse(reply.body).at("rtmpUrl"), service_->ExpectedRtmpUrl("R1", c.xUserId));
    } else {
      // Searches the text of the whole list, so a request may break further rules too, as long as
      // the expected one is among them.
      EXPECT_NE(violations.dump().find(c.violation), std::string::npos) << violations.dump();
      EXPECT_FALSE(json::parse(reply.body).contains("rtmpUrl"));
    }
  }
}

TEST_F(RtmpDispatchServiceTest, RecordsTheDecodedQueryAndTheHeadersAsReceived) {
  get("roomId=R%20one&userId=share_U%26x", dispatchHeaders("R one", "share_U&x"));
  const json record = service_->Requests();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["query"]["roomId"], "R one");
  EXPECT_EQ(record[0]["query"]["userId"], "share_U&x");
  // The pairs are a list, so this also checks the order in which the parameters arrived, which the
  // lookups by key above cannot show.
  EXPECT_EQ(record[0]["query_pairs"], json::parse(R"([["roomId","R one"],["userId","share_U&x"]])"));
  EXPECT_EQ(record[0]["headers"]["x-user-id"], "share_U&x");
  EXPECT_EQ(record[0]["outcome"], 200);
}

// Kind 0 expects the signature pairs as headers, kind 1 as query parameters. querySuffix is
// appended unchanged after userId=U1, so it brings its own leading "&".
struct SignatureCase {
  const char* name;
  int kind;
  const char* querySuffix;
  std::vector<HeaderChange> changes;
  int status;
  const char* violation;
};

TEST_F(RtmpDispatchServiceTest, ExpectsTheCustomSignatureAsHeadersOrAsQueryInsteadOfTheBearer) {
  // The map sorts by key, so a-time comes before b-sign although it is written second. Kind 1
  // requires that order in the query.
  const std::map<std::string, std::string> pairs = {{"b-sign", "s2"}, {"a-time", "t1"}};
  const std::vector<SignatureCase> cases = {
      {"kind 0: pairs as headers, no bearer", 0, "",
       {{"Authorization", std::nullopt}, {"b-sign", "s2"}, {"a-time", "t1"}}, 200, ""},
      {"kind 0: a bearer beside the signature", 0, "", {{"b-sign", "s2"}, {"a-time", "t1"}}, 400,
       "Authorization present"},
      {"kind 0: a pair missing", 0, "", {{"Authorization", std::nullopt}, {"b-sign", "s2"}}, 400,
       "signature header a-time missing"},
      {"kind 0: a pair differs", 0, "", {{"Authorization", std::nullopt}, {"b-sign", "s9"}, {"a-time", "t1"}}, 400,
       "signature header b-sign differs"},
      {"kind 0: pairs in the query", 0, "&a-time=t1&b-sign=s2", {{"Authorization", std::nullopt}}, 400,
       "query keys"},
      {"kind 1: pairs in the query in key order", 1, "&a-time=t1&b-sign=s2", {{"Authorization", std::nullopt}},
       200, ""},
      {"kind 1: pairs out of key order", 1, "&b-sign=s2&a-time=t1", {{"Authorization", std::nullopt}}, 400,
       "query keys"},
      {"kind 1: a value differs", 1, "&a-time=t1&b-sign=s3", {{"Authorization", std::nullopt}}, 400,
       "signature query value b-sign differs"},
      {"kind 1: pairs as headers", 1, "", {{"Authorization", std::nullopt}, {"b-sign", "s2"}, {"a-time", "t1"}},
       400, "sent as a header"},
      {"kind 1: the bearer as well", 1, "&a-time=t1&b-sign=s2", {}, 400, "Authorization present"},
  };
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    service_->ExpectSignature(c.kind, pairs);
    service_->Reset();
    const HttpReply reply = get(std::string("roomId=R1&userId=U1") + c.querySuffix, dispatchHeaders("R1", "U1", c.changes));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const json violations = service_->Requests().at(0)["violations"];
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(violations.empty()) << violations.dump();
    } else {
      EXPECT_NE(violations.dump().find(c.violation), std::string::npos) << violations.dump();
    }
  }
}

TEST_F(RtmpDispatchServiceTest, ScriptedRepliesAnswerTheirTimesThenTheDefaultReturns) {
  struct Row {
    const char* name;
    // Kept as a function so that it runs after the Reset() in the loop; a rule set while the table
    // is built would come before it.
    std::function<void()> script;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"a body that is not JSON", [] { service_->ReplyText("<html>busy</html>", 1); }, "<html>busy</html>"},
      {"no rtmpUrl", [] { service_->ReplyJson({{"url", "rtmp://x/live/a"}}, 1); }, R"({"url": "rtmp://x/live/a"})"},
      {"a number as rtmpUrl", [] { service_->ReplyJson({{"rtmpUrl", 5}}, 1); }, R"({"rtmpUrl": 5})"},
      {"a file: URL", [] { service_->ReplyJson({{"rtmpUrl", "file:/tmp/canary.flv"}}, 1); },
       R"({"rtmpUrl": "file:/tmp/canary.flv"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->Reset();
    row.script();
    const HttpReply scripted = get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1"));
    EXPECT_EQ(scripted.status, 200);
    // Compared as text, not as parsed JSON. The expected bodies are written out because they have
    // a space after the colon, which nlohmann's dump() leaves out.
    EXPECT_EQ(scripted.body, row.body);
    // The rule was set for one request, so this second one must get the default reply again.
    const HttpReply next = get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1"));
    EXPECT_EQ(json::parse(next.body).at("rtmpUrl"), service_->ExpectedRtmpUrl("R1", "U1"));
  }
  // A rule also answers a request that fails the checks: tests script what the client must survive.
  service_->Reset();
  // A count of 0 does not run out after one answer: both requests below get the text.
  service_->ReplyText("plain", 0);
  EXPECT_EQ(get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1", {{"appKey", std::nullopt}})).body, "plain");
  EXPECT_EQ(get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1")).body, "plain");
}

TEST_F(RtmpDispatchServiceTest, HoldsTheReplyUntilReleased) {
  service_->Hold(1);
  // The request blocks until its reply is released, so it needs a thread of its own. The future's
  // destructor waits for that thread, so the request has to be answered before the test ends.
  auto pending = std::async(std::launch::async, [] { return get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1")); });
  // Without this wait the checks below could run before the request has reached the service.
  ASSERT_TRUE(service_->WaitForRequests(1));
  EXPECT_EQ(service_->HeldCount(), 1);
  EXPECT_EQ(service_->Requests()[0]["outcome"], "held");
  // A zero wait only polls: timeout means that the reply has not come back yet.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(service_->Release(), 1);
  const HttpReply reply = pending.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body).at("rtmpUrl"), service_->ExpectedRtmpUrl("R1", "U1"));
  EXPECT_EQ(service_->HeldCount(), 0);
  // The hold was for one request only.
  EXPECT_EQ(get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1")).status, 200);
}

TEST_F(RtmpDispatchServiceTest, ResetAnswersTheHeldRequestsAndDropsTheHold) {
  service_->Hold();
  auto pending = std::async(std::launch::async, [] { return get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1")); });
  ASSERT_TRUE(service_->WaitForRequests(1));
  service_->Reset();
  // Reset() does not leave a held client hanging: it answers with 503, which tells this reply
  // apart from a released one with 200.
  EXPECT_EQ(pending.get().status, 503);
  EXPECT_EQ(service_->HeldCount(), 0);
  EXPECT_EQ(get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1")).status, 200);
}

TEST_F(RtmpDispatchServiceTest, LenientAnswersAFaultyRequestAndStillRecordsWhy) {
  service_->SetLenient(true);
  // The same kind of fault gets a 400 in strict mode. Here the reply is normal, so the recorded
  // violation is the only trace of it.
  const HttpReply reply = get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1", {{"Authorization", std::nullopt}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body).at("rtmpUrl"), service_->ExpectedRtmpUrl("R1", "U1"));
  EXPECT_NE(service_->Requests()[0]["violations"].dump().find("Authorization missing"), std::string::npos);
}

TEST_F(RtmpDispatchServiceTest, AnswersTheNewRtmpPortAndRefusesBadConfiguration) {
  // The expected URL is written out in full instead of taken from ExpectedRtmpUrl(), which pins
  // its form: room R1 and user U1 become /live/R1-U1.
  service_->SetRtmpPort(20001);
  EXPECT_EQ(json::parse(get("roomId=R1&userId=U1", dispatchHeaders("R1", "U1")).body).at("rtmpUrl"),
            "rtmp://127.0.0.1:20001/live/R1-U1");
  // The service outlives this test and SetUp() leaves the port alone, so later tests would
  // otherwise see 20001.
  service_->SetRtmpPort(kRtmpPort);
  // Refused in turn: a kind other than 0 or 1, a query signature whose key collides with the
  // request's own userId, and a scripted rule that gives a count but no reply.
  EXPECT_THROW(service_->ExpectSignature(2, {{"a", "1"}}), std::runtime_error);
  EXPECT_THROW(service_->ExpectSignature(1, {{"userId", "1"}}), std::runtime_error);
  EXPECT_THROW(service_->Script({{"times", 1}}), std::runtime_error);
}

}  // namespace
}  // namespace testsupport
