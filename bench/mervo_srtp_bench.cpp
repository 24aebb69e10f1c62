// SRTP protect + unprotect of 1200-byte RTP through mervo::DtlsStream (keys
// from a real in-memory DTLS handshake) beside bare libsrtp in the same run.
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_test_support.h"

#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The payload alone; with the 12-byte header the packet that gets protected is 1212 bytes long.
constexpr size_t kPayloadSize = 1200;
constexpr size_t kRtpHeaderSize = 12;
constexpr int kReplayWindow = 1024;
// The ratio benchmark sends 50 rounds of 2000 packets down each path, 100000 in all. That is more
// than the 65536 sequence numbers there are, so the sequence wraps once during a run.
constexpr int kRatioBatch = 2000;
constexpr int kRatioRounds = 50;
constexpr uint32_t kSsrc = 0x0BADCAFE;
constexpr double kNsPerSecond = 1e9;
// Turns packets per second into millions: at 500 ns a packet, 1e9 / 500 * 1e-6 is 2.0.
constexpr double kPerMillion = 1e-6;

constexpr char kSrtpRoundTrip[] = "srtp 1200 B (M packets/s)";

// The initialiser of this constant runs during static initialisation, which puts the row into the
// table before the benchmark adds its values under the same name.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(7, kSrtpRoundTrip, "libsrtp", "no worse than before");
  return true;
}();

// Builds a minimal RTP packet: 0x80 is version 2 without padding, extension or contributing
// sources, 96 is a dynamic payload type, and the SSRC is written big-endian at bytes 8 to 11. The
// timestamp keeps the filler 0x5A, and the sequence number is left to SetSequence.
std::vector<uint8_t> MakeRtp() {
  std::vector<uint8_t> packet(kRtpHeaderSize + kPayloadSize, 0x5A);
  packet[0] = 0x80;
  packet[1] = 96;
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
  return packet;
}

// Writes the number big-endian, so 0x1234 becomes 0x12, 0x34. The sequence has to advance from
// packet to packet, because the receiving side's replay check refuses an index it has already
// seen. A wrap from 65535 to 0 is fine: SRTP extends the number with a rollover counter.
void SetSequence(std::vector<uint8_t>& packet, uint16_t seq) {
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq);
}

// Two streams connected through an in-memory handshake.
class StreamPair {
 public:
  // Runs the whole handshake before returning, so the timed loops contain no connection work. The
  // send callbacks are installed before OnIceCompleted so that the handshake's datagrams have
  // somewhere to go.
  StreamPair() : loop_(clock_), sender_(&loop_), receiver_(&loop_) {
    mervo::logSetLevel(mervo::kLogError);
    ok_ = mervo::DtlsTransport::Init() && mervo::SrtpSession::ClassInit();
    sender_.SetSendDataCallback([this](const uint8_t* d, int32_t n) { wire_.SendToB(d, static_cast<size_t>(n)); });
    receiver_.SetSendDataCallback([this](const uint8_t* d, int32_t n) { wire_.SendToA(d, static_cast<size_t>(n)); });
    int connected = 0;
    sender_.SetConnectedCallback([&connected] { ++connected; });
    receiver_.SetConnectedCallback([&connected] { ++connected; });
    std::string fingerprint;
    // Both streams live in this process and share the local fingerprint, so the same value is
    // given to each as the other's.
    mervo::DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");
    sender_.SetDtlsSrtp(true);
    receiver_.SetDtlsSrtp(true);
    // The two calls name opposite roles, as DTLS needs one client to open the handshake and one
    // server to answer.
    sender_.SetRemoteDtlsParameters("server", fingerprint, "sha-256");
    receiver_.SetRemoteDtlsParameters("client", fingerprint, "sha-256");
    receiver_.OnIceCompleted();
    sender_.OnIceCompleted();
    wire_.Pump([this](const std::string& d) { sender_.InputDtlsData(mervo::testing::Bytes(d), d.size()); },
               [this](const std::string& d) { receiver_.InputDtlsData(mervo::testing::Bytes(d), d.size()); });
    ok_ = ok_ && connected == 2;
    // The callbacks hold a reference to the local `connected`, which ends with this constructor,
    // so they are cleared before it goes out of scope.
    sender_.SetConnectedCallback(nullptr);
    receiver_.SetConnectedCallback(nullptr);
  }

