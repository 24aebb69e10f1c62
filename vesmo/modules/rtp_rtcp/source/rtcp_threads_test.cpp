// The RTCP parts on the threads a stream gives them: RTP counted on a
// network thread, reports and feedback built on the module process thread,
// RTCP parsed on a third thread, and the queries of the statistics side on
// the caller's. Meant for ThreadSanitizer; the plain build checks that every
// thread did its share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/module.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/rtcp_endpoint.h"

namespace vesmo {
namespace rtcp_threads_test {

using test::NetworkConditions;
using test::RtcpEndpoint;
using test::ShimTransport;

constexpr uint32_t kMediaSsrc = 0x0A0B0C0D;
constexpr uint32_t kReceiverSsrc = 0x01020304;
constexpr uint8_t kPayloadType = 96;
constexpr int kReports = 150;  // per endpoint
constexpr int kFeedbackEvery = 5;
constexpr int kMaxPackets = 200000;
constexpr auto kBound = std::chrono::seconds(60);  // against a hang only
const std::vector<uint16_t> kNackList = {7, 8, 11};

// RTP over one link, RTCP over another, so each has its own delivering thread.
class SplitTransport : public Transport {
 public:
  SplitTransport(Transport* rtp, Transport* rtcp) : rtp_(rtp), rtcp_(rtcp) {}
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options, int64_t capture_ms) override {
    return rtp_->SendRtp(packet, length, options, capture_ms);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override { return rtcp_->SendRtcp(packet, length); }

 private:
  Transport* const rtp_;
  Transport* const rtcp_;
};

// What a module's Process does for RTCP: the periodic report when it is due,
// here made due at every call so that the run stays short, and feedback now
// and then.
class ReportModule : public Module {
 public:
  ReportModule(RtcpEndpoint* endpoint, bool feedback) : endpoint_(endpoint), feedback_(feedback) {}

  int64_t TimeUntilNextProcess() override { return done() ? 1000 : 1; }
  void Process() override {
    if (done()) return;
    // Read as a module reads it, though every call sends here.
    static_cast<void>(endpoint_->sender().TimeToSendRTCPReport());
    const int n = reports_.load() + 1;
    if (feedback_ && n % kFeedbackEvery == 0) {
      endpoint_->SendRtcp(static_cast<RTCPPacketType>(kRtcpNack | kRtcpPli), kMediaSsrc, kNackList);
    } else {
      endpoint_->SendRtcp(kRtcpReport);
    }
    reports_ = n;
  }

  bool done() const { return reports_.load() >= kReports; }
  int reports() const { return reports_.load(); }

 private:
  RtcpEndpoint* const endpoint_;
  const bool feedback_;
  std::atomic<int> reports_{0};
};

class CountingIntraFrameObserver : public RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override {
    if (ssrc == kMediaSsrc) ++requests;
  }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}
  std::atomic<int> requests{0};
};

