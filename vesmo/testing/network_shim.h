#pragma once

// A network between two engine objects, for tests: per-direction rules that
// lose, delay, jitter, reorder, cut off, pick out or queue packets, either
// as an in-process Transport stepped on a SimulatedClock or as a UDP relay
// on loopback in front of outside peers. Both forms run the same NetworkPath.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
namespace test {

// RTCP or RTP by the demultiplexing rule for one port (RFC 5761): a version 2
// packet whose second byte is 192-223 is RTCP (RTP never uses payload types
// 64-95 next to RTCP).
bool IsRtcpPacket(const uint8_t* data, size_t length);

// The packets a rule applies to.
class PacketFilter {
 public:
  static PacketFilter Any();
  static PacketFilter RtpSsrc(uint32_t ssrc);
  static PacketFilter RtpPayloadType(uint8_t payload_type);
  // Retransmissions (RFC 4588) come on their own SSRC or payload type.
  static PacketFilter RtxSsrc(uint32_t ssrc);
  static PacketFilter RtxPayloadType(uint8_t payload_type);
  static PacketFilter Rtcp();

  bool Matches(const uint8_t* data, size_t length, bool rtcp) const;
  std::string ToString() const;

 private:
  enum class Kind { kAny, kRtpSsrc, kRtpPayloadType, kRtxSsrc, kRtxPayloadType, kRtcp };
  PacketFilter(Kind kind, uint32_t value) : kind_(kind), value_(value) {}

  Kind kind_;
  uint32_t value_;
};

// What a drop predicate sees.
struct ShimPacket {
  const uint8_t* data;
  size_t length;
  bool rtcp;
  // Position among the packets the rule's filter took, from 0.
  int64_t index;
};

// [from_ms, to_ms) since the path was made: every packet reaching the rule then is lost.
struct Outage {
  int64_t from_ms;
  int64_t to_ms;
};

// One rule of a direction. A packet its filter takes goes through, in this
// order: outages, the predicate, random loss, the bottleneck, delay with
// jitter, reordering.
struct NetworkRule {
  static constexpr int64_t kNoQueueLimit = -1;

  PacketFilter filter = PacketFilter::Any();
  double loss_rate = 0.0;  // probability of losing each packet
  int64_t delay_ms = 0;
  // Each packet's delay is drawn from delay ± jitter (never below zero).
  int64_t jitter_ms = 0;
  // With jitter, a packet still never overtakes one sent before it.
  bool jitter_keeps_order = true;
  // This share of packets is held back reorder_delay_ms more; later packets
  // overtake them.
  double reorder_rate = 0.0;
  int64_t reorder_delay_ms = 0;
  std::vector<Outage> outages;
  // Drops the packets for which it returns true. Runs under the path's lock:
  // it must not call back into the path.
  std::function<bool(const ShimPacket&)> drop;
  // A link of this many bit/s (0: none) sending the packet bytes as given,
  // with a drop-tail queue: a packet that would wait longer than the limit
  // before its turn is dropped.
  int64_t bottleneck_bps = 0;
  int64_t queue_limit_ms = kNoQueueLimit;
};

struct NetworkConditions {
  std::vector<NetworkRule> rules;
  uint64_t seed = 1;  // same seed, same draws
};

// What one rule did.
struct RuleCounters {
  int64_t matched = 0;
  int64_t passed = 0;
  int64_t dropped_by_loss = 0;
  int64_t dropped_by_outage = 0;
  int64_t dropped_by_predicate = 0;
  int64_t dropped_by_queue = 0;
  int64_t reordered = 0;  // held back, among the passed

  int64_t dropped() const { return dropped_by_loss + dropped_by_outage + dropped_by_predicate + dropped_by_queue; }
};

// What one direction did with everything sent into it.
struct DirectionCounters {
  int64_t sent = 0;
  int64_t dropped = 0;
  int64_t delivered = 0;  // handed to the receiver
  int64_t in_flight = 0;
};

// One direction: decides for each packet whether and when it comes out, and
// holds it until then. Safe from any thread.
class NetworkPath {
 public:
  struct Packet {
    std::vector<uint8_t> data;
    bool rtcp = false;
    int64_t sent_us = 0;
    int64_t deliver_us = 0;
    uint64_t order = 0;  // sending order, for ties
  };

