/*
 * Simulates a poor network between two endpoints. NetworkPath decides a packet's fate when it is
 * sent, passing it through the matching rules, and keeps survivors in a queue ordered by delivery
 * time. ShimTransport puts one path behind the Transport interface and hands over due packets when
 * DeliverDue() is called, which AdvanceAndDeliver() does in step with a simulated clock. UdpRelay
 * runs two paths, one for each direction, between loopback sockets on a thread of its own and in
 * real time. Times are in microseconds inside, while rules state theirs in milliseconds.
 */
#include "vesmo/testing/network_shim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vesmo {
namespace test {
namespace {

// Lies below any real time, so a fresh link counts as idle and sets no floor for delivery order.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kMaxDatagram = 65536;
constexpr int kSocketBufferBytes = 8 * 1024 * 1024;
// The relay looks at its clock at least this often even when nothing is due.
constexpr int kIdlePollMs = 1000;

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// SplitMix64: small, fast and the same on every platform, unlike the
// standard library's distributions.
class SeededRandom {
 public:
  // Mixing the seed first keeps neighbouring seeds from starting at neighbouring states.
  explicit SeededRandom(uint64_t seed) : state_(Mix(seed)) {}

  uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15ull); }
  // [0, 1)
  double NextDouble() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // [low, high]
  int64_t Uniform(int64_t low, int64_t high) {
    // Both ends can be drawn, hence the + 1: Uniform(-5000, 5000) picks from 10001 values. high
    // must not be below low.
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }

 private:
  uint64_t state_;
};

uint32_t ReadBigEndian32(const uint8_t* data) {
  return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
}

bool IsRtp(const uint8_t* data, size_t length, bool rtcp) {
  // The minimum length also covers the reads of the payload type and of the SSRC in bytes 8 to 11
  // that Matches() makes after this check.
  return !rtcp && length >= kRtpHeaderSize && (data[0] >> 6) == 2;
}

int64_t TransmitUs(size_t length, int64_t bps) {
  const int64_t bits = static_cast<int64_t>(length) * 8;
  // Rounded up, so a packet never leaves early: 1200 bytes at 1000000 bps take 9600 us, and 1 byte
  // at 3000000 bps takes 3 us, not 2. bps must be above zero.
  return (bits * 1000000 + bps - 1) / bps;
}

int64_t RealTimeUs() { return Clock::GetRealTimeClock()->TimeInMicroseconds(); }

}  // namespace

