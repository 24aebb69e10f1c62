/*
 * Checks the controller in two ways. On a simulated clock, table cases run SetBweBitrates and
 * compare the start value both when asked for and when reported, and a short test looks at the
 * parts the controller hands out. On the real clock, a ten-second run puts an RTP module, the
 * pacer, call statistics, a REMB sender and a bitrate allocator around one controller and works
 * them from several threads. There the estimate goes through StreamObserver to the allocator and
 * the pacer, while the transport's record of sent packets feeds the simulated peer's RTCP.
 */
#include "vesmo/branch/modules/congestion_controller/include/congestion_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/call/bitrate_allocator.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/branch/video/call_stats.h"
#include "vesmo/branch/video/vie_remb.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace vesmo {
namespace {

constexpr int64_t kStartUs = 9'000'000'000;

struct NetworkChange {
  uint32_t bitrate_bps;
  uint8_t fraction_loss;
  int64_t rtt_ms;
};

// Keeps the reported changes in order. The tests read the vector without the lock, which works
// because they call Process on their own thread.
class RecordingBitrateObserver : public BitrateObserver {
 public:
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override {
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_back({bitrate_bps, fraction_loss, rtt_ms});
  }
  std::mutex mutex;
  std::vector<NetworkChange> changes;
};

class NullRemoteObserver : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override {}
};

// --- SetBweBitrates ----------------------------------------------------------

struct BweBitratesCase {
  // Also the suffix of the generated test's name, so it must be unique in the table and made of
  // characters GoogleTest accepts there, with no spaces or dashes.
  const char* name;
  int min_bps;
  int start_bps;
  int max_bps;
  uint32_t expected_start_bps;
};
// GoogleTest finds this by argument type, so it has to stay in the namespace of BweBitratesCase; a
// failure then prints the case's name instead of its raw bytes.
void PrintTo(const BweBitratesCase& c, std::ostream* os) { *os << c.name; }

class CongestionControllerBitratesTest : public ::testing::TestWithParam<BweBitratesCase> {};

TEST_P(CongestionControllerBitratesTest, StartsInsideTheRange) {
  const BweBitratesCase& c = GetParam();
  SimulatedClock clock(kStartUs);
  RecordingBitrateObserver observer;
  NullRemoteObserver remote_observer;
  CongestionController controller(&clock, &observer, &remote_observer, 1);
  controller.SetBweBitrates(c.min_bps, c.start_bps, c.max_bps);
  uint32_t bandwidth = 0;
  ASSERT_TRUE(controller.GetBitrateController()->AvailableBandwidth(&bandwidth));
  EXPECT_EQ(bandwidth, c.expected_start_bps);
  // The observer hears it on the bitrate controller's next run, 25 ms on.
  clock.AdvanceTimeMilliseconds(25);
  controller.Process();
  // One report is expected for the one configuration call. No receiver block has come, so the
  // estimate does not grow over the 25 ms and the exact start value can be compared.
  ASSERT_EQ(observer.changes.size(), 1u);
  EXPECT_EQ(observer.changes[0].bitrate_bps, c.expected_start_bps);
}

