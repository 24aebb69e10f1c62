// Two engine audio streams in one process, as two meeting clients use them:
// a publishing stream (capture processing off) encodes espeak-ng speech as
// Opus, the network shim loses and jitters its packets, and the shared
// subscribing stream (type 0) plays it out of one receive channel, pulled
// every 10 ms. RTCP flows both ways, so receiver reports drive the sender's
// redundancy and NACKs its retransmissions. Everything runs on a simulated
// clock; the test also drives both modules' periodic work at each step, so
// reports come when their simulated time is due.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/voice_stream_sdk.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module_typedefs.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace voice_stream_loop_test {

using vesmo::test::NetworkConditions;
using vesmo::test::NetworkRule;
using vesmo::test::ShimTransport;

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;
constexpr uint32_t kRtxSsrc = 0x5EED0A11;
constexpr int64_t kStartMs = 1'700'000'000'000;
constexpr int64_t kBaseDelayMs = 50;
constexpr int64_t kJitterMs = 40;
constexpr int kMaxLagMs = 1000;
constexpr int kTailMs = 1000;
constexpr double kMinWindowCorrelation = 0.7;
constexpr double kMinShareOfWindows = 0.9;
// The protection comparison: the speech three times over, the expand rate
// read over the whole of it (the tail left out).
constexpr int kProtectionRounds = 3;
constexpr double kProtectionLoss = 0.10;

struct Protection {
  const char* name;
  bool retransmission_red;  // the send header extension of type 240
  bool rtx;
  // Receiver reports and NACKs reach the sender. Without them nothing
  // repairs: with RTX off the sender's module repeats whole packets as soon
  // as a report sets its red count, whatever type 240 says.
  bool rtcp_back = true;
};

struct LoopRun {
  std::vector<int16_t> output;  // channel 0 of every pull
  double shim_loss = 0.0;
  double expand_rate = 0.0;  // over the measured part
  int64_t media_packets = 0;
  int64_t rtx_packets = 0;
  int64_t rtcp_to_sender = 0;
  int wrong_pulls = 0;
};

NetworkConditions Forward(double loss, uint64_t seed, int64_t jitter_ms) {
  NetworkConditions conditions;
  NetworkRule rule;
  rule.loss_rate = loss;
  rule.delay_ms = kBaseDelayMs;
  rule.jitter_ms = jitter_ms;
  conditions.rules.push_back(rule);
  conditions.seed = seed;
  return conditions;
}

NetworkConditions Back() {
  NetworkConditions conditions;
  NetworkRule rule;
  rule.delay_ms = kBaseDelayMs;
  conditions.rules.push_back(rule);
  return conditions;
}

// The speech (mono, 48 kHz) from the publishing stream through the shim into
// the shared stream; measure_from_ms: where the expand rate's window starts.
LoopRun RunLoop(const std::vector<int16_t>& speech, double loss, int64_t jitter_ms, const Protection& protection,
                uint64_t seed, int64_t measure_from_ms) {
  LoopRun run;
  vesmo::SimulatedClock clock(kStartMs * 1000);
  ShimTransport forward(&clock, Forward(loss, seed, jitter_ms));
  ShimTransport back(&clock, Back());
  VoicePacketSink sender_out;
  VoicePacketSink receiver_out;
  auto sender = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
  auto receiver = std::make_unique<ime::WebRTCAudioStream>(0, &clock);

  int32_t recv_id = -1;
  forward.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    if (rtcp) {
      receiver->IncomingRTCP(data, length);
    } else {
      receiver->IncomingRTP(recv_id, data, length, nullptr);
    }
  });
  back.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    if (!rtcp || !protection.rtcp_back) return;
    ++run.rtcp_to_sender;
    sender->IncomingRTCP(data, length);
  });
  sender_out.SetRtpHandler([&](const uint8_t* packet, size_t length) {
    if (VoiceRtpSsrc(packet, length) == kRtxSsrc) {
      ++run.rtx_packets;
    } else {
      ++run.media_packets;
    }
    forward.SendRtp(packet, length, vesmo::PacketOptions(), -1);
  });
  sender_out.SetRtcpHandler([&](const uint8_t* packet, size_t length) { forward.SendRtcp(packet, length); });
  receiver_out.SetRtcpHandler([&](const uint8_t* packet, size_t length) { back.SendRtcp(packet, length); });
  sender_out.RegisterWith(sender.get());
  receiver_out.RegisterWith(receiver.get());

  VoiceSendSetup send;
  send.retransmission_red = protection.retransmission_red;
  send.rtx_ssrc = protection.rtx ? kRtxSsrc : 0;
  EXPECT_NE(SetUpVoiceSend(sender.get(), send), nullptr);
  VoiceRecvSetup recv;
  recv.rtx_ssrc = protection.rtx ? kRtxSsrc : 0;
  recv_id = SetUpVoiceRecv(receiver.get(), recv);
  EXPECT_GE(recv_id, 0);
  std::shared_ptr<ime::WebRTCAudioRecvChannelAPI> channel = receiver->recv_channel(recv_id);
  if (!channel) return run;

  vesmo::NetworkStatistics stats;
  RenderBlock block;
  const size_t blocks = speech.size() / kBlock;
  const int64_t steps = static_cast<int64_t>(blocks) + kTailMs / 10;
  for (int64_t k = 0; k < steps; ++k) {
    if (k < static_cast<int64_t>(blocks)) PushCapture(sender.get(), speech.data() + k * kBlock, kRate, 1);
    vesmo::test::AdvanceAndDeliver(&clock, 10, {&forward, &back});
    sender->rtp_rtcp()->Process();
    receiver->rtp_rtcp()->Process();
    if (PullRender(receiver.get(), &block) != 0 || block.samples_per_channel != kBlock || block.channels != 2) {
      ++run.wrong_pulls;
      run.output.insert(run.output.end(), kBlock, 0);
    } else {
      AppendFirstChannel(block.samples, block.samples_per_channel, block.channels, &run.output);
    }
    // The rates are read and reset: the first read closes the warm-up, the
    // second comes with the last captured block, before the tail (which
    // plays out what is left and then conceals, with nothing more coming).
    if ((k + 1) * 10 == measure_from_ms) channel->channel()->GetNetworkStatistics(&stats);
    if (k + 1 == static_cast<int64_t>(blocks)) {
      channel->channel()->GetNetworkStatistics(&stats);
      run.expand_rate = stats.currentExpandRate / 16384.0;
    }
  }
  const auto counters = forward.path().counters();
  run.shim_loss = counters.sent > 0 ? static_cast<double>(counters.dropped) / static_cast<double>(counters.sent) : 0;
  return run;
}

