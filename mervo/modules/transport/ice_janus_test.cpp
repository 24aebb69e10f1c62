// End to end against Janus, which runs in a network namespace the glue makes:
// our IceClient and DtlsStream against an independent ICE-lite, DTLS-server peer.
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/modules/transport/ice_binding.h"
#include "mervo/modules/transport/ice_client.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/janus_relay_test_support.h"
#include "mervo/modules/transport/janus_test_support.h"

#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace mervo {
namespace {

using nlohmann::json;
using testsupport::ReferenceServer;
using testing_support::CheckAnsweringRelay;
using testing_support::janusSkipReason;
using testing_support::kFingerprintAlgorithm;
using testing_support::localFingerprint;
using testing_support::LoopThread;
using testing_support::readJanusAnswer;
using testing_support::startInNamespace;

constexpr const char* kGlue = "janus_media.py";
constexpr const char* kNetnsOption = "--netns";
// Against hangs only; nothing is measured.
constexpr auto kSafetyBound = std::chrono::seconds(20);
// With the bound above this allows at most about 400 polls before giving up.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Returns what the command wrote to standard output. A pipe that cannot be opened gives an empty
// string, just like a command that prints nothing.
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
    // Setting a promise twice throws, so a callback that fires again must not reach it a second
    // time.
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  // False means that the bound ran out. The future is not consumed, so waiting again is allowed.
  bool wait() { return future_.wait_for(kSafetyBound) == std::future_status::ready; }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
  // Members are initialised in the order of declaration, so the promise has to stay above this
  // line.
  std::future<void> future_ = promise_.get_future();
};

// What the offer takes from our side: the credentials Janus uses in its checks towards us, the
// certificate fingerprint and the address it should send to.
struct OfferParts {
  std::string ufrag;
  std::string password;
  std::string fingerprint;
  std::string candidate;  // the whole "candidate:" value
};

