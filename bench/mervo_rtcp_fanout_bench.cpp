// One engine RTCP packet of the shared audio stream through the room's hook,
// with 1, 5 and 25 audio subscriptions in the room (each on the fake engine,
// its ICE completed against a loopback ICE-lite responder of its own and its
// DTLS connected to that responder's DTLS server), beside one bare libsrtp
// srtp_protect_rtcp of the same packet, alternating in one run. The room
// protects and sends the packet once per subscription: the figures give what
// that costs per engine packet and how many protections and sends it takes
// (each counted at the responders, as datagrams their keys open as SRTCP).
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/mervo_bare_srtp.h"
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/secure_remote_test_support.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using mervo::testing::AudioSubscriberTestAccess;
using mervo::testing::SecureRemote;

constexpr char kRoomId[] = "room-rtcp-fanout";
constexpr char kUserId[] = "alice";
constexpr int64_t kFirstSubscribeId = 100;
// The receiver's SSRC, then one report block on the remote's SSRC (5001).
constexpr uint32_t kReceiverSsrc = 0x0A0B0C0D;
constexpr uint32_t kMediaSsrc = 5001;
// Packets per timed batch; the responders drain between batches, so no
// receive queue overflows and every batch starts on empty queues.
constexpr int kBatch = 64;
constexpr int kRounds = 100;
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr double kNsPerMicrosecond = 1e3;

const char* figureName(int subscriptions) {
  switch (subscriptions) {
    case 1:
      return "RTCP fan-out, 1 sub (us/pkt)";
    case 5:
      return "RTCP fan-out, 5 subs (us/pkt)";
    default:
      return "RTCP fan-out, 25 subs (us/pkt)";
  }
}

const bool figuresDefined = [] {
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.define(90, figureName(1), "1 protect", "");
  table.define(91, figureName(5), "1 protect", "");
  table.define(92, figureName(25), "1 protect", "");
  return true;
}();

// A receiver report with one block, 32 bytes, as the engine's audio stream
// hands it to the room.
std::vector<uint8_t> receiverReport() {
  std::vector<uint8_t> packet(32, 0);
  packet[0] = 0x81;  // version 2, one report block
  packet[1] = 201;
  packet[3] = 7;  // length in words minus one
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<uint8_t>(kReceiverSsrc >> (24 - 8 * i));
    packet[8 + i] = static_cast<uint8_t>(kMediaSsrc >> (24 - 8 * i));
  }
  for (size_t i = 12; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 13 + 1);
  return packet;
}

// A room entered (no signalling: only its state moves, and the enter result
// installs its engine hooks), with that many secured audio subscriptions put
// into its map once their DTLS has connected.
class FanOutRoom {
 public:
  explicit FanOutRoom(int subscriptions) : savedLevel_(mervo::logLevel()) {
    mervo::logSetLevel(mervo::kLogError);
    if (!mervo::DtlsTransport::Init() || !mervo::SrtpSession::ClassInit()) return;
    std::string fingerprint;
    mervo::DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");

    loopThread_ = std::make_unique<mervo::net::EventLoopThread>("room_mgr");
    loop_ = loopThread_->startLoop();
    callback_ = std::make_shared<mervo::testing::RecordingRoomCallback>();
    mervo::RoomParams params;
    params.userId = kUserId;
    params.roomId = kRoomId;
    params.callback = callback_;
    onLoop([&] {
      room_ = mervo::Room::create(loop_, params);
      room_->enter();
      room_->onEnterRoomInLoop(kRoomId, mervo::Status::OK(), "uid", 0);
      engine_ = room_->mediaEngine();
    });
    for (int i = 0; i < subscriptions; ++i) {
      if (!addSubscription(i, fingerprint)) return;
    }
    ready_ = true;
  }

  ~FanOutRoom() {
    if (loop_) {
      onLoop([this] {
        if (room_) room_->release();
        subscribers_.clear();
        engine_.reset();
        room_.reset();
      });
    }
    remotes_.clear();
    loopThread_.reset();
    mervo::logSetLevel(savedLevel_);
  }
  FanOutRoom(const FanOutRoom&) = delete;
  FanOutRoom& operator=(const FanOutRoom&) = delete;

  bool ready() const { return ready_; }

