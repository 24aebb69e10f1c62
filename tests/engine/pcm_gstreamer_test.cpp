// G.711 mu-law against GStreamer: the payloads our encoder makes, in RTP
// packets written here, come out of rtppcmudepay ! mulawdec as exactly the
// samples our own expansion gives.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace {

// Encodes speech plus a full-range ramp to mu-law, sends the payloads to a GStreamer peer as RTP,
// and requires the peer's WAV to match the local decoder sample for sample. Exact equality is
// possible because mu-law expansion is a fixed mapping from octet to sample. Each packet is
// decoded locally in the same loop that sends it, so both outputs share one order. The fixture
// skips the test when a tool or GStreamer element is absent, and owns the peer and the scratch
// folder.
constexpr int kRate = 8000;
constexpr size_t kBlock = kRate / 100;
// 0 is the static RTP payload type for PCMU at 8000 Hz.
constexpr uint8_t kPayloadType = 0;
constexpr auto kSendPause = std::chrono::microseconds(200);

class PcmGStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = vesmo::test::SpeechFixture::MissingPrograms();
    if (!missing.empty()) GTEST_SKIP() << missing << " (Debian packages espeak-ng, sox)";
    if (!FindProgram("gst-launch-1.0")) {
      GTEST_SKIP() << "gst-launch-1.0 is not installed (Debian package gstreamer1.0-tools)";
    }
    try {
      peer_ = testsupport::ReferenceServer::start("gst_rtp_peer.py");
    } catch (const std::exception& error) {
      const std::string text = error.what();
      // Only the peer's report of a missing dependency becomes a skip; any other start-up error
      // fails the test.
      if (text.find("gst_rtp_peer: missing") != std::string::npos) {
        GTEST_SKIP() << "python3-gst-1.0 is not installed (Debian package python3-gst-1.0)";
      }
      FAIL() << text;
    }
    const nlohmann::json missing_elements = peer_->call("GET", "health")["missing_by_recipe"]["pcmu_receive"];
    if (!missing_elements.empty()) GTEST_SKIP() << "GStreamer elements missing: " << missing_elements.dump();
    // mkdtemp replaces the X characters in place, so it needs this writable string. dir_ is set
    // only after it succeeds.
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-pcm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }

  void TearDown() override {
    // The peer goes first because it writes its WAV into the folder removed next. TearDown also
    // runs after a skip in SetUp, when dir_ can still be empty.
    peer_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::unique_ptr<testsupport::ReferenceServer> peer_;
  std::filesystem::path dir_;
};

TEST_F(PcmGStreamerTest, MulawdecExpandsOurPayloadsAsWeDo) {
  vesmo::test::SpeechFixture speech(dir_);
  // A copy, because the ramp is appended to it. Ramp index 0 gives -32768 and 7999 gives 32767;
  // the largest product, 7999 * 65535, still fits in an int.
  std::vector<int16_t> input = speech.Speech(kRate);
  ASSERT_FALSE(input.empty()) << speech.error();
  // One second of a ramp over the whole 16-bit range, so every code the
  // encoder writes is on the wire.
  for (int i = 0; i < kRate; ++i) input.push_back(static_cast<int16_t>(-32768 + i * 65535 / (kRate - 1)));

  vesmo::AudioEncoderPcmU encoder(vesmo::AudioEncoderPcm::Config{20, 1, kPayloadType});
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint32_t> timestamps;
  std::vector<uint8_t> encoded;
  // Each pass takes a full block of 80 samples, so the input length must be a multiple of 80.
  for (size_t k = 0; k * kBlock < input.size(); ++k) {
    encoded.clear();
    const auto info = encoder.Encode(static_cast<uint32_t>(k * kBlock),
                                     std::span<const int16_t>(input).subspan(k * kBlock, kBlock), &encoded);
    // Packets are 20 ms, so the first of each pair of 10 ms blocks returns no bytes.
    if (info.encoded_bytes == 0) continue;
    payloads.push_back(encoded);
    timestamps.push_back(info.encoded_timestamp);
  }
  // Mu-law uses one octet per sample, so 160 samples make one packet; 88000 samples would make
  // 550.
  ASSERT_EQ(payloads.size(), input.size() / 160);
  // And one packet of every octet, mu-law's negative zero included.
  std::vector<uint8_t> all_codes(256);
  for (int i = 0; i < 256; ++i) all_codes[i] = static_cast<uint8_t>(i);
  payloads.push_back(all_codes);
  // The last encoded packet covers 160 samples, so this stamp continues the stream without a gap,
  // even though the added packet holds 256.
  timestamps.push_back(timestamps.back() + 160);

  const std::filesystem::path wav = dir_ / "gst.wav";
  const nlohmann::json started = peer_->call("POST", "start", {{"recipe", "pcmu_receive"}, {"wav", wav.string()}});
  ASSERT_TRUE(started.contains("id")) << started.dump();
  LoopbackUdpSocket socket;
  RtpHeader header;
  header.payload_type = kPayloadType;
  // Packet index 36 is the first to carry sequence number 0.
  header.sequence_number = 65500;  // wraps inside the stream
  header.ssrc = 0x0BADCAFE;
  header.marker = true;
  vesmo::AudioDecoderPcmU decoder(1);
  std::vector<int16_t> ours;
  for (size_t p = 0; p < payloads.size(); ++p) {
    // The offset takes the stamps across 0x80000000 early: stamps 160 and 320 become 0x7FFFFFA0
    // and 0x80000040.
    header.timestamp = 0x7FFFFF00u + timestamps[p];
    ASSERT_TRUE(socket.SendTo(started["ports"]["rtp"], BuildRtpPacket(header, payloads[p].data(), payloads[p].size())));
    header.marker = false;
    ++header.sequence_number;
    std::vector<int16_t> decoded(payloads[p].size());
    vesmo::AudioDecoder::SpeechType type;
    ASSERT_EQ(decoder.Decode(payloads[p].data(), payloads[p].size(), kRate, decoded.size() * sizeof(int16_t),
                             decoded.data(), &type),
              static_cast<int>(decoded.size()));
    ours.insert(ours.end(), decoded.begin(), decoded.end());
    std::this_thread::sleep_for(kSendPause);
  }
  const nlohmann::json result =
      peer_->call("POST", "finish", {{"id", started["id"]}, {"packets", payloads.size()}, {"timeout_ms", kBoundMs}});
  peer_->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];
  // Must hold before samples are compared, since a lost packet would shift or remove everything
  // after it.
  ASSERT_EQ(result["packets"], payloads.size());

  int rate = 0;
  int channels = 0;
  const std::vector<int16_t> theirs = vesmo::test::ReadWav(wav, &rate, &channels);
  EXPECT_EQ(rate, kRate);
  EXPECT_EQ(channels, 1);
  // Equal lengths make the shared index below valid.
  ASSERT_EQ(theirs.size(), ours.size());
  size_t differences = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The counter advances only on a mismatch, and keeps counting after the tenth report. Twelve
    // mismatches give ten messages, and the final check shows 12.
    if (theirs[i] != ours[i] && differences++ < 10) {
      ADD_FAILURE() << "sample " << i << ": GStreamer " << theirs[i] << ", ours " << ours[i];
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace
}  // namespace corandel::engine_test