bool IsRtcpPacket(const uint8_t* data, size_t length) {
  // On a shared port the second byte tells the two apart. A sender report has 200 there; RTP with
  // the marker bit and payload type 96 has 224 and stays RTP. Marked RTP of types 64 to 95 would
  // be taken for RTCP.
  return length >= 2 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

PacketFilter PacketFilter::Any() { return PacketFilter(Kind::kAny, 0); }
PacketFilter PacketFilter::RtpSsrc(uint32_t ssrc) { return PacketFilter(Kind::kRtpSsrc, ssrc); }
PacketFilter PacketFilter::RtpPayloadType(uint8_t payload_type) {
  return PacketFilter(Kind::kRtpPayloadType, payload_type);
}
PacketFilter PacketFilter::RtxSsrc(uint32_t ssrc) { return PacketFilter(Kind::kRtxSsrc, ssrc); }
PacketFilter PacketFilter::RtxPayloadType(uint8_t payload_type) {
  return PacketFilter(Kind::kRtxPayloadType, payload_type);
}
PacketFilter PacketFilter::Rtcp() { return PacketFilter(Kind::kRtcp, 0); }

bool PacketFilter::Matches(const uint8_t* data, size_t length, bool rtcp) const {
  switch (kind_) {
    case Kind::kAny:
      return true;
    case Kind::kRtcp:
      return rtcp;
    case Kind::kRtpSsrc:
    // The RTP and RTX kinds match alike; they differ only in the text ToString() gives.
    case Kind::kRtxSsrc:
      return IsRtp(data, length, rtcp) && ReadBigEndian32(data + 8) == value_;
    case Kind::kRtpPayloadType:
    case Kind::kRtxPayloadType:
      // The mask removes the marker bit: 0xE0 becomes 96.
      return IsRtp(data, length, rtcp) && (data[1] & 0x7F) == value_;
  }
  return false;
}

std::string PacketFilter::ToString() const {
  switch (kind_) {
    case Kind::kAny:
      return "any";
    case Kind::kRtcp:
      return "rtcp";
    case Kind::kRtpSsrc:
      return "rtp ssrc " + std::to_string(value_);
    case Kind::kRtxSsrc:
      return "rtx ssrc " + std::to_string(value_);
    case Kind::kRtpPayloadType:
      return "rtp pt " + std::to_string(value_);
    case Kind::kRtxPayloadType:
      return "rtx pt " + std::to_string(value_);
  }
  return "?";
}

// A rule with its random streams, counters and link history. The stream numbers never repeat
// between rules: rule 0 uses 1 to 3, rule 1 uses 4 to 6.
struct NetworkPath::RuleState {
  RuleState(NetworkRule r, uint64_t seed, size_t index)
      : rule(std::move(r)),
        loss(seed ^ Mix(3 * index + 1)),
        jitter(seed ^ Mix(3 * index + 2)),
        reorder(seed ^ Mix(3 * index + 3)) {}

  const NetworkRule rule;
  // One stream per kind of draw, so turning one on leaves the others' draws as they were.
  SeededRandom loss;
  SeededRandom jitter;
  SeededRandom reorder;
  RuleCounters counters;
  // When the bottleneck finishes sending the last packet it accepted.
  int64_t link_busy_until_us = kNever;
  // Delivery time of the last packet that was not held back, the floor for jitter that keeps
  // order.
  int64_t last_in_order_us = kNever;
};

bool NetworkPath::Later::operator()(const Packet& a, const Packet& b) const {
  // The comparison is reversed because a priority queue puts its largest element on top; here that
  // is the earliest delivery. Packets due at the same time leave in the order they were sent.
  return a.deliver_us != b.deliver_us ? a.deliver_us > b.deliver_us : a.order > b.order;
}

NetworkPath::NetworkPath(NetworkConditions conditions, int64_t start_us) : start_us_(start_us) {
  for (size_t i = 0; i < conditions.rules.size(); ++i) {
    rules_.push_back(std::make_unique<RuleState>(std::move(conditions.rules[i]), conditions.seed, i));
  }
}

NetworkPath::~NetworkPath() = default;

// Carries time_us from rule to rule, so the delays of several matching rules add up. Returns false
// when a rule drops the packet; one that matches no rule is due at once.
bool NetworkPath::Send(const uint8_t* data, size_t length, bool rtcp, int64_t now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.sent;
  // Each rule is a link of its own: it takes the packet when the one before gave it out.
  int64_t time_us = now_us;
  for (auto& state : rules_) {
    const NetworkRule& rule = state->rule;
    if (!rule.filter.Matches(data, length, rtcp)) continue;
    RuleCounters& counters = state->counters;
    // Counted before any drop, so the predicate sees a 0-based index over all packets this rule
    // matched.
    const int64_t index = counters.matched++;
    const int64_t since_start_us = time_us - start_us_;
    // Outages run from from_ms up to but not including to_ms, measured from the path's start. What
    // counts is when the packet reaches this rule, after the delays of earlier ones.
    const bool in_outage = std::any_of(rule.outages.begin(), rule.outages.end(), [&](const Outage& outage) {
      return since_start_us >= outage.from_ms * 1000 && since_start_us < outage.to_ms * 1000;
    });
    int64_t* dropped_by = nullptr;
    // The first cause that applies takes the packet. One lost to an outage or the predicate uses
    // no loss draw, and a dropped packet takes up no time on this rule's link.
    if (in_outage) {
      dropped_by = &counters.dropped_by_outage;
    } else if (rule.drop && rule.drop(ShimPacket{data, length, rtcp, index})) {
      dropped_by = &counters.dropped_by_predicate;
    } else if (rule.loss_rate > 0 && state->loss.NextDouble() < rule.loss_rate) {
      dropped_by = &counters.dropped_by_loss;
    } else if (rule.bottleneck_bps > 0) {
      const int64_t busy_until_us = state->link_busy_until_us;
      // The comparison comes before the subtraction because subtracting from kNever could
      // overflow.
      const int64_t wait_us = busy_until_us > time_us ? busy_until_us - time_us : 0;
      if (rule.queue_limit_ms != NetworkRule::kNoQueueLimit && wait_us > rule.queue_limit_ms * 1000) {
        dropped_by = &counters.dropped_by_queue;
      } else {
        // Two packets of 1250 bytes sent together at time 0 over 1000000 bps take 10 ms each: the
        // first leaves at 10 ms, the second waits for it and leaves at 20 ms.
        state->link_busy_until_us = time_us + wait_us + TransmitUs(length, rule.bottleneck_bps);
        time_us = state->link_busy_until_us;
      }
    }
    if (dropped_by != nullptr) {
      ++*dropped_by;
      ++counters_.dropped;
      return false;
    }
    int64_t delay_us = rule.delay_ms * 1000;
    if (rule.jitter_ms > 0) {
      // A delay of 20 ms with 30 ms of jitter ranges from -10 to 50 ms; the negative part becomes
      // 0, so no packet arrives before it was sent.
      delay_us = std::max<int64_t>(0, delay_us + state->jitter.Uniform(-rule.jitter_ms * 1000, rule.jitter_ms * 1000));
    }
    time_us += delay_us;
    // Raises the time to that of the previous in-order packet, so jitter alone cannot let this one
    // overtake it.
    if (rule.jitter_ms > 0 && rule.jitter_keeps_order) time_us = std::max(time_us, state->last_in_order_us);
    // A packet picked for reordering does not move last_in_order_us. Later packets are therefore
    // not held behind it and can pass it.
    if (rule.reorder_rate > 0 && state->reorder.NextDouble() < rule.reorder_rate) {
      time_us += rule.reorder_delay_ms * 1000;
      ++counters.reordered;
    } else {
      state->last_in_order_us = time_us;
    }
    ++counters.passed;
  }
  queue_.push(Packet{std::vector<uint8_t>(data, data + length), rtcp, now_us, time_us, next_order_++});
  ++counters_.in_flight;
  return true;
}

std::optional<NetworkPath::Packet> NetworkPath::PopDue(int64_t now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty() || queue_.top().deliver_us > now_us) return std::nullopt;
  // top() gives only const access, so the packet is copied before pop() destroys it.
  Packet packet = queue_.top();
  queue_.pop();
  --counters_.in_flight;
  return packet;
}

