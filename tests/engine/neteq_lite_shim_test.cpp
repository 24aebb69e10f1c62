// The coding module's receive side (NetEqLite) on a lossy, jittered,
// reordering network: ten seconds of espeak-ng speech encoded as Opus,
// AMR-WB and PCMU, sent through the network shim on a simulated clock and
// pulled every 10 ms at 48000 Hz. The decoded speech must keep its shape
// second by second, without silent gaps, at a modest delay and with an
// expand rate that matches the loss. Beside it, GStreamer's jitter buffer
// plays the very same Opus packet schedule, replayed in real time, and both
// are scored the same way.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace {

using vesmo::test::NetworkConditions;
using vesmo::test::NetworkRule;
using vesmo::test::ShimTransport;

constexpr int kOutputRate = 48000;
constexpr int kOutputSamples = kOutputRate / 100;
constexpr uint32_t kSsrc = 0x11223344;
// The network: 5 % loss, +-40 ms jitter around 50 ms, 2 % of the packets
// held back 30 ms more (so later ones overtake them).
constexpr double kLossRate = 0.05;
constexpr int64_t kBaseDelayMs = 50;
constexpr int64_t kJitterMs = 40;
constexpr double kReorderRate = 0.02;
constexpr int64_t kReorderDelayMs = 30;
constexpr uint64_t kSeed = 38;
// What the receive side must reach.
constexpr double kMinWindowCorrelation = 0.7;
constexpr double kMinShareOfWindows = 0.9;
constexpr double kMaxExpandAboveLoss = 0.03;
constexpr double kMaxMeanDelayMs = 120;
constexpr double kMaxP95DelayMs = 200;
constexpr double kMaxShareBelowGStreamer = 0.05;
// Silent gap: an output frame below -60 dBFS where the input speaks (above
// -35 dBFS in every 10 ms around the place, +-30 ms).
constexpr double kSilentDbfs = -60.0;
constexpr double kSpeakingDbfs = -35.0;
constexpr int kGapToleranceMs = 30;
constexpr int kMaxLagMs = 1000;
// After the last packet went out, pulls go on until it has played.
constexpr int kMaxTailMs = 1000;

struct Codec {
  const char* name;
  vesmo::CodecInst record;
  std::function<std::unique_ptr<vesmo::AudioEncoder>(const vesmo::CodecInst&)> make;
};

vesmo::CodecInst Record(const char* name, uint8_t payload_type, int rate, int packet_size, int bitrate) {
  vesmo::CodecInst record;
  record.pltype = payload_type;
  std::snprintf(record.plname, sizeof(record.plname), "%s", name);
  record.plfreq = rate;
  record.pacsize = packet_size;
  record.channels = 1;
  record.rate = bitrate;
  record.pactime = 20;
  return record;
}

// Opus keeps GStreamer's recipe payload type, so one schedule serves both.
const Codec kOpus{"Opus 48 kHz", Record("opus", 111, 48000, 960, 32000),
                  [](const vesmo::CodecInst& r) { return std::make_unique<vesmo::AudioEncoderOpus>(r); }};
const Codec kAmrWb{"AMR-WB", Record("amr-wb", 100, 16000, 320, 24000),
                   [](const vesmo::CodecInst& r) { return std::make_unique<vesmo::AmrEncoder>(r); }};
const Codec kPcmu{"PCMU", Record("PCMU", 0, 8000, 160, 64000),
                  [](const vesmo::CodecInst& r) { return std::make_unique<vesmo::AudioEncoderPcmU>(r); }};

// One packet as the receiver got it.
struct Delivered {
  int64_t arrival_ms;
  Bytes packet;
};

struct Scores {
  double share = 0.0;  // windows at or above kMinWindowCorrelation
  size_t windows = 0;
  int lag_samples = 0;
  double overall = 0.0;  // the whole output against the whole input
  double mean_window = 0.0;
  size_t silent_gaps = 0;
};

