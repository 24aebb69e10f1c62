// Black-box checks of tools/servers/janus_media.py: Janus as the ICE-lite media peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/loopback_http.h"
#include "tests/support/reference_server.h"

namespace testsupport {
namespace {

using nlohmann::json;

constexpr const char* kServer = "janus_media.py";
constexpr const char* kOpenSsl = "openssl";

// Looks for an executable janus in each PATH directory, skipping empty entries, and then in
// /usr/bin even when PATH leaves that out. The fixture uses the result to choose between starting
// the server and skipping.
bool janusInstalled() {
  const char* path = ::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / "janus").c_str(), X_OK) == 0) return true;
  }
  return ::access("/usr/bin/janus", X_OK) == 0;
}

// Collects the command's standard output until end of file. The exit status is dropped, so a
// failed command shows up only as missing or unexpected text, which callers have to check for.
std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// "AB:CD:..." of a fresh self-signed certificate, as a DTLS endpoint would announce it.
std::string freshCertificateFingerprint() {
  // mkdtemp replaces the six X characters in place, so the path has to be a writable string and
  // holds the real directory name only after the call.
  std::string dir = (std::filesystem::temp_directory_path() / "corandel-janus-test-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return {};
  const std::string key = dir + "/key.pem";
  const std::string cert = dir + "/cert.pem";
  // This command has to finish before the next one, which reads the certificate it writes. Its
  // error output is discarded; a failure surfaces as a fingerprint that is not found.
  runCommand(std::string(kOpenSsl) + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes" +
             " -subj /CN=corandel-test -days 1 -keyout " + key + " -out " + cert + " 2>/dev/null");
  const std::string line = runCommand(std::string(kOpenSsl) + " x509 -in " + cert + " -noout -fingerprint -sha256");
  // The directory can go before the match because the text needed is already in `line`.
  std::filesystem::remove_all(dir);
  std::smatch match;
  // A SHA-256 digest has 32 bytes: 31 hex pairs followed by a colon and one without. Anything else
  // yields an empty string, which SetUp reports as a failure.
  static const std::regex fingerprint("=((?:[0-9A-F]{2}:){31}[0-9A-F]{2})");
  return std::regex_search(line, match, fingerprint) ? match[1].str() : std::string();
}

// One audio m-line, BUNDLE, our ICE credentials and one host candidate on loopback, as the client offers it.
std::string clientOffer(const std::string& fingerprint) {
  return "v=0\r\n"
         "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE 0\r\n"
         "a=msid-semantic: WMS\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
         "c=IN IP4 127.0.0.1\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:Cq7v\r\n"
         "a=ice-pwd:Wn3kR8pLx2QvT6yHs9dFj4mB\r\n"
         "a=fingerprint:sha-256 " + fingerprint + "\r\n"
         "a=setup:actpass\r\n"
         "a=mid:0\r\n"
         "a=sendrecv\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:111 opus/48000/2\r\n"
         "a=candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host\r\n"
         "a=end-of-candidates\r\n";
}

// Compares whole lines, so "a=mid:0" does not match "a=mid:01". SDP lines end in CRLF and getline
// removes only the line feed, hence the carriage return is stripped first.
bool hasLine(const std::string& sdp, const std::string& line) {
  std::stringstream lines(sdp);
  for (std::string each; std::getline(lines, each);) {
    if (!each.empty() && each.back() == '\r') each.pop_back();
    if (each == line) return true;
  }
  return false;
}

// The IPv4 addresses of this machine, loopback included.
std::set<std::string> localIpv4Addresses() {
  std::set<std::string> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs can list an interface with no address, so the null check has to come before the
    // family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
    result.insert(text);
  }
  ::freeifaddrs(list);
  return result;
}

