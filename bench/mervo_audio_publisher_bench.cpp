// AudioPublisher::sendRtp of 160-byte Opus packets on a publication whose ICE
// transport has completed against a loopback ICE-lite responder and whose
// DTLS has exported SRTP keys, beside bare libsrtp's srtp_protect plus
// sendto of the same packets to the same UDP socket, alternating in one run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/mervo_bare_srtp.h"
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/stun_packet.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using mervo::AudioSourceType;
using mervo::testing::AudioPublisherFixture;
using mervo::testing::AudioPublisherTestAccess;

constexpr size_t kPacketSize = 160;
constexpr size_t kRtpHeaderSize = 12;
constexpr uint8_t kOpusPayloadType = 111;
constexpr uint32_t kOpusTimestampStep = 960;
constexpr uint32_t kSsrc = 0x1A2B3C4D;
constexpr int kReplayWindow = 1024;
constexpr int kRatioBatch = 1000;
constexpr int kRatioRounds = 100;
constexpr double kNsPerSecond = 1e9;
constexpr double kPerThousand = 1e-3;
// The publication's count of bytes handed to its transport.
constexpr size_t kBytesSentCounter = 0;

constexpr char kServerUfrag[] = "benchufrag";
constexpr char kServerPassword[] = "bench-server-password-0123";
constexpr char kFingerprintAlgorithm[] = "sha-256";
constexpr char kFirstConnected[] = "onPubMediaFirstConnected(0)";

constexpr char kSendRtp[] = "audio sendRtp 160 B (k pkt/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(8, kSendRtp, "libsrtp+sendto", ">= 0.9");
  return true;
}();

// An Opus RTP packet as the engine hands it over; each side stamps its own
// sequence, since SRTP refuses to protect one index twice.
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

// A microphone publication with media security, published (without a
// signalling client, so no request leaves), its ICE completed against the
// responder and its DTLS connected to the responder's DTLS server.
class PublicationOnLoopback {
 public:
  PublicationOnLoopback() : room_(mervo::kLogError), server_(false), peer_(peerLoop_.loop()) {
    if (!server_.bound() || !mervo::DtlsTransport::Init() || !mervo::SrtpSession::ClassInit()) return;
    std::string fingerprint;
    mervo::DtlsTransport::GetLocalFingerprint(fingerprint, kFingerprintAlgorithm);

    peer_.SetDtlsSrtp(true);
    peer_.SetRemoteDtlsParameters("client", fingerprint, kFingerprintAlgorithm);
    peer_.SetSendDataCallback([this](const uint8_t* data, int32_t length) {
      std::lock_guard<std::mutex> lock(publicationMutex_);
      if (!publicationEndpoint_) return;
      server_.send(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
                   *publicationEndpoint_);
    });
    peer_.OnIceCompleted();

    mervo::AudioPublisherConfig config = room_.config(AudioSourceType::kMic);
    config.mediaSecurity = true;
    config.secureType = mervo::kSecureTypeOpenssl;
    publisher_ = room_.create(config);
    transport_ = AudioPublisherTestAccess::iceTransport(*publisher_);
    bool published = false;
    room_.onRoomLoop([&] {
      publisher_->publish();
      // As an accepted answer leaves it.
      published = publisher_->changeState(mervo::StreamPublisherState::Published);
      AudioPublisherTestAccess::dtlsStream(*publisher_)
          ->SetRemoteDtlsParameters("server", fingerprint, kFingerprintAlgorithm);
    });
    if (!published || !transport_) return;
    if (!transport_->SetRemoteIceInfo(kServerUfrag, kServerPassword, server_.ip(), server_.port(), 0).ok()) return;
    // ICE completes, the publisher's DTLS client starts, the media start
    // follows the DTLS connection.
    ready_ = mervo::net::loop_test::waitUntil([this] {
      serve();
      return room_.drainReports() && !room_.callback().descriptions().empty();
    });
    ready_ = ready_ && room_.callback().descriptions().front() == kFirstConnected;
  }