struct ShimRun {
  std::vector<int16_t> output;  // channel 0 of every pull, 48 kHz
  size_t pulls = 0;
  size_t wrong_pulls = 0;  // pulls that failed or were not 10 ms at 48 kHz
  double loss_rate = 0.0;  // what the shim dropped
  double expand_rate = 0.0;  // what the coding module reported
  double accelerate_rate = 0.0;
  double preemptive_rate = 0.0;
  double discard_rate = 0.0;
  double mean_level_ms = 0.0;  // the buffer level the coding module reported, over the pulls
  std::vector<int> levels_ms;  // that level after each pull
  std::vector<vesmo::AudioFrame::SpeechType> types;  // of each pull
  // Pulls made before the first packet after the timeline's break arrived.
  std::optional<size_t> break_pull;
  size_t last_arrival_pull = 0;
  std::vector<double> delays_ms;  // per pull of decoded audio: now - arrival of its packet
  std::vector<Delivered> delivered;
  int64_t sent = 0;
};

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The network a run goes through; by default the lossy, jittered,
// reordering one.
struct Network {
  double loss_rate = kLossRate;
  int64_t jitter_ms = kJitterMs;
  double reorder_rate = kReorderRate;
  // Every lose_every-th packet (0: none) is lost on the way; with resend_ms
  // it arrives that much later than it would have, as a NACK resend one
  // round trip later does.
  int lose_every = 0;
  std::optional<int64_t> resend_ms;
  // From this packet on (-1: never) the sender's timeline breaks: it first
  // pauses this long, its timestamp standing still (a mute), and its
  // timestamps move by step_ms.
  int break_packet = -1;
  int64_t pause_ms = 0;
  int64_t step_ms = 0;
  bool measures_level() const { return lose_every > 0 || break_packet >= 0; }
};