std::optional<int64_t> NetworkPath::NextDeliveryUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  return queue_.top().deliver_us;
}

// Kept apart from PopDue() because a packet taken from the queue may still find no receiver or
// fail to be sent.
void NetworkPath::CountDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.delivered;
}

RuleCounters NetworkPath::rule_counters(size_t rule) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws for an index beyond the rules.
  return rules_.at(rule)->counters;
}

DirectionCounters NetworkPath::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

ShimTransport::ShimTransport(Clock* clock, NetworkConditions conditions, Receiver receiver)
    : clock_(clock), path_(std::move(conditions), clock->TimeInMicroseconds()), receiver_(std::move(receiver)) {}

void ShimTransport::SetReceiver(Receiver receiver) {
  std::lock_guard<std::mutex> lock(receiver_mutex_);
  receiver_ = std::move(receiver);
}

bool ShimTransport::SendRtp(const uint8_t* packet, size_t length, const PacketOptions&, int64_t) {
  path_.Send(packet, length, false, clock_->TimeInMicroseconds());
  // Reports success even for a dropped packet: as with UDP, the sender does not learn of the loss.
  return true;
}

bool ShimTransport::SendRtcp(const uint8_t* packet, size_t length) {
  path_.Send(packet, length, true, clock_->TimeInMicroseconds());
  return true;
}

size_t ShimTransport::DeliverDue() {
  size_t delivered = 0;
  // The clock and queue are read anew each round, so a reply the receiver sends over this link
  // without delay goes out in the same call.
  while (auto packet = path_.PopDue(clock_->TimeInMicroseconds())) {
    Receiver receiver;
    {
      std::lock_guard<std::mutex> lock(receiver_mutex_);
      // The receiver is copied under the lock and called without it, so it may call SetReceiver()
      // itself.
      receiver = receiver_;
    }
    // Without a receiver the packet is used up but not counted as delivered.
    if (!receiver) continue;
    path_.CountDelivered();
    receiver(packet->data.data(), packet->data.size(), packet->rtcp);
    ++delivered;
  }
  return delivered;
}

// Moves the clock from one delivery to the next rather than in one jump, so receivers run at the
// exact due time. Over 100 ms with packets due at 30 and 70 ms, the clock stops at 30, 70 and 100.
// Replies sent on the way join the schedule if they fall due in time.
void AdvanceAndDeliver(SimulatedClock* clock, int64_t duration_ms, const std::vector<ShimTransport*>& links) {
  const int64_t end_us = clock->TimeInMicroseconds() + duration_ms * 1000;
  for (;;) {
    for (ShimTransport* link : links) link->DeliverDue();
    std::optional<int64_t> next;
    for (ShimTransport* link : links) {
      const auto due = link->NextDeliveryUs();
      if (due && (!next || *due < *next)) next = due;
    }
    if (!next || *next > end_us) break;
    clock->AdvanceTimeMicroseconds(std::max<int64_t>(0, *next - clock->TimeInMicroseconds()));
  }
  clock->AdvanceTimeMicroseconds(end_us - clock->TimeInMicroseconds());
  for (ShimTransport* link : links) link->DeliverDue();
}