// One audio m-line with BUNDLE, as our client offers it; the glue turns actpass into active.
std::string makeOffer(const OfferParts& parts, const std::string& hostAddress) {
  // Port 9 in the m-line and the rtcp line is the customary placeholder in an ICE offer; the
  // address to reach us at is the one in the candidate line.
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

struct JanusAnswer {
  int64_t handle = 0;
  std::string hostAddress;
  sdp::RemoteMediaInfo media;
};

// A missing key in the reply throws and fails the test. An answer that cannot be read leaves the
// media as constructed, and connect checks the address and port before it uses them.
JanusAnswer readAnswer(const json& reply, int32_t protocol) {
  JanusAnswer answer;
  answer.handle = reply.at("handle").get<int64_t>();
  answer.hostAddress = reply.at("host_address").get<std::string>();
  sdp::SessionDescription description(sdp::SessionDescription::kTypeAnswer);
  if (auto media = readJanusAnswer(reply.at("answer").get<std::string>(), protocol, description)) {
    answer.media = std::move(*media);
  }
  return answer;
}

// One glue process serves the tests of a suite and is reset before each of them. The derived
// parameterised suites share these statics, yet each runs the suite set-up and tear-down for
// itself, so the pointers go from null to filled and back once per suite.
class IceJanusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(DtlsTransport::Init());
    ASSERT_TRUE(SrtpSession::ClassInit());
    skipReason_ = new std::string(janusSkipReason());
    // A reason found beforehand keeps the glue from being started; otherwise starting it may fill
    // in the same string. In both cases the glue stays null, and SetUp skips each test with that
    // text.
    if (skipReason_->empty()) glue_ = startGlue(skipReason_).release();
  }
  static void TearDownTestSuite() {
    delete glue_;
    glue_ = nullptr;
    delete skipReason_;
    skipReason_ = nullptr;
  }
  void SetUp() override {
    // The skip returns from here, so the calls below never see a null glue.
    if (glue_ == nullptr) GTEST_SKIP() << *skipReason_;
    glue_->reset();
    hostAddress_ = glue_->call("GET", "health").at("host_address").get<std::string>();
  }

  // A glue in namespace mode; null with `skip` filled when this machine cannot make namespaces.
  static std::unique_ptr<ReferenceServer> startGlue(std::string* skip) {
    return startInNamespace(kGlue, {kNetnsOption}, skip);
  }

  // Our candidate for the offer on the host end of the pair: the client's UDP port (or the relay's), or an
  // active TCP one.
  std::string localCandidate(const IceClient& client, const CheckAnsweringRelay* relay) const {
    if (client.protocol() == kIceProtocolUdp) {
      // With a relay, Janus has to send its checks to the relay, so the offer names the relay's
      // port in place of the client's.
      const uint16_t port = relay ? relay->port() : client.getLocalV4Addr().port;
      return "1 1 udp 2130706431 " + hostAddress_ + " " + std::to_string(port) + " typ host";
    }
    // An active TCP candidate opens connections and accepts none, so its port is again the
    // placeholder 9.
    return "1 1 tcp 1518280447 " + hostAddress_ + " 9 typ host tcptype active";
  }

  // Offers, reads Janus's answer, runs `beforeIce` with it and points the client at Janus's candidate
  // (through the relay if given).
  JanusAnswer connect(IceClient& client, const std::string& fingerprint, CheckAnsweringRelay* relay,
                      const std::function<void(const JanusAnswer&)>& beforeIce = nullptr) {
    // The order matters: the offer needs our credentials and candidate, the remote credentials
    // come only with the answer, and beforeIce has to finish before the client learns the remote
    // side, because ICE may complete at once from then on.
    const OfferParts parts{client.getLocalUfrag(), client.getLocalPassword(), fingerprint,
                           localCandidate(client, relay)};
    const json reply =
        glue_->call("POST", "answer", {{"plugin", "echotest"}, {"offer", makeOffer(parts, hostAddress_)}});
    JanusAnswer answer = readAnswer(reply, client.protocol());
    if (answer.media.remoteAddress.empty() || answer.media.remotePort.empty()) {
      // A fatal assertion cannot be used in a function that returns a value. The failure is
      // recorded here, and the callers stop by asking HasFailure.
      ADD_FAILURE() << "no usable candidate in Janus's answer:\n" << reply.dump();
      return answer;
    }
    if (beforeIce) beforeIce(answer);
    std::string ip = answer.media.remoteAddress;
    auto port = static_cast<uint16_t>(std::stoi(answer.media.remotePort));
    // The relay is given Janus's real address, and the client is sent to the relay's port on the
    // host end instead. The relay starts first so that it is in place for the client's first
    // check.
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
    // Stays null until the handle is first listed, so `done` is only asked about a real entry.
    // Later polls overwrite it, and a poll that lacks the handle keeps the view before.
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
    // The default is a JSON null and not an empty string, because converting a null state to a
    // string would throw. A null simply equals neither name.
    const json state = handle.value("ice_state", json());
    return state == "connected" || state == "ready";
  }

  // Stops the client at scope exit, before what its callbacks reach goes away, also after a failed assertion.
  class StopOnExit {
   public:
    // Locals are destroyed in reverse order, so declare this after the loop, the signals and the
    // streams that the client's callbacks refer to; then the stop comes before they are gone.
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
  // Becomes the last part of the test's name, so it must be unique in its suite and made of
  // letters and digits.
  const char* name;
  int32_t protocol;
  bool answerJanusChecks;  // through the relay; only then can Janus's side come up
};

class IceJanusLinkTest : public IceJanusTest, public ::testing::WithParamInterface<IceCase> {};