// Picks the IPv4 addresses of UDP host candidates for component 1. The port must not start with 0,
// which rules out port 0; IPv6, TCP and other candidate types do not match.
std::vector<std::string> udpHostCandidateAddresses(const std::string& sdp) {
  std::vector<std::string> result;
  static const std::regex candidate(R"(a=candidate:\S+ 1 udp \d+ (\d+\.\d+\.\d+\.\d+) [1-9]\d* typ host)");
  for (std::sregex_iterator it(sdp.begin(), sdp.end(), candidate), end; it != end; ++it) {
    result.push_back((*it)[1].str());
  }
  return result;
}

// Shares one server and one certificate among a suite's tests, since both are costly to make, and
// resets the server before each test. Without janus the server pointer stays null and each test is
// skipped.
class JanusMediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!janusInstalled()) return;
    // release() passes ownership to the raw static pointer, which TearDownTestSuite deletes.
    server_ = ReferenceServer::start(kServer).release();
    fingerprint_ = new std::string(freshCertificateFingerprint());
  }
  static void TearDownTestSuite() {
    delete server_;
    // The derived suites run the suite setup and teardown again on these same static members, so
    // the pointers have to return to null, or a later suite could see a deleted object.
    server_ = nullptr;
    delete fingerprint_;
    fingerprint_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "janus is not installed (Debian package janus)";
    ASSERT_FALSE(fingerprint_->empty()) << "openssl made no certificate fingerprint";
    server_->reset();
  }

  // Returns the raw HTTP reply, so a test can look at the status and body of a request that is
  // meant to be refused.
  HttpReply post(const std::string& action, const std::string& body) {
    return httpRequest(server_->port(), "POST", "/__control/" + action, {{"Content-Type", "application/json"}},
                       body);
  }

  static ReferenceServer* server_;
  static std::string* fingerprint_;
};

ReferenceServer* JanusMediaTest::server_ = nullptr;
std::string* JanusMediaTest::fingerprint_ = nullptr;

struct PluginCase {
  const char* name;
  const char* plugin;
};

class JanusAnswerTest : public JanusMediaTest, public ::testing::WithParamInterface<PluginCase> {};

