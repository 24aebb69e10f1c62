/*
 * Drives the HTTP client from outside: most tests start a real server on a loopback address, build
 * a client for its URL, run a get or a postFile and then compare what came back with what the
 * server recorded. Envelope parsing, URL reading and header building are also called directly,
 * without a connection. Cases sit in tables of rows, and SCOPED_TRACE names the row when a check
 * fails. The signature cache is process-wide, so the fixture empties it around each test; room
 * headers, domains and callbacks are registered before the client or lookup that needs them.
 */
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"

#include "mervo/mervo_sdk/logforupload/src/custom_signature_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::FixedSignature;
using testing::LogLine;
using testing::MediaLogCapture;

// cpp-httplib's own server on a loopback address, on a thread of its own;
// records the headers of every request and answers what the test set.
class LoopbackServer {
 public:
  // Takes ownership of the server, so a caller can pass a plain one or a TLS one. The order
  // matters: handlers first, then the bind, then the listening thread, then a wait until the
  // server runs. When the constructor returns, the port is known and a request can be sent at
  // once.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server, const std::string& address = "127.0.0.1")
      : server_(std::move(server)) {
    // The handler runs on the server's threads while the test thread calls answer or reads the
    // records, so both sides take the same mutex. The pattern ".*" matches every path, which lets
    // a test choose its own URL.
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request.headers);
      targets_.push_back(request.target);
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request.headers);
      targets_.push_back(request.target);
      // Keeps the parts of the latest upload only: a second POST overwrites them, while header
      // sets and targets pile up in their vectors.
      files_ = request.files;
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    // The system picks a free port, so tests running side by side do not collide. Binding here
    // rather than on the thread means port_ is set before anyone can read it.
    port_ = server_->bind_to_any_port(address);
    // listen_after_bind blocks until the server is stopped, which is why it needs a thread of its
    // own.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that runs already.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, and only then can the join finish; the other way round
  // the join would wait forever. Leaving the thread unjoined would end the process when its
  // std::thread is destroyed.
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Sets the reply for the requests that follow; it stays in force until the next call. Without a
  // call the server replies 200 with "{}", which is valid JSON but has no "code", so a get returns
  // false on it.
  void answer(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = body;
  }
  // Returns a copy made under the lock, so the caller can inspect it while the server goes on.
  // Before the first request it is an empty set.
  httplib::Headers lastHeaders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? httplib::Headers{} : requests_.back();
  }
  // The request target as it was sent, query included, so a test can check how path and query were
  // joined.
  std::string lastTarget() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_.empty() ? std::string() : targets_.back();
  }
  httplib::MultipartFormDataMap lastFiles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
  }
  // Counts GET and POST together. Tests take it before and after a call that must fail, to prove
  // that nothing was sent.
  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Headers> requests_;
  std::vector<std::string> targets_;
  httplib::MultipartFormDataMap files_;
  int status_ = 200;
  std::string body_ = "{}";
};