TEST_P(IceJanusLinkTest, CompletesAgainstJanusCandidate) {
  LoopThread loop;
  auto client = std::make_shared<IceClient>(loop.loop(), GetParam().protocol);
  Signal completed;
  // Set before the start, so a completion cannot slip past unseen.
  client->SetCompletedCallback([&completed] { completed.set(); });
  ASSERT_TRUE(client->Start().ok());
  StopOnExit stopper(loop, client);
  std::unique_ptr<CheckAnsweringRelay> relay;
  if (GetParam().answerJanusChecks) {
    // Gets our password because a response to a check carries an integrity code keyed with the
    // password of the side that was checked, which here is ours.
    relay = std::make_unique<CheckAnsweringRelay>(hostAddress_, client->getLocalPassword(), GetParam().protocol);
    ASSERT_TRUE(relay->bound());
  }

  const JanusAnswer answer = connect(*client, localFingerprint(), relay.get());
  // Without a usable answer the wait below would only run into its bound.
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(answer.hostAddress, hostAddress_);
  EXPECT_FALSE(answer.media.iceUfrag.empty());
  EXPECT_FALSE(answer.media.icePwd.empty());
  // Each network namespace has a loopback of its own, so a candidate there could not be reached
  // from the host.
  EXPECT_NE(answer.media.remoteAddress, "127.0.0.1");
  EXPECT_TRUE(completed.wait()) << "ICE did not complete; janus log:\n" << janusLog();
  EXPECT_EQ(client->state(), IceClient::kIceCompleted);

  if (relay) {
    // Completion on our side says nothing about Janus's, so its own view is polled. The state is
    // tested again afterwards because the poll also returns when the bound runs out.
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

// The two cases are opposites: the true fingerprint must connect, and one altered pair of digits
// must make the handshake fail.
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
  // The two objects are wired in a ring: DTLS output leaves through the client, received data goes
  // into DTLS, and completed ICE is passed on to it. The stream holds the client by shared pointer
  // while the client's callbacks only refer to this local, so the client must be stopped before
  // the stream goes.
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
  // An empty fingerprint would make the offer useless and the search in Janus's view below match
  // trivially.
  ASSERT_FALSE(ourFingerprint.empty());
  const bool tamper = GetParam().tamperRemoteFingerprint;
  const JanusAnswer answer = connect(*client, ourFingerprint, &relay, [&dtls, tamper](const JanusAnswer& got) {
    // A fatal assertion leaves only this lambda, not the test; the HasFailure check after connect
    // ends the test itself.
    ASSERT_EQ(got.media.fingerprintAlgorithm, kFingerprintAlgorithm);
    ASSERT_FALSE(got.media.fingerprintValue.empty());
    std::string expected = got.media.fingerprintValue;
    // The first pair of digits changes whatever it was: a value starting with AB then starts with
    // 00, and one starting with 00 starts with 11. Length and format stay as they were, so only
    // the comparison with the certificate can fail.
    if (tamper) expected.replace(0, 2, expected.compare(0, 2, "00") == 0 ? "11" : "00");
    // Janus answered setup:passive: it is the DTLS server.
    dtls.SetRemoteDtlsParameters("server", expected, got.media.fingerprintAlgorithm);
  });
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Follows from the remote side being set as the server.
  EXPECT_EQ(dtls.localRole(), DtlsTransport::Role::CLIENT);
  if (GetParam().connects) {
    ASSERT_TRUE(connected.wait()) << "no DTLS handshake; janus log:\n" << janusLog();
    EXPECT_EQ(dtls.transportState(), DtlsTransport::DtlsState::CONNECTED);
    // Janus may reach its connected state a little after us, so it is polled and not read once.
    const json handle =
        janusHandle(answer.handle, [](const json& h) { return h.value("dtls_state", json()) == "connected"; });
    EXPECT_EQ(handle.value("dtls_state", json()), "connected") << handle.dump();
    // Janus took our certificate against the fingerprint we offered.
    EXPECT_NE(handle.value("remote_sdp", "").find(ourFingerprint), std::string::npos);
  } else {
    // Waits for the failure to be reported, so a handshake that merely hangs does not pass.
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
  // A second glue beside the suite's own, so that stopping it does not disturb the other tests.
  // With both running, their host addresses must also differ.
  std::unique_ptr<ReferenceServer> own = startGlue(&skip);
  if (!own) GTEST_SKIP() << skip;
  const json netns = own->call("GET", "health").at("netns");
  const std::string name = netns.at("name").get<std::string>();
  const std::string hostVeth = netns.at("host_veth").get<std::string>();
  // Finding both names first shows that the commands work here; otherwise their absence after the
  // stop would prove nothing.
  ASSERT_NE(runCommand("ip netns list").find(name), std::string::npos);
  ASSERT_NE(runCommand("ip -o link show " + hostVeth + " 2>/dev/null").find(hostVeth), std::string::npos);
  EXPECT_NE(netns.at("host_address").get<std::string>(), hostAddress_) << "two glues share a subnet";

  // Destroying the server object stops the glue. The checks follow at once without polling, so the
  // clean-up has to be finished when this returns.
  own.reset();
  EXPECT_EQ(runCommand("ip netns list").find(name), std::string::npos);
  EXPECT_EQ(runCommand("ip -o link show " + hostVeth + " 2>/dev/null").find(hostVeth), std::string::npos);
}

}  // namespace
}  // namespace mervo
