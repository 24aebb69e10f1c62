// End to end against an independent media server: the SDK's offer goes out as
// "publish" over the signalling client to the reference RTC service, whose
// media server is Janus (echotest) in a network namespace of its own; the
// answer is read by the SDK, ICE runs over the mixed transport, DTLS over the
// DTLS stream, and Opus RTP protected with SRTP comes back from the echo.
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/modules/transport/ice_binding.h"
#include "mervo/modules/transport/janus_relay_test_support.h"
#include "mervo/modules/transport/janus_test_support.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/packet_capture.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opus.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo::media_test {
namespace {

using nlohmann::json;
using testsupport::PacketCapture;
using testsupport::ReferenceServer;
using testing_support::kFingerprintAlgorithm;
using testing_support::localFingerprint;
using Bytes = std::vector<uint8_t>;

constexpr const char* kService = "rtc_signalling_service.py";
constexpr const char* kUser = "alice";
constexpr const char* kRoom = "media-room";
constexpr const char* kRemoteRole = "server";
// The signalling URL and the login's user data carry it, as an app's would.
constexpr const char* kBearerToken = "eyJhbGciOiJIUzI1NiJ9.bWVkaWEtdGVzdA.c2lnbmVk";

constexpr int kPackets = 500;
constexpr int kOpusPayloadType = 111;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = 960;  // 20 ms
constexpr int kMaxOpusBytes = 1275;
constexpr uint32_t kSsrc = 0x1a2b3c4d;
constexpr size_t kRtpHeaderSize = 12;
// Bytes of a payload's beginning that tell a clear payload on the wire from a protected one.
constexpr size_t kComparedBytes = 16;
constexpr uint8_t kRtpVersion2 = 0x80;
constexpr uint8_t kMarkerBit = 0x80;
// First bytes that announce DTLS (20..63) and RTP/RTCP (128..191).
constexpr uint8_t kDtlsFirst = 20;
constexpr uint8_t kDtlsLast = 63;
constexpr uint8_t kRtpFirst = 128;
constexpr uint8_t kRtpLast = 191;
// RTCP packet types 200..207 sit where RTP has marker and payload type.
constexpr uint8_t kRtcpTypeFirst = 200;
constexpr uint8_t kRtcpTypeLast = 207;

// Against hangs only; nothing is measured.
constexpr auto kSafetyBound = std::chrono::seconds(20);
constexpr auto kWaitPause = std::chrono::milliseconds(5);
// Packets sent ahead of the echo, so no queue on the way overflows.
constexpr size_t kWindow = 16;

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyBound;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kWaitPause);
  return done();
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// 20 ms Opus frames of a tone whose pitch changes with every packet, so no two payloads are alike.
std::vector<Bytes> opusPayloads(int count) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
  std::vector<Bytes> payloads;
  if (encoder == nullptr || error != OPUS_OK) return payloads;
  std::vector<opus_int16> pcm(static_cast<size_t>(kFrameSamples * kChannels));
  static constexpr double kBaseHz = 220.0;
  static constexpr double kStepHz = 3.0;
  static constexpr double kAmplitude = 8000.0;
  for (int frame = 0; frame < count; ++frame) {
    const double hz = kBaseHz + kStepHz * frame;
    for (int i = 0; i < kFrameSamples; ++i) {
      const double t = static_cast<double>(frame * kFrameSamples + i) / kSampleRate;
      const auto sample = static_cast<opus_int16>(kAmplitude * std::sin(2.0 * M_PI * hz * t));
      pcm[static_cast<size_t>(i * kChannels)] = sample;
      pcm[static_cast<size_t>(i * kChannels + 1)] = sample;
    }
    Bytes out(kMaxOpusBytes);
    const opus_int32 n = opus_encode(encoder, pcm.data(), kFrameSamples, out.data(), kMaxOpusBytes);
    if (n <= 0) break;
    out.resize(static_cast<size_t>(n));
    payloads.push_back(std::move(out));
  }
  opus_encoder_destroy(encoder);
  return payloads;
}