  NetworkPath(NetworkConditions conditions, int64_t start_us);
  ~NetworkPath();
  NetworkPath(const NetworkPath&) = delete;
  NetworkPath& operator=(const NetworkPath&) = delete;

  // Runs the packet through the rules; false when one of them dropped it.
  bool Send(const uint8_t* data, size_t length, bool rtcp, int64_t now_us);
  // The packet due first, when it is due by now_us (ties in sending order).
  std::optional<Packet> PopDue(int64_t now_us);
  std::optional<int64_t> NextDeliveryUs() const;
  // The owner counts each popped packet it did hand over (a relay cannot
  // while its far side is unknown).
  void CountDelivered();

  RuleCounters rule_counters(size_t rule) const;
  DirectionCounters counters() const;
  size_t rule_count() const { return rules_.size(); }

 private:
  struct RuleState;
  struct Later {
    bool operator()(const Packet& a, const Packet& b) const;
  };

  mutable std::mutex mutex_;
  const int64_t start_us_;
  std::vector<std::unique_ptr<RuleState>> rules_;
  std::priority_queue<Packet, std::vector<Packet>, Later> queue_;
  DirectionCounters counters_;
  uint64_t next_order_ = 0;
};

// One direction between two engine objects in one process: what is sent
// comes out of the receiver callback when the test steps the clock past its
// time and calls DeliverDue().
class ShimTransport : public Transport {
 public:
  using Receiver = std::function<void(const uint8_t* data, size_t length, bool rtcp)>;

  ShimTransport(Clock* clock, NetworkConditions conditions, Receiver receiver = {});

  void SetReceiver(Receiver receiver);

  // A network loses packets silently: these return true for dropped ones too.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options, int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  // Hands every packet due by the clock's time to the receiver, in time
  // order, outside any lock (the receiver may send again); how many. Without
  // a receiver, due packets are discarded.
  size_t DeliverDue();
  std::optional<int64_t> NextDeliveryUs() const { return path_.NextDeliveryUs(); }

  NetworkPath& path() { return path_; }
  const NetworkPath& path() const { return path_; }

 private:
  Clock* const clock_;
  NetworkPath path_;
  std::mutex receiver_mutex_;
  Receiver receiver_;
};

// Moves the clock on by duration_ms, stopping at every delivery time of the
// links on the way to deliver what is due then, so each packet arrives at
// exactly its time.
void AdvanceAndDeliver(SimulatedClock* clock, int64_t duration_ms, const std::vector<ShimTransport*>& links);

// A relay between two UDP sockets on 127.0.0.1: what peer A sends to port_a()
// goes out of port_b() to peer B through the a_to_b rules, and back the same
// way, on the real clock and a thread of its own.
class UdpRelay {
 public:
  struct Config {
    int port_a = 0;  // 0: any free port
    int port_b = 0;
    // Where the peers are; 0: the source of the first packet on that side.
    int peer_a_port = 0;
    int peer_b_port = 0;
    NetworkConditions a_to_b;
    NetworkConditions b_to_a;
  };

  explicit UdpRelay(Config config);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Binds both sockets and starts forwarding; false (with the reason) when
  // a socket cannot be had.
  bool Start(std::string* error = nullptr);
  // Stops the thread and closes the sockets; packets still held are lost.
  void Stop();

  int port_a() const { return side_[0].local_port; }
  int port_b() const { return side_[1].local_port; }

  NetworkPath& a_to_b() { return *paths_[0]; }
  NetworkPath& b_to_a() { return *paths_[1]; }
  // Packets due while the far side was still unknown (dropped).
  int64_t unroutable(bool a_to_b) const;

 private:
  struct Side {
    int fd = -1;
    int local_port = 0;
    int peer_port = 0;  // 0 while unknown; only the relay's thread changes it
  };

  void Run();
  void Receive(int side);
  void Forward(int64_t now_us);
  void CloseAll();

  Config config_;
  std::unique_ptr<NetworkPath> paths_[2];
  Side side_[2];
  int wake_[2] = {-1, -1};  // a pipe that stops the thread
  std::atomic<int64_t> unroutable_[2] = {0, 0};
  std::thread thread_;
};

}  // namespace test
}  // namespace vesmo