// The speech through the codec and the shim into a fresh coding module.
ShimRun RunThroughShim(const Codec& codec, const std::vector<int16_t>& speech_at_codec_rate,
                       const Network& network = {}) {
  ShimRun run;
  vesmo::SimulatedClock clock(1000000);
  vesmo::AudioCodingModule::Config config;
  config.clock = &clock;
  config.receiver.enable_post_decode_vad = true;
  std::unique_ptr<vesmo::AudioCodingModule> acm = vesmo::AudioCodingModule::Create(config);
  EXPECT_EQ(acm->InitializeReceiver(), 0);
  EXPECT_EQ(acm->RegisterReceiveCodec(codec.record), 0);
  EXPECT_EQ(acm->EnableNack(15), 0);

  std::map<uint32_t, int64_t> arrival_by_timestamp;
  NetworkConditions conditions;
  NetworkRule rule;
  rule.loss_rate = network.loss_rate;
  rule.delay_ms = kBaseDelayMs;
  rule.jitter_ms = network.jitter_ms;
  rule.reorder_rate = network.reorder_rate;
  rule.reorder_delay_ms = kReorderDelayMs;
  conditions.rules.push_back(rule);
  conditions.seed = kSeed;
  std::optional<uint16_t> break_sequence;
  // The resends' own way: no loss, one round trip longer.
  NetworkConditions resend_conditions;
  NetworkRule resend_rule;
  resend_rule.delay_ms = kBaseDelayMs + network.resend_ms.value_or(0);
  resend_conditions.rules.push_back(resend_rule);
  const auto receive = [&](const uint8_t* data, size_t length, bool rtcp) {
    if (rtcp) return;
    const Bytes packet(data, data + length);
    const std::optional<RtpPacketView> view = ParseRtpPacket(packet);
    ASSERT_TRUE(view.has_value());
    run.delivered.push_back({clock.TimeInMilliseconds(), packet});
    run.last_arrival_pull = run.pulls;
    if (break_sequence && !run.break_pull &&
        static_cast<int16_t>(view->header.sequence_number - *break_sequence) >= 0) {
      run.break_pull = run.pulls;
    }
    arrival_by_timestamp.emplace(view->header.timestamp, clock.TimeInMilliseconds());
    vesmo::WebRtcRTPHeader header;
    header.header.payloadType = view->header.payload_type;
    header.header.sequenceNumber = view->header.sequence_number;
    header.header.timestamp = view->header.timestamp;
    header.header.ssrc = view->header.ssrc;
    header.header.markerBit = view->header.marker;
    header.header.headerLength = view->payload_offset;
    EXPECT_EQ(acm->IncomingPacket(packet.data() + view->payload_offset, view->payload_length, header), 0);
  };
  ShimTransport shim(&clock, conditions, receive);
  ShimTransport resends(&clock, resend_conditions, receive);

  std::unique_ptr<vesmo::AudioEncoder> encoder = codec.make(codec.record);
  const size_t block = static_cast<size_t>(codec.record.plfreq / 100);
  RtpHeader rtp;
  rtp.payload_type = static_cast<uint8_t>(codec.record.pltype);
  rtp.sequence_number = 65000;  // wraps inside the stream
  rtp.ssrc = kSsrc;
  uint32_t last_timestamp = 0;

  double level_sum = 0;
  int levels = 0;
  auto pull = [&]() {
    vesmo::AudioFrame frame;
    ++run.pulls;
    if (network.measures_level()) {
      // Read only in these runs: a query starts the rates again.
      vesmo::NetworkStatistics level;
      acm->GetNetworkStatistics(&level);
      level_sum += level.currentBufferSize;
      ++levels;
      run.levels_ms.push_back(level.currentBufferSize);
    }
    if (acm->PlayoutData10Ms(kOutputRate, &frame) != 0 || frame.samples_per_channel_ != kOutputSamples ||
        frame.sample_rate_hz_ != kOutputRate || frame.num_channels_ == 0) {
      ++run.wrong_pulls;
      run.output.insert(run.output.end(), kOutputSamples, 0);
      return frame.timestamp_;
    }
    for (size_t i = 0; i < kOutputSamples; ++i) run.output.push_back(frame.data()[i * frame.num_channels_]);
    run.types.push_back(frame.speech_type_);
    if (!frame.muted() && frame.speech_type_ == vesmo::AudioFrame::kNormalSpeech) {
      // The packet holding the frame's first sample.
      auto it = arrival_by_timestamp.upper_bound(frame.timestamp_);
      if (it != arrival_by_timestamp.begin()) {
        run.delays_ms.push_back(static_cast<double>(clock.TimeInMilliseconds() - std::prev(it)->second));
      }
    }
    return frame.timestamp_;
  };

  for (size_t k = 0; (k + 1) * block <= speech_at_codec_rate.size(); ++k) {
    std::vector<uint8_t> payload;
    const auto info = encoder->Encode(static_cast<uint32_t>(k * block),
                                      std::span<const int16_t>(speech_at_codec_rate.data() + k * block, block),
                                      &payload);
    if (info.encoded_bytes > 0) {
      if (run.sent == network.break_packet) {
        break_sequence = rtp.sequence_number;
        for (int64_t t = 0; t < network.pause_ms; t += 10) {
          vesmo::test::AdvanceAndDeliver(&clock, 10, {&shim, &resends});
          pull();
        }
      }
      const bool after_break = network.break_packet >= 0 && run.sent >= network.break_packet;
      rtp.timestamp = info.encoded_timestamp +
                      static_cast<uint32_t>(after_break ? network.step_ms * codec.record.plfreq / 1000 : 0);
      rtp.marker = run.sent == 0;
      const Bytes packet = BuildRtpPacket(rtp, payload.data(), payload.size());
      const bool lost = network.lose_every > 0 && run.sent % network.lose_every == network.lose_every / 2;
      if (!lost) {
        shim.SendRtp(packet.data(), packet.size(), vesmo::PacketOptions(), clock.TimeInMilliseconds());
      } else if (network.resend_ms) {
        resends.SendRtp(packet.data(), packet.size(), vesmo::PacketOptions(), clock.TimeInMilliseconds());
      }
      ++rtp.sequence_number;
      ++run.sent;
      last_timestamp = rtp.timestamp;
    }
    vesmo::test::AdvanceAndDeliver(&clock, 10, {&shim, &resends});
    pull();
  }
  // Until the last packet sent has played.
  const uint32_t last_end = last_timestamp + static_cast<uint32_t>(codec.record.pacsize);
  for (int t = 0; t < kMaxTailMs; t += 10) {
    vesmo::test::AdvanceAndDeliver(&clock, 10, {&shim, &resends});
    const uint32_t played = pull();
    if (static_cast<int32_t>(played - last_end) >= 0) break;
  }
  vesmo::NetworkStatistics stats;
  acm->GetNetworkStatistics(&stats);
  run.expand_rate = stats.currentExpandRate / 16384.0;
  run.accelerate_rate = stats.currentAccelerateRate / 16384.0;
  run.preemptive_rate = stats.currentPreemptiveRate / 16384.0;
  const auto counters = shim.path().counters();
  run.loss_rate = static_cast<double>(counters.dropped) / static_cast<double>(counters.sent);
  run.mean_level_ms = levels > 0 ? level_sum / levels : 0.0;
  run.discard_rate = stats.currentDiscardRate / 16384.0;
  return run;
}