Bytes rtpPacket(uint16_t sequence, uint32_t timestamp, const Bytes& payload, bool marker) {
  Bytes packet = {kRtpVersion2,
                  static_cast<uint8_t>((marker ? kMarkerBit : 0) | kOpusPayloadType),
                  static_cast<uint8_t>(sequence >> 8),
                  static_cast<uint8_t>(sequence),
                  static_cast<uint8_t>(timestamp >> 24),
                  static_cast<uint8_t>(timestamp >> 16),
                  static_cast<uint8_t>(timestamp >> 8),
                  static_cast<uint8_t>(timestamp),
                  static_cast<uint8_t>(kSsrc >> 24),
                  static_cast<uint8_t>(kSsrc >> 16),
                  static_cast<uint8_t>(kSsrc >> 8),
                  static_cast<uint8_t>(kSsrc)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// The payload after the fixed header, CSRCs and a header extension.
Bytes rtpPayload(const uint8_t* data, size_t length) {
  if (length < kRtpHeaderSize) return {};
  size_t offset = kRtpHeaderSize + 4u * (data[0] & 0x0F);
  if ((data[0] & 0x10) != 0 && length >= offset + 4) offset += 4 + 4u * (data[offset + 2] << 8 | data[offset + 3]);
  size_t end = length;
  if ((data[0] & 0x20) != 0 && length > 0) end -= data[length - 1];
  return offset <= end ? Bytes(data + offset, data + end) : Bytes();
}

// One signalling client on its own loop, logged in to the service's room.
class Signalling {
 public:
  explicit Signalling(int port) {
    JsonRpcClientOptions options;
    options.urls = {"ws://127.0.0.1:" + std::to_string(port) + "/crovik?token=" + kBearerToken};
    options.loop = runner_.loop();
    rpc_ = std::make_shared<JsonRpcClient>(options);
    rpc_->setIdPrefix(kUser);  // the service wants ids prefixed with the login's user id
    rpc_->connectedCallback = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = true;
    };
  }
  // The client and its link belong to the loop: they go there.
  ~Signalling() {
    runner_.run([this] {
      rpc_->stop();
      rpc_.reset();
    });
  }
  Signalling(const Signalling&) = delete;
  Signalling& operator=(const Signalling&) = delete;

  bool open() {
    if (!rpc_->start().ok()) return false;
    return waitFor([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return connected_;
    });
  }

  // The result of the request, or null with the error (or "no answer") in *error.
  json request(const char* method, const json& params, std::string* error) {
    auto answer = std::make_shared<std::pair<bool, json>>();  // done, result or error
    auto done = std::make_shared<std::mutex>();
    JsonRpcClient::RpcResponseCallbacks callbacks;
    callbacks.successCallback = [this, answer](const json* result) {
      std::lock_guard<std::mutex> lock(mutex_);
      *answer = {true, json{{"result", result ? *result : json()}}};
    };
    callbacks.errorCallback = [this, answer](const json* failure) {
      std::lock_guard<std::mutex> lock(mutex_);
      *answer = {true, json{{"error", failure ? *failure : json()}}};
    };
    if (!rpc_->call(method, std::move(callbacks), &params, false).ok()) {
      *error = "call refused";
      return nullptr;
    }
    const bool answered = waitFor([this, answer] {
      std::lock_guard<std::mutex> lock(mutex_);
      return answer->first;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answered) {
      *error = std::string(method) + " got no answer";
      return nullptr;
    }
    if (answer->second.contains("error")) {
      *error = answer->second["error"].dump();
      return nullptr;
    }
    return answer->second["result"];
  }

 private:
  net::loop_test::LoopRunner runner_;
  std::shared_ptr<JsonRpcClient> rpc_;
  std::mutex mutex_;
  bool connected_ = false;
};

crovik::LoginParams loginParams() {
  crovik::LoginParams p;
  p.userId = kUser;
  p.userType = 1;
  p.roomId = kRoom;
  p.appId = "app-1";
  p.permission = {true, true, true, true, false};
  p.userAgent = {"native", "2.0.1", "Linux", "6.1", "wifi", "isp", "loc", true, true, "dtls"};
  p.protocol = "1.0";
  p.userData = json{{"authorization", std::string("Bearer ") + kBearerToken}}.dump();
  return p;
}

// A microphone stream's offer as a publisher builds it: opus only, our ICE
// credentials, our certificate's fingerprint, one host candidate.
std::string buildOffer(const std::string& ufrag, const std::string& password, const std::string& fingerprint,
                       const sdp::CandidateAddress& candidate) {
  sdp::OfferParams params;
  params.audio = true;
  params.direction = "sendonly";
  sdp::MediaParams& audio = params.audioParams;
  audio.ssrc = std::to_string(kSsrc);
  audio.cname = "corandel-media-test";
  audio.codecs = {{std::to_string(kOpusPayloadType), "opus", std::to_string(kChannels), std::to_string(kSampleRate),
                   "minptime=10;useinbandfec=1"}};
  audio.iceUfrag = ufrag;
  audio.icePwd = password;
  audio.fingerprintAlgorithm = kFingerprintAlgorithm;
  audio.fingerprintValue = fingerprint;
  audio.candidates = {candidate};
  std::string text;
  sdp::CreateOfferDescription(params)->Serialize(&text);
  return text;
}

// What the echo brought back, filled on the ICE loop.
struct Echo {
  std::mutex mutex;
  std::vector<Bytes> payloads;
  int rtcp = 0;
  int undecryptable = 0;

  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return payloads.size();
  }
};

// One stream's transport as its owner runs it: mixed ICE, DTLS stream, SRTP.
class MediaStream {
 public:
  MediaStream(const net::loop_test::LoopRunner& loop, MediaTransportMode mode)
      : loop_(loop), ice_(std::make_shared<IceMixedTransportClient>(loop.loop(), mode)), dtls_(loop.loop()) {
    dtls_.SetDtlsSrtp(true);
    dtls_.SetConnectedCallback([this] { set(connected_); });
    dtls_.SetFailedCallback([this] { set(failed_); });
    dtls_.SetSendDataCallback([this](const uint8_t* data, int32_t length) { ice_->SendData(data, length); });
  }
  // Nothing queued on the loop may reach this object once it is gone.
  ~MediaStream() {
    ice_->stop();
    loop_.run([] {});
  }
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;

  bool start() {
    if (!ice_->start().ok()) return false;
    ice_->SetCompletedCallback([this] { dtls_.OnIceCompleted(); });
    ice_->SetDataCallback([this](std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
      onData(reinterpret_cast<uint8_t*>(data.get()), static_cast<size_t>(length));
    });
    return true;
  }
  std::shared_ptr<IceClient> offerClient() const { return ice_->iceClient(); }
  IceMixedTransportClient& ice() { return *ice_; }
  DtlsStream& dtls() { return dtls_; }
  Echo& echo() { return echo_; }
  bool connected() { return get(connected_); }
  bool failed() { return get(failed_); }

  bool sendRtp(const Bytes& packet) {
    const uint8_t* data = packet.data();
    size_t length = packet.size();
    if (!dtls_.EncryptRtp(data, length)) return false;
    return ice_->SendData(data, static_cast<int32_t>(length)).ok();
  }

 private:
  void onData(uint8_t* data, size_t length) {
    if (length == 0) return;
    if (data[0] >= kDtlsFirst && data[0] <= kDtlsLast) {
      dtls_.InputDtlsData(data, length);
      return;
    }
    if (data[0] < kRtpFirst || data[0] > kRtpLast || length < kRtpHeaderSize) return;
    std::lock_guard<std::mutex> lock(echo_.mutex);
    if (data[1] >= kRtcpTypeFirst && data[1] <= kRtcpTypeLast) {
      ++echo_.rtcp;
      return;
    }
    if (!dtls_.DecryptRtp(data, length)) {
      ++echo_.undecryptable;
      return;
    }
    echo_.payloads.push_back(rtpPayload(data, length));
  }
  void set(bool& flag) {
    std::lock_guard<std::mutex> lock(flagMutex_);
    flag = true;
  }
  bool get(const bool& flag) {
    std::lock_guard<std::mutex> lock(flagMutex_);
    return flag;
  }

  const net::loop_test::LoopRunner& loop_;
  std::shared_ptr<IceMixedTransportClient> ice_;
  DtlsStream dtls_;
  Echo echo_;
  std::mutex flagMutex_;
  bool connected_ = false;
  bool failed_ = false;
};

struct MediaCase {
  const char* name;
  MediaTransportMode mode;
  bool capture;  // tshark on the veth while the media flows
};

// The reference RTC service with Janus behind it, one per test suite.
class JanusServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(DtlsTransport::Init());
    ASSERT_TRUE(SrtpSession::ClassInit());
    skipReason_ = new std::string(testing_support::janusSkipReason());
    if (skipReason_->empty()) {
      service_ = testing_support::startInNamespace(kService, {"--janus", "--janus-netns"}, skipReason_).release();
    }
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete skipReason_;
    skipReason_ = nullptr;
  }
  void SetUp() override {
    if (service_ == nullptr) GTEST_SKIP() << *skipReason_;
    service_->reset();
    media_ = service_->call("GET", "media/health");
    hostAddress_ = media_.at("host_address").get<std::string>();
  }

  std::string janusLog() { return service_->call("GET", "media/log").value("log", ""); }

  // The whole log of the test, signalling bodies and media alike, holds none
  // of the secrets, and the offers and answers went through it masked.
  void expectSecretsKeptOutOfTheLog(const std::vector<std::string>& secrets) {
    EXPECT_GT(log_.count("========send request========"), 0u);
    EXPECT_GT(log_.count("a=ice-pwd:***"), 0u) << "the offers and answers were not logged masked";
    for (const std::string& secret : secrets) {
      ASSERT_FALSE(secret.empty());
      const auto lines = log_.matching(secret);
      EXPECT_TRUE(lines.empty()) << secret << " reached the log:\n" << (lines.empty() ? "" : lines.front());
    }
  }

  // A logged-in signalling link and a publish of `offer`; the reply's result or null.
  json publish(Signalling& signalling, const std::string& streamId, const std::string& offer, std::string* error) {
    if (!signalling.open()) {
      *error = "no signalling link";
      return nullptr;
    }
    if (signalling.request("login", json(loginParams()), error).is_null()) return nullptr;
    crovik::PublishRequest request;
    request.streamId = streamId;
    request.type = StreamType::kForward;
    request.hasMediaInfo = true;
    request.hasAudio = true;
    request.audioSource = AudioSourceType::kMic;
    request.sdp = offer;
    return signalling.request("publish", json(request), error);
  }

  static ReferenceServer* service_;
  static std::string* skipReason_;
  // Every line of the test at the level the SDK runs at after its logger's initialisation.
  net::loop_test::LogCapture log_{kLogInfo};
  json media_;
  std::string hostAddress_;
};

