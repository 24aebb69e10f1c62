// AudioSubscriber's receive path for 160-byte Opus packets (the ICE
// transport's data callback: SRTP unprotect with the keys a real DTLS
// handshake exported, then the hand-over to the engine's receive channel) on
// the subscription's ICE loop, beside bare libsrtp's srtp_unprotect of the
// same packets on the same loop, alternating in one run. The fake engine only
// counts what it gets; for where the time goes, its receive slot is also timed
// alone and behind bare libsrtp.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_support.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/stun_packet.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using mervo::testing::AudioSubscriberFixture;
using mervo::testing::AudioSubscriberTestAccess;

constexpr size_t kPacketSize = 160;
constexpr size_t kRtpHeaderSize = 12;
constexpr uint8_t kOpusPayloadType = 111;
constexpr uint32_t kOpusTimestampStep = 960;
// The media SSRC the answer announces.
constexpr uint32_t kSsrc = 5001;
constexpr int kReplayWindow = 1024;
constexpr int kRatioBatch = 1000;
constexpr int kRatioRounds = 50;
constexpr double kNsPerSecond = 1e9;
constexpr double kPerThousand = 1e-3;

constexpr char kServerUfrag[] = "benchufrag";
constexpr char kServerPassword[] = "bench-server-password-0123";
constexpr char kFingerprintAlgorithm[] = "sha-256";

constexpr char kReceive[] = "audio receive 160 B (k pkt/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(65, kReceive, "libsrtp unprotect", ">= 0.9");
  return true;
}();