// RMS in dBFS of each 10 ms of a 48 kHz signal.
std::vector<double> FrameLevels(const std::vector<int16_t>& signal) {
  std::vector<double> levels;
  for (size_t i = 0; i + kOutputSamples <= signal.size(); i += kOutputSamples) {
    levels.push_back(vesmo::test::RmsDbfs(std::span<const int16_t>(signal.data() + i, kOutputSamples)));
  }
  return levels;
}

Scores Score(const std::vector<int16_t>& input, const std::vector<int16_t>& output) {
  Scores scores;
  const vesmo::test::CorrelationPeak overall = vesmo::test::PeakCorrelation(input, output, kOutputRate, kMaxLagMs);
  scores.lag_samples = overall.lag_samples;
  scores.overall = overall.correlation;
  const auto windows = vesmo::test::PerSecondCorrelation(input, output, kOutputRate, overall.lag_samples);
  scores.windows = windows.size();
  scores.share = vesmo::test::ShareAtLeast(windows, kMinWindowCorrelation);
  for (const auto& w : windows) scores.mean_window += w.peak.correlation / static_cast<double>(windows.size());
  // Output frames that are silent where the input around them speaks.
  const std::vector<double> in = FrameLevels(input);
  const std::vector<double> out = FrameLevels(output);
  const int lag_frames = overall.lag_samples / kOutputSamples;
  const int tolerance = kGapToleranceMs / 10;
  for (int k = 0; k < static_cast<int>(out.size()); ++k) {
    if (out[static_cast<size_t>(k)] >= kSilentDbfs) continue;
    const int at = k - lag_frames;
    if (at - tolerance < 0 || at + tolerance >= static_cast<int>(in.size())) continue;
    bool speaking = true;
    for (int j = at - tolerance; j <= at + tolerance; ++j) speaking &= in[static_cast<size_t>(j)] > kSpeakingDbfs;
    if (speaking) ++scores.silent_gaps;
  }
  return scores;
}

class NetEqLiteShimTest : public SpeechSuiteTest<NetEqLiteShimTest> {
 protected:
  static void SetUpTestSuite() { StartSuite("corandel-neteq", {8000, 16000, 48000}); }
  static void TearDownTestSuite() { EndSuite(); }

  // Runs the codec through the shim, checks every figure and prints them.
  static ShimRun RunAndCheck(const Codec& codec, Scores* scores_out = nullptr) {
    ShimRun run = RunThroughShim(codec, speech_->Speech(codec.record.plfreq));
    const std::vector<int16_t>& input = speech_->Speech(kOutputRate);
    const Scores scores = Score(input, run.output);
    const double mean = Mean(run.delays_ms);
    const double p95 = Percentile(run.delays_ms, 0.95);
    std::printf(
        "NetEqLite %s: %zu pulls (%zu not 10 ms at 48 kHz); loss %.2f %%, expand rate %.2f %% (accelerate %.2f %%, "
        "preemptive %.2f %%); buffer delay mean "
        "%.1f ms, 95th percentile %.1f ms; windows >= %.1f: %.1f %% of %zu (mean peak %.3f, whole signal %.3f at lag "
        "%d samples); silent gaps %zu\n",
        codec.name, run.pulls, run.wrong_pulls, 100 * run.loss_rate, 100 * run.expand_rate,
        100 * run.accelerate_rate, 100 * run.preemptive_rate, mean, p95,
        kMinWindowCorrelation, 100 * scores.share, scores.windows, scores.mean_window, scores.overall,
        scores.lag_samples, scores.silent_gaps);
    EXPECT_EQ(run.wrong_pulls, 0u) << codec.name;
    EXPECT_GE(run.expand_rate, run.loss_rate) << codec.name;
    EXPECT_LE(run.expand_rate, run.loss_rate + kMaxExpandAboveLoss) << codec.name;
    EXPECT_LT(mean, kMaxMeanDelayMs) << codec.name;
    EXPECT_LT(p95, kMaxP95DelayMs) << codec.name;
    EXPECT_GE(scores.windows, 8u) << codec.name;
    EXPECT_GE(scores.share, kMinShareOfWindows) << codec.name;
    EXPECT_EQ(scores.silent_gaps, 0u) << codec.name;
    if (scores_out != nullptr) *scores_out = scores;
    return run;
  }
};