// Two cases worth tracing: with 800000, 500000, 600000 the maximum is first raised to 800000, then
// the start is raised to the minimum, giving 800000. With a start of 0 the default estimate of
// 300000 is kept, then lifted to the minimum of 500000.
INSTANTIATE_TEST_SUITE_P(
    Range, CongestionControllerBitratesTest,
    ::testing::Values(
        // The figures as they come, and the same in kbit/s as the stream's defaults give them.
        BweBitratesCase{"StartBelowMinimumRaisedToIt", 500, 400, 2000, 500},
        BweBitratesCase{"StartBelowMinimumRaisedToItInKbps", 500'000, 400'000, 2'000'000, 500'000},
        BweBitratesCase{"StreamDefaults", 500'000, 400'000, 1'300'000, 500'000},
        BweBitratesCase{"StartInsideTheRangeKept", 100'000, 400'000, 2'000'000, 400'000},
        BweBitratesCase{"StartAboveMaximumLoweredToIt", 100'000, 3'000'000, 2'000'000, 2'000'000},
        BweBitratesCase{"MaximumBelowMinimumRaisedToIt", 800'000, 500'000, 600'000, 800'000},
        BweBitratesCase{"NoStartKeepsTheEstimateInsideTheRange", 500'000, 0, 2'000'000, 500'000},
        BweBitratesCase{"NoMaximum", 100'000, 5'000'000, 0, 5'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CongestionControllerTest, OffersItsPartsAndKeepsTheMode) {
  SimulatedClock clock(kStartUs);
  RecordingBitrateObserver observer;
  NullRemoteObserver remote_observer;
  CongestionController controller(&clock, &observer, &remote_observer, 0);
  EXPECT_EQ(controller.mode(), 0);
  ASSERT_NE(controller.pacer(), nullptr);
  ASSERT_NE(controller.GetBitrateController(), nullptr);
  ASSERT_NE(controller.GetRemoteBitrateEstimator(false), nullptr);
  EXPECT_EQ(controller.GetRemoteBitrateEstimator(true), controller.GetRemoteBitrateEstimator(false))
      << "one estimator for either side";
  ASSERT_NE(controller.GetTransportFeedbackObserver(), nullptr);
  controller.GetTransportFeedbackObserver()->AddPacket(1, 1200, true);
  controller.OnSentPacket(SentPacket{1, clock.TimeInMilliseconds()});
  // Numbering still begins at 1 after the AddPacket and OnSentPacket calls above, so neither of
  // them uses up a number.
  EXPECT_EQ(controller.packet_router()->AllocateSequenceNumber(), 1);
  EXPECT_EQ(controller.packet_router()->AllocateSequenceNumber(), 2);
  EXPECT_LE(controller.TimeUntilNextProcess(), 25);
}

// --- Threads ---------------------------------------------------------------

constexpr uint32_t kMediaSsrc = 0xC0C00001;
constexpr uint32_t kRtxSsrc = 0xC0C00002;
constexpr uint32_t kPeerSsrc = 0xC0C00003;
constexpr int kVideoPayloadType = 96;
constexpr int kRtxPayloadType = 97;
// Real time, since the process threads and the sleeping feeder threads run on the real clock.
constexpr auto kRunTime = std::chrono::seconds(10);

// Counts what leaves and remembers the last media sequence number.
class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&, int64_t) override {
    // The fixed RTP header is 12 bytes, with the sequence number at byte 2 and the SSRC at byte 8.
    // The SSRC check keeps retransmissions on the RTX stream, which has its own numbering, from
    // replacing the media number that the NACKs are built from.
    if (length >= 12 && ByteReader<uint32_t>::ReadBigEndian(packet + 8) == kMediaSsrc) {
      last_sequence_number = ByteReader<uint16_t>::ReadBigEndian(packet + 2);
    }
    ++rtp;
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    // A compound opens with our SR: its middle NTP bits, for the peer's LSR.
    if (length >= 28 && packet[1] == 200) {
      // The time is stored before last_sr, and the network thread reads them the other way round.
      // A nonzero last_sr therefore never meets a time that is still 0.
      last_sr_time_ms = Clock::GetRealTimeClock()->TimeInMilliseconds();
      // The NTP timestamp starts at byte 8, so the four bytes from 10 are the low half of the
      // seconds and the high half of the fraction, the form a report block's LSR has.
      last_sr = ByteReader<uint32_t>::ReadBigEndian(packet + 10);
    }
    ++rtcp;
    return true;
  }
  std::atomic<uint32_t> last_sr{0};
  std::atomic<int64_t> last_sr_time_ms{0};
  std::atomic<int> rtp{0};
  std::atomic<int> rtcp{0};
  std::atomic<uint16_t> last_sequence_number{0};
};

// What the video stream does with a new estimate: the allocator's share and
// the pacer's rates.
class StreamObserver : public BitrateObserver, public BitrateAllocatorObserver {
 public:
  StreamObserver(BitrateAllocator* allocator) : allocator_(allocator) {}
  // Set after construction because the controller needs its observer first and owns the pacer. It
  // must be called before the controller's Process can run, as OnNetworkChanged uses the pointer
  // without a null check.
  void SetPacer(PacedSender* pacer) { pacer_ = pacer; }
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) override {
    const uint32_t allocated = allocator_->OnNetworkChanged(bitrate_bps, fraction_loss, rtt_ms);
    // The pacer takes kbit/s. Its pacing rate follows the larger of the estimate and the
    // allocator's answer, so an allocation above the estimate still has room to leave.
    pacer_.load()->UpdateBitrate(static_cast<int>(bitrate_bps / 1000),
                                 static_cast<int>(PacedSender::kDefaultPaceMultiplier *
                                                  std::max(bitrate_bps, allocated) / 1000),
                                 0);
    last_bitrate_bps = bitrate_bps;
    ++changes;
  }
  void OnBitrateUpdated(uint32_t bitrate_bps, uint8_t, int64_t) override { share_bps = bitrate_bps; }

  std::atomic<int> changes{0};
  std::atomic<uint32_t> last_bitrate_bps{0};
  std::atomic<uint32_t> share_bps{0};

 private:
  BitrateAllocator* const allocator_;
  // Atomic because the test thread sets it and the module process thread reads it.
  std::atomic<PacedSender*> pacer_{nullptr};
};

// Sends one made-up H.264 frame as a single NAL unit. Sizes cycle through 800, 1900, 3000, 4100
// and 5200 bytes, 3000 on average, so a frame every 10 ms offers up to about 2.4 Mbit/s, more than
// the highest REMB of the peer.
int32_t SendFrame(RtpRtcp* sender, Clock* clock, int k) {
  std::vector<uint8_t> unit(800 + static_cast<size_t>(k % 5) * 1100, static_cast<uint8_t>(k));
  // The first byte is the NAL header: 0x65 marks an IDR slice and 0x41 a non-IDR one. It has to
  // agree with the frame type passed below, a key frame every 30 frames.
  unit[0] = k % 30 == 0 ? 0x65 : 0x41;
  RTPFragmentationHeader fragmentation;
  fragmentation.Resize(1);
  fragmentation.fragmentationOffset[0] = 0;
  fragmentation.fragmentationLength[0] = unit.size();
  RTPVideoHeader header;
  header.codec = kVideoCodecH264;
  return sender->SendOutgoingData(k % 30 == 0 ? kVideoFrameKey : kVideoFrameDelta, kVideoPayloadType,
                                  static_cast<uint32_t>(k * 3000), clock->TimeInMilliseconds(), unit.data(),
                                  unit.size(), &fragmentation, &header);
}

// The stream's threads around one controller, on the real clock: the encoder
// thread and the network thread (answering NACKs) put packets into the
// pacer, which "VideoPacerThread" sends; the network thread also feeds RTCP
// (report blocks, REMB, NACK) into the module and received RTP into the
// estimator, and a second network thread feeds report blocks and REMBs to
// the controller directly; "VideoModuleProcessThread" runs the module, the
// call statistics and the controller, whose estimate sets the pacer's rates.
TEST(CongestionControllerThreadsTest, RtcpEncoderPacerAndProcessThreadsShareTheController) {
  Clock* clock = Clock::GetRealTimeClock();
  // Order of declaration matters: the allocator, the stream and the REMB sender are declared
  // before the controller that uses them and so outlive it. The bandwidth observers come after it,
  // since they must be destroyed first.
  BitrateAllocator allocator;
  StreamObserver stream(&allocator);
  VieRemb remb(clock);
  CongestionController controller(clock, &stream, &remb, 1);
  stream.SetPacer(controller.pacer());
  CallStats call_stats(clock);
  call_stats.RegisterStatsObserver(&controller);
  controller.SetBweBitrates(100'000, 800'000, 3'000'000);
  allocator.AddObserver(&stream, 100'000, 3'000'000);
  const std::unique_ptr<RtcpBandwidthObserver> bandwidth_observer =
      controller.GetBitrateController()->CreateRtcpBandwidthObserver();

  CountingTransport transport;
  RtpRtcp::Configuration configuration;
  configuration.clock = clock;
  configuration.outgoing_transport = &transport;
  // Joins the module to the controller: report blocks and REMBs parsed from the peer's RTCP go
  // through this observer to the estimate.
  configuration.bandwidth_callback = bandwidth_observer.get();
  configuration.transport_feedback_callback = controller.GetTransportFeedbackObserver();
  configuration.rtt_stats = call_stats.rtcp_rtt_stats();
  configuration.paced_sender = controller.pacer();
  configuration.transport_sequence_number_allocator = controller.packet_router();
  std::unique_ptr<RtpRtcp> module = RtpRtcp::CreateRtpRtcp(configuration);
  ASSERT_EQ(module->RegisterVideoSendPayload(kVideoPayloadType, "H264"), 0);
  module->SetSSRC(kMediaSsrc);
  module->SetRtxSsrc(kRtxSsrc);
  module->SetRtxSendPayloadType(kRtxPayloadType, kVideoPayloadType);
  module->SetRtxSendStatus(kRtxRetransmitted);
  // Keeps sent packets so that the peer's NACKs can be answered; with the RTX settings above, the
  // answers go out on kRtxSsrc.
  module->SetStorePacketsStatus(true, 600);
  module->SetRTCPStatus(kRtcpCompound);
  ASSERT_EQ(module->SetCNAME("bwe-threads"), 0);
  module->SetRemoteSSRC(kPeerSsrc);
  ASSERT_EQ(module->SetSendingStatus(true), 0);
  module->SetSendingMediaStatus(true);
  module->SetREMBStatus(true);
  controller.packet_router()->AddRtpModule(module.get());
  remb.AddReceiveChannel(module.get());
  remb.AddRembSender(module.get());

  // The pacer gets a thread of its own, so sending runs at the same time as the controller's
  // Process, which changes the pacer's rates.
  std::unique_ptr<ProcessThread> module_thread = ProcessThread::Create("VideoModuleProcessThread");
  std::unique_ptr<ProcessThread> pacer_thread = ProcessThread::Create("VideoPacerThread");
  module_thread->RegisterModule(module.get());
  module_thread->RegisterModule(&call_stats);
  module_thread->RegisterModule(&controller);
  module_thread->Start();
  pacer_thread->RegisterModule(controller.pacer());
  pacer_thread->Start();

  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::atomic<int> rtcp_fed{0};
  std::thread encoder([&] {
    for (int k = 0; !stop; ++k) {
      SendFrame(module.get(), clock, k);
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::thread network([&] {
    uint32_t extended_high = 0;
    uint16_t peer_sequence_number = 0;
    uint32_t peer_timestamp = 0;
    for (int round = 0; !stop; ++round) {
      // Received RTP of the peer's stream, for the estimator.
      RTPHeader header;
      header.ssrc = kPeerSsrc;
      // Four packets with one timestamp make up one frame of the peer. The timestamp then moves by
      // 1800, which is 20 ms at 90 kHz and matches the sleep at the end of the round.
      for (int i = 0; i < 4; ++i) {
        header.sequenceNumber = peer_sequence_number++;
        header.timestamp = peer_timestamp;
        controller.GetRemoteBitrateEstimator(false)->IncomingPacket(clock->TimeInMilliseconds(), 1100, header,
                                                                    false);
      }
      peer_timestamp += 1800;
      // The peer's RTCP: a report block on our stream, its REMB and a NACK
      // of recent packets, answered from the module's history.
      const uint16_t last = transport.last_sequence_number;
      // Made-up progress that does not follow the numbers really sent. The step of 20 equals
      // kLimitNumPackets, the fewest packets that give a new loss figure.
      extended_high += 20;
      std::vector<uint8_t> compound;
      rtcp::ReceiverReport report;
      report.sender_ssrc = kPeerSsrc;
      rtcp::ReportBlock block;
      block.source_ssrc = kMediaSsrc;
      // Cycles through 0, 20, 40 and 60 of 256, or about 0%, 8%, 16% and 23%. Taken alone, these
      // call for growth, holding and, for the last two, a decrease, so the branches of the loss
      // rule get their turn.
      block.fraction_lost = static_cast<uint8_t>((round % 4) * 20);
      block.extended_high_seq_num = extended_high;
      // As if held here for half the time since the SR: an RTT of the other half.
      block.last_sr = transport.last_sr;
      if (block.last_sr != 0) {
        // In units of 1/65536 s: an SR sent 100 ms ago gives 50 ms held, or 3276, which leaves an
        // RTT of about 50 ms. Before the first SR, last_sr is 0 and no delay is filled in.
        const int64_t held_ms = (clock->TimeInMilliseconds() - transport.last_sr_time_ms) / 2;
        block.delay_since_last_sr = static_cast<uint32_t>(held_ms * 65536 / 1000);
      }
      report.AddReportBlock(block);
      report.Build(&compound);
      rtcp::Remb remb_packet;
      remb_packet.sender_ssrc = kPeerSsrc;
      // Runs from 600000 to 1500000 over ten rounds; the top value is the bound checked at the
      // end.
      remb_packet.bitrate_bps = 600'000 + static_cast<uint64_t>(round % 10) * 100'000;
      remb_packet.ssrcs = {kMediaSsrc};
      remb_packet.Build(&compound);
      // Waits until the two numbers before the last are at least 1, which also skips the time
      // before any media packet has left.
      if (round % 3 == 0 && last > 2) {
        rtcp::Nack nack;
        nack.sender_ssrc = kPeerSsrc;
        nack.media_ssrc = kMediaSsrc;
        nack.packet_ids = {static_cast<uint16_t>(last - 2), static_cast<uint16_t>(last - 1)};
        nack.Build(&compound);
      }
      module->IncomingRtcpPacket(compound.data(), compound.size());
      // What the statistics readers of the stream ask.
      uint32_t bandwidth = 0;
      // The results are dropped: these calls are here to read the shared state while other threads
      // change it.
      controller.GetBitrateController()->AvailableBandwidth(&bandwidth);
      controller.pacer()->QueueSizePackets();
      controller.pacer()->ExpectedQueueTimeMs();
      call_stats.LastProcessedRtt();
      ++rtcp_fed;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // RTCP of another network thread, straight to the controller through an
  // observer of its own, as a second module's would.
  const std::unique_ptr<RtcpBandwidthObserver> second_observer =
      controller.GetBitrateController()->CreateRtcpBandwidthObserver();
  std::atomic<int> second_fed{0};
  std::thread second_network([&] {
    uint32_t extended_high = 0;
    for (int round = 0; !stop; ++round) {
      extended_high += 20;
      RTCPReportBlock block;
      block.sourceSSRC = kRtxSsrc;
      block.fractionLost = static_cast<uint8_t>((round % 3) * 10);
      block.extendedHighSeqNum = extended_high;
      // Goes past the RTCP parser with a fixed RTT of 40 ms. The loss of 0, 10 or 20 of 256 stays
      // under the 10% that lowers the estimate, and the REMBs of 700000 to 1100000 lie within the
      // range of the peer's.
      second_observer->OnReceivedRtcpReceiverReport({block}, 40, clock->TimeInMilliseconds());
      second_observer->OnReceivedEstimatedBitrate(700'000 + static_cast<uint32_t>(round % 5) * 100'000);
      ++second_fed;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });

  std::this_thread::sleep_for(kRunTime);
  // The feeders end first, so nothing new enters the module or the controller. Both process
  // threads are then stopped before the module leaves the packet router and the REMB sender, and
  // before the stream leaves the allocator, because their callbacks use these links.
  stop = true;
  encoder.join();
  network.join();
  second_network.join();
  pacer_thread->Stop();
  pacer_thread->DeRegisterModule(controller.pacer());
  module_thread->Stop();
  module_thread->DeRegisterModule(&controller);
  module_thread->DeRegisterModule(&call_stats);
  module_thread->DeRegisterModule(module.get());
  controller.packet_router()->RemoveRtpModule(module.get());
  remb.RemoveRembSender(module.get());
  remb.RemoveReceiveChannel(module.get());
  call_stats.DeregisterStatsObserver(&controller);
  allocator.RemoveObserver(&stream);

  // At their sleep times the loops could make about 1000, 500 and 660 rounds in ten seconds;
  // asking for just over 100 leaves room for a slow machine.
  EXPECT_GT(frames.load(), 100);
  EXPECT_GT(rtcp_fed.load(), 100);
  EXPECT_GT(second_fed.load(), 100);
  // Larger frames are split over several packets, so more packets than frames must have left if
  // the pacer kept sending.
  EXPECT_GT(transport.rtp.load(), frames.load()) << "the pacer sent the frames";
  EXPECT_GT(transport.rtcp.load(), 0);
  // More than one, because the configured start value already accounts for a report.
  EXPECT_GT(stream.changes.load(), 1) << "the estimate moved";
  EXPECT_LE(stream.last_bitrate_bps.load(), 1'500'000u) << "the REMBs fed cap it";
  EXPECT_GT(stream.share_bps.load(), 0u);
  // Needs the whole loop to work: an SR goes out, its time comes back in a report block, and the
  // module hands the resulting RTT to the statistics.
  EXPECT_GT(call_stats.LastProcessedRtt(), 0) << "RTT reached the call statistics";
}

}  // namespace
}  // namespace vesmo