  // As the engine's send thread calls the room.
  void sendRtcp(const std::vector<uint8_t>& packet) {
    for (const auto& send : engine_->audioRtcpSendFunctions) send(packet.data(), packet.size());
  }

  int64_t sends() const {
    int64_t total = 0;
    for (const auto& remote : remotes_) total += remote->mediaCount();
    return total;
  }
  int64_t protections() const {
    int64_t total = 0;
    for (const auto& remote : remotes_) total += remote->openedRtcpCount();
    return total;
  }
  // Every responder has received that many datagrams. Spins rather than
  // sleeps, so the sender's CPU is not idle (and slowed) when the next batch
  // is timed.
  bool eachReceived(int64_t count) const {
    const auto deadline = SteadyClock::now() + kDrainLimit;
    for (;;) {
      bool all = true;
      for (const auto& remote : remotes_) all = all && remote->mediaCount() >= count;
      if (all) return true;
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  const std::vector<std::unique_ptr<SecureRemote>>& remotes() const { return remotes_; }

 private:
  template <typename F>
  void onLoop(F body) {
    mervo::net::loop_test::callOnLoop(loop_, std::move(body));
  }

  bool addSubscription(int index, const std::string& fingerprint) {
    remotes_.push_back(std::make_unique<SecureRemote>(fingerprint));
    SecureRemote& remote = *remotes_.back();
    if (!remote.responder().bound()) return false;
    const int64_t subscribeId = kFirstSubscribeId + index;
    const std::string subscriptionId = "sub-" + std::to_string(index);
    std::shared_ptr<mervo::AudioSubscriber> subscriber;
    onLoop([&] {
      mervo::AudioSubscriberConfig config;
      config.roomId = kRoomId;
      config.localUserId = kUserId;
      config.remoteUserId = "user-" + std::to_string(index);
      config.streamId = "stream-" + std::to_string(index);
      config.subscribeId = subscribeId;
      config.mediaSecurity = true;
      config.secureType = mervo::kSecureTypeOpenssl;
      config.transportPolicy = mervo::udp_only;
      config.roomCallback = callback_;
      config.mediaEngine = room_->mediaEngine();
      config.callbackPool = room_->callbackPool();
      subscriber = std::make_shared<mervo::AudioSubscriber>(loop_, room_->nextIceLoop(), config);
      subscriber->subscribe();
    });
    onLoop([&] {
      // As the service's answer arrives: no signalling client, so nothing leaves.
      AudioSubscriberTestAccess::setSubscriptionId(*subscriber, subscriptionId);
      AudioSubscriberTestAccess::subscribeReply(*subscriber, subscriptionId, mervo::Status::OK(),
                                                mervo::testing::answerTowards(remote.responder(), fingerprint));
    });
    subscribers_.push_back(subscriber);
    // ICE, both ends of DTLS, and the media start on the room loop.
    const bool started = mervo::net::loop_test::waitUntil([&] {
      bool timer = false;
      onLoop([&] { timer = AudioSubscriberTestAccess::hasStatisticsTimer(*subscriber); });
      return remote.connected() && timer;
    });
    if (!started) return false;
    onLoop([&] { room_->addAudioSubscriptionForTesting(subscribeId, subscriber); });
    return true;
  }

  int savedLevel_;
  bool ready_ = false;
  std::unique_ptr<mervo::net::EventLoopThread> loopThread_;
  mervo::net::EventLoop* loop_ = nullptr;
  std::shared_ptr<mervo::testing::RecordingRoomCallback> callback_;
  std::shared_ptr<mervo::Room> room_;
  std::shared_ptr<mervo::MediaEngine> engine_;
  // Outlive the subscriptions' teardown, which may still send to them.
  std::vector<std::unique_ptr<SecureRemote>> remotes_;
  // Room loop only.
  std::vector<std::shared_ptr<mervo::AudioSubscriber>> subscribers_;
};

// What a stream's protect does with a packet it may not change: copy,
// protect; bare libsrtp.
class BareSrtcpProtect {
 public:
  explicit BareSrtcpProtect(size_t packetSize) : srtp_(packetSize + SRTP_MAX_TRAILER_LEN + sizeof(uint32_t)) {}

  bool ok() const { return srtp_.ok(); }
  int64_t protections() const { return protections_; }
  int lastLength() const { return lastLength_; }

  void protect(const std::vector<uint8_t>& packet) {
    const int length = srtp_.protectRtcp(packet);
    if (length < 0) return;
    lastLength_ = length;
    ++protections_;
  }

 private:
  mervo_bench::BareSrtpOutbound srtp_;
  int64_t protections_ = 0;
  int lastLength_ = 0;
};

// Both sides in alternating batches, so drift hits them alike. The ratio is
// the room's time per engine packet over one bare protect's.
void BM_RtcpFanOutPerEnginePacket(benchmark::State& state) {
  const int subscriptions = static_cast<int>(state.range(0));
  FanOutRoom room(subscriptions);
  if (!room.ready()) {
    state.SkipWithError("the subscriptions did not complete ICE and DTLS on loopback");
    return;
  }
  const std::vector<uint8_t> packet = receiverReport();
  BareSrtcpProtect bare(packet.size());
  if (!bare.ok()) {
    state.SkipWithError("libsrtp session not created");
    return;
  }
  // A probe: every responder opens the packet, at the bare protect's length.
  room.sendRtcp(packet);
  bare.protect(packet);
  if (!room.eachReceived(1)) {
    state.SkipWithError("not every subscription's responder received the packet");
    return;
  }
  const char* figure = figureName(subscriptions);
  for (const auto& remote : room.remotes()) {
    if (remote->lastOpened() != packet) {
      mervo_bench::DifferentWork(state, figure, "a responder could not open the room's packet");
      return;
    }
    if (!mervo_bench::SameWork(
            state, figure,
            {{"SRTCP bytes of the probe", double(remote->lastMedia().size()), double(bare.lastLength())}})) {
      return;
    }
  }

  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double roomNs = 0, bareNs = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto start = SteadyClock::now();
      for (int i = 0; i < kBatch; ++i) bare.protect(packet);
      bareNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      start = SteadyClock::now();
      for (int i = 0; i < kBatch; ++i) room.sendRtcp(packet);
      roomNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      packets += kBatch;
      if (!room.eachReceived(packets + 1)) {
        mervo_bench::DifferentWork(state, figure, "packets sent by the room were lost on loopback");
        return;
      }
    }
  }
  // The probe went before the timed packets. Every subscription's responder
  // must have received and opened each engine packet once, as the bare side
  // protected each once.
  if (!mervo_bench::SameWork(state, figure,
                             {{"bare packets protected", double(bare.protections()), double(packets + 1)}})) {
    return;
  }
  for (const auto& remote : room.remotes()) {
    if (!mervo_bench::SameWork(
            state, figure,
            {{"datagrams at a responder", double(remote->mediaCount()), double(bare.protections())},
             {"SRTCP packets opened at a responder", double(remote->openedRtcpCount()), double(bare.protections())}})) {
      return;
    }
  }
  const double roomPer = roomNs / static_cast<double>(packets);
  const double barePer = bareNs / static_cast<double>(packets);
  const double protectionsPer = static_cast<double>(room.protections() - subscriptions) / packets;
  const double sendsPer = static_cast<double>(room.sends() - subscriptions) / packets;
  state.counters["subscriptions"] = subscriptions;
  state.counters["room_ns_per_pkt"] = roomPer;
  state.counters["bare_protect_ns"] = barePer;
  state.counters["ratio"] = roomPer / barePer;
  state.counters["protections_per_pkt"] = protectionsPer;
  state.counters["sends_per_pkt"] = sendsPer;
  std::fprintf(stdout,
               "\nRTCP fan-out of a 32-byte receiver report, %d audio subscriptions: %.0f ns per engine packet "
               "(%.0f protections, %.0f sends), one bare protect %.0f ns, ratio %.1f\n",
               subscriptions, roomPer, protectionsPer, sendsPer, barePer, roomPer / barePer);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figureName(subscriptions), roomPer / kNsPerMicrosecond);
  table.addReference(figureName(subscriptions), barePer / kNsPerMicrosecond);
}
BENCHMARK(BM_RtcpFanOutPerEnginePacket)
    ->Arg(1)
    ->Arg(5)
    ->Arg(25)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace
