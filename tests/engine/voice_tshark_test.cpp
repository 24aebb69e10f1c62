// A publishing audio stream's packets read off the wire by tshark, with RTX
// and type 240 on: once a receiver report says at least 10 % were lost (red
// count 3), the packets on the RTX SSRC carry the two-byte extension block
// (profile 0x1001) with the audio level under ID 1 and the three newest
// earlier frames under IDs 240, 241, 242.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/engine/voice_stream_sdk.h"
#include "tests/support/packet_capture.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace corandel::engine_test {
namespace voice_tshark_test {

using testsupport::PacketCapture;

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;
constexpr uint32_t kRtxSsrc = 0x5EED0B01;
constexpr uint32_t kReporterSsrc = 0x0BADCAFE;
// 26/256: just above 10 %, the loss level that gives red count 3.
constexpr uint8_t kFractionLost = 26;
constexpr int kBlocksBeforeReports = 20;
constexpr int kBlocksAfterReports = 40;
constexpr int kReceiveTimeoutMs = 5000;  // against a lost datagram only

void Put32(Bytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
}

// A receiver report (RFC 3550) with one block about the source.
Bytes ReceiverReport(uint32_t source, uint8_t fraction_lost, uint32_t cumulative_lost, uint32_t extended_highest) {
  Bytes packet = {0x81, 201, 0x00, 0x07};
  Put32(&packet, kReporterSsrc);
  Put32(&packet, source);
  Put32(&packet, (uint32_t{fraction_lost} << 24) | (cumulative_lost & 0xFFFFFF));
  Put32(&packet, extended_highest);
  Put32(&packet, 0);  // jitter
  Put32(&packet, 0);  // last SR
  Put32(&packet, 0);  // delay since last SR
  return packet;
}

// A tone loud enough to count as speech, so the level and voice activity are set.
std::vector<int16_t> Tone(size_t samples) {
  std::vector<int16_t> tone(samples);
  for (size_t i = 0; i < samples; ++i) tone[i] = static_cast<int16_t>(((i / 60) % 2 == 0) ? 6000 : -6000);
  return tone;
}

TEST(VoiceTsharkTest, AfterALossReportTheRtxStreamCarriesLevelAndRedundancyElements) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  LoopbackUdpSocket receiver;
  LoopbackUdpSocket probe_from;
  LoopbackUdpSocket probe_to;
  std::string why;
  std::unique_ptr<PacketCapture> capture = PacketCapture::start(
      "lo", "udp and (dst port " + std::to_string(receiver.port()) + " or dst port " +
                std::to_string(probe_to.port()) + ")",
      &why);
  if (!capture) GTEST_SKIP() << why;
  ASSERT_TRUE(WaitUntilCapturing(*capture, probe_from, probe_to.port())) << "tshark never saw a probe";

  LoopbackUdpSocket sender;
  std::atomic<int64_t> sent{0};
  VoicePacketSink out;
  out.SetRtpHandler([&](const uint8_t* packet, size_t length) {
    if (sender.SendTo(receiver.port(), Bytes(packet, packet + length))) ++sent;
  });
  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  auto stream = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
  out.RegisterWith(stream.get());
  VoiceSendSetup setup;
  setup.retransmission_red = true;
  setup.rtx_ssrc = kRtxSsrc;
  ASSERT_NE(SetUpVoiceSend(stream.get(), setup), nullptr);
  const uint32_t ssrc = stream->GetSSRC();

  const std::vector<int16_t> tone = Tone(kBlock);
  auto push = [&](int blocks) {
    for (int k = 0; k < blocks; ++k) {
      ASSERT_EQ(PushCapture(stream.get(), tone.data(), kRate, 1), 0);
      clock.AdvanceTimeMilliseconds(10);
    }
  };
  push(kBlocksBeforeReports);
  // The first block about a source only sets the baseline; the second
  // reports 50 packets at 26/256 lost.
  const Bytes first = ReceiverReport(ssrc, 0, 0, 1000);
  const Bytes second = ReceiverReport(ssrc, kFractionLost, 5, 1050);
  EXPECT_EQ(stream->IncomingRTCP(first.data(), first.size()), 0);
  clock.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(stream->IncomingRTCP(second.data(), second.size()), 0);
  const int64_t before_loss = sent.load();
  push(kBlocksAfterReports);
  stream.reset();

  const int64_t total = sent.load();
  for (int64_t k = 0; k < total; ++k) {
    if (!receiver.Receive(kReceiveTimeoutMs)) break;
  }
  const auto rows = ReadRtpFields(*capture, receiver.port(), static_cast<size_t>(total),
                                  {"rtp.ssrc", "rtp.ext.profile", "rtp.ext.rfc5285.id"});
  ASSERT_EQ(rows.size(), static_cast<size_t>(total));
  size_t rtx_after = 0;
  size_t full = 0;
  for (size_t i = static_cast<size_t>(before_loss); i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    if (row[0] != Hex32(kRtxSsrc)) continue;
    ++rtx_after;
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(row[1], "0x1001");
    const std::vector<std::string> ids = SplitList(row[2]);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0], "1") << "the audio level first";
    for (size_t e = 1; e < ids.size(); ++e) EXPECT_EQ(ids[e], std::to_string(239 + e));
    full += ids == std::vector<std::string>{"1", "240", "241", "242"};
  }
  std::printf("[ figures  ] %lld packets, %lld before the loss report; after it %zu on the RTX SSRC, %zu of them "
              "with three redundancy elements\n",
              static_cast<long long>(total), static_cast<long long>(before_loss), rtx_after, full);
  // 40 blocks of 10 ms: 20 packets, all but the first two with three entries.
  EXPECT_GE(rtx_after, static_cast<size_t>(kBlocksAfterReports / 2 - 1));
  EXPECT_GE(full, static_cast<size_t>(kBlocksAfterReports / 2 - 3));
}

}  // namespace voice_tshark_test
}  // namespace corandel::engine_test
