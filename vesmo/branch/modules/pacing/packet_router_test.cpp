/*
 * Tests the router first alone, against modules that record its calls, then inside a real send
 * path. The fixture's three modules differ in SSRC, RTX state and sending state, so each lookup
 * rule has a module that meets it or fails it. The counter has a test of its own with two threads.
 * The last test joins a module, the pacer, the router and a capturing transport, and judges by
 * what reaches the wire.
 */
#include "vesmo/branch/modules/pacing/packet_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/pacing/pacer_test_support.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/testing/capturing_transport.h"

namespace vesmo {
namespace packet_router_test {

constexpr int64_t kStartUs = 2'000'000'000'000;
constexpr int kH264PayloadType = 98;

// A real module that notes what the router hands it and answers as told.
class RecordingModule : public ModuleRtpRtcpImpl {
 public:
  explicit RecordingModule(Clock* clock) : ModuleRtpRtcpImpl(Config(clock)) {}

  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t, bool) override {
    packets.emplace_back(ssrc, sequence_number);
    return answer;
  }
  size_t TimeToSendPadding(size_t bytes) override {
    // Notes the amount offered, not the amount sent, so a test can see what the modules before
    // this one left over.
    padding.push_back(bytes);
    return std::min(bytes, padding_capacity);
  }

  bool answer = true;
  size_t padding_capacity = 0;
  std::vector<std::pair<uint32_t, uint16_t>> packets;
  std::vector<size_t> padding;

 private:
  // Static because it runs to build the base class's argument, before this object's own members
  // exist.
  static Configuration Config(Clock* clock) {
    Configuration c;
    c.clock = clock;
    return c;
  }
};

class PacketRouterTest : public ::testing::Test {
 protected:
  PacketRouterTest() {
    // A: media and RTX; B: RTX set up but off; C: not sending media.
    a_.SetSSRC(0xA1);
    a_.SetRtxSsrc(0xA2);
    a_.SetRtxSendStatus(kRtxRetransmitted);
    b_.SetSSRC(0xB1);
    b_.SetRtxSsrc(0xB2);
    c_.SetSSRC(0xC1);
    c_.SetSendingMediaStatus(false);
    // The order here is the order in which padding is offered: a_, then b_, then c_.
    for (RecordingModule* m : {&a_, &b_, &c_}) router_.AddRtpModule(m);
  }