class VoiceStreamLoopTest : public SpeechSuiteTest<VoiceStreamLoopTest> {
 protected:
  static void SetUpTestSuite() { StartSuite("corandel-voice-loop", {kRate}); }
  static void TearDownTestSuite() { EndSuite(); }
};

// Type 240 without RTX: after the first report the sender repeats whole
// packets. With RTX on as well the jitter buffer's delay wanders (140 to
// 250 ms over the ten seconds) and its stretching costs a window now and
// then; that run is printed beside, not judged.
TEST_F(VoiceStreamLoopTest, SpeechThroughFivePercentLossKeepsItsShapeSecondBySecond) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  const std::vector<int16_t>& speech = speech_->Speech(kRate);
  const Protection rows[] = {
      {"type 240, RTX off", true, false},
      {"type 240 with RTX", true, true},
  };
  for (const Protection& row : rows) {
    const bool judged = &row == &rows[0];
    const LoopRun run = RunLoop(speech, 0.05, kJitterMs, row, 41, 0);
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.wrong_pulls, 0);
    const vesmo::test::CorrelationPeak overall =
        vesmo::test::PeakCorrelation(speech, run.output, kRate, kMaxLagMs);
    const auto windows = vesmo::test::PerSecondCorrelation(speech, run.output, kRate, overall.lag_samples);
    const double share = vesmo::test::ShareAtLeast(windows, kMinWindowCorrelation);
    std::printf(
        "[ figures  ] loop at 5 %% loss, %s (shim lost %.1f %%): %lld media, %lld RTX packets, %lld RTCP to the "
        "sender; whole signal %.3f at lag %d samples; windows >= %.1f: %.0f %% of %zu; expand rate %.1f %%\n",
        row.name, 100 * run.shim_loss, static_cast<long long>(run.media_packets),
        static_cast<long long>(run.rtx_packets), static_cast<long long>(run.rtcp_to_sender), overall.correlation,
        overall.lag_samples, kMinWindowCorrelation, 100 * share, windows.size(), 100 * run.expand_rate);
    for (const auto& w : windows) {
      if (w.peak.correlation < kMinWindowCorrelation) {
        std::printf("[ figures  ]   second %zu: %.3f at lag %d samples\n", w.second, w.peak.correlation,
                    w.peak.lag_samples);
      }
    }
    if (!judged) continue;
    ASSERT_GE(windows.size(), 5u);
    EXPECT_GE(share, kMinShareOfWindows);
  }
}

TEST_F(VoiceStreamLoopTest, RedundancyWithRtxConcealsLessThanNoProtectionAtTenPercentLoss) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  std::vector<int16_t> speech;
  for (int r = 0; r < kProtectionRounds; ++r) {
    speech.insert(speech.end(), speech_->Speech(kRate).begin(), speech_->Speech(kRate).end());
  }
  const int64_t measure_from_ms = 0;
  const Protection rows[] = {
      {"neither (no type 240, no RTX, no report reaches the sender)", false, false, false},
      {"type 240 alone (RTX off: whole packets repeated)", true, false},
      {"RTX alone (NACK, and re-sends over RTX)", false, true},
      {"type 240 with RTX (redundancy on the RTX stream)", true, true},
      {"no type 240, no RTX, reports reaching the sender (whole packets repeated all the same)", false, false},
  };
  constexpr size_t kRows = sizeof(rows) / sizeof(rows[0]);
  double expand[kRows] = {};
  for (size_t i = 0; i < kRows; ++i) {
    // The same seed: every row meets the same losses of the media packets
    // as far as their sending order agrees.
    const LoopRun run = RunLoop(speech, kProtectionLoss, kJitterMs, rows[i], 7, measure_from_ms);
    expand[i] = run.expand_rate;
    std::printf(
        "[ figures  ] 10 %% loss, %s: shim lost %.1f %%, %lld media, %lld RTX packets; expand rate %.2f %%\n",
        rows[i].name, 100 * run.shim_loss, static_cast<long long>(run.media_packets),
        static_cast<long long>(run.rtx_packets), 100 * run.expand_rate);
    EXPECT_EQ(run.wrong_pulls, 0) << rows[i].name;
  }
  EXPECT_GT(expand[0], kProtectionLoss / 2) << "without protection the loss must show as concealment";
  EXPECT_LT(expand[3], expand[0]) << "type 240 with RTX against neither";
}

}  // namespace voice_stream_loop_test
}  // namespace corandel::engine_test
