// The pacer between the threads that use it in a video stream, on the real
// clock: the encoder thread and a network thread (retransmissions) insert,
// "VideoPacerThread" sends through the router and the module, and the
// stream's bitrate updates and the encoder's queue checks come from a third
// thread. Run under ThreadSanitizer; it asserts a clean end and that packets
// went out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/pacing/packet_router.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace paced_sender_threads_test {

constexpr uint32_t kSsrc = 0xC0FFEE;
constexpr int kH264PayloadType = 98;
constexpr auto kRunTime = std::chrono::seconds(10);

class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&, int64_t) override {
    ++rtp;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::atomic<int64_t> rtp{0};
};

// Between the module and the pacer: counts what the module offers.
class CountingPacketSender : public RtpPacketSender {
 public:
  explicit CountingPacketSender(PacedSender* pacer) : pacer_(pacer) {}
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                    size_t bytes, bool retransmission) override {
    ++inserted;
    pacer_->InsertPacket(priority, ssrc, sequence_number, capture_time_ms, bytes, retransmission);
  }
  std::atomic<int64_t> inserted{0};

 private:
  PacedSender* const pacer_;
};

TEST(PacedSenderThreadsTest, EncoderAndNetworkThreadsInsertWhileVideoPacerThreadSends) {
  test::LogCapture log(LS_INFO);
  Clock* clock = Clock::GetRealTimeClock();
  CountingTransport wire;
  PacketRouter router;
  int64_t network_inserted = 0;
  int64_t module_inserted = 0;
  std::atomic<int64_t> frames{0};
  {
    PacedSender pacer(clock, &router, 1500, 3750, 0);
    CountingPacketSender counting(&pacer);
    RtpRtcp::Configuration config;
    config.clock = clock;
    config.paced_sender = &counting;
    config.transport_sequence_number_allocator = &router;
    std::unique_ptr<RtpRtcp> module = RtpRtcp::CreateRtpRtcp(config);
    module->SetTransport(&wire);
    module->SetSSRC(kSsrc);
    module->SetStorePacketsStatus(true, 600);
    ASSERT_EQ(module->RegisterVideoSendPayload(kH264PayloadType, "H264"), 0);
    ASSERT_EQ(module->SetSendingStatus(true), 0);
    router.AddRtpModule(module.get());

    std::unique_ptr<ProcessThread> pacer_thread = ProcessThread::Create("VideoPacerThread");
    pacer_thread->RegisterModule(&pacer);
    pacer_thread->Start();

    std::atomic<bool> stop{false};
    // 30 frames a second of 6000 bytes: about 1.4 Mbit/s, in FU-A packets.
    std::thread encoder([&] {
      while (!stop) {
        std::vector<uint8_t> unit(6000, static_cast<uint8_t>(frames.load()));
        unit[0] = frames % 30 == 0 ? 0x65 : 0x41;
        RTPFragmentationHeader fragmentation;
        fragmentation.Resize(1);
        fragmentation.fragmentationOffset[0] = 0;
        fragmentation.fragmentationLength[0] = unit.size();
        RTPVideoHeader header;
        header.codec = kVideoCodecH264;
        module->SendOutgoingData(frames % 30 == 0 ? kVideoFrameKey : kVideoFrameDelta, kH264PayloadType,
                                 static_cast<uint32_t>(frames * 3000), clock->TimeInMilliseconds(), unit.data(),
                                 unit.size(), &fragmentation, &header);
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
    // Retransmissions of recent packets, as NACK answers come from the
    // network thread.
    std::thread network([&] {
      while (!stop) {
        const uint16_t seq = static_cast<uint16_t>(module->SequenceNumber() - 1 - network_inserted % 20);
        pacer.InsertPacket(RtpPacketSender::kNormalPriority, kSsrc, seq, clock->TimeInMilliseconds(), 1000, true);
        ++network_inserted;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    // The stream's rate changes and the encoder's look at the queue.
    std::thread control([&] {
      int round = 0;
      while (!stop) {
        const int target = round % 2 == 0 ? 1500 : 1200;
        pacer.UpdateBitrate(target, target * 5 / 2, 0);
        pacer.ExpectedQueueTimeMs();
        pacer.QueueInMs();
        pacer.AverageQueueTimeMs();
        pacer.QueueSizePackets();
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });

    std::this_thread::sleep_for(kRunTime);
    stop = true;
    encoder.join();
    network.join();
    control.join();
    pacer_thread->Stop();
    pacer_thread->DeRegisterModule(&pacer);
    router.RemoveRtpModule(module.get());
    module_inserted = counting.inserted;
  }
  EXPECT_GT(frames.load(), 0);
  EXPECT_GT(wire.rtp.load(), frames.load());
  // Every insertion counted, from whichever thread.
  const std::string incoming = "incoming_rtp_cnt[" + std::to_string(network_inserted + module_inserted) + "]";
  EXPECT_EQ(log.Count("~PacedSender: " + incoming), 1u);
}

}  // namespace paced_sender_threads_test
}  // namespace vesmo