// An Opus RTP packet as the media server sends it; each side stamps its own
// sequence, since SRTP refuses to open one index twice.
class OpusPackets {
 public:
  OpusPackets() : packet_(kPacketSize, 0) {
    packet_[0] = 0x80;
    packet_[1] = kOpusPayloadType;
    for (int i = 0; i < 4; ++i) packet_[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
    for (size_t i = kRtpHeaderSize; i < kPacketSize; ++i) packet_[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  const std::vector<uint8_t>& next() {
    packet_[2] = static_cast<uint8_t>(sequence_ >> 8);
    packet_[3] = static_cast<uint8_t>(sequence_);
    for (int i = 0; i < 4; ++i) packet_[4 + i] = static_cast<uint8_t>(timestamp_ >> (24 - 8 * i));
    ++sequence_;
    timestamp_ += kOpusTimestampStep;
    return packet_;
  }

 private:
  std::vector<uint8_t> packet_;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
};

bool IsDtlsRecord(const std::vector<uint8_t>& bytes) { return mervo::isDtlsRecord(bytes.data(), bytes.size()); }

// The answer the media server gives a recvonly offer: Opus, ICE-lite at the
// responder, DTLS server with this process's certificate.
std::string AnswerFor(const std::string& ip, uint16_t port, const std::string& fingerprint) {
  const std::vector<std::string> lines = {
      "v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=ice-lite",
      std::string("a=fingerprint:") + kFingerprintAlgorithm + " " + fingerprint,
      "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0", "a=rtcp-mux",
      std::string("a=ice-ufrag:") + kServerUfrag, std::string("a=ice-pwd:") + kServerPassword, "a=setup:passive",
      "a=rtpmap:111 opus/48000/2", "a=ssrc:" + std::to_string(kSsrc) + " cname:bench",
      "a=candidate:1 1 udp 2015363327 " + ip + " " + std::to_string(port) + " typ host"};
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A microphone subscription with media security, its answer applied (no
// signalling client, so no request leaves), its ICE completed against the
// responder and its DTLS connected to the responder's DTLS server, which
// protects what the benchmark sends.
class SubscriptionOnLoopback {
 public:
  SubscriptionOnLoopback() : room_(mervo::kLogInfo), server_(false), peer_(peerLoop_.loop()) {
    if (!server_.bound() || !mervo::DtlsTransport::Init() || !mervo::SrtpSession::ClassInit()) return;
    std::string fingerprint;
    mervo::DtlsTransport::GetLocalFingerprint(fingerprint, kFingerprintAlgorithm);

    peer_.SetDtlsSrtp(true);
    peer_.SetRemoteDtlsParameters("client", fingerprint, kFingerprintAlgorithm);
    peer_.SetSendDataCallback([this](const uint8_t* data, int32_t length) {
      std::lock_guard<std::mutex> lock(subscriptionMutex_);
      if (!subscriptionEndpoint_) return;
      server_.send(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
                   *subscriptionEndpoint_);
    });
    peer_.OnIceCompleted();

    mervo::AudioSubscriberConfig config = room_.config();
    config.mediaSecurity = true;
    config.secureType = 1;  // openssl: DTLS-SRTP
    subscriber_ = room_.create(config);
    room_.subscribe(subscriber_);
    room_.onRoomLoop([&] {
      AudioSubscriberTestAccess::setSubscriptionId(*subscriber_, "sub-bench");
      AudioSubscriberTestAccess::subscribeReply(*subscriber_, "sub-bench", mervo::Status::OK(),
                                                AnswerFor(server_.ip(), server_.port(), fingerprint));
    });
    stream_ = AudioSubscriberFixture::fakeStreamOf(*subscriber_);
    dtls_ = AudioSubscriberTestAccess::dtlsStream(*subscriber_);
    const std::optional<int> channel = AudioSubscriberTestAccess::recvChannel(*subscriber_);
    if (!stream_ || !dtls_ || !channel) return;
    channel_ = *channel;
    // ICE completes, the subscriber's DTLS client starts and connects.
    ready_ = mervo::net::loop_test::waitUntil([this] {
      serve();
      return dtls_->transportState() == mervo::DtlsTransport::DtlsState::CONNECTED &&
             peer_.transportState() == mervo::DtlsTransport::DtlsState::CONNECTED;
    });
    room_.drainReports();
    // The reference opens with this suite too.
    ready_ = ready_ && room_.logs().count("chosen SRTP crypto suite: SRTP_AEAD_AES_256_GCM") == 2;
    // Only the line above was wanted; the receive path runs at the usual level.
    mervo::logSetLevel(mervo::kLogError);
  }

  ~SubscriptionOnLoopback() {
    // No retransmission of the peer's may reach the members going first.
    peer_.SetSendDataCallback({});
    if (subscriber_) {
      room_.unsubscribe(subscriber_, true);
      room_.drop(subscriber_);
      stream_ = nullptr;
      dtls_.reset();
      room_.onRoomLoop([this] { subscriber_.reset(); });
    }
    room_.shutDown();
  }
  SubscriptionOnLoopback(const SubscriptionOnLoopback&) = delete;
  SubscriptionOnLoopback& operator=(const SubscriptionOnLoopback&) = delete;

  bool ready() const { return ready_; }

  // Answers checks and heartbeats and hands DTLS records to the peer.
  void serve() {
    for (mervo::testing_support::Datagram& datagram : server_.poll(0, std::string(kServerPassword))) {
      if (mervo::StunPacket::IsStun(datagram.bytes.data(), static_cast<int32_t>(datagram.bytes.size()))) {
        std::lock_guard<std::mutex> lock(subscriptionMutex_);
        subscriptionEndpoint_ = datagram.from;
      } else if (IsDtlsRecord(datagram.bytes)) {
        peer_.InputDtlsData(datagram.bytes.data(), datagram.bytes.size());
      }
    }
  }

  // The packet as the media server's SRTP session protects it.
  std::vector<uint8_t> protect(const std::vector<uint8_t>& packet) {
    const uint8_t* data = packet.data();
    size_t length = packet.size();
    if (!peer_.EncryptRtp(data, length)) return {};
    return std::vector<uint8_t>(data, data + length);
  }

  // ICE loop: as the transport delivers a datagram.
  void receive(const std::vector<uint8_t>& packet) { AudioSubscriberTestAccess::iceData(*subscriber_, packet); }

  // ICE loop: the fake engine's receive slot alone, for a packet in the clear.
  void handOverOnly(const uint8_t* packet, size_t length) { stream_->IncomingRTP(channel_, packet, length, nullptr); }
  void handOverOnly(const std::vector<uint8_t>& packet) { handOverOnly(packet.data(), packet.size()); }

  void onIceLoop(std::function<void()> task) { room_.onIceLoop(std::move(task)); }
  size_t received() const { return stream_->ReceivedCount(); }
  std::optional<std::vector<uint8_t>> lastReceived() const {
    const std::vector<ime::fake::Packet> packets = stream_->ReceivedPackets();
    if (packets.empty()) return std::nullopt;
    return packets.back().bytes;
  }
  // From now on the fake counts what it gets: keeping every packet and
  // writing its call line would be most of what is timed.
  void countOnly() { stream_->SetCountReceivedOnly(true); }

 private:
  // Outlive the subscription, whose teardown runs on the room's loops.
  AudioSubscriberFixture room_;
  mervo::testing_support::LiteResponder server_;
  mervo::net::loop_test::LoopRunner peerLoop_;
  // The media server's DTLS server.
  mervo::DtlsStream peer_;
  std::mutex subscriptionMutex_;
  std::optional<mervo::net::Endpoint> subscriptionEndpoint_;
  std::shared_ptr<mervo::AudioSubscriber> subscriber_;
  ime::fake::FakeAudioStream* stream_ = nullptr;
  std::shared_ptr<mervo::DtlsStream> dtls_;
  int channel_ = -1;
  bool ready_ = false;
};

// Bare libsrtp with the suite the DTLS association exports by default: one
// session protects, one opens.
class RawSrtpReceiver {
 public:
  RawSrtpReceiver() : key_(mervo::SrtpSession::MasterKeyLength(mervo::SrtpSession::AEAD_AES_256_GCM), 0x5A) {
    ok_ = mervo::SrtpSession::ClassInit() && create(&sender_, ssrc_any_outbound) && create(&receiver_, ssrc_any_inbound);
  }
  ~RawSrtpReceiver() {
    if (sender_ != nullptr) srtp_dealloc(sender_);
    if (receiver_ != nullptr) srtp_dealloc(receiver_);
  }
  RawSrtpReceiver(const RawSrtpReceiver&) = delete;
  RawSrtpReceiver& operator=(const RawSrtpReceiver&) = delete;

  bool ok() const { return ok_; }
  int64_t opened() const { return opened_; }
  const std::vector<uint8_t>& last() const { return last_; }

  std::vector<uint8_t> protect(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> out(packet.size() + SRTP_MAX_TRAILER_LEN);
    std::memcpy(out.data(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    if (srtp_protect(sender_, out.data(), &length) != srtp_err_status_ok) return {};
    out.resize(static_cast<size_t>(length));
    return out;
  }

  // What the transport hands the subscriber, a datagram in a buffer of its
  // own, opened in place; then given to the hand-over when there is one.
  template <typename HandOver>
  void receive(const std::vector<uint8_t>& packet, HandOver&& handOver) {
    auto data = std::make_unique<uint8_t[]>(packet.size());
    std::memcpy(data.get(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    if (srtp_unprotect(receiver_, data.get(), &length) != srtp_err_status_ok) return;
    ++opened_;
    benchmark::DoNotOptimize(data.get());
    if (keepLast_) last_.assign(data.get(), data.get() + length);
    handOver(data.get(), static_cast<size_t>(length));
  }
  void receive(const std::vector<uint8_t>& packet) {
    receive(packet, [](const uint8_t*, size_t) {});
  }
  void keepLast(bool on) { keepLast_ = on; }

 private:
  bool create(srtp_t* session, srtp_ssrc_type_t type) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
    policy.ssrc.type = type;
    policy.key = key_.data();
    policy.window_size = kReplayWindow;
    return srtp_create(session, &policy) == srtp_err_status_ok;
  }

  std::vector<uint8_t> key_;
  srtp_t sender_ = nullptr;
  srtp_t receiver_ = nullptr;
  int64_t opened_ = 0;
  std::vector<uint8_t> last_;
  bool keepLast_ = false;
  bool ok_ = false;
};

// Both sides in alternating batches on the subscription's ICE loop, so drift
// hits them alike; the packets of a batch are protected before it is timed.
// The ratio is the subscriber's packets per second over bare libsrtp's
// (1.0 = no overhead).
void BM_AudioReceiveOverLibsrtpRatio(benchmark::State& state) {
  SubscriptionOnLoopback subscription;
  if (!subscription.ready()) {
    state.SkipWithError("the subscription did not complete ICE and DTLS on loopback");
    return;
  }
  RawSrtpReceiver raw;
  if (!raw.ok()) {
    state.SkipWithError("libsrtp sessions not created");
    return;
  }
  OpusPackets ours, theirs;
  // Before counting: the engine must get the packet the server sent, opened.
  const std::vector<uint8_t> probe = ours.next();
  const std::vector<uint8_t> wire = subscription.protect(probe);
  subscription.onIceLoop([&] { subscription.receive(wire); });
  const std::optional<std::vector<uint8_t>> handed = subscription.lastReceived();
  if (wire.empty() || subscription.received() != 1 || !handed || *handed != probe) {
    mervo_bench::DifferentWork(state, kReceive, "the subscriber did not open the server's SRTP packet");
    return;
  }
  const std::vector<uint8_t> theirProbe = theirs.next();
  const std::vector<uint8_t> rawWire = raw.protect(theirProbe);
  raw.keepLast(true);
  raw.receive(rawWire);
  raw.keepLast(false);
  if (raw.last() != theirProbe || rawWire.size() != wire.size() || wire.size() == kPacketSize) {
    mervo_bench::DifferentWork(state, kReceive, "the two sides open different packets");
    return;
  }
  subscription.countOnly();

  std::vector<std::vector<uint8_t>> oursBatch(kRatioBatch), rawBatch(kRatioBatch), clearBatch(kRatioBatch),
      rawHandedBatch(kRatioBatch);
  double oursNs = 0, rawNs = 0, engineNs = 0, rawHandedNs = 0;
  int64_t packets = 0;
  // What each timed side opened and handed over, counted apart.
  int64_t oursHanded = 0, rawOpened = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      subscription.serve();
      for (int i = 0; i < kRatioBatch; ++i) {
        clearBatch[i] = ours.next();
        oursBatch[i] = subscription.protect(clearBatch[i]);
        rawBatch[i] = raw.protect(theirs.next());
      }
      for (int i = 0; i < kRatioBatch; ++i) rawHandedBatch[i] = raw.protect(theirs.next());
      subscription.onIceLoop([&] {
        mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
        const auto rawSide = [&] {
          const int64_t before = raw.opened();
          const auto start = SteadyClock::now();
          for (const std::vector<uint8_t>& packet : rawBatch) raw.receive(packet);
          rawNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
          rawOpened += raw.opened() - before;
        };
        const auto ourSide = [&] {
          const size_t before = subscription.received();
          const auto start = SteadyClock::now();
          for (const std::vector<uint8_t>& packet : oursBatch) subscription.receive(packet);
          oursNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
          oursHanded += static_cast<int64_t>(subscription.received() - before);
        };
        mervo_bench::InAlternatingOrder(round, rawSide, ourSide);
        // Where the subscriber's time goes: the share of the fake's own slot.
        auto start = SteadyClock::now();
        for (const std::vector<uint8_t>& packet : clearBatch) subscription.handOverOnly(packet);
        engineNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
        // And libsrtp handing over to the same slot, as the subscriber does.
        start = SteadyClock::now();
        for (const std::vector<uint8_t>& packet : rawHandedBatch)
          raw.receive(packet, [&](const uint8_t* data, size_t length) { subscription.handOverOnly(data, length); });
        rawHandedNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      });
      packets += kRatioBatch;
    }
  }
  // The probe went before the timed packets; the fake also holds the
  // packets of the two measurements of its slot.
  if (!mervo_bench::SameWork(state, kReceive,
                             {{"packets opened and handed over", double(oursHanded), double(rawOpened)},
                              {"packets of the batches", double(oursHanded), double(packets)},
                              {"packets at the fake engine", double(subscription.received()), double(3 * packets + 1)},
                              {"packets libsrtp opened", double(raw.opened()), double(2 * packets + 1)}})) {
    return;
  }
  const double rawPer = rawNs / static_cast<double>(packets);
  const double oursPer = oursNs / static_cast<double>(packets);
  state.counters["libsrtp_unprotect_ns_per_pkt"] = rawPer;
  state.counters["receive_ns_per_pkt"] = oursPer;
  state.counters["ratio"] = rawPer / oursPer;
  const double enginePer = engineNs / static_cast<double>(packets);
  state.counters["fake_engine_slot_ns_per_pkt"] = enginePer;
  // Without what the fake engine's slot costs.
  state.counters["ratio_without_fake_slot"] = rawPer / (oursPer - enginePer);
  const double rawHandedPer = rawHandedNs / static_cast<double>(packets);
  state.counters["libsrtp_fake_slot_ns_per_pkt"] = rawHandedPer;
  state.counters["ratio_same_hand_over"] = rawHandedPer / oursPer;
  std::fprintf(stdout,
               "\naudio receive 160-byte Opus, SRTP, one ICE loop: libsrtp unprotect %.0f pkt/s, subscriber %.0f "
               "pkt/s, ratio %.3f; fake engine slot %.0f ns of the subscriber's %.0f ns, ratio without it %.3f; "
               "libsrtp handing over to the same slot %.0f ns, ratio %.3f\n",
               kNsPerSecond / rawPer, kNsPerSecond / oursPer, rawPer / oursPer, enginePer, oursPer,
               rawPer / (oursPer - enginePer), rawHandedPer, rawHandedPer / oursPer);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kReceive, kNsPerSecond / oursPer * kPerThousand);
  table.addReference(kReceive, kNsPerSecond / rawPer * kPerThousand);
}
BENCHMARK(BM_AudioReceiveOverLibsrtpRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