  ~PublicationOnLoopback() {
    // No retransmission of the peer's may reach the members going first.
    peer_.SetSendDataCallback({});
    if (transport_) transport_->stop();
    if (publisher_) {
      room_.drop(publisher_);
      room_.onRoomLoop([this] { publisher_.reset(); });
    }
    room_.shutDown();
  }
  PublicationOnLoopback(const PublicationOnLoopback&) = delete;
  PublicationOnLoopback& operator=(const PublicationOnLoopback&) = delete;

  bool ready() const { return ready_; }
  const mervo::net::Endpoint& serverEndpoint() const { return server_.endpoint(); }

  void send(const std::vector<uint8_t>& packet) {
    publisher_->sendRtp(AudioSourceType::kMic, packet.data(), packet.size());
  }
  // Counted only for packets handed to the completed transport, as sent.
  int64_t bytesSent() const { return AudioPublisherTestAccess::counter(*publisher_, kBytesSentCounter); }

  // Answers checks and heartbeats, hands DTLS records to the peer and keeps
  // the last media datagram; returns how many media datagrams were read.
  size_t serve() {
    size_t media = 0;
    for (mervo::testing_support::Datagram& datagram : server_.poll(0, std::string(kServerPassword))) {
      if (mervo::StunPacket::IsStun(datagram.bytes.data(), static_cast<int32_t>(datagram.bytes.size()))) {
        std::lock_guard<std::mutex> lock(publicationMutex_);
        publicationEndpoint_ = datagram.from;
      } else if (IsDtlsRecord(datagram.bytes)) {
        peer_.InputDtlsData(datagram.bytes.data(), datagram.bytes.size());
      } else {
        lastMedia_ = std::move(datagram.bytes);
        ++media;
      }
    }
    return media;
  }

  // The packet as it reached the media server, unprotected there; empty when
  // it did not arrive or the server's keys do not open it.
  std::optional<std::vector<uint8_t>> sendAndOpen(const std::vector<uint8_t>& packet, size_t* wireLength) {
    serve();
    lastMedia_.clear();
    send(packet);
    if (!mervo::net::loop_test::waitUntil([this] { return serve() > 0; })) return std::nullopt;
    *wireLength = lastMedia_.size();
    std::vector<uint8_t> opened = lastMedia_;
    size_t length = opened.size();
    if (!peer_.DecryptRtp(opened.data(), length)) return std::nullopt;
    opened.resize(length);
    return opened;
  }

 private:
  // Outlive the publication, whose teardown runs on the room's loops.
  AudioPublisherFixture room_;
  mervo::testing_support::LiteResponder server_;
  mervo::net::loop_test::LoopRunner peerLoop_;
  // The media server's DTLS server.
  mervo::DtlsStream peer_;
  std::mutex publicationMutex_;
  std::optional<mervo::net::Endpoint> publicationEndpoint_;
  std::shared_ptr<mervo::AudioPublisher> publisher_;
  std::shared_ptr<mervo::IceMixedTransportClient> transport_;
  std::vector<uint8_t> lastMedia_;
  bool ready_ = false;
};