  // Declared before the modules, which take its address as they are constructed; the router comes
  // last and so is destroyed before the modules it points to.
  SimulatedClock clock_{kStartUs};
  RecordingModule a_{&clock_};
  RecordingModule b_{&clock_};
  RecordingModule c_{&clock_};
  PacketRouter router_;
};

TEST_F(PacketRouterTest, ATimeToSendGoesToTheModuleOfItsSsrcOrRtxSsrc) {
  struct Row {
    const char* name;
    uint32_t ssrc;
    bool b_answer;
    RecordingModule* expected_module;  // null: none
    bool expected_result;
  };
  // In the last row b_ would answer false, so the expected true can only be the router's own
  // answer for a packet without an owner.
  const Row rows[] = {
      {"the media SSRC's module", 0xA1, true, &a_, true},
      {"the RTX SSRC's module", 0xA2, true, &a_, true},
      {"the module's failure comes back to the pacer", 0xB1, false, &b_, false},
      {"an RTX SSRC whose RTX is off is nobody's", 0xB2, true, nullptr, true},
      {"a module that sends no media gets nothing", 0xC1, true, nullptr, true},
      {"an unknown SSRC does not hold up the queue", 0xD1, false, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The modules live through all rows, so their records are emptied to keep one row's packet out
    // of the next row's check.
    for (RecordingModule* m : {&a_, &b_, &c_}) m->packets.clear();
    b_.answer = row.b_answer;
    EXPECT_EQ(router_.TimeToSendPacket(row.ssrc, 77, 1000, false), row.expected_result);
    for (RecordingModule* m : {&a_, &b_, &c_}) {
      if (m == row.expected_module) {
        EXPECT_EQ(m->packets, (std::vector<std::pair<uint32_t, uint16_t>>{{row.ssrc, 77}}));
      } else {
        // Checked for the modules not expected as well: a packet handed to two of them would fail
        // here.
        EXPECT_TRUE(m->packets.empty());
      }
    }
  }
}

TEST_F(PacketRouterTest, PaddingIsOfferedToSendingModulesInTurnUntilItIsSent) {
  a_.padding_capacity = 300;
  b_.padding_capacity = 1000;
  c_.padding_capacity = 1000;
  // a_ is offered 1000 and sends 300, b_ is offered the remaining 700 and sends them all, which
  // makes up the 1000 returned.
  EXPECT_EQ(router_.TimeToSendPadding(1000), 1000u);
  EXPECT_EQ(a_.padding, std::vector<size_t>{1000});
  EXPECT_EQ(b_.padding, std::vector<size_t>{700});
  EXPECT_TRUE(c_.padding.empty());

  a_.padding.clear();
  b_.padding.clear();
  // Now a_ can cover the whole 500 by itself, so the loop ends before b_ is offered a byte.
  a_.padding_capacity = 2000;
  EXPECT_EQ(router_.TimeToSendPadding(500), 500u);
  EXPECT_EQ(a_.padding, std::vector<size_t>{500});
  EXPECT_TRUE(b_.padding.empty());
}

TEST_F(PacketRouterTest, ModulesAreAddedOnceAndRemovedModulesGetNothing) {
  // The fixture has added a_ already; this second call must leave the list as it is.
  router_.AddRtpModule(&a_);
  router_.TimeToSendPacket(0xA1, 1, 0, false);
  EXPECT_EQ(a_.packets.size(), 1u);
  router_.RemoveRtpModule(&a_);
  // The second removal finds nothing and must do no harm.
  router_.RemoveRtpModule(&a_);
  // With a_ gone no module has this SSRC, and the true lets the pacer drop the packet; a_ still
  // has only its first one on record.
  EXPECT_TRUE(router_.TimeToSendPacket(0xA1, 2, 0, false));
  EXPECT_EQ(a_.packets.size(), 1u);
  b_.padding_capacity = 10;
  EXPECT_EQ(router_.TimeToSendPadding(10), 10u);
  EXPECT_TRUE(a_.padding.empty());
}

TEST(PacketRouterSequenceNumberTest, NumbersFollowTheLastOneWrapAndAreUniqueAcrossThreads) {
  PacketRouter router;
  EXPECT_EQ(router.AllocateSequenceNumber(), 1);
  EXPECT_EQ(router.AllocateSequenceNumber(), 2);
  // Sets the last number used, not the next one: after 65534 come 65535 and then 0.
  router.SetTransportWideSequenceNumber(65534);
  EXPECT_EQ(router.AllocateSequenceNumber(), 65535);
  EXPECT_EQ(router.AllocateSequenceNumber(), 0);

  // Two threads take 60000 numbers together, fewer than the 65536 there are, so a repeat could not
  // be blamed on wrapping.
  constexpr int kPerThread = 30000;
  std::vector<uint16_t> first;
  std::vector<uint16_t> second;
  // Each thread writes only its own vector; the router's counter is all they share.
  std::thread t1([&] {
    for (int i = 0; i < kPerThread; ++i) first.push_back(router.AllocateSequenceNumber());
  });
  std::thread t2([&] {
    for (int i = 0; i < kPerThread; ++i) second.push_back(router.AllocateSequenceNumber());
  });
  t1.join();
  t2.join();
  // A set keeps one of each value, so a number given out twice would leave it short of 60000.
  std::set<uint16_t> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kPerThread));
}