class NetEqLiteShimCodecTest : public NetEqLiteShimTest, public ::testing::WithParamInterface<const Codec*> {};

TEST_P(NetEqLiteShimCodecTest, SpeechStaysContinuousThroughLossJitterAndReordering) { RunAndCheck(*GetParam()); }

INSTANTIATE_TEST_SUITE_P(Codecs, NetEqLiteShimCodecTest, ::testing::Values(&kOpus, &kAmrWb, &kPcmu),
                         [](const ::testing::TestParamInfo<const Codec*>& info) {
                           const std::string name = info.param->name;
                           return name == "PCMU" ? std::string("Pcmu") : name == "AMR-WB" ? "AmrWb" : "Opus48k";
                         });

// Without jitter, a lost packet that a resend brings one round trip later
// must not raise the delay towards that round trip for the whole call.
TEST_F(NetEqLiteShimTest, ResendsOneRoundTripLateDoNotRaiseTheDelay) {
  struct Case {
    const char* name;
    int lose_every;
    int64_t rtt_ms;
  } cases[] = {
      {"5 % loss, 150 ms round trip", 20, 150},
      {"2 % loss, 300 ms round trip", 50, 300},
  };
  constexpr double kMaxRiseMs = 20;
  for (const Case& c : cases) {
    Network network;
    network.loss_rate = 0;
    network.jitter_ms = 0;
    network.reorder_rate = 0;
    network.lose_every = c.lose_every;
    const ShimRun without = RunThroughShim(kOpus, speech_->Speech(kOpus.record.plfreq), network);
    network.resend_ms = c.rtt_ms;
    const ShimRun with = RunThroughShim(kOpus, speech_->Speech(kOpus.record.plfreq), network);
    std::printf("NetEqLite Opus, no jitter, %s: mean buffer %.1f ms without resends, %.1f ms with them "
                "(packet delay %.1f / %.1f ms)\n",
                c.name, without.mean_level_ms, with.mean_level_ms, Mean(without.delays_ms), Mean(with.delays_ms));
    EXPECT_LE(with.mean_level_ms, without.mean_level_ms + kMaxRiseMs) << c.name;
  }
}

// The sender's timeline breaks 4 s into the speech, on a clean network: a
// mute (no packets, the timestamp standing still), a step back or a jump
// ahead of its timestamps. From 100 ms after the first packet after the
// break arrived, the rest of the speech plays without concealment and keeps
// its shape; after the jump the buffer stays small.
TEST_F(NetEqLiteShimTest, SpeechComesBackWhenTheSendersTimelineBreaks) {
  struct Case {
    const char* name;
    int64_t pause_ms;
    int64_t step_ms;
  } cases[] = {
      {"mute of 100 ms", 100, 0},
      {"mute of 1 s", 1000, 0},
      {"mute of 3 s", 3000, 0},
      {"timestamps step back 0.5 s", 0, -500},
      {"timestamps jump ahead 0.5 s", 0, 500},
  };
  constexpr int kBreakPacket = 200;  // 4 s of 20 ms packets
  constexpr size_t kSpeechBackPulls = 10;
  constexpr size_t kLevelSettledPulls = 20;
  constexpr int kMaxLevelAfterJumpMs = 100;
  const std::vector<int16_t>& input = speech_->Speech(kOutputRate);
  const size_t break_sample = static_cast<size_t>(kBreakPacket) * kOutputRate / 50;
  for (const Case& c : cases) {
    Network network;
    network.loss_rate = 0;
    network.jitter_ms = 0;
    network.reorder_rate = 0;
    network.break_packet = kBreakPacket;
    network.pause_ms = c.pause_ms;
    network.step_ms = c.step_ms;
    const ShimRun run = RunThroughShim(kOpus, speech_->Speech(kOpus.record.plfreq), network);
    ASSERT_TRUE(run.break_pull.has_value()) << c.name;
    const size_t first = *run.break_pull;
    size_t concealed_after_back = 0, concealed_pulls = 0;
    int max_level_ms = 0;
    // Up to the last packet's arrival: after it the stream ends.
    for (size_t k = first; k < std::min(run.types.size(), run.last_arrival_pull); ++k) {
      const bool concealed = run.types[k] != vesmo::AudioFrame::kNormalSpeech;
      concealed_pulls += concealed ? 1 : 0;
      if (k >= first + kSpeechBackPulls) concealed_after_back += concealed ? 1 : 0;
      if (k >= first + kLevelSettledPulls && k < run.levels_ms.size()) {
        max_level_ms = std::max(max_level_ms, run.levels_ms[k]);
      }
    }
    // What played from then on against the speech sent after the break: the
    // input comes later in it than in the output, so the output leads.
    const size_t from = std::min(run.output.size(), (first + kSpeechBackPulls) * kOutputSamples);
    const std::span<const int16_t> played(run.output.data() + from, run.output.size() - from);
    const std::span<const int16_t> sent(input.data() + break_sample, input.size() - break_sample);
    const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(played, sent, kOutputRate, kMaxLagMs);
    const auto windows = vesmo::test::PerSecondCorrelation(played, sent, kOutputRate, peak.lag_samples);
    const double share = vesmo::test::ShareAtLeast(windows, kMinWindowCorrelation);
    std::printf("NetEqLite Opus, %-28s %3zu ms concealed after the first packet after the break (%zu ms from 100 ms "
                "on); the rest against the speech sent: %.3f, windows >= %.1f %.0f %% of %zu; buffer at most %d ms "
                "from 200 ms on\n",
                c.name, 10 * concealed_pulls, 10 * concealed_after_back, peak.correlation, kMinWindowCorrelation,
                100 * share, windows.size(), max_level_ms);
    EXPECT_EQ(concealed_after_back, 0u) << c.name;
    EXPECT_GE(windows.size(), 4u) << c.name;
    EXPECT_GE(share, kMinShareOfWindows) << c.name;
    if (c.step_ms > 0) {
      EXPECT_LT(max_level_ms, kMaxLevelAfterJumpMs) << c.name;
    }
  }
}

