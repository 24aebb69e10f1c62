// The pacer on the real clock: its "VideoPacerThread" lets a video module's
// RTP out over loopback UDP, and tshark's capture times give the rate on the
// wire. The pacing rule itself is proven on the simulated clock; this checks
// the real thread keeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/branch/modules/pacing/packet_router.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/modules/pacing/paced_sender.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace corandel::engine_test {
namespace {

using testsupport::PacketCapture;

constexpr int kH264PayloadType = 96;
// One NAL unit of this size is one RTP packet of as many payload bytes.
constexpr size_t kPacketBytes = 1200;
constexpr size_t kUdpAndRtpHeaders = 8 + 12;
constexpr auto kRunTime = std::chrono::seconds(10);
// The source holds back while this many packets wait: the pacer is always
// the limit, and the queue stays too young for the aging boost.
constexpr size_t kQueuedPackets = 8;

// One video stream's send side: a module whose packets wait in a pacer run
// by its own "VideoPacerThread", and an encoder thread that keeps packets
// waiting.
class PacedStream {
 public:
  PacedStream(uint32_t ssrc, int target_kbps, int port)
      : pacer_(vesmo::Clock::GetRealTimeClock(), &router_, 300, 750, 0) {
    transport_.SetDestinations(port, port);
    vesmo::RtpRtcp::Configuration config;
    config.clock = vesmo::Clock::GetRealTimeClock();
    config.paced_sender = &pacer_;
    config.transport_sequence_number_allocator = &router_;
    module_ = vesmo::RtpRtcp::CreateRtpRtcp(config);
    module_->SetTransport(&transport_);
    module_->SetSSRC(ssrc);
    module_->SetStorePacketsStatus(true, 600);
    module_->RegisterVideoSendPayload(kH264PayloadType, "H264");
    module_->SetSendingStatus(true);
    router_.AddRtpModule(module_.get());
    // As the video stream sets the pacer for its bandwidth.
    pacer_.UpdateBitrate(target_kbps, static_cast<int>(vesmo::PacedSender::kDefaultPaceMultiplier * target_kbps), 0);
    thread_ = vesmo::ProcessThread::Create("VideoPacerThread");
    thread_->RegisterModule(&pacer_);
  }

  ~PacedStream() {
    Stop();
    thread_->DeRegisterModule(&pacer_);
    router_.RemoveRtpModule(module_.get());
  }

  void Start() {
    thread_->Start();
    encoder_ = std::thread([this] { Encode(); });
  }

  void Stop() {
    stop_ = true;
    if (encoder_.joinable()) encoder_.join();
    thread_->Stop();
  }

 private:
  void Encode() {
    uint32_t frame = 0;
    while (!stop_) {
      if (pacer_.QueueSizePackets() >= kQueuedPackets) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::vector<uint8_t> unit(kPacketBytes, static_cast<uint8_t>(frame));
      unit[0] = 0x41;
      vesmo::RTPFragmentationHeader fragmentation;
      fragmentation.Resize(1);
      fragmentation.fragmentationOffset[0] = 0;
      fragmentation.fragmentationLength[0] = unit.size();
      vesmo::RTPVideoHeader header;
      header.codec = vesmo::kVideoCodecH264;
      module_->SendOutgoingData(vesmo::kVideoFrameDelta, kH264PayloadType, frame * 3000,
                                vesmo::Clock::GetRealTimeClock()->TimeInMilliseconds(), unit.data(), unit.size(),
                                &fragmentation, &header);
      ++frame;
    }
  }

  vesmo::PacketRouter router_;
  vesmo::PacedSender pacer_;
  UdpModuleTransport transport_;
  std::unique_ptr<vesmo::RtpRtcp> module_;
  std::unique_ptr<vesmo::ProcessThread> thread_;
  std::atomic<bool> stop_{false};
  std::thread encoder_;
};

struct WireRate {
  size_t packets = 0;
  double kbps = 0;
};

// Payload bits over the time from the first datagram to the last (the last
// one's bits left after that time, so they are not counted).
WireRate RateOnWire(const PacketCapture& capture, int port, size_t at_least) {
  const std::vector<std::vector<std::string>> rows =
      ReadRtpFields(capture, port, at_least, {"frame.time_epoch", "udp.length"});
  WireRate rate;
  rate.packets = rows.size();
  if (rows.size() < 2) return rate;
  double bytes = 0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) bytes += std::stod(rows[i][1]) - kUdpAndRtpHeaders;
  const double seconds = std::stod(rows.back()[0]) - std::stod(rows.front()[0]);
  rate.kbps = bytes * 8 / seconds / 1000;
  return rate;
}

TEST(PacerTsharkTest, PacedRtpLeavesAt2Point5TimesTheTargetOnTheWire) {
  struct Row {
    uint32_t ssrc;
    int target_kbps;
  };
  const Row rows[] = {{0x5A0500, 500}, {0x5A1500, 1500}};
  LoopbackUdpSocket sinks[2];
  LoopbackUdpSocket probe_from;
  LoopbackUdpSocket probe_to;
  std::string why;
  std::unique_ptr<PacketCapture> capture = PacketCapture::start(
      "lo",
      "udp and (dst port " + std::to_string(sinks[0].port()) + " or dst port " + std::to_string(sinks[1].port()) +
          " or dst port " + std::to_string(probe_to.port()) + ")",
      &why);
  if (!capture) GTEST_SKIP() << why;
  ASSERT_TRUE(WaitUntilCapturing(*capture, probe_from, probe_to.port()));

  // Both streams at once, each with its own pacer thread.
  {
    std::vector<std::unique_ptr<PacedStream>> streams;
    for (size_t i = 0; i < 2; ++i) {
      streams.push_back(std::make_unique<PacedStream>(rows[i].ssrc, rows[i].target_kbps, sinks[i].port()));
    }
    for (auto& s : streams) s->Start();
    std::this_thread::sleep_for(kRunTime);
    for (auto& s : streams) s->Stop();
  }

  for (size_t i = 0; i < 2; ++i) {
    const double pacing_kbps = vesmo::PacedSender::kDefaultPaceMultiplier * rows[i].target_kbps;
    SCOPED_TRACE("target " + std::to_string(rows[i].target_kbps) + " kbit/s");
    // Most of what 10 s at the pacing rate carries, before reading stops.
    const size_t expected_packets = static_cast<size_t>(pacing_kbps * 1000 / 8 * 10 / kPacketBytes * 0.8);
    const WireRate rate = RateOnWire(*capture, sinks[i].port(), expected_packets);
    ASSERT_GE(rate.packets, expected_packets);
    EXPECT_NEAR(rate.kbps, pacing_kbps, 0.15 * pacing_kbps);
    RecordProperty("wire_kbps_" + std::to_string(rows[i].target_kbps), std::to_string(rate.kbps));
    std::printf("target %d kbit/s: %zu packets, %.1f kbit/s on the wire (pacing rate %.0f)\n", rows[i].target_kbps,
                rate.packets, rate.kbps, pacing_kbps);
  }
}

}  // namespace
}  // namespace corandel::engine_test
