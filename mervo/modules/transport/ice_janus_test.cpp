// End to end against Janus, which runs in a network namespace the glue makes:
// our IceClient and DtlsStream against an independent ICE-lite, DTLS-server peer.
#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/sdp/session_section.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/ice_binding.h"
#include "mervo/modules/transport/ice_client.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/stun_packet.h"

#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mervo {
namespace {

using nlohmann::json;
using testsupport::ReferenceServer;
using testing_support::LoopThread;

constexpr const char* kGlue = "janus_media.py";
constexpr const char* kNetnsOption = "--netns";
// What the glue prints when it cannot make a namespace (not root, no `ip netns`).
constexpr const char* kNoNetnsMarker = "no private network namespace";
constexpr const char* kFingerprintAlgorithm = "sha-256";
// Against hangs only; nothing is measured.
constexpr auto kSafetyBound = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

bool janusInstalled() {
  return ::access("/usr/bin/janus", X_OK) == 0 || std::system("command -v janus >/dev/null") == 0;
}

std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// A one-shot flag set from the loop thread and awaited, bounded, on the test thread.
class Signal {
 public:
  void set() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  bool wait() { return future_.wait_for(kSafetyBound) == std::future_status::ready; }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
  std::future<void> future_ = promise_.get_future();
};

// Test-side stand-in, not part of the client: answers the Binding checks Janus
// sends (Janus nominates a pair only after its own check on it succeeded, and
// our client, made for lite servers, never answers a check) and passes
// everything else through unchanged, over UDP or length-framed TCP.
class CheckAnsweringRelay {
 public:
  static constexpr int kPollMs = 20;
  static constexpr size_t kMaxDatagram = 2048;
  static constexpr size_t kFrameHeader = 2;

  // Binds at once, so its port can go into the offer; relays once Janus's address is known.
  CheckAnsweringRelay(const std::string& hostAddress, std::string clientPassword, int32_t protocol)
      : clientPassword_(std::move(clientPassword)), tcp_(protocol == kIceProtocolTcp) {
    crypto_.Init();
    fd_ = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    net::Endpoint local(hostAddress, 0);
    socklen_t length = sizeof(sockaddr_in6);
    if (fd_ < 0 || ::bind(fd_, local.sockAddr(), local.sockaddrLength()) != 0 || (tcp_ && ::listen(fd_, 1) != 0) ||
        ::getsockname(fd_, local_.mutableSockAddr(), &length) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
  }
  ~CheckAnsweringRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  CheckAnsweringRelay(const CheckAnsweringRelay&) = delete;
  CheckAnsweringRelay& operator=(const CheckAnsweringRelay&) = delete;

  void start(const std::string& janusIp, uint16_t janusPort) {
    janus_ = net::Endpoint(janusIp, janusPort);
    if (fd_ >= 0) thread_ = std::thread([this] { tcp_ ? runTcp() : runUdp(); });
  }
  bool bound() const { return fd_ >= 0; }
  uint16_t port() const { return local_.port(); }
  int answeredChecks() const { return answered_.load(); }

 private:
  void runUdp() {
    std::optional<net::Endpoint> client;
    while (!stop_) {
      if (!readable(fd_)) continue;
      uint8_t buffer[kMaxDatagram];
      net::Endpoint from;
      socklen_t length = sizeof(sockaddr_in6);
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, from.mutableSockAddr(), &length);
      if (n <= 0) continue;
      if (from.toIpPort() != janus_.toIpPort()) {
        client = from;
        ::sendto(fd_, buffer, static_cast<size_t>(n), 0, janus_.sockAddr(), janus_.sockaddrLength());
      } else if (isBindingRequest(buffer, n)) {
        const std::vector<uint8_t> reply = successResponse(buffer, from);
        ::sendto(fd_, reply.data(), reply.size(), 0, from.sockAddr(), from.sockaddrLength());
      } else if (client) {
        ::sendto(fd_, buffer, static_cast<size_t>(n), 0, client->sockAddr(), client->sockaddrLength());
      }
    }
  }