// The same Opus schedule, each packet sent at the time the shim delivered
// it, into GStreamer's jitter buffer and decoder.
TEST_F(NetEqLiteShimTest, OpusBesideGStreamersJitterBufferOnTheSameSchedule) {
  Scores ours;
  const ShimRun run = RunAndCheck(kOpus, &ours);

  std::string skip_reason;
  std::string setup_error;
  const std::unique_ptr<testsupport::ReferenceServer> peer =
      StartGstRtpPeer({"opus_jitter_receive"}, &skip_reason, &setup_error);
  if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
  ASSERT_TRUE(setup_error.empty()) << setup_error;

  const std::filesystem::path wav = speech_->folder() / "gstreamer-jitter-buffer.wav";
  const nlohmann::json started =
      peer->call("POST", "start",
                 {{"recipe", "opus_jitter_receive"}, {"wav", wav.string()}, {"channels", 1}, {"latency", 120}});
  ASSERT_TRUE(started.contains("ports")) << started.dump();
  const int port = started["ports"]["rtp"];
  LoopbackUdpSocket socket;
  const auto start = std::chrono::steady_clock::now();
  const int64_t first_ms = run.delivered.front().arrival_ms;
  for (const Delivered& d : run.delivered) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(d.arrival_ms - first_ms));
    ASSERT_TRUE(socket.SendTo(port, d.packet));
  }
  // Let the jitter buffer's latency pass before the stream ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const nlohmann::json result =
      peer->call("POST", "finish", {{"id", started["id"]}, {"packets", run.delivered.size()}});
  peer->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];

  int rate = 0;
  int channels = 0;
  const std::vector<int16_t> decoded = vesmo::test::ReadWav(wav, &rate, &channels);
  ASSERT_EQ(rate, kOutputRate);
  ASSERT_EQ(channels, 1);
  const Scores theirs = Score(speech_->Speech(kOutputRate), decoded);
  std::printf("Windows >= %.1f on the same Opus schedule: NetEqLite %.1f %% of %zu (mean peak %.3f), GStreamer "
              "rtpjitterbuffer latency=120 %.1f %% of %zu (mean peak %.3f, lag %d samples, silent gaps %zu)\n",
              kMinWindowCorrelation, 100 * ours.share, ours.windows, ours.mean_window, 100 * theirs.share,
              theirs.windows, theirs.mean_window, theirs.lag_samples, theirs.silent_gaps);
  EXPECT_GE(ours.share, theirs.share - kMaxShareBelowGStreamer);
}

}  // namespace
}  // namespace corandel::engine_test