ReferenceServer* JanusServiceTest::service_ = nullptr;
std::string* JanusServiceTest::skipReason_ = nullptr;

class EncryptedMediaTest : public JanusServiceTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(EncryptedMediaTest, OpusEchoesBackThroughSrtpOverIceAndDtls) {
  const int32_t protocol = GetParam().mode == tcp_only ? kIceProtocolTcp : kIceProtocolUdp;
  std::unique_ptr<PacketCapture> capture;
  if (GetParam().capture) {
    std::string why;
    const json netns = media_.at("netns");
    capture = PacketCapture::start(netns.at("host_veth").get<std::string>(),
                                   "udp and host " + netns.at("janus_address").get<std::string>(), &why);
    if (!capture) GTEST_SKIP() << why;
  }
  const std::vector<Bytes> payloads = opusPayloads(kPackets);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kPackets)) << "libopus made no frames";

  net::loop_test::LoopRunner iceLoop;
  auto stream = std::make_unique<MediaStream>(iceLoop, GetParam().mode);
  ASSERT_TRUE(stream->start());
  const std::shared_ptr<IceClient> offerClient = stream->offerClient();
  testing_support::CheckAnsweringRelay relay(hostAddress_, offerClient->getLocalPassword(), protocol);
  ASSERT_TRUE(relay.bound());

  // Offer: the SDK's builder with our ICE credentials and certificate; Janus
  // reaches us at the relay on the host end of the veth pair.
  const std::string fingerprint = localFingerprint();
  ASSERT_FALSE(fingerprint.empty());
  const std::string offer = buildOffer(offerClient->getLocalUfrag(), offerClient->getLocalPassword(), fingerprint,
                                       {hostAddress_, std::to_string(relay.port())});

  // "publish" over the signalling client; the answer is Janus's.
  Signalling signalling(service_->port());
  std::string error;
  const std::string streamId = crovik::createUniqueId();
  crovik::PublishResponse published;
  ASSERT_TRUE(crovik::tryFromJson(publish(signalling, streamId, offer, &error), published)) << error;
  EXPECT_EQ(published.streamId, streamId);
  const json answers = service_->call("GET", "media/answers");
  ASSERT_EQ(answers.size(), 1u) << answers.dump();
  EXPECT_EQ(answers[0].value("offer", ""), offer) << "the service must hand Janus the offer the client sent";

  // The answer as the SDK reads it.
  sdp::SessionDescription answer(sdp::SessionDescription::kTypeAnswer);
  const std::optional<sdp::RemoteMediaInfo> read = testing_support::readJanusAnswer(published.sdp, protocol, answer);
  ASSERT_TRUE(read) << published.sdp;
  const sdp::RemoteMediaInfo& remote = *read;
  EXPECT_EQ(remote.fingerprintAlgorithm, kFingerprintAlgorithm) << published.sdp;
  ASSERT_FALSE(remote.fingerprintValue.empty()) << published.sdp;
  EXPECT_NE(remote.fingerprintValue, fingerprint);
  ASSERT_FALSE(remote.iceUfrag.empty()) << published.sdp;
  ASSERT_FALSE(remote.remoteAddress.empty()) << published.sdp;
  ASSERT_FALSE(remote.remotePort.empty()) << published.sdp;
  EXPECT_EQ(remote.audioCodec.name, "opus");
  EXPECT_EQ(remote.audioCodec.payloadType, std::to_string(kOpusPayloadType));
  const bool candidateFlag = answer.SelectCandidate();
  EXPECT_TRUE(candidateFlag) << "an IPv4 host with a Janus candidate of the protocol in use";

  // ICE through the relay, DTLS with Janus as the server.
  stream->dtls().SetRemoteDtlsParameters(kRemoteRole, remote.fingerprintValue, remote.fingerprintAlgorithm);
  relay.start(remote.remoteAddress, static_cast<uint16_t>(std::stoi(remote.remotePort)));
  ASSERT_TRUE(stream->ice().SetRemoteIceInfo(remote.iceUfrag, remote.icePwd, hostAddress_, relay.port(),
                                             static_cast<uint8_t>(candidateFlag)).ok());
  ASSERT_TRUE(waitFor([&] { return stream->connected() || stream->failed(); }))
      << "no DTLS handshake; ICE state " << stream->ice().getState() << "; janus log:\n" << janusLog();
  ASSERT_TRUE(stream->connected()) << "DTLS failed against Janus";
  EXPECT_EQ(stream->dtls().localRole(), DtlsTransport::Role::CLIENT);
  EXPECT_GT(relay.answeredChecks(), 0);

  uint16_t sequence = 0x4a10;
  uint32_t timestamp = 0x10000;
  for (int i = 0; i < kPackets; ++i) {
    waitFor([&] { return stream->echo().count() + kWindow >= static_cast<size_t>(i); });
    ASSERT_TRUE(stream->sendRtp(rtpPacket(sequence++, timestamp, payloads[static_cast<size_t>(i)], i == 0)))
        << "packet " << i;
    timestamp += kFrameSamples;
  }
  waitFor([&] { return stream->echo().count() >= static_cast<size_t>(kPackets); });

  std::map<std::string, int> sent;
  for (int i = 0; i < kPackets; ++i) sent[hex(payloads[static_cast<size_t>(i)])] = i;
  {
    Echo& echo = stream->echo();
    std::lock_guard<std::mutex> lock(echo.mutex);
    EXPECT_EQ(echo.undecryptable, 0);
    std::set<int> back;
    for (const Bytes& payload : echo.payloads) {
      const auto it = sent.find(hex(payload));
      EXPECT_NE(it, sent.end()) << "an echoed payload we never sent: " << hex(payload).substr(0, 32);
      if (it != sent.end()) back.insert(it->second);
    }
    EXPECT_EQ(back.size(), static_cast<size_t>(kPackets)) << "of " << echo.payloads.size() << " echoed packets";
  }

  if (capture) {
    const std::string asRtp = "udp.port==" + remote.remotePort + ",rtp";
    const std::string opus = "rtp.p_type == " + std::to_string(kOpusPayloadType);
    const std::vector<std::string> protectedRead = {"-d", asRtp, "-Y", "srtp.enc_payload && " + opus, "-T", "fields",
                                                    "-e", "srtp.enc_payload"};
    // The capture file trails the wire a little; both directions should be in it before it ends.
    waitFor([&] { return capture->read(protectedRead).size() >= static_cast<size_t>(2 * kPackets); });
    capture->stop();
    EXPECT_FALSE(capture->read({"-Y", "stun"}).empty()) << "no STUN on the wire";
    EXPECT_FALSE(capture->read({"-Y", "dtls"}).empty()) << "no DTLS on the wire";
    // Read the media port as RTP: tshark ties it to the DTLS-SRTP handshake it
    // saw, so protected packets show an encrypted payload and clear ones a plain one.
    const std::vector<std::string> encrypted = capture->read(protectedRead);
    EXPECT_GE(encrypted.size(), static_cast<size_t>(2 * kPackets)) << "the media did not cross the veth as SRTP";
    EXPECT_TRUE(capture->read({"-d", asRtp, "-Y", "rtp.payload"}).empty()) << "clear RTP on the wire";
    // tshark keeps the tail it takes for the auth tag apart, so compare beginnings.
    std::set<std::string> clearStarts;
    for (const auto& [payload, index] : sent) clearStarts.insert(payload.substr(0, 2 * kComparedBytes));
    int clear = 0;
    for (std::string line : encrypted) {
      std::erase(line, ':');
      clear += static_cast<int>(clearStarts.count(line.substr(0, 2 * kComparedBytes)));
    }
    EXPECT_EQ(clear, 0) << "clear Opus payloads on the wire";
  }
  expectSecretsKeptOutOfTheLog(
      {offerClient->getLocalPassword(), remote.icePwd, fingerprint, remote.fingerprintValue, kBearerToken});
}

