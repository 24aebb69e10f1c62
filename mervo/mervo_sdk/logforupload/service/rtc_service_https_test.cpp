// The SDK's HTTP client against the reference RTC service over HTTPS: what
// arrives there, as the service reads it, and what the client makes of the
// replies.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/logforupload/src/nq_rtc_httplib.h"
#include "mervo/mervo_sdk/src/nq_sorvane_sdk.h"
#include "tests/support/rtc_http_service.h"

namespace mervo {
namespace {

using nlohmann::json;
using testsupport::RtcHttpService;

// Limit in seconds that send() hands to the client it builds. The scripted reply that comes 3.5 s
// late outlasts these 2 s and is still expected to arrive.
constexpr int kTimeoutSeconds = 2;
constexpr const char* kToken = "usersig-3f9a71c2";
constexpr const char* kAppKey = "app&id=77";  // one value though it holds "&" and "="
constexpr const char* kPrivateKey = "pk-5e1d0b";
constexpr const char* kLocation = "shanghai";
// Holds "&", "=" and a two-byte UTF-8 character, so as a query entry it comes back whole only if
// it was escaped. The "-" after \xA9 also ends the hex escape; a hex digit there would be read as
// part of it.
constexpr const char* kSignatureValue = "sv&=\xC3\xA9-8c2e";
// A second loopback address the client maps to a domain, as it does for a resolved one.
constexpr const char* kMappedAddress = "127.0.0.5";
constexpr const char* kDomain = "rtc.corandel.test";

// Every log line of the run, to show that no secret reached one.
std::mutex logMutex;
// Grows over the whole suite; resetting the service does not empty it.
std::string logText;
// Takes exactly len bytes, so data need not end in a NUL. The lock lets lines from several threads
// arrive whole.
void captureLog(int, const char* data, int len) {
  std::lock_guard<std::mutex> lock(logMutex);
  logText.append(data, static_cast<size_t>(len));
}

// Reads in binary so archives compare byte for byte. A file that cannot be opened gives an empty
// string, which callers have to tell from real content.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns what the command wrote to standard output. The exit status is dropped and a failed popen
// gives an empty string, so a failure shows up as a mismatch in the caller's comparison.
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

// One service, one CA and one temporary directory serve the whole suite, because SetUpTestSuite
// builds them once. SetUp resets the service before each test, so a test's request record starts
// from its own requests. The trust root reaches the client through the environment of this
// process, which is why the previous value is kept and put back at the end.
class RtcServiceHttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running side by side out of each other's files.
    dir_ = new std::filesystem::path(std::filesystem::path(::testing::TempDir()) /
                                     ("rtc-https-" + std::to_string(::getpid())));
    // The certificate names both loopback addresses and the domain, so one server certificate
    // serves direct and mapped requests. The heap copy in ca_ outlives this function, since the
    // tests read the CA path later.
    const testsupport::TestCa ca = *(ca_ = new testsupport::TestCa(testsupport::makeTestCa(*dir_, {"IP:127.0.0.1", std::string("IP:") + kMappedAddress, std::string("DNS:") + kDomain})));
    // OpenSSL's default roots come from SSL_CERT_FILE when it is set.
    const char* saved = std::getenv("SSL_CERT_FILE");
    // A null pointer means the variable was unset, which differs from set but empty; teardown
    // unsets it in the first case and restores the text in the second.
    savedCertFile_ = saved != nullptr ? new std::string(saved) : nullptr;
    ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
    RtcHttpService::Settings settings;
    settings.token = kToken;
    settings.appKey = kAppKey;
    // Listening on both addresses is what lets the dispatch test expect two servers and the
    // mapping test connect to the second one.
    settings.listen = {"127.0.0.1", kMappedAddress};
    settings.tlsCert = ca.serverCert;
    settings.tlsKey = ca.serverKey;
    settings.uploadDir = *dir_ / "uploads";
    // Ownership passes to the raw static pointer here and ends with the delete in
    // TearDownTestSuite.
    service_ = RtcHttpService::Start(settings).release();
    logSetWriter(&captureLog);
  }
  static void TearDownTestSuite() {
    logSetWriter(nullptr);
    // The service goes before the directory is removed, because its uploads and certificate files
    // lie in there.
    delete service_;
    service_ = nullptr;
    if (savedCertFile_ != nullptr) {
      ::setenv("SSL_CERT_FILE", savedCertFile_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    delete savedCertFile_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete ca_;
  }
  void SetUp() override { service_->Reset(); }

  static std::filesystem::path* dir_;
  static testsupport::TestCa* ca_;
  static std::string* savedCertFile_;
  static RtcHttpService* service_;
};

std::filesystem::path* RtcServiceHttpsTest::dir_ = nullptr;
testsupport::TestCa* RtcServiceHttpsTest::ca_ = nullptr;
std::string* RtcServiceHttpsTest::savedCertFile_ = nullptr;
RtcHttpService* RtcServiceHttpsTest::service_ = nullptr;

// How the request carries its authorisation, as the SDK's callers apply it.
enum class Auth { kBearer, kHeaderSignature, kQuerySignature };

// Sends one request as the service requests and the upload task do; the
// signature entries go by the kind, through the client's own encoder.
bool send(const std::string& base, const std::string& endpoint, const std::string& room, Auth auth,
          const std::string& uploadContent, std::string& body, std::string& error) {
  // The URL is finished, signature included, before the client is built, because both the
  // constructor and the later get or postFile receive it.
  std::string url = base;
  const bool upload = endpoint == "upload";
  if (endpoint == "config") {
    url += RtcHttpService::kConfigPath;
    appendQueryEntry(url, "appId", kAppKey);
    appendQueryEntry(url, "model", "PC");
  } else if (endpoint == "dispatch") {
    url += RtcHttpService::kDispatchPath;
    // The room goes in raw and the encoder has to escape it; escaping it here as well would make
    // the service read a doubly encoded value.
    appendQueryEntry(url, "mucNum", room);
  } else {
    url += RtcHttpService::kUploadPath;
  }
  if (auth == Auth::kQuerySignature) appendQueryEntry(url, "sig", kSignatureValue);
  NqRTCHttplib client(url, "user-1", room, kTimeoutSeconds);
  client.SetAuthentication(kToken, kAppKey);
  if (auth == Auth::kHeaderSignature) {
    client.storeFlag(true);
    client.setHeader("x-sig", kSignatureValue);
  } else {
    // With a query signature the flag depends on the endpoint: an upload sets it, while config and
    // dispatch leave it false. With the bearer it is false for all three.
    client.storeFlag(upload && auth == Auth::kQuerySignature);
  }
  if (upload) return client.postFile("user-1_normal[0].log.zip", url, uploadContent, body, error);
  return client.get(url, "", body, error);
}

// The WebSocket upgrade over TLS, verified against the CA, as a separate
// program makes it; prints the reply's status line.
std::string tlsUpgradeStatus(const std::string& host, int port, const std::filesystem::path& ca) {
  // Connects with a 5 s limit, checks the certificate against the host and the given CA, then
  // reads until the first CRLF and prints what stands before it. A reply of "HTTP/1.1 101
  // Switching Protocols" therefore comes out as that text plus the newline print adds.
  const std::string script =
      "import socket,ssl,sys\n"
      "h,p,ca=sys.argv[1],int(sys.argv[2]),sys.argv[3]\n"
      "c=ssl.create_default_context(cafile=ca)\n"
      "s=c.wrap_socket(socket.create_connection((h,p),timeout=5),server_hostname=h)\n"
      "s.sendall(('GET /crovik HTTP/1.1\\r\\nHost: %s:%d\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n'\n"
      "  'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n'%(h,p)).encode())\n"
      "r=b''\n"
      "while b'\\r\\n' not in r:\n"
      "  d=s.recv(1024)\n"
      "  if not d: break\n"
      "  r+=d\n"
      "print(r.split(b'\\r\\n')[0].decode())\n";
  const std::filesystem::path file = ca.parent_path() / "upgrade.py";
  // The unnamed stream closes at the end of this statement, so the script is fully on disk before
  // Python starts.
  std::ofstream(file) << script;
  // Standard error is merged in, so a failed handshake shows its Python traceback in the failed
  // comparison. The -E and -s switches keep the user's Python settings and packages out.
  return runOutput("/usr/bin/python3 -B -E -s '" + file.string() + "' " + host + " " + std::to_string(port) + " '" +
                   ca.string() + "' 2>&1");
}

// A zip archive with one deflated entry "mervo.log", written by Python's zipfile.
std::string zipWithLog(const std::filesystem::path& dir, const std::string& text) {
  std::ofstream(dir / "mervo.txt", std::ios::binary) << text;
  const std::string command = "/usr/bin/python3 -B -E -s -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',"
                              "zipfile.ZIP_DEFLATED); z.writestr('mervo.log', open(sys.argv[2],'rb').read()); z.close()\" '" +
                              (dir / "a.zip").string() + "' '" + (dir / "mervo.txt").string() + "'";
  // An empty string stands for a failed command; the caller asserts on it before sending anything.
  return std::system(command.c_str()) == 0 ? readFile(dir / "a.zip") : std::string();
}

TEST_F(RtcServiceHttpsTest, RequestsArriveWithTheirHeadersAndOneDecodedValuePerId) {
  // "&", "=", a space and multi-byte characters in one room id: an encoder that missed one would
  // split or alter the mucNum value compared below.
  const std::string room = "room&id=\xC3\xA9\xE4\xB8\xAD 1";
  const std::string logLines = "first line\nzweite Zeile \xC3\xBC\n";
  const std::string archive = zipWithLog(*dir_, logLines);
  ASSERT_FALSE(archive.empty());
  // Stored statically under the room, not on a client object, so the clients that send() creates
  // later pick the headers up. The call with an empty map after the loop takes them out again.
  NqRTCHttplib::setRoomHeaders(room, {{"privateKey", kPrivateKey}, {"location", kLocation}});
  service_->Configure({{"room_headers", {{"privateKey", kPrivateKey}, {"location", kLocation}}}});

  struct Row {
    const char* name;
    const char* endpoint;
    Auth auth;
  };
  // Three endpoints times three ways to authorise gives nine rows.
  const std::vector<Row> rows = {
      {"configuration GET with the bearer", "config", Auth::kBearer},
      {"dispatch GET with the bearer", "dispatch", Auth::kBearer},
      {"upload with the token", "upload", Auth::kBearer},
      {"configuration GET with header signature", "config", Auth::kHeaderSignature},
      {"dispatch GET with header signature", "dispatch", Auth::kHeaderSignature},
      {"upload with header signature", "upload", Auth::kHeaderSignature},
      {"configuration GET with query signature", "config", Auth::kQuerySignature},
      {"dispatch GET with query signature", "dispatch", Auth::kQuerySignature},
      {"upload with query signature", "upload", Auth::kQuerySignature},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's request, so the record must hold exactly one entry after the send.
    // A second entry would mean the client sent the request twice.
    service_->Reset();
    json config = {{"room_headers", {{"privateKey", kPrivateKey}, {"location", kLocation}}}};
    // The service is told where to expect the signature: kind 0 for a header, kind 1 for a query
    // entry. Bearer rows leave the key out.
    if (row.auth == Auth::kHeaderSignature) config["signature"] = {{"kind", 0}, {"pairs", {{"x-sig", kSignatureValue}}}};
    if (row.auth == Auth::kQuerySignature) config["signature"] = {{"kind", 1}, {"pairs", {{"sig", kSignatureValue}}}};
    service_->Configure(config);
    std::string body;
    std::string error;
    const bool ok = send(service_->BaseUrl(), row.endpoint, room, row.auth, archive, body, error);
    EXPECT_TRUE(ok) << error;
    const json record = service_->Requests();
    ASSERT_EQ(record.size(), 1u);
    const json& entry = record[0];
    EXPECT_TRUE(entry["violations"].empty()) << entry["violations"].dump();
    EXPECT_TRUE(entry["tls"].get<bool>());
    EXPECT_EQ(entry["headers"]["privateKey"], kPrivateKey);
    const std::string endpoint = row.endpoint;
    if (endpoint == "config") {
      EXPECT_EQ(entry["query"]["appId"], kAppKey);
      // The body is already the content of the reply's "data" member, so its fields stand at the
      // top level.
      const json data = json::parse(body, nullptr, false);
      EXPECT_EQ(data.value("secureType", ""), "openssl") << body;
      EXPECT_TRUE(data.contains("serverTs")) << body;
    } else if (endpoint == "dispatch") {
      EXPECT_EQ(entry["query"]["mucNum"], room);
      const json data = json::parse(body, nullptr, false);
      // The dispatched servers are the service's own wss endpoints.
      std::vector<ServerEndpoint> servers;
      bool secure = true;
      ASSERT_EQ(NqSorvaneSDK::parseServerList(body, servers, secure, true), 0) << body;
      EXPECT_TRUE(secure);
      ASSERT_EQ(servers.size(), 2u) << body;
      for (const auto& server : servers) EXPECT_EQ(server.port, service_->Port());
      EXPECT_EQ(servers[0].host, "127.0.0.1");
      EXPECT_EQ(servers[1].host, kMappedAddress);
      EXPECT_EQ(tlsUpgradeStatus(servers[0].host, servers[0].port, ca_->caCert), "HTTP/1.1 101 Switching Protocols\n");
    } else {
      ASSERT_TRUE(entry.contains("upload"));
      const std::string stored = entry["upload"]["stored"].get<std::string>();
      EXPECT_EQ(entry["upload"]["file_name"], "user-1_normal[0].log.zip");
      // Compares bytes first; the unzip calls below then show that an independent reader gets the
      // same entry and text.
      EXPECT_EQ(readFile(stored), archive);
      // Info-ZIP's reading of the stored archive: one entry, the text sent.
      const std::string listing = runOutput("unzip -Z1 '" + stored + "'");
      EXPECT_EQ(listing, "mervo.log\n");
      EXPECT_NE(runOutput("unzip -l '" + stored + "'").find(" mervo.log\n"), std::string::npos);
      EXPECT_EQ(runOutput("unzip -p '" + stored + "' mervo.log"), logLines);
    }
    if (row.auth == Auth::kQuerySignature) {
      EXPECT_EQ(entry["query"]["sig"], kSignatureValue);
    }
  }
  NqRTCHttplib::setRoomHeaders(room, {});

  // No value the requests carried as a secret reached a log line.
  std::lock_guard<std::mutex> lock(logMutex);
  // Without captured text the search below would pass while proving nothing.
  EXPECT_FALSE(logText.empty());
  // The encoded forms are searched too, because a logged URL would hold the value escaped and a
  // search for the raw text would miss it.
  for (const std::string& secret : {std::string(kToken), std::string(kAppKey), std::string(kPrivateKey),
                                   std::string(kSignatureValue), percentEncode(kSignatureValue),
                                   percentEncode(kAppKey)}) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret;
  }
}

TEST_F(RtcServiceHttpsTest, AMappedAddressCarriesTheDomainAsHostAndIsVerifiedAgainstIt) {
  const std::string port = std::to_string(service_->Port());
  NqRTCHttplib::setDomainForAddress(kMappedAddress, kDomain);
  // The service gets the Host it should demand, so a wrong one appears as a violation as well as
  // in the header comparison below.
  service_->Configure({{"host", std::string(kDomain) + ":" + port}});
  std::string body;
  std::string error;
  // The connection goes to the address in the URL; the mapping changes the name the request
  // carries.
  EXPECT_TRUE(send(service_->BaseUrl(kMappedAddress), "config", "room-h", Auth::kBearer, {}, body, error)) << error;
  const json record = service_->Requests();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_TRUE(record[0]["violations"].empty()) << record[0]["violations"].dump();
  EXPECT_EQ(record[0]["headers"]["Host"], std::string(kDomain) + ":" + port);
}

TEST_F(RtcServiceHttpsTest, APlainRequestToTheTlsServiceIsRefused) {
  std::string base = service_->BaseUrl();
  base.replace(0, std::string("https").size(), "http");
  std::string body;
  std::string error;
  EXPECT_FALSE(send(base, "config", "room-p", Auth::kBearer, {}, body, error));
  // rfind with position 0 can match only at the start, which makes this a prefix test; whatever
  // follows the status is left open.
  EXPECT_EQ(error.rfind("http status: 400", 0), 0u) << error;
  const json record = service_->Requests();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_FALSE(record[0]["tls"].get<bool>());
  EXPECT_NE(record[0]["violations"].dump().find("plain HTTP"), std::string::npos) << record[0].dump();
}

TEST_F(RtcServiceHttpsTest, ScriptedRepliesReachTheCallerAsTheEnvelopeErrors) {
  struct Row {
    const char* name;
    json rule;
    bool ok;
    const char* errorStart;  // empty: none
    const char* body;        // the body the caller gets; null: not checked
  };
  // The rows show what the envelope needs: code 200 with data but no tip fails, and the same code
  // with both passes. For an HTTP error the reply text follows the number directly, so 500 and
  // "broken" give "http status: 500broken".
  const std::vector<Row> rows = {
      {"status 500", {{"reply", {{"status", 500}, {"text", "broken"}}}}, false, "http status: 500broken", nullptr},
      {"a body that is not JSON", {{"reply", {{"text", "<html>"}}}}, false, "", nullptr},
      {"code 401", {{"reply", {{"json", {{"code", 401}, {"tip", "no"}}}}}}, false, "parase error, status is: 401",
       nullptr},
      {"no tip", {{"reply", {{"json", {{"code", 200}, {"data", {{"a", 1}}}}}}}}, false, "cannot parase response 200",
       nullptr},
      {"data as a string", {{"reply", {{"json", {{"code", 200}, {"data", "text data"}, {"tip", "ok"}}}}}}, true, "",
       "text data"},
      {"an empty host and port 0 pass the envelope",
       {{"reply", {{"json", {{"code", 200}, {"data", {{"addr", {{"sslHosts", {":0"}}}}}}, {"tip", "ok"}}}}}}, true, "",
       R"({"addr":{"sslHosts":[":0"]}})"},
      {"a dropped connection", {{"drop", true}}, false, "http request has timeout!", nullptr},
      // The time-out argument bounds the connect; a named port reads with the library's 5 s.
      {"a reply 3.5 s late still arrives", {{"delay_ms", 3500}}, true, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->Reset();
    json rule = row.rule;
    rule["path"] = "dispatch";
    // The rule is used up by this row's single request and cannot reach the next one.
    rule["times"] = 1;
    service_->Script(rule);
    std::string body;
    std::string error;
    EXPECT_EQ(send(service_->BaseUrl(), "dispatch", "room-s", Auth::kBearer, {}, body, error), row.ok) << error;
    // An empty prefix skips the check, so the row with "<html>" asks for a failure without fixing
    // its text.
    if (*row.errorStart != '\0') {
      EXPECT_EQ(error.rfind(row.errorStart, 0), 0u) << error;
    }
    if (row.body != nullptr) {
      EXPECT_EQ(body, row.body);
    }
    // The faults are in the replies; the request itself must be in order in every row, the dropped
    // one included.
    EXPECT_TRUE(service_->Requests()[0]["violations"].empty());
  }
}

TEST_F(RtcServiceHttpsTest, AHeldRequestEndsAtTheReadBoundAndAnotherCaCertificateIsNoReply) {
  // The service keeps the request open without replying, so the client's own read limit has to end
  // the call.
  service_->Script({{"path", "config"}, {"hold", true}, {"times", 1}});
  std::string body;
  std::string error;
  EXPECT_FALSE(send(service_->BaseUrl(), "config", "room-t", Auth::kBearer, {}, body, error));
  EXPECT_EQ(error, "http request has timeout!");
  // The count shows that the request had reached the service and was held there, so the error came
  // from waiting and not from a failed connect.
  EXPECT_EQ(service_->Release(), 1);

  const testsupport::TestCa other = testsupport::makeTestCa(*dir_ / "other", {"IP:127.0.0.1"});
  // Copied into a string because the pointer from getenv may no longer hold after the setenv
  // below.
  const std::string trusted = std::getenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_FILE", other.caCert.c_str(), 1);
  // Drops the held request from the record, so the final check speaks for the second request
  // alone.
  service_->Reset();
  error.clear();
  EXPECT_FALSE(send(service_->BaseUrl(), "config", "room-t", Auth::kBearer, {}, body, error));
  // A rejected certificate gives the caller the same text as a time-out; the two cannot be told
  // apart by the error.
  EXPECT_EQ(error, "http request has timeout!");
  ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);
  // The handshake fails before any HTTP is sent, so the service has nothing to record.
  EXPECT_TRUE(service_->Requests().empty());
}

}  // namespace
}  // namespace mervo
