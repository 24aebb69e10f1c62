/*
 * Checks the network shim twice over: first on a simulated clock, where delays are compared to the
 * microsecond, then through real loopback sockets, where only a lower bound on delay can be
 * checked. Each test packet carries a 16-bit tag, in the RTP sequence number or at the end of the
 * RTCP report, and that tag ties an arrival back to its sending. The rule tests describe a rule
 * and a schedule, let RunThrough play them into one link and then judge the resulting Outcome. The
 * relay tests use Peer sockets at both ends and poll counters, because the relay works on a thread
 * of its own.
 */
#include "vesmo/testing/network_shim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vesmo {
namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

// RtcpPacket spells these four bytes out by hand, so a change here has to be made there too.
constexpr uint32_t kMediaSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0x55667788;
constexpr uint8_t kMediaPayloadType = 96;
constexpr uint8_t kRtxPayloadType = 97;
// Not zero, so that times counted from the path's creation differ from raw clock readings: an
// outage window of 100-200 ms taken as clock time would lie before the first packet and lose
// nothing.
constexpr int64_t kStartUs = 1000000;

// The size is raised to 12 bytes, the fixed RTP header, so the writes below stay in bounds. The
// payload type fills the whole second byte, which lets a caller set the marker by or-ing in 0x80.
// Timestamp and payload stay zero.
Bytes RtpPacket(uint32_t ssrc, uint8_t payload_type, uint16_t sequence_number, size_t size = 100) {
  Bytes packet(std::max<size_t>(size, 12));
  packet[0] = 0x80;
  packet[1] = payload_type;
  packet[2] = static_cast<uint8_t>(sequence_number >> 8);
  packet[3] = static_cast<uint8_t>(sequence_number);
  // Network byte order: for 0x11223344, i = 0 shifts by 24 and puts 0x11 at offset 8, i = 3 shifts
  // by 0 and puts 0x44 at offset 11.
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

// A receiver report without blocks whose sender SSRC is the media SSRC (so
// an RTP SSRC filter must not take it), a tag in its profile extension.
Bytes RtcpPacket(uint16_t tag) {
  // The length field counts 32-bit words less one: 2 stands for three words, the 12 bytes given
  // here. Adding bytes means raising it.
  Bytes packet = {0x80, 201, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00};
  packet[10] = static_cast<uint8_t>(tag >> 8);
  packet[11] = static_cast<uint8_t>(tag);
  return packet;
}

// The inverse of the two packet builders. It checks no length, so the caller must pass at least 12
// bytes of RTCP or 4 of RTP, and the right flag: the tag sits at different offsets.
uint16_t Tag(const uint8_t* data, bool rtcp) {
  return rtcp ? static_cast<uint16_t>((data[10] << 8) | data[11]) : static_cast<uint16_t>((data[2] << 8) | data[3]);
}

TEST(NetworkShim, TellsRtcpFromRtpByTheSecondByte) {
  struct Row {
    const char* name;
    Bytes packet;
    bool rtcp;
  };
  // The marker rows sit right outside the RTCP range on both sides: 63 | 0x80 is 191, one below
  // 192, and 96 | 0x80 is 224, one above 223. The one-byte packet has no second byte to judge by.
  const Row rows[] = {
      {"sender report", {0x80, 200, 0, 6}, true},
      {"payload-specific feedback", {0x81, 206, 0, 2}, true},
      {"lowest of the reserved range", {0x80, 192, 0, 1}, true},
      {"highest of the reserved range", {0x80, 223, 0, 1}, true},
      {"payload type 63 with the marker", RtpPacket(kMediaSsrc, 63 | 0x80, 1), false},
      {"payload type 96 with the marker", RtpPacket(kMediaSsrc, 96 | 0x80, 1), false},
      {"payload type 96", RtpPacket(kMediaSsrc, 96, 1), false},
      {"not version 2", {0x40, 200, 0, 1}, false},
      {"one byte", {0x80}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsRtcpPacket(row.packet.data(), row.packet.size()), row.rtcp);
  }
}

TEST(NetworkShim, FiltersTakeOnlyTheirPackets) {
  const Bytes media = RtpPacket(kMediaSsrc, kMediaPayloadType, 1);
  const Bytes rtx = RtpPacket(kRtxSsrc, kRtxPayloadType, 1);
  const Bytes rtcp = RtcpPacket(1);
  // Its payload type is the media one, yet the payload type filter must refuse it: four bytes are
  // no complete RTP header. Only Any() takes it.
  const Bytes short_packet = {0x80, kMediaPayloadType, 0, 1};
  struct Row {
    const char* name;
    PacketFilter filter;
    bool media, rtx, rtcp, short_packet;
  };
  const Row rows[] = {
      {"any", PacketFilter::Any(), true, true, true, true},
      {"rtp by ssrc", PacketFilter::RtpSsrc(kMediaSsrc), true, false, false, false},
      {"rtp by payload type", PacketFilter::RtpPayloadType(kMediaPayloadType), true, false, false, false},
      {"rtx by ssrc", PacketFilter::RtxSsrc(kRtxSsrc), false, true, false, false},
      {"rtx by payload type", PacketFilter::RtxPayloadType(kRtxPayloadType), false, true, false, false},
      {"rtcp", PacketFilter::Rtcp(), false, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The RTCP verdict is passed in, not worked out by the filter, so each call has to state the
    // kind that fits its packet.
    EXPECT_EQ(row.filter.Matches(media.data(), media.size(), false), row.media);
    EXPECT_EQ(row.filter.Matches(rtx.data(), rtx.size(), false), row.rtx);
    EXPECT_EQ(row.filter.Matches(rtcp.data(), rtcp.size(), true), row.rtcp);
    EXPECT_EQ(row.filter.Matches(short_packet.data(), short_packet.size(), false), row.short_packet);
  }
}

// What came out of one direction for packets sent on a fixed schedule.
struct Arrival {
  // Sixteen bits, so a schedule of more than 65536 packets would reuse tags and mix up sending
  // times. The longest one here has 10000.
  uint16_t tag;
  bool rtcp;
  int64_t sent_us;
  int64_t arrived_us;
  // Cuts off the fraction: 20999 us reads as 20 ms. Checks that need exact bounds use the
  // microsecond helpers of Outcome.
  int64_t delay_ms() const { return (arrived_us - sent_us) / 1000; }
};

struct Outcome {
  std::vector<Arrival> arrivals;  // in arrival order
  // Worked out from the tags that never arrived, not from the shim's counters, so comparing the
  // two tests the counters as well.
  std::set<uint16_t> lost;
  // Stays all zero when the conditions hold no rule.
  RuleCounters rule;  // of the first rule
  DirectionCounters direction;

  // Packets sent at the same clock time count as ordered whichever comes first, so for a burst
  // with interval 0 this is true whatever happened. Such a row has to compare tags instead.
  bool InSendingOrder() const {
    return std::is_sorted(arrivals.begin(), arrivals.end(),
                          [](const Arrival& a, const Arrival& b) { return a.sent_us < b.sent_us; });
  }
  // Without arrivals this gives INT64_MAX, which would satisfy any lower bound. The rows that
  // check a lower bound therefore assert the number of arrivals first.
  int64_t MinDelayUs() const {
    int64_t low = INT64_MAX;
    for (const Arrival& a : arrivals) low = std::min(low, a.arrived_us - a.sent_us);
    return low;
  }
  // Without arrivals this gives 0, which would satisfy any upper bound.
  int64_t MaxDelayUs() const {
    int64_t high = 0;
    for (const Arrival& a : arrivals) high = std::max(high, a.arrived_us - a.sent_us);
    return high;
  }
};

// The test rows fill this by position, so the field order matters: {100, 10000, 100, 4} is 100
// packets, 10 ms apart, 100 bytes each, every fourth one RTCP.
struct Schedule {
  int packets = 100;
  // Must be whole milliseconds, since RunThrough divides by 1000: 1500 would space packets 1 ms
  // apart. Zero sends them as one burst at a single clock time.
  int64_t interval_us = 10000;
  // Applies to the RTP packets; the RTCP ones are always 12 bytes.
  size_t size = 100;
  // Every how many packets one is RTCP (0: none).
  int rtcp_every = 0;
};

// Sends the schedule into one link, moving the clock on after each packet, then lets the link
// drain and sorts the tags into arrived and lost. Everything runs on the calling thread, so the
// callback needs no lock.
Outcome RunThrough(NetworkConditions conditions, const Schedule& schedule) {
  SimulatedClock clock(kStartUs);
  Outcome outcome;
  std::map<uint16_t, int64_t> sent_at;
  // The callback holds references to the clock, the outcome and the sending times. They are
  // declared before the link, so they outlive it.
  ShimTransport link(&clock, std::move(conditions), [&](const uint8_t* data, size_t length, bool rtcp) {
    EXPECT_EQ(rtcp, IsRtcpPacket(data, length));
    const uint16_t tag = Tag(data, rtcp);
    outcome.arrivals.push_back({tag, rtcp, sent_at[tag], clock.TimeInMicroseconds()});
  });
  for (int i = 0; i < schedule.packets; ++i) {
    const auto tag = static_cast<uint16_t>(i);
    // Recorded before the send, because the callback looks the time up by tag and would find 0 for
    // a tag not yet entered.
    sent_at[tag] = clock.TimeInMicroseconds();
    // Packet 0 is RTCP whenever this is on: with rtcp_every = 4 and 100 packets, the tags 0, 4,
    // ... 96 make 25 RTCP packets.
    if (schedule.rtcp_every > 0 && i % schedule.rtcp_every == 0) {
      const Bytes packet = RtcpPacket(tag);
      link.SendRtcp(packet.data(), packet.size());
    } else {
      const Bytes packet = RtpPacket(kMediaSsrc, kMediaPayloadType, tag, schedule.size);
      link.SendRtp(packet.data(), packet.size(), PacketOptions(), -1);
    }
    AdvanceAndDeliver(&clock, schedule.interval_us / 1000, {&link});
  }
  // Ten more seconds, far beyond any delay used here, so what has not arrived by then was dropped.
  // A rule with a longer delay would have its late packets reported as lost.
  AdvanceAndDeliver(&clock, 10000, {&link});
  std::set<uint16_t> arrived;
  for (const Arrival& a : outcome.arrivals) arrived.insert(a.tag);
  for (const auto& [tag, at] : sent_at) {
    if (!arrived.count(tag)) outcome.lost.insert(tag);
  }
  // Rule 0 exists only when the conditions hold at least one rule.
  if (link.path().rule_count() > 0) outcome.rule = link.path().rule_counters(0);
  outcome.direction = link.path().counters();
  return outcome;
}

// The fixed default seed makes the random rows draw the same values on each run, so their
// tolerances either hold every time or fail every time.
NetworkConditions OneRule(NetworkRule rule, uint64_t seed = 7) {
  NetworkConditions conditions;
  conditions.rules.push_back(std::move(rule));
  conditions.seed = seed;
  return conditions;
}

TEST(NetworkShim, EachRuleDoesWhatItSays) {
  struct Row {
    const char* name;
    std::function<NetworkRule()> rule;
    Schedule schedule;
    std::function<void(const Outcome&)> check;
  };
  const Row rows[] = {
      {"seeded loss comes near its rate",
       [] {
         NetworkRule rule;
         rule.loss_rate = 0.1;
         return rule;
       },
       {10000, 1000, 100, 0},
       [](const Outcome& o) {
         // 10000 packets at 0.1 give 1000 expected losses with a standard deviation of 30, so the
         // margin of 100 is more than three deviations wide.
         EXPECT_NEAR(static_cast<double>(o.rule.dropped_by_loss), 1000.0, 100.0);
         EXPECT_EQ(o.lost.size(), static_cast<size_t>(o.rule.dropped_by_loss));
         EXPECT_EQ(o.rule.passed + o.rule.dropped(), 10000);
       }},
      {"delay is exact",
       [] {
         NetworkRule rule;
         rule.delay_ms = 50;
         return rule;
       },
       {},
       [](const Outcome& o) {
         ASSERT_EQ(o.arrivals.size(), 100u);
         EXPECT_EQ(o.MinDelayUs(), 50000);
         EXPECT_EQ(o.MaxDelayUs(), 50000);
       }},
      {"jitter stays within its bounds and keeps the order when asked",
       [] {
         NetworkRule rule;
         rule.delay_ms = 50;
         rule.jitter_ms = 20;
         return rule;
       },
       {1000, 1000, 100, 0},
       [](const Outcome& o) {
         ASSERT_EQ(o.arrivals.size(), 1000u);
         EXPECT_GE(o.MinDelayUs(), 30000);
         EXPECT_LE(o.MaxDelayUs(), 70000);
         // The possible spread is 40 ms, from 30 to 70. Asking for half of it shows that the
         // delays are drawn and not constant.
         EXPECT_GE(o.MaxDelayUs() - o.MinDelayUs(), 20000);  // it does vary
         EXPECT_TRUE(o.InSendingOrder());
       }},
      {"jitter may reorder when order is not kept",
       [] {
         NetworkRule rule;
         rule.delay_ms = 50;
         rule.jitter_ms = 20;
         // Packets leave 1 ms apart while their delays may differ by up to 40 ms, so without the
         // ordering guarantee overtaking is bound to show among 1000 of them.
         rule.jitter_keeps_order = false;
         return rule;
       },
       {1000, 1000, 100, 0},
       [](const Outcome& o) {
         ASSERT_EQ(o.arrivals.size(), 1000u);
         EXPECT_GE(o.MinDelayUs(), 30000);
         EXPECT_LE(o.MaxDelayUs(), 70000);
         EXPECT_FALSE(o.InSendingOrder());
       }},
      {"reordered packets are held back and overtaken",
       [] {
         NetworkRule rule;
         rule.delay_ms = 20;
         rule.reorder_rate = 0.05;
         rule.reorder_delay_ms = 25;
         return rule;
       },
       {2000, 10000, 100, 0},
       [](const Outcome& o) {
         ASSERT_EQ(o.arrivals.size(), 2000u);
         // 2000 packets at 0.05 give 100 expected, with a deviation of just under 10.
         EXPECT_NEAR(static_cast<double>(o.rule.reordered), 100.0, 40.0);
         std::map<uint16_t, size_t> position;
         std::set<uint16_t> held;
         for (size_t k = 0; k < o.arrivals.size(); ++k) {
           const Arrival& a = o.arrivals[k];
           position[a.tag] = k;
           // There are just two possible delays: 20 ms, or 20 + 25 = 45 ms for a packet held back.
           if (a.delay_ms() != 20) {
             EXPECT_EQ(a.delay_ms(), 45) << a.tag;
             held.insert(a.tag);
           }
         }
         EXPECT_EQ(static_cast<int64_t>(held.size()), o.rule.reordered);
         EXPECT_FALSE(o.InSendingOrder());
         // 10 ms later, 25 ms less held: the next packet overtakes a held one.
         for (uint16_t tag : held) {
           // A packet sent at 0 and held arrives at 45 ms, the next one, sent at 10, arrives at
           // 30. If the next is held too it arrives at 55 and overtakes nothing, so such pairs are
           // skipped, as is the last packet, which has no successor.
           if (tag + 1 < 2000 && !held.count(tag + 1)) {
             EXPECT_LT(position[tag + 1], position[tag]) << tag;
           }
         }
       }},
      {"an outage loses what is sent inside its window",
       [] {
         NetworkRule rule;
         // The end is exclusive: packet 20, sent at 200 ms, and packet 51, sent at 510 ms, get
         // through.
         rule.outages = {{100, 200}, {500, 510}};
         return rule;
       },
       {},
       [](const Outcome& o) {
         // Sent every 10 ms from 0: packets 10-19 and 50.
         std::set<uint16_t> expected = {50};
         for (uint16_t tag = 10; tag < 20; ++tag) expected.insert(tag);
         EXPECT_EQ(o.lost, expected);
         EXPECT_EQ(o.rule.dropped_by_outage, 11);
       }},
      {"the predicate drops the packets it picks",
       [] {
         NetworkRule rule;
         // The index equals the tag here, since the rule takes every packet and dropped ones are
         // counted too. That gives the 34 multiples of 3 below 100, plus 41, which is none of
         // them: 35 drops.
         rule.drop = [](const ShimPacket& p) { return p.index % 3 == 0 || Tag(p.data, p.rtcp) == 41; };
         return rule;
       },
       {},
       [](const Outcome& o) {
         std::set<uint16_t> expected = {41};
         for (uint16_t tag = 0; tag < 100; tag += 3) expected.insert(tag);
         EXPECT_EQ(o.lost, expected);
         EXPECT_EQ(o.rule.dropped_by_predicate, static_cast<int64_t>(expected.size()));
       }},
      {"a bottleneck queues a burst and drops the tail past its limit",
       [] {
         NetworkRule rule;
         rule.bottleneck_bps = 800000;  // 10 ms per 1000-byte packet
         // The limit is on the wait before a packet's turn, not on its total delay: packet 4 waits
         // 40 ms, needs 10 ms to send and arrives after 50 ms, yet it is kept.
         rule.queue_limit_ms = 45;
         return rule;
       },
       {10, 0, 1000, 0},
       [](const Outcome& o) {
         // Waits of 0, 10, ... 40 ms fit; from 50 ms on the queue is full.
         ASSERT_EQ(o.arrivals.size(), 5u);
         for (size_t k = 0; k < o.arrivals.size(); ++k) {
           EXPECT_EQ(o.arrivals[k].tag, k);
           EXPECT_EQ(o.arrivals[k].delay_ms(), 10 * static_cast<int64_t>(k + 1));
         }
         EXPECT_EQ(o.lost, (std::set<uint16_t>{5, 6, 7, 8, 9}));
         EXPECT_EQ(o.rule.dropped_by_queue, 5);
       }},
      {"a bottleneck below its load keeps the delay at the sending time",
       [] {
         NetworkRule rule;
         rule.bottleneck_bps = 1000000;  // 8 ms per 1000 bytes, packets every 10 ms
         // Even a limit of zero drops nothing: each packet is through after 8 ms, so the link is
         // idle again when the next one comes at 10 ms. The delay is 8 + 5 = 13 ms.
         rule.queue_limit_ms = 0;
         rule.delay_ms = 5;
         return rule;
       },
       {100, 10000, 1000, 0},
       [](const Outcome& o) {
         EXPECT_TRUE(o.lost.empty());
         EXPECT_EQ(o.MinDelayUs(), 13000);
         EXPECT_EQ(o.MaxDelayUs(), 13000);
       }},
      {"a filter limits the rule to its packets",
       [] {
         NetworkRule rule;
         rule.filter = PacketFilter::Rtcp();
         rule.loss_rate = 1.0;
         return rule;
       },
       {100, 10000, 100, 4},
       [](const Outcome& o) {
         // RTP packets pass by the rule without being counted as matched, which is why a loss rate
         // of 1.0 leaves 75 arrivals.
         EXPECT_EQ(o.rule.matched, 25);
         EXPECT_EQ(o.rule.dropped_by_loss, 25);
         EXPECT_EQ(o.arrivals.size(), 75u);
         for (const Arrival& a : o.arrivals) EXPECT_FALSE(a.rtcp);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = RunThrough(OneRule(row.rule()), row.schedule);
    row.check(outcome);
    // These hold for every row once the link has drained: each packet sent was either dropped or
    // delivered, and the direction's totals agree with what the callback saw.
    EXPECT_EQ(outcome.direction.sent, row.schedule.packets);
    EXPECT_EQ(outcome.direction.dropped, static_cast<int64_t>(outcome.lost.size()));
    EXPECT_EQ(outcome.direction.delivered, static_cast<int64_t>(outcome.arrivals.size()));
    EXPECT_EQ(outcome.direction.in_flight, 0);
    EXPECT_EQ(outcome.rule.matched, outcome.rule.passed + outcome.rule.dropped());
  }
}

TEST(NetworkShim, TheSameSeedLosesTheSamePackets) {
  const auto lost_with = [](uint64_t seed) {
    NetworkRule rule;
    rule.loss_rate = 0.2;
    return RunThrough(OneRule(rule, seed), {500, 1000, 100, 0}).lost;
  };
  const std::set<uint16_t> first = lost_with(42);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(lost_with(42), first);
  // Shows that the seed really reaches the draws; a generator that ignored it would pass the check
  // above.
  EXPECT_NE(lost_with(43), first);
}

TEST(NetworkShim, RulesApplyOneAfterAnotherEachToItsPackets) {
  NetworkConditions conditions;
  NetworkRule everything;
  everything.delay_ms = 10;
  NetworkRule feedback;
  feedback.filter = PacketFilter::Rtcp();
  feedback.delay_ms = 30;
  NetworkRule media_loss;
  media_loss.filter = PacketFilter::RtpSsrc(kMediaSsrc);
  // The index counts the packets this rule's filter took, so index 0 is the first RTP packet, tag
  // 1, although it is the second packet sent.
  media_loss.drop = [](const ShimPacket& p) { return p.index == 0; };
  // A packet matching several rules gathers their delays: RTCP gets 10 + 30 = 40 ms, while RTP
  // gets the 10 ms of the first rule alone.
  conditions.rules = {everything, feedback, media_loss};
  const Outcome o = RunThrough(std::move(conditions), {8, 10000, 100, 2});
  // Even packets are RTCP: 40 ms; odd ones RTP: 10 ms, the first of them lost.
  EXPECT_EQ(o.lost, (std::set<uint16_t>{1}));
  ASSERT_EQ(o.arrivals.size(), 7u);
  for (const Arrival& a : o.arrivals) EXPECT_EQ(a.delay_ms(), a.rtcp ? 40 : 10) << a.tag;
}

// Two objects that answer each other's packets, one link each way: an echo
// comes back after both delays, and on exactly that clock time.
TEST(NetworkShim, TwoLinksCarryAnExchangeBothWays) {
  SimulatedClock clock(kStartUs);
  NetworkRule forward;
  forward.delay_ms = 50;
  NetworkRule backward;
  backward.delay_ms = 30;
  ShimTransport a_to_b(&clock, OneRule(forward));
  ShimTransport b_to_a(&clock, OneRule(backward));
  std::vector<int64_t> b_got_us;
  std::vector<int64_t> a_got_us;
  // Receivers are set after both links exist, because this one sends into the other link.
  a_to_b.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    EXPECT_TRUE(rtcp);
    b_got_us.push_back(clock.TimeInMicroseconds());
    // Works because DeliverDue() calls the receiver outside any lock. The echo enters the second
    // link at the very time of the delivery and is due 30 ms later.
    b_to_a.SendRtcp(data, length);  // answered from inside the delivery
  });
  b_to_a.SetReceiver([&](const uint8_t*, size_t, bool) { a_got_us.push_back(clock.TimeInMicroseconds()); });
  const Bytes report = RtcpPacket(1);
  a_to_b.SendRtcp(report.data(), report.size());
  // Nothing is due yet; this only sets the second report 20 ms after the first. They reach B at 50
  // and 70 ms, and the echoes reach A at 80 and 100 ms.
  AdvanceAndDeliver(&clock, 20, {&a_to_b, &b_to_a});
  a_to_b.SendRtcp(report.data(), report.size());
  AdvanceAndDeliver(&clock, 1000, {&a_to_b, &b_to_a});
  EXPECT_EQ(b_got_us, (std::vector<int64_t>{kStartUs + 50000, kStartUs + 70000}));
  EXPECT_EQ(a_got_us, (std::vector<int64_t>{kStartUs + 80000, kStartUs + 100000}));
  // The clock ends after the full 20 + 1000 ms, however many deliveries it stopped for on the way.
  EXPECT_EQ(clock.TimeInMicroseconds(), kStartUs + 1020000);
  EXPECT_EQ(a_to_b.path().counters().delivered, 2);
  EXPECT_EQ(b_to_a.path().counters().delivered, 2);
}

// A peer of the relay: a UDP socket on 127.0.0.1.
class Peer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname() tells which. That lets
  // tests run side by side without agreeing on port numbers.
  Peer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~Peer() { ::close(fd_); }

  int port() const { return port_; }
  void SendTo(int port, const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  // Empty when nothing came in time (a bound against hangs, not a measure).
  Bytes Receive(int timeout_ms = 10000) {
    pollfd ready{fd_, POLLIN, 0};
    // A poll error is treated like a timeout: both give an empty result.
    if (::poll(&ready, 1, timeout_ms) <= 0) return {};
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    Bytes datagram(65536);
    const ssize_t length = ::recv(fd_, datagram.data(), datagram.size(), 0);
    datagram.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return datagram;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Polls, with a bound only against hangs.
bool WaitUntil(const std::function<bool()>& condition) {
  // At least ten seconds in total, as each sleep lasts 1 ms or more. The condition is checked once
  // more after the last sleep.
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Only differences between two readings mean anything. The steady clock is not set back or
// forward, so a measured delay cannot be bent by a time adjustment.
int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(UdpRelay, ForwardsBothWaysLearningTheFirstSender) {
  Peer a;
  Peer b;
  UdpRelay::Config config;
  config.peer_b_port = b.port();  // peer A is learned
  UdpRelay relay(std::move(config));
  std::string error;
  ASSERT_TRUE(relay.Start(&error)) << error;
  ASSERT_NE(relay.port_a(), 0);
  ASSERT_NE(relay.port_b(), 0);

  // B speaks before A is known: nowhere to go.
  b.SendTo(relay.port_b(), RtcpPacket(7));
  // The wait matters: if A spoke before the relay had handled this packet, A would be known by
  // then and the report could be forwarded after all.
  EXPECT_TRUE(WaitUntil([&] { return relay.unroutable(false) == 1; }));

  const Bytes media = RtpPacket(kMediaSsrc, kMediaPayloadType, 1, 1200);
  // The source port of this datagram is how the relay learns where A is; the feedback below can
  // reach A only after it.
  a.SendTo(relay.port_a(), media);
  EXPECT_EQ(b.Receive(), media);
  const Bytes feedback = RtcpPacket(9);
  b.SendTo(relay.port_b(), feedback);
  EXPECT_EQ(a.Receive(), feedback);

  // The relay counts a packet once its socket took it, which may be after the peer has it.
  EXPECT_TRUE(WaitUntil([&] { return relay.b_to_a().counters().delivered == 1; }));
  EXPECT_EQ(relay.a_to_b().counters().delivered, 1);
  // The report that had nowhere to go counts as sent, but not as delivered.
  EXPECT_EQ(relay.b_to_a().counters().sent, 2);
  relay.Stop();
  // Stopping an already stopped relay has to be harmless.
  relay.Stop();
}

// The relay's drops are the rule engine's: the same conditions fed the same
// packets in the same order lose the same ones.
TEST(UdpRelay, AppliesLossAndDelayOnTheRealClock) {
  constexpr int kPackets = 200;
  NetworkRule rule;
  rule.loss_rate = 0.3;
  rule.delay_ms = 40;
  Peer a;
  Peer b;
  UdpRelay::Config config;
  config.peer_a_port = a.port();
  config.peer_b_port = b.port();
  config.a_to_b = OneRule(rule, 99);
  UdpRelay relay(std::move(config));
  ASSERT_TRUE(relay.Start());

  // A second path with the same rule and seed predicts the losses. It may stand at time 0
  // throughout, since the loss draws depend on the order of the packets and not on the clock.
  NetworkPath model(OneRule(rule, 99), 0);
  std::set<uint16_t> expected;
  std::map<uint16_t, int64_t> sent_us;
  for (int i = 0; i < kPackets; ++i) {
    const auto tag = static_cast<uint16_t>(i);
    const Bytes packet = RtpPacket(kMediaSsrc, kMediaPayloadType, tag);
    if (model.Send(packet.data(), packet.size(), false, 0)) expected.insert(tag);
    // Taken before the datagram leaves, so the measured delay can come out longer than the relay's
    // 40 ms but not shorter. For the same reason only a lower bound is checked below.
    sent_us[tag] = SteadyUs();
    a.SendTo(relay.port_a(), packet);
    // One at a time, so the relay takes them in sending order.
    ASSERT_TRUE(WaitUntil([&] { return relay.a_to_b().counters().sent > i; }));
  }
  std::set<uint16_t> received;
  while (received.size() < expected.size()) {
    const Bytes packet = b.Receive();
    // An empty result means the timeout ran out; leaving the loop lets the comparison below report
    // which tags are missing.
    if (packet.empty()) break;
    const uint16_t tag = Tag(packet.data(), false);
    received.insert(tag);
    EXPECT_GE(SteadyUs() - sent_us[tag], 40000) << tag;
  }
  EXPECT_EQ(received, expected);
  // At least one packet must have been lost, or the equality above would say nothing about loss.
  EXPECT_LT(expected.size(), static_cast<size_t>(kPackets));
  const RuleCounters counters = relay.a_to_b().rule_counters(0);
  EXPECT_EQ(counters.matched, kPackets);
  EXPECT_EQ(counters.dropped_by_loss, kPackets - static_cast<int64_t>(expected.size()));
  // Delivery is counted after the peer may already hold the packet, so this counter has to be
  // waited for.
  EXPECT_TRUE(WaitUntil([&] { return relay.a_to_b().counters().delivered == static_cast<int64_t>(expected.size()); }));
}

}  // namespace
}  // namespace test
}  // namespace vesmo