  bool ok() const { return ok_; }

  // What a media path does per packet: protect, hand over, unprotect.
  bool RoundTrip(const std::vector<uint8_t>& plain, std::vector<uint8_t>& rx) {
    // `plain` is const, so the protected packet lies elsewhere: after EncryptRtp, `data` and
    // `length` describe that packet, which is longer than the input. It is copied to `rx` because
    // decryption needs a writable buffer, and `rx` must therefore have room for the SRTP trailer.
    const uint8_t* data = plain.data();
    size_t length = plain.size();
    if (!sender_.EncryptRtp(data, length)) return false;
    std::memcpy(rx.data(), data, length);
    return receiver_.DecryptRtp(rx.data(), length);
  }

 private:
  // Declared before the loop and the streams that depend on it: members are built in this order
  // and destroyed in reverse, so the streams go before the loop and the loop before its clock.
  mervo::ManualClock clock_;
  mervo::net::EventLoop loop_;
  mervo::testing::DatagramWire wire_;
  mervo::DtlsStream sender_;
  mervo::DtlsStream receiver_;
  bool ok_ = false;
};

// Bare libsrtp with the policy the stream negotiates by default.
class RawPair {
 public:
  // Both sessions use this one fixed key, which takes the place of a handshake.
  RawPair() : key_(mervo::SrtpSession::MasterKeyLength(mervo::SrtpSession::AEAD_AES_256_GCM), 0x3C) {
    mervo::SrtpSession::ClassInit();
    // If the first session fails the second is not tried and stays null, which is why the
    // destructor tests both pointers.
    ok_ = Create(sender_, ssrc_any_outbound) && Create(receiver_, ssrc_any_inbound);
  }
  ~RawPair() {
    if (sender_ != nullptr) srtp_dealloc(sender_);
    if (receiver_ != nullptr) srtp_dealloc(receiver_);
  }
  // The sessions are owned raw handles, and a copy would free them twice.
  RawPair(const RawPair&) = delete;
  RawPair& operator=(const RawPair&) = delete;

  bool ok() const { return ok_; }

  bool RoundTrip(const std::vector<uint8_t>& plain, std::vector<uint8_t>& tx, std::vector<uint8_t>& rx) {
    // srtp_protect works in place, so the packet is copied first and `plain` stays usable for the
    // next round. `length` grows from 1212 to 1228 with the 16-byte GCM tag, and srtp_unprotect
    // brings it back.
    std::memcpy(tx.data(), plain.data(), plain.size());
    int length = static_cast<int>(plain.size());
    if (srtp_protect(sender_, tx.data(), &length) != srtp_err_status_ok) return false;
    std::memcpy(rx.data(), tx.data(), static_cast<size_t>(length));
    return srtp_unprotect(receiver_, rx.data(), &length) == srtp_err_status_ok;
  }

 private:
  bool Create(srtp_t& session, srtp_ssrc_type_t type) {
    srtp_policy_t policy;
    // Zeroing also sets `next` to null, which ends libsrtp's list of policies after this one.
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
    policy.ssrc.type = type;
    policy.key = key_.data();
    policy.window_size = kReplayWindow;
    policy.allow_repeat_tx = 1;
    return srtp_create(&session, &policy) == srtp_err_status_ok;
  }

  std::vector<uint8_t> key_;
  srtp_t sender_ = nullptr;
  srtp_t receiver_ = nullptr;
  bool ok_ = false;
};

