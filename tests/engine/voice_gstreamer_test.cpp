// The voice path against GStreamer, on ten seconds of espeak-ng speech:
// opusenc's RTP into an engine stream's Opus 48000 Hz stereo receive channel,
// played out by the stream's mix every 10 ms; and a publishing stream's RTP
// (Opus, audio level in ID 1, type 240 without RTX) into rtpjitterbuffer !
// rtpopusdepay ! opusdec, which ignores the extension it does not know. Both
// outputs must keep the input speech's shape.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/voice_stream_sdk.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module_typedefs.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;
constexpr int kMaxLagMs = 1000;
constexpr double kMinCorrelation = 0.8;
constexpr auto kSendPause = std::chrono::microseconds(500);
// Pulls after the last packet, so the jitter buffer plays out.
constexpr int kTailPulls = 100;

class VoiceGStreamerTest : public SpeechSuiteTest<VoiceGStreamerTest> {
 protected:
  static void SetUpTestSuite() { StartSuite("corandel-voice-gst", {kRate}, {"opus_receive", "opus_send"}); }
  static void TearDownTestSuite() { EndSuite(); }

  static void ExpectShapeKept(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                              const char* what) {
    const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(input, output, kRate, kMaxLagMs);
    std::printf("[ figures  ] %s: correlation %.3f at lag %d samples\n", what, peak.correlation, peak.lag_samples);
    EXPECT_GE(peak.correlation, kMinCorrelation) << what;
  }

  // A jitter buffer that stretches and shortens moves the lag by some tens
  // of milliseconds over ten seconds, which no single lag fits: the peak is
  // taken per second around the overall lag, and their mean must reach it.
  static void ExpectShapeKeptPerSecond(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                                       const char* what) {
    const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(input, output, kRate, kMaxLagMs);
    const auto windows = vesmo::test::PerSecondCorrelation(input, output, kRate, peak.lag_samples);
    double mean = 0;
    for (const auto& w : windows) mean += w.peak.correlation / static_cast<double>(windows.size());
    std::printf("[ figures  ] %s: whole signal %.3f at lag %d samples; mean peak of %zu one-second windows %.3f, "
                "%.0f %% of them >= %.1f\n",
                what, peak.correlation, peak.lag_samples, windows.size(), mean,
                100 * vesmo::test::ShareAtLeast(windows, kMinCorrelation), kMinCorrelation);
    ASSERT_GE(windows.size(), 5u) << what;
    EXPECT_GE(mean, kMinCorrelation) << what;
  }
};