INSTANTIATE_TEST_SUITE_P(Transports, EncryptedMediaTest,
                         ::testing::Values(MediaCase{"Udp", udp_only, false}, MediaCase{"IceTcp", tcp_only, false},
                                           MediaCase{"UdpOnTheWire", udp_only, true}),
                         [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

// "subscribe" is answered by Janus as "publish" is, with the fingerprint at session level.
TEST_F(JanusServiceTest, SubscribeIsAnsweredByJanusForItsOwnOffer) {
  Signalling signalling(service_->port());
  std::string error;
  const std::string streamId = crovik::createUniqueId();
  const std::string candidatePort = "9";
  const json published = publish(
      signalling, streamId,
      buildOffer("pubUfrag", "pubPasswordPubPassword", localFingerprint(), {hostAddress_, candidatePort}), &error);
  ASSERT_FALSE(published.is_null()) << error;
  sdp::SessionDescription publishAnswer(sdp::SessionDescription::kTypeAnswer);
  ASSERT_TRUE(publishAnswer.Deserialize(std::string_view(published.value("sdp", ""))).ok()) << published.dump();
  const std::string publishAnswerPwd = sdp::GetRemoteMediaInfo(publishAnswer, true).icePwd;

  crovik::SubscribeRequest subscribe;
  subscribe.userId = kUser;
  subscribe.subscriptionId = crovik::createUniqueId();
  subscribe.hasAudio = true;
  subscribe.audioStreamId = streamId;
  subscribe.sdp = buildOffer("subUfrag", "subPasswordSubPassword", localFingerprint(), {hostAddress_, candidatePort});
  crovik::SubscribeResponse subscribed;
  ASSERT_TRUE(crovik::tryFromJson(signalling.request("subscribe", json(subscribe), &error), subscribed)) << error;
  EXPECT_EQ(subscribed.subscriptionId, subscribe.subscriptionId);

  sdp::SessionDescription answer(sdp::SessionDescription::kTypeAnswer);
  ASSERT_TRUE(answer.Deserialize(std::string_view(subscribed.sdp)).ok()) << subscribed.sdp;
  const sdp::RemoteMediaInfo remote = sdp::GetRemoteMediaInfo(answer, true);
  EXPECT_EQ(remote.fingerprintAlgorithm, kFingerprintAlgorithm) << subscribed.sdp;
  EXPECT_FALSE(remote.fingerprintValue.empty()) << subscribed.sdp;
  EXPECT_FALSE(remote.iceUfrag.empty()) << subscribed.sdp;
  EXPECT_EQ(remote.audioCodec.name, "opus");
  expectSecretsKeptOutOfTheLog({"pubPasswordPubPassword", "subPasswordSubPassword", localFingerprint(),
                                publishAnswerPwd, remote.icePwd, remote.fingerprintValue, kBearerToken});

  const json answers = service_->call("GET", "media/answers");
  ASSERT_EQ(answers.size(), 2u) << answers.dump();
  EXPECT_EQ(answers[0].value("method", ""), "publish");
  EXPECT_EQ(answers[1].value("method", ""), "subscribe");
  EXPECT_EQ(answers[1].value("id", ""), subscribe.subscriptionId);
  // Janus got the subscriber's offer two-way, with our setup role presented as active.
  const json handles = service_->call("GET", "media/handles");
  ASSERT_EQ(handles.size(), 2u) << handles.dump();
  const std::string remoteSdp = handles[1].value("remote_sdp", "");
  EXPECT_NE(remoteSdp.find("a=setup:active"), std::string::npos) << remoteSdp;
  EXPECT_NE(remoteSdp.find("a=sendrecv"), std::string::npos) << remoteSdp;
  EXPECT_EQ(remoteSdp.find("a=recvonly"), std::string::npos) << remoteSdp;
}

TEST_F(JanusServiceTest, OfferJanusRefusesIsAnErrorAndAddsNoStream) {
  Signalling signalling(service_->port());
  std::string error;
  EXPECT_TRUE(publish(signalling, crovik::createUniqueId(), "v=0\r\nbroken\r\n", &error).is_null());
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(json::parse(error).value("code", 0), -32602) << error;
  const json rooms = service_->call("GET", "rooms");
  ASSERT_EQ(rooms.size(), 1u) << rooms.dump();
  EXPECT_TRUE(rooms[0]["participants"][0]["streams"].empty()) << rooms.dump();
}

}  // namespace
}  // namespace mervo::media_test