// Header names are compared without regard to case, as the library's header map does. A missing
// header and an empty one both give "", so tests that care about absence use count() instead.
std::string headerOf(const httplib::Headers& headers, const std::string& name) {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// The cache outlives a test, so it is emptied on both sides: before, so that a test can rely on
// finding no callback at all, and after, because the registered callbacks are raw pointers to
// objects on the test's own stack.
class NqRTCHttplibTest : public ::testing::Test {
 protected:
  void SetUp() override { NqRTCSignatureCache::instance().clearForTesting(); }
  void TearDown() override { NqRTCSignatureCache::instance().clearForTesting(); }
};

struct ParseRow {
  const char* name;
  const char* url;
  int32_t result;
  const char* host;  // after the call; starts as "unset"
  int32_t port;      // after the call; starts as -7
  const char* line;  // expected log line, or empty
};

TEST_F(NqRTCHttplibTest, ParseUrlReadsHostAndPortOfEveryAuthorityForm) {
  const ParseRow rows[] = {
      {"https without port", "https://rtc.example.com/dispatch", 0, "rtc.example.com", -7, ""},
      {"https with port", "https://rtc.example.com:8443/dispatch", 0, "rtc.example.com", 8443, ""},
      {"upper-case scheme", "HTTP://rtc.example.com/", -1, "unset", -7, "url scheme error, not http or https!"},
      {"other scheme", "rtmp://rtc.example.com/", -1, "unset", -7, "url scheme error, not http or https!"},
      {"bracketed ipv6 with port", "http://[::1]:8080/a", 0, "::1", 8080, ""},
      {"bracketed ipv6 without ]", "http://[::1:8080/a", -1, "unset", -7, "ipv6 not contain ], invalid format!"},
      {"bare ipv6", "http://fe80::1:2/a", 0, "fe80::1:2", -7, ""},
      {"port not a number", "http://host:80a/x", -1, "host", -7, "port is invalid"},
      {"port 0 is no port", "http://host:0/x", -1, "host", -7, "port is invalid"},
      {"port 65535 is the last", "http://host:65535/x", 0, "host", 65535, ""},
      {"port 65536 is too large", "http://host:65536/x", -1, "host", -7, "port is invalid"},
      {"bracketed ipv6 with port 0", "http://[::1]:0/a", -1, "::1", -7, "port is invalid"},
      {"bracketed ipv6 with text behind ]", "http://[::1]x/a", -1, "::1", -7, "port is invalid"},
      {"bracketed ipv6 at the end", "http://[::1]", 0, "::1", -7, "url_withoutscheme [::1]"},
      {"authority logged without path", "http://[::1]:8080/a?b", 0, "::1", 8080, "url_withoutscheme [::1]:8080"},
      {"no scheme separator", "httpfoo:81/x", 0, "foo", 81, "url_withoutscheme foo:81"},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows expect the same text, such as "port is invalid", exactly once, so each row
    // needs a capture of its own.
    MediaLogCapture logs;
    std::string host = "unset";
    int32_t port = -7;
    EXPECT_EQ(NqRTCHttplib::parseUrl(row.url, host, port), row.result);
    EXPECT_EQ(host, row.host);
    EXPECT_EQ(port, row.port);
    // An empty text means that the row makes no demand on the log, not that the log must stay
    // empty.
    if (*row.line != '\0') {
      EXPECT_EQ(MediaLogCapture::matching(row.line).size(), 1u);
    }
  }
}

// The same string is passed as the input and as the host output. Whatever parseUrl still needs
// from the URL, such as the 8443 here, must be taken before the host is written, or it would be
// read from "rtc.example.com".
TEST_F(NqRTCHttplibTest, ParseUrlMayWriteTheHostOverTheUrl) {
  MediaLogCapture logs;
  std::string text = "http://rtc.example.com:8443/dispatch";
  int32_t port = -7;
  EXPECT_EQ(NqRTCHttplib::parseUrl(text, text, port), 0);
  EXPECT_EQ(text, "rtc.example.com");
  EXPECT_EQ(port, 8443);
  // The bracketed form repeats the check with other text, and the port changing from 8443 to 8080
  // shows that the second call wrote it too.
  text = "http://[::1]:8080/a";
  EXPECT_EQ(NqRTCHttplib::parseUrl(text, text, port), 0);
  EXPECT_EQ(text, "::1");
  EXPECT_EQ(port, 8080);
}

// Uses no fixture, since encoding touches neither the cache nor a client.
TEST(QueryEncodingTest, EachNameAndValueIsEncodedOnItsOwn) {
  struct Row {
    const char* name;
    const char* url;
    const char* key;
    const char* value;
    const char* expected;
  };
  // In the second row the URL already has a "?", so the entry is joined with "&", and the "&" and
  // "=" inside the value become %26 and %3D. A space becomes %20, not "+". The value "%41" becomes
  // "%2541": existing escapes are not recognised, so the receiver decodes back to "%41" and not to
  // "A".
  const Row rows[] = {
      {"unreserved characters stay", "http://h/a", "appId", "Az09-_.~", "http://h/a?appId=Az09-_.~"},
      {"separators inside a value stay inside it", "http://h/a?model=PC", "mucNum", "u&id=1 /?#",
       "http://h/a?model=PC&mucNum=u%26id%3D1%20%2F%3F%23"},
      {"non-ASCII bytes one by one", "http://h/a", "roomId", "\xE6\x9D\x8E", "http://h/a?roomId=%E6%9D%8E"},
      {"a name is encoded too", "http://h/a", "x sig", "%41", "http://h/a?x%20sig=%2541"},
      {"empty value", "http://h/a", "k", "", "http://h/a?k="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string url = row.url;
    appendQueryEntry(url, row.key, row.value);
    EXPECT_EQ(url, row.expected);
  }
}

TEST_F(NqRTCHttplibTest, GetSendsTheStandardHeadersTheAuthenticationAndTheRoomHeaders) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  // Registered before the client is built, because the constructor copies the room's headers; a
  // later registration would not reach this client.
  NqRTCHttplib::setRoomHeaders("room-h", {{"privateKey", "pk-1"}, {"location", "eu"}});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/rtmp/dispatch";
  NqRTCHttplib client(url, "unused", "room-h", 5);
  client.SetAuthentication("tok-1", "app-1");
  client.setHeader("x-room-id", "room-h");
  client.setHeader("x-room-id", "room-h2");  // replaces
  std::string body;
  std::string error;
  // The result is not checked: the server's default reply "{}" has no "code", so the call returns
  // false although the request arrived. Only what the server received matters here.
  client.get(url, "roomId=room-h", body, error);

  const httplib::Headers headers = server.lastHeaders();
  EXPECT_EQ(headerOf(headers, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(headerOf(headers, "appKey"), "app-1");
  EXPECT_EQ(headerOf(headers, "x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(headerOf(headers, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(headerOf(headers, "x-room-id"), "room-h2");
  // The library's header map can hold a name twice, so the count is what proves that the second
  // setHeader replaced the first value instead of adding another line.
  EXPECT_EQ(headers.count("x-room-id"), 1u);
  EXPECT_EQ(headerOf(headers, "privateKey"), "pk-1");
  EXPECT_EQ(headerOf(headers, "location"), "eu");
  EXPECT_EQ(server.lastTarget(), "/rtmp/dispatch?roomId=room-h");
}

// The Authorization header is dropped under two conditions together: the flag is set and extra
// headers are present. With the flag alone the token is still sent, so a request is not left
// without either kind of credential.
TEST_F(NqRTCHttplibTest, CustomSignatureFlagStandsInForTheBearerOnlyBesideExtraHeaders) {
  struct Row {
    const char* name;
    bool extraHeader;
    bool flag;
    bool bearerSent;
  };
  const Row rows[] = {
      {"no extra headers, flag clear", false, false, true},
      {"no extra headers, flag set", false, true, true},
      {"extra headers, flag clear", true, false, true},
      {"extra headers, flag set", true, true, false},
  };
  LoopbackServer server(std::make_unique<httplib::Server>());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each of the four combinations runs as a get and as an upload, giving eight requests, since
    // the rule must hold in both header sets.
    for (bool upload : {false, true}) {
      SCOPED_TRACE(upload ? "upload" : "get");
      // A fresh client per pass, as the flag and the added headers live in the object and would
      // leak into the next row.
      NqRTCHttplib client(url, "", "room-a", 5);
      client.SetAuthentication("tok-2", "app-2");
      if (row.extraHeader) client.setHeader("signature", "s");
      client.storeFlag(row.flag);
      std::string body;
      std::string error;
      if (upload) {
        client.postFile("a.zip", url, "zip", body, error);
      } else {
        client.get(url, "", body, error);
      }
      const httplib::Headers headers = server.lastHeaders();
      // The count tells a missing header from an empty one, which headerOf cannot.
      ASSERT_EQ(headers.count("Authorization"), row.bearerSent ? 1u : 0u);
      // The upload carries the token alone.
      if (row.bearerSent) {
        EXPECT_EQ(headerOf(headers, "Authorization"), upload ? "tok-2" : "Bearer tok-2");
      }
    }
  }
}

// Only the constructor is under test: the chosen settings are read back and no request is made, so
// the example hosts need not exist.
TEST_F(NqRTCHttplibTest, ClientFollowsTheSchemeAndPortOfTheUrl) {
  struct Row {
    const char* name;
    const char* url;
    bool secure;
    int32_t port;
    int32_t readTimeout;
  };
  // The last row shows the fallback: "44x" is not a port, but parseUrl has written the host by
  // then, so the client still gets "rtc.example.com" with port 443. It also gets the 1 s read
  // bound, exactly as if the URL had named no port.
  const Row rows[] = {
      {"https without port: 443, short read bound", "https://rtc.example.com/a", true, 443, 1},
      {"https with port: library read bound", "https://rtc.example.com:8443/a", true, 8443, 5},
      {"http with port", "http://rtc.example.com:8080/a", false, 8080, 5},
      {"http without port: 80", "http://rtc.example.com/a", false, 80, 5},
      {"bad port text: scheme's default port", "https://rtc.example.com:44x/a", true, 443, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NqRTCHttplib client(row.url, "", "room-a", 2);
    const NqRTCHttplib::ClientSettings& settings = client.clientSettings();
    EXPECT_EQ(settings.secure, row.secure);
    EXPECT_EQ(settings.host, "rtc.example.com");
    EXPECT_EQ(settings.port, row.port);
    // The caller's timeout of 2 governs the connect alone; the read bound is 1 or 5 in these rows
    // and does not follow it.
    EXPECT_EQ(settings.connectTimeoutSeconds, 2);
    EXPECT_EQ(settings.readTimeoutSeconds, row.readTimeout);
  }
}

// Compares lists of pairs, so the order of the headers and a doubled name count too, which the
// server's header map would not reveal.
TEST_F(NqRTCHttplibTest, HeaderSetsOfGetAndUploadInTheirOrder) {
  using List = NqRTCHttplib::HeaderList;
  NqRTCHttplib::setDomainForAddress("127.0.0.9", "rtc.corandel.test");
  // Given with "privateKey" first, yet expected with "location" first: the room's headers sit in a
  // std::map and come out sorted by name.
  NqRTCHttplib::setRoomHeaders("room-o", {{"privateKey", "pk"}, {"location", "eu"}});
  struct Row {
    const char* name;
    const char* url;
    const char* room;
    bool flag;
    List json;
    List upload;
  };
  // The "Host" entry carries the port only when the URL names one: "rtc.corandel.test:8080" in the
  // second row, no suffix in the third. The first address has no registered domain and gets no
  // "Host" entry. The upload lists have no Content-Type, because the multipart type needs a
  // boundary that is not known here.
  const Row rows[] = {
      {"no extras: bearer last",
       "http://10.0.0.1/a",
       "",
       false,
       {{"Content-Type", "application/json; charset=utf-8"},
        {"appKey", "app"},
        {"x-requested-with", "XMLHttpRequest"},
        {"Authorization", "Bearer tok"}},
       {{"appKey", "app"}, {"x-requested-with", "XMLHttpRequest"}, {"Authorization", "tok"}}},
      {"mapped address and room headers in name order, flag clear",
       "http://127.0.0.9:8080/a",
       "room-o",
       false,
       {{"Content-Type", "application/json; charset=utf-8"},
        {"appKey", "app"},
        {"x-requested-with", "XMLHttpRequest"},
        {"Host", "rtc.corandel.test:8080"},
        {"location", "eu"},
        {"privateKey", "pk"},
        {"Authorization", "Bearer tok"}},
       {{"appKey", "app"},
        {"x-requested-with", "XMLHttpRequest"},
        {"Host", "rtc.corandel.test:8080"},
        {"location", "eu"},
        {"privateKey", "pk"},
        {"Authorization", "tok"}}},
      {"extras with the flag: no authorisation",
       "http://127.0.0.9/a",
       "room-o",
       true,
       {{"Content-Type", "application/json; charset=utf-8"},
        {"appKey", "app"},
        {"x-requested-with", "XMLHttpRequest"},
        {"Host", "rtc.corandel.test"},
        {"location", "eu"},
        {"privateKey", "pk"}},
       {{"appKey", "app"},
        {"x-requested-with", "XMLHttpRequest"},
        {"Host", "rtc.corandel.test"},
        {"location", "eu"},
        {"privateKey", "pk"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NqRTCHttplib client(row.url, "", row.room, 2);
    client.SetAuthentication("tok", "app");
    client.storeFlag(row.flag);
    EXPECT_EQ(client.buildJsonHeaders(), row.json);
    EXPECT_EQ(client.buildUploadHeaders(), row.upload);
  }
}

// First a successful upload, checked part by part on the server's side, then calls that must fail
// without sending anything to it.
TEST_F(NqRTCHttplibTest, PostFileSendsOneZipPartWithTheUploadHeaders) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer(200, R"({"code":200,"data":{"stored":true},"tip":"ok"})");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/logging/collect/file";
  NqRTCHttplib client(url, "", "room-a", 1);
  client.SetAuthentication("tok-u", "app-u");
  // The length is given because the text holds a NUL byte, at which a plain literal would end: 5
  // bytes up to and including the NUL, 9 for "zip bytes", 2 for the line break and 2 for the
  // dashes make 18. The line break followed by "--" looks like the start of a multipart boundary,
  // so it also shows that the content is not cut there.
  const std::string content("PK\x03\x04\0zip bytes\r\n--", 18);
  std::string body;
  std::string error;
  ASSERT_TRUE(client.postFile("mervo_1.zip", url, content, body, error)) << error;
  // On success the body is no longer the whole reply but its "data" member; the tip is kept in the
  // client.
  EXPECT_EQ(body, R"({"stored":true})");
  EXPECT_EQ(client.tip(), "ok");

  const httplib::Headers headers = server.lastHeaders();
  EXPECT_EQ(server.lastTarget(), "/api/v1/logging/collect/file");
  // rfind with position 0 tests for a prefix, as the boundary behind it is not fixed.
  EXPECT_EQ(headerOf(headers, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_EQ(headerOf(headers, "appKey"), "app-u");
  EXPECT_EQ(headerOf(headers, "x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(headerOf(headers, "Authorization"), "tok-u");
  const httplib::MultipartFormDataMap files = server.lastFiles();
  ASSERT_EQ(files.size(), 1u);
  const httplib::MultipartFormData& part = files.begin()->second;
  EXPECT_EQ(files.begin()->first, "file");
  EXPECT_EQ(part.filename, "mervo_1.zip");
  EXPECT_EQ(part.content_type, "application/zip");
  // Compared as a bool, so a mismatch does not print the binary content.
  EXPECT_TRUE(part.content == content);

  struct Row {
    const char* name;
    const char* fileName;
    std::string url;
    const char* error;
  };
  const Row rows[] = {
      {"empty url", "a.zip", "", "path is empty or filename is empty!"},
      {"empty file name", "", url, "path is empty or filename is empty!"},
      {"nothing listens", "a.zip", "http://127.0.0.1:1/x", "http request has timeout!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server.requestCount();
    // With an empty URL in the row the client is still built from the good one. That way the empty
    // argument of postFile causes the refusal, not a client that was never set up.
    NqRTCHttplib failing(row.url.empty() ? url : row.url, "", "room-a", 1);
    std::string failedBody = "untouched";
    std::string failedError;
    EXPECT_FALSE(failing.postFile(row.fileName, row.url, content, failedBody, failedError));
    EXPECT_EQ(failedError, row.error);
    EXPECT_EQ(failedBody, "untouched");
    // In the row with the empty file name the URL points at the running server, so the unchanged
    // count shows that the arguments are checked before anything is sent.
    EXPECT_EQ(server.requestCount(), before);
  }
}

// The refused header disappears as a whole: neither the part before the line break nor the
// injected name reaches the server. The refusal does not spoil the client, since a header set
// afterwards is still sent.
TEST_F(NqRTCHttplibTest, HeaderValuesWithLineBreaksAreRefused) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d";
  NqRTCHttplib client(url, "", "room-a", 5);
  client.setHeader("x-user-id", "u\r\nx-injected: 1");
  client.setHeader("x-ok", "fine");
  std::string body;
  std::string error;
  client.get(url, "", body, error);
  EXPECT_EQ(server.lastHeaders().count("x-injected"), 0u);
  EXPECT_EQ(server.lastHeaders().count("x-user-id"), 0u);
  EXPECT_EQ(headerOf(server.lastHeaders(), "x-ok"), "fine");
}

TEST_F(NqRTCHttplibTest, GetReturnsTheBodyOfAnyReplyAndJudgesTheEnvelope) {
  struct Row {
    const char* name;
    int status;
    const char* reply;
    bool result;
    const char* body;
    const char* error;
  };
  // The order of the checks shows in the bodies. A status other than 200 ends it before any JSON
  // is read. A "code" of 401 leaves the body whole. With "code" 200 the "data" member replaces the
  // body before "tip" is checked, so the rows with a bad tip return false with the body already
  // cut down to {"n":1}, and the error quotes that shorter text. Only an object or a string
  // replaces the body; null, arrays and numbers do not.
  const Row rows[] = {
      {"plain reply without envelope", 200, R"({"rtmpUrl":"rtmp://h/live/s"})", false,
       R"({"rtmpUrl":"rtmp://h/live/s"})", "cannot parase response 200{\"rtmpUrl\":\"rtmp://h/live/s\"}"},
      {"status not 200", 404, "nope", false, "nope", "http status: 404nope"},
      {"good envelope", 200, R"({"code":200,"data":{"n":1},"tip":"ok"})", true, R"({"n":1})", ""},
      {"data string", 200, R"({"code":200,"data":"text","tip":"ok"})", true, "text", ""},
      {"code 401", 200, R"({"code":401,"data":{"n":1},"tip":"no"})", false, R"({"code":401,"data":{"n":1},"tip":"no"})",
       "parase error, status is: 401{\"code\":401,\"data\":{\"n\":1},\"tip\":\"no\"}"},
      {"not an object", 200, "[1]", false, "[1]", "json parse error, is not json object 200[1]"},
      {"tip missing", 200, R"({"code":200,"data":{"n":1}})", false, R"({"n":1})", "cannot parase response 200{\"n\":1}"},
      {"tip not a string", 200, R"({"code":200,"data":"t","tip":5})", false, "t", "cannot parase response 200t"},
      {"status 200, empty body", 200, "", false, "", "http request body is empty status is: 200"},
      {"code missing", 200, R"({"data":{}})", false, R"({"data":{}})", "cannot parase response 200{\"data\":{}}"},
      {"code not a number", 200, R"({"code":"200","tip":"ok"})", false, R"({"code":"200","tip":"ok"})",
       "cannot parase response 200{\"code\":\"200\",\"tip\":\"ok\"}"},
      {"code 200.0 reads as 200", 200, R"({"code":200.0,"data":{"n":1},"tip":"ok"})", true, R"({"n":1})", ""},
      {"data null leaves the body", 200, R"({"code":200,"data":null,"tip":"ok"})", true,
       R"({"code":200,"data":null,"tip":"ok"})", ""},
      {"data array leaves the body", 200, R"({"code":200,"data":[1],"tip":"ok"})", true,
       R"({"code":200,"data":[1],"tip":"ok"})", ""},
      {"data number leaves the body", 200, R"({"code":200,"data":7,"tip":"ok"})", true,
       R"({"code":200,"data":7,"tip":"ok"})", ""},
      {"no data leaves the body", 200, R"({"code":200,"tip":"ok"})", true, R"({"code":200,"tip":"ok"})", ""},
  };
  LoopbackServer server(std::make_unique<httplib::Server>());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the get, as the server answers with whatever is stored when the request arrives.
    server.answer(row.status, row.reply);
    NqRTCHttplib client(url, "", "room-a", 5);
    std::string body;
    std::string error;
    EXPECT_EQ(client.get(url, "", body, error), row.result);
    EXPECT_EQ(body, row.body);
    EXPECT_EQ(error, row.error);
  }
}

// Error texts reach log lines: the body they quote is cut to 1 KiB and its
// secret members masked; a parser's message loses the input it quotes.
TEST_F(NqRTCHttplibTest, ErrorTextsQuoteTheBodyCutShortAndMasked) {
  // Three times the limit, 3072 bytes, must come out as the first 1024.
  const std::string longBody(3 * NqRTCHttplib::kMaxErrorBodyBytes, 'x');
  const std::string cut(NqRTCHttplib::kMaxErrorBodyBytes, 'x');
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string errorStart;  // the error text begins with this
    std::string errorEnd;    // and ends with this
  };
  // The subtracted numbers are the lengths of the text before the filler. The prefix [" takes 2
  // bytes, so 1022 ones fit into 1024; the prefix {"code":200,"tip": takes 18, so 1006 sevens fit.
  // The third row is not valid JSON, so the masking has to work on the raw text and cannot rely on
  // a parsed document.
  const Row rows[] = {
      {"status not 200, long body", 500, longBody, "http status: 500" + cut, cut},
      {"code not 200, secret member", 200, R"({"code":401,"token":"tk-secret"})", "parase error, status is: 401",
       R"({"code":401,"token":"***"})"},
      {"not json, secret member", 200, R"({"code":200,"token":"tk-secret",)", "[json.exception.parse_error",
       R"(200{"code":200,"token":"***",)"},
      {"not an object, long", 200, "[\"" + std::string(2000, '1') + "\"]", "json parse error, is not json object 200[",
       std::string(NqRTCHttplib::kMaxErrorBodyBytes - 2, '1')},
      {"number too large for the parser, quoted whole", 200, R"({"code":200,"tip":)" + std::string(2000, '7') + "}",
       "[json.exception.out_of_range.406] number overflow parsing '***'200{",
       std::string(NqRTCHttplib::kMaxErrorBodyBytes - 18, '7')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // parseResponse is called directly, so the client never connects and the port does not matter.
    NqRTCHttplib client("http://127.0.0.1:1/a", "", "room-a", 1);
    std::string body = row.body;
    std::string error;
    EXPECT_FALSE(client.parseResponse(row.status, body, error));
    EXPECT_EQ(body, row.body);
    EXPECT_EQ(error.rfind(row.errorStart, 0), 0u) << error;
    // Without this check a shorter error text would make the unsigned subtraction below wrap round
    // and substr would throw.
    ASSERT_GE(error.size(), row.errorEnd.size());
    EXPECT_EQ(error.substr(error.size() - row.errorEnd.size()), row.errorEnd) << error;
    // The 200 bytes on top leave room for the fixed wording in front of the quoted body.
    EXPECT_LE(error.size(), NqRTCHttplib::kMaxErrorBodyBytes + 200);
    EXPECT_EQ(error.find("tk-secret"), std::string::npos) << error;
  }
}

// An application that reports a huge length gets no buffer of that size and
// is not asked for the content.
TEST_F(NqRTCHttplibTest, SignatureLengthBeyondTheCapIsRefused) {
  // The signature is fetched in two steps: first the length, then the content into a buffer of
  // that length. This callback reports whatever length the row says and counts how often the
  // second step is reached.
  class Reporting : public MERVOCustomeSignatureCallback {
   public:
    explicit Reporting(uint32_t length) : length_(length) {}
    void GetCustomSignatureConfigLength(uint32_t* length) override { *length = length_; }
    void GetCustomSignatureConfigContent(MERVOCustomSignatureConfig* config) override {
      ++contentCalls;
      const std::string text = R"({"x-sign":"s"})";
      config->authType = MERVOCustomSignAuthType_HEADER;
      // Copies no more than the buffer holds. The text is only 14 bytes while the accepted row
      // reports 65536, so the signature must still be read correctly when most of the buffer was
      // not filled by the callback.
      std::memcpy(config->content, text.data(), std::min<size_t>(text.size(), config->length));
    }
    int contentCalls = 0;

   private:
    uint32_t length_;
  };
  struct Row {
    const char* name;
    uint32_t length;
    bool accepted;
  };
  // The limit itself is allowed: 65536 passes and 65537 does not. The largest value also covers
  // overflow, since adding 1 to it in 32 bits gives 0.
  const Row rows[] = {
      {"at the cap", NqRTCHttplib::kMaxSignatureBytes, true},
      {"one beyond the cap", NqRTCHttplib::kMaxSignatureBytes + 1, false},
      {"the largest length", UINT32_MAX, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    Reporting callback(row.length);
    NqRTCHttplib::setSignatureCallback("room-cap", "me", &callback);
    std::map<std::string, std::string> entries;
    int32_t kind = -1;
    NqRTCHttplib::getCustomSignature("room-cap", "me", entries, kind);
    EXPECT_EQ(callback.contentCalls, row.accepted ? 1 : 0);
    EXPECT_EQ(kind, row.accepted ? 0 : -1);
    EXPECT_EQ(entries.size(), row.accepted ? 1u : 0u);
    EXPECT_EQ(MediaLogCapture::matching("custom signature config length too large").size(), row.accepted ? 0u : 1u);
  }
  // The callback of the last row no longer exists here, so its pointer is replaced by null.
  NqRTCHttplib::setSignatureCallback("room-cap", "me", nullptr);
}

TEST_F(NqRTCHttplibTest, ParseResponseBodyAppliesTheEnvelopeToABodyAlone) {
  struct Row {
    const char* name;
    const char* body;
    const char* out;
    int32_t lastCode;
    const char* tip;
  };
  // The return value is 0 in all rows, so the text, the code and the tip are what tells them
  // apart. The code stays at -100 as long as no "code" was read. A last code of 200 is not proof
  // of success: the row without a tip has it and still yields an error text. With code 401 the tip
  // "no" is not kept.
  const Row rows[] = {
      {"empty", "", "parase error: http get request timeout ", -100, ""},
      {"not an object", "[1]", "parase error: json parse error, is not json object ", -100, ""},
      {"code missing", R"({"tip":"ok"})", "parase error: request error ", -100, ""},
      {"code 401", R"({"code":401,"tip":"no"})", "parase error: request error 401", 401, ""},
      {"tip missing", R"({"code":200,"data":{"n":1}})", "parase error: request error ", 200, ""},
      {"data object", R"({"code":200,"data":{"n":1},"tip":"ok"})", R"({"n":1})", 200, "ok"},
      {"data string", R"({"code":200,"data":"text","tip":"ok"})", "text", 200, "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The code and the tip stay in the object, so each row starts with a new client to see -100
    // and an empty tip.
    NqRTCHttplib client;
    std::string out;
    EXPECT_EQ(client.parseResponseBody(row.body, out), 0);
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(client.lastCode(), row.lastCode);
    EXPECT_EQ(client.tip(), row.tip);
  }
  NqRTCHttplib client;
  std::string out;
  client.parseResponseBody(R"({"code":200,"token":"tk-secret",)", out);
  EXPECT_EQ(out.rfind("[json.exception.parse_error", 0), 0u) << out;
  EXPECT_EQ(out.find("tk-secret"), std::string::npos) << out;
}

TEST_F(NqRTCHttplibTest, DomainAndPortClientAndTheClientlessOne) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer(200, R"({"code":200,"data":{"n":1},"tip":"ok"})");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d";
  // Built without a URL: host and port come from the arguments, and get takes only the path and
  // query from the URL it is given.
  NqRTCHttplib byDomain("127.0.0.1", server.port(), 1);
  std::string body;
  std::string error;
  EXPECT_TRUE(byDomain.get(url, "q=1", body, error)) << error;
  EXPECT_EQ(server.lastTarget(), "/d?q=1");
  EXPECT_EQ(server.lastHeaders().count("Host"), 1u);  // the library's own

  NqRTCHttplib none;
  // Starts as true so that the false seen below must have been written by loadFlag.
  bool flag = true;
  EXPECT_FALSE(none.loadFlag(flag));
  EXPECT_FALSE(flag);
  none.storeFlag(true);
  EXPECT_TRUE(none.loadFlag(flag));
  // The URL names a running server, so the unchanged count at the end shows that a client without
  // a connection sends nothing, instead of merely failing to read a reply.
  const size_t before = server.requestCount();
  body = "untouched";
  EXPECT_FALSE(none.get(url, "", body, error));
  EXPECT_EQ(error, "http request has timeout!");
  // Cleared so that the message checked next comes from postFile and is not left over from the
  // get.
  error.clear();
  EXPECT_FALSE(none.postFile("a.zip", url, "zip", body, error));
  EXPECT_EQ(error, "http request has timeout!");
  EXPECT_EQ(body, "untouched");
  EXPECT_EQ(server.requestCount(), before);
}

// Replies far larger or deeper than any real one: refused, and nothing
// recursive (the copy of "data") reads the deep one.
TEST_F(NqRTCHttplibTest, LargeOrDeeplyNestedRepliesAreRefused) {
  // 200000 opening and as many closing brackets are about 400 KB, well under the 1 MiB body limit,
  // so this reply is refused for its depth and not for its size.
  constexpr size_t kDeep = 200000;
  const std::string deep =
      R"({"code":200,"data":{"a":)" + std::string(kDeep, '[') + std::string(kDeep, ']') + R"(},"tip":"ok"})";
  // The filler alone has the full permitted size, so the envelope around it pushes the body over
  // the limit.
  const std::string large = R"({"code":200,"data":")" + std::string(NqRTCHttplib::kMaxBodyBytes, 'a') + R"(","tip":"ok"})";
  // The outer object and "data" are two levels, so 62 arrays inside them make exactly 64, the
  // deepest nesting still accepted.
  const std::string within = R"({"code":200,"data":{"a":)" + std::string(NqRTCHttplib::kMaxJsonDepth - 2, '[') +
                             std::string(NqRTCHttplib::kMaxJsonDepth - 2, ']') + R"(},"tip":"ok"})";
  struct Row {
    const char* name;
    // Refers to the strings above, which outlive the table, instead of copying hundreds of
    // kilobytes.
    const std::string& reply;
    bool result;
    std::string body;
    std::string error;
  };
  // The two refusals differ in what they return: a reply that is too deep has been received and
  // comes back whole, while one that is too large is abandoned during the transfer and leaves the
  // body empty.
  const Row rows[] = {
      {"nested too deep", deep, false, deep, "json nests too deep 200"},
      {"larger than the bound", large, false, "", "http reply body is too large!"},
      {"nested within the bound", within, true,
       R"({"a":)" + std::string(NqRTCHttplib::kMaxJsonDepth - 2, '[') + std::string(NqRTCHttplib::kMaxJsonDepth - 2, ']') +
           "}",
       ""},
  };
  LoopbackServer server(std::make_unique<httplib::Server>());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.answer(200, row.reply);
    NqRTCHttplib client(url, "", "room-a", 5);
    std::string body;
    std::string error;
    EXPECT_EQ(client.get(url, "", body, error), row.result);
    EXPECT_EQ(body.size(), row.body.size());
    // Compared as a bool after the sizes, so a failure does not print a huge text.
    EXPECT_TRUE(body == row.body);
    EXPECT_EQ(error, row.error);
  }
}

TEST_F(NqRTCHttplibTest, NoReplyIsReportedAsTimeout) {
  // A listener that never accepts: the request waits for the read bound.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 4);
  // The bind above was made with port 0, so the system chose the port; getsockname is how the test
  // learns it.
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int silentPort = ntohs(address.sin_port);
  // And a port where nothing listens.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  // Copies the family and the loopback address; the port is set back to 0 to get another free one.
  // The first socket is still bound, so the two ports differ.
  sockaddr_in closedAddress = address;
  closedAddress.sin_port = 0;
  ::bind(closed, reinterpret_cast<sockaddr*>(&closedAddress), sizeof closedAddress);
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&closedAddress), &size);
  const int closedPort = ntohs(closedAddress.sin_port);
  ::close(closed);

  // The closed port refuses the connection at once. On the silent one the kernel completes the
  // handshake for the listening socket, so the connect succeeds and the get waits out its 5 s read
  // bound; the 1 given to the client limits only the connect. Both end in the same message and
  // leave the body alone.
  for (int port : {closedPort, silentPort}) {
    SCOPED_TRACE(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/d";
    NqRTCHttplib client(url, "", "room-a", 1);
    std::string body = "untouched";
    std::string error;
    EXPECT_FALSE(client.get(url, "", body, error));
    EXPECT_EQ(error, "http request has timeout!");
    EXPECT_EQ(body, "untouched");
  }
  ::close(listener);
}

TEST_F(NqRTCHttplibTest, HostHeaderNamesTheDomainRegisteredForTheAddress) {
  LoopbackServer server(std::make_unique<httplib::Server>(), "127.0.0.3");
  NqRTCHttplib::setDomainForAddress("127.0.0.3", "rtc.corandel.test");
  const std::string port = std::to_string(server.port());
  const std::string url = "http://127.0.0.3:" + port + "/d";
  NqRTCHttplib client(url, "", "room-a", 5);
  std::string body;
  std::string error;
  client.get(url, "", body, error);
  EXPECT_EQ(headerOf(server.lastHeaders(), "Host"), "rtc.corandel.test:" + port);
}

// Looks up callbacks that succeed and callbacks that fail in different ways. A failure must leave
// both outputs as they were, which the "kept" entry and the kind of -1 make visible.
TEST_F(NqRTCHttplibTest, CustomSignatureComesFromTheCallbackOfTheRoomAndUser) {
  FixedSignature header(R"({"x-sign":"s-1","x-time":"7"})", MERVOCustomSignAuthType_HEADER);
  FixedSignature query(R"({"sig":"s-2"})", MERVOCustomSignAuthType_QUERY);
  FixedSignature numeric(R"({"x-sign":5})", MERVOCustomSignAuthType_HEADER);
  FixedSignature notJson("sig=s-3", MERVOCustomSignAuthType_HEADER);
  FixedSignature noType(R"({"x-sign":"s-4"})", -1);
  FixedSignature empty("", MERVOCustomSignAuthType_HEADER);

  {
    MediaLogCapture logs;
    std::map<std::string, std::string> entries{{"kept", "yes"}};
    int32_t kind = -1;
    // Has to run before the first registration: once the table holds something, an unknown room is
    // reported with a different line, as the rows below expect.
    NqRTCHttplib::getCustomSignature("room-s", "me", entries, kind);
    EXPECT_EQ(MediaLogCapture::matching("signature callback cache is empty.").size(), 1u);
    EXPECT_EQ(kind, -1);
  }

  NqRTCHttplib::setSignatureCallback("room-s", "header", &header);
  NqRTCHttplib::setSignatureCallback("room-s", "query", &query);
  NqRTCHttplib::setSignatureCallback("room-s", "numeric", &numeric);
  NqRTCHttplib::setSignatureCallback("room-s", "notjson", &notJson);
  NqRTCHttplib::setSignatureCallback("room-s", "notype", &noType);
  NqRTCHttplib::setSignatureCallback("room-s", "empty", &empty);
  // A null callback is stored under its user, so the lookup finds the user and reports a null
  // callback rather than an unknown user.
  NqRTCHttplib::setSignatureCallback("room-s", "null", nullptr);
  NqRTCHttplib::setSignatureCallback("", "me", &header);  // refused

  struct Row {
    const char* name;
    const char* room;
    const char* user;
    int32_t kind;
    std::map<std::string, std::string> entries;
    const char* line;
  };
  const std::map<std::string, std::string> untouched{{"kept", "yes"}};
  // Success replaces the entries rather than adding to them: "kept" is gone in the first two rows.
  // A member that is not a string spoils the whole signature.
  const Row rows[] = {
      {"header kind", "room-s", "header", 0, {{"x-sign", "s-1"}, {"x-time", "7"}}, ""},
      {"query kind", "room-s", "query", 1, {{"sig", "s-2"}}, ""},
      {"unknown room", "room-t", "header", -1, untouched, "can not find the custome signature callback with room id"},
      {"unknown user", "room-s", "other", -1, untouched, "user id(other) object is empty."},
      {"null callback", "room-s", "null", -1, untouched, "user id(null) callback is null."},
      {"empty text", "room-s", "empty", -1, untouched, "get custom signature config length error,length:0"},
      {"numeric member", "room-s", "numeric", -1, untouched, "get custom signature failed."},
      {"not json", "room-s", "notjson", -1, untouched, "get custom signature failed."},
      {"auth type not set", "room-s", "notype", -1, untouched, "invalid custome signature auth type."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    std::map<std::string, std::string> entries = untouched;
    int32_t kind = -1;
    NqRTCHttplib::getCustomSignature(row.room, row.user, entries, kind);
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(entries, row.entries);
    if (*row.line != '\0') {
      EXPECT_EQ(MediaLogCapture::matching(row.line).size(), 1u);
    }
    // "s-3" is in the signature text that does not parse. A parser's message may quote its input,
    // so the log is searched for it.
    for (const LogLine& line : MediaLogCapture::lines()) {
      EXPECT_EQ(line.message.find("s-3"), std::string::npos) << line.message;
    }
  }
  MediaLogCapture logs;
  std::map<std::string, std::string> entries;
  int32_t kind = -1;
  // The numeric signature once more, for the second line its failure writes: besides the general
  // one there is a line with the parser's reason.
  NqRTCHttplib::getCustomSignature("room-s", "numeric", entries, kind);
  EXPECT_EQ(MediaLogCapture::matching("parse json string failed,err(").size(), 1u);
}

// A get blocked on a server that took the request and stays silent ends on a
// cancel from another thread, well before its 5 s read bound; a get after
// the cancel fails at once. Neither logs a credential.
TEST_F(NqRTCHttplibTest, CancelFromAnotherThreadEndsAGetWaitingForItsReply) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/d?roomId=r&sign=q-secret";
  MediaLogCapture logs;
  NqRTCHttplib client(url, "", "room-c", 5);
  client.SetAuthentication("tok-secret", "app-secret");
  std::string body = "untouched";
  std::string error;
  // Lets the test wait for the end of the get with a time limit, which a plain join does not
  // offer.
  std::promise<bool> ended;
  // The thread writes body and error through references, so the test must not read them before the
  // join below.
  std::thread getter([&] { ended.set_value(client.get(url, "", body, error)); });
  // The whole request has arrived: the get now waits for the reply.
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  std::string request;
  char bytes[1024];
  // A GET has no body, so the blank line ends the request. It may arrive in pieces, hence the
  // loop.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(accepted, bytes, sizeof bytes, 0);
    ASSERT_GT(got, 0);
    request.append(bytes, static_cast<size_t>(got));
  }
  std::future<bool> result = ended.get_future();
  // Still running after 200 ms: the get is really waiting, so what ends it afterwards is the
  // cancel and not an early failure.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  client.cancel();
  // Only against a hang; the read bound is 5 s.
  const bool endedInTime = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  EXPECT_TRUE(endedInTime) << "the get waited for its time-out";
  getter.join();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(error, "http request has timeout!");
  EXPECT_EQ(body, "untouched");

  // The cancel is permanent for this client: a second get fails without waiting. The error is
  // cleared first so that the message must be a new one.
  error.clear();
  EXPECT_FALSE(client.get(url, "", body, error));
  EXPECT_EQ(error, "http request has timeout!");
  ::close(accepted);
  ::close(listener);
  for (const LogLine& line : MediaLogCapture::lines()) {
    for (const char* secret : {"q-secret", "tok-secret", "app-secret"}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
  }
}

// Plants a recognisable credential in each place one can travel: room header, query, token,
// application key and added header. The log of a get and of an upload is then searched for all of
// them.
TEST_F(NqRTCHttplibTest, CredentialsNeverReachTheLog) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  NqRTCHttplib::setRoomHeaders("room-l", {{"privateKey", "pk-secret"}});
  MediaLogCapture logs;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/d?roomId=room-l&sign=q-secret";
  NqRTCHttplib client(url, "", "room-l", 5);
  client.SetAuthentication("tok-secret", "app-secret");
  client.setHeader("x-signature", "h-secret");
  std::string body;
  std::string error;
  client.get(url, "", body, error);
  // Proves that the secret was really sent; if the header had been dropped, its absence from the
  // log would mean nothing.
  ASSERT_EQ(headerOf(server.lastHeaders(), "x-signature"), "h-secret");
  NqRTCHttplib upload(url, "", "room-l", 5);
  upload.SetAuthentication("tok-secret", "app-secret");
  upload.setHeader("x-signature", "h-secret");
  upload.postFile("a.zip", url, "zip", body, error);
  ASSERT_EQ(headerOf(server.lastHeaders(), "x-signature"), "h-secret");
  // One such line from the get and one from the upload. Without these counts the search below
  // would also pass on an empty log.
  ASSERT_EQ(MediaLogCapture::matching("Head content is : ").size(), 2u);
  ASSERT_EQ(MediaLogCapture::matching("post for file url: ").size(), 1u);
  for (const LogLine& line : MediaLogCapture::lines()) {
    for (const char* secret : {"pk-secret", "q-secret", "tok-secret", "app-secret", "h-secret"}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
  }
}

// The port is known only once the server runs, so the expected lines carry a placeholder that the
// test fills in.
struct GetLinesRow {
  const char* name;
  const char* urlTail;  // behind "http://127.0.0.1:<port>"
  const char* query;
  std::vector<std::string> expected;  // "<port>" stands for the server's port
};

// The lines a get writes, word for word: the URL and path with their
// queries masked, the headers with credentials masked.
TEST_F(NqRTCHttplibTest, GetWritesItsLinesWordForWord) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer(200, R"({"code":200,"data":{"b":1,"a":"x"},"tip":"ok"})");
  const std::string port = std::to_string(server.port());
  // The first two lines come from the constructor, the third from SetAuthentication and the rest
  // from the get. The URL line shows the URL as passed in, so a query given as an argument appears
  // only in the path line. With neither path nor query in the URL the path becomes "/", giving
  // "/?***". The headers are listed by name without regard to case, not in the order they were
  // added.
  const GetLinesRow rows[] = {
      {"QueryInUrl", "/d/e?sign=q-secret", "",
       {"url_withoutscheme 127.0.0.1:<port>",
        "NqRTCHttplib: the input domain is : 127.0.0.1 , port is : <port>, timeout: 5", "SetAuthentication token: ***, SetAuthentication appkey: ***",
        "http get request url: http://127.0.0.1:<port>/d/e?***", "http get request path: /d/e?***",
        "Head content is : appKey *** Authorization *** Content-Type application/json; charset=utf-8 "
        "x-requested-with XMLHttpRequest "}},
      {"QueryAsArgument", "/d/e", "appId=a&sign=q-secret",
       {"url_withoutscheme 127.0.0.1:<port>",
        "NqRTCHttplib: the input domain is : 127.0.0.1 , port is : <port>, timeout: 5", "SetAuthentication token: ***, SetAuthentication appkey: ***",
        "http get request url: http://127.0.0.1:<port>/d/e", "http get request path: /d/e?***",
        "Head content is : appKey *** Authorization *** Content-Type application/json; charset=utf-8 "
        "x-requested-with XMLHttpRequest "}},
      {"NoQueryAnywhere", "/plain", "",
       {"url_withoutscheme 127.0.0.1:<port>",
        "NqRTCHttplib: the input domain is : 127.0.0.1 , port is : <port>, timeout: 5", "SetAuthentication token: ***, SetAuthentication appkey: ***",
        "http get request url: http://127.0.0.1:<port>/plain", "http get request path: /plain",
        "Head content is : appKey *** Authorization *** Content-Type application/json; charset=utf-8 "
        "x-requested-with XMLHttpRequest "}},
      {"QueryOnlyAsArgument", "", "k=v",
       {"url_withoutscheme 127.0.0.1:<port>",
        "NqRTCHttplib: the input domain is : 127.0.0.1 , port is : <port>, timeout: 5", "SetAuthentication token: ***, SetAuthentication appkey: ***",
        "http get request url: http://127.0.0.1:<port>", "http get request path: /?***",
        "Head content is : appKey *** Authorization *** Content-Type application/json; charset=utf-8 "
        "x-requested-with XMLHttpRequest "}},
  };
  for (const GetLinesRow& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    // Emptied before the client is built, because the constructor's own lines are part of what is
    // compared.
    MediaLogCapture::clear();
    const std::string url = "http://127.0.0.1:" + port + row.urlTail;
    NqRTCHttplib client(url, "", "", 5);
    client.SetAuthentication("tok-secret", "app-secret");
    std::string body;
    std::string error;
    ASSERT_TRUE(client.get(url, row.query, body, error)) << error;
    // The server sent "b" before "a"; the body is written anew from the parsed "data", which puts
    // the members in name order.
    EXPECT_EQ(body, R"({"a":"x","b":1})");
    std::vector<std::string> got;
    for (const LogLine& line : MediaLogCapture::lines()) {
      // Keeps only the lines of the client's own source file, so that other code logging in
      // between cannot disturb the comparison.
      if (line.file() == "nq_rtc_httplib.cpp") got.push_back(line.message);
    }
    std::vector<std::string> expected;
    for (std::string text : row.expected) {
      for (size_t at = text.find("<port>"); at != std::string::npos; at = text.find("<port>")) {
        text.replace(at, 6, port);
      }
      expected.push_back(text);
    }
    // Compares the whole list, so a missing, an additional or a reordered line fails as well as a
    // changed word.
    EXPECT_EQ(got, expected);
  }
}

// A CA-less certificate for the test server, named by its SAN.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

TestCertificate makeCertificate(const std::filesystem::path& dir, const std::string& san) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Valid from now on for one day, which is ample because each run makes a new one.
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("corandel test"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_EXTENSION_free(ext);
  // Signing comes last: the signature covers the key, the names, the dates and the extension, and
  // a later change would invalidate it.
  X509_sign(cert, key, EVP_sha256());
  TestCertificate files{dir / "cert.pem", dir / "key.pem"};
  FILE* out = std::fopen(files.cert.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(files.key.c_str(), "w");
  // Written without a cipher, so the server can load the key without a password.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  // Closing flushes the file, which must be complete before a server reads it.
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

TEST_F(NqRTCHttplibTest, HttpsVerifiesTheCertificateChainAndName) {
  struct Row {
    const char* name;
    const char* san;
    bool trusted;        // the certificate is in the trusted roots
    const char* domain;  // registered for the address, or empty
    bool reply;
  };
  // The rows vary one thing at a time. The second has the right name but no trusted root, the
  // third a trusted root but the wrong name. In the fourth the certificate does not name the
  // address, and it is accepted because the domain registered for that address is the name
  // checked.
  const Row rows[] = {
      {"trusted, names the address", "IP:127.0.0.4", true, "", true},
      {"untrusted", "IP:127.0.0.4", false, "", false},
      {"trusted, names another host", "DNS:other.corandel.test", true, "", false},
      {"trusted, names the registered domain", "DNS:rtc.corandel.test", true, "rtc.corandel.test", true},
  };
  const char* savedCertFile = std::getenv("SSL_CERT_FILE");
  int address = 4;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string host = "127.0.0." + std::to_string(address++);
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("https-" + host);
    std::filesystem::create_directories(dir);
    std::string san = row.san;
    if (san.rfind("IP:", 0) == 0) san = "IP:" + host;
    const TestCertificate files = makeCertificate(dir, san);
    // OpenSSL's default roots come from SSL_CERT_FILE when it is set.
    const std::filesystem::path roots = row.trusted ? files.cert : dir / "no-roots.pem";
    // Set before the client is built. For the untrusted row the path leads to a file that is never
    // created, so no root is loaded and the chain cannot be verified.
    setenv("SSL_CERT_FILE", roots.c_str(), 1);
    if (*row.domain != '\0') NqRTCHttplib::setDomainForAddress(host, row.domain);

    LoopbackServer server(std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str()), host);
    server.answer(200, R"({"rtmpUrl":"rtmp://h/live/s"})");
    const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/d";
    NqRTCHttplib client(url, "", "room-a", 5);
    std::string body;
    std::string error;
    // The result is ignored because this reply has no envelope and gives false even over a good
    // connection. Whether the body arrived shows if the handshake was accepted.
    client.get(url, "", body, error);
    if (row.reply) {
      EXPECT_EQ(body, R"({"rtmpUrl":"rtmp://h/live/s"})");
    } else {
      // A refused certificate is reported like a missing reply; the caller cannot tell the two
      // apart from this text.
      EXPECT_EQ(error, "http request has timeout!");
      EXPECT_TRUE(body.empty());
    }
  }
  // The environment belongs to the whole process, so it is put back for later tests. A variable
  // that was not set is removed rather than left empty.
  if (savedCertFile != nullptr) {
    setenv("SSL_CERT_FILE", savedCertFile, 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
}  // namespace mervo