  void runTcp() {
    while (!stop_ && !readable(fd_)) {
    }
    if (stop_) return;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int janus = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client >= 0 && janus >= 0 && ::connect(janus, janus_.sockAddr(), janus_.sockaddrLength()) == 0) {
      std::vector<uint8_t> fromJanus;
      while (!stop_) {
        pollfd entries[2] = {{client, POLLIN, 0}, {janus, POLLIN, 0}};
        if (::poll(entries, 2, kPollMs) <= 0) continue;
        uint8_t buffer[kMaxDatagram];
        // Our client's frames go through untouched.
        if (entries[0].revents != 0) {
          const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
          if (n <= 0 || !sendAll(janus, buffer, static_cast<size_t>(n))) break;
        }
        if (entries[1].revents != 0) {
          const ssize_t n = ::recv(janus, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          fromJanus.insert(fromJanus.end(), buffer, buffer + n);
          if (!relayJanusFrames(fromJanus, client, janus)) break;
        }
      }
    }
    if (client >= 0) ::close(client);
    if (janus >= 0) ::close(janus);
  }

  // Answers the complete Binding-request frames, passes the others on; keeps a partial frame.
  bool relayJanusFrames(std::vector<uint8_t>& pending, int client, int janus) {
    while (pending.size() >= kFrameHeader) {
      const size_t length = static_cast<size_t>(pending[0] << 8 | pending[1]);
      if (pending.size() < kFrameHeader + length) break;
      const uint8_t* payload = pending.data() + kFrameHeader;
      bool sent = true;
      if (isBindingRequest(payload, static_cast<ssize_t>(length))) {
        std::vector<uint8_t> reply = successResponse(payload, janus_);
        const uint8_t header[kFrameHeader] = {static_cast<uint8_t>(reply.size() >> 8),
                                              static_cast<uint8_t>(reply.size() & 0xFF)};
        reply.insert(reply.begin(), header, header + kFrameHeader);
        sent = sendAll(janus, reply.data(), reply.size());
      } else {
        sent = sendAll(client, pending.data(), kFrameHeader + length);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(kFrameHeader + length));
      if (!sent) return false;
    }
    return true;
  }

  static bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kPollMs) > 0;
  }
  static bool sendAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool isBindingRequest(const uint8_t* data, ssize_t length) {
    return StunPacket::IsStun(data, static_cast<int32_t>(length)) && (data[0] << 8 | data[1]) == kBindingRequestType;
  }
  std::vector<uint8_t> successResponse(const uint8_t* request, const net::Endpoint& mapped) {
    StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, request + kTransactionIdOffset, nullptr, 0,
                        &crypto_);
    response.setXorMappedAddress(mapped);
    response.Authenticate(clientPassword_);
    std::vector<uint8_t> out(static_cast<size_t>(response.SerializedSize()));
    response.Serialize(out.data());
    ++answered_;
    return out;
  }

  static constexpr size_t kTransactionIdOffset = 8;
  static constexpr int kBindingRequestType = 0x0001;
  net::Endpoint janus_;
  const std::string clientPassword_;
  const bool tcp_;
  Crypto crypto_;
  int fd_ = -1;
  net::Endpoint local_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

struct OfferParts {
  std::string ufrag;
  std::string password;
  std::string fingerprint;
  std::string candidate;  // the whole "candidate:" value
};

// One audio m-line with BUNDLE, as our client offers it; the glue turns actpass into active.
std::string makeOffer(const OfferParts& parts, const std::string& hostAddress) {
  return "v=0\r\n"
         "o=- 4611731400430051336 2 IN IP4 " + hostAddress + "\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE 0\r\n"
         "a=msid-semantic: WMS\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
         "c=IN IP4 " + hostAddress + "\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:" + parts.ufrag + "\r\n"
         "a=ice-pwd:" + parts.password + "\r\n"
         "a=fingerprint:" + kFingerprintAlgorithm + " " + parts.fingerprint + "\r\n"
         "a=setup:actpass\r\n"
         "a=mid:0\r\n"
         "a=sendrecv\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:111 opus/48000/2\r\n"
         "a=candidate:" + parts.candidate + "\r\n"
         "a=end-of-candidates\r\n";
}

// Keeps only the candidates of one transport (and, for TCP, only those we can connect to).
std::string keepCandidates(const std::string& sdp, int32_t protocol) {
  std::stringstream lines(sdp);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("a=candidate:", 0) == 0) {
      const bool udp = line.find(" udp ") != std::string::npos;
      const bool passive = line.find("tcptype passive") != std::string::npos;
      if (protocol == kIceProtocolUdp ? !udp : (udp || !passive)) continue;
    }
    out += line + "\n";
  }
  return out;
}

