// Once warm, sending audio packets allocates nothing, with the copies of the
// RTX-off protection and with RTX re-sends: a counting global operator new in
// this test binary counts what SendAudio allocates on the calling thread.
// (Packing over RTX still allocates: every parse of a packet copies its
// redundancy elements into the header record.)
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "vesmo/testing/counting_new.h"

namespace vesmo {
namespace rtp_sender_audio_alloc_test {

// The stream keeps 300 packets for re-sending; warm means the history has
// gone round once.
constexpr uint16_t kStoredPackets = 300;
constexpr int kWarmUpPackets = 400;
constexpr int kCountedPackets = 1000;
constexpr int8_t kPcmuPayloadType = 0;
constexpr int kRtxPayloadType = 98;

// Counts what it is handed and keeps nothing.
class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&, int64_t) override {
    ++packets;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  int packets = 0;
};

struct SendCase {
  const char* name;
  bool rtx;
  bool packing;
  uint32_t fraction_lost;  // sets the red count
};

class RtpSenderAudioAllocationTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(RtpSenderAudioAllocationTest, WarmSendsAllocateNothing) {
  const SendCase& c = GetParam();
  SimulatedClock clock(int64_t{1'000'000'000});
  CountingTransport transport;
  RTPSender sender(true, &clock, &transport, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::unique_ptr<RTPSenderAudio> audio = RTPSenderAudio::Create(&clock, &sender);
  sender.SetSSRC(0x11223344);
  sender.SetStorePacketsStatus(true, kStoredPackets);
  ASSERT_EQ(sender.RegisterPayload("PCMU", kPcmuPayloadType, 8000, 1, 64000), 0);
  ASSERT_EQ(sender.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1), 0);
  std::unique_ptr<RtpUtility::Payload> record;
  ASSERT_EQ(audio->RegisterAudioPayload("PCMU", kPcmuPayloadType, 8000, 1, 64000, &record), 0);
  if (c.rtx) {
    sender.SetRtxStatus(kRtxRetransmitted);
    sender.SetRtxSsrc(0x55667788);
    sender.SetRtxPayloadType(kRtxPayloadType, kPcmuPayloadType);
  }
  if (c.packing) {
    ASSERT_EQ(sender.EnableAudioRetraRedPack(true), 0);
    ASSERT_EQ(audio->EnableAudioRetraRedPack(true), 0);
  }
  uint32_t target = 32000;
  ASSERT_EQ(audio->SetRedFractionLost(c.fraction_lost, &target), 0);
  ASSERT_GT(audio->RedCount(), 0u);

  uint8_t payload[160];
  int64_t allocations = 0;
  for (int i = 0; i < kWarmUpPackets + kCountedPackets; ++i) {
    for (size_t k = 0; k < sizeof(payload); ++k) payload[k] = static_cast<uint8_t>(i * 7 + k);
    // Talk spurts of varying length, so packet sizes and markers vary.
    const size_t size = sizeof(payload) - static_cast<size_t>(i % 5) * 10;
    const auto timestamp = static_cast<uint32_t>(i) * 160;
    if (i < kWarmUpPackets) {
      ASSERT_EQ(audio->SendAudio(kAudioFrameSpeech, kPcmuPayloadType, timestamp, payload, size, nullptr), 0);
    } else {
      test::AllocationCount count;
      ASSERT_EQ(audio->SendAudio(kAudioFrameSpeech, kPcmuPayloadType, timestamp, payload, size, nullptr), 0);
      allocations += count.value();
    }
    clock.AdvanceTimeMilliseconds(20);
  }
  if (!c.packing) { EXPECT_GT(transport.packets, kWarmUpPackets + kCountedPackets) << "earlier packets went again"; }
  if (c.packing) { EXPECT_EQ(sender.red_entries_for_testing(), RTPSender::kMaxRedEntries); }
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Protection, RtpSenderAudioAllocationTest,
    ::testing::Values(SendCase{"WithoutRtxCopiesGoAgain", false, false, 20},
                      SendCase{"RtxReSendsEarlierPackets", true, false, 20}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

}  // namespace rtp_sender_audio_alloc_test
}  // namespace vesmo