// Bare libsrtp with the suite the DTLS association exports by default, and a
// plain UDP socket sending to the same responder.
class RawSrtpSender {
 public:
  explicit RawSrtpSender(const mervo::net::Endpoint& destination)
      : destination_(destination), srtp_(kPacketSize + SRTP_MAX_TRAILER_LEN, kReplayWindow) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const mervo::net::Endpoint local("127.0.0.1", 0, false);
    if (fd_ < 0 || ::bind(fd_, local.sockAddr(), local.sockaddrLength()) != 0) return;
    ok_ = srtp_.ok();
  }
  ~RawSrtpSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSrtpSender(const RawSrtpSender&) = delete;
  RawSrtpSender& operator=(const RawSrtpSender&) = delete;

  bool ok() const { return ok_; }
  int lastLength() const { return lastLength_; }
  int64_t sent() const { return sent_; }

  // What the publication's path does with a packet it may not change: copy,
  // protect, send.
  void send(const std::vector<uint8_t>& packet) {
    const int length = srtp_.protectRtp(packet);
    if (length < 0) return;
    lastLength_ = length;
    if (::sendto(fd_, srtp_.data(), static_cast<size_t>(length), 0, destination_.sockAddr(),
                 destination_.sockaddrLength()) == length) {
      ++sent_;
    }
  }

 private:
  mervo::net::Endpoint destination_;
  mervo_bench::BareSrtpOutbound srtp_;
  int fd_ = -1;
  int lastLength_ = 0;
  int64_t sent_ = 0;
  bool ok_ = false;
};

// Both sides in alternating batches, so drift hits them alike; between
// rounds the responder is drained (and answers heartbeats), so every batch
// starts on an empty receive queue. The ratio is the publication's packets
// per second over bare libsrtp's (1.0 = no overhead).
void BM_AudioSendRtpOverLibsrtpRatio(benchmark::State& state) {
  PublicationOnLoopback publication;
  if (!publication.ready()) {
    state.SkipWithError("the publication did not complete ICE and DTLS on loopback");
    return;
  }
  RawSrtpSender raw(publication.serverEndpoint());
  if (!raw.ok()) {
    state.SkipWithError("libsrtp sender not created");
    return;
  }
  OpusPackets ours, theirs;
  const std::vector<uint8_t> probe = ours.next();
  size_t wireLength = 0;
  const std::optional<std::vector<uint8_t>> opened = publication.sendAndOpen(probe, &wireLength);
  if (!opened || *opened != probe) {
    mervo_bench::DifferentWork(state, kSendRtp, "the media server could not open the publication's SRTP packet");
    return;
  }
  raw.send(theirs.next());
  if (wireLength == kPacketSize) {
    mervo_bench::DifferentWork(state, kSendRtp, "the publication sent its packet unprotected");
    return;
  }
  if (!mervo_bench::SameWork(state, kSendRtp,
                             {{"SRTP bytes of the probe", double(wireLength), double(raw.lastLength())}})) {
    return;
  }

  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double oursNs = 0, rawNs = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      publication.serve();
      auto start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) raw.send(theirs.next());
      rawNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      publication.serve();
      start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) publication.send(ours.next());
      oursNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      packets += kRatioBatch;
    }
  }
  publication.serve();
  // The probe and the length check went before the timed packets. The
  // publication counts the RTP bytes it handed to its transport, before
  // protection; the bare side the packets sendto took whole.
  if (!mervo_bench::SameWork(
          state, kSendRtp,
          {{"RTP bytes sent", double(publication.bytesSent()), double(raw.sent() * static_cast<int64_t>(kPacketSize))},
           {"packets sent, of those made", double(publication.bytesSent()) / kPacketSize, double(packets + 1)}})) {
    return;
  }
  const double rawPer = rawNs / static_cast<double>(packets);
  const double oursPer = oursNs / static_cast<double>(packets);
  state.counters["libsrtp_sendto_ns_per_pkt"] = rawPer;
  state.counters["send_rtp_ns_per_pkt"] = oursPer;
  state.counters["ratio"] = rawPer / oursPer;
  std::fprintf(stdout,
               "\naudio sendRtp 160-byte Opus, SRTP on loopback: libsrtp+sendto %.0f pkt/s, sendRtp %.0f pkt/s, "
               "ratio %.3f\n",
               kNsPerSecond / rawPer, kNsPerSecond / oursPer, rawPer / oursPer);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kSendRtp, kNsPerSecond / oursPer * kPerThousand);
  table.addReference(kSendRtp, kNsPerSecond / rawPer * kPerThousand);
}
BENCHMARK(BM_AudioSendRtpOverLibsrtpRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