TEST(RtcpThreadsTest, CountingReportingAndParsingOnTheirOwnThreads) {
  Clock* clock = Clock::GetRealTimeClock();
  CountingIntraFrameObserver intra_frame;
  RtcpEndpoint::Config media_config;
  media_config.clock = clock;
  media_config.ssrc = kMediaSsrc;
  media_config.remote_ssrc = kReceiverSsrc;
  media_config.intra_frame_observer = &intra_frame;
  RtcpEndpoint media(media_config);
  RtcpEndpoint::Config receiver_config;
  receiver_config.clock = clock;
  receiver_config.ssrc = kReceiverSsrc;
  RtcpEndpoint receiver(receiver_config);
  receiver.sender().SendRtcpXrReceiverReferenceTime(true);

  ShimTransport rtp_link(clock, NetworkConditions(),
                         [&](const uint8_t* data, size_t length, bool) { receiver.IncomingPacket(data, length); });
  ShimTransport media_rtcp(clock, NetworkConditions(),
                           [&](const uint8_t* data, size_t length, bool) { receiver.IncomingPacket(data, length); });
  ShimTransport receiver_rtcp(clock, NetworkConditions(),
                              [&](const uint8_t* data, size_t length, bool) { media.IncomingPacket(data, length); });
  SplitTransport media_transport(&rtp_link, &media_rtcp);
  media.SetTransport(&media_transport);
  receiver.SetTransport(&receiver_rtcp);
  media.SetSending(true);

  ReportModule media_reports(&media, false);
  ReportModule receiver_reports(&receiver, true);
  std::unique_ptr<ProcessThread> process_thread = ProcessThread::Create("RtcpThreadsTest");
  process_thread->RegisterModule(&media_reports);
  process_thread->RegisterModule(&receiver_reports);
  process_thread->RegisterModule(&receiver.statistics());

  std::atomic<bool> stop{false};
  std::atomic<int> packets_sent{0};
  std::thread network([&] {
    const uint8_t payload[200] = {};
    for (int i = 0; i < kMaxPackets && !stop; ++i) {
      media.SendRtp(kPayloadType, 1000u + 3000u * static_cast<uint32_t>(i), true, payload, sizeof payload);
      ++packets_sent;
      rtp_link.DeliverDue();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread rtcp([&] {
    while (!stop) {
      media_rtcp.DeliverDue();
      receiver_rtcp.DeliverDue();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  process_thread->Start();

  const auto deadline = std::chrono::steady_clock::now() + kBound;
  int queries = 0;
  while (!(media_reports.done() && receiver_reports.done()) && std::chrono::steady_clock::now() < deadline) {
    int64_t rtt = 0;
    media.receiver().RTT(kReceiverSsrc, &rtt, nullptr, nullptr, nullptr);
    std::vector<RTCPReportBlock> blocks;
    media.receiver().StatisticsReceived(&blocks);
    receiver.receiver().NTP(nullptr, nullptr, nullptr, nullptr, nullptr);
    receiver.GetFeedbackState();
    media.ReceivedNacks();
    if (StreamStatistician* statistician = receiver.statistics().GetStatistician(kMediaSsrc)) {
      RtcpStatistics statistics;
      statistician->GetStatistics(&statistics, false);
      size_t bytes = 0;
      uint32_t packets = 0;
      statistician->GetDataCounters(&bytes, &packets);
    }
    ++queries;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  process_thread->DeRegisterModule(&media_reports);
  process_thread->DeRegisterModule(&receiver_reports);
  process_thread->DeRegisterModule(&receiver.statistics());
  process_thread->Stop();
  stop = true;
  network.join();
  rtcp.join();
  // What was still on its way.
  rtp_link.DeliverDue();
  media_rtcp.DeliverDue();
  receiver_rtcp.DeliverDue();

  ASSERT_TRUE(media_reports.done());
  ASSERT_TRUE(receiver_reports.done());
  EXPECT_GT(queries, 0);
  // Every RTP packet was counted, every request parsed and passed on.
  StreamStatistician* statistician = receiver.statistics().GetStatistician(kMediaSsrc);
  ASSERT_NE(statistician, nullptr);
  size_t bytes = 0;
  uint32_t packets = 0;
  statistician->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(packets, static_cast<uint32_t>(packets_sent.load()));
  const int feedback_sends = kReports / kFeedbackEvery;
  EXPECT_EQ(media.ReceivedNacks().size(), kNackList.size() * feedback_sends);
  EXPECT_EQ(intra_frame.requests.load(), feedback_sends);
  // The reports met: RTT both ways, the SRs known to the receiver.
  EXPECT_TRUE(media.receiver().RTT(kReceiverSsrc, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(receiver.receiver().NTP(nullptr, nullptr, nullptr, nullptr, nullptr));
  std::vector<RTCPReportBlock> blocks;
  media.receiver().StatisticsReceived(&blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].sourceSSRC, kMediaSsrc);
}

}  // namespace rtcp_threads_test
}  // namespace vesmo