struct JanusAnswer {
  int64_t handle = 0;
  std::string hostAddress;
  sdp::RemoteMediaInfo media;
};

JanusAnswer readAnswer(const json& reply, int32_t protocol) {
  JanusAnswer answer;
  answer.handle = reply.at("handle").get<int64_t>();
  answer.hostAddress = reply.at("host_address").get<std::string>();
  sdp::SessionDescription description(sdp::SessionDescription::kTypeAnswer);
  const std::string text = keepCandidates(reply.at("answer").get<std::string>(), protocol);
  if (!description.Deserialize(std::string_view(text)).ok()) return answer;
  answer.media = sdp::GetRemoteMediaInfo(description, true);
  // Janus writes its fingerprint at session level.
  if (answer.media.fingerprintValue.empty() && description.session) {
    for (const auto& attribute : description.session->attributes) {
      if (attribute->name != "fingerprint") continue;
      std::stringstream pieces(attribute->value);
      pieces >> answer.media.fingerprintAlgorithm >> answer.media.fingerprintValue;
    }
  }
  return answer;
}

class IceJanusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(DtlsTransport::Init());
    ASSERT_TRUE(SrtpSession::ClassInit());
    skipReason_ = new std::string;
    if (!janusInstalled()) {
      *skipReason_ = "janus is not installed (Debian package janus)";
    } else if (::geteuid() != 0) {
      *skipReason_ = "network namespaces need root";
    } else {
      glue_ = startGlue(skipReason_).release();
    }
  }
  static void TearDownTestSuite() {
    delete glue_;
    glue_ = nullptr;
    delete skipReason_;
    skipReason_ = nullptr;
  }
  void SetUp() override {
    if (glue_ == nullptr) GTEST_SKIP() << *skipReason_;
    glue_->reset();
    hostAddress_ = glue_->call("GET", "health").at("host_address").get<std::string>();
  }

  // A glue in namespace mode; null with `skip` filled when this machine cannot make namespaces.
  static std::unique_ptr<ReferenceServer> startGlue(std::string* skip) {
    try {
      return ReferenceServer::start(kGlue, {kNetnsOption});
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      if (what.find(kNoNetnsMarker) == std::string::npos) throw;
      *skip = what;
      return nullptr;
    }
  }

  static std::string localFingerprint() {
    std::string fingerprint;
    DtlsTransport::GetLocalFingerprint(fingerprint, kFingerprintAlgorithm);
    return fingerprint;
  }

  // Our candidate for the offer on the host end of the pair: the client's UDP port (or the relay's), or an
  // active TCP one.
  std::string localCandidate(const IceClient& client, const CheckAnsweringRelay* relay) const {
    if (client.protocol() == kIceProtocolUdp) {
      const uint16_t port = relay ? relay->port() : client.getLocalV4Addr().port;
      return "1 1 udp 2130706431 " + hostAddress_ + " " + std::to_string(port) + " typ host";
    }
    return "1 1 tcp 1518280447 " + hostAddress_ + " 9 typ host tcptype active";
  }

  // Offers, reads Janus's answer, runs `beforeIce` with it and points the client at Janus's candidate
  // (through the relay if given).
  JanusAnswer connect(IceClient& client, const std::string& fingerprint, CheckAnsweringRelay* relay,
                      const std::function<void(const JanusAnswer&)>& beforeIce = nullptr) {
    const OfferParts parts{client.getLocalUfrag(), client.getLocalPassword(), fingerprint,
                           localCandidate(client, relay)};
    const json reply =
        glue_->call("POST", "answer", {{"plugin", "echotest"}, {"offer", makeOffer(parts, hostAddress_)}});
    JanusAnswer answer = readAnswer(reply, client.protocol());
    if (answer.media.remoteAddress.empty() || answer.media.remotePort.empty()) {
      ADD_FAILURE() << "no usable candidate in Janus's answer:\n" << reply.dump();
      return answer;
    }
    if (beforeIce) beforeIce(answer);
    std::string ip = answer.media.remoteAddress;
    auto port = static_cast<uint16_t>(std::stoi(answer.media.remotePort));
    if (relay) {
      relay->start(ip, port);
      ip = hostAddress_;
      port = relay->port();
    }
    EXPECT_TRUE(client.SetRemoteIceInfo(answer.media.iceUfrag, answer.media.icePwd, ip, port).ok());
    return answer;
  }

  std::string janusLog() { return glue_->call("GET", "log").value("log", ""); }

  // Janus's view of the handle, once `done` holds for it (or the last view at the bound).
  json janusHandle(int64_t handle, const std::function<bool(const json&)>& done) {
    json last;
    const auto deadline = std::chrono::steady_clock::now() + kSafetyBound;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const json& entry : glue_->call("GET", "handles")) {
        if (entry.value("handle", int64_t{0}) == handle) last = entry;
      }
      if (!last.is_null() && done(last)) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    return last;
  }

  static bool iceUp(const json& handle) {
    const json state = handle.value("ice_state", json());
    return state == "connected" || state == "ready";
  }

  // Stops the client at scope exit, before what its callbacks reach goes away, also after a failed assertion.
  class StopOnExit {
   public:
    StopOnExit(LoopThread& loop, std::shared_ptr<IceClient> client) : loop_(loop), client_(std::move(client)) {}
    ~StopOnExit() {
      client_->Stop();
      EXPECT_TRUE(loop_.sync());
    }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

   private:
    LoopThread& loop_;
    std::shared_ptr<IceClient> client_;
  };

  static ReferenceServer* glue_;
  static std::string* skipReason_;
  std::string hostAddress_;
};