// GStreamer sends faster than real time; the packets are kept and handed to
// the stream one per 20 ms of playout, as a network thread would.
TEST_F(VoiceGStreamerTest, OpusencPacketsPlayOutOfOurReceiveChannel) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  const std::vector<int16_t>& input = speech_->Speech(kRate);
  const std::filesystem::path wav = speech_->SpeechWav(kRate, 1);
  ASSERT_FALSE(wav.empty()) << speech_->error();

  LoopbackUdpSocket socket;
  const nlohmann::json started =
      peer_->call("POST", "start",
                  {{"recipe", "opus_send"}, {"wav", wav.string()}, {"port", socket.port()}, {"bitrate", 32000}});
  ASSERT_TRUE(started.contains("ports")) << started.dump();
  std::vector<Bytes> received;
  const size_t expected = input.size() / (kRate / 50);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
    if (auto datagram = socket.Receive(100)) received.push_back(std::move(*datagram));
  }
  const nlohmann::json result = peer_->call("POST", "wait", {{"id", started["id"]}});
  while (auto datagram = socket.Receive(200)) received.push_back(std::move(*datagram));
  peer_->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];
  ASSERT_GE(received.size(), expected);

  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  auto stream = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
  VoicePacketSink out;
  out.RegisterWith(stream.get());
  VoiceRecvSetup setup;
  setup.codec = VoiceOpusRecord(2);
  const int32_t id = SetUpVoiceRecv(stream.get(), setup);
  ASSERT_GE(id, 0);

  std::vector<int16_t> output;
  RenderBlock block;
  int wrong = 0;
  auto pull = [&] {
    clock.AdvanceTimeMilliseconds(10);
    if (PullRender(stream.get(), &block) != 0 || block.samples_per_channel != kBlock || block.channels != 2) {
      ++wrong;
      output.insert(output.end(), kBlock, 0);
      return;
    }
    AppendFirstChannel(block.samples, block.samples_per_channel, block.channels, &output);
  };
  for (const Bytes& packet : received) {
    ASSERT_EQ(stream->IncomingRTP(id, packet.data(), packet.size(), nullptr), 0);
    pull();
    pull();
  }
  // The figures of the stream itself, before the tail conceals.
  vesmo::NetworkStatistics stats;
  stream->recv_channel(id)->channel()->GetNetworkStatistics(&stats);
  for (int i = 0; i < kTailPulls; ++i) pull();
  EXPECT_EQ(wrong, 0);
  std::printf("[ figures  ] %zu packets from opusenc; expand %.2f %%, accelerate %.2f %%, preemptive %.2f %%\n",
              received.size(), 100 * stats.currentExpandRate / 16384.0, 100 * stats.currentAccelerateRate / 16384.0,
              100 * stats.currentPreemptiveRate / 16384.0);
  ExpectShapeKeptPerSecond(input, output, "opusenc through our receive channel and playout mix");
}

TEST_F(VoiceGStreamerTest, OpusdecDecodesOurSendChannelsPackets) {
  vesmo::test::LogCapture log(vesmo::LS_WARNING);
  const std::vector<int16_t>& input = speech_->Speech(kRate);
  const std::filesystem::path wav = speech_->folder() / "gst-decoded-ours.wav";
  const nlohmann::json started =
      peer_->call("POST", "start", {{"recipe", "opus_receive"}, {"wav", wav.string()}, {"channels", 1}});
  ASSERT_TRUE(started.contains("ports")) << started.dump();
  const int port = started["ports"]["rtp"];

  LoopbackUdpSocket socket;
  std::atomic<int64_t> sent{0};
  std::atomic<int64_t> with_extension{0};
  VoicePacketSink out;
  out.SetRtpHandler([&](const uint8_t* packet, size_t length) {
    if (length > 0 && (packet[0] & 0x10) != 0) ++with_extension;
    if (socket.SendTo(port, Bytes(packet, packet + length))) ++sent;
    std::this_thread::sleep_for(kSendPause);
  });
  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  auto stream = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
  out.RegisterWith(stream.get());
  VoiceSendSetup setup;
  setup.codec = VoiceOpusRecord(1);
  setup.retransmission_red = true;  // without RTX: whole packets repeated, never before a loss report
  ASSERT_NE(SetUpVoiceSend(stream.get(), setup), nullptr);
  for (size_t k = 0; (k + 1) * kBlock <= input.size(); ++k) {
    ASSERT_EQ(PushCapture(stream.get(), input.data() + k * kBlock, kRate, 1), 0);
    clock.AdvanceTimeMilliseconds(10);
  }
  stream.reset();
  const nlohmann::json result = peer_->call("POST", "finish", {{"id", started["id"]}, {"packets", sent.load()}});
  peer_->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];
  EXPECT_EQ(result["packets"], sent.load());
  EXPECT_EQ(with_extension.load(), sent.load()) << "every packet carries the audio level";
  std::printf("[ figures  ] %lld packets of ours to opusdec\n", static_cast<long long>(sent.load()));

  int rate = 0;
  int channels = 0;
  const std::vector<int16_t> decoded = vesmo::test::ReadWav(wav, &rate, &channels);
  ASSERT_EQ(rate, kRate);
  ASSERT_EQ(channels, 1);
  ExpectShapeKept(input, decoded, "our send channel through opusdec");
}

}  // namespace
}  // namespace corandel::engine_test