void BM_SrtpRawLibsrtp(benchmark::State& state) {
  RawPair pair;
  std::vector<uint8_t> plain = MakeRtp();
  // The trailer's extra bytes are needed because libsrtp writes the tag directly behind the packet
  // in the same buffer.
  std::vector<uint8_t> tx(plain.size() + SRTP_MAX_TRAILER_LEN), rx(tx.size());
  if (!pair.ok()) state.SkipWithError("libsrtp session not created");
  uint16_t seq = 0;
  for (auto _ : state) {
    SetSequence(plain, seq++);
    if (!pair.RoundTrip(plain, tx, rx)) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(rx.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_SrtpRawLibsrtp);

void BM_SrtpDtlsStream(benchmark::State& state) {
  StreamPair pair;
  std::vector<uint8_t> plain = MakeRtp();
  std::vector<uint8_t> rx(plain.size() + SRTP_MAX_TRAILER_LEN);
  // No return is needed here: once SkipWithError has been called, the loop over `state` runs no
  // iterations.
  if (!pair.ok()) state.SkipWithError("DTLS streams did not connect");
  uint16_t seq = 0;
  for (auto _ : state) {
    SetSequence(plain, seq++);
    if (!pair.RoundTrip(plain, rx)) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(rx.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_SrtpDtlsStream);

// Both paths in alternating batches, so drift hits them alike; the ratio is
// our throughput over bare libsrtp's (1.0 = no overhead).
void BM_SrtpStreamOverRawRatio(benchmark::State& state) {
  StreamPair stream;
  RawPair raw;
  std::vector<uint8_t> plain = MakeRtp();
  std::vector<uint8_t> tx(plain.size() + SRTP_MAX_TRAILER_LEN), rx(tx.size());
  if (!stream.ok() || !raw.ok()) state.SkipWithError("set-up failed");
  // Each path has its own sequence, as each has its own sessions and replay window.
  uint16_t streamSeq = 0, rawSeq = 0;
  double streamNs = 0, rawNs = 0;
  int64_t packets = 0, streamDone = 0, rawDone = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      auto start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) {
        SetSequence(plain, rawSeq++);
        // Failures are counted and not reported here, which keeps the timed loop the same on both
        // paths; the totals are compared with `packets` afterwards.
        rawDone += raw.RoundTrip(plain, tx, rx) ? 1 : 0;
      }
      rawNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) {
        SetSequence(plain, streamSeq++);
        streamDone += stream.RoundTrip(plain, rx) ? 1 : 0;
      }
      streamNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      packets += kRatioBatch;
    }
  }
  // Every packet protected and unprotected again on both sides.
  if (!mervo_bench::SameWork(state, kSrtpRoundTrip,
                             {{"round trips", double(streamDone), double(packets)},
                              {"round trips", double(rawDone), double(packets)}})) {
    // Leaves before the counters and the table are filled, so a run with lost packets adds no
    // figure.
    return;
  }
  const double rawPerPacket = rawNs / static_cast<double>(packets);
  const double streamPerPacket = streamNs / static_cast<double>(packets);
  state.counters["raw_ns_per_pkt"] = rawPerPacket;
  state.counters["stream_ns_per_pkt"] = streamPerPacket;
  // Time per packet is the inverse of throughput, so libsrtp's time goes on top: 500 ns against
  // 625 ns gives 0.8.
  state.counters["ratio"] = rawPerPacket / streamPerPacket;
  std::fprintf(stdout, "\nSRTP 1200-byte RTP protect+unprotect: libsrtp %.1f ns, DtlsStream %.1f ns, ratio %.3f\n",
               rawPerPacket, streamPerPacket, rawPerPacket / streamPerPacket);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kSrtpRoundTrip, kNsPerSecond / streamPerPacket * kPerMillion);
  table.addReference(kSrtpRoundTrip, kNsPerSecond / rawPerPacket * kPerMillion);
}
BENCHMARK(BM_SrtpStreamOverRawRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
