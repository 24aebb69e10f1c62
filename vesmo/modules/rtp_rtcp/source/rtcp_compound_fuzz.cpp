// Received RTCP is outside input: the whole input goes to an RTCP receiver
// with every observer set, twice (the second time a second later, so
// repeated requests and kept state are exercised), and every query must
// answer within what the packets can have set.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_receiver.h"

namespace vesmo {
namespace {

// The seeds are built around these.
constexpr uint32_t kLocalSsrc = 0x11111111;
constexpr uint32_t kRtxSsrc = 0x22222222;
constexpr uint32_t kRemoteSsrc = 0x33333333;

bool Ours(uint32_t ssrc) { return ssrc == kLocalSsrc || ssrc == kRtxSsrc; }

void CheckRtt(const RTCPReceiver& receiver, uint32_t reporter) {
  int64_t last = 0, avg = 0, min = 0, max = 0;
  if (!receiver.RTT(reporter, &last, &avg, &min, &max)) return;
  if (min < 1 || min > max || last < min || last > max || avg < min || avg > max) __builtin_trap();
}

// Observers and owner that check what they hear and call back into the
// receiver, as the module's would.
class Checks : public RtcpReceiverOwner,
               public RtcpIntraFrameObserver,
               public RtcpBandwidthObserver,
               public RtcpPacketTypeCounterObserver,
               public RtcpStatisticsCallback {
 public:
  RTCPReceiver* receiver = nullptr;

  void OnReceivedNack(const std::vector<uint16_t>& sequence_numbers) override {
    if (sequence_numbers.empty()) __builtin_trap();
    CheckRtt(*receiver, kRemoteSsrc);
  }
  void OnRequestSendReport() override { receiver->NTP(nullptr, nullptr, nullptr, nullptr, nullptr); }
  // Every other sender report counts as one of ours.
  bool SentSenderReport(uint32_t compact_ntp) const override { return (compact_ntp & 1) == 0; }
  bool SentReceiverReferenceTime(uint32_t compact_ntp) const override { return (compact_ntp & 1) == 0; }

  void OnReceivedIntraFrameRequest(uint32_t ssrc) override {
    if (ssrc != kLocalSsrc) __builtin_trap();
  }
  void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override {
    if (ssrc != kLocalSsrc || picture_id > 0x3F) __builtin_trap();
  }
  void OnReceivedRPSI(uint32_t, uint64_t) override { __builtin_trap(); }  // never parsed
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}

  void OnReceivedEstimatedBitrate(uint32_t) override {}
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms, int64_t) override {
    if (rtt_ms < 0) __builtin_trap();
    for (const RTCPReportBlock& block : report_blocks) {
      if (!Ours(block.sourceSSRC)) __builtin_trap();
    }
  }

  void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) override {
    if (ssrc != kLocalSsrc || counter.unique_nack_requests > counter.nack_requests) __builtin_trap();
  }

  void StatisticsUpdated(const RtcpStatistics&, uint32_t ssrc) override {
    if (!Ours(ssrc)) __builtin_trap();
  }
  void CNameChanged(const char* cname, uint32_t) override {
    if (cname == nullptr) __builtin_trap();
  }
};

void Query(RTCPReceiver& receiver) {
  receiver.NTP(nullptr, nullptr, nullptr, nullptr, nullptr);
  uint32_t last_sr = 0;
  uint32_t delay = 0;
  receiver.LastReceivedSenderReport(kRemoteSsrc, &last_sr, &delay);
  RTCPReceiver::XrReferenceTime info;
  receiver.LastReceivedXrReferenceTimeInfo(&info);
  int64_t xr_rtt = 0;
  if (receiver.GetAndResetXrRrRtt(&xr_rtt) && xr_rtt < 1) __builtin_trap();
  std::vector<RTCPReportBlock> blocks;
  receiver.StatisticsReceived(&blocks);
  std::set<uint32_t> reporters;
  for (const RTCPReportBlock& block : blocks) {
    if (!Ours(block.sourceSSRC)) __builtin_trap();
    reporters.insert(block.remoteSSRC);
  }
  for (uint32_t reporter : reporters) CheckRtt(receiver, reporter);
  CheckRtt(receiver, kRemoteSsrc);
  receiver.LastReceivedReceiverReport();
  receiver.RtcpRrTimeout(1000);
  receiver.RtcpRrSequenceNumberTimeout(1000);
}

}  // namespace
}  // namespace vesmo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesmo;
  // An exact copy lets the sanitizer see any read beyond the packet.
  const std::vector<uint8_t> packet(data, data + size);
  SimulatedClock clock(1'700'000'000'000'000);
  Checks checks;
  RTCPReceiver receiver(&clock, /*receiver_only=*/false, &checks, &checks, &checks, &checks);
  checks.receiver = &receiver;
  receiver.SetSsrcs(kLocalSsrc, {kRtxSsrc});
  receiver.SetRemoteSSRC(kRemoteSsrc);
  receiver.RegisterRtcpStatisticsCallback(&checks);

  receiver.IncomingPacket(packet.data(), packet.size());
  Query(receiver);
  clock.AdvanceTimeMilliseconds(1000);
  receiver.IncomingPacket(packet.data(), packet.size());
  Query(receiver);
  clock.AdvanceTimeMilliseconds(5000);
  Query(receiver);
  return 0;
}