// The whole send road: frames into a real module, whose packets wait in the
// pacer and leave through the router and the module again.
TEST(PacedModuleTest, FramesLeaveThroughThePacerTheRouterAndTheirModule) {
  SimulatedClock clock(kStartUs);
  test::CapturingTransport wire;
  PacketRouter router;
  // The router is the pacer's callback here and also the module's sequence number allocator below,
  // as it serves both interfaces.
  PacedSender pacer(&clock, &router, 300, 750, 0);
  RtpRtcp::Configuration config;
  config.clock = &clock;
  config.paced_sender = &pacer;
  config.transport_sequence_number_allocator = &router;
  std::unique_ptr<RtpRtcp> module = RtpRtcp::CreateRtpRtcp(config);
  module->SetTransport(&wire);
  module->SetSSRC(0x5EED);
  // The pacer is given a packet's SSRC, sequence number, time and size but not its bytes, so the
  // module has to keep the packet until it is asked for.
  module->SetStorePacketsStatus(true, 100);
  ASSERT_EQ(module->RegisterVideoSendPayload(kH264PayloadType, "H264"), 0);
  ASSERT_EQ(module->SetSendingStatus(true), 0);
  // Needed before the pacer runs: without an owner in the router the packets would be dropped, not
  // sent.
  router.AddRtpModule(module.get());

  const uint16_t first_seq = module->SequenceNumber();
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<uint8_t> unit(1000, static_cast<uint8_t>(frame));
    unit[0] = 0x41;
    RTPFragmentationHeader fragmentation;
    // One fragment that spans the whole buffer, as each frame is a single NAL unit.
    fragmentation.Resize(1);
    fragmentation.fragmentationOffset[0] = 0;
    fragmentation.fragmentationLength[0] = unit.size();
    RTPVideoHeader header;
    header.codec = kVideoCodecH264;
    // The RTP timestamps run 0, 3000, 6000, which is 30 frames/s on the 90 kHz clock of RTP video.
    ASSERT_EQ(module->SendOutgoingData(kVideoFrameDelta, kH264PayloadType, 3000u * frame, clock.TimeInMilliseconds(),
                                       unit.data(), unit.size(), &fragmentation, &header),
              0);
  }
  // One packet for each frame of 1000 bytes, all waiting in the pacer until it is run.
  EXPECT_EQ(pacer.QueueSizePackets(), 3u);
  EXPECT_TRUE(wire.rtp.empty());
  test::RunPacer(&pacer, &clock, 100);
  // The pacer asks again for a packet it has already let out.
  pacer.InsertPacket(RtpPacketSender::kNormalPriority, 0x5EED, first_seq, clock.TimeInMilliseconds(), 1000, true);
  test::RunPacer(&pacer, &clock, 100);

  std::vector<uint16_t> on_wire;
  for (const test::SentRtp& p : wire.rtp) {
    RTPHeader header;
    ASSERT_TRUE(RtpUtility::RtpHeaderParser(p.bytes.data(), p.bytes.size()).Parse(&header));
    EXPECT_EQ(header.ssrc, 0x5EEDu);
    on_wire.push_back(header.sequenceNumber);
  }
  // Three packets in order, then the first one again for the second request. The casts bring the
  // sums, computed as int, back to 16 bits in case first_seq is near 65535.
  EXPECT_EQ(on_wire, (std::vector<uint16_t>{first_seq, static_cast<uint16_t>(first_seq + 1),
                                            static_cast<uint16_t>(first_seq + 2), first_seq}));

  // A module taken away: its packets are dropped from the queue.
  router.RemoveRtpModule(module.get());
  // The module still exists and only the router has let go of it. The router answers true, so the
  // entry leaves the queue while the wire stays at 3 + 1 = 4 packets.
  pacer.InsertPacket(RtpPacketSender::kNormalPriority, 0x5EED, first_seq, clock.TimeInMilliseconds(), 1000, true);
  test::RunPacer(&pacer, &clock, 100);
  EXPECT_EQ(wire.rtp.size(), 4u);
  EXPECT_EQ(pacer.QueueSizePackets(), 0u);
}

}  // namespace packet_router_test
}  // namespace vesmo