ReferenceServer* IceJanusTest::glue_ = nullptr;
std::string* IceJanusTest::skipReason_ = nullptr;

struct IceCase {
  const char* name;
  int32_t protocol;
  bool answerJanusChecks;  // through the relay; only then can Janus's side come up
};

class IceJanusLinkTest : public IceJanusTest, public ::testing::WithParamInterface<IceCase> {};

TEST_P(IceJanusLinkTest, CompletesAgainstJanusCandidate) {
  LoopThread loop;
  auto client = std::make_shared<IceClient>(loop.loop(), GetParam().protocol);
  Signal completed;
  client->SetCompletedCallback([&completed] { completed.set(); });
  ASSERT_TRUE(client->Start().ok());
  StopOnExit stopper(loop, client);
  std::unique_ptr<CheckAnsweringRelay> relay;
  if (GetParam().answerJanusChecks) {
    relay = std::make_unique<CheckAnsweringRelay>(hostAddress_, client->getLocalPassword(), GetParam().protocol);
    ASSERT_TRUE(relay->bound());
  }

  const JanusAnswer answer = connect(*client, localFingerprint(), relay.get());
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(answer.hostAddress, hostAddress_);
  EXPECT_FALSE(answer.media.iceUfrag.empty());
  EXPECT_FALSE(answer.media.icePwd.empty());
  EXPECT_NE(answer.media.remoteAddress, "127.0.0.1");
  EXPECT_TRUE(completed.wait()) << "ICE did not complete; janus log:\n" << janusLog();
  EXPECT_EQ(client->state(), IceClient::kIceCompleted);

  if (relay) {
    const json handle = janusHandle(answer.handle, iceUp);
    EXPECT_TRUE(iceUp(handle)) << handle.dump();
    EXPECT_EQ(handle.value("ice_mode", ""), "lite");
    EXPECT_GT(relay->answeredChecks(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, IceJanusLinkTest,
                         ::testing::Values(IceCase{"Udp", kIceProtocolUdp, false},
                                           IceCase{"Tcp", kIceProtocolTcp, false},
                                           IceCase{"UdpWithJanusChecksAnswered", kIceProtocolUdp, true},
                                           IceCase{"TcpWithJanusChecksAnswered", kIceProtocolTcp, true}),
                         [](const ::testing::TestParamInfo<IceCase>& info) { return info.param.name; });

struct DtlsCase {
  const char* name;
  bool tamperRemoteFingerprint;  // we expect a fingerprint Janus's certificate does not have
  bool connects;
};

class IceJanusDtlsTest : public IceJanusTest, public ::testing::WithParamInterface<DtlsCase> {};

TEST_P(IceJanusDtlsTest, HandshakeWithJanusAsServerChecksItsFingerprint) {
  LoopThread loop;
  Signal connected;
  Signal failed;
  auto client = std::make_shared<IceClient>(loop.loop(), kIceProtocolUdp);
  DtlsStream dtls(loop.loop());
  dtls.SetDtlsSrtp(true);
  dtls.SetConnectedCallback([&connected] { connected.set(); });
  dtls.SetFailedCallback([&failed] { failed.set(); });
  dtls.SetSendDataCallback([client](const uint8_t* data, int32_t length) { client->SendData(data, length); });
  client->SetDataCallback([&dtls](std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
    dtls.InputDtlsData(reinterpret_cast<const uint8_t*>(data.get()), static_cast<size_t>(length));
  });
  client->SetCompletedCallback([&dtls] { dtls.OnIceCompleted(); });
  ASSERT_TRUE(client->Start().ok());
  StopOnExit stopper(loop, client);
  // Janus starts its DTLS side only once its ICE side is up.
  CheckAnsweringRelay relay(hostAddress_, client->getLocalPassword(), kIceProtocolUdp);
  ASSERT_TRUE(relay.bound());

  const std::string ourFingerprint = localFingerprint();
  ASSERT_FALSE(ourFingerprint.empty());
  const bool tamper = GetParam().tamperRemoteFingerprint;
  const JanusAnswer answer = connect(*client, ourFingerprint, &relay, [&dtls, tamper](const JanusAnswer& got) {
    ASSERT_EQ(got.media.fingerprintAlgorithm, kFingerprintAlgorithm);
    ASSERT_FALSE(got.media.fingerprintValue.empty());
    std::string expected = got.media.fingerprintValue;
    if (tamper) expected.replace(0, 2, expected.compare(0, 2, "00") == 0 ? "11" : "00");
    // Janus answered setup:passive: it is the DTLS server.
    dtls.SetRemoteDtlsParameters("server", expected, got.media.fingerprintAlgorithm);
  });
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(dtls.localRole(), DtlsTransport::Role::CLIENT);
  if (GetParam().connects) {
    ASSERT_TRUE(connected.wait()) << "no DTLS handshake; janus log:\n" << janusLog();
    EXPECT_EQ(dtls.transportState(), DtlsTransport::DtlsState::CONNECTED);
    const json handle =
        janusHandle(answer.handle, [](const json& h) { return h.value("dtls_state", json()) == "connected"; });
    EXPECT_EQ(handle.value("dtls_state", json()), "connected") << handle.dump();
    // Janus took our certificate against the fingerprint we offered.
    EXPECT_NE(handle.value("remote_sdp", "").find(ourFingerprint), std::string::npos);
  } else {
    ASSERT_TRUE(failed.wait()) << "a certificate that does not match the answer was accepted";
    EXPECT_EQ(dtls.transportState(), DtlsTransport::DtlsState::FAILED);
  }
}

INSTANTIATE_TEST_SUITE_P(Fingerprints, IceJanusDtlsTest,
                         ::testing::Values(DtlsCase{"Matching", false, true}, DtlsCase{"Mismatched", true, false}),
                         [](const ::testing::TestParamInfo<DtlsCase>& info) { return info.param.name; });

// The namespace and the veth pair go away with the glue.
TEST_F(IceJanusTest, StoppingTheGlueRemovesItsNamespaceAndPair) {
  std::string skip;
  std::unique_ptr<ReferenceServer> own = startGlue(&skip);
  if (!own) GTEST_SKIP() << skip;
  const json netns = own->call("GET", "health").at("netns");
  const std::string name = netns.at("name").get<std::string>();
  const std::string hostVeth = netns.at("host_veth").get<std::string>();
  ASSERT_NE(runCommand("ip netns list").find(name), std::string::npos);
  ASSERT_NE(runCommand("ip -o link show " + hostVeth + " 2>/dev/null").find(hostVeth), std::string::npos);
  EXPECT_NE(netns.at("host_address").get<std::string>(), hostAddress_) << "two glues share a subnet";

  own.reset();
  EXPECT_EQ(runCommand("ip netns list").find(name), std::string::npos);
  EXPECT_EQ(runCommand("ip -o link show " + hostVeth + " 2>/dev/null").find(hostVeth), std::string::npos);
}

}  // namespace
}  // namespace mervo