// Checks both halves of the negotiation: Janus's attributes have to fit our offer, and its
// candidates have to be addresses of this machine.
TEST_P(JanusAnswerTest, AnswersOurOfferAsIceLiteDtlsServer) {
  const json reply = server_->call("POST", "answer", {{"plugin", GetParam().plugin}, {"offer", clientOffer(*fingerprint_)}});
  const std::string answer = reply.at("answer").get<std::string>();
  EXPECT_GT(reply.at("session").get<long long>(), 0);
  EXPECT_GT(reply.at("handle").get<long long>(), 0);

  EXPECT_TRUE(hasLine(answer, "a=ice-lite")) << answer;
  // Our offer says "actpass", which leaves the DTLS role to the answerer. "passive" makes Janus
  // the DTLS server and the offering side the one that starts the handshake.
  EXPECT_TRUE(hasLine(answer, "a=setup:passive")) << answer;
  EXPECT_TRUE(hasLine(answer, "a=group:BUNDLE 0")) << answer;
  EXPECT_TRUE(hasLine(answer, "a=mid:0")) << answer;
  EXPECT_TRUE(hasLine(answer, "a=rtpmap:111 opus/48000/2")) << answer;
  EXPECT_TRUE(std::regex_search(answer, std::regex("a=fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}")))
      << answer;
  // The pattern above would also accept our own fingerprint echoed back, so this check tells the
  // two certificates apart.
  EXPECT_FALSE(std::regex_search(answer, std::regex("a=fingerprint:sha-256 " + *fingerprint_)))
      << "Janus must announce its own certificate";

  // Janus gathers on this machine's interfaces; every candidate must be one we can reach here.
  const std::vector<std::string> hosts = udpHostCandidateAddresses(answer);
  // With no candidates the loop below would check nothing and the test would pass, so an empty
  // list stops it here.
  ASSERT_FALSE(hosts.empty()) << answer;
  const std::set<std::string> local = localIpv4Addresses();
  for (const std::string& host : hosts) {
    // Namespace tests running beside this one add and remove their own 10.213.x.x links.
    if (host.rfind("10.213.", 0) == 0) continue;
    EXPECT_TRUE(local.count(host)) << host << " is not an address of this machine";
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, JanusAnswerTest,
                         ::testing::Values(PluginCase{"EchoTest", "echotest"}, PluginCase{"NoSip", "nosip"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JanusMediaTest, HandlesShowJanusOwnStateAndTheActiveOfferItGot) {
  const json reply = server_->call("POST", "answer", {{"plugin", "echotest"}, {"offer", clientOffer(*fingerprint_)}});

  const json handles = server_->call("GET", "handles");
  // SetUp has just reset the server, so the one handle listed has to be the one this test's answer
  // created; its ids are compared with that reply next.
  ASSERT_EQ(handles.size(), 1u) << handles.dump();
  const json& handle = handles.at(0);
  EXPECT_EQ(handle.at("session"), reply.at("session"));
  EXPECT_EQ(handle.at("handle"), reply.at("handle"));
  EXPECT_EQ(handle.at("plugin"), "echotest");
  EXPECT_EQ(handle.at("ice_mode"), "lite");
  EXPECT_TRUE(handle.at("ice_state").is_string()) << handle.dump();
  EXPECT_TRUE(handle.at("dtls_state").is_string()) << handle.dump();
  EXPECT_EQ(handle.at("dtls_role"), "passive") << handle.dump();
  // The only adaptation of our offer: "actpass" is presented as "active".
  const std::string remote = handle.at("remote_sdp").get<std::string>();
  EXPECT_TRUE(hasLine(remote, "a=setup:active")) << remote;
  EXPECT_FALSE(hasLine(remote, "a=setup:actpass")) << remote;
  // Shows that changing the setup attribute left the certificate fingerprint of the offer as it
  // was.
  EXPECT_TRUE(hasLine(remote, "a=fingerprint:sha-256 " + *fingerprint_)) << remote;

  server_->reset();
  // The reset has to drop Janus's handles too, since tests that share the server count them from
  // zero.
  EXPECT_TRUE(server_->call("GET", "handles").empty());
}

struct BadRequestCase {
  const char* name;
  std::string body;  // "%OFFER%" stands for a good offer
  int status;
};

class JanusBadRequestTest : public JanusMediaTest, public ::testing::WithParamInterface<BadRequestCase> {};

// Sends the body unparsed, so it can be broken JSON, and expects an error status, a JSON reply
// with an "error" member and an empty handle list, even when the request got as far as Janus.
TEST_P(JanusBadRequestTest, IsRefusedWithoutLeavingAHandle) {
  std::string body = GetParam().body;
  const std::string marker = "%OFFER%";
  if (const auto at = body.find(marker); at != std::string::npos) {
    // dump() turns the offer into a quoted JSON string with its line breaks escaped, which is why
    // the marker stands in the body without quotes.
    body.replace(at, marker.size(), json(clientOffer(*fingerprint_)).dump());
  }
  const HttpReply reply = post("answer", body);
  EXPECT_EQ(reply.status, GetParam().status) << reply.body;
  EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
  EXPECT_TRUE(server_->call("GET", "handles").empty());
}

// The first three requests are wrong in themselves and expect 400. The last is valid JSON with a
// plugin that the answer tests use, but its SDP is one Janus refuses, so it expects 502.
INSTANTIATE_TEST_SUITE_P(
    Requests, JanusBadRequestTest,
    ::testing::Values(BadRequestCase{"NotJson", "{plugin", 400},
                      BadRequestCase{"UnknownPlugin", R"({"plugin": "videoroom", "offer": %OFFER%})", 400},
                      BadRequestCase{"NoOffer", R"({"plugin": "echotest"})", 400},
                      BadRequestCase{"OfferJanusRefuses", R"({"plugin": "echotest", "offer": "v=0\r\nbroken\r\n"})",
                                     502}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