UdpRelay::UdpRelay(Config config) : config_(std::move(config)) {
  const int64_t now_us = RealTimeUs();
  // Index 0 is the path for what side 0 receives, index 1 the reverse; a packet from paths_[i]
  // leaves through side_[1 - i].
  paths_[0] = std::make_unique<NetworkPath>(std::move(config_.a_to_b), now_us);
  paths_[1] = std::make_unique<NetworkPath>(std::move(config_.b_to_a), now_us);
  side_[0].local_port = config_.port_a;
  side_[1].local_port = config_.port_b;
  side_[0].peer_port = config_.peer_a_port;
  side_[1].peer_port = config_.peer_b_port;
}

UdpRelay::~UdpRelay() { Stop(); }

bool UdpRelay::Start(std::string* error) {
  const auto fail = [&](const std::string& what) {
    // errno is read before CloseAll(), whose close() calls could change it.
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    CloseAll();
    return false;
  };
  if (thread_.joinable()) return true;
  for (Side& side : side_) {
    side.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (side.fd < 0) return fail("socket");
    // Senders burst a key frame at once; forcing works as root, otherwise the system's maximum applies.
    if (::setsockopt(side.fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0) {
      ::setsockopt(side.fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(side.local_port));
    socklen_t length = sizeof address;
    if (::bind(side.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return fail("bind 127.0.0.1:" + std::to_string(side.local_port));
    }
    if (::getsockname(side.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname");
    // With port 0 the system picks a free one; reading it back tells the caller which.
    side.local_port = ntohs(address.sin_port);
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UdpRelay::Stop() {
  if (thread_.joinable()) {
    const char stop = 1;
    // The byte ends the poll() in Run() at once instead of after its time-out; a write cut short
    // by a signal is repeated.
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // The thread must have ended before CloseAll() closes the descriptors it polls.
    thread_.join();
  }
  CloseAll();
}

void UdpRelay::CloseAll() {
  // Descriptors are set to -1 once closed, so stopping twice closes nothing again.
  for (int* fd : {&side_[0].fd, &side_[1].fd, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int64_t UdpRelay::unroutable(bool a_to_b) const { return unroutable_[a_to_b ? 0 : 1].load(); }

void UdpRelay::Run() {
  for (;;) {
    const int64_t now_us = RealTimeUs();
    // Sending what is due comes before the time-out is worked out, so that time-out depends on
    // packets still to come.
    Forward(now_us);
    int timeout_ms = kIdlePollMs;
    for (const auto& path : paths_) {
      if (const auto due = path->NextDeliveryUs()) {
        // Rounded up: waking early only loops once more.
        timeout_ms = std::min<int64_t>(timeout_ms, std::max<int64_t>(0, (*due - now_us + 999) / 1000));
      }
    }
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {side_[0].fd, POLLIN, 0}, {side_[1].fd, POLLIN, 0}};
    if (::poll(fds, 3, timeout_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (fds[1 + side].revents & POLLIN) Receive(side);
    }
  }
}

void UdpRelay::Receive(int side) {
  // No UDP payload exceeds this size, so datagrams are not cut off.
  static thread_local std::vector<uint8_t> buffer(kMaxDatagram);
  for (;;) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t length =
        ::recvfrom(side_[side].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length < 0) return;  // drained (or an error the next poll reports again)
    // An unset peer port is learned from the first datagram to arrive on this side and then kept.
    if (side_[side].peer_port == 0) side_[side].peer_port = ntohs(from.sin_port);
    const auto size = static_cast<size_t>(length);
    paths_[side]->Send(buffer.data(), size, IsRtcpPacket(buffer.data(), size), RealTimeUs());
  }
}

void UdpRelay::Forward(int64_t now_us) {
  for (int from = 0; from < 2; ++from) {
    Side& out = side_[1 - from];
    while (auto packet = paths_[from]->PopDue(now_us)) {
      // The port is checked at delivery, not on arrival, so a peer first heard from during the
      // packet's delay can still be reached.
      if (out.peer_port == 0) {
        ++unroutable_[from];
        continue;
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(out.peer_port));
      // A failed send is not repeated; the packet is lost and stays out of the delivered count.
      if (::sendto(out.fd, packet->data.data(), packet->data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
          static_cast<ssize_t>(packet->data.size())) {
        paths_[from]->CountDelivered();
      }
    }
  }
}

}  // namespace test
}  // namespace vesmo
